// The util module (format, formatWithOptions, inspect, isDeepStrictEqual, inherits, deprecate, types and the
// old is* tests) and the deep equality that assert shares.
#include "node_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

using Hold = QorHold;

// ---- deep equality ----------------------------------------------------------------------------------------

struct DeepCtx {
    // Chooses the strict rules: signed zeros and NaN are told apart, prototypes must match, symbol
    // keys count, and loose == between primitives is never used.
    bool strict;
    // key_check pushes a pair just before it compares the contents and pops it afterwards, even
    // when a getter throws, so the list only holds the comparisons still under way.
    std::vector<std::pair<JsCell*, JsCell*>> in_progress; // pairs being compared: a cycle counts as equal
};

// Declared ahead because set_equiv, map_equiv and obj_equiv call back into it for nested values.
bool inner_equal(DeepCtx& c, JsValue a, JsValue b);

// Functions count as objects here, so in Sets and Maps they fall to the deep matching pass instead
// of failing at once in strict mode.
bool is_object_value(JsValue v) { return v.tag == JS_OBJECT || v.tag == JS_FUNCTION; }

// Inherited and non-enumerable properties count as absent, so a key that b has only on its
// prototype fails key_check.
bool enumerable_own(JsValue obj, JsAtom key) {
    QorPropDesc d;
    return qor_get_own_property(obj, key, &d) && (d.flags & QOR_PROP_ENUMERABLE);
}

// Keeps only enumerable own keys; with non_index it drops array indexes, so for [1, 2] with an
// extra property x only x is returned and the elements are left to the index loop in obj_equiv.
std::vector<JsAtom> own_keys(JsValue v, bool strings, bool symbols, bool non_index) {
    std::vector<JsAtom> all, out;
    qor_own_keys(v, all, (strings ? QOR_KEYS_STRINGS : 0) | (symbols ? QOR_KEYS_SYMBOLS : 0) | QOR_KEYS_ENUMERABLE_ONLY);
    for (JsAtom k : all)
        if (!(non_index && qor_atom_is_index(k))) out.push_back(k);
    return out;
}

// Fetches the method once per prototype and slot from the built-in prototype, keeps it alive
// through qor_node_keep and reuses it, so a has or get defined on the instance itself is not what
// gets called.
JsValue proto_method(QorProtoId id, const char* name) {
    static JsValue cache[QOR_PROTO_COUNT][3];
    int slot = name[0] == 'h' ? 0 : name[0] == 'g' ? 1 : 2; // has, get, getTime
    JsValue& c = cache[id][slot];
    if (c.tag == JS_UNDEFINED) c = qor_node_keep(qor_get(qor_proto(id), name));
    return c;
}

// Membership uses the collection's own has, so it finds identical entries (SameValueZero) and
// never deeply equal ones.
bool coll_has(JsValue coll, JsValue key, bool map) {
    JsValue arg = key;
    Hold r(qor_call(proto_method(map ? QOR_PROTO_MAP : QOR_PROTO_SET, "has"), coll, 1, &arg));
    return js_truthy(r.v);
}

// Returns an owned value; callers wrap it in Hold.
JsValue map_get(JsValue map, JsValue key) {
    JsValue arg = key;
    return qor_call(proto_method(QOR_PROTO_MAP, "get"), map, 1, &arg);
}

// Owns clones of every entry; the destructor frees them on every return path, including the early
// false returns in set_equiv and map_equiv.
struct Entries {
    std::vector<JsValue> keys, values;
    ~Entries() {
        qor_values_release(keys);
        qor_values_release(values);
    }
};

// Clones each key and value so that they outlive the iteration and stay valid while nested
// comparisons run.
bool collect(void* p, JsValue k, JsValue v) {
    Entries* e = static_cast<Entries*>(p);
    e->keys.push_back(js_clone_value(k));
    e->values.push_back(js_clone_value(v));
    return true;
}

// Two passes: entries of a that b holds identically are matched at once, and the rest wait as
// pending. Then each entry of b that a lacks must pair off with a distinct pending entry by deep
// equality. For example, with a = {{x:1}, 2} and b = {{x:1}, 2}, 2 matches by has, a's {x:1} goes
// pending, and b's {x:1} matches it deeply and removes it.
bool set_equiv(DeepCtx& c, JsValue a, JsValue b) {
    Entries ea, eb;
    qor_collection_foreach(a, collect, &ea);
    qor_collection_foreach(b, collect, &eb);
    std::vector<JsValue> pending; // entries of a without an identical entry in b
    for (JsValue v : ea.keys) {
        if (coll_has(b, v, false)) continue;
        // In strict mode a primitive cannot be deeply equal to anything but itself, so a miss ends
        // the comparison.
        if (!is_object_value(v) && c.strict) return false;
        pending.push_back(v);
    }
    // inner_equal already checked that the sizes are equal, so if every entry of a is in b the
    // sets are equal.
    if (pending.empty()) return true;
    for (JsValue v : eb.keys) {
        if (coll_has(a, v, false)) continue;
        if (!is_object_value(v) && c.strict) return false;
        // Erasing the match keeps one entry of a from pairing with two entries of b.
        auto it = std::find_if(pending.begin(), pending.end(), [&](JsValue p) { return inner_equal(c, p, v); });
        if (it == pending.end()) return false;
        pending.erase(it);
    }
    return pending.empty();
}

// Primitive keys found in both maps compare their values directly: a mismatch fails at once in
// strict mode and goes pending in loose mode. Object keys and keys missing from b go pending,
// except that a missing primitive key fails in strict mode. The second pass matches each remaining
// entry of b to a pending entry with deep-equal key and value.
bool map_equiv(DeepCtx& c, JsValue a, JsValue b) {
    Entries ea, eb;
    qor_collection_foreach(a, collect, &ea);
    qor_collection_foreach(b, collect, &eb);
    std::vector<size_t> pending; // indexes into ea
    for (size_t i = 0; i < ea.keys.size(); ++i) {
        JsValue k = ea.keys[i];
        if (!is_object_value(k) && coll_has(b, k, true)) {
            Hold item(map_get(b, k));
            if (inner_equal(c, ea.values[i], item.v)) continue;
            if (c.strict) return false;
        } else if (!is_object_value(k) && c.strict) {
            return false;
        }
        pending.push_back(i);
    }
    // The sizes are equal, so having every entry of a settled means every entry of b is too.
    if (pending.empty()) return true;
    for (size_t j = 0; j < eb.keys.size(); ++j) {
        JsValue k = eb.keys[j];
        // An entry of b whose key a holds with a deep-equal value was already accounted for in the
        // first pass.
        if (!is_object_value(k) && coll_has(a, k, true)) {
            Hold item(map_get(a, k));
            if (inner_equal(c, item.v, eb.values[j])) continue;
        }
        auto it = std::find_if(pending.begin(), pending.end(), [&](size_t i) {
            return inner_equal(c, ea.keys[i], k) && inner_equal(c, ea.values[i], eb.values[j]);
        });
        if (it == pending.end()) return false;
        pending.erase(it);
    }
    return pending.empty();
}

// Reads both properties through any getters, then compares them deeply.
bool values_equal_at(DeepCtx& c, JsValue a, JsValue b, JsAtom key) {
    Hold x(qor_get_atom(a, key));
    Hold y(qor_get_atom(b, key));
    return inner_equal(c, x.v, y.v);
}

// Tells obj_equiv which element comparison to run after the named keys.
enum Iteration { kNoIterator, kIsArray, kIsSet, kIsMap };

// Named keys go first, then the elements. For arrays, a hole must match a hole: [1,,3] against
// [1,undefined,3] fails at index 1, because only b has that index as its own.
bool obj_equiv(DeepCtx& c, JsValue a, JsValue b, const std::vector<JsAtom>& keys, Iteration it) {
    for (JsAtom k : keys)
        if (!values_equal_at(c, a, b, k)) return false;
    if (it == kIsArray) {
        uint32_t len = qor_arr_length(a);
        for (uint32_t i = 0; i < len; ++i) {
            JsAtom k = qor_atom_from_index(i);
            bool ha = qor_has_own(a, k), hb = qor_has_own(b, k);
            if (ha != hb) return false;
            if (ha && !values_equal_at(c, a, b, k)) return false;
        }
    } else if (it == kIsSet) {
        // Sets and Maps return their element result directly, since their keys were already
        // compared above.
        return set_equiv(c, a, b);
    } else if (it == kIsMap) {
        return map_equiv(c, a, b);
    }
    return true;
}

// Callers that pass array_like=true have already gathered the keys. Otherwise a's enumerable own
// string keys are used, b must hold each of them and have as many, and in strict mode the symbol
// keys must match in the same way and are added to the list to compare.
bool key_check(DeepCtx& c, JsValue a, JsValue b, Iteration it, std::vector<JsAtom> keys, bool array_like) {
    // keys is taken by value, so the symbols appended below never change the caller's vector.
    if (!array_like) keys = own_keys(a, true, false, false);
    for (JsAtom k : keys)
        if (!enumerable_own(b, k)) return false;
    if (!array_like) {
        if (keys.size() != own_keys(b, true, false, false).size()) return false;
        if (c.strict) {
            std::vector<JsAtom> sa = own_keys(a, false, true, false), sb = own_keys(b, false, true, false);
            if (sa.size() != sb.size()) return false;
            for (JsAtom k : sa) {
                if (!enumerable_own(b, k)) return false;
                keys.push_back(k);
            }
        }
    }
    // Pairs are compared by cell identity; meeting a pair that is still being compared ends the
    // recursion on a cycle.
    auto pair = std::make_pair(a.as.cell, b.as.cell);
    if (std::find(c.in_progress.begin(), c.in_progress.end(), pair) != c.in_progress.end()) return true;
    c.in_progress.push_back(pair);
    bool eq;
    // Pops the pair before rethrowing, so an exception from a getter leaves in_progress balanced.
    try {
        eq = obj_equiv(c, a, b, keys, it);
    } catch (...) {
        c.in_progress.pop_back();
        throw;
    }
    c.in_progress.pop_back();
    return eq;
}

// Counts both values of the error kind and any value qor_is_error accepts.
bool is_error_like(JsValue v) { return qor_kind(v) == QOR_KIND_ERROR || qor_is_error(v); }

// Lists the kinds that inner_equal compares in their own way; a plain object is never equal to one
// of them.
bool special_kind(QorKind k) {
    return k == QOR_KIND_ARRAY || k == QOR_KIND_SET || k == QOR_KIND_MAP || k == QOR_KIND_DATE ||
           k == QOR_KIND_REGEXP || k == QOR_KIND_BOOLEAN || k == QOR_KIND_NUMBER || k == QOR_KIND_STRING ||
           k == QOR_KIND_SYMBOL || k == QOR_KIND_ERROR;
}

// Object.prototype.toString's tag, from the kind and Symbol.toStringTag.
std::string tag_of(JsValue v) {
    // A string Symbol.toStringTag wins over the kind; a tag that is not a string is ignored.
    Hold t(qor_get_atom(v, qor_atom_from_value(qor_symbol_well_known("toStringTag"))));
    if (t.v.tag == JS_STRING) return qor_str_to_utf8(t.v);
    switch (qor_kind(v)) {
    case QOR_KIND_ARRAY: return "Array";
    case QOR_KIND_FUNCTION: return "Function";
    case QOR_KIND_ERROR: return "Error";
    case QOR_KIND_DATE: return "Date";
    case QOR_KIND_REGEXP: return "RegExp";
    case QOR_KIND_BOOLEAN: return "Boolean";
    case QOR_KIND_NUMBER: return "Number";
    case QOR_KIND_STRING: return "String";
    case QOR_KIND_ARGUMENTS: return "Arguments";
    default: return "Object";
    }
}

// Compares one named property of both values with ===, reading through getters.
bool same_value_prop(JsValue a, JsValue b, const char* name) {
    Hold x(qor_get(a, name)), y(qor_get(b, name));
    return js_strict_equals(x.v, y.v);
}

// Primitives are compared first, then the toString tags, and then a branch per kind. Every object
// path except a failure ends in key_check for the own keys.
bool inner_equal(DeepCtx& c, JsValue a, JsValue b) {
    if (js_strict_equals(a, b)) {
        // === treats 0 and -0 as equal, so strict mode also compares the sign bits: 0 against -0
        // is false when strict and true when loose.
        if (a.tag == JS_NUMBER && a.as.num == 0 && c.strict) return std::signbit(a.as.num) == std::signbit(b.as.num);
        return true;
    }
    if (a.tag == JS_STRING && b.tag == JS_STRING && qor_str_to_utf16(a) == qor_str_to_utf16(b)) return true;
    if (c.strict) {
        // Reaching this point, numbers that are not === can only be equal when both are NaN.
        if (a.tag == JS_NUMBER) return b.tag == JS_NUMBER && std::isnan(a.as.num) && std::isnan(b.as.num);
        // Needs two JS_OBJECT values, so two distinct functions, or a primitive against an object,
        // are unequal.
        if (a.tag != JS_OBJECT || b.tag != JS_OBJECT) return false;
        // Strict mode also needs the same prototype, so an object and an instance of a class with
        // the same fields differ.
        Hold pa(qor_get_prototype(a)), pb(qor_get_prototype(b));
        if (!js_strict_equals(pa.v, pb.v)) return false;
    } else {
        if (a.tag != JS_OBJECT) {
            if (b.tag != JS_OBJECT) {
                if (a.tag == JS_NUMBER && b.tag == JS_NUMBER && std::isnan(a.as.num) && std::isnan(b.as.num)) return true;
                // Loose mode falls back to ==, so 1 and '1' are equal and NaN is equal to NaN.
                return js_loose_equals(a, b);
            }
            // A primitive against an object is unequal even when == would coerce them to match.
            return false;
        }
        if (b.tag != JS_OBJECT) return false;
    }
    // Different tags, such as an array against an arguments object, fail before any contents are
    // compared.
    if (tag_of(a) != tag_of(b)) return false;
    QorKind ka = qor_kind(a), kb = qor_kind(b);
    // Arrays need equal lengths and the same number of non-index keys, symbols included when
    // strict. Their elements are then compared index by index in obj_equiv.
    if (ka == QOR_KIND_ARRAY) {
        if (kb != QOR_KIND_ARRAY || qor_arr_length(a) != qor_arr_length(b)) return false;
        std::vector<JsAtom> k1 = own_keys(a, true, c.strict, true), k2 = own_keys(b, true, c.strict, true);
        if (k1.size() != k2.size()) return false;
        return key_check(c, a, b, kIsArray, k1, true);
    }
    // Byte containers compare raw bytes, except float typed arrays in loose mode, which compare
    // numbers.
    if (ka == QOR_KIND_TYPED_ARRAY || ka == QOR_KIND_DATA_VIEW || ka == QOR_KIND_ARRAY_BUFFER) {
        size_t n1 = 0, n2 = 0;
        QorTypedKind t1 = QOR_TA_UINT8, t2 = QOR_TA_UINT8;
        uint8_t* p1 = ka == QOR_KIND_ARRAY_BUFFER ? qor_array_buffer_data(a, &n1) : qor_typed_array_data(a, &n1, &t1);
        uint8_t* p2 = kb == QOR_KIND_ARRAY_BUFFER ? qor_array_buffer_data(b, &n2) : qor_typed_array_data(b, &n2, &t2);
        // The kinds must match, b must yield data and the byte lengths must be equal.
        if (kb != ka || !p2 || n1 != n2) return false;
        // For example, loose Float64Array [0] against [-0] is equal though the bytes differ, while
        // [NaN] against [NaN] is unequal here but equal under memcmp in strict mode when the bits
        // match.
        if (!c.strict && (t1 == QOR_TA_FLOAT32 || t1 == QOR_TA_FLOAT64) && ka == QOR_KIND_TYPED_ARRAY) {
            // loose equality compares the numbers: 0 equals -0, NaN equals nothing
            uint32_t n = qor_to_uint32(Hold(qor_get(a, "length")).v);
            for (uint32_t i = 0; i < n; ++i) {
                Hold x(qor_get_index(a, i)), y(qor_get_index(b, i));
                if (!(x.v.as.num == y.v.as.num)) return false;
            }
        } else if (std::memcmp(p1, p2, n1) != 0) {
            return false;
        }
        // Only the non-index keys remain to compare, because the bytes have already covered the
        // elements.
        std::vector<JsAtom> k1 = own_keys(a, true, c.strict, true), k2 = own_keys(b, true, c.strict, true);
        if (k1.size() != k2.size()) return false;
        return key_check(c, a, b, kNoIterator, k1, true);
    }
    // Equal sizes come first; key_check then compares the string keys before obj_equiv matches the
    // elements.
    if (ka == QOR_KIND_SET || ka == QOR_KIND_MAP) {
        if (kb != ka || qor_collection_size(a) != qor_collection_size(b)) return false;
        return key_check(c, a, b, ka == QOR_KIND_SET ? kIsSet : kIsMap, {}, false);
    }
    if (ka == QOR_KIND_DATE) {
        if (kb != QOR_KIND_DATE) return false;
        // Equal time values, or both invalid, then fall through to the key comparison.
        double x = qor_date_value(a), y = qor_date_value(b);
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    } else if (ka == QOR_KIND_REGEXP) {
        // lastIndex is compared too, so two equal patterns at different match positions differ.
        if (kb != QOR_KIND_REGEXP || !same_value_prop(a, b, "source") || !same_value_prop(a, b, "flags") ||
            !same_value_prop(a, b, "lastIndex"))
            return false;
    } else if (is_error_like(a)) {
        if (!is_error_like(b)) return false;
        // Enumerability of message and name must agree. Non-enumerable ones are compared here, and
        // enumerable ones later with the other keys in key_check.
        for (const char* k : {"message", "name"}) {
            JsAtom atom = qor_atom(k);
            bool e1 = enumerable_own(a, atom);
            if (e1 != enumerable_own(b, atom)) return false;
            if (!e1 && !same_value_prop(a, b, k)) return false;
        }
    } else if (ka == QOR_KIND_BOOLEAN || ka == QOR_KIND_NUMBER || ka == QOR_KIND_STRING || ka == QOR_KIND_SYMBOL) {
        if (kb != ka) return false;
        Hold x(qor_primitive_value(a)), y(qor_primitive_value(b));
        if (ka == QOR_KIND_NUMBER) {
            double p = x.v.as.num, q = y.v.as.num;
            // Boxed numbers compare like Object.is: new Number(0) against new Number(-0) is
            // unequal even in loose mode, and two boxed NaNs are equal.
            if (!(p == q && std::signbit(p) == std::signbit(q)) && !(std::isnan(p) && std::isnan(q))) return false;
        } else if (ka == QOR_KIND_STRING) {
            if (qor_str_to_utf16(x.v) != qor_str_to_utf16(y.v)) return false;
        } else if (!js_strict_equals(x.v, y.v)) {
            return false;
        }
    } else if (special_kind(kb) || is_error_like(b)) {
        // a is a plain object here, so b being special or error-like means the two differ.
        return false;
    }
    // Every object that is not rejected above ends in the generic own-key comparison.
    return key_check(c, a, b, kNoIterator, {}, false);
}

// ---- util members -------------------------------------------------------------------------------------

JsValue u_format(int argc, JsValue* argv) { return qor_str_utf8(qor_format(argc, argv)); }

// The first argument must be an object of inspect options; the arguments after it are formatted
// with those options.
JsValue u_format_with_options(int argc, JsValue* argv) {
    JsValue opts = qor_node_arg(argc, argv, 0);
    if (!qor_is_object(opts)) qor_node_throw_arg_type("inspectOptions", "of type object", opts);
    QorInspectOptions o;
    qor_inspect_read_options(opts, &o);
    return qor_str_utf8(qor_format(argc > 0 ? argc - 1 : 0, argv + 1, &o));
}

// Strict deep equality of the first two arguments; missing arguments come from qor_node_arg.
JsValue u_is_deep_strict_equal(int argc, JsValue* argv) {
    return JS_BOOL(qor_deep_equal(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), true));
}

// Both constructors and superCtor.prototype are checked before anything changes. Then super_ is
// defined on ctor and ctor.prototype's prototype is set to superCtor.prototype.
JsValue u_inherits(int argc, JsValue* argv) {
    JsValue ctor = qor_node_arg(argc, argv, 0), super_ctor = qor_node_arg(argc, argv, 1);
    if (!qor_is_callable(ctor)) qor_node_throw_arg_type("ctor", "of type function", ctor);
    if (!qor_is_callable(super_ctor)) qor_node_throw_arg_type("superCtor", "of type function", super_ctor);
    Hold sp(qor_get(super_ctor, "prototype"));
    if (!qor_is_object(sp.v)) qor_node_throw_arg_type("superCtor.prototype", "of type object", sp.v);
    qor_define_cstr(ctor, "super_", js_clone_value(super_ctor), QOR_PROP_DEFAULT);
    Hold p(qor_get(ctor, "prototype"));
    qor_set_prototype(p.v, sp.v);
    return JsValue();
}

// deprecate(fn, msg): the wrapper warns once, then calls fn with the same `this` and arguments.
JsValue deprecated_call(int argc, JsValue* argv) {
    // The wrapper keeps its state in hidden properties on itself, so each wrapper warns once,
    // independently of the others.
    JsValue self = qor_callee();
    Hold warned(qor_get(self, "__qor_warned"));
    if (!js_truthy(warned.v)) {
        qor_define_cstr(self, "__qor_warned", JS_BOOL(true), QOR_PROP_HIDDEN);
        Hold msg(qor_get(self, "__qor_msg"));
        // The warning goes to file descriptor 2 with the process id, in Node's format.
        qor_out_write(2, "(node:" + std::to_string((long)::getpid()) + ") DeprecationWarning: " + qor_to_utf8(msg.v) +
                             "\n(Use `node --trace-deprecation ...` to show where the warning was created)\n");
    }
    Hold fn(qor_get(self, "__qor_fn"));
    // Passes this and the arguments through unchanged and returns fn's result.
    return qor_call(fn.v, qor_this(), argc, argv);
}

// The wrapper takes fn's name and reports length 0.
JsValue u_deprecate(int argc, JsValue* argv) {
    JsValue fn = qor_node_arg(argc, argv, 0);
    if (!qor_is_callable(fn)) qor_node_throw_arg_type("fn", "of type function", fn);
    // The wrapper is a native function whose state lives in the hidden properties defined below.
    JsValue w = js_native_fn(deprecated_call, qor_function_name(fn).c_str(), 0);
    qor_define_cstr(w, "__qor_fn", js_clone_value(fn), QOR_PROP_HIDDEN);
    qor_define_cstr(w, "__qor_msg", js_clone_value(qor_node_arg(argc, argv, 1)), QOR_PROP_HIDDEN);
    return w;
}

// Kind of the first argument, as given by qor_node_arg.
QorKind kind_arg(int argc, JsValue* argv) { return qor_kind(qor_node_arg(argc, argv, 0)); }

// Defines a native test where v is the first argument and k is its kind; the void casts keep tests
// that use only one of them from warning.
#define QOR_KIND_TEST(fn, expr)                        \
    JsValue fn(int argc, JsValue* argv) {              \
        JsValue v = qor_node_arg(argc, argv, 0);       \
        QorKind k = kind_arg(argc, argv);              \
        (void)v;                                       \
        (void)k;                                       \
        return JS_BOOL(expr);                          \
    }
// Each test below returns a boolean for the first argument only.
QOR_KIND_TEST(t_is_date, k == QOR_KIND_DATE)
QOR_KIND_TEST(t_is_regexp, k == QOR_KIND_REGEXP)
QOR_KIND_TEST(t_is_map, k == QOR_KIND_MAP)
QOR_KIND_TEST(t_is_set, k == QOR_KIND_SET)
QOR_KIND_TEST(t_is_weakmap, k == QOR_KIND_WEAKMAP)
QOR_KIND_TEST(t_is_weakset, k == QOR_KIND_WEAKSET)
QOR_KIND_TEST(t_is_native_error, k == QOR_KIND_ERROR)
QOR_KIND_TEST(t_is_number_object, k == QOR_KIND_NUMBER)
QOR_KIND_TEST(t_is_string_object, k == QOR_KIND_STRING)
QOR_KIND_TEST(t_is_boolean_object, k == QOR_KIND_BOOLEAN)
QOR_KIND_TEST(t_is_symbol_object, k == QOR_KIND_SYMBOL)
QOR_KIND_TEST(t_is_boxed, k == QOR_KIND_NUMBER || k == QOR_KIND_STRING || k == QOR_KIND_BOOLEAN || k == QOR_KIND_SYMBOL)
QOR_KIND_TEST(t_is_arguments, k == QOR_KIND_ARGUMENTS)
QOR_KIND_TEST(t_is_uint8, qor_is_buffer(v))
QOR_KIND_TEST(t_is_typed_array, k == QOR_KIND_TYPED_ARRAY)
QOR_KIND_TEST(t_is_view, k == QOR_KIND_TYPED_ARRAY || k == QOR_KIND_DATA_VIEW)
QOR_KIND_TEST(t_is_data_view, k == QOR_KIND_DATA_VIEW)
QOR_KIND_TEST(t_is_array_buffer, k == QOR_KIND_ARRAY_BUFFER)
QOR_KIND_TEST(t_false, false)
QOR_KIND_TEST(u_is_array, qor_is_array(v))
QOR_KIND_TEST(u_is_boolean, v.tag == JS_BOOL)
QOR_KIND_TEST(u_is_null, v.tag == JS_NULL)
QOR_KIND_TEST(u_is_null_or_undefined, v.tag == JS_NULL || v.tag == JS_UNDEFINED)
QOR_KIND_TEST(u_is_number, v.tag == JS_NUMBER)
QOR_KIND_TEST(u_is_string, v.tag == JS_STRING)
QOR_KIND_TEST(u_is_symbol, v.tag == JS_SYMBOL)
QOR_KIND_TEST(u_is_undefined, v.tag == JS_UNDEFINED)
QOR_KIND_TEST(u_is_object, v.tag == JS_OBJECT)
QOR_KIND_TEST(u_is_function, v.tag == JS_FUNCTION)
QOR_KIND_TEST(u_is_primitive, v.tag != JS_OBJECT && v.tag != JS_FUNCTION)
QOR_KIND_TEST(u_is_error, k == QOR_KIND_ERROR || (qor_is_object(v) && qor_is_error(v)))
#undef QOR_KIND_TEST

JsValue t_is_map_iterator(int argc, JsValue* argv) {
    JsValue v = qor_node_arg(argc, argv, 0);
    // Iterators are told apart by prototype identity: only objects whose prototype is the built-in
    // Map iterator prototype pass.
    if (qor_kind(v) != QOR_KIND_ITERATOR) return JS_BOOL(false);
    Hold p(qor_get_prototype(v));
    return JS_BOOL(js_strict_equals(p.v, qor_proto(QOR_PROTO_MAP_ITERATOR)));
}

JsValue t_is_set_iterator(int argc, JsValue* argv) {
    JsValue v = qor_node_arg(argc, argv, 0);
    // Same test as isMapIterator, against the Set iterator prototype.
    if (qor_kind(v) != QOR_KIND_ITERATOR) return JS_BOOL(false);
    Hold p(qor_get_prototype(v));
    return JS_BOOL(js_strict_equals(p.v, qor_proto(QOR_PROTO_SET_ITERATOR)));
}

JsValue t_is_promise(int argc, JsValue* argv) { return JS_BOOL(qor_is_promise(qor_node_arg(argc, argv, 0))); }

// isArrayBuffer and isAnyArrayBuffer share one test, and isProxy, isAsyncFunction,
// isGeneratorFunction and isGeneratorObject return false for every value.
JsValue make_types() {
    JsValue t = qor_obj_new();
    qor_node_method(t, "isDate", t_is_date, 1);
    qor_node_method(t, "isRegExp", t_is_regexp, 1);
    qor_node_method(t, "isMap", t_is_map, 1);
    qor_node_method(t, "isSet", t_is_set, 1);
    qor_node_method(t, "isWeakMap", t_is_weakmap, 1);
    qor_node_method(t, "isWeakSet", t_is_weakset, 1);
    qor_node_method(t, "isNativeError", t_is_native_error, 1);
    qor_node_method(t, "isNumberObject", t_is_number_object, 1);
    qor_node_method(t, "isStringObject", t_is_string_object, 1);
    qor_node_method(t, "isBooleanObject", t_is_boolean_object, 1);
    qor_node_method(t, "isSymbolObject", t_is_symbol_object, 1);
    qor_node_method(t, "isBoxedPrimitive", t_is_boxed, 1);
    qor_node_method(t, "isArgumentsObject", t_is_arguments, 1);
    qor_node_method(t, "isMapIterator", t_is_map_iterator, 1);
    qor_node_method(t, "isSetIterator", t_is_set_iterator, 1);
    qor_node_method(t, "isUint8Array", t_is_uint8, 1);
    qor_node_method(t, "isTypedArray", t_is_typed_array, 1);
    qor_node_method(t, "isArrayBufferView", t_is_view, 1);
    qor_node_method(t, "isDataView", t_is_data_view, 1);
    qor_node_method(t, "isPromise", t_is_promise, 1);
    qor_node_method(t, "isProxy", t_false, 1);
    qor_node_method(t, "isArrayBuffer", t_is_array_buffer, 1);
    qor_node_method(t, "isAnyArrayBuffer", t_is_array_buffer, 1);
    qor_node_method(t, "isAsyncFunction", t_false, 1);
    qor_node_method(t, "isGeneratorFunction", t_false, 1);
    qor_node_method(t, "isGeneratorObject", t_false, 1);
    return t;
}

} // namespace

// Each call starts with a fresh context, so in_progress is empty and calls never share cycle
// state.
bool qor_deep_equal(JsValue a, JsValue b, bool strict) {
    DeepCtx c;
    c.strict = strict;
    return inner_equal(c, a, b);
}

// The legacy isRegExp and isDate reuse the types tests, and inspect is the shared inspect
// function.
JsValue qor_node_module_util() {
    JsValue m = qor_obj_new();
    qor_node_method(m, "format", u_format, 0);
    qor_node_method(m, "formatWithOptions", u_format_with_options, 1);
    qor_node_set(m, "inspect", js_clone_value(qor_inspect_function()));
    qor_node_method(m, "isDeepStrictEqual", u_is_deep_strict_equal, 2);
    qor_node_method(m, "inherits", u_inherits, 2);
    qor_node_method(m, "deprecate", u_deprecate, 2);
    qor_node_set(m, "types", make_types());
    qor_node_method(m, "isArray", u_is_array, 1);
    qor_node_method(m, "isBoolean", u_is_boolean, 1);
    qor_node_method(m, "isNull", u_is_null, 1);
    qor_node_method(m, "isNullOrUndefined", u_is_null_or_undefined, 1);
    qor_node_method(m, "isNumber", u_is_number, 1);
    qor_node_method(m, "isString", u_is_string, 1);
    qor_node_method(m, "isSymbol", u_is_symbol, 1);
    qor_node_method(m, "isUndefined", u_is_undefined, 1);
    qor_node_method(m, "isRegExp", t_is_regexp, 1);
    qor_node_method(m, "isObject", u_is_object, 1);
    qor_node_method(m, "isDate", t_is_date, 1);
    qor_node_method(m, "isError", u_is_error, 1);
    qor_node_method(m, "isFunction", u_is_function, 1);
    qor_node_method(m, "isPrimitive", u_is_primitive, 1);
    return m;
}
