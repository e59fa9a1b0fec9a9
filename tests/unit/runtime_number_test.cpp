// Numbers to text and back, against tables generated from Node (tests/runtime/gen_tables.js).
#include "runtime_test_util.h"

#include <cmath>

namespace {

// bits holds the raw IEEE-754 pattern of a double, which from_bits turns back into the number, so
// values such as -0 and NaN payloads survive in the table.
struct NumberCase {
    unsigned long long bits;
    const char* text;
};
struct DigitsCase {
    unsigned long long bits;
    int digits;
    const char* text;
};
struct StringNumberCase {
    const char* text;
    unsigned long long bits;
};
const int kNoRadix = -1;
struct MathCase {
    const char* fn;
    unsigned long long x;
    unsigned long long result;
};
struct ParseIntCase {
    const char* text;
    int radix;
    unsigned long long bits;
};

#include "runtime_tables.inc"

using namespace rt_test;

// Same number, NaN equal to NaN, -0 distinct from 0.
bool same_number(double a, double b) {
    // NaN is the only value not equal to itself, so a NaN matches only another NaN.
    if (a != a) return b != b;
    // a == b alone treats 0 and -0 as equal; comparing sign bits splits them, so same_number(0.0,
    // -0.0) is false.
    return a == b && std::signbit(a) == std::signbit(b);
}

TEST(RuntimeNumber, ToStringMatchesNode) {
    for (const NumberCase& c : kNumberToString) {
        double d = from_bits(c.bits);
        EXPECT_EQ(text(JS_NUM(d)), c.text) << "bits " << std::hex << c.bits;
    }
}

TEST(RuntimeNumber, ToStringRoundTripsThroughToNumber) {
    for (const NumberCase& c : kNumberToString) {
        double d = from_bits(c.bits);
        JsOwned s = str(c.text);
        double back = js_to_num(s.borrow());
        // Both zeros are skipped: -0 is printed as "0", which reads back as +0 and would fail the
        // sign check.
        if (d == 0) continue; // "0" is printed for -0
        EXPECT_TRUE(same_number(back, d)) << c.text;
    }
}

void check_digits(const DigitsCase* cases, size_t n, const char* method) {
    for (size_t i = 0; i < n; ++i) {
        const DigitsCase& c = cases[i];
        double d = from_bits(c.bits);
        // No argument is passed when digits is negative, so the method's default applies.
        JsOwned r = c.digits < 0 ? call(JS_NUM(d), method) : call(JS_NUM(d), method, {JS_NUM(c.digits)});
        EXPECT_EQ(text(r.borrow()), c.text) << method << "(" << c.digits << ") of " << text(JS_NUM(d));
    }
}

// The count of cases is the array size divided by the size of one entry.
TEST(RuntimeNumber, ToFixedMatchesNode) { check_digits(kToFixed, sizeof kToFixed / sizeof kToFixed[0], "toFixed"); }
TEST(RuntimeNumber, ToPrecisionMatchesNode) {
    check_digits(kToPrecision, sizeof kToPrecision / sizeof kToPrecision[0], "toPrecision");
}
TEST(RuntimeNumber, ToExponentialMatchesNode) {
    check_digits(kToExponential, sizeof kToExponential / sizeof kToExponential[0], "toExponential");
}
// The digits field of kToRadix is passed as the radix to Number.prototype.toString.
TEST(RuntimeNumber, ToStringRadixMatchesNode) { check_digits(kToRadix, sizeof kToRadix / sizeof kToRadix[0], "toString"); }

// Each message is checked as Node prints it: toFixed allows 0 to 100 digits, toPrecision 1 to 100,
// and radix 2 to 36.
TEST(RuntimeNumber, DigitArgumentsOutOfRangeThrowRangeError) {
    EXPECT_EQ(thrown([] { call(JS_NUM(1), "toFixed", {JS_NUM(101)}); }),
              "RangeError: toFixed() digits argument must be between 0 and 100");
    EXPECT_EQ(thrown([] { call(JS_NUM(1), "toPrecision", {JS_NUM(0)}); }),
              "RangeError: toPrecision() argument must be between 1 and 100");
    EXPECT_EQ(thrown([] { call(JS_NUM(1), "toString", {JS_NUM(1)}); }),
              "RangeError: toString() radix must be between 2 and 36");
}

TEST(RuntimeNumber, StringToNumberMatchesNode) {
    for (const StringNumberCase& c : kStringToNumber) {
        JsOwned s = str(c.text);
        EXPECT_TRUE(same_number(js_to_num(s.borrow()), from_bits(c.bits))) << "'" << c.text << "'";
    }
}

TEST(RuntimeNumber, ParseIntAndParseFloatMatchNode) {
    for (const ParseIntCase& c : kParseInt) {
        JsOwned s = str(c.text);
        JsOwned r = c.radix == kNoRadix ? parseInt(s) : parseInt(s, num(c.radix));
        EXPECT_TRUE(same_number(js_to_num(r.borrow()), from_bits(c.bits))) << "parseInt('" << c.text << "', " << c.radix << ")";
    }
    for (const StringNumberCase& c : kParseFloat) {
        JsOwned r = parseFloat(str(c.text));
        EXPECT_TRUE(same_number(js_to_num(r.borrow()), from_bits(c.bits))) << "parseFloat('" << c.text << "')";
    }
}

TEST(RuntimeNumber, NumberStatics) {
    JsOwned n = global("Number");
    EXPECT_TRUE(js_truthy(call(n.borrow(), "isInteger", {JS_NUM(5)}).borrow()));
    EXPECT_FALSE(js_truthy(call(n.borrow(), "isInteger", {JS_NUM(5.5)}).borrow()));
    // 9007199254740992 is 2^53, one above MAX_SAFE_INTEGER, so it is an integer but not a safe
    // one.
    EXPECT_FALSE(js_truthy(call(n.borrow(), "isSafeInteger", {JS_NUM(9007199254740992.0)}).borrow()));
    EXPECT_FALSE(js_truthy(call(n.borrow(), "isNaN", {str("abc").borrow()}).borrow()));
    EXPECT_TRUE(js_truthy(isNaN(str("abc")).borrow()));
    EXPECT_FALSE(js_truthy(isFinite(num(__builtin_inf())).borrow()));
    EXPECT_EQ(text(get(n.borrow(), "MAX_SAFE_INTEGER").borrow()), "9007199254740991");
    EXPECT_EQ(text(get(n.borrow(), "EPSILON").borrow()), "2.220446049250313e-16");
    JsOwned pf = get(n.borrow(), "parseFloat");
    JsOwned gpf = global("parseFloat");
    // Number.parseFloat and the global parseFloat must be the same function object, not two equal
    // copies.
    EXPECT_TRUE(js_strict_equals(pf.borrow(), gpf.borrow()));
}

TEST(RuntimeNumber, ArithmeticEdgeCases) {
    EXPECT_EQ(text(JsOwned::from_value(js_mod(JS_NUM(-7), JS_NUM(2))).borrow()), "-1");
    EXPECT_TRUE(std::signbit(js_mod(JS_NUM(-4), JS_NUM(2)).as.num));
    EXPECT_EQ(text(JsOwned::from_value(js_mod(JS_NUM(5.5), JS_NUM(2))).borrow()), "1.5");
    EXPECT_EQ(text(JsOwned::from_value(js_mod(JS_NUM(1), JS_NUM(0))).borrow()), "NaN");
    EXPECT_EQ(text(JsOwned::from_value(js_div(JS_NUM(1), JS_NUM(-0.0))).borrow()), "-Infinity");
    // 1 ** Infinity is NaN in JavaScript.
    EXPECT_EQ(text(JsOwned::from_value(js_pow(JS_NUM(1), JS_NUM(__builtin_inf()))).borrow()), "NaN");
    EXPECT_EQ(text(JsOwned::from_value(js_pow(JS_NUM(2), JS_NUM(10))).borrow()), "1024");
    JsOwned math = global("Math");
    EXPECT_EQ(text(call(math.borrow(), "round", {JS_NUM(-2.5)}).borrow()), "-2");
    EXPECT_EQ(text(call(math.borrow(), "round", {JS_NUM(2.5)}).borrow()), "3");
    EXPECT_TRUE(std::signbit(call(math.borrow(), "round", {JS_NUM(-0.4)}).borrow().as.num));
    EXPECT_EQ(text(call(math.borrow(), "max", {}).borrow()), "-Infinity");
    EXPECT_EQ(text(call(math.borrow(), "max", {JS_NUM(1), str("7").borrow(), JS_NUM(3)}).borrow()), "7");
    EXPECT_EQ(text(call(math.borrow(), "min", {JS_NUM(1), JS_NUM(__builtin_nan(""))}).borrow()), "NaN");
    // 0xffffffff becomes -1 as a 32-bit integer, so the product is -5.
    EXPECT_EQ(text(call(math.borrow(), "imul", {JS_NUM(0xffffffff), JS_NUM(5)}).borrow()), "-5");
    EXPECT_EQ(text(call(math.borrow(), "hypot", {JS_NUM(3), JS_NUM(4)}).borrow()), "5");
    double r = call(math.borrow(), "random").borrow().as.num;
    EXPECT_TRUE(r >= 0 && r < 1);
    EXPECT_EQ(text(get(math.borrow(), "PI").borrow()), "3.141592653589793");
}

TEST(RuntimeNumber, MathFunctionsAgreeWithNodeToTheLastBit) {
    JsOwned math = global("Math");
    for (const MathCase& c : kMath) {
        double got = call(math.borrow(), c.fn, {JS_NUM(from_bits(c.x))}).borrow().as.num;
        EXPECT_TRUE(same_number(got, from_bits(c.result))) << "Math." << c.fn << "(" << text(JS_NUM(from_bits(c.x))) << ")";
    }
}

// Operands go through 32-bit integer conversion modulo 2^32, and shift counts keep only their low
// 5 bits: 1 << 40 is 1 << 8 = 256, 3 << -1 is 3 << 31, which leaves only bit 31 set, 1e10 wraps to
// 10000000000 - 2·4294967296 = 1410065408, and NaN becomes 0.
TEST(RuntimeNumber, Int32BitwiseOperators) {
    struct Case {
        JsValue (*op)(JsValue, JsValue);
        double a, b;
        double want;
    };
    const Case cases[] = {
        {js_shl, 1, 31, -2147483648.0}, {js_shl, 1, 40, 256},         {js_bitor, 4294967295.0, 0, -1},
        {js_shr, -1, 0, 4294967295.0},  {js_sar, -16, 2, -4},         {js_shr, -16, 2, 1073741820},
        {js_bitand, 5.9, 3.2, 1},       {js_bitxor, 1e10, 0, 1410065408}, {js_bitor, __builtin_nan(""), 1, 1},
        {js_shl, 3, -1, -2147483648.0}, {js_bitand, -4294967297.0, -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.op(JS_NUM(c.a), JS_NUM(c.b)).as.num, c.want) << c.a << " op " << c.b;
    EXPECT_EQ(js_bitnot(JS_NUM(0)).as.num, -1);
    JsOwned s = str("12");
    // The string "12" is converted to 12 before the OR, so 12 | 1 = 13.
    EXPECT_EQ(js_bitor(s.borrow(), JS_NUM(1)).as.num, 13);
}

} // namespace
