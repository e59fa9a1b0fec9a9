// Statements and loops: every statement node becomes whole lines of C++ at a
// given indent level (four spaces per level). Control flow maps onto C++
// control flow over runtime values; `break L` / `continue L` become gotos to
// labels written only when something jumps to them.
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <algorithm>
#include <utility>

namespace {

using emit_support::ind;
using emit_support::Restore;


bool isLoopType(const std::string& type) {
    return type == "WhileStatement" || type == "DoWhileStatement" || type == "ForStatement" ||
           type == "ForInStatement" || type == "ForOfStatement";
}

// Whether the body of a labelled statement is a loop, through further labels
// (`a: b: while (...)` labels the loop with both).
bool labelsLoop(const ASTNode* body) {
    while (body->type == "LabeledStatement" && body->children.size() >= 2) body = &body->children[1];
    return isLoopType(body->type);
}

// Non-null value under `key` in the node's JSON (a present optional child).
bool hasJsonChild(const ASTNode& node, const char* key) {
    return node.json.is_object() && node.json.contains(key) && node.json[key].is_object();
}

// How the statements under `node` may leave it: by return, or by an unlabelled break or continue, or by a
// labelled jump to a label that `node` does not hold. Nested functions are their own.
struct Exits {
    bool returns = false, breaks = false, continues = false, labelled = false;
};
void scanExits(const ASTNode& node, Exits& e, int loops, int breakables, std::vector<std::string>& labels) {
    const std::string& t = node.type;
    if (emit_support::isFunctionNode(node)) return;
    if (t == "ReturnStatement") e.returns = true;
    if (t == "BreakStatement" || t == "ContinueStatement") {
        const bool isBreak = t == "BreakStatement";
        if (node.children.empty()) {
            if (isBreak ? breakables == 0 : loops == 0) (isBreak ? e.breaks : e.continues) = true;
        } else if (std::find(labels.begin(), labels.end(), emit_support::jsonName(node.children[0])) ==
                   labels.end()) {
            e.labelled = true;
        }
        return;
    }
    const bool loop = isLoopType(t);
    const bool breakable = loop || t == "SwitchStatement";
    const bool labelled = t == "LabeledStatement" && !node.children.empty();
    if (labelled) labels.push_back(emit_support::jsonName(node.children[0]));
    for (const ASTNode& c : node.children) scanExits(c, e, loops + loop, breakables + breakable, labels);
    if (labelled) labels.pop_back();
}
Exits exitsOf(const ASTNode& node) {
    Exits e;
    std::vector<std::string> labels;
    scanExits(node, e, 0, 0, labels);
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

void CEmitter::emitStmt(const ASTNode& node, std::ostringstream& out, int indent) {
    const std::string& type = node.type;
    if (int line = emit_support::lineOf(node)) statementLine = line;
    // Labels waiting for a loop belong to that loop only.
    if (!isLoopType(type) && type != "LabeledStatement") pendingLoopLabels.clear();

    if (type == "VariableDeclaration") {
        // `var x;` of a name declared before (every var is, at the start of its
        // function) leaves its value alone.
        const bool isVar = emit_support::jsonString(node, "kind") == "var";
        for (const ASTNode& d : node.children) {
            if (isVar && d.children.size() == 1 && d.children[0].type == "Identifier" &&
                isDeclaredName(identName(d.children[0])))
                continue;
            emitVarDecl(d, out, indent, true, true);
        }
        return;
    }
    if (type == "ExpressionStatement") {
        if (!node.children.empty()) emitExpressionStmt(node.children[0], out, indent);
        return;
    }
    if (type == "IfStatement") {
        if (node.children.size() < 2) {
            out << ind(indent) << "/* malformed IfStatement */\n";
            return;
        }
        out << ind(indent) << "if (";
        emitCondition(node.children[0], out);
        out << ") ";
        emitBlock(node.children[1], out, indent);
        if (node.children.size() >= 3) {
            out << ind(indent) << "else ";
            emitBlock(node.children[2], out, indent);
        }
        return;
    }
    if (type == "WhileStatement") {
        std::vector<size_t> labels = takeLoopLabels();
        if (node.children.size() < 2) {
            out << ind(indent) << "/* malformed WhileStatement */\n";
            return;
        }
        out << ind(indent) << "while (";
        emitCondition(node.children[0], out);
        out << ") ";
        emitLoopBody(&node.children[1], out, indent, labels);
        return;
    }
    if (type == "DoWhileStatement") {
        std::vector<size_t> labels = takeLoopLabels();
        if (node.children.size() < 2) {
            out << ind(indent) << "/* malformed DoWhileStatement */\n";
            return;
        }
        out << ind(indent) << "do ";
        emitLoopBody(&node.children[0], out, indent, labels);
        out << ind(indent) << "while (";
        emitCondition(node.children[1], out);
        out << ");\n";
        return;
    }
    if (type == "ForStatement") return emitFor(node, out, indent);
    if (type == "ReturnStatement") return emitReturn(node, out, indent);
    if (type == "ThrowStatement") {
        // The value itself travels with the exception (a std::runtime_error whose what() is its text).
        out << ind(indent) << "js_throw(";
        if (node.children.empty())
            out << "JS_UNDEFINED()";
        else
            emitOwned(node.children[0], out);
        out << ");\n";
        return;
    }
    if (type == "TryStatement") return emitTry(node, out, indent);
    if (type == "SwitchStatement") return emitSwitch(node, out, indent);
    if (type == "ForOfStatement") return emitForOf(node, out, indent);
    if (type == "ForInStatement") return emitForIn(node, out, indent);
    if (type == "BreakStatement" || type == "ContinueStatement") return emitJump(node, out, indent);
    if (type == "LabeledStatement") return emitLabeled(node, out, indent);
    if (type == "EmptyStatement") return;
    // A function declaration gets its value where its block or function starts.
    if (type == "FunctionDeclaration") return;
    if (type == "BlockStatement") {
        emitBlockFunctions(node, out, indent);
        for (const ASTNode& child : node.children) emitStmt(child, out, indent);
        return;
    }
    diagUnsupported(type, "Statement is emitted as no-op stub.");
    out << ind(indent) << "/* unsupported stmt: " << type << " */\n";
}

void CEmitter::emitBlock(const ASTNode& node, std::ostringstream& out, int indent) {
    out << "{\n";
    emitBodyStmts(node, out, indent + 1);
    out << ind(indent) << "}\n";
}

// The statements of a block, or a single statement, at `indent`.
void CEmitter::emitBodyStmts(const ASTNode& node, std::ostringstream& out, int indent) {
    if (node.type == "BlockStatement") {
        emitBlockFunctions(node, out, indent);
        for (const ASTNode& child : node.children) emitStmt(child, out, indent);
    } else {
        emitStmt(node, out, indent);
    }
}

// ---------------------------------------------------------------------------
// Expression statements
//
// A fresh result is disposed:   f();  =>  { JsValue __v = f(); js_dispose_value(&__v); }
// A store to a member:          o.k = v;  =>  { JsValue __o = <o>; JsValue __sv = <fresh v>; js_obj_set(&__o, "k", __sv); }
// A sequence is one statement per expression, and a conditional an if/else,
// so that each branch's result is dropped by its own rule.

void CEmitter::emitExpressionStmt(const ASTNode& expr, std::ostringstream& out, int indent) {
    if (expr.type == "SequenceExpression" && !expr.children.empty()) {
        for (const ASTNode& child : expr.children) emitExpressionStmt(child, out, indent);
        return;
    }
    if (expr.type == "ConditionalExpression" && expr.children.size() >= 3) {
        out << ind(indent) << "if (";
        emitCondition(expr.children[0], out);
        out << ") {\n";
        emitExpressionStmt(expr.children[1], out, indent + 1);
        out << ind(indent) << "} else {\n";
        emitExpressionStmt(expr.children[2], out, indent + 1);
        out << ind(indent) << "}\n";
        return;
    }
    // A store to a member is a block of plain statements (see emitMemberAssignment).
    const bool memberTarget = !expr.children.empty() && expr.children[0].type == "MemberExpression" &&
                              expr.children[0].children.size() >= 2;
    if (memberTarget && ((expr.type == "AssignmentExpression" && assignShape(expr) == AssignShape::Member) ||
                         expr.type == "UpdateExpression")) {
        out << ind(indent);
        if (expr.type == "AssignmentExpression")
            emitAssignment(expr, out, true);
        else
            emitUpdate(expr, out, true);
        out << "\n";
        return;
    }
    if (isFreshPlainForm(expr)) {
        out << ind(indent) << "{ JsValue __v = ";
        emitExpr(expr, out);
        out << "; js_dispose_value(&__v); }\n";
        return;
    }
    out << ind(indent);
    emitExpr(expr, out);
    out << ";\n";
}

// The same inside a for header, where only an expression fits.
void CEmitter::emitDiscardedExpr(const ASTNode& expr, std::ostringstream& out) {
    if (expr.type == "SequenceExpression" && !expr.children.empty()) {
        out << "(";
        for (size_t i = 0; i < expr.children.size(); ++i) {
            if (i) out << ", ";
            emitDiscardedExpr(expr.children[i], out);
        }
        out << ")";
        return;
    }
    if (isFreshPlainForm(expr)) {
        out << "([&](){ JsValue __v = ";
        emitExpr(expr, out);
        out << "; js_dispose_value(&__v); })()";
        return;
    }
    emitExpr(expr, out);
}

// ---------------------------------------------------------------------------
// return, try/catch/finally

void CEmitter::emitReturn(const ASTNode& node, std::ostringstream& out, int indent) {
    if (!finallyRoutes.empty()) {
        // Inside a try whose finally block may override it: the value waits in __fv_K.
        std::ostringstream value;
        if (node.children.empty()) {
            value << "JsOwned()";
        } else {
            value << "JsOwned::from_value(";
            emitOwned(node.children[0], value);
            value << ")";
        }
        emitRoutedReturn(value.str(), false, out, indent);
        return;
    }
    out << ind(indent) << "return";
    if (inNativeFnBody) {
        // A fresh result is handed out as it is; anything else is a new reference.
        out << " ";
        if (node.children.empty())
            out << "JS_UNDEFINED()";
        else
            emitOwned(node.children[0], out);
    } else if (node.children.empty()) {
        out << " JsOwned()";
    } else {
        const ASTNode& arg = node.children[0];
        if (isFreshPlainForm(arg)) {
            out << " JsOwned::from_value(";
            emitExpr(arg, out);
            out << ")";
        } else if (arg.type == "Identifier" && isOwnedBinding(identName(arg))) {
            out << " " << sanitizeName(identName(arg)) << ".clone()";
        } else {
            out << " JsOwned::from_value(js_clone_value(";
            emitExpr(arg, out);
            out << "))";
        }
    }
    out << ";\n";
}

//   try { A } catch (e) { B } finally { C }   =>   {
//                                                   auto __fin_K = [&]() { C };
//                                                   struct __FinGuard_K { ... ~__FinGuard_K() noexcept(false) { if (armed) fn(); } } __fg_K{__fin_K};
//                                                   try { try { A } catch (const std::exception& __qor_ex) { B } }
//                                                   catch (...) { __fg_K.armed = false; __fin_K(); throw; }
//                                               }
// Leaving by return, break or continue runs C from the guard's destructor; an exception runs it in the
// handler, so C may throw in turn (its exception replaces the first, as in JavaScript).
void CEmitter::emitTry(const ASTNode& node, std::ostringstream& out, int indent) {
    const auto& c = node.children;
    if (c.empty()) {
        out << ind(indent) << "/* malformed TryStatement */\n";
        return;
    }
    const ASTNode* handler = c.size() > 1 && c[1].type == "CatchClause" ? &c[1] : nullptr;
    const ASTNode* finalizer = nullptr;
    if (handler) {
        if (c.size() > 2 && c[2].type == "BlockStatement") finalizer = &c[2];
    } else if (c.size() > 1 && c[1].type == "BlockStatement") {
        finalizer = &c[1];
    }

    if (!finalizer) {
        out << ind(indent) << "try {\n";
        emitBodyStmts(c[0], out, indent + 1);
        out << ind(indent) << "}\n";
        if (handler) emitCatchClause(*handler, out, indent);
        return;
    }

    const Exits leaves = exitsOf(*finalizer);
    if (leaves.returns || leaves.breaks || leaves.continues || leaves.labelled) {
        emitEscapingTry(node, handler, *finalizer, out, indent);
        return;
    }

    const std::string k = std::to_string(tmpCounter++);
    const std::string fin = "__fin_" + k;
    out << ind(indent) << "{\n";
    out << ind(indent) << "    auto " << fin << " = [&]() {\n";
    {
        // A jump cannot leave the lambda.
        Restore<std::vector<JumpTarget>> targets(jumpTargets, {});
        emitBlockFunctions(*finalizer, out, indent + 2);
        for (const ASTNode& child : finalizer->children) emitStmt(child, out, indent + 2);
    }
    out << ind(indent) << "    };\n";
    out << ind(indent) << "    struct __FinGuard_" << k << " {\n";
    out << ind(indent) << "        decltype(" << fin << ")& fn;\n";
    out << ind(indent) << "        bool armed;\n";
    out << ind(indent) << "        ~__FinGuard_" << k << "() noexcept(false) { if (armed) fn(); }\n";
    out << ind(indent) << "    } __fg_" << k << "{" << fin << ", true};\n";
    out << ind(indent) << "    try {\n";
    if (handler) {
        out << ind(indent) << "        try {\n";
        emitBodyStmts(c[0], out, indent + 3);
        out << ind(indent) << "        }\n";
        emitCatchClause(*handler, out, indent + 2);
    } else {
        emitBodyStmts(c[0], out, indent + 2);
    }
    out << ind(indent) << "    } catch (...) { __fg_" << k << ".armed = false; " << fin << "(); throw; }\n";
    out << ind(indent) << "}\n";
}

// A finally block that may itself return, break or continue overrides how the protected part ended, so
// the protected part ends by going to it, telling how in __fc_K (0 fell through, 1 threw, 2 returned
// __fv_K, 3 break, 4 continue, 5 and up a labelled jump):
//   {
//       int __fc_K = 0; std::exception_ptr __fx_K; JsOwned __fv_K;
//       try {
//           for (int __fi_K = 0;; ++__fi_K) {                  (when A or B may break or continue out)
//               if (__fi_K) { __fc_K = 4; break; }
//               __fc_K = 3;
//               { A, with B as its handler; return v => { __fv_K = v; __fc_K = 2; goto __fin_K; } }
//               __fc_K = 0;
//               break;
//           }
//       } catch (...) { __fx_K = std::current_exception(); __fc_K = 1; }
//       __fin_K: ;
//       C
//       if (__fc_K == 1) std::rethrow_exception(__fx_K);
//       if (__fc_K == 2) return __fv_K.release();  ...
//   }
void CEmitter::emitEscapingTry(const ASTNode& node, const ASTNode* handler, const ASTNode& finalizer,
                               std::ostringstream& out, int indent) {
    const std::string k = std::to_string(tmpCounter++);
    const std::string i1 = ind(indent + 1);
    Exits body = exitsOf(node.children[0]);
    if (handler) {
        const Exits h = exitsOf(*handler);
        body.breaks = body.breaks || h.breaks;
        body.continues = body.continues || h.continues;
    }
    const bool loop = body.breaks || body.continues;
    out << ind(indent) << "{\n";
    out << i1 << "int __fc_" << k << " = 0;\n";
    out << i1 << "std::exception_ptr __fx_" << k << ";\n";
    out << i1 << "JsOwned __fv_" << k << ";\n";
    out << i1 << "try {\n";
    finallyRoutes.push_back(FinallyRoute{k, jumpTargets.size(), false, {}});
    int at = indent + 2;
    if (loop) {
        out << ind(at) << "for (int __fi_" << k << " = 0;; ++__fi_" << k << ") {\n";
        out << ind(at + 1) << "if (__fi_" << k << ") { __fc_" << k << " = 4; break; }\n";
        out << ind(at + 1) << "__fc_" << k << " = 3;\n";
        ++at;
    }
    if (handler) {
        out << ind(at) << "try {\n";
        emitBodyStmts(node.children[0], out, at + 1);
        out << ind(at) << "}\n";
        emitCatchClause(*handler, out, at);
    } else {
        out << ind(at) << "{\n";
        emitBodyStmts(node.children[0], out, at + 1);
        out << ind(at) << "}\n";
    }
    if (loop) {
        out << ind(at) << "__fc_" << k << " = 0;\n";
        out << ind(at) << "break;\n";
        out << ind(at - 1) << "}\n";
    }
    const FinallyRoute route = finallyRoutes.back();
    finallyRoutes.pop_back();
    out << i1 << "} catch (...) { __fx_" << k << " = std::current_exception(); __fc_" << k << " = 1; }\n";
    if (route.returns || !route.jumps.empty()) out << i1 << "__fin_" << k << ": ;\n";
    emitBlockFunctions(finalizer, out, indent + 1);
    for (const ASTNode& child : finalizer.children) emitStmt(child, out, indent + 1);
    out << i1 << "if (__fc_" << k << " == 1) std::rethrow_exception(__fx_" << k << ");\n";
    if (route.returns) {
        out << i1 << "if (__fc_" << k << " == 2)\n";
        emitRoutedReturn("__fv_" + k, true, out, indent + 2);
    }
    if (body.breaks) out << i1 << "if (__fc_" << k << " == 3) break;\n";
    if (body.continues) out << i1 << "if (__fc_" << k << " == 4) continue;\n";
    for (size_t j = 0; j < route.jumps.size(); ++j) {
        out << i1 << "if (__fc_" << k << " == " << 5 + j << ")\n";
        emitLabelJump(route.jumps[j].first, route.jumps[j].second, out, indent + 2);
    }
    out << ind(indent) << "}\n";
}

void CEmitter::emitCatchClause(const ASTNode& clause, std::ostringstream& out, int indent) {
    out << ind(indent) << "catch (const std::exception& __qor_ex) {\n";
    std::string param;
    bool paramWasOwned = false;
    const ASTNode* body = nullptr;
    if (!clause.children.empty() && clause.children[0].type == "Identifier") {
        param = identName(clause.children[0]);
        out << ind(indent) << "    " << localType(param) << sanitizeName(param)
            << " = JsOwned::from_value(js_catch_value(__qor_ex));\n";
        paramWasOwned = ownedLocals.count(param) > 0;
        ownedLocals.insert(param);
        if (clause.children.size() > 1) body = &clause.children[1];
    } else if (!clause.children.empty()) {
        // No parameter: the block is child 0; a pattern parameter binds
        // nothing, but its block still runs.
        body = clause.children[0].type == "BlockStatement" || clause.children.size() < 2 ? &clause.children[0]
                                                                                       : &clause.children[1];
    }
    if (body && body->type == "BlockStatement") {
        emitBlockFunctions(*body, out, indent + 1);
        for (const ASTNode& child : body->children) emitStmt(child, out, indent + 1);
    }
    out << ind(indent) << "}\n";
    // The parameter's variable ends with the handler.
    if (!param.empty() && !paramWasOwned) ownedLocals.erase(param);
}

// ---------------------------------------------------------------------------
// switch
//
//   switch (x) { case 1: a(); case 2: b(); break; default: c(); }
//   =>  {
//           JsOwned __sw = JsOwned::from_value(js_clone_value(x));
//           int __swcK = 2;
//           if (js_truthy(js_strict_eq(__sw.borrow(), JS_NUM(1)))) __swcK = 0;
//           else if (js_truthy(js_strict_eq(__sw.borrow(), JS_NUM(2)))) __swcK = 1;
//           switch (__swcK) {
//           case 0: { a(); }
//           case 1: { b(); break; }
//           case 2: { c(); }
//           }
//       }
// Case tests are compared in order until one matches; the bodies then fall
// through as in JavaScript, and break leaves the C++ switch.
void CEmitter::emitSwitch(const ASTNode& node, std::ostringstream& out, int indent) {
    if (node.children.empty()) {
        out << ind(indent) << "/* malformed SwitchStatement */\n";
        return;
    }
    const std::string sel = "__swc" + std::to_string(tmpCounter++);
    out << ind(indent) << "{\n";
    out << ind(indent) << "    JsOwned __sw = JsOwned::from_value(js_clone_value(";
    emitValue(node.children[0], out);
    out << "));\n";

    std::vector<const ASTNode*> cases;
    for (size_t i = 1; i < node.children.size(); ++i)
        if (node.children[i].type == "SwitchCase") cases.push_back(&node.children[i]);
    if (!cases.empty()) {
        auto hasTest = [](const ASTNode& c) {
            return c.json.is_object() && c.json.contains("test") && !c.json["test"].is_null();
        };
        int defaultIndex = -1;
        for (size_t i = 0; i < cases.size(); ++i)
            if (!hasTest(*cases[i]) && defaultIndex < 0) defaultIndex = static_cast<int>(i);
        out << ind(indent) << "    int " << sel << " = " << defaultIndex << ";\n";
        bool first = true;
        for (size_t i = 0; i < cases.size(); ++i) {
            const ASTNode& c = *cases[i];
            if (!hasTest(c) || c.children.empty()) continue;
            out << ind(indent) << "    " << (first ? "if" : "else if") << " (js_truthy(js_strict_eq(__sw.borrow(), ";
            emitValue(c.children[0], out);
            out << "))) " << sel << " = " << i << ";\n";
            first = false;
        }
        for (const ASTNode* c : cases) emitBlockFunctions(*c, out, indent + 1);
        out << ind(indent) << "    switch (" << sel << ") {\n";
        for (size_t i = 0; i < cases.size(); ++i) {
            const ASTNode& c = *cases[i];
            out << ind(indent) << "    case " << i << ": {\n";
            for (size_t j = hasTest(c) ? 1 : 0; j < c.children.size(); ++j) emitStmt(c.children[j], out, indent + 2);
            out << ind(indent) << "    }\n";
        }
        out << ind(indent) << "    }\n";
    }
    out << ind(indent) << "}\n";
}

// ---------------------------------------------------------------------------
// Labels, break and continue
//
//   outer: for (...) { ... continue outer; ... break outer; }
//   =>  {
//           for (...) {
//               {
//                   ... goto __continue_outer_K; ... goto __break_outer_K;
//               }
//               __continue_outer_K: ;
//           }
//       }
//       __break_outer_K: ;
// The loop body sits in an inner block so that no goto crosses an
// initialisation; the labelled statement is braced for the same reason.
// Unlabelled break and continue are C++'s own: loops and switches map one
// to one onto C++ loops and switches.

std::vector<size_t> CEmitter::takeLoopLabels() {
    std::vector<size_t> labels = std::move(pendingLoopLabels);
    pendingLoopLabels.clear();
    return labels;
}

void CEmitter::emitLabeled(const ASTNode& node, std::ostringstream& out, int indent) {
    if (node.children.size() < 2) {
        pendingLoopLabels.clear();
        return;
    }
    const ASTNode& body = node.children[1];
    JumpTarget target;
    target.label = identName(node.children[0]);
    target.cName = sanitizeName(target.label) + "_" + std::to_string(tmpCounter++);
    jumpTargets.push_back(target);
    const size_t index = jumpTargets.size() - 1;
    if (labelsLoop(&body))
        pendingLoopLabels.push_back(index);
    else
        pendingLoopLabels.clear();

    out << ind(indent) << "{\n";
    emitStmt(body, out, indent + 1);
    out << ind(indent) << "}\n";
    const JumpTarget done = jumpTargets[index];
    jumpTargets.resize(index);
    if (done.breakUsed) out << ind(indent) << "__break_" << done.cName << ": ;\n";
}

void CEmitter::emitJump(const ASTNode& node, std::ostringstream& out, int indent) {
    const bool isBreak = node.type == "BreakStatement";
    if (node.children.empty()) {
        out << ind(indent) << (isBreak ? "break;\n" : "continue;\n");
        return;
    }
    const std::string label = identName(node.children[0]);
    for (size_t i = jumpTargets.size(); i-- > 0;) {
        if (jumpTargets[i].label != label) continue;
        emitLabelJump(i, isBreak, out, indent);
        return;
    }
    out << ind(indent) << "goto " << (isBreak ? "__break_" : "__continue_") << sanitizeName(label) << ";\n";
}

// A jump to the labelled statement jumpTargets[target]: a goto, or, out of a try whose finally block may
// override it, a goto to that finally block which then makes the jump.
void CEmitter::emitLabelJump(size_t target, bool isBreak, std::ostringstream& out, int indent) {
    if (!finallyRoutes.empty() && target < finallyRoutes.back().jumpDepth) {
        FinallyRoute& r = finallyRoutes.back();
        const std::pair<size_t, bool> jump{target, isBreak};
        auto it = std::find(r.jumps.begin(), r.jumps.end(), jump);
        if (it == r.jumps.end()) it = r.jumps.insert(r.jumps.end(), jump);
        out << ind(indent) << "{ __fc_" << r.k << " = " << 5 + (it - r.jumps.begin()) << "; goto __fin_" << r.k
            << "; }\n";
        return;
    }
    JumpTarget& t = jumpTargets[target];
    (isBreak ? t.breakUsed : t.continueUsed) = true;
    out << ind(indent) << "goto " << (isBreak ? "__break_" : "__continue_") << t.cName << ";\n";
}

// `return` of `owned`, a JsOwned value or (`local`) the JsOwned variable of that name: out of the function,
// or through the finally block that may override it.
void CEmitter::emitRoutedReturn(const std::string& owned, bool local, std::ostringstream& out, int indent) {
    if (!finallyRoutes.empty()) {
        FinallyRoute& r = finallyRoutes.back();
        r.returns = true;
        out << ind(indent) << "{ __fv_" << r.k << " = " << (local ? "std::move(" + owned + ")" : owned) << "; __fc_"
            << r.k << " = 2; goto __fin_" << r.k << "; }\n";
        return;
    }
    // A compiled function returns the JsOwned as it is (a variable is moved by the return itself).
    out << ind(indent) << "return " << owned << (inNativeFnBody ? ".release()" : "") << ";\n";
}

// "{", the body, "}" after a loop header; with labels, the body sits in an
// inner block followed by the continue labels in use.
void CEmitter::emitLoopBody(const ASTNode* body, std::ostringstream& out, int indent, const std::vector<size_t>& labels) {
    if (!body) {
        out << "{}\n";
        return;
    }
    out << "{\n";
    emitLoopStmts(*body, out, indent + 1, labels);
    out << ind(indent) << "}\n";
}

void CEmitter::emitLoopStmts(const ASTNode& body, std::ostringstream& out, int indent, const std::vector<size_t>& labels) {
    if (labels.empty()) {
        emitBodyStmts(body, out, indent);
        return;
    }
    out << ind(indent) << "{\n";
    emitBodyStmts(body, out, indent + 1);
    out << ind(indent) << "}\n";
    for (size_t index : labels)
        if (index < jumpTargets.size() && jumpTargets[index].continueUsed)
            out << ind(indent) << "__continue_" << jumpTargets[index].cName << ": ;\n";
}

// ---------------------------------------------------------------------------
// Loops

//   for (var i = 0; i < n; i++) s   =>   for (JsOwned i = JS_NUM(0); js_truthy(js_lt(i.borrow(), n)); js_postinc(i.ptr())) {
//                                            s
//                                        }
// The parts are taken by their JSON keys, so any of them may be missing.
// Declarations that cannot share the header (new names mixed with names
// declared before, a pattern, a require) are written as statements before
// the loop.
void CEmitter::emitFor(const ASTNode& node, std::ostringstream& out, int indent) {
    std::vector<size_t> labels = takeLoopLabels();
    size_t next = 0;
    auto part = [&](const char* key) -> const ASTNode* {
        if (!hasJsonChild(node, key) || next >= node.children.size()) return nullptr;
        return &node.children[next++];
    };
    const ASTNode* init = part("init");
    const ASTNode* test = part("test");
    const ASTNode* update = part("update");
    const ASTNode* body = part("body");

    // The header holds the declarators when they are all new names (one C++
    // declaration) or all names declared before (assignments).
    bool headerDecl = false;
    std::vector<std::string> headerNames;
    if (init && init->type == "VariableDeclaration") {
        headerDecl = !init->children.empty();
        std::set<std::string> fresh, earlier;
        for (const ASTNode& d : init->children) {
            const bool plain = d.type == "VariableDeclarator" && !d.children.empty() &&
                               d.children[0].type == "Identifier" &&
                               !(d.children.size() > 1 && isRequireCall(d.children[1]));
            if (!plain) {
                headerDecl = false;
                continue;
            }
            const std::string n = identName(d.children[0]);
            if (isDeclaredName(n))
                earlier.insert(n);
            else if (!fresh.insert(n).second)
                headerDecl = false;
        }
        if (!fresh.empty() && !earlier.empty()) headerDecl = false;
        if (headerDecl)
            headerNames.assign(fresh.begin(), fresh.end());
        else
            for (const ASTNode& d : init->children) emitVarDecl(d, out, indent, true, true);
    }

    out << ind(indent) << "for (";
    if (headerDecl) {
        for (size_t i = 0; i < init->children.size(); ++i) {
            if (i) out << ", ";
            emitVarDecl(init->children[i], out, 0, i == 0, false);
        }
    } else if (init && init->type != "VariableDeclaration") {
        emitDiscardedExpr(*init, out);
    }
    out << "; ";
    if (test) emitCondition(*test, out);
    out << "; ";
    if (update) emitDiscardedExpr(*update, out);
    out << ") ";
    emitLoopBody(body, out, indent, labels);

    // The header's variables end with the loop.
    for (const std::string& n : headerNames) ownedLocals.erase(n);
}

// The loop variable of a for-in or for-of header, assigned `value` (a fresh
// value) at the top of each iteration.  Returns the JS name it declared, if any.
std::string CEmitter::emitLoopVariable(const ASTNode& left, const std::string& value, std::ostringstream& out,
                                       int indent) {
    if (left.type == "VariableDeclaration") {
        if (left.children.empty() || left.children[0].type != "VariableDeclarator" ||
            left.children[0].children.empty())
            return "";
        const std::string name = identName(left.children[0].children[0]);
        // A var was declared where its function starts; a let or const is new in every iteration.
        if (emit_support::jsonString(left, "kind") == "var" && isDeclaredName(name)) {
            emitNameStore(name, value, out, indent);
            return "";
        }
        out << ind(indent) << localType(name) << sanitizeName(name) << " = JsOwned::from_value(" << value << ");\n";
        return name;
    }
    if (left.type == "Identifier") {
        const std::string name = identName(left);
        if (isOwnedBinding(name))
            out << ind(indent) << sanitizeName(name) << " = JsOwned::from_value(" << value << ");\n";
        else if (isGlobalRef(left))
            emitNameStore(name, value, out, indent);
        else
            out << ind(indent) << "js_assign(&" << resolve(name) << ", " << value << ");\n";
    }
    return "";
}

//   for (var k in o) s   =>   {
//                                 JsOwned __fioK = JsOwned::from_value(<o, fresh>);
//                                 int __fiiK_n = js_obj_key_count(__fioK.borrow());
//                                 for (int __fiiK = 0; __fiiK < __fiiK_n; ++__fiiK) {
//                                     JsOwned k = JsOwned::from_value(js_obj_key_at(__fioK.borrow(), __fiiK));
//                                     s
//                                 }
//                             }
void CEmitter::emitForIn(const ASTNode& node, std::ostringstream& out, int indent) {
    std::vector<size_t> labels = takeLoopLabels();
    if (node.children.size() < 3) {
        out << ind(indent) << "/* malformed ForInStatement */\n";
        return;
    }
    const std::string k = std::to_string(tmpCounter++);
    const std::string o = "__fio" + k, i = "__fii" + k;
    out << ind(indent) << "{\n";
    out << ind(indent) << "    JsOwned " << o << " = JsOwned::from_value(";
    emitOwned(node.children[1], out);
    out << ");\n";
    out << ind(indent) << "    int " << i << "_n = js_obj_key_count(" << o << ".borrow());\n";
    out << ind(indent) << "    for (int " << i << " = 0; " << i << " < " << i << "_n; ++" << i << ") {\n";
    const std::string declared =
        emitLoopVariable(node.children[0], "js_obj_key_at(" + o + ".borrow(), " + i + ")", out, indent + 2);
    const bool isNew = !declared.empty() && ownedLocals.insert(declared).second;
    emitLoopStmts(node.children[2], out, indent + 2, labels);
    out << ind(indent) << "    }\n";
    out << ind(indent) << "}\n";
    if (isNew) ownedLocals.erase(declared);
}

//   for (var x of a) s   =>   {
//                                 JsOwned __foaK = JsOwned::from_value(<a, fresh>);
//                                 int __foiK_n = (int)js_to_num(js_obj_get_q(__foaK.borrow(), "length"));
//                                 for (int __foiK = 0; __foiK < __foiK_n; ++__foiK) {
//                                     JsOwned x = JsOwned::from_value(js_obj_get(__foaK.borrow(), JS_NUM(__foiK)));
//                                     s
//                                 }
//                             }
void CEmitter::emitForOf(const ASTNode& node, std::ostringstream& out, int indent) {
    std::vector<size_t> labels = takeLoopLabels();
    if (node.children.size() < 3) {
        out << ind(indent) << "/* malformed ForOfStatement */\n";
        return;
    }
    const std::string k = std::to_string(tmpCounter++);
    const std::string a = "__foa" + k, i = "__foi" + k;
    out << ind(indent) << "{\n";
    out << ind(indent) << "    JsOwned " << a << " = JsOwned::from_value(";
    emitOwned(node.children[1], out);
    out << ");\n";
    out << ind(indent) << "    int " << i << "_n = (int)js_to_num(js_obj_get_q(" << a << ".borrow(), \"length\"));\n";
    out << ind(indent) << "    for (int " << i << " = 0; " << i << " < " << i << "_n; ++" << i << ") {\n";
    const std::string declared =
        emitLoopVariable(node.children[0], "js_obj_get(" + a + ".borrow(), JS_NUM(" + i + "))", out, indent + 2);
    const bool isNew = !declared.empty() && ownedLocals.insert(declared).second;
    emitLoopStmts(node.children[2], out, indent + 2, labels);
    out << ind(indent) << "    }\n";
    out << ind(indent) << "}\n";
    if (isNew) ownedLocals.erase(declared);
}
