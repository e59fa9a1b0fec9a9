// Conversions and the slow paths of the operators: ToPrimitive, ToString, ToNumber, `+` on strings,
// loose and strict equality, relational comparison, typeof, instanceof, in, delete.
#include "rt_impl.h"

#include <cmath>

double js_parse_int(JsString* s, double radix);

namespace {
std::string brief_utf8(JsValue v) {
    JsValue b = inspect_brief(v);
    std::string s = qor_to_utf8(b);
    js_dispose_value(&b);
    return s;
}
} // namespace

std::string qor_brief_text(JsValue v) { return brief_utf8(v); }

// ---- conversions ----

JsValue to_primitive(JsValue v, int hint) {
    // Primitives come back as a fresh reference from js_clone_value, so every caller disposes the
    // result whether or not a conversion ran.
    if (!is_obj(v)) return js_clone_value(v);
    JsObject* o = v.as.obj;
    // Symbol.toPrimitive (Date has one)
    JsValue exotic = obj_get(o, sym_atom(SYM_toPrimitive), v);
    if (exotic.tag == JS_FUNCTION) {
        // The hint codes are 1 for number, 2 for string and anything else for default, so hint 0
        // passes the text "default" to the Symbol.toPrimitive method.
        JsValue h = str_js(hint == 1 ? "number" : (hint == 2 ? "string" : "default"));
        JsValue r = fn_call(exotic, v, 1, &h);
        js_dispose_value(&exotic);
        // The result of a Symbol.toPrimitive method must be a primitive; an object result is
        // disposed and turned into a TypeError instead of falling back to valueOf/toString.
        if (is_obj(r)) {
            js_dispose_value(&r);
            qor_throw_type_error("Cannot convert object to primitive value");
        }
        return r;
    }
    js_dispose_value(&exotic);
    JsAtom order[2] = {ATOM_valueOf, ATOM_toString};
    // The number and default hints try valueOf before toString; the string hint swaps them. For
    // example, with hint 2, an object whose toString returns "a" and whose valueOf returns 5
    // converts to "a".
    if (hint == 2) std::swap(order[0], order[1]);
    for (JsAtom m : order) {
        JsValue f = obj_get(o, m, v);
        if (f.tag == JS_FUNCTION) {
            JsValue r;
            // The catch disposes the method reference before rethrowing, so a throwing valueOf or
            // toString does not keep f alive.
            try {
                r = fn_call(f, v, 0, nullptr);
            } catch (...) {
                js_dispose_value(&f);
                throw;
            }
            js_dispose_value(&f);
            // The first method that returns a primitive wins. An object result is dropped and the
            // next method is tried.
            if (!is_obj(r)) return r;
            js_dispose_value(&r);
        } else {
            js_dispose_value(&f);
        }
    }
    // This is reached when neither method is callable or both returned objects.
    qor_throw_type_error("Cannot convert object to primitive value");
}

JsValue qor_to_primitive(JsValue v, int hint) { return to_primitive(v, hint); }

// The returned JsString carries one reference owned by the caller, which is why the string case
// retains the cell instead of returning it bare.
JsString* to_jsstring(JsValue v) {
    switch (v.tag) {
    case JS_STRING:
        cell_retain(v.as.cell);
        return v.as.str;
    case JS_NUMBER:
        return number_to_jsstring(v.as.num);
    case JS_UNDEFINED:
    case JS_HOLE:
        return atom_string(ATOM_undefined);
    case JS_NULL:
        return atom_string(ATOM_null);
    case JS_BOOL:
        return atom_string(v.as.b ? ATOM_true : ATOM_false);
    case JS_SYMBOL:
        qor_throw_type_error("Cannot convert a Symbol value to a string");
    default: {
        // Objects use the string hint. to_primitive never returns an object, so the recursion ends
        // in one of the cases above, and a symbol primitive throws there.
        JsValue p = to_primitive(v, 2);
        JsString* s;
        try {
            s = to_jsstring(p);
        } catch (...) {
            js_dispose_value(&p);
            throw;
        }
        js_dispose_value(&p);
        return s;
    }
    }
}

JsValue to_string(JsValue v) {
    if (v.tag == JS_STRING) return js_clone_value(v);
    return str_value(to_jsstring(v));
}
JsValue qor_to_string(JsValue v) { return to_string(v); }

std::string qor_to_utf8(JsValue v) {
    std::string out;
    JsString* s = to_jsstring(v);
    str_to_utf8(s, out);
    // to_jsstring handed over one reference; it is released here by hand once the UTF-8 copy
    // exists.
    if (--s->rc == 0) js_free_cell(s);
    return out;
}

char* js_to_cstr(JsValue v) {
    // Symbols go through brief_utf8 because to_jsstring throws for them. The buffer comes from
    // malloc, includes the terminating NUL, and returns nullptr if allocation fails.
    std::string s = v.tag == JS_SYMBOL ? brief_utf8(v) : qor_to_utf8(v);
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// String(v): the text itself, lone surrogates and NULs included (no round trip through UTF-8); a symbol
// gives its description, as "Symbol(desc)".
JsValue js_string_of(JsValue v) {
    if (v.tag == JS_STRING) return js_clone_value(v);
    if (v.tag != JS_SYMBOL) return to_string(v);
    // Only symbols take the UTF-8 route here; if allocation failed, the result is an empty string
    // rather than a crash on null.
    char* s = js_to_cstr(v);
    JsValue r = js_str(s ? s : "");
    std::free(s);
    return r;
}

double to_number(JsValue v) {
    switch (v.tag) {
    case JS_NUMBER:
        return v.as.num;
    case JS_UNDEFINED:
    case JS_HOLE:
        return __builtin_nan("");
    case JS_NULL:
        return 0;
    case JS_BOOL:
        return v.as.b ? 1 : 0;
    case JS_STRING:
        return string_to_number(v.as.str);
    case JS_SYMBOL:
        qor_throw_type_error("Cannot convert a Symbol value to a number");
    default: {
        // Objects use the number hint, so valueOf is tried before toString.
        JsValue p = to_primitive(v, 1);
        double d;
        try {
            d = to_number(p);
        } catch (...) {
            js_dispose_value(&p);
            throw;
        }
        js_dispose_value(&p);
        return d;
    }
    }
}

double js_to_num_slow(JsValue v) { return to_number(v); }
double qor_to_number(JsValue v) { return to_number(v); }

double to_integer(JsValue v) {
    double d = to_number(v);
    if (d != d) return 0;
    if (d == __builtin_inf() || d == -__builtin_inf()) return d;
    // NaN becomes 0 and infinities pass through unchanged. Adding 0.0 turns a negative zero into
    // +0; for example, -0.7 truncates to -0, and -0 + 0.0 gives 0.
    return std::trunc(d) + 0.0;
}
double qor_to_integer(JsValue v) { return to_integer(v); }

int32_t js_to_int32_slow(double d) {
    if (d != d || d == __builtin_inf() || d == -__builtin_inf()) return 0;
    double t = std::trunc(d);
    // ToInt32 is computed by reduction modulo 2^32. For -1, fmod gives -1, which is lifted to
    // 4294967295 and read back as int32 -1. For 2147483648, the result is -2147483648.
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return (int32_t)(uint32_t)m;
}
int32_t qor_to_int32(JsValue v) { return js_dbl_to_int32(to_number(v)); }
// The uint32 result reinterprets the int32 bits, so -1 becomes 4294967295.
uint32_t qor_to_uint32(JsValue v) { return (uint32_t)js_dbl_to_int32(to_number(v)); }

bool js_truthy_slow(JsValue v) { return js_truthy(v); }

JsObject* to_object(JsValue v) {
    switch (v.tag) {
    case JS_OBJECT:
    case JS_FUNCTION:
        // Objects and functions are returned with an extra reference. Primitives get a new wrapper
        // object that keeps its own clone of the value in prim.
        cell_retain(v.as.cell);
        return v.as.obj;
    case JS_UNDEFINED:
    case JS_NULL:
    case JS_HOLE:
        qor_throw_type_error("Cannot convert undefined or null to object");
    default: {
        // Any tag other than string, number or bool that reaches here gets the symbol wrapper
        // kind.
        uint8_t kind = v.tag == JS_STRING ? K_STRING : v.tag == JS_NUMBER ? K_NUMBER : v.tag == JS_BOOL ? K_BOOLEAN : K_SYMBOL_OBJ;
        JsWrapper* w = static_cast<JsWrapper*>(obj_alloc(sizeof(JsWrapper), kind, proto_of_value(v)));
        w->prim = js_clone_value(v);
        return w;
    }
    }
}
JsValue qor_to_object(JsValue v) { return obj_value(to_object(v)); }

JsValue qor_to_property_key(JsValue v) {
    if (v.tag == JS_SYMBOL || v.tag == JS_STRING) return js_clone_value(v);
    // Objects are converted with the string hint; a symbol result is kept as the key, and any
    // other primitive becomes a string.
    JsValue p = to_primitive(v, 2);
    if (p.tag == JS_SYMBOL) return p;
    JsValue s = to_string(p);
    js_dispose_value(&p);
    return s;
}

JsAtom atom_of_value(JsValue key) {
    switch (key.tag) {
    case JS_STRING:
        // A string that already carries an atom skips the intern table.
        if (key.as.str->atom) return key.as.str->atom;
        return atom_intern(key.as.str);
    case JS_SYMBOL:
        return key.as.sym->atom;
    case JS_NUMBER: {
        double d = key.as.num;
        // Integer numbers from 0 to MAX_INDEX_ATOM map straight to index atoms without building
        // text. -0 also passes this test and gives index 0, matching its string form "0". Values
        // like 1.5 or -1 are interned through their text "1.5" and "-1".
        if (d >= 0 && d <= (double)MAX_INDEX_ATOM && (double)(uint32_t)d == d) return atom_from_index((uint32_t)d);
        JsString* s = number_to_jsstring(d);
        JsAtom a = atom_intern(s);
        if (--s->rc == 0) js_free_cell(s);
        return a;
    }
    default: {
        // Besides objects, this branch handles booleans, null and undefined, which are cloned and
        // then interned by their string form.
        JsValue p = is_obj(key) ? to_primitive(key, 2) : js_clone_value(key);
        if (p.tag == JS_SYMBOL) return p.as.sym->atom;
        JsString* s = to_jsstring(p);
        js_dispose_value(&p);
        JsAtom a = atom_intern(s);
        if (--s->rc == 0) js_free_cell(s);
        return a;
    }
    }
}

// This is the lookup-only counterpart of atom_of_value: strings and non-index numbers that were
// never interned give atom_find's result without being added, which js_in and js_delete compare
// against ATOM_NONE. Other key types still go through atom_of_value and are interned.
JsAtom atom_find_value(JsValue key) {
    switch (key.tag) {
    case JS_STRING:
        if (key.as.str->atom) return key.as.str->atom;
        return atom_find(key.as.str);
    case JS_SYMBOL:
        return key.as.sym->atom;
    case JS_NUMBER: {
        double d = key.as.num;
        if (d >= 0 && d <= (double)MAX_INDEX_ATOM && (double)(uint32_t)d == d) return atom_from_index((uint32_t)d);
        JsString* s = number_to_jsstring(d);
        JsAtom a = atom_find(s);
        if (--s->rc == 0) js_free_cell(s);
        return a;
    }
    default:
        return atom_of_value(key);
    }
}

JsAtom qor_atom_from_value(JsValue key) { return atom_of_value(key); }

// ---- + ----

JsValue js_add_slow(JsValue a, JsValue b) {
    // Two strings concatenate directly, skipping to_primitive.
    if (a.tag == JS_STRING && b.tag == JS_STRING) return str_value(str_concat(a.as.str, b.as.str));
    JsValue pa = to_primitive(a, 0);
    JsValue pb;
    try {
        // Operands convert left then right with the default hint. If the right one throws, the
        // left primitive is disposed before rethrowing.
        pb = to_primitive(b, 0);
    } catch (...) {
        js_dispose_value(&pa);
        throw;
    }
    // Drop disposes both primitives on every exit, including exceptions from js_tpl or to_number.
    struct Drop {
        JsValue x, y;
        ~Drop() {
            js_dispose_value(&x);
            js_dispose_value(&y);
        }
    } drop{pa, pb};
    // If either side is a string after conversion, the result is concatenation. For example, an
    // object whose valueOf returns 5, plus "x", gives "5x", while the same object plus 1 gives 6.
    if (pa.tag == JS_STRING || pb.tag == JS_STRING) return js_tpl(pa, pb);
    return js_mk_num(to_number(pa) + to_number(pb));
}

JsValue js_tpl(JsValue a, JsValue b) {
    // Each side is converted to a string before concatenating, so a symbol operand throws here.
    OwnedStr sa(to_jsstring(a));
    OwnedStr sb(to_jsstring(b));
    return str_value(str_concat(sa.s, sb.s));
}

double js_fmod(double a, double b) { return std::fmod(a, b); }

double js_pow_num(double a, double b) {
    if (b != b) return __builtin_nan("");
    // C pow returns 1 for a base of 1 with a NaN exponent, and for ±1 with an infinite exponent;
    // JavaScript wants NaN in both cases, hence the two early returns.
    if ((a == 1 || a == -1) && (b == __builtin_inf() || b == -__builtin_inf())) return __builtin_nan("");
    return std::pow(a, b);
}

JsValue js_arith_slow(int op, JsValue a, JsValue b) {
    // Both operands are converted, left then right, before the operator is examined, so conversion
    // side effects happen for every operator.
    double x = to_number(a);
    double y = to_number(b);
    switch (op) {
    case JS_OP_SUB:
        return js_mk_num(x - y);
    case JS_OP_MUL:
        return js_mk_num(x * y);
    case JS_OP_DIV:
        return js_mk_num(x / y);
    case JS_OP_MOD:
        return js_mk_num(js_mod_num(x, y));
    case JS_OP_POW:
        return js_mk_num(js_pow_num(x, y));
    default:
        break;
    }
    // The bitwise and shift operators work on the ToInt32 images of both numbers.
    int32_t i = js_dbl_to_int32(x), j = js_dbl_to_int32(y);
    switch (op) {
    case JS_OP_BITAND:
        return js_mk_num(i & j);
    case JS_OP_BITOR:
        return js_mk_num(i | j);
    case JS_OP_BITXOR:
        return js_mk_num(i ^ j);
    case JS_OP_SHL:
        // The shift count keeps only its low five bits, so 1 << 33 shifts by 1 and gives 2.
        // Shifting as uint32 keeps the left shift defined when bits move into the sign.
        return js_mk_num((int32_t)((uint32_t)i << (j & 31)));
    case JS_OP_SAR:
        return js_mk_num(i >> (j & 31));
    default:
        // This is the unsigned right shift, returned as a double so that -1 >>> 0 yields
        // 4294967295.
        return js_mk_num((double)((uint32_t)i >> (j & 31)));
    }
}

// ---- comparison ----

JsValue js_compare_slow(int op, JsValue a, JsValue b) {
    // operands are evaluated left to right; for > and >= ECMAScript swaps only the comparison
    JsValue pa = to_primitive(a, 1);
    JsValue pb;
    try {
        pb = to_primitive(b, 1);
    } catch (...) {
        js_dispose_value(&pa);
        throw;
    }
    struct Drop {
        JsValue x, y;
        ~Drop() {
            js_dispose_value(&x);
            js_dispose_value(&y);
        }
    } drop{pa, pb};
    // Two strings compare with str_compare; if either side is not a string, both go through
    // to_number.
    if (pa.tag == JS_STRING && pb.tag == JS_STRING) {
        int c = str_compare(pa.as.str, pb.as.str);
        switch (op) {
        case JS_CMP_LT:
            return js_mk_bool(c < 0);
        case JS_CMP_LTE:
            return js_mk_bool(c <= 0);
        case JS_CMP_GT:
            return js_mk_bool(c > 0);
        default:
            return js_mk_bool(c >= 0);
        }
    }
    // If either number is NaN, all four comparisons give false.
    double x = to_number(pa), y = to_number(pb);
    switch (op) {
    case JS_CMP_LT:
        return js_mk_bool(x < y);
    case JS_CMP_LTE:
        return js_mk_bool(x <= y);
    case JS_CMP_GT:
        return js_mk_bool(x > y);
    default:
        return js_mk_bool(x >= y);
    }
}

// Both operands are read as strings, so callers must pass two string values.
bool js_strict_eq_slow(JsValue a, JsValue b) { return str_equal(a.as.str, b.as.str); }

bool js_loose_eq_slow(JsValue a, JsValue b) {
    // Holes count as undefined and functions as objects, so mixed pairs such as a function and an
    // object take the same-type path.
    JsTag ta = a.tag == JS_HOLE ? JS_UNDEFINED : a.tag;
    JsTag tb = b.tag == JS_HOLE ? JS_UNDEFINED : b.tag;
    if (ta == JS_FUNCTION) ta = JS_OBJECT;
    if (tb == JS_FUNCTION) tb = JS_OBJECT;
    if (ta == tb) {
        a.tag = ta;
        b.tag = tb;
        // Two objects are loosely equal only when they are the same cell.
        if (ta == JS_OBJECT) return a.as.cell == b.as.cell;
        return js_strict_equals(a, b);
    }
    bool na = ta == JS_UNDEFINED || ta == JS_NULL;
    bool nb = tb == JS_UNDEFINED || tb == JS_NULL;
    // null and undefined equal each other and nothing else.
    if (na || nb) return na && nb;
    if (ta == JS_NUMBER && tb == JS_STRING) return a.as.num == string_to_number(b.as.str);
    if (ta == JS_STRING && tb == JS_NUMBER) return string_to_number(a.as.str) == b.as.num;
    // Booleans become 0 or 1 and the comparison runs again. For true == "1", that becomes 1 ==
    // "1", then 1 == 1, which is true.
    if (ta == JS_BOOL) return js_loose_eq_slow(js_mk_num(a.as.b ? 1 : 0), b);
    if (tb == JS_BOOL) return js_loose_eq_slow(a, js_mk_num(b.as.b ? 1 : 0));
    // An object against a number, string or symbol converts with the default hint and compares
    // again.
    if (ta == JS_OBJECT && (tb == JS_NUMBER || tb == JS_STRING || tb == JS_SYMBOL)) {
        JsValue p = to_primitive(a, 0);
        bool r = js_loose_eq_slow(p, b);
        js_dispose_value(&p);
        return r;
    }
    if (tb == JS_OBJECT && (ta == JS_NUMBER || ta == JS_STRING || ta == JS_SYMBOL)) {
        JsValue p = to_primitive(b, 0);
        bool r = js_loose_eq_slow(a, p);
        js_dispose_value(&p);
        return r;
    }
    // Every other mixed pair, such as a symbol against a number, is unequal.
    return false;
}

bool same_value_zero(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) {
        // NaN equals NaN here, and +0 equals -0.
        if (a.as.num != a.as.num) return b.as.num != b.as.num;
        return a.as.num == b.as.num;
    }
    return js_strict_equals(a, b);
}

bool same_value(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) {
        if (a.as.num != a.as.num) return b.as.num != b.as.num;
        // Unlike same_value_zero, zeros of opposite sign differ here.
        if (a.as.num == 0 && b.as.num == 0) return std::signbit(a.as.num) == std::signbit(b.as.num);
        return a.as.num == b.as.num;
    }
    return js_strict_equals(a, b);
}

// ---- typeof, instanceof, in, delete ----

JsValue js_typeof(JsValue v) {
    JsAtom a;
    switch (v.tag) {
    case JS_UNDEFINED:
    case JS_HOLE:
        a = ATOM_undefined;
        break;
    case JS_NULL:
    case JS_OBJECT:
        a = ATOM_object;
        break;
    case JS_BOOL:
        a = ATOM_boolean;
        break;
    case JS_NUMBER:
        a = ATOM_number;
        break;
    case JS_STRING:
        a = ATOM_string;
        break;
    case JS_SYMBOL:
        a = ATOM_symbol;
        break;
    // JS_FUNCTION, and any other tag not listed, reports "function".
    default:
        a = ATOM_function;
        break;
    }
    return str_value(atom_string(a));
}

bool qor_instanceof(JsValue v, JsValue ctor) {
    // A non-function right side works only if it is an object with a callable Symbol.hasInstance;
    // anything else throws.
    if (ctor.tag != JS_FUNCTION) {
        if (is_obj(ctor)) {
            JsValue h = obj_get(ctor.as.obj, sym_atom(SYM_hasInstance), ctor);
            if (h.tag == JS_FUNCTION) {
                JsValue r = fn_call(h, ctor, 1, &v);
                bool b = js_truthy(r);
                js_dispose_value(&r);
                js_dispose_value(&h);
                return b;
            }
            js_dispose_value(&h);
        }
        qor_throw_type_error("Right-hand side of 'instanceof' is not callable");
    }
    JsFunction* f = ctor.as.func;
    // A class's own Symbol.hasInstance (a static method, or one it inherits from a class it extends)
    // decides; Function.prototype's, which cannot be replaced, is the test below.
    const JsAtom has_instance = sym_atom(SYM_hasInstance);
    const JsObject* fn_proto = proto_obj(QOR_PROTO_FUNCTION);
    // The walk looks for an own Symbol.hasInstance on the function or its ancestors, stopping at
    // Function.prototype or a K_HOST object. Once one is found, the property is read through f, so
    // an inherited method receives ctor as its receiver.
    for (const JsObject* o = f; o && o != fn_proto && o->kind != K_HOST; o = o->proto) {
        if (prop_find(o, has_instance) < 0) continue;
        JsValue h = obj_get(f, has_instance, ctor);
        // An undefined or null hasInstance falls through to the prototype-chain test.
        if (h.tag == JS_UNDEFINED || h.tag == JS_NULL) break;
        if (h.tag != JS_FUNCTION) {
            js_dispose_value(&h);
            qor_throw_type_error("Symbol.hasInstance is not a function");
        }
        struct Drop {
            JsValue v;
            ~Drop() { js_dispose_value(&v); }
        } keep{h};
        JsValue r = fn_call(h, ctor, 1, &v);
        bool b = js_truthy(r);
        js_dispose_value(&r);
        return b;
    }
    // Bound functions defer to their target function.
    if (f->fkind == FN_BOUND) return qor_instanceof(v, f->bound->target);
    if (!is_obj(v)) return false;
    JsValue p = obj_get(f, ATOM_prototype, ctor);
    if (!is_obj(p)) {
        js_dispose_value(&p);
        qor_throw_type_error("Function has non-object prototype 'undefined' in instanceof check");
    }
    bool found = false;
    // The search starts at v's prototype, not v itself, so an object never counts as an instance
    // just because it is ctor.prototype.
    for (JsObject* o = v.as.obj->proto; o; o = o->proto)
        if (o == p.as.obj) {
            found = true;
            break;
        }
    js_dispose_value(&p);
    return found;
}

JsValue js_instanceof(JsValue v, JsValue ctor) { return js_mk_bool(qor_instanceof(v, ctor)); }

JsValue js_in(JsValue key, JsValue obj) {
    if (!is_obj(obj)) {
        // The key is rendered only for the message; symbols use the brief form because qor_to_utf8
        // throws on them.
        std::string k = key.tag == JS_SYMBOL ? brief_utf8(key) : qor_to_utf8(key);
        std::string o = brief_utf8(obj);
        qor_throw_type_error("Cannot use 'in' operator to search for '%s' in %s", k.c_str(), o.c_str());
    }
    JsAtom a = atom_find_value(key);
    // If the key never received an atom, no property can have it, so the answer is false without
    // interning.
    if (a == ATOM_NONE) return js_mk_bool(false);
    return js_mk_bool(obj_has(obj.as.obj, a));
}

JsValue js_delete(JsValue obj, JsValue key) {
    if (obj.tag == JS_UNDEFINED || obj.tag == JS_NULL) {
        qor_throw_type_error("Cannot convert undefined or null to object");
    }
    // Deleting from any other primitive reports true without converting it, as does a key with no
    // atom.
    if (!is_obj(obj)) return js_mk_bool(true);
    JsAtom a = atom_find_value(key);
    if (a == ATOM_NONE) return js_mk_bool(true);
    return js_mk_bool(obj_delete(obj.as.obj, a));
}

// ---- short descriptions for messages ----

JsValue inspect_brief(JsValue v) {
    // The result is short text for messages. Strings are returned as is, symbols become
    // "Symbol(desc)" with empty parentheses when there is no string description, and other
    // primitives go through to_string.
    switch (v.tag) {
    case JS_STRING:
        return js_clone_value(v);
    case JS_SYMBOL: {
        StrBuilder b;
        b.ascii("Symbol(");
        if (v.as.sym->description.tag == JS_STRING) b.str(v.as.sym->description.as.str);
        b.ascii(")");
        return b.finish_value();
    }
    case JS_OBJECT: {
        if (v.as.obj->kind == K_ARRAY) return str_js("[object Array]");
        return str_js("#<Object>");
    }
    case JS_FUNCTION:
        return str_js("function");
    default:
        return to_string(v);
    }
}

std::string describe_for_error(JsValue v) {
    // Strings are shown in double quotes, and nameless functions are shown as "(anonymous
    // function)". Numbers, booleans and symbols fall to brief_utf8.
    switch (v.tag) {
    case JS_UNDEFINED:
    case JS_HOLE:
        return "undefined";
    case JS_NULL:
        return "null";
    case JS_STRING: {
        std::string s = "\"";
        str_to_utf8(v.as.str, s);
        return s + "\"";
    }
    case JS_FUNCTION: {
        std::string n = qor_function_name(v);
        return n.empty() ? "(anonymous function)" : n;
    }
    case JS_OBJECT: {
        if (v.as.obj->kind == K_ARRAY) return "object";
        return "object";
    }
    default:
        return brief_utf8(v);
    }
}
