// Numbers to text and back, exactly as JavaScript: Number::toString (shortest round trip), toFixed,
// toPrecision, toExponential, toString(radix), StringToNumber, parseFloat and parseInt.
#include "rt_impl.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Shortest round-trip digits of a finite, non-zero |d|: digits without a point, and the decimal
// exponent n such that value = 0.d1d2... * 10^n.
int shortest_digits(double d, char* digits, int* n) {
    // Gets the shortest round-trip digits from std::to_chars in scientific form with no precision,
    // then converts the layout. For example, 0.1 prints as "1e-01", giving digits "1" and n = -1 +
    // 1 = 0, so 0.1 = 0.1 × 10^0.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    *res.ptr = 0;
    int k = 0;
    const char* p = buf;
    // Copies only the digits in front of the 'e' and skips the decimal point, so "1.2345e+02"
    // yields "12345" and leaves p on the 'e'.
    while (*p && *p != 'e') {
        if (*p >= '0' && *p <= '9') digits[k++] = *p;
        ++p;
    }
    // The exponent text after the 'e' carries its own sign and may have leading zeros, both of
    // which atoi accepts.
    int e = std::atoi(p + 1);
    while (k > 1 && digits[k - 1] == '0') --k;
    digits[k] = 0;
    *n = e + 1;
    return k;
}

// Exact decimal digits of a finite, non-zero |d| (every double has a finite expansion), same layout.
int exact_digits(double d, std::string& digits, int* n) {
    // The buffer is static, so the digits must be copied out before the next call. A precision of
    // 1100 asks for more digits than any double's expansion holds, so the surplus prints as
    // trailing zeros, which are stripped below. The end is one short of the buffer so the
    // terminator fits.
    static char buf[1200];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific, 1100);
    *res.ptr = 0;
    digits.clear();
    const char* p = buf;
    while (*p && *p != 'e') {
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
        ++p;
    }
    // A digit string of 0.d1d2... form, like in shortest_digits, with e + 1 as the exponent.
    int e = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    *n = e + 1;
    return (int)digits.size();
}

// Rounds a digit string to `keep` digits, ties away from zero (JavaScript's "pick the larger n");
// may carry into a new leading digit (then *n grows by one).
void round_digits(std::string& digits, int keep, int* n) {
    // A negative keep puts the rounding point left of the first digit, so the value rounds to
    // zero. n is left as it was.
    if (keep < 0) {
        digits = "0";
        return;
    }
    // With no digits to drop, the string is padded with zeros and not rounded: "12" with keep 4
    // becomes "1200".
    if ((int)digits.size() <= keep) {
        digits.append(keep - digits.size(), '0');
        return;
    }
    // The digits are exact, so a first dropped digit of 5 or more means the value is at or beyond
    // the halfway point, and rounding goes up. For example, "125" with keep 2 gives "13".
    bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (up) {
        int i = keep - 1;
        // The carry turns trailing 9s into 0s until it reaches a digit that can be raised.
        while (i >= 0 && digits[i] == '9') {
            digits[i] = '0';
            --i;
        }
        // Every kept digit was 9. For example, "999" with keep 2 becomes "00", then "100" after
        // the insert, then "10" after the pop, with n one larger, so the length stays keep.
        if (i < 0) {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++*n;
        } else {
            ++digits[i];
        }
    }
}

// Indexed by digit value, for radices up to 36.
const char kDigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

} // namespace

int number_to_chars(double d, char* buf) {
    // NaN is the only value that is unequal to itself. Every branch writes a terminator and
    // returns the length without it.
    if (d != d) {
        std::memcpy(buf, "NaN", 4);
        return 3;
    }
    // Both +0 and -0 compare equal to 0, so both print as "0".
    if (d == 0) {
        buf[0] = '0';
        buf[1] = 0;
        return 1;
    }
    if (d == __builtin_inf()) {
        std::memcpy(buf, "Infinity", 9);
        return 8;
    }
    if (d == -__builtin_inf()) {
        std::memcpy(buf, "-Infinity", 10);
        return 9;
    }
    char* o = buf;
    // Integral values with magnitude below 2^53 print as plain integers. The range test comes
    // before the int64_t cast, so the cast is in range, and to_chars writes any minus sign itself.
    if (d > -9007199254740992.0 && d < 9007199254740992.0 && (double)(int64_t)d == d) {
        auto r = std::to_chars(buf, buf + 32, (int64_t)d);
        *r.ptr = 0;
        return (int)(r.ptr - buf);
    }
    if (d < 0) {
        *o++ = '-';
        d = -d;
    }
    char digits[40];
    int n;
    int k = shortest_digits(d, digits, &n);
    // Integer with trailing zeros: 1e20 has digits "1", k = 1 and n = 21, so it prints "1"
    // followed by 20 zeros. At n = 22 the value falls through to exponent form.
    if (k <= n && n <= 21) {
        std::memcpy(o, digits, k);
        o += k;
        for (int i = 0; i < n - k; ++i) *o++ = '0';
    } else if (0 < n && n <= 21) {
        std::memcpy(o, digits, n);
        o += n;
        *o++ = '.';
        std::memcpy(o, digits + n, k - n);
        o += k - n;
    } else if (-6 < n && n <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -n; ++i) *o++ = '0';
        std::memcpy(o, digits, k);
        o += k;
    } else {
        *o++ = digits[0];
        if (k > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, k - 1);
            o += k - 1;
        }
        *o++ = 'e';
        int e = n - 1;
        *o++ = e < 0 ? '-' : '+';
        auto r = std::to_chars(o, o + 8, e < 0 ? -e : e);
        o = r.ptr;
    }
    *o = 0;
    return (int)(o - buf);
}

JsString* number_to_jsstring(double d) {
    // Non-negative integers below 1024, -0 excepted, take the cached strings from str_small_int.
    // Everything else is formatted into text and copied out.
    if (d >= 0 && d < 1024 && (double)(uint32_t)d == d && !(d == 0 && std::signbit(d))) {
        JsString* s = str_small_int((uint32_t)d);
        cell_retain(s);
        // str_small_int returns a new reference above 1023 only; small ones are immortal
        return s;
    }
    char buf[40];
    int n = number_to_chars(d, buf);
    // number_to_chars writes ASCII only, so the Latin-1 constructor copies it unchanged.
    return str_from_latin1(reinterpret_cast<const uint8_t*>(buf), (size_t)n);
}

JsValue number_to_string(double d) { return str_value(number_to_jsstring(d)); }

std::string number_radix_string(double value, int radix) {
    // Radix 10 and the non-finite values use the decimal text of number_to_chars.
    if (radix == 10 || value != value || value == __builtin_inf() || value == -__builtin_inf()) {
        char buf[40];
        number_to_chars(value, buf);
        return buf;
    }
    if (value == 0) return "0";
    bool neg = value < 0;
    if (neg) value = -value;
    // Both cursors start mid-buffer: integer digits are written leftward from there, and the point
    // and fraction digits rightward.
    const int kBufferSize = 2200;
    char buffer[kBufferSize];
    int integer_cursor = kBufferSize / 2;
    int fraction_cursor = integer_cursor;
    double integer = std::floor(value);
    double fraction = value - integer;
    // delta is half the gap to the next larger double. Digits stop once the remaining fraction
    // falls below it, because later digits could not tell the value apart from its neighbours. The
    // max keeps delta above zero for tiny values, where the half-gap would underflow.
    double delta = 0.5 * (std::nextafter(value, __builtin_inf()) - value);
    delta = std::max(std::nextafter(0.0, 1.0), delta);
    // For (255.5).toString(16), the fraction 0.5 becomes one digit '8' and then reaches 0, so the
    // result is "ff.8".
    if (fraction >= delta) {
        buffer[fraction_cursor++] = '.';
        do {
            // Multiplying by the radix moves the next digit into the integer part. delta is scaled
            // the same way, so the stopping test stays relative to the value.
            fraction *= radix;
            delta *= radix;
            int digit = (int)fraction;
            buffer[fraction_cursor++] = kDigitChars[digit];
            fraction -= digit;
            // The remainder is above half, or exactly half after an odd digit, so rounding the
            // last digit up is closer.
            if (fraction > 0.5 || (fraction == 0.5 && (digit & 1))) {
                // Rounds up only when the rounded-up string still lies within delta of the value,
                // then stops emitting digits.
                if (fraction + delta > 1) {
                    while (true) {
                        // The carry walks left. A digit already at radix - 1 is dropped by moving
                        // the cursor back, so in radix 16 "0.3f" becomes "0.4". Reaching the point
                        // carries into the integer part and leaves the cursor on the '.', which
                        // drops it from the output.
                        fraction_cursor--;
                        if (fraction_cursor == kBufferSize / 2) {
                            integer += 1;
                            break;
                        }
                        char c = buffer[fraction_cursor];
                        int dg = c > '9' ? (c - 'a' + 10) : (c - '0');
                        if (dg + 1 < radix) {
                            buffer[fraction_cursor++] = kDigitChars[dg + 1];
                            break;
                        }
                    }
                    break;
                }
            }
        } while (fraction >= delta && fraction_cursor < kBufferSize - 2);
    }
    // frexp gives x = m × 2^e with m in [0.5, 1), so e - 53 > 0 means x ≥ 2^53, where whole units
    // are no longer exact.
    auto exponent_of = [](double x) {
        int e;
        std::frexp(x, &e);
        return e - 53;
    };
    // While the quotient is that large, its lowest digit cannot be known exactly, so a '0' is
    // written for it and the integer is divided down.
    while (exponent_of(integer / radix) > 0) {
        integer /= radix;
        buffer[--integer_cursor] = '0';
    }
    // At least one digit is written, even for an integer part of 0. fmod yields the lowest digit,
    // and the subtraction leaves an exact multiple of the radix to divide.
    do {
        double remainder = std::fmod(integer, (double)radix);
        buffer[--integer_cursor] = kDigitChars[(int)remainder];
        integer = (integer - remainder) / radix;
    } while (integer > 0);
    std::string out;
    if (neg) out.push_back('-');
    out.append(buffer + integer_cursor, fraction_cursor - integer_cursor);
    return out;
}

// Number.prototype.toFixed: f in 0..100 (checked by the caller).
std::string number_to_fixed(double x, int f) {
    // From 1e21 upward, and for the infinities, toFixed prints what toString prints, so 1e21 gives
    // "1e+21".
    if (x != x) return "NaN";
    if (std::fabs(x) >= 1e21 || x == __builtin_inf() || x == -__builtin_inf()) {
        char buf[40];
        number_to_chars(x, buf);
        return buf;
    }
    std::string sign;
    if (x < 0) {
        sign = "-";
        x = -x;
    }
    if (x == 0) sign.clear();
    // x = 0.D * 10^n; N = x * 10^f rounded half up has n + f integer digits
    std::string N;
    if (x != 0) {
        std::string digits;
        int n = 1;
        // Rounds the exact decimal expansion, not the shortest form. 1.005 is stored slightly
        // below 1.005, so toFixed(2) gives "1.00".
        exact_digits(x, digits, &n);
        // keep counts the digits down to the 10^-f position. For 123.456 with f = 1, n = 3 and
        // keep = 4. The exact digits "12345..." round to "1235", which prints as "123.5".
        int keep = n + f;
        if (keep > 0) {
            round_digits(digits, keep, &n);
            N = digits;
            // A carry past all digits grows n, and this adds the missing zero. For 9.99 with f =
            // 1, "99" rounds to "10" with n = 2, so N = "100" and the output is "10.0".
            if ((int)N.size() < n + f) N.append(n + f - N.size(), '0');
        } else if (keep == 0) {
            // The rounding point is just left of the first digit, so only that digit decides
            // between 0 and 1 at the last place. For 0.06 with f = 1, n = -1 and keep = 0, so N =
            // "1", giving "0.1".
            N = digits[0] >= '5' ? "1" : "0";
        } else {
            // Further left still, the value is below half of 10^-f.
            N = "0";
        }
    } else {
        N = "0";
    }
    // Pads on the left so at least one digit comes before the point: with f = 1, N = "1" becomes
    // "01" and prints "0.1".
    if ((int)N.size() < f + 1) N.insert(0, f + 1 - N.size(), '0');
    std::string out = sign + N.substr(0, N.size() - f);
    if (f > 0) out += "." + N.substr(N.size() - f);
    // "-0.00" stays as JavaScript prints it: only x == 0 drops the sign
    return out;
}

// Number.prototype.toExponential; f < 0 means "as many digits as necessary".
std::string number_to_exponential(double x, int f) {
    if (x != x) return "NaN";
    if (x == __builtin_inf()) return "Infinity";
    if (x == -__builtin_inf()) return "-Infinity";
    std::string sign;
    if (x < 0) {
        sign = "-";
        x = -x;
    }
    std::string digits;
    int n = 1;
    if (x == 0) {
        // Zero prints f zeros after the point with exponent 0, for example "0.00e+0". A negative f
        // gives plain "0e+0".
        digits = std::string(f < 0 ? 1 : f + 1, '0');
    } else if (f < 0) {
        char d[40];
        // The digits of shortest_digits stay in d, so they are copied into the std::string here.
        shortest_digits(x, d, &n);
        digits = d;
    } else {
        exact_digits(x, digits, &n);
        // Keeps f + 1 significant digits. For 123456 with f = 2 the digits are "123", n = 6 and e
        // = 5, so the result is "1.23e+5".
        round_digits(digits, f + 1, &n);
    }
    std::string out = sign;
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    // n is read after rounding, since a carry such as 9.96 → "10" raises the exponent.
    int e = x == 0 ? 0 : n - 1;
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
    return out;
}

// Number.prototype.toPrecision: p in 1..100.
std::string number_to_precision(double x, int p) {
    if (x != x || x == __builtin_inf() || x == -__builtin_inf()) {
        char buf[40];
        number_to_chars(x, buf);
        return buf;
    }
    std::string sign;
    if (x < 0) {
        sign = "-";
        x = -x;
    }
    std::string digits;
    int n = 1;
    if (x == 0) {
        digits = std::string(p, '0');
    } else {
        exact_digits(x, digits, &n);
        // Rounds to p significant digits, so digits has exactly p characters.
        round_digits(digits, p, &n);
    }
    int e = x == 0 ? 0 : n - 1;
    // Exponent form applies when the point would fall more than six zeros in, or past the last
    // significant digit: 123456 with p = 2 gives "1.2e+5".
    if (e < -6 || e >= p) {
        std::string out = sign;
        out.push_back(digits[0]);
        if (p > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out += e < 0 ? "e-" : "e+";
        out += std::to_string(e < 0 ? -e : e);
        return out;
    }
    // Exactly p integer digits: 123 with p = 3 prints "123" with no point.
    if (e == p - 1) return sign + digits;
    // For 123.456 with p = 4, the digits "1235" and e = 2 give "123" + "." + "5".
    if (e >= 0) return sign + digits.substr(0, e + 1) + "." + digits.substr(e + 1);
    // Adds -e - 1 zeros after the point: 0.00123 with p = 2 gives digits "12" and e = -3, so the
    // result is "0.0012".
    return sign + "0." + std::string(-(e + 1), '0') + digits;
}

// ---- text to number ----

namespace {

// Whitespace and line-terminator code units, trimmed by StringToNumber, parseFloat and parseInt.
// The range U+2000 to U+200A is covered by the default case.
bool is_js_space(uint16_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Length of the longest StrDecimalLiteral prefix of s (ASCII), 0 when none. Sets *is_inf.
size_t decimal_prefix(const char* s, size_t n, bool* is_inf) {
    // Accepts an optional sign, then either the exact text "Infinity" or digits with an optional
    // point and exponent. It stops at the first character that cannot extend the literal.
    size_t i = 0;
    *is_inf = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // Matching is case-sensitive. "+Infinityx" returns 9, which parseFloat accepts as a prefix and
    // string_to_number rejects because the lengths differ.
    if (n - i >= 8 && std::memcmp(s + i, "Infinity", 8) == 0) {
        *is_inf = true;
        return i + 8;
    }
    size_t start = i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        size_t j = i + 1;
        while (j < n && s[j] >= '0' && s[j] <= '9') ++j, ++frac_digits;
        // A point counts only when a digit appears on one side of it: "5." takes the point, while
        // "." alone matches nothing.
        if (int_digits || frac_digits) i = j;
    }
    if (!int_digits && !frac_digits) return 0;
    (void)start;
    // The exponent is taken only when it has at least one digit, so "1e+" matches just "1".
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        size_t ed = 0;
        while (j < n && s[j] >= '0' && s[j] <= '9') ++j, ++ed;
        if (ed) i = j;
    }
    return i;
}

double parse_decimal(const char* s, size_t n) {
    const char* p = s;
    const char* e = s + n;
    bool neg = false;
    // The sign is removed by hand, because std::from_chars rejects a leading '+'. Negating
    // afterwards keeps "-0" as -0.
    if (p < e && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    double v = 0;
    auto r = std::from_chars(p, e, v, std::chars_format::general);
    // On overflow or underflow from_chars leaves v untouched. strtod then gives infinity on
    // overflow, and a tiny or zero value on underflow.
    if (r.ec == std::errc::result_out_of_range) {
        std::string t(p, e);
        v = std::strtod(t.c_str(), nullptr);
    }
    return neg ? -v : v;
}

// ASCII copy of the trimmed text; false when a non-ASCII unit remains inside.
bool trimmed_ascii(JsString* s, std::string& out) {
    // Flattens the string so that str_at can index it directly.
    JsString* f = str_flat(s);
    uint32_t a = 0, b = f->len;
    while (a < b && is_js_space(str_at(f, a))) ++a;
    while (b > a && is_js_space(str_at(f, b - 1))) --b;
    out.clear();
    for (uint32_t i = a; i < b; ++i) {
        uint16_t c = str_at(f, i);
        // A non-ASCII unit between the trimmed ends can never belong to a numeric literal, so the
        // caller returns NaN.
        if (c >= 0x80) return false;
        out.push_back((char)c);
    }
    return true;
}

} // namespace

bool js_is_space_unit(uint16_t c) { return is_js_space(c); }

double string_to_number(JsString* s) {
    std::string t;
    if (!trimmed_ascii(s, t)) return __builtin_nan("");
    size_t n = t.size();
    // Empty or all-whitespace text converts to 0.
    if (n == 0) return 0;
    const char* p = t.c_str();
    // The 0x, 0o and 0b forms need at least one digit after the prefix. Any sign sends the text to
    // decimal_prefix, which stops after "-0" in "-0x10", so the result is NaN.
    if (n > 2 && p[0] == '0' && (p[1] | 0x20) != '.' ) {
        int radix = 0;
        char c = (char)(p[1] | 0x20);
        if (c == 'x') radix = 16;
        else if (c == 'o') radix = 8;
        else if (c == 'b') radix = 2;
        if (radix) {
            double v = 0;
            for (size_t i = 2; i < n; ++i) {
                char d = (char)(p[i] | 0x20);
                // Every character that is not a digit of the radix maps to at least the radix,
                // including the 99 given to non-alphanumerics, and the whole text becomes NaN.
                int dv = d >= '0' && d <= '9' ? d - '0' : (d >= 'a' && d <= 'z' ? d - 'a' + 10 : 99);
                if (dv >= radix) return __builtin_nan("");
                v = v * radix + dv;
            }
            return v;
        }
    }
    bool inf;
    size_t m = decimal_prefix(p, n, &inf);
    // The whole trimmed text must be the literal: "12px" matches 2 of 4 characters and gives NaN.
    if (m != n) return __builtin_nan("");
    if (inf) return p[0] == '-' ? -__builtin_inf() : __builtin_inf();
    return parse_decimal(p, n);
}

double js_parse_float(JsString* s) {
    JsString* f = str_flat(s);
    uint32_t a = 0;
    while (a < f->len && is_js_space(str_at(f, a))) ++a;
    std::string t;
    for (uint32_t i = a; i < f->len; ++i) {
        uint16_t c = str_at(f, i);
        // Copying stops at the first non-ASCII unit, since a numeric prefix cannot reach past it.
        if (c >= 0x80) break;
        t.push_back((char)c);
    }
    bool inf;
    size_t m = decimal_prefix(t.c_str(), t.size(), &inf);
    if (m == 0) return __builtin_nan("");
    if (inf) return t[0] == '-' ? -__builtin_inf() : __builtin_inf();
    // Only the m matched characters are parsed, so "3.5abc" gives 3.5.
    return parse_decimal(t.c_str(), m);
}

double js_parse_int(JsString* s, double radix_arg) {
    JsString* f = str_flat(s);
    uint32_t i = 0, n = f->len;
    while (i < n && is_js_space(str_at(f, i))) ++i;
    bool neg = false;
    if (i < n && (str_at(f, i) == '+' || str_at(f, i) == '-')) {
        neg = str_at(f, i) == '-';
        ++i;
    }
    // A NaN radix counts as 0, and any other value goes through js_dbl_to_int32 before the range
    // test.
    int32_t radix = js_dbl_to_int32(radix_arg != radix_arg ? 0 : radix_arg);
    bool strip = true;
    if (radix != 0) {
        if (radix < 2 || radix > 36) return __builtin_nan("");
        // A "0x" or "0X" prefix is stripped only for radix 16 or an unspecified radix. For
        // example, "0x1F" with no radix gives 31.
        if (radix != 16) strip = false;
    } else {
        radix = 10;
    }
    if (strip && i + 1 < n && str_at(f, i) == '0' && (str_at(f, i + 1) | 0x20) == 'x') {
        i += 2;
        radix = 16;
    }
    uint32_t start = i;
    std::string digits;
    while (i < n) {
        uint16_t c = str_at(f, i);
        // Letters are folded to lower case. Non-alphanumerics get 99 and stop the scan, like any
        // digit at or above the radix: "  -12px" stops at 'p' and gives -12.
        int dv = c >= '0' && c <= '9' ? c - '0' : ((c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10 : 99);
        if (dv >= radix) break;
        digits.push_back((char)c);
        ++i;
    }
    // No digits at all, including "0x" with nothing after it, gives NaN.
    if (i == start) return __builtin_nan("");
    double v;
    if (radix == 10) {
        // Radix 10 goes through the correctly rounded decimal parser rather than the accumulation
        // loop.
        v = parse_decimal(digits.c_str(), digits.size());
    } else {
        v = 0;
        for (char c : digits) {
            int dv = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * radix + dv;
        }
    }
    return neg ? -v : v;
}

// ---- public ----

int qor_number_to_chars(double d, char* buf) { return number_to_chars(d, buf); }
std::string qor_number_to_std(double d, int radix) { return number_radix_string(d, radix); }
JsValue qor_number_to_string(double d) { return number_to_string(d); }
JsValue qor_num(double d) { return js_mk_num(d); }
// Strings convert here directly, and every other tag goes through to_number.
double qor_string_to_number(JsValue s) { return s.tag == JS_STRING ? string_to_number(s.as.str) : to_number(s); }
