// util.inspect and util.format against Node 20: every case is built here under the name that
// gen_expected.js gives the same value, and the text must match Node's byte for byte.
#include "runtime_node_test_util.h"

#include <cmath>
#include <functional>
#include <map>

using namespace node_test;

namespace {

// One expected output from the included table, matched to a builder by name.
struct ExpectedText {
    const char* name;
    const char* text;
};
struct ExpectedBytes {
    const char* name;
    const char* hex;
    const char* text;
};
#include "runtime_node_expected.inc"

// Sets only the listed indices, then sets length. Every other index below length holds no element:
// holes(3, {{0, 1}, {2, 3}}) leaves index 1 empty, and holes(5, {}) is five holes with no
// elements.
V holes(uint32_t length, std::initializer_list<std::pair<uint32_t, V>> items) {
    V a = own(qor_arr_new());
    // Each item is cloned before release, so the V in items keeps its own reference.
    for (const auto& it : items) qor_set_index(a.borrow(), it.first, it.second.clone().release());
    // length is written after the elements, so it can exceed the highest set index + 1.
    qor_set(a.borrow(), "length", JS_NUM(length));
    return a;
}

// One getter-only property (a), one setter-only property (b) and one with both (c). A default
// JsValue() fills the missing half.
V accessor_obj() {
    V o = obj();
    V g = fn("get"), s = fn("set");
    qor_define_accessor(o.borrow(), qor_atom("a"), g.clone().release(), JsValue(), QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
    qor_define_accessor(o.borrow(), qor_atom("b"), JsValue(), s.clone().release(), QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
    qor_define_accessor(o.borrow(), qor_atom("c"), g.clone().release(), s.clone().release(),
                        QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
    return o;
}

// Native getter for opt_getters: with the getters option on, inspect calls it and the value 7 can
// appear in the output.
JsValue seven(int, JsValue*) { return JS_NUM(7); }

// Used both with default options and with break_length INFINITY, so the same value covers both
// line-breaking settings.
V wide() {
    return obj({{"alpha", str("aaaaaaaa")},
                {"beta", str("bbbbbbbb")},
                {"gamma", str("cccccccc")},
                {"delta", str("dddddddd")},
                {"epsilon", str("eeeeeeee")},
                {"zeta", num(1)}});
}

// Thirty short strings "s0" through "s29".
V strings30() {
    V a = own(qor_arr_new());
    for (int i = 0; i < 30; ++i) qor_arr_push(a.borrow(), qor_str_utf8("s" + std::to_string(i)));
    return a;
}

// A Buffer holding exactly the bytes of s.
V buffer_of(const std::string& s) { return own(qor_buffer_from_bytes(s.data(), s.size())); }

// make builds a fresh value each time it is called. A null options function means the default
// QorInspectOptions are used.
struct Case {
    std::function<V()> make;
    std::function<void(QorInspectOptions&)> options;
};

// Names must match those in kInspectExpected exactly. Values are only built when the test calls
// make.
std::map<std::string, Case> inspect_cases() {
    std::map<std::string, Case> c;
    // A repeated name overwrites the earlier builder through c[name], so the map ends up smaller
    // than the expected table and the size check in the test fails.
    auto add = [&](const char* name, std::function<V()> make, std::function<void(QorInspectOptions&)> o = nullptr) {
        c[name] = Case{std::move(make), std::move(o)};
    };
    // The numbers sit at number-to-text edges. -0.0 is negative zero, and 0.1 + 0.2 is not exactly
    // 0.3. 1e21 and 1e-7 lie past JavaScript's limits (at least 1e21, below 1e-6) where numbers
    // print in exponent form.
    add("num_int", [] { return num(42); });
    add("num_neg_zero", [] { return num(-0.0); });
    add("num_float", [] { return num(0.1 + 0.2); });
    add("num_big", [] { return num(1e21); });
    add("num_small", [] { return num(1e-7); });
    add("num_nan", [] { return num(NAN); });
    add("num_neg_inf", [] { return num(-INFINITY); });
    add("str_simple", [] { return str("hello"); });
    add("str_single_quote", [] { return str("it's"); });
    add("str_both_quotes", [] { return str("a\"b'c"); });
    add("str_all_quotes", [] { return str("a\"b'c`d"); });
    // The explicit length of 22 keeps the embedded \0 and everything after it. Counted: "tab\t" is
    // 4, "nl\n" 7, "nul\0" 11, "bs\\" 14, " cr\r" 18, " vt\v" 22.
    add("str_escapes", [] { return own(qor_str_utf8(std::string("tab\tnl\nnul\0bs\\ cr\r vt\v", 22))); });
    add("str_unicode", [] { return str("h\u00e9llo \u2713 \U0001F600"); });
    // Built from UTF-16 because a high surrogate with no low one after it, and a low one with no
    // high one before it, cannot be written as valid UTF-8.
    add("str_lone_surrogate", [] { return str16(u"\xd800x\xdc00"); });
    // The literal is split before "b" so the hex escape \x85 does not swallow the b as a further
    // hex digit.
    add("str_c1", [] { return str16(u"a\x7f\x85" u"b"); });
    // Twenty x, a newline, then seventy y.
    add("str_long_multiline", [] { return str(std::string(20, 'x') + "\n" + std::string(70, 'y')); });
    add("str_long_newline_end", [] { return str("line one is long enough\nline two is also long enough to wrap the text\n"); });
    add("bool_true", [] { return boolean(true); });
    add("undef", [] { return undef(); });
    add("null", [] { return null(); });
    add("sym", [] { return own(qor_symbol_new("desc")); });
    // Built with no description passed at all.
    add("sym_empty", [] { return own(qor_symbol_new(nullptr)); });
    add("arr_empty", [] { return arr({}); });
    add("arr_small", [] { return arr({num(1), num(2), num(3)}); });
    add("arr_mixed", [] { return arr({num(1), str("a"), boolean(true), null(), undef()}); });
    add("arr_hole_middle", [] { return holes(3, {{0, num(1)}, {2, num(3)}}); });
    add("arr_holes_only", [] { return holes(5, {}); });
    add("arr_hole_first", [] { return holes(2, {{1, num(1)}}); });
    add("arr_holes_two", [] { return holes(4, {{0, num(1)}, {3, num(4)}}); });
    // range(1, 8) holds 1 through 7. arr_101 holds 101 numbers, one more than Node's default
    // maxArrayLength of 100.
    add("arr_7", [] { return range(1, 8); });
    add("arr_26", [] { return range(0, 26); });
    add("arr_101", [] { return range(0, 101); });
    add("arr_neg_floats", [] { return arr({num(-1.5), num(2), num(-300), num(4.25), num(5), num(6), num(7), num(8)}); });
    add("arr_strings_30", strings30);
    add("arr_nested", [] { return arr({arr({num(1), arr({num(2), arr({num(3), arr({num(4)})})})})}); });
    // An array with a non-index property next to its elements.
    add("arr_extra_key", [] {
        V a = arr({num(1), num(2)});
        qor_set(a.borrow(), "foo", qor_str_utf8("bar"));
        return a;
    });
    add("arr_long_strings", [] {
        return arr({str(std::string(30, 'a')), str(std::string(30, 'b')), str(std::string(30, 'c'))});
    });
    add("arr_objects", [] {
        return arr({obj({{"id", num(1)}, {"name", str("a")}}), obj({{"id", num(2)}, {"name", str("b")}})});
    });
    add("obj_empty", [] { return obj(); });
    add("obj_simple", [] { return obj({{"a", num(1)}, {"b", str("x")}}); });
    add("obj_keys", [] {
        // Keys that are not plain identifiers: a hyphen, a leading digit, the empty string and a
        // quote.
        return obj({{"b-c", num(1)}, {"valid_id", num(2)}, {"1abc", num(3)}, {"", num(4)}, {"it's", num(5)}});
    });
    // "1" and "0" are integer-index keys, which JavaScript enumerates in ascending order before
    // string keys. Inserted as 1, 0, x, they come out as 0, 1, x.
    add("obj_index_keys", [] { return obj({{"1", str("a")}, {"0", str("b")}, {"x", str("c")}}); });
    add("obj_nested", [] { return obj({{"a", obj({{"b", obj({{"c", obj({{"d", num(1)}})}})}})}}); });
    add("obj_nested_array", [] { return obj({{"a", obj({{"b", obj({{"c", arr({num(1), num(2)})}})}})}}); });
    add("obj_wide", wide);
    // Objects whose prototype is null, with one key and with none.
    add("obj_null_proto", [] { return obj_proto(JS_NULL(), {{"x", num(1)}}); });
    add("obj_null_proto_empty", [] { return obj_proto(JS_NULL()); });
    add("obj_class", [] { return instance("Foo", {{"x", num(1)}, {"y", str("two")}}); });
    add("obj_class_empty", [] { return instance("Foo"); });
    add("obj_getters", accessor_obj);
    add("obj_symbol_key", [] {
        V o = obj();
        V s = own(qor_symbol_new("k"));
        qor_set_key(o.borrow(), s.borrow(), JS_NUM(1));
        qor_set(o.borrow(), "plain", JS_NUM(2));
        return o;
    });
    add("obj_proto_key", [] {
        V o = obj();
        // __proto__ is created by definition as an own data property with the value 1.
        qor_define(o.borrow(), qor_atom("__proto__"), JS_NUM(1), QOR_PROP_DEFAULT);
        return o;
    });
    add("obj_fn_values", [] { return obj({{"f", fn("f")}, {"g", fn("")}}); });
    add("obj_circular", [] {
        V o = obj({{"name", str("o")}});
        // The object holds a reference to itself under "self".
        qor_set(o.borrow(), "self", o.clone().release());
        return o;
    });
    add("obj_circular_nested", [] {
        V a = obj({{"b", obj()}});
        // b is read back from a, so the "a" set on it lands on the same object a points to.
        V b = own(qor_get(a.borrow(), "b"));
        qor_set(b.borrow(), "a", a.clone().release());
        // a now reaches itself two ways: through a.b.a and through a.c[0].
        qor_set(a.borrow(), "c", arr({a.clone()}).release());
        return a;
    });
    add("obj_two_circular", [] {
        V a = obj();
        V b = obj({{"a", a.clone()}});
        qor_set(a.borrow(), "b", b.clone().release());
        qor_set(a.borrow(), "self", a.clone().release());
        // The outer object reaches the cyclic pair twice: a.b is b and b.a is a, and a also points
        // to itself.
        return obj({{"a", a.clone()}, {"b", b.clone()}});
    });
    add("obj_nested_multiline", [] {
        return obj({{"list", arr({obj({{"id", num(1)}, {"name", str("first item here")}}),
                                  obj({{"id", num(2)}, {"name", str("second item here")}})})},
                    {"total", num(2)}});
    });
    add("obj_undefined_value", [] { return obj({{"a", undef()}}); });
    add("map_empty", [] { return map({}); });
    add("map_simple", [] { return map({{str("a"), num(1)}, {str("b"), obj({{"x", num(1)}})}}); });
    add("set_simple", [] { return set({num(1), str("a"), arr({num(1)})}); });
    add("set_empty", [] { return set({}); });
    add("map_deep", [] { return obj({{"a", obj({{"b", obj({{"m", map({{num(1), num(2)}})}})}})}}); });
    // Looked up from the global object, so the runtime's own WeakMap is used.
    add("weakmap", [] { return construct("WeakMap"); });
    add("fn_named", [] { return fn("foo"); });
    add("fn_anon", [] { return fn(""); });
    add("fn_with_props", [] {
        V f = fn("f");
        qor_set(f.borrow(), "a", JS_NUM(1));
        return f;
    });
    // Every error gets an explicit stack, so the output never depends on the runtime's real
    // frames.
    add("err_no_frames", [] { return error("Error", "boom", "Error: boom"); });
    add("err_frames", [] { return error("Error", "boom", "Error: boom\n    at f (x.js:1:1)\n    at g (x.js:2:2)"); });
    add("err_props", [] {
        V e = error("Error", "boom", "Error: boom");
        qor_set(e.borrow(), "code", qor_str_utf8("E1"));
        return e;
    });
    add("err_type", [] { return error("TypeError", "bad", "TypeError: bad"); });
    add("err_in_obj", [] { return obj({{"e", error("Error", "boom", "Error: boom\n    at f (x.js:1:1)")}}); });
    // The stack is just "Error" when the message is empty.
    add("err_empty_message", [] { return error("Error", "", "Error"); });
    add("date_epoch", [] { return construct("Date", {num(0)}); });
    add("date_invalid", [] { return construct("Date", {num(NAN)}); });
    // -1e14 ms is about 3169 years before 1970, which falls in a year below zero.
    add("date_negative_year", [] { return construct("Date", {num(-1e14)}); });
    add("date_in_obj", [] { return obj({{"when", construct("Date", {num(1700000000000)})}}); });
    add("boxed_number", [] { return construct("Number", {num(3)}); });
    add("boxed_string", [] { return construct("String", {str("ab")}); });
    add("boxed_boolean", [] { return construct("Boolean", {boolean(false)}); });
    add("buffer_hi", [] { return buffer_of("hi"); });
    // 60 bytes, more than Node's default of 50 bytes shown for a Buffer.
    add("buffer_60", [] { return own(qor_buffer_alloc(60)); });
    add("buffer_in_arr", [] { return arr({buffer_of("x")}); });
    add("buffer_extra", [] {
        V b = buffer_of("hi");
        qor_set(b.borrow(), "foo", JS_NUM(1));
        return b;
    });
    add("class_nested_multiline", [] {
        return instance("Person", {{"name", str("Alice Anderson")},
                                   {"age", num(34)},
                                   {"tags", arr({str("admin"), str("editor"), str("viewer")})},
                                   {"address", obj({{"city", str("Springfield")}, {"zip", str("12345")}})}});
    });
    add("arr_objects_8", [] {
        V a = arr({});
        for (int i = 0; i < 8; ++i) qor_arr_push(a.borrow(), obj({{"id", num(i)}}).release());
        return a;
    });
    add("arr_mixed_short", [] {
        return arr({num(1), str("a"), num(2), str("b"), num(3), str("c"), num(4), str("d")});
    });
    add("obj_grouped_numbers", [] { return obj({{"values", range(0, 30)}, {"name", str("series")}}); });
    add("err_cause", [] {
        V e = error("Error", "outer", "Error: outer");
        // cause is hidden, as JavaScript itself makes the cause given to an Error: an own property
        // that is not enumerable.
        qor_define_cstr(e.borrow(), "cause", error("Error", "inner", "Error: inner").release(), QOR_PROP_HIDDEN);
        return e;
    });
    add("err_subclass", [] {
        // Builds MyError with a prototype inheriting from Error.prototype, and a hidden
        // constructor link back to it. Repointing the plain Error's prototype then makes an error
        // whose constructor is MyError.
        V ctor = fn("MyError");
        V proto = obj_proto(qor_proto(QOR_PROTO_ERROR));
        qor_define_cstr(proto.borrow(), "constructor", ctor.clone().release(), QOR_PROP_HIDDEN);
        qor_set(ctor.borrow(), "prototype", proto.clone().release());
        V e = error("Error", "m", "Error: m");
        qor_set_prototype(e.borrow(), proto.borrow());
        return e;
    });
    // One symbol with a space in its description, and one from the shared registry through
    // qor_symbol_for.
    add("sym_in_arr", [] { return arr({own(qor_symbol_new("a b")), own(qor_symbol_for("reg"))}); });
    add("str_newline_short", [] { return arr({str("a\nb"), str("tab\there")}); });
    // 123456789012345680000 is below 1e21, so it prints as full digits. 0.000001 is 1e-6, the
    // smallest magnitude not in exponent form, while -1e-7 is below it. 9007199254740992 is 2^53.
    add("num_various", [] {
        return arr({num(1e21), num(-1e-7), num(123456789012345680000.0), num(-0.0), num(0.000001), num(9007199254740992.0)});
    });
    add("arr_sparse_key", [] {
        V a = holes(3, {{0, num(1)}, {2, num(3)}});
        qor_set(a.borrow(), "k", qor_str_utf8("v"));
        return a;
    });
    // "01" and "-1" are not canonical array indices, so, unlike "0" and "1", they keep insertion
    // order with the other string keys.
    add("obj_odd_keys", [] {
        return obj({{"01", num(1)}, {"\u00e9", num(2)}, {"a b", num(3)}, {"$x", num(4)}, {"_y", num(5)}, {"-1", num(6)}});
    });
    add("set_of_objects", [] { return set({obj({{"a", num(1)}}), arr({num(2)})}); });
    add("map_object_keys", [] {
        return map({{obj({{"k", num(1)}}), str("v")}, {arr({num(1)}), map({{str("deep"), boolean(true)}})}});
    });
    add("arr_in_arr_depth", [] { return arr({arr({arr({arr({num(1)})})}), arr({arr({arr({})})})}); });
    add("boxed_string_prop", [] {
        V s = construct("String", {str("ab")});
        qor_set(s.borrow(), "extra", JS_NUM(1));
        return s;
    });
    add("date_prop", [] {
        V d = construct("Date", {num(0)});
        qor_set(d.borrow(), "note", qor_str_utf8("x"));
        return d;
    });
    add("map_circular", [] {
        V m = map({});
        // The map stores itself as the value for "self". The Map returned by set is disposed right
        // away.
        JsValue args[2] = {JS_STR("self"), m.borrow()};
        js_dispose_value(qor_call_method(m.borrow(), "set", 2, args));
        return m;
    });
    // 101 strings "item0" through "item100", one past the 100-element default, as with arr_101.
    add("arr_101_strings", [] {
        V a = arr({});
        for (int i = 0; i < 101; ++i) qor_arr_push(a.borrow(), qor_str_utf8("item" + std::to_string(i)));
        return a;
    });
    add("obj_long_string_value", [] { return obj({{"description", str(std::string(60, 'x'))}, {"short", num(1)}}); });
    add("nested_empty", [] {
        return obj({{"a", arr({})}, {"b", obj()}, {"c", map({})}, {"d", set({})}, {"e", arr({arr({})})}});
    });
    add("obj_many_keys", [] {
        V o = obj();
        for (int i = 0; i < 30; ++i) qor_set(o.borrow(), ("k" + std::to_string(i)).c_str(), JS_NUM(i));
        return o;
    });
    // Each colored case sets colors = true, and Node's expected text holds the matching escape
    // codes.
    add("colors_mixed", [] {
        return obj({{"a", num(1)}, {"b", str("s")}, {"c", null()}, {"d", undef()}, {"e", arr({boolean(true)})},
                    {"f", own(qor_symbol_new("x"))}, {"g", construct("Date", {num(0)})}, {"h", fn("fn")}});
    }, [](QorInspectOptions& o) { o.colors = true; });
    add("colors_grouped", [] { return range(0, 30); }, [](QorInspectOptions& o) { o.colors = true; });
    add("colors_boxed", [] { return arr({construct("Number", {num(1)}), construct("String", {str("s")})}); },
        [](QorInspectOptions& o) { o.colors = true; });
    // With depth 0, nested objects collapse. The options test below expects "{ a: [Object] }" for
    // the same setting.
    add("opt_depth0", [] { return obj({{"a", obj({{"b", num(1)}})}, {"c", arr({num(1)})}}); },
        [](QorInspectOptions& o) { o.depth = 0; });
    // INFINITY stands in the case named depth_null, that is, no depth limit.
    add("opt_depth_null", [] { return obj({{"a", obj({{"b", obj({{"c", obj({{"d", obj({{"e", num(1)}})}})}})}})}}); },
        [](QorInspectOptions& o) { o.depth = INFINITY; });
    // The case names pair compact = 0 with Node's compact false, and compact = -1 with compact
    // true.
    add("opt_compact_false", [] { return obj({{"a", num(1)}, {"b", arr({num(1), num(2)})}}); },
        [](QorInspectOptions& o) { o.compact = 0; });
    add("opt_compact_true", [] { return obj({{"a", num(1)}, {"b", arr({num(1), num(2)})}, {"c", str(std::string(70, 'x'))}}); },
        [](QorInspectOptions& o) { o.compact = -1; });
    add("opt_break_infinity", wide, [](QorInspectOptions& o) { o.break_length = INFINITY; });
    add("opt_sorted", [] { return obj({{"b", num(1)}, {"a", num(2)}, {"c", num(3)}}); },
        [](QorInspectOptions& o) { o.sorted = true; });
    add("opt_max_array", [] { return range(0, 10); }, [](QorInspectOptions& o) { o.max_array_length = 3; });
    add("opt_max_string", [] { return str("abcdefghij"); }, [](QorInspectOptions& o) { o.max_string_length = 4; });
    // A getter holding the native seven, so the getters option has a value to call.
    add("opt_getters", [] {
        V o = obj();
        qor_define_accessor(o.borrow(), qor_atom("a"), qor_native_function(seven, "get", 0), JsValue(),
                            QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
        return o;
    }, [](QorInspectOptions& o) { o.getters = 1; });
    add("opt_numeric_separator", [] { return arr({num(1234567.891), num(-1000), num(12)}); },
        [](QorInspectOptions& o) { o.numeric_separator = true; });
    return c;
}

} // namespace

// Loops over the expected table rather than the builder map, so every expected name must have a
// builder. The size check at the end then catches builders with no expected text.
TEST(NodeInspect, MatchesNodeForEveryCase) {
    // The runtime must be set up before any value is built.
    init();
    auto cases = inspect_cases();
    for (const ExpectedText& e : kInspectExpected) {
        auto it = cases.find(e.name);
        if (it == cases.end()) {
            ADD_FAILURE() << "no C++ builder for case " << e.name;
            continue;
        }
        // Defaults first, then the case's own changes.
        QorInspectOptions o;
        if (it->second.options) it->second.options(o);
        // Built fresh for each case, so cyclic or changed values never carry over.
        V v = it->second.make();
        EXPECT_EQ(qor_inspect(v.borrow(), o), e.text) << "case " << e.name;
    }
    EXPECT_EQ(cases.size(), sizeof kInspectExpected / sizeof kInspectExpected[0]);
}

namespace {

// Each entry returns the arguments for one qor_format call; a format string, when there is one,
// comes first.
std::map<std::string, std::function<std::vector<V>()>> format_cases() {
    std::map<std::string, std::function<std::vector<V>()>> c;
    // Copies the V handles into a vector the caller owns.
    auto args = [](std::initializer_list<V> l) { return std::vector<V>(l); };
    c["fmt_s"] = [=] { return args({str("%s"), str("a")}); };
    // Two %s with one argument: the second has nothing to fill it.
    c["fmt_s_missing"] = [=] { return args({str("%s:%s"), str("a")}); };
    c["fmt_d_string"] = [=] { return args({str("%d"), str("42")}); };
    // %i with 42.9 checks that the fraction is dropped.
    c["fmt_i"] = [=] { return args({str("%i"), num(42.9)}); };
    c["fmt_f"] = [=] { return args({str("%f"), str("3.5")}); };
    c["fmt_j"] = [=] { return args({str("%j"), obj({{"a", num(1)}, {"b", arr({num(1), num(2)})}})}); };
    // An object containing itself, for %j.
    c["fmt_j_circular"] = [=] {
        V o = obj();
        qor_set(o.borrow(), "o", o.clone().release());
        return args({str("%j"), o});
    };
    c["fmt_o"] = [=] { return args({str("%o"), arr({num(1)})}); };
    c["fmt_O"] = [=] { return args({str("%O"), obj({{"a", obj({{"b", obj({{"c", obj()}})}})}})}); };
    // %c takes a CSS argument and consumes it.
    c["fmt_c"] = [=] { return args({str("%cstyled"), str("color: red")}); };
    // %% is an escaped percent sign, with and without arguments after it.
    c["fmt_percent"] = [=] { return args({str("100%% done")}); };
    c["fmt_percent_args"] = [=] { return args({str("100%% %s"), str("x")}); };
    c["fmt_s_neg_zero"] = [=] { return args({str("%s"), num(-0.0)}); };
    c["fmt_s_object"] = [=] { return args({str("%s"), obj({{"a", obj({{"b", num(1)}})}})}); };
    c["fmt_s_to_string"] = [=] { return args({str("%s"), instance("Foo")}); };
    c["fmt_s_array"] = [=] { return args({str("%s"), arr({num(1), arr({num(2), arr({num(3)})})})}); };
    c["fmt_s_null"] = [=] { return args({str("%s %s"), null(), undef()}); };
    c["fmt_extra"] = [=] { return args({str("a"), num(1), str("b"), obj({{"c", num(2)}})}); };
    c["fmt_numbers"] = [=] { return args({num(1), num(2)}); };
    c["fmt_unknown"] = [=] { return args({str("%x %s"), num(1)}); };
    c["fmt_trailing_percent"] = [=] { return args({str("a%"), num(1)}); };
    c["fmt_d_object"] = [=] { return args({str("%d"), obj()}); };
    c["fmt_only_string"] = [=] { return args({str("plain %s")}); };
    c["fmt_string_args"] = [=] { return args({str("x"), str("y")}); };
    c["fmt_nested_string"] = [=] { return args({arr({str("it's")})}); };
    // No arguments at all.
    c["fmt_empty"] = [=] { return args({}); };
    return c;
}

} // namespace

TEST(NodeFormat, MatchesNodeForEveryCase) {
    init();
    auto cases = format_cases();
    for (const ExpectedText& e : kFormatExpected) {
        auto it = cases.find(e.name);
        if (it == cases.end()) {
            ADD_FAILURE() << "no C++ builder for case " << e.name;
            continue;
        }
        // held owns the values, and argv only borrows them, so held must outlive the qor_format
        // call.
        std::vector<V> held = it->second();
        std::vector<JsValue> argv;
        for (const V& v : held) argv.push_back(v.borrow());
        EXPECT_EQ(qor_format((int)argv.size(), argv.data()), e.text) << "case " << e.name;
    }
    EXPECT_EQ(cases.size(), sizeof kFormatExpected / sizeof kFormatExpected[0]);
}

TEST(NodeFormat, UtilInspectFunctionReadsOptionsAndLegacyArguments) {
    init();
    V util = require("util");
    V value = obj({{"a", obj({{"b", obj({{"c", num(1)}})}})}});
    V depth = obj({{"depth", num(0)}});
    // Options passed as an object: depth 0 collapses the nested value.
    EXPECT_EQ(text(call(util.borrow(), "inspect", {value, depth}).borrow()), "{ a: [Object] }");
    // The older positional form is (showHidden, depth), and a null depth means no limit, so the
    // full nesting prints.
    EXPECT_EQ(text(call(util.borrow(), "inspect", {value, boolean(false), null()}).borrow()), "{ a: { b: { c: 1 } } }");
    V custom = obj({{"x", num(1)}});
    // The util.inspect.custom symbol, read from the inspect function.
    V sym = own(qor_get(own(qor_get(util.borrow(), "inspect")).borrow(), "custom"));
    // A local struct's static member serves as a plain function pointer, since C++ allows no local
    // function definitions.
    struct Fn {
        static JsValue answer(int, JsValue*) { return qor_str_utf8("CUSTOM"); }
    };
    // The custom symbol is set to a native function returning "CUSTOM". Inspecting the array then
    // prints that text in place of the object.
    qor_set_key(custom.borrow(), sym.borrow(), qor_native_function(Fn::answer, "inspect", 0));
    EXPECT_EQ(inspect(arr({custom}).borrow()), "[ CUSTOM ]");
}
