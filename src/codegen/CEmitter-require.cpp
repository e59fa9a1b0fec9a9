// Dependency modules and require(): every module but the entry becomes a
// block of statics, compiled functions and a run-once init function that
// holds its top-level code. Each module has its own `module` object and
// `exports` variable, as Node gives them; require() of a module runs its init
// function (once) and yields its module.exports as it stands, so that a
// require cycle sees the partial exports. A compiled function exported by a
// module is bound at compile time; package names read the runtime's module
// table, which throws MODULE_NOT_FOUND for a name it does not have.
//
//   module.exports = { add: add };   =>   (store into mod_m_module's "exports")
//   const fs = require('fs');        =>   js_assign(&mod_m_fs, js_clone_value(js_node_require(JS_STR("fs"))));
//   const u = require('./util');     =>   mod_util_init(); js_assign(&mod_m_u, js_obj_get_q(mod_util_module, "exports"));
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

using emit_support::jsonName;
using emit_support::jsonString;

bool isEventLoopModule(const std::string& spec) {
    return spec == "http" || spec == "https" || spec == "net" || spec == "stream" || spec == "events" ||
           spec == "crypto";
}

// The built-in module a specifier names ("fs", also "node:fs"), or "".
std::string builtinName(const std::string& spec) {
    std::string name = spec.compare(0, 5, "node:") == 0 ? spec.substr(5) : spec;
    return ModuleResolver::isBuiltin(name) ? name : std::string();
}

// The local name a pattern property binds: the value's name, or the key's for
// a property without a value.
std::string patternLocal(const ASTNode& prop) {
    return prop.children.size() > 1 ? CEmitter::identName(prop.children[1]) : CEmitter::identName(prop.children[0]);
}

// Names that a module may declare with `var` although its wrapper already
// binds them: they stay the module's own module object and exports variable.
bool isWrapperName(const std::string& name) { return name == "module" || name == "exports"; }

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

namespace {

// The chain of modules that first reach `path`, from it up to the entry, as
// Node lists them under "Require stack:" (paths written lexically normal).
std::string requireStackOf(const std::vector<Module>* list, const std::string& path) {
    auto normal = [](const std::string& p) { return std::filesystem::path(p).lexically_normal().generic_string(); };
    if (!list || list->empty()) return normal(path);
    // The first parent of each module, in the order the resolver walks the graph.
    std::map<std::string, std::string> parent;
    std::set<std::string> seen;
    std::function<void(const Module&)> walk = [&](const Module& m) {
        seen.insert(m.path);
        std::vector<std::string> specs;
        ModuleResolver::scanRequires(m.ast, specs);
        for (const auto& spec : specs) {
            if (spec.compare(0, 2, "./") != 0 && spec.compare(0, 3, "../") != 0) continue;
            std::string child = ModuleResolver::resolvePath(m.path, spec);
            if (seen.count(child)) continue;
            for (const auto& next : *list) {
                if (next.path != child) continue;
                parent[child] = m.path;
                walk(next);
                break;
            }
        }
    };
    walk(list->back());
    std::string stack = normal(path);
    for (std::string p = path; parent.count(p);) {
        p = parent[p];
        stack += "\n" + normal(p);
    }
    return stack;
}

}  // namespace

// require('fs')  =>  js_node_require(JS_STR("fs"))
// require('left-pad')  =>  js_node_require_from(JS_STR("left-pad"), "/p/main.js"), which throws
// Node's MODULE_NOT_FOUND error when the program reaches it.
void CEmitter::emitBareRequireExpr(const std::string& spec, std::ostringstream& out) {
    if (!builtinName(spec).empty()) {
        out << "js_node_require(JS_STR(\"" << escapeString(spec) << "\"))";
        return;
    }
    std::fprintf(stderr,
                 "zelm: warning: require('%s') is not a known Node.js builtin and was not resolved to a file \xE2\x80\x94 "
                 "it fails with MODULE_NOT_FOUND when the program reaches it.\n",
                 spec.c_str());
    out << "js_node_require_from(JS_STR(\"" << escapeString(spec) << "\"), \""
        << escapeString(requireStackOf(moduleList, currentModulePath)) << "\")";
}

// ---- module names ----

const std::string& CEmitter::prefixOf(const Module& module) const {
    auto it = cxxPrefixes.find(&module);
    return it != cxxPrefixes.end() ? it->second : module.prefix;
}

std::string CEmitter::prefixedName(const std::string& prefix, const std::string& jsName) {
    std::string s = sanitizeName(jsName);
    if (s == "init" || s == "exports" || s == "module") s += "_js";
    return prefix + "_" + s;
}

std::string CEmitter::moduleSymbol(const Module& module, const std::string& jsName) const {
    return prefixedName(prefixOf(module), jsName);
}

std::string CEmitter::compiledExport(const Module& module, const std::string& symbol) const {
    if (!module.functionSymbols.count(symbol)) return "";
    std::string local = symbol.substr(std::min(symbol.size(), module.prefix.size() + 1));
    for (const auto& stmt : module.ast.children) {
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty() || jsonName(stmt.children[0]) != local)
            continue;
        // A function the module assigns to is a function value in a static.
        if (feUids.count(&stmt)) return "";
    }
    return moduleSymbol(module, local);
}

// The last top-level `module.exports = v` decides: an identifier of a compiled
// function is the default; an object literal's properties (and later
// `module.exports.k = f`) are the keys, as the resolver records them.
std::string CEmitter::compiledImport(const Module& module, const std::string& key) const {
    const ASTNode* value = nullptr;
    for (const auto& stmt : module.ast.children) {
        if (stmt.type != "ExpressionStatement" || stmt.children.empty()) continue;
        const ASTNode& e = stmt.children[0];
        if (e.type == "AssignmentExpression" && e.children.size() >= 2 &&
            isModuleExprProp(e.children[0], "module", "exports") && jsonString(e, "operator", "=") == "=")
            value = &e.children[1];
    }
    if (!value) return "";
    bool identifier = value->type == "Identifier";
    if ((key == "default") != identifier || (!identifier && value->type != "ObjectExpression")) return "";
    auto ex = module.exports.find(key);
    return ex == module.exports.end() ? "" : compiledExport(module, ex->second);
}

bool CEmitter::isCompiledImport(const Module* required, const std::string& key, const std::string& local) const {
    if (!required) return false;
    std::string fn = compiledImport(*required, key);
    auto mapped = nameRemap.find(local);
    return !fn.empty() && mapped != nameRemap.end() && mapped->second == fn;
}

std::string CEmitter::moduleExportsValue(const Module& module) const {
    return "js_obj_get_q(" + prefixOf(module) + "_module, \"exports\")";
}

//   mod_m_exports = js_obj_new();
//   mod_m_module = js_obj_new();
//   js_obj_set(&mod_m_module, "exports", js_clone_value(mod_m_exports));
void CEmitter::emitModuleObjectInit(const Module& module, std::ostringstream& out) {
    const std::string& p = prefixOf(module);
    out << "    " << p << "_exports = js_obj_new();\n";
    out << "    " << p << "_module = js_obj_new();\n";
    out << "    js_obj_set(&" << p << "_module, \"exports\", js_clone_value(" << p << "_exports));\n";
}

// `this` at a module's top level is the exports object it started with, as Node has it; held for the
// module's code, which may replace both module.exports and exports:
//   JsOwned __qor_self_hold = JsOwned::from_value(js_clone_value(mod_m_exports));
//   const JsSelf __qor_self(__qor_self_hold.borrow());
bool CEmitter::emitModuleThis(const Module& module, std::ostringstream& out) {
    const FunctionScope* fs = scopes.function(module.ast);
    if (!fs || !fs->readsThis) return false;
    out << "    JsOwned __qor_self_hold = JsOwned::from_value(js_clone_value(" << prefixOf(module) << "_exports));\n";
    out << "    const JsSelf __qor_self(__qor_self_hold.borrow());\n";
    return true;
}

// Some module reads require.main (if (require.main === module) ...): the entry's module object is then
// made, and is require.main.
bool CEmitter::programReadsRequireMain() const {
    if (!moduleList) return false;
    std::function<bool(const ASTNode&)> reads = [&](const ASTNode& n) {
        if (isModuleExprProp(n, "require", "main")) return true;
        for (const auto& c : n.children)
            if (reads(c)) return true;
        return false;
    };
    for (const auto& m : *moduleList)
        if (reads(m.ast)) return true;
    return false;
}

bool CEmitter::entryNeedsModuleObject() const {
    if (!moduleList || moduleList->empty()) return false;
    if (readsRequireMain) return true;
    const Module& entry = moduleList->back();
    const FunctionScope* fs = scopes.function(entry.ast);
    if (fs && fs->readsThis) return true;
    std::function<bool(const ASTNode&)> names = [&](const ASTNode& n) {
        if (n.type == "Identifier" && isWrapperName(jsonName(n))) return true;
        for (const auto& c : n.children)
            if (names(c)) return true;
        return false;
    };
    if (names(entry.ast)) return true;
    for (const auto& m : *moduleList) {
        std::vector<std::string> specs;
        ModuleResolver::scanRequires(m.ast, specs);
        for (const auto& spec : specs)
            if (isRelativeRequire(spec) && ModuleResolver::resolvePath(m.path, spec) == entry.path) return true;
    }
    return false;
}

// The names a module writes at file scope are its prefix, "_" and a suffix
// (Module prefixes are unique, but one can extend another: mod_a and mod_a_b,
// or meet another's numbered form: util_1.js and a second util.js). Where a
// module's names would meet names already taken, it gets the prefix "mod1_...",
// "mod2_...", which no other prefix and no kept JavaScript name has.
void CEmitter::assignModulePrefixes() {
    cxxPrefixes.clear();
    if (!moduleList || moduleList->empty()) return;
    std::set<std::string> taken;
    auto topNames = [](const Module& m) {
        std::vector<std::string> names;
        for (const auto& stmt : m.ast.children) {
            if (stmt.type == "FunctionDeclaration" && !stmt.children.empty()) names.push_back(jsonName(stmt.children[0]));
            if (stmt.type != "VariableDeclaration") continue;
            for (const auto& d : stmt.children) {
                if (d.type != "VariableDeclarator" || d.children.empty()) continue;
                const ASTNode& target = d.children[0];
                if (target.type == "Identifier") names.push_back(jsonName(target));
                if (target.type == "ObjectPattern")
                    for (const auto& prop : target.children)
                        if (!prop.children.empty()) names.push_back(patternLocal(prop));
            }
        }
        return names;
    };
    // The entry's own names come first: they keep their spelling.
    const Module& entry = moduleList->back();
    for (const auto& n : topNames(entry)) taken.insert(sanitizeName(n));
    for (const char* suffix : {"_module", "_exports"}) taken.insert(entry.prefix + suffix);
    cxxPrefixes[&entry] = entry.prefix;
    for (size_t i = 0; i + 1 < moduleList->size(); ++i) {
        const Module& m = (*moduleList)[i];
        for (int k = 0;; ++k) {
            std::string p = m.prefix;
            if (k > 0) p = (p.compare(0, 3, "mod") == 0 ? "mod" + std::to_string(k) + p.substr(3) : p + std::to_string(k));
            cxxPrefixes[&m] = p;
            std::vector<std::string> names = {p + "_init", p + "_module", p + "_exports"};
            for (const auto& n : topNames(m)) names.push_back(moduleSymbol(m, n));
            bool clash = false;
            for (const auto& n : names) clash = clash || taken.count(n);
            if (clash) continue;
            taken.insert(names.begin(), names.end());
            break;
        }
    }
}

// ---- compile-time bindings ----

void CEmitter::resolveRequireDecl(const ASTNode& declarator, const std::string& basePath) {
    if (declarator.type != "VariableDeclarator" || declarator.children.size() < 2 ||
        !isRequireCall(declarator.children[1]))
        return;
    std::string spec = requireArg(declarator.children[1]);
    const ASTNode& target = declarator.children[0];
    if (isRelativeRequire(spec)) {
        // Only the compiled functions a module exports are bound at compile time: every
        // other value is read from its module.exports when the require runs.
        const Module* m = findModule(ModuleResolver::resolvePath(basePath, spec));
        if (!m || isEntryModule(*m)) return;
        auto bind = [&](const std::string& local, const std::string& key) {
            std::string fn = local == "<anon>" ? "" : compiledImport(*m, key);
            if (!fn.empty()) nameRemap[local] = fn;
        };
        if (target.type == "ObjectPattern") {
            for (const auto& prop : target.children) {
                // a default or nested pattern binds nothing here
                if (prop.type == "Property" && !prop.children.empty()) bind(patternLocal(prop), identName(prop.children[0]));
            }
        } else if (target.type == "Identifier") {
            bind(identName(target), "default");
        }
        return;
    }
    if (isEventLoopModule(spec)) {
        needsUv = true;
        needsNodeIo = true;
    }
    if (target.type == "Identifier") {
        // Method calls on a built-in module go through its table; any other package is a value.
        std::string builtin = builtinName(spec);
        if (!builtin.empty()) requireAliases[identName(target)] = builtin;
    } else if (target.type == "ObjectPattern") {
        for (const auto& prop : target.children) {
            if (prop.children.empty()) continue;
            requireBoundNames.insert(patternLocal(prop));
        }
    }
}

// A dependency module's top-level names: `module` and `exports` are its module
// object and exports variable, functions and variables become prefixed
// symbols, and compiled functions it imports are bound to their symbols.
void CEmitter::mapDepModuleNames(const Module& module) {
    const std::string& p = prefixOf(module);
    auto value = [&](const std::string& name, const std::string& symbol) {
        nameRemap[name] = symbol;
        valueStatics.insert(symbol);
    };
    value("module", p + "_module");
    value("exports", p + "_exports");
    const auto& top = module.ast.children;
    for (const auto& stmt : top) {
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty()) continue;
        std::string n = jsonName(stmt.children[0]);
        if (n.empty()) continue;
        if (feUids.count(&stmt))
            value(n, moduleSymbol(module, n));
        else
            nameRemap[n] = moduleSymbol(module, n);
    }
    for (const auto& stmt : top) {
        if (stmt.type != "VariableDeclaration") continue;
        for (const auto& decl : stmt.children) {
            if (decl.type != "VariableDeclarator" || decl.children.empty()) continue;
            const ASTNode& target = decl.children[0];
            if (target.type == "Identifier") {
                std::string n = identName(target);
                if (!isWrapperName(n)) value(n, moduleSymbol(module, n));
            } else if (target.type == "ObjectPattern" && decl.children.size() > 1 && isRequireCall(decl.children[1])) {
                for (const auto& prop : target.children) {
                    if (prop.children.empty()) continue;
                    std::string local = patternLocal(prop);
                    if (local != "<anon>" && !isWrapperName(local)) value(local, moduleSymbol(module, local));
                }
            }
        }
    }
    // Variables declared in blocks and loops of the top level, and functions
    // declared in its blocks, are module-level names too.
    if (const FunctionScope* fs = scopes.function(module.ast))
        for (const std::string& n : fs->hoisted)
            if (!nameRemap.count(n)) value(n, moduleSymbol(module, n));
    for (const auto& stmt : top) {
        if (stmt.type != "VariableDeclaration") continue;
        for (const auto& decl : stmt.children) resolveRequireDecl(decl, module.path);
    }
    // Names destructured from a package are statics of this module, not owned locals.
    requireBoundNames.clear();
}

// ---- one dependency module ----

void CEmitter::emitDepModule(const Module& module, std::ostringstream& out) {
    const std::string& p = prefixOf(module);
    out << "/* === module: " << module.path << " === */\n\n";
    enterModuleScope(module);

    const auto& top = module.ast.children;
    std::set<std::string> defined = {p + "_module", p + "_exports"};
    bool any = false;
    auto define = [&](const std::string& symbol) {
        if (!defined.insert(symbol).second) return;
        out << "static JsValue " << symbol << ";\n";
        any = true;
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
    // Variables, unless bound at compile time to another module's compiled function.
    for (const auto& stmt : top) {
        if (stmt.type != "VariableDeclaration") continue;
        for (const auto& decl : stmt.children) {
            if (decl.type != "VariableDeclarator" || decl.children.empty()) continue;
            const ASTNode& target = decl.children[0];
            std::vector<std::string> names;
            if (target.type == "Identifier") names.push_back(identName(target));
            if (target.type == "ObjectPattern")
                for (const auto& prop : target.children)
                    if (!prop.children.empty()) names.push_back(patternLocal(prop));
            for (const auto& n : names) {
                auto it = nameRemap.find(n);
                if (it != nameRemap.end() && valueStatics.count(it->second)) define(it->second);
            }
        }
    }
    // Variables declared in blocks and loops, and functions declared in blocks.
    if (const FunctionScope* fs = scopes.function(module.ast))
        for (const std::string& n : fs->hoisted) {
            auto it = nameRemap.find(n);
            if (it != nameRemap.end() && valueStatics.count(it->second)) define(it->second);
        }
    if (any) out << "\n";

    for (const auto& stmt : top) {
        if (stmt.type != "FunctionDeclaration" || feUids.count(&stmt)) continue;
        emitFunction(stmt, out, 0, p);
        out << "\n";
    }

    out << "static void " << p << "_init(void) {\n";
    out << "    static int _done = 0; if (_done) return; _done = 1;\n";
    emitModuleObjectInit(module, out);
    emit_support::Restore<const char*> self(thisText, emitModuleThis(module, out) ? "__qor_self" : "__qor_this");
    for (const auto& f : reassigned) out << "    " << f.first << " = " << f.second << ";\n";
    emit_support::Restore<const FunctionScope*> scope(currentFn, scopes.function(module.ast));
    for (const auto& stmt : top) {
        if (stmt.type == "FunctionDeclaration") continue;
        if (stmt.type == "VariableDeclaration") {
            for (const auto& decl : stmt.children) emitModuleVarInit(decl, out);
            continue;
        }
        emitStmt(stmt, out, 1);
    }
    out << "}\n\n";
}

void CEmitter::emitModuleVarInit(const ASTNode& declarator, std::ostringstream& out) {
    if (declarator.type != "VariableDeclarator" || declarator.children.empty()) return;
    const ASTNode& target = declarator.children[0];
    const ASTNode* init = declarator.children.size() > 1 ? &declarator.children[1] : nullptr;
    const bool require = init && isRequireCall(*init);
    const std::string spec = require ? requireArg(*init) : "";
    const bool relative = require && isRelativeRequire(spec);
    const Module* required = relative ? findModule(ModuleResolver::resolvePath(currentModulePath, spec)) : nullptr;
    if (required && !isEntryModule(*required)) out << "    " << prefixOf(*required) << "_init();\n";
    // The value a name or pattern reads: module.exports of the required module, or a package.
    auto writeModuleObject = [&]() {
        if (required)
            out << moduleExportsValue(*required);
        else if (relative)
            out << "JS_UNDEFINED()";
        else
            emitBareRequireExpr(spec, out);
    };

    if (target.type == "ObjectPattern" && require) {
        std::vector<std::pair<std::string, std::string>> reads;  // local, key
        for (const auto& prop : target.children) {
            if (prop.children.empty()) continue;
            std::string local = patternLocal(prop);
            if (local == "<anon>" || isCompiledImport(required, identName(prop.children[0]), local)) continue;
            reads.push_back({local, identName(prop.children[0])});
        }
        if (reads.empty()) {
            out << "    /* require('" << escapeString(spec) << "') resolved at compile time */\n";
            return;
        }
        // The module object is read once: a fresh value from module.exports, borrowed from the package table.
        out << "    { JsOwned __rq = JsOwned::from_" << (relative ? "value" : "borrowed") << "(";
        writeModuleObject();
        out << ");\n";
        for (size_t i = 0; i < reads.size(); ++i) {
            out << "      js_assign(&" << resolve(reads[i].first) << ", js_obj_get(__rq.borrow(), JS_STR(\""
                << escapeString(reads[i].second) << "\")));" << (i + 1 == reads.size() ? " }" : "") << "\n";
        }
        return;
    }
    if (target.type != "Identifier") return;
    std::string n = identName(target);
    if (isCompiledImport(required, "default", n)) {
        out << "    /* " << n << " = require('" << escapeString(spec) << "') resolved */\n";
        return;
    }
    // A declaration without a value leaves the variable as it is: undefined from the start, or what a
    // function declaration of the same name put there (`var exports;` keeps the module's exports).
    if (!init) return;
    out << "    js_assign(&" << resolve(n) << ", ";
    if (relative) {
        writeModuleObject();
    } else if (require) {
        // The module object is borrowed from the runtime's module table.
        out << "js_clone_value(";
        writeModuleObject();
        out << ")";
    } else if (init) {
        emitOwned(*init, out);
    } else {
        out << "JS_UNDEFINED()";
    }
    out << ");\n";
}
