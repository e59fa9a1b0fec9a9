// Function lowering: compiled functions (FunctionDeclaration -> a C++ function
// on JsOwned), native functions (FunctionExpression, ArrowFunctionExpression,
// reassigned and nested declarations -> `static JsValue f(int argc, JsValue* argv)`)
// and the captures of nested declarations.
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <stdexcept>
#include <utility>

namespace {

using emit_support::ind;
using emit_support::Restore;


bool isType(const ASTNode& node, const char* type) { return node.type == type; }

// The JS name a parameter node binds: an identifier's own name, the name of
// a default or rest parameter; empty for patterns.
std::string paramBindingName(const ASTNode& param) {
    if (param.type == "Identifier") return CEmitter::identName(param);
    if ((param.type == "AssignmentPattern" || param.type == "RestElement") && !param.children.empty())
        return CEmitter::identName(param.children[0]);
    return "";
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
// Declarations standing directly in the body are hoisted into functions of
// their own, written first and named <outer>__n<k>_<inner>.

void CEmitter::emitFunction(const ASTNode& node, std::ostringstream& out, int indent, const std::string& prefix) {
    std::string name;
    std::vector<std::string> params;
    const ASTNode* body = nullptr;
    extractFunctionSignature(node, name, params, body);
    if (node.type == "FunctionDeclaration" && name.empty()) return;

    // With a prefix: the module's symbol for the name, as nameRemap holds it.
    const std::string cName = prefix.empty() ? sanitizeName(name) : prefixedName(prefix, name);
    const std::string storage = prefix.empty() ? "" : "static ";

    struct SymSave {
        std::string name;
        bool hadPrevious;
        std::string previous;
    };
    std::vector<SymSave> saves;
    const bool blockBody = body && isType(*body, "BlockStatement");
    if (blockBody) {
        int k = 0;
        for (const ASTNode& child : body->children) {
            if (!isType(child, "FunctionDeclaration")) continue;
            const std::string inner = child.children.empty() ? std::string("<anon>") : identName(child.children[0]);
            const std::string nestedPrefix = cName + "__n" + std::to_string(k);
            ++k;
            auto it = nameRemap.find(inner);
            saves.push_back({inner, it != nameRemap.end(), it != nameRemap.end() ? it->second : std::string()});
            nameRemap[inner] = prefixedName(nestedPrefix, inner);
            emitFunction(child, out, indent, nestedPrefix);
        }
    }

    std::string paramList;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) paramList += ", ";
        paramList += "JsOwned " + sanitizeName(params[i]);
    }
    const std::string header = storage + "JsOwned " + cName + "(" + paramList + ")";
    compiledFnDecls.push_back(header + ";");
    out << header << " {\n";
    for (const std::string& p : params) out << ind(indent + 1) << "(void)" << sanitizeName(p) << ";\n";

    {
        Restore<std::set<std::string>> owned(ownedLocals, std::set<std::string>(params.begin(), params.end()));
        Restore<int> native(inNativeFnBody, 0);
        Restore<std::vector<JumpTarget>> targets(jumpTargets, {});
        Restore<std::vector<size_t>> pending(pendingLoopLabels, {});
        if (body) {
            for (const ASTNode& child : body->children)
                if (!isType(child, "FunctionDeclaration")) emitStmt(child, out, indent + 1);
        }
    }

    const bool endsInReturn = body && !body->children.empty() && isType(body->children.back(), "ReturnStatement");
    if (!endsInReturn) out << ind(indent + 1) << "return JsOwned();\n";
    out << "}\n";

    for (auto it = saves.rbegin(); it != saves.rend(); ++it) {
        if (it->hadPrevious)
            nameRemap[it->name] = it->previous;
        else
            nameRemap.erase(it->name);
    }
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
        emitNativeFeFunction(*node, "__qor_fe_" + std::to_string(uid->second), out);
    }
    pendingFeNodes.clear();
    feUids.clear();
    feModules.clear();
    feUidCounter = 0;
}

std::string CEmitter::queueFeNative(const ASTNode& node) {
    auto it = feUids.find(&node);
    if (it == feUids.end()) throw std::runtime_error("CEmitter: FunctionExpression not covered by scanFeUids (internal)");
    return "__qor_fe_" + std::to_string(it->second);
}

//   function (a, b = 1) { return a; }   =>   static JsValue __qor_fe_1(int argc, JsValue* argv) {
//                                               JsOwned a = argc > 0 ? ... : JsOwned();
//                                               JsOwned b = (argc > 1 && argv[1].tag != JS_UNDEFINED) ? ... : <default>;
//                                               JsOwned arguments = ...;
//                                               return js_clone_value(a.borrow());
//                                           }
// Nested declarations are written first (<name>_nd<k>_<inner>); the values
// they capture are stored with js_closure_set before the body runs.
void CEmitter::emitNativeFeFunction(const ASTNode& node, const std::string& name, std::ostringstream& out) {
    std::string fnName;
    std::vector<std::string> params;
    const ASTNode* body = nullptr;
    extractFunctionSignature(node, fnName, params, body);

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

    // The caller's owned set comes back unchanged when this function is done;
    // only while it is written do its parameters count as owned for the
    // captures of its nested declarations.
    Restore<std::set<std::string>> callerOwned(ownedLocals);
    for (const ASTNode* p : paramNodes) {
        std::string n = paramBindingName(*p);
        if (!n.empty()) ownedLocals.insert(n);
    }

    struct NestedFn {
        std::string jsName;
        std::string cName;
        const ASTNode* node;
    };
    std::vector<NestedFn> nested;
    const bool blockBody = body && isType(*body, "BlockStatement");
    if (blockBody) {
        int k = 0;
        for (const ASTNode& decl : body->children) {
            if (!isType(decl, "FunctionDeclaration") || decl.children.empty()) continue;
            const std::string inner = identName(decl.children[0]);
            const std::string nestedName = name + "_nd" + std::to_string(k) + "_" + sanitizeName(inner);
            ++k;

            std::set<std::string> locals;
            const ASTNode* declBody = nullptr;
            for (const ASTNode& c : decl.children) {
                if (isType(c, "BlockStatement")) {
                    declBody = &c;
                    break;
                }
                if (isType(c, "Identifier")) {
                    locals.insert(identName(c));
                } else if ((isType(c, "AssignmentPattern") || isType(c, "RestElement")) && !c.children.empty()) {
                    locals.insert(identName(c.children[0]));
                }
            }
            for (const NestedFn& earlier : nested) locals.insert(earlier.jsName);

            std::vector<std::string> captures;
            std::set<std::string> seen;
            if (declBody) collectFreeVars(*declBody, locals, ownedLocals, captures, seen);
            if (!captures.empty()) closureCaptures[nestedName] = captures;

            emitNativeFeFunction(decl, nestedName, out);
            nested.push_back({inner, nestedName, &decl});
        }
    }

    out << "static JsValue " << name << "(int argc, JsValue* argv) {\n";
    if (params.empty()) out << "    (void)argc;\n    (void)argv;\n";

    ownedLocals.clear();
    Restore<int> native(inNativeFnBody, 1);
    Restore<std::vector<JumpTarget>> targets(jumpTargets, {});
    Restore<std::vector<size_t>> pending(pendingLoopLabels, {});
    // A name declared a second time in the prologue is assigned, not redeclared.
    auto declare = [this](const std::string& jsName) {
        return ownedLocals.insert(jsName).second ? std::string("JsOwned ") : std::string();
    };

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
            out << "    " << decl << pn << " = (argc > " << j << " && argv[" << j << "].tag != JS_UNDEFINED) "
                << "? JsOwned::from_value(js_clone_value(argv[" << j << "])) : " << "JsOwned::from_value(";
            emitOwned(p.children[1], out);
            out << ");\n";
        } else {
            out << "    " << decl << pn << " = argc > " << j << " ? JsOwned::from_value(js_clone_value(argv[" << j
                << "])) : JsOwned();\n";
        }
    }

    out << "    " << declare("arguments") << "arguments = JsOwned::from_value(js_obj_new());\n"
        << "    { char __ak[24]; for (int __ai = 0; __ai < argc; ++__ai) {\n"
        << "        snprintf(__ak, 24, \"%d\", __ai);\n"
        << "        js_obj_set(arguments.ptr(), __ak, js_clone_value(argv[__ai])); }\n"
        << "      js_obj_set(arguments.ptr(), \"length\", JS_NUM((double)argc)); }\n";

    // This function's own captures come first, so that the capture blocks of
    // its nested declarations can pass them on.
    auto own = closureCaptures.find(name);
    if (own != closureCaptures.end()) {
        for (size_t k = 0; k < own->second.size(); ++k) {
            const std::string& captured = own->second[k];
            out << "    " << declare(captured) << sanitizeName(captured) << " = JsOwned::from_value(js_closure_get("
                << name << ", " << k << "));\n";
        }
    }
    for (const NestedFn& fn : nested) {
        auto caps = closureCaptures.find(fn.cName);
        if (caps != closureCaptures.end() && !caps->second.empty()) {
            out << "    { JsValue __caps[] = {";
            for (size_t k = 0; k < caps->second.size(); ++k) {
                const std::string& captured = caps->second[k];
                if (k) out << ", ";
                if (isOwnedBinding(captured))
                    out << sanitizeName(captured) << ".borrow()";
                else
                    out << resolve(captured);
            }
            out << "};\n      js_closure_set(" << fn.cName << ", " << caps->second.size() << ", __caps); }\n";
        }
        out << "    " << declare(fn.jsName) << sanitizeName(fn.jsName) << " = JsOwned::from_value("
            << nativeFnValue(*fn.node, fn.cName) << ");\n";
    }

    if (blockBody) {
        for (const ASTNode& child : body->children)
            if (!isType(child, "FunctionDeclaration")) emitStmt(child, out, 1);
    } else if (body) {
        out << "    return js_clone_value(";
        emitValue(*body, out);
        out << ");\n";
    }

    const bool implicitReturn =
        !body || (blockBody && (body->children.empty() || !isType(body->children.back(), "ReturnStatement")));
    if (implicitReturn) out << "    return js_clone_value(JS_UNDEFINED());\n";
    out << "}\n\n";
}

void CEmitter::collectFreeVars(const ASTNode& node, const std::set<std::string>& localNames,
                               const std::set<std::string>& outerNames, std::vector<std::string>& captures,
                               std::set<std::string>& seen) {
    if (isType(node, "Identifier")) {
        const std::string n = identName(node);
        if (!n.empty() && n != "<anon>" && !localNames.count(n) && outerNames.count(n) && !seen.count(n)) {
            captures.push_back(n);
            seen.insert(n);
        }
    }
    for (const ASTNode& child : node.children) collectFreeVars(child, localNames, outerNames, captures, seen);
}

// A function with a name carries it, and its length (the parameters before
// the first default or rest), so that fn.name and printing show them:
//   function named(a, b) {}  =>  js_native_fn(__qor_fe_1, "named", 2)
std::string CEmitter::nativeFnValue(const ASTNode& fn, const std::string& nativeName) {
    std::string name;
    std::vector<std::string> params;
    const ASTNode* body = nullptr;
    extractFunctionSignature(fn, name, params, body);
    if (name.empty()) return "js_native_fn(" + nativeName + ")";
    size_t first = functionAstHasBindingId(fn) ? 1 : 0;
    int length = 0;
    for (size_t i = first; i < fn.children.size(); ++i) {
        const ASTNode& p = fn.children[i];
        if (p.type == "BlockStatement" || p.type == "AssignmentPattern" || p.type == "RestElement") break;
        ++length;
    }
    return "js_native_fn(" + nativeName + ", \"" + escapeString(name) + "\", " + std::to_string(length) + ")";
}
