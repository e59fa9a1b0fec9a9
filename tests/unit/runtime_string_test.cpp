// Strings: UTF-8 in and out, UTF-16 length and indexing, ropes, and the String.prototype methods.
#include "runtime_test_util.h"

namespace {

using namespace rt_test;

// Wraps the UTF-8 literal as a JS string, calls the named method on it with that string as `this`,
// and returns the result's ToString as UTF-8. Numbers and booleans therefore compare as text, such
// as "4" or "true".
std::string m(const char* s, const char* method, std::initializer_list<JsValue> args = {}) {
    JsOwned v = str(s);
    return text(call(v.borrow(), method, args).borrow());
}

// Both length and indexing count UTF-16 code units, not characters or bytes. For example, "a😀b"
// has length 4 because the emoji takes two units, and charCodeAt(1) returns only the high half.
TEST(RuntimeString, LengthAndIndexingCountUtf16Units) {
    struct Case {
        const char* utf8;
        double length;
        double code_at_1;
    };
    const Case cases[] = {
        {"abc", 3, 'b'},
        {"héllo", 5, 0xE9},
        {"日本語", 3, 0x672C},
        {"a😀b", 4, 0xD83D}, // U+1F600 is a surrogate pair
        {"😀", 2, 0xDE00},
    };
    // Each row checks length, the unit at index 1, and a UTF-8 round trip. A surrogate pair must
    // rejoin into one four-byte sequence on the way out.
    for (const Case& c : cases) {
        JsOwned s = str(c.utf8);
        EXPECT_EQ(js_obj_get_q(s.borrow(), "length").as.num, c.length) << c.utf8;
        EXPECT_EQ(call(s.borrow(), "charCodeAt", {JS_NUM(1)}).borrow().as.num, c.code_at_1) << c.utf8;
        EXPECT_EQ(qor_str_to_utf8(s.borrow()), c.utf8); // round trip
    }
    JsOwned s = str("a😀b");
    // Units 1 and 2 hold the surrogate pair, so index 3 lands on "b".
    EXPECT_EQ(text(js_obj_get(s.borrow(), JS_NUM(3))), "b");
    // Unlike charCodeAt, codePointAt joins the pair that starts at index 1 into one code point.
    EXPECT_EQ(call(s.borrow(), "codePointAt", {JS_NUM(1)}).borrow().as.num, 0x1F600);
    // The range 1 to 3 covers both halves of the pair, so the emoji survives slicing whole.
    EXPECT_EQ(m("a😀b", "slice", {JS_NUM(1), JS_NUM(3)}), "😀");
    // a lone surrogate prints as U+FFFD
    EXPECT_EQ(m("a😀b", "slice", {JS_NUM(1), JS_NUM(2)}), "\xEF\xBF\xBD");
    // Array.from iterates by code point, so the pair stays one element. The result has three
    // entries, not four.
    JsOwned chars = call_static("Array", "from", {s.borrow()});
    EXPECT_EQ(json(chars.borrow()), "[\"a\",\"😀\",\"b\"]");
    // invalid UTF-8 input becomes U+FFFD
    JsOwned bad = str("x\xFFy");
    // The one invalid byte becomes a single replacement unit, so "x", the replacement and "y" give
    // length 3.
    EXPECT_EQ(js_obj_get_q(bad.borrow(), "length").as.num, 3);
    EXPECT_EQ(call(bad.borrow(), "charCodeAt", {JS_NUM(1)}).borrow().as.num, 0xFFFD);
}

// Repeated js_add appends grow a deep concatenation. Length, full flattening and random indexing
// must still agree with a plain std::string built alongside.
TEST(RuntimeString, ConcatenationLoopBuildsRopesAndFlattensCorrectly) {
    JsOwned s = JsOwned::from_value(JS_STR(""));
    std::string expect;
    for (int i = 0; i < 20000; ++i) {
        // Each step adds one digit on the right, so the chain leans left and is 20000 levels deep
        // by the end.
        s = js_add(s.borrow(), JsOwned::from_value(JS_NUM(i % 10)).borrow());
        expect += (char)('0' + i % 10);
        // This is true for i = 0, 5000, 10000 and 15000. That adds four "é" units, so the length
        // is 20000 + 4 = 20004.
        if (i % 5000 == 0) {
            s = js_add(s.borrow(), JsOwned::from_value(js_str("é")).borrow()); // widen to 16-bit mid-way
            expect += "é";
        }
    }
    EXPECT_EQ(js_obj_get_q(s.borrow(), "length").as.num, 20004);
    EXPECT_EQ(qor_str_to_utf8(s.borrow()), expect);
    // The "é" after i = 0, 5000 and 10000 each shift later digits by one. Index 12345 therefore
    // holds digit i = 12342, and 12342 % 10 = 2.
    EXPECT_EQ(text(js_obj_get(s.borrow(), JS_NUM(12345))), "2"); // three "é" come before it
    // right-leaning ropes too
    JsOwned t = JsOwned::from_value(JS_STR(""));
    // The new "ab" goes on the left and the earlier result on the right. The chain grows the other
    // way, reaching 5000 × 2 = 10000 units.
    for (int i = 0; i < 5000; ++i) t = js_add(JsOwned::from_value(JS_STR("ab")).borrow(), t.borrow());
    EXPECT_EQ(js_obj_get_q(t.borrow(), "length").as.num, 10000);
    // slice is reached through js_qor_cm2 with the method name and two arguments. Strict equality
    // then compares the text with a fresh "abab".
    EXPECT_TRUE(js_strict_equals(JsOwned::from_value(js_qor_cm2(t.borrow(), JS_STR("slice"), JS_NUM(0), JS_NUM(4))).borrow(),
                                 JsOwned::from_value(js_str("abab")).borrow()));
}

// js_add applies ToPrimitive with the default hint, so valueOf wins over toString. It concatenates
// only when one side ends up a string.
TEST(RuntimeString, AddFollowsToPrimitiveAndNumberFormatting) {
    struct Obj {
        static JsValue value_of(int, JsValue*) { return JS_NUM(42); }
        static JsValue to_string(int, JsValue*) { return js_str("str"); }
    };
    JsOwned o = JsOwned::from_value(js_obj_new());
    js_obj_set(o.ptr(), "valueOf", js_native_fn(Obj::value_of));
    js_obj_set(o.ptr(), "toString", js_native_fn(Obj::to_string));
    // valueOf yields 42, and 42 + 1 gives 43. The "str" from toString is never used.
    EXPECT_EQ(text(JsOwned::from_value(js_add(o.borrow(), JS_NUM(1))).borrow()), "43");
    // Even with a string on the left, the default hint still calls valueOf, giving "x" + "42".
    EXPECT_EQ(text(JsOwned::from_value(js_add(JS_STR("x"), o.borrow())).borrow()), "x42");
    JsOwned tmpl = JsOwned::from_value(js_str(""));
    EXPECT_EQ(text(JsOwned::from_value(js_add(JS_STR("n="), JS_NUM(0.1))).borrow()), "n=0.1");
    EXPECT_EQ(text(JsOwned::from_value(js_add(JS_NUM(1), JS_STR("2"))).borrow()), "12");
    // true converts to 1 for numeric addition, so true + 1 is 2.
    EXPECT_EQ(text(JsOwned::from_value(js_add(JS_BOOL(1), JS_NUM(1))).borrow()), "2");
    EXPECT_EQ(text(JsOwned::from_value(js_add(JS_NULL(), JS_STR(""))).borrow()), "null");
    // An empty array turns into the empty string, so only "!" remains.
    EXPECT_EQ(text(JsOwned::from_value(js_add(JsOwned::from_value(js_arr_new()).borrow(), JS_STR("!"))).borrow()), "!");
    // undefined converts to NaN, and NaN + 1 stays NaN.
    EXPECT_EQ(text(JsOwned::from_value(js_add(JS_UNDEFINED(), JS_NUM(1))).borrow()), "NaN");
    JsOwned str_obj = construct("String", {JS_STR("w")});
    // The String wrapper turns back into its primitive "w" before it is joined with 1.
    EXPECT_EQ(text(JsOwned::from_value(js_add(str_obj.borrow(), JS_NUM(1))).borrow()), "w1");
    EXPECT_EQ(js_typeof(str_obj.borrow()).as.str, js_typeof(JS_NULL()).as.str); // "object"
}

TEST(RuntimeString, SearchSliceAndCase) {
    EXPECT_EQ(m("hello world", "indexOf", {JS_STR("o")}), "4");
    // Searching from index 5 skips the "o" at 4 and finds the one at 7.
    EXPECT_EQ(m("hello world", "indexOf", {JS_STR("o"), JS_NUM(5)}), "7");
    EXPECT_EQ(m("hello world", "lastIndexOf", {JS_STR("o")}), "7");
    EXPECT_EQ(m("hello world", "includes", {JS_STR("lo w")}), "true");
    EXPECT_EQ(m("hello", "startsWith", {JS_STR("ell"), JS_NUM(1)}), "true");
    // The end position 4 limits the check to "hell", which ends with "ell".
    EXPECT_EQ(m("hello", "endsWith", {JS_STR("ell"), JS_NUM(4)}), "true");
    EXPECT_EQ(m("hello", "slice", {JS_NUM(-3)}), "llo");
    // substring swaps the arguments when start > end, so (4, 1) reads units 1 to 4.
    EXPECT_EQ(m("hello", "substring", {JS_NUM(4), JS_NUM(1)}), "ell");
    // A negative start counts back from the length: 5 - 4 = 1, then two units give "el".
    EXPECT_EQ(m("hello", "substr", {JS_NUM(-4), JS_NUM(2)}), "el");
    // An index past the end gives the empty string rather than undefined.
    EXPECT_EQ(m("hello", "charAt", {JS_NUM(9)}), "");
    EXPECT_EQ(m("hello", "at", {JS_NUM(-1)}), "o");
    // "ß" expands to two letters when uppercased, so the result is longer than the input.
    EXPECT_EQ(m("Straße café ÿ", "toUpperCase"), "STRASSE CAFÉ Ÿ");
    EXPECT_EQ(m("ÀÉÎ ΑΒΓ АБВ", "toLowerCase"), "àéî αβγ абв");
    // trim also removes the no-break space and the tab, not only ASCII spaces.
    EXPECT_EQ(m(" \t\u00a0 x \n", "trim"), "x");
    EXPECT_EQ(m("  x ", "trimStart"), "x ");
    EXPECT_EQ(m("5", "padStart", {JS_NUM(3), JS_STR("0")}), "005");
    // The pad string repeats and is cut to fit: 7 - 2 = 5 units gives "xyzxy".
    EXPECT_EQ(m("ab", "padEnd", {JS_NUM(7), JS_STR("xyz")}), "abxyzxy");
    EXPECT_EQ(m("ab", "repeat", {JS_NUM(3)}), "ababab");
    // thrown keeps only the message line, so this compares the error name and message without the
    // stack.
    EXPECT_EQ(thrown([] { m("ab", "repeat", {JS_NUM(-1)}); }), "RangeError: Invalid count value: -1");
    EXPECT_EQ(m("a", "concat", {JS_NUM(1), JS_NULL()}), "a1null");
    // The lowercase letter sorts before the uppercase one, and "a" sorts before "B" regardless of
    // case.
    EXPECT_EQ(m("a", "localeCompare", {JS_STR("B")}), "-1");
    EXPECT_EQ(m("a", "localeCompare", {JS_STR("A")}), "-1");
    // The accented word sorts after the plain one with the same letters.
    EXPECT_EQ(m("résumé", "localeCompare", {JS_STR("resume")}), "1");
    EXPECT_EQ(text(call_static("String", "fromCharCode", {JS_NUM(72), JS_NUM(105)}).borrow()), "Hi");
    EXPECT_EQ(text(call_static("String", "fromCodePoint", {JS_NUM(0x1F600)}).borrow()), "😀");
}

TEST(RuntimeString, SplitAndReplaceWithStrings) {
    // The empty field between the two commas is kept as "".
    EXPECT_EQ(json(call(str("a,b,,c").borrow(), "split", {JS_STR(",")}).borrow()), "[\"a\",\"b\",\"\",\"c\"]");
    // An empty separator splits the string into single code units.
    EXPECT_EQ(json(call(str("abc").borrow(), "split", {JS_STR("")}).borrow()), "[\"a\",\"b\",\"c\"]");
    // Without a separator, the whole string comes back as the only element.
    EXPECT_EQ(json(call(str("abc").borrow(), "split").borrow()), "[\"abc\"]");
    // The limit of 2 stops after two pieces and drops the rest.
    EXPECT_EQ(json(call(str("a-b-c").borrow(), "split", {JS_STR("-"), JS_NUM(2)}).borrow()), "[\"a\",\"b\"]");
    // replace with a string pattern changes only the first match, and "$&" inserts the matched
    // text.
    EXPECT_EQ(m("aXbXc", "replace", {JS_STR("X"), JS_STR("[$&]")}), "a[X]bXc");
    // "$$" stands for one literal "$" in each replacement.
    EXPECT_EQ(m("aXbXc", "replaceAll", {JS_STR("X"), JS_STR("$$")}), "a$b$c");
    // "$`" inserts the text before the match ("a") and "$'" the text after it ("c").
    EXPECT_EQ(m("abc", "replace", {JS_STR("b"), JS_STR("<$`|$'>")}), "a<a|c>c");
    // The empty pattern matches at each of the four positions 0 to 3, giving four dashes around
    // three letters.
    EXPECT_EQ(m("abc", "replaceAll", {JS_STR(""), JS_STR("-")}), "-a-b-c-");
    struct Up {
        static JsValue f(int argc, JsValue* argv) {
            // The replacer receives the match first and its offset second, and adds them together.
            // The first "a" is at offset 1, giving "a1", and the second at 3, giving "a3".
            JsValue r = js_add(argv[0], argc > 1 ? argv[1] : JsValue());
            return r;
        }
    };
    JsOwned fn = JsOwned::from_value(js_native_fn(Up::f));
    EXPECT_EQ(m("xaxa", "replaceAll", {JS_STR("a"), fn.borrow()}), "xa1xa3");
}

} // namespace
