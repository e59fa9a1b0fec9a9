// Function lowering: compiled functions (top-level FunctionDeclaration -> a C++
// function on JsOwned) and native functions (FunctionExpression,
// ArrowFunctionExpression, reassigned and nested declarations ->
// `static JsValue f(int argc, JsValue* argv)`), with their prologues: captured
// variables, parameters, the arguments object and hoisted names.
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <stdexcept>
#include <utility>

namespace {

using emit_support::ind;
using emit_support::Restore;


bool isType(const ASTNode& node, const char* type) { return node.type == type; }

// Whether the last statement of a block body (function declarations aside,
// which are no statements where they stand) is a return.
bool endsInReturn(const ASTNode* body) {
    if (!body) return false;
    for (auto it = body->children.rbegin(); it != body->children.rend(); ++it)
        if (!isType(*it, "FunctionDeclaration")) return isType(*it, "ReturnStatement");
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading function nodes

bool CEmitter::functionAstHasBindingId(const ASTNode& node) {
    if (node.type == "FunctionDeclaration") return true;
    if (node.type == "FunctionExpression")
        return node.json.is_object() && node.json.contains("id") && node.json["id"].is_object();
    return false;
}

void CEmitter::extractFunctionSignature(const ASTNode& node, std::string& name,
                                        std::vector<std::string>& params, const ASTNode*& body) {
    name.clear();
    params.clear();
    body = nullptr;
    size_t start = 0;
    if (functionAstHasBindingId(node)) {
        start = 1;
        if (!node.children.empty() && isType(node.children[0], "Identifier")) name = identName(node.children[0]);
    }
    size_t end = node.children.size();
    if (node.type == "ArrowFunctionExpression" && end > 0) {
        // An arrow's last child is its body, a block or an expression.
        body = &node.children[end - 1];
        --end;
    }
    for (size_t i = start; i < end; ++i) {
        const ASTNode& child = node.children[i];
        if (isType(child, "BlockStatement")) {
            body = &child;
            break;
        }
        if ((isType(child, "AssignmentPattern") || isType(child, "RestElement")) && !child.children.empty())
            params.push_back(identName(child.children[0]));
        else
            params.push_back(identName(child));
    }
}

// ---------------------------------------------------------------------------
// Compiled functions
//
//   function add(a, b) { return a + b; }   =>   JsOwned add(JsOwned a, JsOwned b) {
//                                                   (void)a;
//                                                   (void)b;
//                                                   return JsOwned::from_value(js_add(a.borrow(), b.borrow()));
//                                               }
// A parameter that an inner function captures arrives as __pv<j> and moves
// into its cell. Function-level names are declared first (hoisting), then the
// function declarations of the body get their values; those are native
// functions (closures) written with the other native functions.

void CEmitter::emitFunction(const ASTNode& node, std::ostringstream& out, int indent, const std::string& prefix) {
    std::string name;
    std::vector<std::string> params;
    const ASTNode* body = nullptr;
    extractFunctionSignature(node, name, params, body);
    if (node.type == "FunctionDeclaration" && name.empty()) return;

    // With a prefix: the module's symbol for the name, as nameRemap holds it.
    const std::string cName = prefix.empty() ? sanitizeName(name) : prefixedName(prefix, name);
    const std::string storage = prefix.empty() ? "" : "static ";
    static const FunctionScope kNoScope;
    const FunctionScope& fs = scopes.function(node) ? *scopes.function(node) : kNoScope;

    std::string paramList;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) paramList += ", ";
        paramList += "JsOwned " + (fs.isCell(params[i]) ? "__pv" + std::to_string(i) : sanitizeName(params[i]));
    }
    const std::string header = storage + "JsOwned " + cName + "(" + paramList + ")";
    compiledFnDecls.push_back(header + ";");
    out << header << " {\n";
    // Runaway recursion throws a catchable RangeError instead of overflowing the stack.
    out << ind(indent + 1) << "js_stack_check();\n";
    for (const std::string& p : params)
        if (!fs.isCell(p)) out << ind(indent + 1) << "(void)" << sanitizeName(p) << ";\n";

    {
        Restore<std::set<std::string>> owned(ownedLocals, std::set<std::string>(params.begin(), params.end()));
        Restore<const FunctionScope*> scope(currentFn, &fs);
        Restore<int> native(inNativeFnBody, 0);
        Restore<const char*> self(thisText, fs.readsThis ? "__qor_self" : "__qor_this");
        if (fs.readsThis) out << ind(indent + 1) << thisEntry(fs);
        Restore<std::vector<JumpTarget>> targets(jumpTargets, {});
        Restore<std::vector<FinallyRoute>> routes(finallyRoutes, {});
        Restore<std::vector<size_t>> pending(pendingLoopLabels, {});
        for (size_t i = 0; i < params.size(); ++i)
            if (fs.isCell(params[i]))
                out << ind(indent + 1) << "JsVar " << sanitizeName(params[i]) << " = std::move(__pv" << i << ");\n";
        emitFunctionEntry(fs, out, indent + 1);
        if (body) {
            for (const ASTNode& child : body->children)
                if (!isType(child, "FunctionDeclaration")) emitStmt(child, out, indent + 1);
        }
    }

    if (!endsInReturn(body)) out << ind(indent + 1) << "return JsOwned();\n";
    out << "}\n";
}

// `this` as the function sees it, read once: in sloppy code undefined and null stand for the global object.
// A direct entry is given `this` as the function sees it.
std::string CEmitter::thisEntry(const FunctionScope& fs) const {
    if (directEntry) return "const JsSelf __qor_self(__qor_this_in);\n";
    return std::string("const JsSelf __qor_self(") + (fs.strict ? "js_rt_this" : "js_sloppy_this(js_rt_this)") +
           ");\n";
}

// ---------------------------------------------------------------------------
// Native functions

void CEmitter::emitPendingFeBodies(std::ostringstream& out) {
    const std::vector<const ASTNode*> queue = pendingFeNodes;
    // Each function is written in the name context of its own module; the
    // pass starts in the entry's context, which is also that of a node whose
    // module is not recorded.
    const Module* entry = moduleList && !moduleList->empty() ? &moduleList->back() : nullptr;
    const Module* current = entry;
    for (const ASTNode* node : queue) {
        auto uid = feUids.find(node);
        if (uid == feUids.end()) continue;
        auto mod = feModules.find(node);
        const Module* module = mod != feModules.end() && mod->second ? mod->second : entry;
        if (module && module != current) {
            current = module;
            enterModuleScope(*current);
        }
        ownedLocals.clear();
        const std::string name = "__qor_fe_" + std::to_string(uid->second);
        std::ostringstream body;
        const int firstSite = siteCounter;
        emitNativeFeFunction(*node, name, body);
        out << shareSitesOfCopies(body.str(), name, firstSite);
    }
    pendingFeNodes.clear();
    feUids.clear();
    feModules.clear();
    feUidCounter = 0;
}

// A function written the same as an earlier one (methods made alike in a loop or by a generator) takes the
// earlier one's sites, so that the two stay identical and the host compiler folds them into one body.
// Its own sites, the last ones numbered, are given back.
std::string CEmitter::shareSitesOfCopies(const std::string& text, const std::string& name, int firstSite) {
    if (siteCounter == firstSite) return text;
    static const std::string kSite = "__qor_site + ";
    // The text with the function's name and its sites numbered from 0.
    std::string key;
    struct Use {
        size_t digits, end; // the site number's text
        int site;           // relative to firstSite
    };
    std::vector<Use> uses;
    size_t from = 0;
    for (size_t at; (at = text.find(kSite, from)) != std::string::npos;) {
        size_t digits = at + kSite.size(), end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        int n = std::stoi(text.substr(digits, end - digits));
        key += text.substr(from, digits - from);
        if (n >= firstSite) {
            uses.push_back({digits, end, n - firstSite});
            key += "@" + std::to_string(n - firstSite);
        } else {
            key += text.substr(digits, end - digits);
        }
        from = end;
    }
    key += text.substr(from);
    for (size_t at = 0; (at = key.find(name, at)) != std::string::npos; at += 2) key.replace(at, name.size(), "@@");
    auto seen = sitesOfBodies.find(key);
    if (seen == sitesOfBodies.end()) {
        sitesOfBodies.emplace(std::move(key), firstSite);
        return text;
    }
    siteCounter = firstSite;
    siteTexts.erase(siteTexts.lower_bound(firstSite), siteTexts.end());
    std::string shared;
    size_t copied = 0;
    for (const Use& use : uses) {
        shared += text.substr(copied, use.digits - copied) + std::to_string(seen->second + use.site);
        copied = use.end;
    }
    return shared + text.substr(copied);
}

std::string CEmitter::queueFeNative(const ASTNode& node) {
    auto it = feUids.find(&node);
    if (it == feUids.end()) throw std::runtime_error("CEmitter: FunctionExpression not covered by scanFeUids (internal)");
    return "__qor_fe_" + std::to_string(it->second);
}

//   function (a, b = 1) { return a + n; }   =>   static JsValue __qor_fe_1(int argc, JsValue* argv) {
//                                                    JsBox** __env = js_closure_env();
//                                                    JsVar n = JsVar::share(__env[0]);
//                                                    JsOwned a = argc > 0 ? ... : JsOwned();
//                                                    JsOwned b = (argc > 1 && argv[1].tag != JS_UNDEFINED) ? ... : <default>;
//                                                    return js_clone_value(...);
//                                                }
// In order: the captured variables (cells of the closure's environment), the
// parameters, the function's own name, the arguments object (only when the
// body reads `arguments`), the function-level names and the values of the
// body's function declarations, then the body.
void CEmitter::emitNativeFeFunction(const ASTNode& node, const std::string& name, std::ostringstream& out) {
    std::string fnName;
    std::vector<std::string> params;
    const ASTNode* body = nullptr;
    extractFunctionSignature(node, fnName, params, body);
    static const FunctionScope kNoScope;
    const FunctionScope& fs = scopes.function(node) ? *scopes.function(node) : kNoScope;

    // The parameter nodes, in the same positions as the signature's names.
    size_t start = functionAstHasBindingId(node) ? 1 : 0;
    size_t end = node.children.size();
    if (node.type == "ArrowFunctionExpression") {
        if (end > 0) --end;
    } else {
        for (size_t i = start; i < node.children.size(); ++i)
            if (isType(node.children[i], "BlockStatement")) {
                end = i;
                break;
            }
    }
    std::vector<const ASTNode*> paramNodes;
    for (size_t i = start; i < end; ++i) paramNodes.push_back(&node.children[i]);

    // A function that method calls may enter directly has its body in a second entry, which takes `this`
    // and the arguments as C++ arguments (undefined for those not passed); its own entry passes on those
    // of the call.
    const bool direct = directFes.count(feUids.at(&node)) > 0;
    if (direct) {
        std::string passed;
        for (size_t j = 0; j < paramNodes.size(); ++j)
            passed += ", argc > " + std::to_string(j) + " ? argv[" + std::to_string(j) + "] : JsValue()";
        out << "static JsValue " << name << "(int argc, JsValue* argv) {\n";
        if (paramNodes.empty()) out << "    (void)argc;\n    (void)argv;\n";
        out << "    return " << name << "_t(" << (fs.readsThis && !fs.strict ? "js_sloppy_this(js_rt_this)" : "js_rt_this")
            << passed << ");\n"
            << "}\n";
        out << "static JsValue " << name << "_t(" << directParams(feUids.at(&node)) << ") {\n";
        if (!fs.readsThis) out << "    (void)__qor_this_in;\n";
    } else {
        out << "static JsValue " << name << "(int argc, JsValue* argv) {\n";
        if (params.empty() && !fs.readsArguments) out << "    (void)argc;\n    (void)argv;\n";
    }
    // Argument j where it was passed; borrowed, undefined when not passed; whether it was passed and is not
    // undefined.
    auto argSlot = [direct](size_t j) { return (direct ? "__a" : "argv[") + std::to_string(j) + (direct ? "" : "]"); };
    auto arg = [&](size_t j) {
        return direct ? argSlot(j) : "argc > " + std::to_string(j) + " ? " + argSlot(j) + " : JsValue()";
    };
    auto argGiven = [&](size_t j) {
        return (direct ? "" : "argc > " + std::to_string(j) + " && ") + argSlot(j) + ".tag != JS_UNDEFINED";
    };

    Restore<bool> thisFrom(directEntry, direct);
    Restore<std::set<std::string>> callerOwned(ownedLocals, {});
    Restore<const FunctionScope*> scope(currentFn, &fs);
    Restore<int> native(inNativeFnBody, 1);
    Restore<const char*> self(thisText, fs.readsThis ? "__qor_self" : "__qor_this");
    Restore<std::vector<JumpTarget>> targets(jumpTargets, {});
    Restore<std::vector<FinallyRoute>> routes(finallyRoutes, {});
    Restore<std::vector<size_t>> pending(pendingLoopLabels, {});
    if (fs.readsThis) out << "    " << thisEntry(fs);
    // A name declared a second time in the prologue is assigned, not redeclared.
    auto declare = [this](const std::string& jsName) {
        return ownedLocals.insert(jsName).second ? localType(jsName) : std::string();
    };

    if (!fs.captures.empty()) {
        out << "    JsBox** __env = js_closure_env();\n";
        for (size_t k = 0; k < fs.captures.size(); ++k) {
            out << "    JsVar " << sanitizeName(fs.captures[k]) << " = JsVar::share(__env[" << k << "]);\n";
            ownedLocals.insert(fs.captures[k]);
        }
    }

    // Parameters read in place stand before the first default: within the function's length, whose
    // arguments a general call holds for the call.
    bool afterDefault = false;
    for (size_t j = 0; j < paramNodes.size(); ++j) {
        const ASTNode& p = *paramNodes[j];
        if (isType(p, "RestElement") && !p.children.empty()) {
            const std::string jsName = identName(p.children[0]);
            const std::string r = sanitizeName(jsName);
            out << "    " << declare(jsName) << r << " = JsOwned::from_value(js_arr_new());\n";
            out << "    { int __ri = 0; char __rk[24];\n";
            out << "      for (int __rj = " << j << "; __rj < argc; ++__rj) {\n";
            out << "        snprintf(__rk, 24, \"%d\", __ri++);\n";
            out << "        js_obj_set(" << r << ".ptr(), __rk, js_clone_value(argv[__rj])); }\n";
            out << "      snprintf(__rk, 24, \"%d\", __ri);\n";
            out << "      js_obj_set(" << r << ".ptr(), \"length\", JS_NUM(__ri)); }\n";
            break;
        }
        const std::string jsName = j < params.size() ? params[j] : identName(p);
        const std::string pn = sanitizeName(jsName);
        const std::string decl = declare(jsName);
        if (isType(p, "AssignmentPattern") && p.children.size() >= 2) {
            afterDefault = true;
            out << "    " << decl << pn << " = (" << argGiven(j) << ") ? JsOwned::from_value(js_clone_value("
                << argSlot(j) << ")) : JsOwned::from_value(";
            emitOwned(p.children[1], out);
            out << ");\n";
        } else if (!afterDefault && !decl.empty() && isType(p, "Identifier") && !fs.readsArguments &&
                   !fs.isCell(jsName) && !fs.assigned.count(jsName) &&
                   std::count(params.begin(), params.end(), jsName) == 1) {
            out << "    JsArg " << pn << "(" << arg(j) << ");\n";
        } else if (direct) {
            out << "    " << decl << pn << " = JsOwned::from_value(js_clone_value(" << arg(j) << "));\n";
        } else {
            out << "    " << decl << pn << " = argc > " << j << " ? JsOwned::from_value(js_clone_value(argv[" << j
                << "])) : JsOwned();\n";
        }
    }

    if (fs.readsSelf && !fs.selfName.empty() && !ownedLocals.count(fs.selfName)) {
        const std::string self = fs.selfName;
        out << "    " << declare(self) << sanitizeName(self) << " = JsOwned::from_borrowed(js_rt_callee);\n";
    }
    if (fs.readsArguments && !ownedLocals.count("arguments"))
        out << "    " << declare("arguments") << "arguments = JsOwned::from_value(js_arguments_new(argc, argv));\n";

    emitFunctionEntry(fs, out, 1);

    const bool blockBody = body && isType(*body, "BlockStatement");
    if (blockBody) {
        for (const ASTNode& child : body->children)
            if (!isType(child, "FunctionDeclaration")) emitStmt(child, out, 1);
    } else if (body) {
        out << "    return ";
        emitOwned(*body, out);
        out << ";\n";
    }

    const bool implicitReturn = !body || (blockBody && !endsInReturn(body));
    if (implicitReturn) out << "    return js_clone_value(JS_UNDEFINED());\n";
    out << "}\n\n";
}

// A function that captures nothing and never reads its own value (through its name or arguments.callee):
// method calls may enter it directly, without telling it its callee.
bool CEmitter::isPlainFunction(const FunctionScope* fs) {
    return fs && fs->captures.empty() && !fs->readsSelf && !fs->readsArguments;
}

// A function carries its name and its length (the parameters before the
// first default or rest), so that fn.name, fn.length and printing show them:
//   function named(a, b) {}  =>  js_native_fn(__qor_fe_1, "named", 2)
//   function (a) {}          =>  js_native_fn(__qor_fe_2, "", 1)
// An anonymous one takes the name of the variable or property it is stored in.
// A function that captures variables gets its own environment of cells:
//   function (x) { return x + n; }  =>  js_closure(__qor_fe_1, "", 1, n.box())
std::string CEmitter::nativeFnValue(const ASTNode& fn, const std::string& nativeName) const {
    std::string name;
    std::vector<std::string> params;
    const ASTNode* body = nullptr;
    extractFunctionSignature(fn, name, params, body);
    size_t first = functionAstHasBindingId(fn) ? 1 : 0;
    int length = 0;
    for (size_t i = first; i < fn.children.size(); ++i) {
        const ASTNode& p = fn.children[i];
        if (p.type == "BlockStatement" || p.type == "AssignmentPattern" || p.type == "RestElement") break;
        if (fn.type == "ArrowFunctionExpression" && i + 1 == fn.children.size()) break;
        ++length;
    }
    if (name.empty()) name = scopes.inferredName(fn);
    const FunctionScope* fs = scopes.function(fn);
    if (fs && !fs->captures.empty()) {
        std::string text = "js_closure(" + nativeName + ", \"" + escapeString(name) + "\", " + std::to_string(length);
        for (const std::string& c : fs->captures) text += ", " + sanitizeName(c) + ".box()";
        return text + ")";
    }
    const std::string maker = isPlainFunction(fs) ? "js_plain_fn(" : "js_native_fn(";
    if (name.empty() && length == 0) return maker + nativeName + ")";
    return maker + nativeName + ", \"" + escapeString(name) + "\", " + std::to_string(length) + ")";
}
