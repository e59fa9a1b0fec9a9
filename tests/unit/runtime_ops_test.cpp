// Operators: loose and strict equality tables, relational comparison, typeof, truthiness, updates and
// the value-choice helpers.
#include "runtime_test_util.h"

namespace {

using namespace rt_test;

// The value set of the equality tables, in the order of the expected matrices below.
std::vector<JsOwned> sample_values(JsOwned& shared_obj) {
    // Each push fixes a row and column index in kLoose and kStrict. Entries 10 and 11 are the same
    // object pushed twice, so a comparison between them tests identity of one object. Entry 12 is
    // a fresh, distinct array.
    std::vector<JsOwned> v;
    v.push_back(JsOwned());                       // 0 undefined
    v.push_back(JsOwned::from_value(JS_NULL()));  // 1 null
    v.push_back(num(0));                          // 2 0
    // Rows 2 and 3 of both tables show 0 and -0 as equal, under == and under ===.
    v.push_back(num(-0.0));                       // 3 -0
    // Row 4 is all zeros in both tables, so NaN is unequal even to itself.
    v.push_back(num(__builtin_nan("")));          // 4 NaN
    v.push_back(num(1));                          // 5 1
    v.push_back(str(""));                         // 6 ""
    v.push_back(str("1"));                        // 7 "1"
    v.push_back(JsOwned::from_value(JS_BOOL(0))); // 8 false
    v.push_back(JsOwned::from_value(JS_BOOL(1))); // 9 true
    v.push_back(shared_obj);                      // 10 obj
    v.push_back(shared_obj);                      // 11 same obj
    v.push_back(JsOwned::from_value(js_arr_new())); // 12 []
    // Row 13 of kLoose has "0" loosely equal to 0, -0 and false, since each converts to the number
    // 0. It is not equal to "" or [], because [] becomes "" and the comparison is then string ""
    // against string "0".
    v.push_back(str("0"));                        // 13 "0"
    return v;
}

// From Node: for each pair (row, column) 1 when `a == b` / `a === b`.
const char* const kLoose[] = {
    "11000000000000",
    "11000000000000",
    "00110010100011",
    "00110010100011",
    "00000000000000",
    "00000101010000",
    "00110010100010",
    "00000101010000",
    "00110010100011",
    "00000101010000",
    "00000000001100",
    "00000000001100",
    "00110010100010",
    "00110000100001",
};
// Strict equality holds only for the same type and value. Row 12 ([]) equals only itself, and rows
// 10 and 11 match each other because they hold one object.
const char* const kStrict[] = {
    "10000000000000", "01000000000000", "00110000000000", "00110000000000", "00000000000000",
    "00000100000000", "00000010000000", "00000001000000", "00000000100000", "00000000010000",
    "00000000001100", "00000000001100", "00000000000010", "00000000000001",
};

// Walks all 14 by 14 ordered pairs, so each relation is checked in both directions.
TEST(RuntimeOps, EqualityTablesMatchNode) {
    JsOwned obj = JsOwned::from_value(js_obj_new());
    std::vector<JsOwned> v = sample_values(obj);
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = 0; j < v.size(); ++j) {
            // The streamed indexes name the failing cell's row and column in the test output.
            EXPECT_EQ(js_truthy(js_eq(v[i].borrow(), v[j].borrow())), kLoose[i][j] == '1') << i << " == " << j;
            EXPECT_EQ(js_truthy(js_strict_eq(v[i].borrow(), v[j].borrow())), kStrict[i][j] == '1') << i << " === " << j;
            // EXPECT_NE against the table entry requires != and !== to give exactly the opposite
            // of == and === for every pair.
            EXPECT_NE(js_truthy(js_neq(v[i].borrow(), v[j].borrow())), kLoose[i][j] == '1');
            EXPECT_NE(js_truthy(js_strict_neq(v[i].borrow(), v[j].borrow())), kStrict[i][j] == '1');
        }
    // strings compare by content, not identity
    JsOwned a = str("same"), b = JsOwned::from_value(js_add(JS_STR("sa"), JS_STR("me")));
    // b is built at run time by concatenating "sa" and "me", so it is a separate string from a.
    // Strict equality must still be true.
    EXPECT_TRUE(js_truthy(js_strict_eq(a.borrow(), b.borrow())));
}

TEST(RuntimeOps, RelationalComparison) {
    auto lt = [](JsValue a, JsValue b) { return js_truthy(js_lt(a, b)); };
    EXPECT_TRUE(lt(JS_STR("a"), JS_STR("b")));
    // "B" sorts before "a" because 'B' is 0x42 and 'a' is 0x61 as code units.
    EXPECT_TRUE(lt(JS_STR("B"), JS_STR("a")));   // by code unit
    // Two strings compare unit by unit, and '1' < '9' decides. With a number on one side, "10"
    // becomes 10 and 10 < 9 is false.
    EXPECT_TRUE(lt(JS_STR("10"), JS_STR("9")));  // strings
    EXPECT_FALSE(lt(JS_STR("10"), JS_NUM(9)));   // mixed: numbers
    // null converts to 0, so 0 < 1 holds. undefined converts to NaN, and any comparison with NaN
    // is false.
    EXPECT_TRUE(lt(JS_NULL(), JS_NUM(1)));
    EXPECT_FALSE(lt(JS_UNDEFINED(), JS_NUM(1)));
    // NaN >= 1 is false even though NaN < 1 is also false, so >= is not the negation of <.
    EXPECT_FALSE(js_truthy(js_gte(JS_NUM(__builtin_nan("")), JS_NUM(1))));
    EXPECT_TRUE(js_truthy(js_lte(JS_NUM(-0.0), JS_NUM(0))));
    // é is a single code unit below 0x100, while the emoji is a surrogate pair whose first unit is
    // far above it, so é sorts first.
    JsOwned wide = str("é"), pair = str("😀");
    EXPECT_TRUE(lt(wide.borrow(), pair.borrow()));
    EXPECT_TRUE(js_truthy(js_gt(JS_STR("b"), JS_STR("a"))));
}

TEST(RuntimeOps, TypeofAndTruthiness) {
    struct Case {
        JsValue v;
        const char* type;
        bool truthy;
    };
    JsOwned obj = JsOwned::from_value(js_obj_new());
    JsOwned fn = global("parseInt");
    JsOwned sym = Symbol(str("s"));
    JsOwned empty = str("");
    // null reports "object" yet is falsy. "0" is truthy even though it loosely equals 0. The empty
    // string, 0, -0 and NaN are all falsy.
    const Case cases[] = {
        {JS_UNDEFINED(), "undefined", false}, {JS_NULL(), "object", false},  {JS_BOOL(1), "boolean", true},
        {JS_NUM(0), "number", false},         {JS_NUM(-0.0), "number", false}, {JS_NUM(__builtin_nan("")), "number", false},
        {JS_NUM(2), "number", true},          {empty.borrow(), "string", false}, {JS_STR("0"), "string", true},
        {obj.borrow(), "object", true},       {fn.borrow(), "function", true}, {sym.borrow(), "symbol", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(js_typeof(c.v)), c.type);
        EXPECT_EQ(js_truthy(c.v), c.truthy) << c.type;
        // js_not must give the inverse truthiness of each case.
        EXPECT_EQ(js_truthy(js_not(c.v)), !c.truthy);
    }
    EXPECT_EQ(text(js_typeof(Symbol)), "function");
    EXPECT_EQ(text(js_typeof(Error)), "function");
    EXPECT_EQ(text(js_typeof(undefined)), "undefined");
}

// Each update takes a pointer to the slot and stores the new value there. The post forms return
// the old value and the pre forms return the new one: 5 gives 5 (slot 6), then 7, then 6.
TEST(RuntimeOps, UpdatesThroughAPointer) {
    JsOwned x = num(5);
    EXPECT_EQ(js_postinc(x.ptr()).as.num, 5);
    EXPECT_EQ(x.borrow().as.num, 6);
    EXPECT_EQ(js_preinc(x.ptr()).as.num, 7);
    EXPECT_EQ(js_predec(x.ptr()).as.num, 6);
    JsOwned s = str("41");
    // The string "41" is converted to a number before incrementing, so the slot now holds 42.
    EXPECT_EQ(text(js_postinc(s.ptr())), "41"); // the old value, as a number
    EXPECT_EQ(js_postinc(s.ptr()).tag, JS_NUMBER);
    // Two increments from "41" give 41 → 42 → 43.
    EXPECT_EQ(s.borrow().as.num, 43);
    JsOwned u;
    // A default JsOwned is undefined, which converts to NaN, and NaN + 1 stays NaN.
    EXPECT_EQ(text(js_preinc(u.ptr())), "NaN");
    JsValue stat = JS_UNDEFINED();
    // js_assign writes into the plain JsValue slot and returns the value it stored.
    EXPECT_EQ(js_assign(&stat, js_str("kept")).tag, JS_STRING);
    js_assign(&stat, JS_NUM(1)); // drops the string
    EXPECT_EQ(stat.as.num, 1);
}

TEST(RuntimeOps, ValueChoiceAndVoid) {
    // && returns the falsy left operand itself (0), not a boolean. || returns the right operand
    // when the left ("") is falsy.
    JsOwned a = JsOwned::from_value(js_and(JS_NUM(0), JS_STR("x")));
    EXPECT_EQ(a.borrow().as.num, 0);
    JsOwned o = JsOwned::from_value(js_or(JS_STR(""), JS_STR("y")));
    EXPECT_EQ(text(o.borrow()), "y");
    JsOwned n = JsOwned::from_value(js_nullish_coalesce(JS_NUM(0), JS_NUM(5)));
    EXPECT_EQ(n.borrow().as.num, 0);
    JsOwned n2 = JsOwned::from_value(js_nullish_coalesce(JS_NULL(), JS_NUM(5)));
    EXPECT_EQ(n2.borrow().as.num, 5);
    // void discards its operand and yields undefined.
    EXPECT_EQ(js_void(js_obj_new()).tag, JS_UNDEFINED);
    // Unary + trims the surrounding spaces of " 12 " before converting to 12.
    EXPECT_EQ(js_pos(JS_STR(" 12 ")).as.num, 12);
    EXPECT_EQ(js_neg(JS_STR("3")).as.num, -3);
}

TEST(RuntimeOps, InAndDeleteAndInstanceof) {
    // JSON.parse yields an ordinary object, so prototype members such as toString are visible to
    // `in`.
    JsOwned o = call_static("JSON", "parse", {JS_STR("{\"a\":1}")});
    EXPECT_TRUE(js_truthy(js_in(JS_STR("a"), o.borrow())));
    EXPECT_TRUE(js_truthy(js_in(JS_STR("toString"), o.borrow())));
    EXPECT_FALSE(js_truthy(js_in(JS_STR("zzz-never-seen"), o.borrow())));
    // The right side of `in` must be an object; a string primitive throws a TypeError naming both
    // operands.
    EXPECT_EQ(thrown([] { js_in(JS_STR("a"), JS_STR("abc")); }), "TypeError: Cannot use 'in' operator to search for 'a' in abc");
    // delete returns true and removes the own property, so the next `in` is false.
    EXPECT_TRUE(js_truthy(js_delete(o.borrow(), JS_STR("a"))));
    EXPECT_FALSE(js_truthy(js_in(JS_STR("a"), o.borrow())));
    JsOwned arr = JsOwned::from_value(js_arr_new());
    EXPECT_TRUE(js_truthy(js_instanceof(arr.borrow(), Array)));
    // An array is an instance of Object as well, found further up its prototype chain.
    EXPECT_TRUE(js_truthy(js_instanceof(arr.borrow(), JsOwned::from_value(js_clone_value(qor_get(qor_global_object(), "Object"))).borrow())));
    // A number primitive is not an instance of Number.
    EXPECT_FALSE(js_truthy(js_instanceof(JS_NUM(1), Number)));
    EXPECT_EQ(thrown([&] { js_instanceof(arr.borrow(), JS_NUM(1)); }), "TypeError: Right-hand side of 'instanceof' is not callable");
}

} // namespace
