// Translation-unit assembly: the pre-passes over all modules (feature flags,
// HTTP handler names, native function numbers), the fixed layout of the
// unit, the globals bootstrap of main and the HTTP handler thunks.
//
// Layout: feature guards, includes, native function declarations, globals,
// HTTP handler thunk declarations, compiled function declarations,
// dependency modules, entry statics, entry compiled functions, the AOT
// dispatcher, main, thunk bodies, native functions.
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

// Where main registers the texts of the unit's method call sites, known only once every body is written.
constexpr const char* kSiteTextsMark = "    /*@@site texts@@*/\n";

const std::string IND = "    ";

std::string jsonString(const ASTNode& node, const char* key) {
    if (!node.json.is_object()) return "";
    auto it = node.json.find(key);
    if (it == node.json.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

void writeGuard(std::ostringstream& out, const char* macro) {
    out << "#ifndef " << macro << "\n#define " << macro << " 1\n#endif\n";
}

// Number of parameters of a top-level function declaration (its children
// between the name and the body).
int declaredParamCount(const ASTNode& fn) {
    int n = 0;
    for (size_t i = 1; i < fn.children.size() && fn.children[i].type != "BlockStatement"; ++i) ++n;
    return n;
}

// http.createServer(h) or http.createServer(options, h) with h a name: the name.
const ASTNode* httpCreateServerHandlerName(const ASTNode& node) {
    if (node.type != "CallExpression" || node.children.size() < 2) return nullptr;
    const ASTNode& callee = node.children[0];
    if (!(callee.type == "MemberExpression" && callee.children.size() >= 2 &&
          callee.children[0].type == "Identifier" && jsonString(callee.children[0], "name") == "http" &&
          callee.children[1].type == "Identifier" && jsonString(callee.children[1], "name") == "createServer"))
        return nullptr;
    std::vector<const ASTNode*> args;
    for (size_t i = 1; i < node.children.size(); ++i) args.push_back(&node.children[i]);
    const ASTNode* handler = CEmitter::createServerHandlerArg(args);
    return handler && handler->type == "Identifier" ? handler : nullptr;
}

bool passesHttpHandler(const ASTNode& node, const std::string& handler) {
    const ASTNode* name = httpCreateServerHandlerName(node);
    if (name && jsonString(*name, "name") == handler) return true;
    for (const auto& child : node.children) {
        if (passesHttpHandler(child, handler)) return true;
    }
    return false;
}

// The first module that passes `handler` to http.createServer.
const Module* findHttpHandlerModule(const std::vector<Module>& modules, const std::string& handler) {
    for (const auto& m : modules) {
        if (passesHttpHandler(m.ast, handler)) return &m;
    }
    return nullptr;
}

}  // namespace

CEmitter::CEmitter() = default;
CEmitter::~CEmitter() = default;

void CEmitter::clearModuleScopes() {
    nameRemap.clear();
    requireAliases.clear();
    requireBoundNames.clear();
    ownedLocals.clear();
    tmpCounter = 0;
}

bool CEmitter::isEntryModule(const Module& module) const {
    if (!moduleList || moduleList->empty()) return false;
    const Module& entry = moduleList->back();
    return &module == &entry || module.path == entry.path;
}

void CEmitter::enterModuleScope(const Module& module) {
    clearModuleScopes();
    valueStatics.clear();
    currentModulePath = module.path;
    statementLine = 0;
    if (isEntryModule(module)) {
        // The entry's module object and exports variable; its compiled functions
        // by their C++ names (so that a function named like a runtime built-in
        // is still the program's own).
        const std::string& p = prefixOf(module);
        for (const char* n : {"module", "exports"}) {
            nameRemap[n] = p + "_" + n;
            valueStatics.insert(p + "_" + n);
        }
        for (const auto& stmt : module.ast.children) {
            if (stmt.type == "FunctionDeclaration" && !stmt.children.empty() && !feUids.count(&stmt)) {
                std::string n = identName(stmt.children[0]);
                if (n != "<anon>") nameRemap[n] = sanitizeName(n);
            }
        }
        for (const auto& stmt : module.ast.children) {
            if (stmt.type != "VariableDeclaration") continue;
            for (const auto& decl : stmt.children) resolveRequireDecl(decl, module.path);
        }
        moduleOwnedNames = entryOwnedNames;
    } else {
        mapDepModuleNames(module);
        moduleOwnedNames.clear();
    }
}

// ---- pre-passes ----

void CEmitter::scanLoweringSubtree(const ASTNode& node) {
    if (node.type == "Identifier") {
        std::string name = jsonString(node, "name");
        if (name == "eval") needsQuickJs = true;
        if (name == "setTimeout" || name == "setInterval" || name == "setImmediate") needsUv = true;
    } else if (node.type == "NewExpression") {
        if (!node.children.empty() && node.children[0].type == "Identifier" &&
            jsonString(node.children[0], "name") == "Function")
            needsQuickJs = true;
    } else if (node.type == "MemberExpression" && node.children.size() >= 2 &&
               node.children[0].type == "Identifier" && jsonString(node.children[0], "name") == "Function") {
        // Function.apply(this, ["a", "return a"]), Function.call(...), Function.bind(...)(...): the runtime's
        // Function makes the function in the engine.
        const std::string m = identName(node.children[1]);
        if (m == "apply" || m == "call" || m == "bind") needsQuickJs = true;
    } else if (node.type == "CallExpression") {
        if (!node.children.empty() && node.children[0].type == "MemberExpression" &&
            node.children[0].children.size() >= 2) {
            std::string obj = identName(node.children[0].children[0]);
            if ((obj == "window" || obj == "globalThis" || obj == "global") &&
                identName(node.children[0].children[1]) == "open")
                needsWebview = true;
        }
    }
    for (const auto& child : node.children) scanLoweringSubtree(child);
}

void CEmitter::collectBareRequireRuntimeFlags(const ASTNode& program) {
    for (const auto& stmt : program.children) {
        if (stmt.type != "VariableDeclaration") continue;
        for (const auto& decl : stmt.children) {
            if (decl.type != "VariableDeclarator" || decl.children.size() < 2) continue;
            const ASTNode& init = decl.children[1];
            if (init.type != "CallExpression" || init.children.empty() || init.children[0].type != "Identifier" ||
                jsonString(init.children[0], "name") != "require")
                continue;
            std::string spec = requireArg(init);
            if (spec.compare(0, 2, "./") == 0 || spec.compare(0, 3, "../") == 0) continue;
            if (spec == "http" || spec == "https" || spec == "net" || spec == "stream" || spec == "events" ||
                spec == "crypto") {
                needsUv = true;
                needsNodeIo = true;
            }
        }
    }
}

void CEmitter::collectHttpCreateServerHandlerIds(const ASTNode& node) {
    if (const ASTNode* name = httpCreateServerHandlerName(node)) httpHandlerIds.insert(jsonString(*name, "name"));
    for (const auto& child : node.children) collectHttpCreateServerHandlerIds(child);
}

// Numbers every function expression and arrow, and every function
// declaration that does not stand directly in a Program, in pre-order. When
// `node` is a module's Program node, each numbered node also remembers its
// module, so that its native function is later written in that module's name
// context.
void CEmitter::scanFeUidsSubtree(const ASTNode& node) {
    const Module* owner = nullptr;
    if (moduleList) {
        for (const auto& m : *moduleList) {
            if (&m.ast == &node) owner = &m;
        }
    }
    const ASTNode* program = node.type == "Program" ? &node : nullptr;
    std::function<void(const ASTNode&)> walk = [&](const ASTNode& n) {
        bool nestedDecl = n.type == "FunctionDeclaration" && !(program && &n >= &program->children.front() &&
                                                                &n <= &program->children.back());
        if ((n.type == "FunctionExpression" || n.type == "ArrowFunctionExpression" || nestedDecl) &&
            !feUids.count(&n)) {
            feUids[&n] = ++feUidCounter;
            pendingFeNodes.push_back(&n);
            if (owner) feModules[&n] = owner;
        }
        for (const auto& child : n.children) walk(child);
    };
    walk(node);
}

// Plain functions stored under a name, as methods are stored: `o.m = function () {}`, `o["m"] = function
// () {}`, `{ m: function () {} }`, `{ m() {} }`. Plain (isPlainFunction), and without a rest parameter, so
// that its body needs only `this` and its declared parameters.
void CEmitter::collectDirectMethods(const ASTNode& node) {
    auto literalName = [](const ASTNode& key, std::string& name) {
        if (key.type == "Identifier") {
            name = identName(key);
            return true;
        }
        if (key.type == "Literal" && key.json.is_object() && key.json.contains("value") &&
            key.json["value"].is_string()) {
            name = key.json["value"].get<std::string>();
            return true;
        }
        return false;
    };
    auto note = [&](const std::string& name, const ASTNode& fn) {
        if (fn.type != "FunctionExpression" || name.empty()) return;
        auto uid = feUids.find(&fn);
        const FunctionScope* fs = scopes.function(fn);
        if (uid == feUids.end() || !isPlainFunction(fs)) return;
        for (const ASTNode& p : fn.children)
            if (p.type == "RestElement") return;
        std::string fnName;
        std::vector<std::string> params;
        const ASTNode* body = nullptr;
        extractFunctionSignature(fn, fnName, params, body);
        std::vector<int>& list = directMethods[name];
        if (std::find(list.begin(), list.end(), uid->second) == list.end()) list.push_back(uid->second);
        directFes[uid->second] = params.size();
    };
    std::string name;
    if (node.type == "CallExpression" && !node.children.empty() && node.children[0].type == "MemberExpression" &&
        node.children[0].children.size() >= 2 && !emit_support::jsonTrue(node.children[0], "computed") &&
        literalName(node.children[0].children[1], name))
        calledMethods.insert(name);
    if (node.type == "AssignmentExpression" && node.children.size() >= 2 &&
        emit_support::jsonString(node, "operator", "=") == "=" && node.children[0].type == "MemberExpression" &&
        node.children[0].children.size() >= 2) {
        const ASTNode& member = node.children[0];
        const bool computed = emit_support::jsonTrue(member, "computed");
        const ASTNode& prop = member.children[1];
        if ((!computed || prop.type == "Literal") && literalName(prop, name))
            note(name, node.children[1]);
    }
    if (node.type == "Property" && node.children.size() >= 2 &&
        emit_support::jsonString(node, "kind", "init") == "init" &&
        !emit_support::jsonTrue(node, "computed") && literalName(node.children[0], name))
        note(name, node.children[1]);
    for (const auto& child : node.children) collectDirectMethods(child);
}

// Only names that some call site calls keep their functions' second entries.
void CEmitter::pruneDirectMethods() {
    for (auto it = directMethods.begin(); it != directMethods.end();) {
        if (calledMethods.count(it->first)) {
            ++it;
            continue;
        }
        it = directMethods.erase(it);
    }
    std::map<int, size_t> kept;
    for (const auto& [name, uids] : directMethods)
        for (int uid : uids) kept[uid] = directFes.at(uid);
    directFes = std::move(kept);
    calledMethods.clear();
}

std::string CEmitter::directParams(int uid) const {
    std::string text = "JsValue __qor_this_in";
    auto it = directFes.find(uid);
    for (size_t j = 0; it != directFes.end() && j < it->second; ++j) text += ", JsValue __a" + std::to_string(j);
    return text;
}

void CEmitter::scanAssignedNames(const ASTNode& node, std::set<std::string>& names) {
    if (node.type == "AssignmentExpression" && node.children.size() >= 2 && node.children[0].type == "Identifier") {
        std::string name = identName(node.children[0]);
        if (!name.empty() && name != "<anon>") names.insert(name);
    }
    for (const auto& child : node.children) scanAssignedNames(child, names);
}

// ---- fixed blocks ----

void CEmitter::emitQorGlobalsBootstrap(std::ostringstream& out, int level) {
    std::string i1(static_cast<size_t>(level) * 4, ' ');
    std::string i2 = i1 + IND;
    out << i1 << "qor_g_console = js_builtin_console();\n"
        << i1 << "qor_g_process = js_node_process();\n"
        << i1 << "qor_g_Buffer = js_builtin_buffer_namespace();\n"
        << i1 << "qor_g_globalThis = js_qor_init_global_this(qor_g_console, qor_g_process, qor_g_Buffer);\n"
        << i1 << "{\n"
        << i2 << "JsValue mkey = JS_STR(\"Math\");\n"
        << i2 << "qor_g_Math = js_obj_get(qor_g_globalThis, mkey);\n"
        << i2 << "JsValue jkey = JS_STR(\"JSON\");\n"
        << i2 << "qor_g_JSON = js_obj_get(qor_g_globalThis, jkey);\n"
        << i2 << "JsValue okey = JS_STR(\"Object\");\n"
        << i2 << "qor_g_Object = js_obj_get(qor_g_globalThis, okey);\n"
        << i2 << "js_dispose_value(&mkey);\n"
        << i2 << "js_dispose_value(&jkey);\n"
        << i2 << "js_dispose_value(&okey);\n"
        << i1 << "}\n"
        << i1 << "{\n"
        << i2 << "JsValue akey = JS_STR(\"Zelm\");\n"
        << i2 << "qor_g_Zelm = js_obj_get(qor_g_globalThis, akey);\n"
        << i2 << "js_dispose_value(&akey);\n"
        << i1 << "}\n";
}

void CEmitter::emitPendingHttpThunkDecls(std::ostringstream& out) {
    for (const auto& h : httpHandlerIds)
        out << "static JsValue __qor_http_th_" << sanitizeName(h) << "(int argc, JsValue* argv);\n";
    if (!httpHandlerIds.empty()) out << "\n";
}

// A thunk adopts clones of request and response and calls the handler in
// the name context of the module that passes it: a compiled function
// directly (with as many arguments as it declares), a function value held in
// an owned name or a module static through js_call.
void CEmitter::emitPendingHttpThunkBodies(std::ostringstream& out) {
    // The compiled function that the C++ name `symbol` stands for, if any.
    auto findCompiled = [&](const std::string& symbol) -> const ASTNode* {
        if (!moduleList) return nullptr;
        for (const auto& m : *moduleList) {
            for (const auto& stmt : m.ast.children) {
                if (stmt.type != "FunctionDeclaration" || stmt.children.empty() || feUids.count(&stmt)) continue;
                std::string n = identName(stmt.children[0]);
                if ((isEntryModule(m) ? sanitizeName(n) : moduleSymbol(m, n)) == symbol) return &stmt;
            }
        }
        return nullptr;
    };
    for (const auto& h : httpHandlerIds) {
        if (const Module* owner = moduleList ? findHttpHandlerModule(*moduleList, h) : nullptr)
            enterModuleScope(*owner);
        std::string san = sanitizeName(h);
        out << "static JsValue __qor_http_th_" << san << "(int argc, JsValue* argv) {\n";
        out << "    JsOwned __req = argc > 0 ? JsOwned::from_value(js_clone_value(argv[0])) : JsOwned();\n";
        out << "    JsOwned __res = argc > 1 ? JsOwned::from_value(js_clone_value(argv[1])) : JsOwned();\n";
        const ASTNode* fn = isOwnedBinding(h) ? nullptr : findCompiled(resolve(h));
        if (isOwnedBinding(h) || (!fn && nameRemap.count(h))) {
            std::string value = isOwnedBinding(h) ? san + ".borrow()" : resolve(h);
            out << "    JsValue __r = js_call(" << value << ", 2, __req.borrow(), __res.borrow());\n";
            out << "    js_dispose_value(&__r);\n";
        } else {
            int params = fn ? declaredParamCount(*fn) : 2;
            out << "    (void)" << resolve(h) << "(";
            for (int i = 0; i < params; ++i) {
                if (i > 0) out << ", ";
                out << (i == 0 ? "std::move(__req)" : i == 1 ? "std::move(__res)" : "JsOwned()");
            }
            out << ");\n";
        }
        out << "    return js_undefined();\n";
        out << "}\n\n";
    }
    httpHandlerIds.clear();
}

// ---- the unit ----

std::string CEmitter::emitModules(const std::vector<Module>& modules, bool hybrid) {
    if (modules.empty()) throw std::runtime_error("zelm: internal error: no module to translate");
    // 1. Reset.
    moduleList = &modules;
    nameRemap.clear();
    requireAliases.clear();
    requireBoundNames.clear();
    ownedLocals.clear();
    moduleOwnedNames.clear();
    httpHandlerIds.clear();
    feUids.clear();
    pendingFeNodes.clear();
    directMethods.clear();
    directFes.clear();
    calledMethods.clear();
    reportedUnsupported.clear();
    scopes.clear();
    compiledFns.clear();
    currentFn = nullptr;
    valueStatics.clear();
    cxxPrefixes.clear();
    jumpTargets.clear();
    pendingLoopLabels.clear();
    feModules.clear();
    compiledFnDecls.clear();
    entryOwnedNames.clear();
    currentModulePath.clear();
    tmpCounter = 0;
    feUidCounter = 0;
    siteCounter = 0;
    siteTexts.clear();
    sitesOfBodies.clear();
    hybridMode = needsQuickJs = needsUv = needsNodeIo = needsWebview = false;
    hybridMode = hybrid;
    if (hybrid) needsQuickJs = needsUv = needsNodeIo = true;

    const Module& entry = modules.back();
    const ASTNode& entryAst = entry.ast;

    // 2-5. Pre-passes.
    for (const auto& m : modules) scanLoweringSubtree(m.ast);
    for (const auto& m : modules) collectBareRequireRuntimeFlags(m.ast);
    for (const auto& m : modules) collectHttpCreateServerHandlerIds(m.ast);
    // Scopes of every module: hoisting, captured variables, undeclared names.
    for (const auto& m : modules) {
        scopes.analyzeModule(m.ast);
        warnUndeclared(m);
    }
    collectEntryConstants(entryAst);  // the entry is analysed last
    for (const auto& m : modules) scanFeUidsSubtree(m.ast);
    for (const auto& m : modules) collectDirectMethods(m.ast);
    pruneDirectMethods();

    assignModulePrefixes();

    // 6. Reassigned top-level functions become native function values (held
    // by an entry static or a module static); their numbers follow every
    // function expression's, modules in list order.
    // So do top-level functions that read their own `arguments`, and those whose name a `var` of the
    // top level also declares (one variable, which holds the function until the var assigns it).
    for (const auto& m : modules) {
        std::set<std::string> names;
        scanAssignedNames(m.ast, names);
        std::function<void(const ASTNode&)> vars = [&](const ASTNode& n) {
            if (emit_support::isFunctionNode(n)) return;
            if (n.type == "VariableDeclaration" && emit_support::jsonString(n, "kind") == "var")
                for (const ASTNode& d : n.children)
                    if (d.type == "VariableDeclarator" && !d.children.empty() && d.children[0].type == "Identifier")
                        names.insert(identName(d.children[0]));
            for (const ASTNode& c : n.children) vars(c);
        };
        for (const ASTNode& stmt : m.ast.children) vars(stmt);
        for (const auto& stmt : m.ast.children) {
            if (stmt.type != "FunctionDeclaration" || stmt.children.empty()) continue;
            const FunctionScope* fs = scopes.function(stmt);
            bool native = names.count(identName(stmt.children[0])) || (fs && fs->readsArguments);
            if (!native || feUids.count(&stmt)) continue;
            feUids[&stmt] = ++feUidCounter;
            pendingFeNodes.push_back(&stmt);
            feModules[&stmt] = &m;
        }
    }
    // The compiled functions by C++ symbol, for direct calls and function values.
    for (const auto& m : modules) {
        for (const auto& stmt : m.ast.children) {
            if (stmt.type != "FunctionDeclaration" || stmt.children.empty() || feUids.count(&stmt)) continue;
            std::string name;
            std::vector<std::string> params;
            const ASTNode* body = nullptr;
            extractFunctionSignature(stmt, name, params, body);
            if (name.empty()) continue;
            const FunctionScope* fs = scopes.function(stmt);
            compiledFns[&m == &entry ? sanitizeName(name) : moduleSymbol(m, name)] = {name, params.size(),
                                                                                    fs && fs->readsThis};
        }
    }

    // 7. Head of the unit.
    std::ostringstream out;
    if (hybridMode) out << "#define QOR_HYBRID 1\n";
    if (needsQuickJs) writeGuard(out, "QOR_RUNTIME_QUICKJS");
    if (needsUv) writeGuard(out, "QOR_RUNTIME_UV");
    if (needsNodeIo) writeGuard(out, "QOR_RUNTIME_NODE_IO");
    if (needsWebview) writeGuard(out, "QOR_RUNTIME_WEBVIEW");
    if (needsQuickJs || needsUv || needsNodeIo || needsWebview) out << "\n";
    out << "/* Generated by Zelm \xE2\x80\x94 JS-to-C++ compiler */\n"
        << "#include \"js_value.hpp\"\n"
        << "#include \"js_node.h\"\n"
        << "#include \"js_globals.h\"\n";
    if (hybridMode) out << "#include \"runtime/qor_runtime.h\"\n#include <cstring>\n";
    out << "#include <stdexcept>\n\n";
    for (int n = 1; n <= feUidCounter; ++n) {
        out << "static JsValue __qor_fe_" << n << "(int argc, JsValue* argv);\n";
        if (directFes.count(n))
            out << "static JsValue __qor_fe_" << n << "_t(" << directParams(n) << ");\n";
    }
    if (feUidCounter > 0) out << "\n";
    out << "\n"
        << "static JsValue qor_g_console;\n"
        << "static JsValue qor_g_process;\n"
        << "static JsValue qor_g_Buffer;\n"
        << "static JsValue qor_g_globalThis;\n"
        << "static JsValue qor_g_Zelm;\n"
        << "static JsValue qor_g_Math;\n"
        << "static JsValue qor_g_JSON;\n"
        << "static JsValue qor_g_Object;\n"
        << "static JsValue __qor_this __attribute__((unused));\n";
    // Thunk declarations come before the dependency modules, which may pass
    // handlers too; the compiled function declarations follow them once all
    // functions are written.
    emitPendingHttpThunkDecls(out);
    // Module objects, exports variables and init functions of every module
    // come first, so that modules can require each other in any order (cycles).
    readsRequireMain = programReadsRequireMain();
    const bool entryModuleObject = entryNeedsModuleObject();
    for (const auto& m : modules) {
        if (&m == &entry && !entryModuleObject) continue;
        const std::string& p = prefixOf(m);
        out << "static JsValue " << p << "_module;\n" << "static JsValue " << p << "_exports;\n";
        if (&m != &entry) out << "static void " << p << "_init(void);\n";
    }
    if (modules.size() > 1 || entryModuleObject) out << "\n";
    const std::string head = out.str();
    out.str("");

    // 8. Dependency modules.
    for (size_t i = 0; i + 1 < modules.size(); ++i) emitDepModule(modules[i], out);

    // 9. The entry's name context (moduleOwnedNames stays empty until its statics exist).
    enterModuleScope(entry);

    // 11. The entry's top-level names S: every name its top level declares
    // (variables anywhere outside functions, block-level functions, the
    // top-level functions that are values R), less its compiled functions and
    // the names bound at compile time to another module.
    const FunctionScope* entryScope = scopes.function(entryAst);
    std::set<std::string> reassigned;
    std::set<std::string> compiledNames;
    for (const auto& stmt : entryAst.children) {
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty()) continue;
        std::string name = identName(stmt.children[0]);
        (feUids.count(&stmt) ? reassigned : compiledNames).insert(name);
    }
    std::set<std::string> topNames;
    if (entryScope) {
        for (const std::string& n : entryScope->hoisted)
            if (!compiledNames.count(n) && !nameRemap.count(n)) topNames.insert(n);
    }
    topNames.insert(reassigned.begin(), reassigned.end());

    // 12. Entry statics.
    for (const auto& n : topNames) out << "static JsOwned " << sanitizeName(n) << ";\n";
    if (!topNames.empty()) out << "\n";
    ownedLocals.insert(topNames.begin(), topNames.end());
    moduleOwnedNames.insert(topNames.begin(), topNames.end());
    entryOwnedNames = topNames;

    // 13. The entry's compiled functions.
    for (const auto& stmt : entryAst.children) {
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty() || feUids.count(&stmt)) continue;
        emitFunction(stmt, out, 0, "");
        out << "\n";
    }

    // 14. The AOT dispatcher.
    emitHybridAotDispatch(entry, out);

    // 15. main up to its statements.
    out << "int main(int argc, char** argv) {\n";
    out << IND << "js_process_init(argc, argv);\n";
    out << kSiteTextsMark;
    emitQorGlobalsBootstrap(out, 1);
    out << IND << "qor_hybrid_set_aot_dispatch(__zelm_hybrid_call_aot);\n";
    if (hybridMode) out << IND << "qor_hybrid_boot_island(qor_hybrid_island_bundle, qor_hybrid_island_bundle_len);\n";
    if (entryModuleObject) emitModuleObjectInit(entry, out);
    if (entryModuleObject && readsRequireMain)
        out << IND << "js_node_set_main(" << prefixOf(entry) << "_module);\n";
    emit_support::Restore<const char*> self(thisText,
                                            entryModuleObject && emitModuleThis(entry, out) ? "__qor_self" : "__qor_this");
    for (const auto& stmt : entryAst.children) {
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty()) continue;
        std::string name = identName(stmt.children[0]);
        auto num = feUids.find(&stmt);
        if (!reassigned.count(name) || num == feUids.end()) continue;
        out << IND << sanitizeName(name) << " = JsOwned::from_value("
            << nativeFnValue(stmt, "__qor_fe_" + std::to_string(num->second)) << ");\n";
    }

    // 16-17. The entry's statements, with the functions of its top-level blocks.
    ownedLocals = topNames;
    {
        emit_support::Restore<const FunctionScope*> scope(currentFn, entryScope);
        for (const auto& stmt : entryAst.children) {
            if (stmt.type == "FunctionDeclaration") continue;
            emitStmt(stmt, out, 1);
        }
    }

    // 18. End of main.
    // Without an event loop the main script's nextTick callbacks and promise jobs still run.
    if (needsUv)
        out << IND << (needsNodeIo ? "qor_uv_run_loop_forever();\n" : "qor_uv_run_loop_until_idle();\n");
    else
        out << IND << "js_run_jobs();\n";
    out << IND << "return 0;\n}\n";

    // 19. Thunk bodies, then the native functions of all modules.
    emitPendingHttpThunkBodies(out);
    emitPendingFeBodies(out);

    std::string decls;
    for (const auto& d : compiledFnDecls) decls += d + "\n";
    if (!decls.empty()) decls += "\n";

    // 20. Done.
    hybridMode = false;
    moduleList = nullptr;
    // The unit's member and method call sites, one remembered lookup each (zero-initialised).
    std::string sites;
    if (siteCounter > 0) sites = "static JsSite __qor_site[" + std::to_string(siteCounter) + "];\n\n";
    // What each method call site calls, for the runtime's "o.m is not a function".
    std::string texts;
    for (const auto& st : siteTexts) texts += std::to_string(st.first) + "\t" + st.second + "\n";
    std::string body = out.str();
    const size_t mark = body.find(kSiteTextsMark);
    if (mark != std::string::npos)
        body.replace(mark, std::strlen(kSiteTextsMark),
                     texts.empty() ? "" : IND + std::string("js_site_texts(__qor_site, \"") + escapeString(texts) + "\");\n");
    return head + sites + decls + body;
}
