// Expressions and operators: the plain form of every expression node except
// calls (literals, names, property reads, object and array literals,
// templates, new, conditionals, sequences, this) and the operator nodes
// (binary, logical, unary, update, assignment).
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

using emit_support::jsonString;
using emit_support::jsonTrue;

struct OpEntry {
    const char* op;
    const char* fn;
};

// Binary operators; every one becomes a runtime call on the value forms.
constexpr OpEntry opmap[] = {
    {"+", "js_add"},        {"-", "js_sub"},          {"*", "js_mul"},     {"/", "js_div"},
    {"%", "js_mod"},        {"**", "js_pow"},         {"==", "js_eq"},     {"!=", "js_neq"},
    {"===", "js_strict_eq"}, {"!==", "js_strict_neq"}, {"<", "js_lt"},      {"<=", "js_lte"},
    {">", "js_gt"},         {">=", "js_gte"},         {"&", "js_bitand"},  {"|", "js_bitor"},
    {"^", "js_bitxor"},     {"<<", "js_shl"},         {">>", "js_sar"},    {">>>", "js_shr"},
    {"in", "js_in"},        {"instanceof", "js_instanceof"},
    {nullptr, nullptr},
};

// Compound assignment operators and the binary operation each applies.
constexpr OpEntry cmap[] = {
    {"+=", "js_add"},    {"-=", "js_sub"},    {"*=", "js_mul"},    {"/=", "js_div"},
    {"%=", "js_mod"},    {"**=", "js_pow"},   {"&=", "js_bitand"}, {"|=", "js_bitor"},
    {"^=", "js_bitxor"}, {"<<=", "js_shl"},   {">>=", "js_sar"},   {">>>=", "js_shr"},
    {nullptr, nullptr},
};

// Unary operators written as a runtime call on the value form.
constexpr OpEntry unaryOps[] = {
    {"!", "js_not"}, {"-", "js_neg"}, {"typeof", "js_typeof"}, {"+", "js_pos"}, {"~", "js_bitnot"},
    {nullptr, nullptr},
};

// Comparisons and equality as C++ bools (a negated operator takes the bool of its positive form).
constexpr OpEntry boolOps[] = {
    {"===", "js_strict_equals"}, {"!==", "js_strict_equals"}, {"==", "js_loose_equals"}, {"!=", "js_loose_equals"},
    {"<", "js_lt_b"},            {"<=", "js_lte_b"},          {">", "js_gt_b"},         {">=", "js_gte_b"},
    {nullptr, nullptr},
};

const char* lookupOp(const OpEntry* table, const std::string& op) {
    for (; table->op; ++table)
        if (op == table->op) return table->fn;
    return nullptr;
}


bool isComputed(const ASTNode& node) { return jsonTrue(node, "computed"); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Shortest text that reads back as `d` in C++ (and in JavaScript).
std::string shortestNumberText(double d) {
    if (std::isinf(d)) return d > 0 ? "(1e308 * 10.0)" : "(-1e308 * 10.0)";  // no literal is that large
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string text(buf, res.ptr);
    // Large integral values come out as plain digits, which C++ would read as
    // an integer literal (too large for any integer type): make it a double.
    if (d >= 9007199254740992.0 && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Whether the source text of a number is a C++ literal of the same value:
// decimal forms (an integer below 2^53, or with a fraction or exponent) and
// hexadecimal that fits in 64 bits. Legacy octal (017, 08), 0o and 0b forms
// and larger integers are not.
bool isSameValueCxxLiteral(const std::string& raw, double value) {
    if (raw.size() > 2 && raw[0] == '0' && (raw[1] == 'x' || raw[1] == 'X')) {
        for (size_t j = 2; j < raw.size(); ++j)
            if (!isHexDigit(raw[j])) return false;
        size_t i = 2;
        while (i < raw.size() && raw[i] == '0') ++i;
        return raw.size() - i <= 16;
    }
    size_t i = 0, intDigits = 0, fracDigits = 0;
    while (i < raw.size() && isDigit(raw[i])) ++i, ++intDigits;
    if (intDigits > 1 && raw[0] == '0') return false;
    bool integral = true;
    if (i < raw.size() && raw[i] == '.') {
        integral = false;
        ++i;
        while (i < raw.size() && isDigit(raw[i])) ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
        integral = false;
        ++i;
        if (i < raw.size() && (raw[i] == '+' || raw[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < raw.size() && isDigit(raw[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != raw.size()) return false;
    return !integral || value < 9007199254740992.0;
}

// The text inside JS_NUM( ) for a number literal.
std::string numberDigits(const ASTNode& node, const nlohmann::json& value) {
    auto raw = node.json.find("raw");
    if (raw == node.json.end() || !raw->is_string()) return value.dump();
    std::string text = raw->get<std::string>();
    double d = value.get<double>();
    if (isSameValueCxxLiteral(text, d)) return text;
    // A large decimal integer: the host compiler rounds the source digits
    // exactly, while the parser's JSON may carry a less precise text.
    bool decimalDigits = !text.empty() && text.size() < 400 && (text[0] != '0' || text.size() == 1) &&
                         text.find_first_not_of("0123456789") == std::string::npos;
    if (decimalDigits && std::isfinite(d)) return text + ".0";
    return shortestNumberText(d);
}

}  // namespace

bool emit_support::isValuePairOp(const std::string& fn) {
    if (fn == "js_obj_get" || fn == "js_delete" || fn == "js_tpl") return true;
    for (const OpEntry* e = opmap; e->op; ++e)
        if (fn == e->fn) return true;
    return false;
}

// ---- dispatch ----

void CEmitter::emitExpr(const ASTNode& node, std::ostringstream& out) {
    const std::string& t = node.type;
    if (t == "Literal") return emitLiteral(node, out);
    if (t == "Identifier") {
        if (emitConstantName(node, out)) return;
        std::string name = identName(node);
        if (isOwnedBinding(name))
            out << sanitizeName(name) << ".borrow()";
        else
            out << unownedValue(node);
        return;
    }
    if (t == "BinaryExpression") return emitBinary(node, out);
    if (t == "LogicalExpression") return emitLogical(node, out);
    if (t == "AssignmentExpression") return emitAssignment(node, out);
    if (t == "UnaryExpression") return emitUnary(node, out);
    if (t == "UpdateExpression") return emitUpdate(node, out);
    if (t == "CallExpression") return emitCallImpl(node, out, true);
    if (t == "NewExpression") return emitNewExpr(node, out);
    if (t == "MemberExpression") return emitMemberExpr(node, out);
    if (t == "ObjectExpression") return emitObjectExpr(node, out);
    if (t == "FunctionExpression" || t == "ArrowFunctionExpression") {
        out << nativeFnValue(node, queueFeNative(node));
        return;
    }
    if (t == "ArrayExpression") return emitArrayExpr(node, out);
    if (t == "TemplateLiteral") return emitTemplateLiteral(node, out);
    if (t == "ConditionalExpression") {
        // c ? a : b  =>  (js_truthy(<c>) ? <fresh a> : <fresh b>): only the chosen branch runs.
        if (node.children.size() < 3) {
            out << "JS_UNDEFINED()";
            return;
        }
        return emitConditional(node, &CEmitter::emitOwned, out);
    }
    if (t == "SequenceExpression") {
        // (a, b, c)  =>  (<a released>, <b released>, <fresh c>)
        if (node.children.empty()) {
            out << "JS_UNDEFINED()";
            return;
        }
        out << "(";
        for (size_t i = 0; i + 1 < node.children.size(); ++i) {
            emitDiscarded(node.children[i], out);
            out << ", ";
        }
        emitOwned(node.children.back(), out);
        out << ")";
        return;
    }
    if (t == "ThisExpression") {
        out << thisText;
        return;
    }
    diagUnsupported(t, "Expression lowers to JS_UNDEFINED() stub.");
    out << "JS_UNDEFINED() /* unsupported: " << t << " */";
}

void CEmitter::emitDiscarded(const ASTNode& node, std::ostringstream& out) {
    if (isFreshPlainForm(node)) {
        out << "(void)JsOwned::from_value(";
        emitExpr(node, out);
        out << ")";
    } else {
        out << "(void)(";
        emitExpr(node, out);
        out << ")";
    }
}

// ---- literals ----

// 42 => JS_NUM(42)   "a\"b" => JS_STR("a\"b")   true => JS_BOOL(1)   null => JS_NULL()
// /a-b/g => ([&](){ static JsRegExpSite __rx; return js_regexp(&__rx, "a-b", "g"); })()
void CEmitter::emitLiteral(const ASTNode& node, std::ostringstream& out) {
    if (!node.json.is_object()) {
        out << "JS_UNDEFINED()";
        return;
    }
    auto regex = node.json.find("regex");
    if (regex != node.json.end() && regex->is_object()) {
        // A new RegExp object per evaluation, on a pattern compiled once for this site.
        auto text = [&](const char* key) {
            auto it = regex->find(key);
            return it != regex->end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        out << "([&](){ static JsRegExpSite __rx; return js_regexp(&__rx, \"" << escapeString(text("pattern"))
            << "\", \"" << escapeString(text("flags")) << "\"); })()";
        return;
    }
    if (!node.json.contains("value")) {
        out << "JS_UNDEFINED()";
        return;
    }
    const nlohmann::json& value = node.json["value"];
    std::string raw = jsonString(node, "raw", "");
    if (value.is_null() && !raw.empty() && (isDigit(raw[0]) || raw[0] == '.'))
        out << "JS_NUM(" << shortestNumberText(HUGE_VAL) << ")";  // too large: the parser reports null
    else if (value.is_null())
        out << "JS_NULL()";
    else if (value.is_boolean())
        out << "JS_BOOL(" << (value.get<bool>() ? "1" : "0") << ")";
    else if (value.is_string())
        out << "JS_STR(\"" << escapeString(value.get<std::string>()) << "\")";
    else if (value.is_number())
        out << "JS_NUM(" << numberDigits(node, value) << ")";
    else
        out << "JS_UNDEFINED()";
}

// ---- new ----

// new F(a, b)  =>  js_new(JsOrdered<3>{{<fresh F>, <fresh a>, js_lend(b.borrow())}}, "F"): the callee, then
// the arguments, each evaluated once in order; the runtime makes the object and runs F with it as `this`
// ("F is not a constructor" names the callee as written).
void CEmitter::emitNewExpr(const ASTNode& node, std::ostringstream& out) {
    if (node.children.empty()) {
        out << "JS_UNDEFINED()";
        return;
    }
    const ASTNode& callee = node.children[0];
    size_t n = node.children.size() - 1;
    if (callee.type == "Identifier" && identName(callee) == "Function" && n >= 1) {
        needsQuickJs = true;
        std::vector<const ASTNode*> args;
        for (size_t i = 1; i < node.children.size(); ++i) args.push_back(&node.children[i]);
        emitFunctionConstruct(args, out);
        return;
    }
    out << "js_new(JsOrdered<" << n + 1 << ">";
    std::vector<const ASTNode*> pieces;
    for (const ASTNode& c : node.children) pieces.push_back(&c);
    emitCallSlots(pieces, false, out);
    out << ", \"" << escapeString(calleeText(callee)) << "\")";
}

// ---- property reads ----

// The built-in module an object denotes at this reference. An alias is a module-level name (`var path =
// require('path')`); a parameter or local of the same spelling (`function ext(path) { path.replace(...) }`)
// is its own value. `process` and `console` are the globals where no scope declares the name.
std::string CEmitter::builtinModuleOf(const ASTNode& object) const {
    if (object.type != "Identifier") return "";
    const std::string name = identName(object);
    auto alias = requireAliases.find(name);
    if (alias == requireAliases.end() && name != "process" && name != "console") return "";
    const bool moduleLevel = scopes.moduleLevelOf(object) != nullptr;
    // A parameter or local of this function or of one around it.
    bool local = !moduleLevel && (scopes.isOwnLocalRef(object) || ownedLocals.count(name) > 0);
    for (const FunctionScope* f = currentFn; f && !local && !moduleLevel; f = f->parent)
        local = std::find(f->captures.begin(), f->captures.end(), name) != f->captures.end();
    if (alias != requireAliases.end()) return local ? "" : alias->second;
    return local || moduleLevel ? "" : name;
}

// The process.* reads that the runtime answers itself, or "" for an ordinary member read.
std::string CEmitter::processMemberRead(const ASTNode& node) const {
    const ASTNode& object = node.children[0];
    std::string p = identName(node.children[1]);
    if (object.type == "MemberExpression" && object.children.size() >= 2 &&
        builtinModuleOf(object.children[0]) == "process" && identName(object.children[1]) == "env" &&
        !p.empty() && p != "<anon>")
        return "js_process_env_get(JS_STR(\"" + escapeString(p) + "\"))";
    const std::string module = builtinModuleOf(object);
    if (module == "process" && p == "argv") return "js_process_get_argv()";
    if (module == "process" && p == "cwd") return "js_process_cwd()";
    return "";
}

// o.k written at a site (not computed, not a process.* read the runtime answers).
bool CEmitter::isSiteRead(const ASTNode& node) const {
    return node.type == "MemberExpression" && node.children.size() >= 2 && !isComputed(node) &&
           processMemberRead(node).empty();
}

// o.k => js_get_s(<o>, "k", __qor_site + K)   o[k] => js_obj_get(<o>, <k>)   process.env.X => js_process_env_get(JS_STR("X"))
void CEmitter::emitMemberExpr(const ASTNode& node, std::ostringstream& out) {
    if (node.children.size() < 2) {
        out << "JS_UNDEFINED()";
        return;
    }
    const ASTNode& object = node.children[0];
    const ASTNode& property = node.children[1];
    if (isComputed(node)) {
        if (isSiteRead(object) && isQuietOperand(property)) {
            // o.a[i]: nothing runs between the read of o.a and its use (see emitReadBase).
            out << "js_obj_get(";
            emitReadBase(object, out);
            out << ", ";
            emitValue(property, out);
            out << ")";
            return;
        }
        emitOrderedCall("js_obj_get", {{&object}, {&property}}, false, out);
        return;
    }
    std::string special = processMemberRead(node);
    if (!special.empty()) {
        out << special;
        return;
    }
    emitSiteRead("js_get_s", node, out);
    out << ")";
}

// <fn>(<o>, "k", __qor_site + K, without the closing parenthesis.
void CEmitter::emitSiteRead(const char* fn, const ASTNode& node, std::ostringstream& out) {
    out << fn << "(";
    emitReadBase(node.children[0], out);
    out << ", \"" << escapeString(identName(node.children[1])) << "\", " << nextSite();
}

// o.a.k  =>  js_get_s(js_peek_s(<o>, "a", __qor_site + K, JsOwned()), "k", __qor_site + K2)
// The inner read is only the base of the outer one, which uses it at once: its value is lent as it is in
// the slot rather than copied. Whatever the outer read runs (a getter, a key's toString) holds the base
// itself for as long as it runs, so the base outlives a store that replaces the property it came from.
void CEmitter::emitReadBase(const ASTNode& object, std::ostringstream& out) {
    if (!isSiteRead(object)) return emitValue(object, out);
    emitSiteRead("js_peek_s", object, out);
    out << ", JsOwned())";
}

// ---- object and array literals, templates ----

// {a: 1, [k]: 2, ...o, get g() {}}  =>
//     JsObjLit().put("a", JS_NUM(1)).key(<fresh k>).val(JS_NUM(2)).spread(<fresh o>).key(JS_STR("g")).get(<fn>).done()
// {}  =>  js_obj_new()
void CEmitter::emitObjectExpr(const ASTNode& node, std::ostringstream& out) {
    bool any = false;
    for (const ASTNode& prop : node.children)
        if ((prop.type == "SpreadElement" && !prop.children.empty()) ||
            (prop.type == "Property" && prop.children.size() >= 2))
            any = true;
    if (!any) {
        out << "js_obj_new()";
        return;
    }
    out << "JsObjLit()";
    for (const ASTNode& prop : node.children) {
        if (prop.type == "SpreadElement") {
            if (prop.children.empty()) continue;
            out << ".spread(";
            emitOwned(prop.children[0], out);
            out << ")";
            continue;
        }
        if (prop.type != "Property" || prop.children.size() < 2) continue;
        const ASTNode& key = prop.children[0];
        const ASTNode& value = prop.children[1];
        bool computed = isComputed(prop);
        std::string keyText;
        if (!computed) {
            if (key.type == "Identifier") {
                keyText = identName(key);
            } else if (key.type == "Literal" && key.json.is_object() && key.json.contains("value")) {
                const nlohmann::json& v = key.json["value"];
                if (v.is_string())
                    keyText = v.get<std::string>();
                else if (v.is_number())
                    keyText = v.dump();
            }
        }
        std::string kind = jsonString(prop, "kind", "init");
        bool accessor = kind == "get" || kind == "set";
        if (computed) {
            out << ".key(";
            emitOwned(key, out);
            out << ").";
        } else if (accessor) {
            out << ".key(JS_STR(\"" << escapeString(keyText) << "\")).";
        } else {
            out << ".put(\"" << escapeString(keyText) << "\", ";
        }
        if (accessor)
            out << kind << "(";
        else if (computed)
            out << "val(";
        emitOwned(value, out);
        out << ")";
    }
    out << ".done()";
}

// [a, b]  =>  js_arr_of(JsOrdered<2>{{<fresh a>, <fresh b>}})
// []  =>  js_arr_new()
// [a, , ...b]  =>  JsArrLit().push(<fresh a>).hole().spread(<fresh b>).done()
// A hole leaves its index unset and still counts in the length; a spread copies indexes 0 to length-1.
// A literal of more than kOrderedArrayMax elements (a table of data) is built by JsArrLit as well: the
// host compiler's cost of one braced initialiser grows with the square of its length (each value must
// drop the ones before it if it throws), and thousands of values exhaust its memory.
static constexpr size_t kOrderedArrayMax = 16;

void CEmitter::emitArrayExpr(const ASTNode& node, std::ostringstream& out) {
    // Elements by source position; null stands for a hole. The children hold
    // the non-hole elements in order; the JSON tells where the holes are.
    std::vector<const ASTNode*> slots;
    size_t next = 0;
    auto elements = node.json.is_object() ? node.json.find("elements") : node.json.end();
    if (node.json.is_object() && elements != node.json.end() && elements->is_array()) {
        for (const auto& e : *elements) {
            if (e.is_object() && next < node.children.size())
                slots.push_back(&node.children[next++]);
            else if (!e.is_object())
                slots.push_back(nullptr);
        }
    }
    for (; next < node.children.size(); ++next) slots.push_back(&node.children[next]);

    bool hasSpread = false;
    for (const ASTNode* e : slots)
        if (e && e->type == "SpreadElement") hasSpread = true;

    bool hasHole = false;
    for (const ASTNode* e : slots)
        if (!e) hasHole = true;

    if (slots.empty()) {
        out << "js_arr_new()";
        return;
    }
    if (!hasSpread && !hasHole && slots.size() <= kOrderedArrayMax) {
        out << "js_arr_of(JsOrdered<" << slots.size() << ">{{";
        for (size_t i = 0; i < slots.size(); ++i) {
            if (i) out << ", ";
            emitOwned(*slots[i], out);
        }
        out << "}})";
        return;
    }
    out << "JsArrLit()";
    for (const ASTNode* e : slots) {
        if (!e) {
            out << ".hole()";
        } else if (e->type == "SpreadElement" && !e->children.empty()) {
            out << ".spread(";
            emitOwned(e->children[0], out);
            out << ")";
        } else {
            out << ".push(";
            emitOwned(*e, out);
            out << ")";
        }
    }
    out << ".done()";
}

// `a${x}`  =>  JsTplLit().lit("a").add(<x>).done(): pieces join in order through the + of strings
// (add borrows a value, take adopts a fresh one).
void CEmitter::emitTemplateLiteral(const ASTNode& node, std::ostringstream& out) {
    if (node.children.empty()) {
        out << "JS_STR(\"\")";
        return;
    }
    out << "JsTplLit()";
    for (const ASTNode& child : node.children) {
        if (child.type == "TemplateElement") {
            std::string text;
            if (child.json.is_object()) {
                auto v = child.json.find("value");
                if (v != child.json.end() && v->is_object()) {
                    auto cooked = v->find("cooked");
                    if (cooked != v->end() && cooked->is_string()) text = cooked->get<std::string>();
                }
            }
            if (!text.empty()) out << ".lit(\"" << escapeString(text) << "\")";
            continue;
        }
        if (isFreshPlainForm(child)) {
            out << ".take(";
            emitExpr(child, out);
        } else {
            out << ".add(";
            emitValue(child, out);
        }
        out << ")";
    }
    out << ".done()";
}

// ---- operators ----

// a + b  =>  js_add(<a>, <b>)
void CEmitter::emitBinary(const ASTNode& node, std::ostringstream& out) {
    if (node.children.size() < 2) {
        out << "JS_UNDEFINED()";
        return;
    }
    std::string op = jsonString(node, "operator", "+");
    const char* fn = lookupOp(opmap, op);
    if (!fn) {
        std::string feature = node.type + " " + op;
        diagUnsupported(feature, "Expression lowers to JS_UNDEFINED() stub.");
        out << "JS_UNDEFINED() /* unsupported: " << feature << " */";
        return;
    }
    if ((op == "===" || op == "!==") && emitPeekedEquality(node, fn, out)) return;
    emitOrderedCall(fn, {{&node.children[0]}, {&node.children[1]}}, false, out);
}

// o.k === v beside an operand that runs nothing: the property is lent, not copied (see js_peek_s).
bool CEmitter::emitPeekedEquality(const ASTNode& node, const char* fn, std::ostringstream& out) {
    for (int side = 0; side < 2; ++side) {
        const ASTNode& member = node.children[side];
        const ASTNode& other = node.children[1 - side];
        if (!isSiteRead(member) || !onlyReads(member) || !isQuietOperand(other)) continue;
        out << fn << "(";
        if (side == 1) {
            emitValue(other, out);
            out << ", ";
        }
        emitSiteRead("js_peek_s", member, out);
        out << ", JsOwned())";
        if (side == 0) {
            out << ", ";
            emitValue(other, out);
        }
        out << ")";
        return true;
    }
    return false;
}

bool CEmitter::isQuietOperand(const ASTNode& node) const {
    return node.type == "Literal" || node.type == "ThisExpression" ||
           (node.type == "Identifier" && !isGlobalRef(node));
}

bool CEmitter::isBoolValued(const ASTNode& node) const {
    const std::string& t = node.type;
    if (t == "Literal") {
        auto v = node.json.is_object() ? node.json.find("value") : node.json.end();
        return node.json.is_object() && v != node.json.end() && v->is_boolean();
    }
    std::string op = jsonString(node, "operator", "");
    if (t == "BinaryExpression") return lookupOp(boolOps, op) || op == "in" || op == "instanceof";
    if (t == "UnaryExpression") return op == "!";
    if (t == "LogicalExpression")
        return (op == "&&" || op == "||") && node.children.size() >= 2 && isBoolValued(node.children[0]) &&
               isBoolValued(node.children[1]);
    if (t == "ConditionalExpression")
        return node.children.size() >= 3 && isBoolValued(node.children[1]) && isBoolValued(node.children[2]);
    return false;
}

// a < b  =>  js_lt_b(<a>, <b>)    a !== b  =>  !js_strict_equals(<a>, <b>)
bool CEmitter::emitBoolComparison(const ASTNode& node, std::ostringstream& out) {
    if (node.type != "BinaryExpression" || node.children.size() < 2) return false;
    std::string op = jsonString(node, "operator", "");
    const char* fn = lookupOp(boolOps, op);
    if (!fn) return false;
    if (op == "!==" || op == "!=") out << "!";
    if ((op == "===" || op == "!==") && emitPeekedEquality(node, fn, out)) return true;
    emitOrderedCall(fn, {{&node.children[0]}, {&node.children[1]}}, false, out);
    return true;
}

// Over operands that yield booleans, the logical operators are C++'s own on C++ bools:
//   a < b || c === d  =>  js_mk_bool((js_lt_b(<a>, <b>) || js_strict_equals(<c>, <d>)))
// With only the left one boolean, that one decides without being kept:
//   a < b && f()  =>  (js_lt_b(<a>, <b>) ? <fresh f()> : JS_BOOL(0))
// Otherwise:
// a && b  =>  (js_hold_truthy(<fresh a>) ? (js_held_drop(), <fresh b>) : js_held())
// a || b  =>  (js_hold_truthy(<fresh a>) ? js_held() : (js_held_drop(), <fresh b>))
// a ?? b  =>  (js_hold_nullish(<fresh a>) ? (js_held_drop(), <fresh b>) : js_held())
// The left value waits in the runtime's slot from its test to the branch, which takes or drops it before
// anything else runs; b is evaluated only when it decides the result.
void CEmitter::emitLogical(const ASTNode& node, std::ostringstream& out) {
    if (node.children.size() < 2) {
        out << "JS_UNDEFINED()";
        return;
    }
    std::string op = jsonString(node, "operator", "&&");
    if ((op == "&&" || op == "||") && isBoolValued(node.children[0])) {
        if (isBoolValued(node.children[1])) {
            out << "js_mk_bool(";
            emitCondition(node, out);
            out << ")";
            return;
        }
        out << "(";
        emitCondition(node.children[0], out);
        if (op == "||") {
            out << " ? JS_BOOL(1) : ";
            emitOwned(node.children[1], out);
        } else {
            out << " ? ";
            emitOwned(node.children[1], out);
            out << " : JS_BOOL(0)";
        }
        out << ")";
        return;
    }
    out << (op == "??" ? "(js_hold_nullish(" : "(js_hold_truthy(");
    emitOwned(node.children[0], out);
    out << ") ? ";
    if (op == "||") {
        out << "js_held() : (js_held_drop(), ";
        emitOwned(node.children[1], out);
        out << "))";
    } else {
        out << "(js_held_drop(), ";
        emitOwned(node.children[1], out);
        out << ") : js_held())";
    }
}

// c ? a : b  =>  (<c as a test> ? <a> : <b>), each branch written by `branch`.
void CEmitter::emitConditional(const ASTNode& node, void (CEmitter::*branch)(const ASTNode&, std::ostringstream&),
                               std::ostringstream& out) {
    out << "(";
    emitCondition(node.children[0], out);
    out << " ? ";
    (this->*branch)(node.children[1], out);
    out << " : ";
    (this->*branch)(node.children[2], out);
    out << ")";
}

// A test whose value only decides a branch, as a C++ bool. The logical operators become C++'s own,
// which evaluate the right side only when needed, and ! its own negation:
//   a && !b  =>  (js_truthy(<a>) && !js_truthy(<b>))
// Comparisons give their C++ bool (emitBoolComparison), and a ?: its tests' own:
//   (a ? b : c)  =>  (js_truthy(<a>) ? js_truthy(<b>) : js_truthy(<c>))
// An operand that is not a name is tested and dropped at once: f() => js_truthy_take(<fresh f()>).
void CEmitter::emitCondition(const ASTNode& node, std::ostringstream& out) {
    const std::string op = node.type == "LogicalExpression" || node.type == "UnaryExpression"
                               ? jsonString(node, "operator", "")
                               : std::string();
    if (node.type == "LogicalExpression" && node.children.size() >= 2 && (op == "&&" || op == "||")) {
        out << "(";
        emitCondition(node.children[0], out);
        out << " " << op << " ";
        emitCondition(node.children[1], out);
        out << ")";
        return;
    }
    if (node.type == "UnaryExpression" && op == "!" && !node.children.empty()) {
        out << "!";
        emitCondition(node.children[0], out);
        return;
    }
    if (emitBoolComparison(node, out)) return;
    if (node.type == "ConditionalExpression" && node.children.size() >= 3)
        return emitConditional(node, &CEmitter::emitCondition, out);
    if (node.type == "Identifier" || node.type == "Literal") {
        out << "js_truthy(";
        emitValue(node, out);
        out << ")";
        return;
    }
    out << "js_truthy_take(";
    emitOwned(node, out);
    out << ")";
}

// !a => js_not(<a>)   !f() => js_mk_bool(!<f() as a test>)   void a => js_void(<fresh a>)   delete o.k => js_delete(<o>, JS_STR("k"))
void CEmitter::emitUnary(const ASTNode& node, std::ostringstream& out) {
    if (node.children.empty()) {
        out << "JS_UNDEFINED()";
        return;
    }
    std::string op = jsonString(node, "operator", "!");
    const ASTNode& arg = node.children[0];
    if (op == "typeof" && arg.type == "Identifier" && isGlobalRef(arg)) {
        // typeof of an undeclared name never throws.
        out << "js_global_typeof(" << globalKey(arg) << ")";
        return;
    }
    if (op == "!" && arg.type != "Identifier" && arg.type != "Literal") {
        out << "js_mk_bool(!";
        emitCondition(arg, out);
        out << ")";
        return;
    }
    if (const char* fn = lookupOp(unaryOps, op)) {
        out << fn << "(";
        emitValue(arg, out);
        out << ")";
        return;
    }
    if (op == "void") {
        out << "js_void(";
        emitOwned(arg, out);
        out << ")";
        return;
    }
    if (op == "delete") {
        if (arg.type != "MemberExpression" || arg.children.size() < 2) {
            out << "JS_BOOL(1)";
            return;
        }
        CallPiece key{&arg.children[1]};
        if (!isComputed(arg)) key = CallPiece("JS_STR(\"" + escapeString(identName(arg.children[1])) + "\")");
        emitOrderedCall("js_delete", {{&arg.children[0]}, key}, false, out);
        return;
    }
    std::string feature = node.type + " " + op;
    diagUnsupported(feature, "Expression lowers to JS_UNDEFINED() stub.");
    out << "JS_UNDEFINED() /* unsupported: " << feature << " */";
}

// i++ (owned i)  =>  js_postinc(i.ptr())        --g (module static)  =>  js_predec(&mod_m_g)
void CEmitter::emitUpdate(const ASTNode& node, std::ostringstream& out, bool discard) {
    if (node.children.empty()) {
        out << "JS_UNDEFINED()";
        return;
    }
    std::string op = jsonString(node, "operator", "++");
    bool prefix = true;
    if (node.json.is_object()) {
        auto it = node.json.find("prefix");
        if (it != node.json.end() && it->is_boolean()) prefix = it->get<bool>();
    }
    const char* fn = op == "++" ? (prefix ? "js_preinc" : "js_postinc") : (prefix ? "js_predec" : "js_postdec");
    const ASTNode& target = node.children[0];
    if (target.type == "Identifier") {
        std::string name = identName(target);
        if (isOwnedBinding(name)) {
            out << fn << "(" << sanitizeName(name) << ".ptr())";
        } else if (isGlobalRef(target)) {
            // g++ (undeclared g)  =>  ([&](){ JsValue __gv = js_global_get(JS_STR("g")); JsValue __gr = js_postinc(&__gv);
            //                               js_dispose_value(js_global_set(JS_STR("g"), __gv, 0)); return __gr; })()
            out << "([&](){ JsValue __gv = js_global_get(" << globalKey(target) << "); JsValue __gr = " << fn
                << "(&__gv); js_dispose_value(js_global_set(" << globalKey(target) << ", __gv, "
                << (currentFn && currentFn->strict ? 1 : 0) << ")); return __gr; })()";
        } else {
            out << fn << "(&" << resolve(name) << ")";
        }
        return;
    }
    if (target.type == "MemberExpression" && target.children.size() >= 2) {
        emitMemberUpdate(node, fn, out, discard);
        return;
    }
    diagUnsupported(node.type, "Expression lowers to JS_UNDEFINED() stub.");
    out << "JS_UNDEFINED() /* unsupported: " << node.type << " */";
}

void CEmitter::emitHeldObject(const ASTNode& object, std::ostringstream& out, bool named) {
    // `this` is held by whoever made the call for as long as the function runs; a function's own copy
    // serves stores of a name as it is (js_set_s of a JsSelf checks the shape alone).
    if (object.type == "ThisExpression") {
        if (named && std::string(thisText) == "__qor_self")
            out << "const JsSelf& __o = __qor_self; ";
        else
            out << "JsValue __o = " << thisText << "; ";
    } else if (object.type == "Identifier") {
        out << "JsValue __o = ";
        emitValue(object, out);
        out << "; ";
    } else {
        // A fresh object (a call result, a literal) must outlive the store.
        out << "JsOwned __oh = JsOwned::from_value(";
        emitOwned(object, out);
        out << "); JsValue __o = __oh.borrow(); ";
    }
}

// The start of a property store used as a value: the object, then its key, each evaluated once in order.
//   o.k  =>  JsStoreRef(<fresh o>).name("k")        o[k]  =>  JsStoreRef(<fresh o>).key(<fresh k>)
void CEmitter::emitStoreRef(const ASTNode& target, std::ostringstream& out) {
    out << "JsStoreRef(";
    emitOwned(target.children[0], out);
    out << ")";
    if (isComputed(target)) {
        out << ".key(";
        emitOwned(target.children[1], out);
        out << ")";
    } else {
        out << ".name(\"" << escapeString(identName(target.children[1])) << "\")";
    }
}

// o.n++  =>  JsStoreRef(<fresh o>).name("n").get().step(js_postinc).put()
// As a statement (discard), plain steps in a block:
//         o.n++;  =>  { JsValue __o = <o>; JsValue __uv_K = js_get_s(__o, "n", __qor_site + S); js_postinc(&__uv_K);
//                       js_set_s(&__o, "n", __uv_K, __qor_site + S2); }
void CEmitter::emitMemberUpdate(const ASTNode& node, const std::string& fn, std::ostringstream& out, bool discard) {
    const ASTNode& target = node.children[0];
    if (!discard) {
        emitStoreRef(target, out);
        out << ".get().step(" << fn << ").put()";
        return;
    }
    bool computed = isComputed(target);
    std::string uv = "__uv_" + std::to_string(tmpCounter++);
    out << "{ ";
    emitHeldObject(target.children[0], out, !computed);
    if (computed) {
        out << "JsOwned __kv = JsOwned::from_value(";
        emitOwned(target.children[1], out);
        out << "); JsValue " << uv << " = js_obj_get(__o, __kv.borrow()); ";
    } else {
        const std::string name = escapeString(identName(target.children[1]));
        out << "JsValue " << uv << " = js_get_s(__o, \"" << name << "\", " << nextSite() << "); ";
    }
    out << fn << "(&" << uv << "); ";
    if (computed)
        out << "js_obj_set_key(&__o, __kv.borrow(), " << uv << "); ";
    else
        out << "js_set_s(&__o, \"" << escapeString(identName(target.children[1])) << "\", " << uv << ", "
            << nextSite() << "); ";
    out << "}";
}

// ---- assignment ----

CEmitter::AssignShape CEmitter::assignShape(const ASTNode& node) const {
    if (node.children.size() < 2) return AssignShape::Malformed;
    std::string op = jsonString(node, "operator", "=");
    if (op != "=" && !lookupOp(cmap, op)) return AssignShape::Unsupported;
    const ASTNode& target = node.children[0];
    if (target.type == "Identifier") {
        if (isOwnedBinding(identName(target))) return AssignShape::OwnedName;
        return isGlobalRef(target) ? AssignShape::GlobalName : AssignShape::OtherName;
    }
    if (target.type != "MemberExpression" || target.children.size() < 2) return AssignShape::Unsupported;
    return AssignShape::Member;
}

// As a value:  o.k = v  =>  JsStoreRef(<fresh o>).name("k").set(<fresh v>).put()
//              o[k] += v  =>  JsStoreRef(<fresh o>).key(<fresh k>).get().apply(js_add, <fresh v>).put()
// As a statement (discard), plain steps in a block; the store adopts the value:
//     o.k = v;  =>  { JsValue __o = <o>; JsValue __sv = <fresh v>; js_set_s(&__o, "k", __sv, __qor_site + S); }
void CEmitter::emitMemberAssignment(const ASTNode& node, const std::string& fn, std::ostringstream& out, bool discard) {
    const ASTNode& target = node.children[0];
    if (!discard) {
        emitStoreRef(target, out);
        if (fn.empty()) {
            out << ".set(";
        } else {
            out << ".get().apply(" << fn << ", ";
        }
        emitOwned(node.children[1], out);
        out << ").put()";
        return;
    }
    bool computed = isComputed(target);
    std::string name = computed ? std::string() : escapeString(identName(target.children[1]));
    out << "{ ";
    emitHeldObject(target.children[0], out, !computed);
    if (computed) {
        out << "JsOwned __kv = JsOwned::from_value(";
        emitOwned(target.children[1], out);
        out << "); ";
    }
    out << "JsValue __sv = ";
    if (fn.empty()) {
        emitOwned(node.children[1], out);
    } else {
        std::string old = computed ? "js_obj_get(__o, __kv.borrow())"
                                   : "js_get_s(__o, \"" + name + "\", " + nextSite() + ")";
        emitOrderedCall(fn, {CallPiece("JsOwned::from_value(" + old + ").borrow()", true), {&node.children[1]}}, false,
                        out);
    }
    out << "; ";
    if (computed)
        out << "js_obj_set_key(&__o, __kv.borrow(), __sv); ";
    else
        out << "js_set_s(&__o, \"" << name << "\", __sv, " << nextSite() << "); ";
    out << "}";
}

// x = v (owned x)   =>  x = <fresh v>          x += v  =>  x = JsOwned::from_value(js_add(x.borrow(), <v>))
// g = v (static g)  =>  js_assign(&g, <fresh v>)
void CEmitter::emitAssignment(const ASTNode& node, std::ostringstream& out, bool discard) {
    AssignShape shape = assignShape(node);
    if (shape == AssignShape::Malformed) return;
    std::string op = jsonString(node, "operator", "=");
    const ASTNode& target = node.children[0];
    const ASTNode& right = node.children[1];
    if (shape == AssignShape::Unsupported) {
        std::string feature = target.type == "Identifier" || target.type == "MemberExpression"
                                  ? node.type + " " + op
                                  : target.type;
        diagUnsupported(feature, "Expression lowers to JS_UNDEFINED() stub.");
        out << "JS_UNDEFINED() /* unsupported: " << feature << " */";
        return;
    }
    std::string fn = op == "=" ? std::string() : lookupOp(cmap, op);
    if (shape == AssignShape::Member) {
        emitMemberAssignment(node, fn, out, discard);
        return;
    }
    if (shape == AssignShape::OwnedName) {
        std::string n = sanitizeName(identName(target));
        if (fn.empty()) {
            out << n << " = ";
            emitOwned(right, out);
        } else {
            out << n << " = JsOwned::from_value(";
            emitOrderedCall(fn, {CallPiece(n + ".borrow()", true), {&right}}, false, out);
            out << ")";
        }
        return;
    }
    if (shape == AssignShape::GlobalName) {
        // g = v (undeclared g)  =>  js_global_set(JS_STR("g"), <fresh v>, 0): outside strict code a new global.
        out << "js_global_set(" << globalKey(target) << ", ";
        if (fn.empty())
            emitOwned(right, out);
        else
            emitOrderedCall(fn, {{&target}, {&right}}, false, out);
        out << ", " << (currentFn && currentFn->strict ? 1 : 0) << ")";
        return;
    }
    out << "js_assign(&" << resolve(identName(target)) << ", ";
    if (fn.empty())
        emitOwned(right, out);
    else
        emitOrderedCall(fn, {{&target}, {&right}}, false, out);
    out << ")";
}
