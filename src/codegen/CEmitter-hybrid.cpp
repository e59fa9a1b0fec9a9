// The AOT dispatcher: a function of every unit through which the QuickJS
// island calls the entry module's top-level functions by name, passing one
// JSON text.
//
//   function greet(who) {...}   =>   if (strcmp(name, "greet") == 0) {
//                                        JsOwned __ret = greet(__payload.clone());
//                                        return js_clone_value(__ret.borrow());
//                                    }
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <algorithm>

namespace {

using emit_support::jsonName;

struct FnInfo {
    std::string name;
    int arity = 0;
    bool isValue = false;
};

}  // namespace

void CEmitter::emitHybridAotDispatch(const Module& entry, std::ostringstream& out) {
    std::set<std::string> assigned;
    scanAssignedNames(entry.ast, assigned);

    // Parameters: the children after the function's own name, up to its block
    // body (an arrow's expression body counts as one).
    auto arityOf = [](const ASTNode& fn) {
        size_t i = functionAstHasBindingId(fn) ? 1 : 0;
        int n = 0;
        for (; i < fn.children.size() && fn.children[i].type != "BlockStatement"; ++i) ++n;
        return n;
    };

    std::vector<FnInfo> fns;
    for (const auto& stmt : entry.ast.children) {
        if (stmt.type == "FunctionDeclaration" && !stmt.children.empty()) {
            std::string name = jsonName(stmt.children[0]);
            if (name.empty() || name[0] == '_' || assigned.count(name)) continue;
            // A function that reads its own `arguments` is a function value (a native function).
            fns.push_back({name, arityOf(stmt), feUids.count(&stmt) > 0});
        } else if (stmt.type == "VariableDeclaration") {
            for (const auto& decl : stmt.children) {
                if (decl.type != "VariableDeclarator" || decl.children.size() < 2 ||
                    decl.children[0].type != "Identifier")
                    continue;
                const ASTNode& init = decl.children[1];
                if (init.type != "FunctionExpression" && init.type != "ArrowFunctionExpression") continue;
                std::string name = jsonName(decl.children[0]);
                if (!name.empty()) fns.push_back({name, arityOf(init), true});
            }
        }
    }

    bool anyArgs = false;
    for (const auto& f : fns) anyArgs = anyArgs || f.arity > 0;

    // One branch per function: "if (strcmp(...)) { call; <done> }", where done
    // hands the call's value back.
    auto writeBranches = [&](size_t from, size_t to, const char* indent, const char* done) {
        for (size_t k = from; k < to; ++k) {
            const FnInfo& f = fns[k];
            std::string n = sanitizeName(f.name);
            out << indent << "if (strcmp(name, \"" << f.name << "\") == 0) {\n";
            out << indent << "    JsOwned __ret = ";
            if (f.isValue) {
                if (f.arity <= 0) {
                    out << "JsOwned::from_value(js_call(" << n << ".borrow(), 0));\n";
                } else {
                    out << "JsOwned::from_value(js_call(" << n << ".borrow(), 1, __payload.borrow()));\n";
                }
            } else {
                // The payload is the first argument; further parameters are undefined.
                out << n << "(";
                for (int i = 0; i < f.arity; ++i) out << (i == 0 ? "__payload.clone()" : ", JsOwned()");
                out << ");\n";
            }
            out << indent << done;
            out << indent << "}\n";
        }
    };

    // A program of many functions gets its branches in parts of kAotPart,
    // each a function of its own that the dispatcher tries in order: one
    // function of thousands of branches costs the host compiler far more
    // than its parts do.
    constexpr size_t kAotPart = 64;
    const size_t parts = fns.size() > kAotPart ? (fns.size() + kAotPart - 1) / kAotPart : 0;
    for (size_t p = 0; p < parts; ++p) {
        out << "static bool __zelm_hybrid_call_aot_" << p + 1
            << "(const char* name, const JsOwned& __payload, JsValue* __result) {\n";
        writeBranches(p * kAotPart, std::min(fns.size(), (p + 1) * kAotPart), "    ",
                      "    *__result = js_clone_value(__ret.borrow());\n        return true;\n");
        out << "    return false;\n";
        out << "}\n\n";
    }

    out << "static JsValue __zelm_hybrid_call_aot(const char* name, const char* json) {\n";
    out << "    if (!name || !*name) return JS_UNDEFINED();\n";
    if (anyArgs) {
        // A copy of the caller's text: JS_STR is for literals that outlive the program.
        out << "    JsOwned __payload = JsOwned::from_value(js_str(json ? json : \"\"));\n";
    } else {
        out << "    (void)json;\n";
        if (parts > 0) out << "    JsOwned __payload;\n";
    }
    if (parts > 0) {
        out << "    JsValue __result;\n";
        for (size_t p = 0; p < parts; ++p)
            out << "    if (__zelm_hybrid_call_aot_" << p + 1 << "(name, __payload, &__result)) return __result;\n";
    } else {
        writeBranches(0, fns.size(), "    ", "    return js_clone_value(__ret.borrow());\n");
    }
    out << "    return JS_UNDEFINED();\n";
    out << "}\n\n";
}
