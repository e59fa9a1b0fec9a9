// Regular expressions over both string widths, and the heap staying flat while RegExp objects, match
// results, typed arrays and their buffers come and go.
#include "runtime_test_util.h"

#include "runtime/node/node_internal.h"

namespace {

using namespace rt_test;

JsOwned regexp(const char* src, const char* flags) {
    JsOwned s = str(src), f = str(flags);
    return construct("RegExp", {s.borrow(), f.borrow()});
}

// The same text as a Latin-1 string, as a UTF-16 string and as an unflattened rope give the same
// matches at the same code-unit indexes.
TEST(RuntimeRegExp, LatinOneAndWideStringsMatchAlike) {
    const uint16_t wide_units[] = {'x', 0xE9, '1', '2', ' ', 0x3A9, '3', '4', 0x3A9};
    JsOwned wide = JsOwned::from_value(qor_str_utf16(wide_units, 9));
    const uint8_t narrow_units[] = {'x', 0xE9, '1', '2', ' ', 'y', '3', '4', 'y'};
    JsOwned narrow = JsOwned::from_value(qor_str_latin1(narrow_units, 9));
    ASSERT_FALSE(qor_str_is_latin1(wide.borrow()));
    ASSERT_TRUE(qor_str_is_latin1(narrow.borrow()));
    JsOwned digits = regexp("(\\d)(\\d)", "g");
    for (JsValue s : {wide.borrow(), narrow.borrow()}) {
        JsOwned m = call(s, "match", {digits.borrow()});
        EXPECT_EQ(json(m.borrow()), "[\"12\",\"34\"]");
        JsOwned first = call(digits.borrow(), "exec", {s});
        EXPECT_EQ(text(get(first.borrow(), "index").borrow()), "2");
        EXPECT_EQ(text(get(digits.borrow(), "lastIndex").borrow()), "4");
        JsOwned second = call(digits.borrow(), "exec", {s});
        EXPECT_EQ(text(get(second.borrow(), "index").borrow()), "6");
        qor_set(digits.borrow(), "lastIndex", JS_NUM(0));
    }
    JsOwned accented = regexp("\\u00e9", "i");
    JsOwned upper = str("\xC3\x89");
    EXPECT_EQ(text(call(accented.borrow(), "test", {upper.borrow()}).borrow()), "true");
    // a rope is flattened before matching
    JsOwned rope = JsOwned::from_value(js_add(wide.borrow(), JS_STR("................................................................56")));
    JsOwned last = regexp("\\d+$", "");
    EXPECT_EQ(text(get(call(last.borrow(), "exec", {rope.borrow()}).borrow(), "index").borrow()), "73");
}

// A surrogate pair is one character with the u flag and two without it.
TEST(RuntimeRegExp, SurrogatePairsFollowTheUnicodeFlag) {
    JsOwned emoji = str("a\xF0\x9F\x98\x80" "b");
    JsOwned one = regexp("^a.b$", "u");
    JsOwned two = regexp("^a..b$", "");
    EXPECT_EQ(text(call(one.borrow(), "test", {emoji.borrow()}).borrow()), "true");
    EXPECT_EQ(text(call(two.borrow(), "test", {emoji.borrow()}).borrow()), "true");
    JsOwned empty_u = regexp("", "gu");
    JsOwned empty = regexp("", "g");
    JsOwned dash = str("-");
    EXPECT_EQ(qor_str_length(call(emoji.borrow(), "replace", {empty_u.borrow(), dash.borrow()}).borrow()), 8u);
    EXPECT_EQ(qor_str_length(call(emoji.borrow(), "replace", {empty.borrow(), dash.borrow()}).borrow()), 9u);
}

// Every method, on the fast path and on the generic one (a RegExp with an own property), and the typed
// arrays: after a warm-up round, further rounds leave no block behind.
TEST(RuntimeRegExp, MatchingAndTypedArraysKeepAFlatHeap) {
    auto round = []() {
        JsOwned s = str("2024-05-06 and 1999-12-31, then \xCE\xA9 42");
        for (int generic = 0; generic < 2; ++generic) {
            JsOwned re = regexp("(?<y>\\d{4})-(\\d\\d)-(\\d\\d)", "gd");
            if (generic) qor_set(re.borrow(), "own", JS_NUM(1));
            JsOwned tmpl = str("$<y>/$2/$3 [$&]");
            call(s.borrow(), "replace", {re.borrow(), tmpl.borrow()});
            JsOwned fn = JsOwned::from_value(qor_native_function(
                [](int argc, JsValue* argv) { return js_clone_value(argv[argc > 1 ? 1 : 0]); }, "f", 1));
            call(s.borrow(), "replace", {re.borrow(), fn.borrow()});
            call(s.borrow(), "split", {re.borrow()});
            call(s.borrow(), "match", {re.borrow()});
            call(s.borrow(), "search", {re.borrow()});
            JsOwned it = call(s.borrow(), "matchAll", {re.borrow()});
            JsOwned arr = call_static("Array", "from", {it.borrow()});
            qor_set(re.borrow(), "lastIndex", JS_NUM(0));
            call(re.borrow(), "exec", {s.borrow()});
            call(re.borrow(), "test", {s.borrow()});
        }
        JsOwned len = num(16);
        JsOwned buf = construct("ArrayBuffer", {len.borrow()});
        JsOwned f64 = construct("Float64Array", {buf.borrow()});
        JsOwned off = num(4);
        JsOwned u8 = construct("Uint8Array", {buf.borrow(), off.borrow()});
        JsOwned dv = construct("DataView", {buf.borrow()});
        JsOwned mapper = JsOwned::from_value(qor_native_function(
            [](int, JsValue* argv) { return js_mk_num(js_to_num(argv[0]) + 1); }, "m", 1));
        call(u8.borrow(), "map", {mapper.borrow()});
        call(u8.borrow(), "subarray", {off.borrow()});
        call(f64.borrow(), "slice", {});
        call(dv.borrow(), "setFloat64", {JS_NUM(0), JS_NUM(1.5)});
        JsOwned bytes = construct("Uint8Array", {f64.borrow()});
        JsOwned buffer_class = JsOwned::from_value(js_builtin_buffer_namespace());
        JsOwned b = call(buffer_class.borrow(), "from", {buf.borrow()});
        call(b.borrow(), "toString", {});
        JsOwned shown = JsOwned::from_value(js_str(qor_inspect(b.borrow(), QorInspectOptions()).c_str()));
    };
    round();
    long base = live_blocks();
    for (int i = 0; i < 20; ++i) round();
    EXPECT_EQ(live_blocks(), base);
}

} // namespace
