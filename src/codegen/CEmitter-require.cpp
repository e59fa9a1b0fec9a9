// Dependency modules and require(): every module but the entry becomes a
// block of statics, compiled functions and a run-once init function that
// holds its top-level code; relative imports are bound at compile time where
// possible, non-relative ones read the runtime's module table.
//
//   module.exports = { add: add };   =>   js_assign(&mod_m_exports, <object literal>);
//   const fs = require('fs');        =>   js_assign(&mod_m_fs, js_clone_value(js_node_require(JS_STR("fs"))));
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <cmath>
#include <cstdio>

namespace {

using emit_support::jsonName;

// Whether the required module's default export is one of its compiled functions.
bool defaultIsCompiledFunction(const Module& m) {
    auto it = m.exports.find("default");
    return it != m.exports.end() && m.functionSymbols.count(it->second) > 0;
}

bool isEventLoopModule(const std::string& spec) {
    return spec == "http" || spec == "https" || spec == "net" || spec == "stream" || spec == "events" ||
           spec == "crypto";
}

// What a top-level declarator requires.
struct RequireInfo {
    bool require = false;          // initialised by require()
    std::string spec;
    bool relative = false;
    const Module* module = nullptr; // the required module, when relative and in the list
    bool entry = false;             // that module is the entry: it has no init function and no
                                    // prefixed symbols; its exports are the runtime's module.exports
};

// `spec` is the specifier of a require() call; relative ones are looked up in `list`.
RequireInfo requireInfo(const std::string& spec, bool relative, const std::string& basePath,
                        const std::vector<Module>* list) {
    RequireInfo r;
    r.require = true;
    r.spec = spec;
    r.relative = relative;
    if (relative && list) {
        std::string path = ModuleResolver::resolvePath(basePath, spec);
        for (const auto& m : *list) {
            if (m.path == path) {
                r.module = &m;
                break;
            }
        }
        r.entry = r.module && r.module == &list->back();
    }
    return r;
}

// The local name a pattern property binds: the value's name, or the key's for
// a property without a value.
std::string patternLocal(const ASTNode& prop) {
    return prop.children.size() > 1 ? CEmitter::identName(prop.children[1]) : CEmitter::identName(prop.children[0]);
}

}  // namespace

bool CEmitter::isRequireCall(const ASTNode& node) {
    return node.type == "CallExpression" && !node.children.empty() && node.children[0].type == "Identifier" &&
           jsonName(node.children[0]) == "require";
}

std::string CEmitter::requireArg(const ASTNode& call) {
    if (call.children.size() < 2) return "";
    const ASTNode& arg = call.children[1];
    if (arg.type != "Literal" || !arg.json.is_object()) return "";
    auto it = arg.json.find("value");
    if (it == arg.json.end()) return "";
    const auto& v = *it;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d >= 0 && d < 1e15 && std::floor(d) == d) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", d);
            return buf;
        }
        return v.dump();
    }
    return "";
}

bool CEmitter::isRelativeRequire(const std::string& spec) {
    return (spec.size() >= 2 && spec.compare(0, 2, "./") == 0) || spec.compare(0, 3, "../") == 0;
}

bool CEmitter::isModuleExprProp(const ASTNode& node, const std::string& objectName, const std::string& propertyName) {
    return node.type == "MemberExpression" && node.children.size() >= 2 &&
           jsonName(node.children[0]) == objectName && jsonName(node.children[1]) == propertyName;
}

bool CEmitter::isModuleExportsDotProp(const ASTNode& node) {
    return node.type == "MemberExpression" && node.children.size() >= 2 &&
           isModuleExprProp(node.children[0], "module", "exports");
}

const Module* CEmitter::findModule(const std::string& path) const {
    if (!moduleList) return nullptr;
    for (const auto& m : *moduleList) {
        if (m.path == path) return &m;
    }
    return nullptr;
}

void CEmitter::emitBareRequireExpr(const std::string& spec, std::ostringstream& out) {
    if (ModuleResolver::isBuiltin(spec)) {
        out << "js_node_require(JS_STR(\"" << escapeString(spec) << "\"))";
        return;
    }
    std::fprintf(stderr,
                 "zelm: warning: require('%s') is not a known Node.js builtin and was not resolved to a file \xE2\x80\x94 "
                 "emitting undefined.\n",
                 spec.c_str());
    out << "JS_UNDEFINED()"
        << " /* unsupported package: " << escapeString(spec) << " */";
}

void CEmitter::resolveRequireDecl(const ASTNode& declarator, const std::string& basePath) {
    if (declarator.type != "VariableDeclarator" || declarator.children.size() < 2 ||
        !isRequireCall(declarator.children[1]))
        return;
    std::string spec = requireArg(declarator.children[1]);
    const ASTNode& target = declarator.children[0];
    if (isRelativeRequire(spec)) {
        const Module* m = findModule(ModuleResolver::resolvePath(basePath, spec));
        // The entry's functions carry no prefix and its exports live in module.exports at
        // run time: nothing of it is bound at compile time.
        if (!m || isEntryModule(*m)) return;
        if (target.type == "ObjectPattern") {
            for (const auto& prop : target.children) {
                if (prop.type != "Property" || prop.children.empty()) continue;
                std::string key = identName(prop.children[0]);
                std::string local = prop.children.size() > 1 ? identName(prop.children[1]) : key;
                if (local == "<anon>") continue;  // a default or nested pattern binds nothing here
                auto ex = m->exports.find(key);
                if (ex != m->exports.end()) nameRemap[local] = ex->second;
            }
        } else if (target.type == "Identifier") {
            if (defaultIsCompiledFunction(*m)) nameRemap[identName(target)] = m->exports.at("default");
        }
        return;
    }
    if (isEventLoopModule(spec)) {
        needsUv = true;
        needsNodeIo = true;
    }
    if (target.type == "Identifier") {
        requireAliases[identName(target)] = spec;
    } else if (target.type == "ObjectPattern") {
        for (const auto& prop : target.children) {
            if (prop.children.empty()) continue;
            requireBoundNames.insert(patternLocal(prop));
        }
    }
}

// A dependency module's top-level names: functions and variables become
// prefixed symbols, `exports` is the exports static, and compile-time
// imports bind names to the required module's symbols.
void CEmitter::mapDepModuleNames(const Module& module) {
    auto requireOf = [this](const ASTNode& d, const std::string& base) {
        if (d.children.size() < 2 || !isRequireCall(d.children[1])) return RequireInfo{};
        std::string spec = requireArg(d.children[1]);
        return requireInfo(spec, isRelativeRequire(spec), base, moduleList);
    };
    const std::string& p = module.prefix;
    nameRemap["exports"] = p + "_exports";
    const auto& top = module.ast.children;
    for (const auto& stmt : top) {
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty()) continue;
        std::string n = jsonName(stmt.children[0]);
        if (!n.empty()) nameRemap[n] = p + "_" + n;
    }
    for (const auto& stmt : top) {
        if (stmt.type != "VariableDeclaration") continue;
        for (const auto& decl : stmt.children) {
            if (decl.type != "VariableDeclarator" || decl.children.empty()) continue;
            const ASTNode& target = decl.children[0];
            RequireInfo r = requireOf(decl, module.path);
            if (target.type == "Identifier") {
                std::string n = identName(target);
                if (!r.require || !r.relative || r.entry) {
                    nameRemap[n] = p + "_" + n;
                } else if (r.module) {
                    // The whole module: its exports static (a compiled default export is bound below).
                    if (!defaultIsCompiledFunction(*r.module)) nameRemap[n] = r.module->prefix + "_exports";
                }
            } else if (target.type == "ObjectPattern" && r.require && (!r.relative || r.entry)) {
                for (const auto& prop : target.children) {
                    if (prop.children.empty()) continue;
                    std::string local = patternLocal(prop);
                    if (local != "<anon>") nameRemap[local] = p + "_" + local;
                }
            }
        }
    }
    // Variables declared in blocks and loops of the top level, and functions
    // declared in its blocks, are module-level names too.
    if (const FunctionScope* fs = scopes.function(module.ast))
        for (const std::string& n : fs->hoisted)
            if (!nameRemap.count(n)) nameRemap[n] = p + "_" + n;
    for (const auto& stmt : top) {
        if (stmt.type != "VariableDeclaration") continue;
        for (const auto& decl : stmt.children) resolveRequireDecl(decl, module.path);
    }
    // Names destructured from a package are statics of this module, not owned locals.
    requireBoundNames.clear();
}

void CEmitter::emitDepModule(const Module& module, std::ostringstream& out) {
    auto requireOf = [this](const ASTNode& d, const std::string& base) {
        if (d.children.size() < 2 || !isRequireCall(d.children[1])) return RequireInfo{};
        std::string spec = requireArg(d.children[1]);
        return requireInfo(spec, isRelativeRequire(spec), base, moduleList);
    };
    const std::string& p = module.prefix;
    out << "/* === module: " << module.path << " === */\n\n";
    enterModuleScope(module);

    const auto& top = module.ast.children;
    out << "static JsValue " << p << "_exports;\n";
    std::set<std::string> defined;
    auto define = [&](const std::string& symbol) {
        if (defined.insert(symbol).second) out << "static JsValue " << symbol << ";\n";
    };
    // A function that the module assigns to is a function value in a static.
    std::vector<std::pair<std::string, std::string>> reassigned;
    for (const auto& stmt : top) {
        auto num = feUids.find(&stmt);
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty() || num == feUids.end()) continue;
        std::string symbol = resolve(identName(stmt.children[0]));
        define(symbol);
        reassigned.push_back({symbol, nativeFnValue(stmt, "__qor_fe_" + std::to_string(num->second))});
    }
    for (const auto& stmt : top) {
        if (stmt.type != "VariableDeclaration") continue;
        for (const auto& decl : stmt.children) {
            if (decl.type != "VariableDeclarator" || decl.children.empty()) continue;
            const ASTNode& target = decl.children[0];
            RequireInfo r = requireOf(decl, module.path);
            bool bindsStatics = !r.relative || r.entry;
            if (target.type == "Identifier" && bindsStatics) {
                define(resolve(identName(target)));
            } else if (target.type == "ObjectPattern" && r.require && bindsStatics) {
                for (const auto& prop : target.children) {
                    if (prop.children.empty()) continue;
                    std::string local = patternLocal(prop);
                    if (local != "<anon>") define(resolve(local));
                }
            }
        }
    }
    if (const FunctionScope* fs = scopes.function(module.ast))
        for (const std::string& n : fs->hoisted)
            if (resolve(n) == p + "_" + n && !module.functionSymbols.count(p + "_" + n)) define(p + "_" + n);
    // Export statics that no variable defines: they are read back from the
    // exports object after each `module.exports = ...`.
    std::vector<std::pair<std::string, std::string>> exportOnly;
    for (const auto& ex : module.exports) {
        if (ex.first == "default" || module.functionSymbols.count(ex.second) || defined.count(ex.second)) continue;
        define(ex.second);
        exportOnly.push_back(ex);
    }
    out << "\n";

    for (const auto& stmt : top) {
        if (stmt.type != "FunctionDeclaration" || feUids.count(&stmt)) continue;
        emitFunction(stmt, out, 0, p);
        out << "\n";
    }

    out << "static void " << p << "_init(void) {\n";
    out << "    static int _done = 0; if (_done) return; _done = 1;\n";
    out << "    " << p << "_exports = js_obj_new();\n";
    for (const auto& f : reassigned) out << "    " << f.first << " = " << f.second << ";\n";
    emit_support::Restore<const FunctionScope*> scope(currentFn, scopes.function(module.ast));
    for (const auto& stmt : top) {
        if (stmt.type == "FunctionDeclaration") continue;
        if (stmt.type == "VariableDeclaration") {
            for (const auto& decl : stmt.children) emitModuleVarInit(decl, out);
            continue;
        }
        if (stmt.type == "ExpressionStatement" && !stmt.children.empty() &&
            stmt.children[0].type == "AssignmentExpression" && stmt.children[0].children.size() >= 2) {
            const ASTNode& target = stmt.children[0].children[0];
            const ASTNode& value = stmt.children[0].children[1];
            if (isModuleExprProp(target, "module", "exports")) {
                std::string fnSymbol = value.type == "Identifier" ? p + "_" + identName(value) : "";
                out << "    js_assign(&" << p << "_exports, ";
                if (!fnSymbol.empty() && module.functionSymbols.count(fnSymbol)) {
                    out << "js_clone_value(" << fnSymbol << ")";
                } else {
                    emitOwned(value, out);
                }
                out << ");\n";
                for (const auto& ex : exportOnly) {
                    out << "    js_assign(&" << ex.second << ", js_obj_get_q(" << p << "_exports, \""
                        << escapeString(ex.first) << "\"));\n";
                }
                continue;
            }
            if (isModuleExportsDotProp(target)) {
                std::string key;
                const ASTNode& prop = target.children[1];
                if (prop.type == "Identifier") {
                    key = identName(prop);
                } else if (prop.type == "Literal" && prop.json.is_object() && prop.json.contains("value") &&
                           prop.json["value"].is_string()) {
                    key = prop.json["value"].get<std::string>();
                }
                if (key.empty()) continue;
                auto ex = module.exports.find(key);
                if (ex != module.exports.end() && !module.functionSymbols.count(ex->second)) {
                    out << "    js_assign(&" << ex->second << ", ";
                    emitOwned(value, out);
                    out << ");\n";
                    out << "    js_obj_set(&" << p << "_exports, \"" << escapeString(key) << "\", js_clone_value("
                        << ex->second << "));\n";
                } else {
                    out << "    js_obj_set(&" << p << "_exports, \"" << escapeString(key) << "\", ";
                    emitOwned(value, out);
                    out << ");\n";
                }
                continue;
            }
        }
        emitStmt(stmt, out, 1);
    }
    out << "}\n\n";
}

void CEmitter::emitModuleVarInit(const ASTNode& declarator, std::ostringstream& out) {
    auto requireOf = [this](const ASTNode& d, const std::string& base) {
        if (d.children.size() < 2 || !isRequireCall(d.children[1])) return RequireInfo{};
        std::string spec = requireArg(d.children[1]);
        return requireInfo(spec, isRelativeRequire(spec), base, moduleList);
    };
    if (declarator.type != "VariableDeclarator" || declarator.children.empty()) return;
    const ASTNode& target = declarator.children[0];
    RequireInfo r = requireOf(declarator, currentModulePath);
    auto writeInitCall = [&]() {
        if (r.module) out << "    " << r.module->prefix << "_init();\n";
    };
    // The object a name or pattern reads when it is not bound at compile time.
    auto writeModuleObject = [&]() {
        if (r.entry)
            out << "module.exports";
        else
            emitBareRequireExpr(r.spec, out);
    };

    if (target.type == "ObjectPattern" && r.require) {
        if (r.relative && !r.entry) {
            writeInitCall();
            out << "    /* require('" << escapeString(r.spec) << "') resolved at compile time */\n";
            return;
        }
        for (const auto& prop : target.children) {
            if (prop.children.empty()) continue;
            std::string local = patternLocal(prop);
            if (local == "<anon>") continue;
            out << "    js_assign(&" << resolve(local) << ", js_obj_get(";
            writeModuleObject();
            out << ", JS_STR(\"" << escapeString(identName(prop.children[0])) << "\")));\n";
        }
        return;
    }
    if (target.type != "Identifier") return;
    std::string n = identName(target);
    if (r.relative && !r.entry) {
        writeInitCall();
        out << "    /* " << n << " = require('" << escapeString(r.spec) << "') resolved */\n";
        return;
    }
    out << "    js_assign(&" << resolve(n) << ", ";
    if (r.require) {
        // The module object is borrowed (from the runtime's module table, or module.exports).
        out << "js_clone_value(";
        writeModuleObject();
        out << ")";
    } else if (declarator.children.size() > 1) {
        emitOwned(declarator.children[1], out);
    } else {
        out << "JS_UNDEFINED()";
    }
    out << ");\n";
}
