// Built-ins: Array methods, JSON, Map/Set and iterators, Date, Symbol, Error objects.
#include "runtime_test_util.h"

#include <cmath>
#include <ctime>
#include <unistd.h>

namespace {

using namespace rt_test;

// Turns JSON text into a runtime value by calling the runtime's own JSON.parse.
JsOwned parse(const char* js) { return call_static("JSON", "parse", {JsOwned::from_value(js_str(js)).borrow()}); }

// Returns the method's result and the array after the call, separated by a space, so one string
// shows both the return value and any mutation.
std::string run(const char* json_array, const char* method, std::initializer_list<JsValue> args = {}) {
    JsOwned a = parse(json_array);
    JsOwned r = call(a.borrow(), method, args);
    return json(r.borrow()) + " " + json(a.borrow());
}

// A missing argument becomes a default JsValue before the multiplication.
JsValue double_it(int argc, JsValue* argv) { return js_mul(argc ? argv[0] : JsValue(), JS_NUM(2)); }
// Tests evenness by comparing the number with twice its half truncated toward zero.
JsValue is_even(int argc, JsValue* argv) { return js_mk_bool(js_to_num(argc ? argv[0] : JsValue()) == 2 * (int)(js_to_num(argv[0]) / 2)); }
JsValue add2(int, JsValue* argv) { return js_add(argv[0], argv[1]); }
// b - a as a comparator sorts in descending order.
JsValue desc(int, JsValue* argv) { return js_sub(argv[1], argv[0]); }
// Orders records by their "k" field, leaving records with equal keys as a tie.
JsValue by_key(int, JsValue* argv) { return js_sub(js_obj_get_q(argv[0], "k"), js_obj_get_q(argv[1], "k")); }

TEST(RuntimeBuiltins, ArrayMutators) {
    // push returns the new length, 4; pop on an empty array returns undefined.
    EXPECT_EQ(run("[1,2]", "push", {JS_NUM(3), JS_NUM(4)}), "4 [1,2,3,4]");
    EXPECT_EQ(run("[1,2]", "pop"), "2 [1]");
    EXPECT_EQ(run("[]", "pop"), "undefined []");
    EXPECT_EQ(run("[1,2,3]", "shift"), "1 [2,3]");
    EXPECT_EQ(run("[3]", "unshift", {JS_NUM(1), JS_NUM(2)}), "3 [1,2,3]");
    // splice(1, 2, "a") removes the elements at indexes 1 and 2 and inserts "a" in their place.
    EXPECT_EQ(run("[1,2,3,4,5]", "splice", {JS_NUM(1), JS_NUM(2), JS_STR("a")}), "[2,3] [1,\"a\",4,5]");
    EXPECT_EQ(run("[1,2,3]", "splice", {JS_NUM(-1)}), "[3] [1,2]");
    EXPECT_EQ(run("[1,2,3]", "reverse"), "[3,2,1] [3,2,1]");
    EXPECT_EQ(run("[1,2,3,4]", "fill", {JS_NUM(0), JS_NUM(1), JS_NUM(3)}), "[1,0,0,4] [1,0,0,4]");
    // copyWithin(0, 3) copies the elements from index 3 to the end onto the front.
    EXPECT_EQ(run("[1,2,3,4,5]", "copyWithin", {JS_NUM(0), JS_NUM(3)}), "[4,5,3,4,5] [4,5,3,4,5]");
}

TEST(RuntimeBuiltins, ArrayAccessorsAndSearch) {
    EXPECT_EQ(run("[1,2,3,4]", "slice", {JS_NUM(1), JS_NUM(-1)}), "[2,3] [1,2,3,4]");
    // concat spreads array arguments one level only, so [5] stays nested.
    EXPECT_EQ(run("[1,[2]]", "concat", {JS_NUM(3), parse("[4,[5]]").borrow()}), "[1,[2],3,4,[5]] [1,[2]]");
    // join renders null as empty and a nested array with commas: "1" "" "a" "2,3" joined with "-".
    EXPECT_EQ(run("[1,null,\"a\",[2,3]]", "join", {JS_STR("-")}), "\"1--a-2,3\" [1,null,\"a\",[2,3]]");
    EXPECT_EQ(run("[1,2,1]", "indexOf", {JS_NUM(1), JS_NUM(1)}), "2 [1,2,1]");
    EXPECT_EQ(run("[1,2,1]", "lastIndexOf", {JS_NUM(1)}), "2 [1,2,1]");
    // includes uses strict equality by type, so the string "2" does not match the number 2.
    EXPECT_EQ(run("[1,2,3]", "includes", {JS_STR("2")}), "false [1,2,3]");
    EXPECT_EQ(run("[1,2,3]", "at", {JS_NUM(-1)}), "3 [1,2,3]");
    EXPECT_EQ(run("[1,[2,[3,[4]]]]", "flat", {JS_NUM(2)}), "[1,2,3,[4]] [1,[2,[3,[4]]]]");
    JsOwned nan_arr = JsOwned::from_value(js_arr_new());
    js_obj_set_key(nan_arr.ptr(), JS_NUM(0), JS_NUM(__builtin_nan("")));
    // includes finds NaN, while indexOf compares strictly and returns -1.
    EXPECT_TRUE(js_truthy(call(nan_arr.borrow(), "includes", {JS_NUM(__builtin_nan(""))}).borrow()));
    EXPECT_EQ(call(nan_arr.borrow(), "indexOf", {JS_NUM(__builtin_nan(""))}).borrow().as.num, -1);
    JsOwned cyc = parse("[1,2]");
    // The array holds itself at index 2; toString renders that self-reference as empty text,
    // giving "1,2,".
    js_obj_set_key(cyc.ptr(), JS_NUM(2), cyc.clone().release());
    EXPECT_EQ(text(cyc.borrow()), "1,2,");
    js_obj_set(cyc.ptr(), "length", JS_NUM(0)); // break the cycle
}

TEST(RuntimeBuiltins, ArrayCallbacks) {
    JsOwned dbl = JsOwned::from_value(js_native_fn(double_it));
    JsOwned even = JsOwned::from_value(js_native_fn(is_even));
    JsOwned sum = JsOwned::from_value(js_native_fn(add2));
    EXPECT_EQ(run("[1,2,3]", "map", {dbl.borrow()}), "[2,4,6] [1,2,3]");
    EXPECT_EQ(run("[1,2,3,4]", "filter", {even.borrow()}), "[2,4] [1,2,3,4]");
    EXPECT_EQ(run("[1,2,3,4]", "find", {even.borrow()}), "2 [1,2,3,4]");
    EXPECT_EQ(run("[1,2,3,4]", "findIndex", {even.borrow()}), "1 [1,2,3,4]");
    EXPECT_EQ(run("[1,2,3,4]", "findLast", {even.borrow()}), "4 [1,2,3,4]");
    EXPECT_EQ(run("[1,3]", "some", {even.borrow()}), "false [1,3]");
    EXPECT_EQ(run("[2,4]", "every", {even.borrow()}), "true [2,4]");
    EXPECT_EQ(run("[1,2,3]", "reduce", {sum.borrow()}), "6 [1,2,3]");
    // The initial value ">" comes first, then the elements from the right: ">" + "b" + "a".
    EXPECT_EQ(run("[\"a\",\"b\"]", "reduceRight", {sum.borrow(), JS_STR(">")}), "\">ba\" [\"a\",\"b\"]");
    EXPECT_EQ(thrown([&] { run("[]", "reduce", {sum.borrow()}); }), "TypeError: Reduce of empty array with no initial value");
    EXPECT_EQ(thrown([&] { run("[1]", "map", {JS_NUM(3)}); }), "TypeError: 3 is not a function");
    // Each callback returns a two-element array, and flatMap flattens one level: [1,1,2,2].
    EXPECT_EQ(run("[1,2]", "flatMap", {JsOwned::from_value(js_native_fn([](int, JsValue* a) -> JsValue {
                                           JsValue arr = js_arr_new();
                                           js_obj_set_key(&arr, JS_NUM(0), js_clone_value(a[0]));
                                           js_obj_set_key(&arr, JS_NUM(1), js_clone_value(a[0]));
                                           return arr;
                                       })).borrow()}),
              "[1,1,2,2] [1,2]");
}

TEST(RuntimeBuiltins, SortIsStableWithComparatorAndStringOrderWithout) {
    JsOwned d = JsOwned::from_value(js_native_fn(desc));
    // Without a comparator, values are compared as strings: "10" and "100" sort before "9", and
    // null compares as "null", after "b".
    EXPECT_EQ(run("[10,9,1,100,null,\"b\",\"a\"]", "sort"), "[1,10,100,9,\"a\",\"b\",null] [1,10,100,9,\"a\",\"b\",null]");
    EXPECT_EQ(run("[3,1,2]", "sort", {d.borrow()}), "[3,2,1] [3,2,1]");
    JsOwned k = JsOwned::from_value(js_native_fn(by_key));
    JsOwned recs = parse("[{\"k\":1,\"i\":0},{\"k\":0,\"i\":1},{\"k\":1,\"i\":2},{\"k\":0,\"i\":3}]");
    call(recs.borrow(), "sort", {k.borrow()});
    // Records with equal keys keep their original order (i 1 before 3, 0 before 2), so the sort is
    // stable.
    EXPECT_EQ(json(recs.borrow()), "[{\"k\":0,\"i\":1},{\"k\":0,\"i\":3},{\"k\":1,\"i\":0},{\"k\":1,\"i\":2}]");
    JsOwned holes = JsOwned::from_value(js_arr_new());
    // Setting index 3 on an empty array makes length 4 and leaves holes at 1 and 2. After sorting,
    // the explicit undefined comes before the holes, and both print as null in JSON.
    js_obj_set_key(holes.ptr(), JS_NUM(3), JS_NUM(1));
    js_obj_set_key(holes.ptr(), JS_NUM(0), JS_UNDEFINED());
    call(holes.borrow(), "sort");
    EXPECT_EQ(json(holes.borrow()), "[1,null,null,null]");
    EXPECT_FALSE(js_truthy(js_in(JS_NUM(2), holes.borrow()))); // holes move to the end
}

TEST(RuntimeBuiltins, ArrayStaticsAndIterators) {
    // Strings are split by character, so the two-byte é stays one element.
    JsOwned from_str = call_static("Array", "from", {JS_STR("héy")});
    EXPECT_EQ(json(from_str.borrow()), "[\"h\",\"é\",\"y\"]");
    JsOwned dbl = JsOwned::from_value(js_native_fn(double_it));
    JsOwned like = parse("{\"length\":3,\"0\":1,\"2\":3}");
    // The array-like has no index 1, so the callback gets undefined, doubling gives NaN, and JSON
    // prints null.
    EXPECT_EQ(json(call_static("Array", "from", {like.borrow(), dbl.borrow()}).borrow()), "[2,null,6]");
    EXPECT_EQ(json(call_static("Array", "of", {JS_NUM(7)}).borrow()), "[7]");
    JsOwned a = parse("[\"x\",\"y\"]");
    JsOwned entries = call(a.borrow(), "entries");
    EXPECT_EQ(json(call_static("Array", "from", {entries.borrow()}).borrow()), "[[0,\"x\"],[1,\"y\"]]");
    JsOwned it = call(a.borrow(), "values");
    JsOwned r1 = call(it.borrow(), "next");
    EXPECT_EQ(json(r1.borrow()), "{\"value\":\"x\",\"done\":false}");
    call(it.borrow(), "next");
    // A finished iterator's result has no "value" key.
    EXPECT_EQ(json(call(it.borrow(), "next").borrow()), "{\"done\":true}");
    JsOwned sym_iter = get(JsOwned::from_value(js_clone_value(Symbol)).borrow(), "iterator");
    JsOwned viaSym = JsOwned::from_value(js_obj_get(a.borrow(), sym_iter.borrow()));
    EXPECT_EQ(viaSym.borrow().tag, JS_FUNCTION);
    // A negative length passed to Array() is a RangeError.
    EXPECT_EQ(thrown([] { Array(num(-1)); }), "RangeError: Invalid array length");
}

TEST(RuntimeBuiltins, JsonParseAndItsErrors) {
    JsOwned v = parse(" {\"a\":[1,2.5e1,-0,true,null,\"x\\u00e9\\n\"],\"b\":{}} ");
    EXPECT_EQ(json(v.borrow()), "{\"a\":[1,25,0,true,null,\"xé\\n\"],\"b\":{}}");
    JsOwned proto_key = parse("{\"__proto__\":1}");
    // "__proto__" in JSON text becomes an ordinary own key.
    EXPECT_EQ(json(call_static("Object", "keys", {proto_key.borrow()}).borrow()), "[\"__proto__\"]");
    struct Case {
        const char* text;
        const char* message;
    };
    // Messages give the position of the failure. Long inputs are cut around the bad token, and
    // "..." marks the cut side.
    const Case cases[] = {
        {"{", "SyntaxError: Expected property name or '}' in JSON at position 1"},
        {"{\"a\":}", "SyntaxError: Unexpected token '}', \"{\"a\":}\" is not valid JSON"},
        {"[1,2", "SyntaxError: Expected ',' or ']' after array element in JSON at position 4"},
        {"tru", "SyntaxError: Unexpected end of JSON input"},
        {"\"abc", "SyntaxError: Unterminated string in JSON at position 4"},
        {"", "SyntaxError: Unexpected end of JSON input"},
        {"{\"a\":1,}", "SyntaxError: Expected double-quoted property name in JSON at position 7"},
        {"1 2", "SyntaxError: Unexpected non-whitespace character after JSON at position 2"},
        {"01", "SyntaxError: Unexpected number in JSON at position 1"},
        {"-", "SyntaxError: No number after minus sign in JSON at position 1"},
        {"[1.]", "SyntaxError: Unterminated fractional number in JSON at position 3"},
        {"undefined", "SyntaxError: \"undefined\" is not valid JSON"},
        {"{\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\": x}", "SyntaxError: Unexpected token 'x', ...\"aaaaaaa\": x}\" is not valid JSON"},
        {"{\"a\": x, \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\":1}",
         "SyntaxError: Unexpected token 'x', \"{\"a\": x, \"bbbbbb\"... is not valid JSON"},
        {"\"\\x\"", "SyntaxError: Bad escaped character in JSON at position 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrown([&] { parse(c.text); }), c.message) << c.text;
    JsOwned err;
    try {
        parse("{");
    } catch (const std::exception& e) {
        // The caught C++ exception converts back into a JS value that is an instance of
        // SyntaxError.
        err = js_catch_value(e);
    }
    EXPECT_TRUE(js_truthy(js_instanceof(err.borrow(), SyntaxError)));
}

TEST(RuntimeBuiltins, JsonStringify) {
    JsOwned v = parse("{\"a\":[1,{\"b\":2}],\"c\":\"x\"}");
    // Indent 2 nests each level two more spaces.
    EXPECT_EQ(text(call_static("JSON", "stringify", {v.borrow(), JS_NULL(), JS_NUM(2)}).borrow()),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": 2\n    }\n  ],\n  \"c\": \"x\"\n}");
    // A replacer array keeps only the keys it lists.
    EXPECT_EQ(text(call_static("JSON", "stringify", {v.borrow(), parse("[\"c\"]").borrow()}).borrow()), "{\"c\":\"x\"}");
    EXPECT_EQ(text(call_static("JSON", "stringify", {parse("[]").borrow(), JS_NULL(), JS_STR("\t")}).borrow()), "[]");
    JsOwned weird = JsOwned::from_value(js_obj_new());
    js_obj_set(weird.ptr(), "u", JS_UNDEFINED());
    js_obj_set(weird.ptr(), "f", js_native_fn(double_it));
    js_obj_set(weird.ptr(), "n", JS_NUM(__builtin_nan("")));
    js_obj_set(weird.ptr(), "s", js_str("q\"\\\x01\u2028"));
    EXPECT_EQ(json(weird.borrow()), "{\"n\":null,\"s\":\"q\\\"\\\\\\u0001\u2028\"}");
    // stringify(undefined) returns undefined, not a string.
    EXPECT_EQ(call_static("JSON", "stringify", {JS_UNDEFINED()}).borrow().tag, JS_UNDEFINED);
    struct ToJson {
        static JsValue f(int argc, JsValue* argv) { return js_add(JS_STR("K"), argc ? argv[0] : JsValue()); }
    };
    JsOwned tj = JsOwned::from_value(js_obj_new());
    js_obj_set(tj.ptr(), "toJSON", js_native_fn(ToJson::f));
    JsOwned holder = JsOwned::from_value(js_obj_new());
    js_obj_set(holder.ptr(), "x", tj.clone().release());
    // toJSON receives its property key, "x", so the result is "K" + "x".
    EXPECT_EQ(json(holder.borrow()), "{\"x\":\"Kx\"}");
    JsOwned date = JsOwned::from_value(js_construct(Date, js_obj_new(), 1, JS_NUM(0)));
    // A Date prints through its ISO form.
    EXPECT_EQ(json(date.borrow()), "\"1970-01-01T00:00:00.000Z\"");
    JsOwned cyc = parse("{\"a\":{\"b\":[]}}");
    JsOwned b = get(get(cyc.borrow(), "a").borrow(), "b");
    call(b.borrow(), "push", {cyc.borrow()});
    // The cycle message walks the path from the starting object to the index that closes the loop.
    EXPECT_EQ(thrown([&] { json(cyc.borrow()); }),
              "TypeError: Converting circular structure to JSON\n"
              "    --> starting at object with constructor 'Object'\n"
              "    |     property 'a' -> object with constructor 'Object'\n"
              "    |     property 'b' -> object with constructor 'Array'\n"
              "    --- index 0 closes the circle");
    // Emptying b removes the reference back to the root, breaking the cycle.
    js_obj_set(b.ptr(), "length", JS_NUM(0));
}

TEST(RuntimeBuiltins, MapAndSet) {
    JsOwned m = JsOwned::from_value(js_construct(Map, js_obj_new(), 1, parse("[[\"a\",1],[2,\"two\"]]").borrow()));
    JsOwned key_obj = JsOwned::from_value(js_obj_new());
    call(m.borrow(), "set", {key_obj.borrow(), JS_STR("obj")});
    call(m.borrow(), "set", {JS_NUM(-0.0), JS_STR("zero")});
    call(m.borrow(), "set", {JS_NUM(__builtin_nan("")), JS_STR("nan")});
    call(m.borrow(), "set", {JS_STR("a"), JS_NUM(10)}); // replaces, keeps position
    // Five keys: "a", 2, the object, 0 and NaN. Setting "a" again replaces its value without
    // adding a key.
    EXPECT_EQ(js_obj_get_q(m.borrow(), "size").as.num, 5);
    // -0 and 0 are the same key, and NaN matches NaN.
    EXPECT_EQ(text(call(m.borrow(), "get", {JS_NUM(0)}).borrow()), "zero");
    EXPECT_EQ(text(call(m.borrow(), "get", {JS_NUM(__builtin_nan(""))}).borrow()), "nan");
    EXPECT_EQ(text(call(m.borrow(), "get", {key_obj.borrow()}).borrow()), "obj");
    // Object keys match by identity, so a new empty object finds nothing.
    EXPECT_EQ(call(m.borrow(), "get", {JsOwned::from_value(js_obj_new()).borrow()}).borrow().tag, JS_UNDEFINED);
    JsOwned k = str("a"); // an equal string from elsewhere
    // String keys match by content: the concatenation makes a new string with the same text.
    EXPECT_EQ(call(m.borrow(), "get", {JsOwned::from_value(js_add(JS_STR(""), k.borrow())).borrow()}).borrow().as.num, 10);
    EXPECT_TRUE(js_truthy(call(m.borrow(), "delete", {JS_NUM(2)}).borrow()));
    // After 2 is deleted, the keys keep their order; NaN prints as null.
    EXPECT_EQ(json(call_static("Array", "from", {call(m.borrow(), "keys").borrow()}).borrow()), "[\"a\",{},0,null]");
    // iteration sees entries added during iteration
    JsOwned s = JsOwned::from_value(js_construct(Set, js_obj_new(), 1, parse("[1,2,2,3]").borrow()));
    EXPECT_EQ(js_obj_get_q(s.borrow(), "size").as.num, 3);
    JsOwned it = call(s.borrow(), "values");
    call(it.borrow(), "next");
    call(s.borrow(), "add", {JS_NUM(4)});
    call(s.borrow(), "delete", {JS_NUM(2)});
    // The iterator is already past 1, so it sees 3 and the 4 added after it was made, but not the
    // deleted 2.
    EXPECT_EQ(json(call_static("Array", "from", {it.borrow()}).borrow()), "[3,4]");
    EXPECT_EQ(json(call_static("Array", "from", {call(s.borrow(), "entries").borrow()}).borrow()), "[[1,1],[3,3],[4,4]]");
    // many deletes compact the table without losing order
    for (int i = 0; i < 1000; ++i) call(s.borrow(), "add", {JS_NUM(100 + i)});
    for (int i = 0; i < 990; ++i) call(s.borrow(), "delete", {JS_NUM(100 + i)});
    // 990 of the 1000 added values are deleted, leaving 1090 to 1099 after the older entries,
    // still in insertion order.
    EXPECT_EQ(json(call_static("Array", "from", {s.borrow()}).borrow()), "[1,3,4,1090,1091,1092,1093,1094,1095,1096,1097,1098,1099]");
    call(s.borrow(), "clear");
    EXPECT_EQ(js_obj_get_q(s.borrow(), "size").as.num, 0);
    // A number is not a valid WeakMap key.
    EXPECT_EQ(thrown([] { JsOwned w = JsOwned::from_value(js_construct(WeakMap, js_obj_new(), 0)); call(w.borrow(), "set", {JS_NUM(1), JS_NUM(1)}); }),
              "TypeError: Invalid value used as weak map key");
}

// Local times at the changes of New York's clocks: an hour skipped in March reads in the offset before
// the change (2:30 is 3:30 EDT), an hour repeated in November is its first occurrence (EDT); a zone
// without offset reports 0, not -0.
TEST(RuntimeBuiltins, DateAroundClockChanges) {
    // The test is skipped where the zone file is missing, because the expected offsets depend on
    // it.
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0) GTEST_SKIP() << "no time zone data";
    setenv("TZ", "America/New_York", 1);
    tzset();
    auto local = [](int month, int day, int hour) {
        JsOwned d = JsOwned::from_value(js_construct(Date, js_obj_new(), 5, JS_NUM(2024), JS_NUM(month), JS_NUM(day),
                                                     JS_NUM(hour), JS_NUM(30)));
        // Months count from 0, so 2 is March and 10 is November. The ISO form is followed by 17
        // characters from index 16 of toString, the "HH:MM:SS GMT±hhmm" part.
        return text(call(d.borrow(), "toISOString").borrow()) + " " + text(d.borrow()).substr(16, 17);
    };
    EXPECT_EQ(local(2, 10, 1), "2024-03-10T06:30:00.000Z 01:30:00 GMT-0500");
    EXPECT_EQ(local(2, 10, 2), "2024-03-10T07:30:00.000Z 03:30:00 GMT-0400");
    EXPECT_EQ(local(2, 10, 3), "2024-03-10T07:30:00.000Z 03:30:00 GMT-0400");
    EXPECT_EQ(local(10, 3, 1), "2024-11-03T05:30:00.000Z 01:30:00 GMT-0400");
    EXPECT_EQ(local(10, 3, 2), "2024-11-03T07:30:00.000Z 02:30:00 GMT-0500");
    // TZ is left as UTC after this test; tzset() makes the C library pick up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    JsOwned d = JsOwned::from_value(js_construct(Date, js_obj_new(), 1, JS_NUM(0)));
    JsValue off = call(d.borrow(), "getTimezoneOffset").borrow();
    // signbit rules out -0, which would compare equal to 0.
    EXPECT_TRUE(off.as.num == 0 && !std::signbit(off.as.num));
}

TEST(RuntimeBuiltins, DateInUtc) {
    setenv("TZ", "UTC", 1);
    JsOwned d = JsOwned::from_value(js_construct(Date, js_obj_new(), 3, JS_NUM(2024), JS_NUM(1), JS_NUM(29)));
    EXPECT_EQ(text(call(d.borrow(), "toISOString").borrow()), "2024-02-29T00:00:00.000Z");
    // Day of the week counts from Sunday = 0, so Thursday is 4.
    EXPECT_EQ(call(d.borrow(), "getDay").borrow().as.num, 4);
    EXPECT_EQ(text(d.borrow()), "Thu Feb 29 2024 00:00:00 GMT+0000 (Coordinated Universal Time)");
    // Month 12 is past December, so the date moves to January of the next year.
    call(d.borrow(), "setMonth", {JS_NUM(12)}); // rolls into the next year
    EXPECT_EQ(text(call(d.borrow(), "toISOString").borrow()), "2025-01-29T00:00:00.000Z");
    JsOwned p = JsOwned::from_value(js_construct(Date, js_obj_new(), 1, JS_STR("2024-03-05T10:20:30.456Z")));
    EXPECT_EQ(call(p.borrow(), "getTime").borrow().as.num, 1709634030456.0);
    EXPECT_EQ(text(call(p.borrow(), "toUTCString").borrow()), "Tue, 05 Mar 2024 10:20:30 GMT");
    EXPECT_EQ(text(call(p.borrow(), "toLocaleString").borrow()), "3/5/2024, 10:20:30 AM");
    JsOwned date_ctor = JsOwned::from_value(js_clone_value(Date));
    // A date without a time parses as local midnight, which in UTC is a whole number of days.
    EXPECT_EQ(call(date_ctor.borrow(), "parse", {JS_STR("Mar 5, 2024")}).borrow().as.num, 1709596800000.0);
    // 10:00 at GMT+0100 is 09:00 UTC.
    EXPECT_EQ(call(date_ctor.borrow(), "parse", {JS_STR("Tue Mar 05 2024 10:00:00 GMT+0100")}).borrow().as.num, 1709629200000.0);
    // Day 2 of January 1970 is one day after the epoch: 86400000 ms.
    EXPECT_EQ(call(date_ctor.borrow(), "UTC", {JS_NUM(1970), JS_NUM(0), JS_NUM(2)}).borrow().as.num, 86400000.0);
    JsOwned bad = JsOwned::from_value(js_construct(Date, js_obj_new(), 1, JS_STR("not a date")));
    EXPECT_EQ(text(bad.borrow()), "Invalid Date");
    EXPECT_EQ(json(bad.borrow()), "null");
    // An invalid date prints as "Invalid Date" and as JSON null, but toISOString throws.
    EXPECT_EQ(thrown([&] { call(bad.borrow(), "toISOString"); }), "RangeError: Invalid time value");
    double now = call(date_ctor.borrow(), "now").borrow().as.num;
    // Date.now() returns milliseconds since the epoch, so any current time is well above 1.7e12.
    EXPECT_GT(now, 1.7e12);
    // Subtraction converts the date to its number, so 456 ms comes off the time value.
    EXPECT_EQ(js_sub(p.borrow(), JS_NUM(456)).as.num, 1709634030000.0); // valueOf in arithmetic
    // Addition with a Date converts it to its string form, so the result starts with the date
    // text.
    EXPECT_EQ(text(JsOwned::from_value(js_add(p.borrow(), JS_NUM(1))).borrow()).substr(0, 15), "Tue Mar 05 2024");
}

TEST(RuntimeBuiltins, ErrorsCarryNameMessageAndStack) {
    JsOwned e = JsOwned::from_value(js_construct(RangeError, js_obj_new(), 1, JS_STR("too big")));
    EXPECT_EQ(text(get(e.borrow(), "name").borrow()), "RangeError");
    EXPECT_EQ(text(get(e.borrow(), "message").borrow()), "too big");
    // The stack is the "Name: message" line followed by one "at <anonymous>" frame.
    EXPECT_EQ(text(get(e.borrow(), "stack").borrow()), "RangeError: too big\n    at <anonymous>");
    // name, message and stack are not enumerable, so Object.keys finds nothing.
    EXPECT_EQ(json(call_static("Object", "keys", {e.borrow()}).borrow()), "[]");
    EXPECT_TRUE(js_truthy(js_instanceof(e.borrow(), Error)));
    EXPECT_FALSE(js_truthy(js_instanceof(e.borrow(), TypeError)));
    JsOwned plain = JsOwned::from_value(js_construct(Error, js_obj_new(), 0));
    EXPECT_EQ(text(plain.borrow()), "Error");
    JsOwned with_cause = JsOwned::from_value(js_construct(Error, js_obj_new(), 2, JS_STR("x"), parse("{\"cause\":7}").borrow()));
    // The second argument's "cause" becomes a property of the error.
    EXPECT_EQ(js_obj_get_q(with_cause.borrow(), "cause").as.num, 7);
    // what() of a thrown Error is its "Name: message" text
    try {
        js_throw(e.clone().release());
    } catch (const std::exception& ex) {
        EXPECT_STREQ(ex.what(), "RangeError: too big");
        JsOwned back = JsOwned::from_value(js_catch_value(ex));
        // The catch gets back the very object that was thrown, not a copy.
        EXPECT_EQ(back.borrow().as.obj, e.borrow().as.obj);
    }
    // any other std::exception is caught as an Error whose message is its what()
    try {
        throw std::runtime_error("text only");
    } catch (const std::exception& ex) {
        JsOwned caught = JsOwned::from_value(js_catch_value(ex));
        EXPECT_TRUE(js_truthy(js_instanceof(caught.borrow(), Error)));
        EXPECT_EQ(text(js_obj_get_q(caught.borrow(), "message")), "text only");
    }
    // The text is returned in a malloc'd buffer that the caller frees.
    char* c = js_to_cstr(e.borrow());
    EXPECT_STREQ(c, "RangeError: too big");
    free(c);
}

TEST(RuntimeBuiltins, SymbolsAsKeys) {
    JsOwned s = Symbol(str("tag"));
    JsOwned o = JsOwned::from_value(js_obj_new());
    js_obj_set_key(o.ptr(), s.borrow(), JS_NUM(1));
    // The string "Symbol(tag)" is a separate key from the symbol whose description reads the same.
    js_obj_set(o.ptr(), "Symbol(tag)", JS_NUM(2)); // a different key
    EXPECT_EQ(js_obj_get(o.borrow(), s.borrow()).as.num, 1);
    // Object.keys lists only string keys.
    EXPECT_EQ(json(call_static("Object", "keys", {o.borrow()}).borrow()), "[\"Symbol(tag)\"]");
    JsOwned syms = call_static("Object", "getOwnPropertySymbols", {o.borrow()});
    EXPECT_EQ(js_obj_get(syms.borrow(), JS_NUM(0)).as.sym, s.borrow().as.sym);
    EXPECT_EQ(text(get(s.borrow(), "description").borrow()), "tag");
    JsOwned sym_ctor = JsOwned::from_value(js_clone_value(Symbol));
    JsOwned f1 = call(sym_ctor.borrow(), "for", {JS_STR("app")});
    JsOwned f2 = call(sym_ctor.borrow(), "for", {JS_STR("app")});
    // Symbol.for returns the same symbol for the same name each time.
    EXPECT_TRUE(js_strict_equals(f1.borrow(), f2.borrow()));
    // Implicit string conversion of a symbol throws, while String(symbol) gives its "Symbol(tag)"
    // text.
    EXPECT_EQ(thrown([&] { JsOwned::from_value(js_add(s.borrow(), JS_STR(""))); }), "TypeError: Cannot convert a Symbol value to a string");
    EXPECT_EQ(text(JsOwned::from_value(js_call(String, 1, s.borrow())).borrow()), "Symbol(tag)");
}

TEST(RuntimeBuiltins, GlobalObjectAndUriFunctions) {
    JsValue g = qor_global_object();
    for (const char* name : {"Object", "Array", "JSON", "Math", "Zelm", "Map", "Set", "Date", "Symbol", "Reflect", "parseInt",
                             "globalThis", "Error", "TypeError", "URIError"})
        EXPECT_NE(js_obj_get_q(g, name).tag, JS_UNDEFINED) << name;
    // Characters outside the unreserved set are percent-encoded as UTF-8 bytes, four bytes for the
    // emoji.
    EXPECT_EQ(text(encodeURIComponent(str("a b&c/é😀")).borrow()), "a%20b%26c%2F%C3%A9%F0%9F%98%80");
    // encodeURI keeps the characters that give a URI its structure (":", "/", "?", "=", "#") and
    // encodes only the space.
    EXPECT_EQ(text(encodeURI(str("http://x/a b?q=1#f")).borrow()), "http://x/a%20b?q=1#f");
    EXPECT_EQ(text(decodeURIComponent(str("a%20b%26%C3%A9")).borrow()), "a b&é");
    // decodeURI leaves %26 (a reserved "&") encoded but decodes %20.
    EXPECT_EQ(text(decodeURI(str("%26%20")).borrow()), "%26 ");
    // The last escape has only one hex digit, so the three-byte sequence is incomplete.
    EXPECT_EQ(thrown([] { decodeURIComponent(str("%E0%A4%A")); }), "URIError: URI malformed");
}

} // namespace

namespace {

using namespace rt_test;

// The throw and catch statements as the code generator writes them.
JsOwned throw_and_catch(JsValue thrown) {
    // The thrown value is a clone of the borrowed argument, and the catch converts the C++
    // exception back into the JS value.
    try {
        js_throw(js_clone_value(thrown));
    } catch (const std::exception& __qor_ex) {
        return JsOwned::from_value(js_catch_value(__qor_ex));
    }
}

TEST(RuntimeErrors, CatchClausesGetTheThrownValueItself) {
    JsOwned err = JsOwned::from_value(js_construct(RangeError, js_obj_new(), 1, JS_STR("too far")));
    // Objects come back as the same object that was thrown.
    EXPECT_EQ(throw_and_catch(err.borrow()).borrow().as.obj, err.borrow().as.obj);
    JsOwned obj = call_static("JSON", "parse", {JS_STR("{\"code\":7}")});
    EXPECT_EQ(throw_and_catch(obj.borrow()).borrow().as.obj, obj.borrow().as.obj);
    // primitives keep their types
    JsOwned n = throw_and_catch(JS_NUM(3));
    EXPECT_EQ(n.borrow().tag, JS_NUMBER);
    EXPECT_EQ(n.borrow().as.num, 3);
    EXPECT_EQ(throw_and_catch(JS_NULL()).borrow().tag, JS_NULL);
    EXPECT_EQ(throw_and_catch(JS_UNDEFINED()).borrow().tag, JS_UNDEFINED);
    EXPECT_EQ(throw_and_catch(JS_BOOL(1)).borrow().tag, JS_BOOL);
    // errors thrown by the runtime are Error objects of their class
    try {
        // Reading a property of null throws a TypeError with the property named in its message.
        js_obj_get_q(JS_NULL(), "x");
    } catch (const std::exception& __qor_ex) {
        JsOwned e = JsOwned::from_value(js_catch_value(__qor_ex));
        EXPECT_TRUE(js_truthy(js_instanceof(e.borrow(), TypeError)));
        EXPECT_EQ(text(js_obj_get_q(e.borrow(), "message")), "Cannot read properties of null (reading 'x')");
    }
}

} // namespace
