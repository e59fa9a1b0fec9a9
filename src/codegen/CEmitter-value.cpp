// Value ownership forms: the value (borrowed), fresh and argument forms that
// callers put around the plain form of an expression, and the tests they rest
// on (owned bindings, fresh-value node kinds, calls that yield a JsOwned).
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <functional>

namespace {

// Node kinds whose plain form is a fresh value. Conditionals and sequences
// are written with their result in fresh form, and a function value is a new
// reference, so they belong here too.
constexpr const char* kFreshValueKinds[] = {
    "Literal", "BinaryExpression", "UnaryExpression", "LogicalExpression", "ObjectExpression",
    "ArrayExpression", "TemplateLiteral", "MemberExpression", "NewExpression",
    "ConditionalExpression", "SequenceExpression", "FunctionExpression", "ArrowFunctionExpression",
};

// Callees that the call emitter writes as runtime calls yielding a JsValue.
constexpr const char* kRuntimeCallees[] = {
    "String", "Number", "Boolean", "eval", "Function",
    "setTimeout", "setInterval", "clearTimeout", "clearInterval",
};

bool isRuntimeCallee(const std::string& name) {
    for (const char* c : kRuntimeCallees)
        if (name == c) return true;
    return false;
}

// What evaluating an expression may do, for the order of call arguments:
// nothing observable (Constant), read variables (Read), read properties as
// well (PropertyRead: a getter may run), or change state (Effect: calls,
// assignments, updates, new, delete, ...).
enum class OperandKind { Constant, Read, PropertyRead, Effect };

OperandKind operandKind(const ASTNode& node) {
    const std::string& t = node.type;
    if (t == "Literal" || t == "TemplateElement" || t == "FunctionExpression" || t == "ArrowFunctionExpression")
        return OperandKind::Constant;
    if (t == "Identifier" || t == "ThisExpression") return OperandKind::Read;
    auto worst = [](OperandKind a, OperandKind b) { return a > b ? a : b; };
    if (t == "MemberExpression" || t == "Property") {
        // A property name (o.k, {k: v}) is not evaluated.
        bool computed = emit_support::jsonTrue(node, "computed");
        OperandKind k = t == "MemberExpression" ? OperandKind::PropertyRead : OperandKind::Constant;
        for (size_t i = 0; i < node.children.size(); ++i) {
            bool isName = (t == "MemberExpression" ? i == 1 : i == 0) && !computed;
            if (!isName) k = worst(k, operandKind(node.children[i]));
        }
        return k;
    }
    bool unaryDelete = false;
    if (t == "UnaryExpression" && node.json.is_object()) {
        auto op = node.json.find("operator");
        unaryDelete = op != node.json.end() && op->is_string() && op->get<std::string>() == "delete";
    }
    if ((t == "UnaryExpression" && !unaryDelete) || t == "BinaryExpression" || t == "LogicalExpression" ||
        t == "ConditionalExpression" || t == "SequenceExpression" || t == "TemplateLiteral" ||
        t == "ArrayExpression" || t == "ObjectExpression" || t == "SpreadElement") {
        OperandKind k = OperandKind::Constant;
        for (const ASTNode& c : node.children) k = worst(k, operandKind(c));
        return k;
    }
    return OperandKind::Effect;
}

bool mentionsEvalOrWith(const ASTNode& node) {
    if (node.type == "WithStatement") return true;
    if (node.type == "Identifier" && node.json.is_object()) {
        auto n = node.json.find("name");
        if (n != node.json.end() && n->is_string() && n->get<std::string>() == "eval") return true;
    }
    for (const ASTNode& c : node.children)
        if (mentionsEvalOrWith(c)) return true;
    return false;
}

}  // namespace

// var STATE_HELD = 4;  makes reads of STATE_HELD inside functions JS_NUM(4) when nothing can tell them
// apart: the name is assigned only by that declarator, and everything the entry's top level runs before
// it runs no code (function declarations, directives, declarations of such constants), so no function
// can run before the constant is stored. Initialisers are number, boolean and null literals, a string
// literal, and the arithmetic and bitwise operators over number constants (STATE_A | STATE_B).
void CEmitter::collectEntryConstants(const ASTNode& program) {
    entryConstants.clear();
    entryProgram = &program;
    if (mentionsEvalOrWith(program)) return;
    std::function<bool(const ASTNode&, bool)> constant = [&](const ASTNode& e, bool whole) -> bool {
        if (e.type == "Literal") {
            if (!e.json.is_object() || e.json.contains("regex")) return false;
            auto v = e.json.find("value");
            if (v == e.json.end()) return false;
            return v->is_number() || v->is_boolean() || v->is_null() || (whole && v->is_string());
        }
        if (e.type == "Identifier") {
            auto it = entryConstants.find(identName(e));
            return it != entryConstants.end() && constant(*it->second, false);
        }
        std::string op = emit_support::jsonTrue(e, "prefix") || e.type == "BinaryExpression"
                             ? (e.json.is_object() && e.json.contains("operator") && e.json["operator"].is_string()
                                    ? e.json["operator"].get<std::string>()
                                    : std::string())
                             : std::string();
        if (e.type == "UnaryExpression" && (op == "-" || op == "+" || op == "~") && e.children.size() == 1)
            return constant(e.children[0], false);
        static const std::set<std::string> numeric = {"-", "*", "/", "%", "&", "|", "^", "<<", ">>", ">>>"};
        if (e.type == "BinaryExpression" && numeric.count(op) && e.children.size() == 2)
            return constant(e.children[0], false) && constant(e.children[1], false);
        return false;
    };
    for (const ASTNode& stmt : program.children) {
        if (stmt.type == "FunctionDeclaration") continue;
        if (stmt.type == "ExpressionStatement" && stmt.children.size() == 1 && stmt.children[0].type == "Literal")
            continue;
        if (stmt.type != "VariableDeclaration") return;
        for (const ASTNode& d : stmt.children) {
            if (d.type != "VariableDeclarator" || d.children.empty()) return;
            if (d.children.size() < 2) continue;  // var x; runs nothing
            const ASTNode& init = d.children[1];
            if (!constant(init, true)) return;
            if (d.children[0].type != "Identifier") return;
            const std::string name = identName(d.children[0]);
            if (scopes.assignCount(name) == 1) entryConstants[name] = &init;
        }
    }
}

const ASTNode* CEmitter::moduleConstant(const ASTNode& identifier) const {
    if (entryConstants.empty() || !currentFn || currentFn->isProgram) return nullptr;
    const std::string name = identName(identifier);
    auto it = entryConstants.find(name);
    if (it == entryConstants.end() || scopes.moduleLevelOf(identifier) != entryProgram) return nullptr;
    return it->second;
}

// A top-level constant read inside a function: its initialiser (see moduleConstant).
bool CEmitter::emitConstantName(const ASTNode& identifier, std::ostringstream& out) {
    const ASTNode* c = moduleConstant(identifier);
    if (c) emitExpr(*c, out);
    return c != nullptr;
}

bool CEmitter::isOwnedBinding(const std::string& name) const {
    return ownedLocals.count(name) || moduleOwnedNames.count(name) || requireBoundNames.count(name);
}

bool CEmitter::producesOwnedValue(const ASTNode& node) const {
    for (const char* kind : kFreshValueKinds)
        if (node.type == kind) return true;
    return false;
}

// A JsOwned call is an immediately invoked function expression or a direct
// call of a compiled function; every other call yields a fresh JsValue.
bool CEmitter::nodeReturnsJsOwned(const ASTNode& node) const {
    if (node.type != "CallExpression" || node.children.empty()) return false;
    const ASTNode& callee = node.children[0];
    if (callee.type == "FunctionExpression" || callee.type == "ArrowFunctionExpression") return true;
    if (callee.type != "Identifier" || isGlobalRef(callee)) return false;
    std::string name = identName(callee);
    if (isRuntimeCallee(name) || isRequireValueCall(node)) return false;
    return !isFunctionValueName(name);
}

bool CEmitter::isConstantArg(const ASTNode& node) { return operandKind(node) == OperandKind::Constant; }
// Reads variables and properties at most (no call, store or update).
bool CEmitter::onlyReads(const ASTNode& node) { return operandKind(node) != OperandKind::Effect; }

bool CEmitter::isFreshPlainForm(const ASTNode& node) const {
    if (producesOwnedValue(node)) return true;
    if (node.type == "CallExpression") return !nodeReturnsJsOwned(node);
    if (node.type == "AssignmentExpression") {
        // Any store into a property (globals included) yields a fresh value.
        AssignShape shape = assignShape(node);
        return shape == AssignShape::Member || shape == AssignShape::GlobalName;
    }
    return false;
}

// x (owned)  =>  x.borrow()        x (other)  =>  JsOwned::from_value(js_clone_value(x)).borrow()
// a fresh value is lent by a JsOwned temporary that lives to the end of the full expression.
void CEmitter::emitValue(const ASTNode& node, std::ostringstream& out) {
    if (node.type == "Identifier") {
        if (emitConstantName(node, out)) return;
        std::string name = identName(node);
        if (isOwnedBinding(name))
            out << sanitizeName(name) << ".borrow()";
        else if (isGlobalRef(node) || compiledFnOf(name) || isRuntimeRequire(name))
            out << unownedValue(node);
        else
            out << "JsOwned::from_value(js_clone_value(" << resolve(name) << ")).borrow()";
        return;
    }
    if (node.type == "AssignmentExpression") {
        AssignShape shape = assignShape(node);
        if (shape == AssignShape::Member || shape == AssignShape::GlobalName) {
            out << "JsOwned::from_value(";
            emitExpr(node, out);
            out << ").borrow()";
            return;
        }
        if (shape == AssignShape::Malformed || shape == AssignShape::Unsupported) {
            emitExpr(node, out);
            return;
        }
        // The assigned variable is read after the store: (x = <fresh v>).borrow(); js_assign(&g, v) gives the
        // stored value itself.
        if (shape == AssignShape::OwnedName) {
            out << "(";
            emitExpr(node, out);
            out << ").borrow()";
        } else {
            emitExpr(node, out);
        }
        return;
    }
    if (node.type == "CallExpression" && nodeReturnsJsOwned(node)) {
        emitExpr(node, out);
        return;
    }
    if (isFreshPlainForm(node)) {
        out << "JsOwned::from_value(";
        emitExpr(node, out);
        out << ").borrow()";
        return;
    }
    emitExpr(node, out);
}

// x (owned)  =>  js_clone_value(x.borrow())        a fresh plain form is written as it is.
void CEmitter::emitOwned(const ASTNode& node, std::ostringstream& out) {
    if (node.type == "Identifier") {
        if (emitConstantName(node, out)) return;
        std::string name = identName(node);
        if (isOwnedBinding(name))
            out << "js_clone_value(" << sanitizeName(name) << ".borrow())";
        else if (isGlobalRef(node))
            out << "js_global_get(" << globalKey(node) << ")";
        else
            out << "js_clone_value(" << unownedValue(node) << ")";
        return;
    }
    if (isFreshPlainForm(node)) {
        emitExpr(node, out);
        return;
    }
    // Borrowed or unowned: a new reference to the value form (which, for an
    // assignment to a variable, reads the variable after the store).
    out << "js_clone_value(";
    emitValue(node, out);
    out << ")";
}

// f(x) of a compiled function takes JsOwned arguments: x (owned)  =>  JsOwned::from_borrowed(x.borrow())
void CEmitter::emitCallArg(const ASTNode& node, std::ostringstream& out) {
    if (node.type == "Identifier") {
        std::ostringstream constant;
        if (emitConstantName(node, constant)) {
            out << "JsOwned::from_value(" << constant.str() << ")";
            return;
        }
        std::string name = identName(node);
        if (isOwnedBinding(name))
            out << "JsOwned::from_borrowed(" << sanitizeName(name) << ".borrow())";
        else if (isGlobalRef(node))
            out << "JsOwned::from_value(js_global_get(" << globalKey(node) << "))";
        else
            out << "JsOwned::from_borrowed(" << unownedValue(node) << ")";
        return;
    }
    if (node.type == "CallExpression" && nodeReturnsJsOwned(node)) {
        emitCallImpl(node, out, false);
        return;
    }
    out << "JsOwned::from_value(";
    emitOwned(node, out);
    out << ")";
}

// f(a(), b())  =>  ([&](){ JsOwned __ev_K_0 = <a() as JsOwned>; return f(__ev_K_0.borrow(), <b()>); })()
// Needed when one argument changes state and another is not a constant, or when two arguments read
// properties (either may run a getter). A compiled function:
// g(a(), b())   =>  js_call_ordered(g, JsOrdered<2>{{<a() as JsOwned>, <b() as JsOwned>}})
void CEmitter::emitOrderedCall(const std::string& fn, const std::vector<CallPiece>& pieces, bool compiled,
                               std::ostringstream& out) {
    std::vector<OperandKind> kinds;
    size_t effects = 0, nonConstant = 0, last = 0, propertyReads = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        OperandKind k = pieces[i].node ? operandKind(*pieces[i].node)
                                       : (pieces[i].reads ? OperandKind::Read : OperandKind::Constant);
        kinds.push_back(k);
        if (k == OperandKind::Effect) ++effects;
        if (k == OperandKind::PropertyRead) ++propertyReads;
        if (k != OperandKind::Constant) {
            ++nonConstant;
            last = i;
        }
    }
    auto writePiece = [&](const CallPiece& p) {
        if (!p.node)
            out << p.text;
        else if (compiled)
            emitCallArg(*p.node, out);
        else
            emitValue(*p.node, out);
    };
    // Two property reads are ordered too: a getter that one of them runs may change what the other reads.
    if ((effects == 0 && propertyReads < 2) || nonConstant < 2) {
        out << fn << "(";
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i) out << ", ";
            writePiece(pieces[i]);
        }
        out << ")";
        return;
    }
    // A compiled function takes owners: all arguments are evaluated in order into them.
    if (compiled) {
        out << "js_call_ordered(" << fn << ", JsOrdered<" << pieces.size() << ">{{";
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i) out << ", ";
            if (pieces[i].node || kinds[i] == OperandKind::Constant)
                writePiece(pieces[i]);
            else
                out << "JsOwned::from_borrowed(" << pieces[i].text << ")";
        }
        out << "}})";
        return;
    }
    // A binary operation: both operands are evaluated in order into owners.
    //   a() + b()  =>  js_pair_ordered(js_add, JsOrdered<2>{{<fresh a()>, <fresh b()>}})
    if (pieces.size() == 2 && emit_support::isValuePairOp(fn) && (pieces[0].node || pieces[0].reads) &&
        (pieces[1].node || pieces[1].reads)) {
        out << "js_pair_ordered(" << fn << ", JsOrdered<2>{{";
        for (size_t i = 0; i < 2; ++i) {
            if (i) out << ", ";
            if (pieces[i].node)
                emitOwned(*pieces[i].node, out);
            else
                out << "js_clone_value(" << pieces[i].text << ")";
        }
        out << "}})";
        return;
    }
    // Every non-constant argument before the last one is evaluated first, in order.
    const std::string k = std::to_string(tmpCounter++);
    auto temp = [&](size_t i) { return "__ev_" + k + "_" + std::to_string(i); };
    out << "([&](){ ";
    for (size_t i = 0; i < last; ++i) {
        if (kinds[i] == OperandKind::Constant) continue;
        out << "JsOwned " << temp(i) << " = ";
        if (pieces[i].node)
            emitCallArg(*pieces[i].node, out);
        else
            out << "JsOwned::from_borrowed(" << pieces[i].text << ")";
        out << "; ";
    }
    out << "return " << fn << "(";
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out << ", ";
        if (i < last && kinds[i] != OperandKind::Constant)
            out << (compiled ? "std::move(" + temp(i) + ")" : temp(i) + ".borrow()");
        else
            writePiece(pieces[i]);
    }
    out << "); })()";
}
