// Number, Boolean, Math and the global functions parseInt, parseFloat, isNaN, isFinite and the URI
// coders.
#include "rt_impl.h"

#include <chrono>
#include <cmath>

void register_global(const char* name, JsValue v, int id);
double js_parse_int(JsString* s, double radix);
std::string number_radix_string(double value, int radix);
std::string number_to_fixed(double x, int f);
std::string number_to_exponential(double x, int f);
std::string number_to_precision(double x, int p);

double rt_exp(double x);
double rt_log(double x);
double rt_expm1(double x);
double rt_cbrt(double x);
double rt_sinh(double x);
double rt_cosh(double x);
double rt_tanh(double x);
double rt_asinh(double x);
double rt_acosh(double x);
double rt_log10(double x);

namespace {


// Missing arguments become NaN rather than undefined. Each Math wrapper and the global isNaN and
// isFinite read their operands through this, so `Math.abs()` yields NaN without calling to_number.
inline double num_arg(int argc, JsValue* argv, int i) {
    return i < argc ? to_number(argv[i]) : __builtin_nan("");
}

// ---- globals ----

JsValue g_parse_int(int argc, JsValue* argv) {
    // The argument is converted to a string before the radix is converted, so any side effects of
    // the string conversion run first. OwnedStr holds the converted string for the call.
    OwnedStr s(to_jsstring(arg(argc, argv, 0)));
    // An absent radix is passed as 0, and js_parse_int receives it unchanged.
    double radix = argc > 1 ? to_number(argv[1]) : 0;
    return js_mk_num(js_parse_int(s.s, radix));
}

JsValue g_parse_float(int argc, JsValue* argv) {
    OwnedStr s(to_jsstring(arg(argc, argv, 0)));
    return js_mk_num(js_parse_float(s.s));
}

JsValue g_is_nan(int argc, JsValue* argv) {
    double d = num_arg(argc, argv, 0);
    // A double is unequal to itself only when it is NaN. This is the coercing global isNaN, unlike
    // the tag-checking Number.isNaN below.
    return js_mk_bool(d != d);
}

JsValue g_is_finite(int argc, JsValue* argv) {
    double d = num_arg(argc, argv, 0);
    return js_mk_bool(std::isfinite(d));
}

// Uppercase digits, so the %XX escapes written by uri_encode and escape are always uppercase.
const char kHex[] = "0123456789ABCDEF";

// `keep` lists the ASCII punctuation that passes through unescaped, in addition to ASCII letters
// and digits. Every other code point is turned into UTF-8 and each byte is written as %XX. For
// example 'é' (U+00E9) takes the two-byte branch: 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9,
// giving "%C3%A9".
JsValue uri_encode(JsValue v, const char* keep) {
    OwnedStr s(to_jsstring(v));
    JsString* f = str_flat(s.s);
    std::string out;
    for (uint32_t i = 0; i < f->len; ++i) {
        uint32_t c = str_at(f, i);
        // The `c < 0x80` guard keeps std::strchr from being handed a code unit above 127. Since
        // strchr also matches the terminator, a NUL code unit falls through to here, then to the
        // one-byte branch, and comes out as "%00".
        if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::strchr(keep, (int)c))) {
            out.push_back((char)c);
            continue;
        }
        // A lone trailing surrogate cannot start a character, so it throws URIError.
        if (c >= 0xDC00 && c <= 0xDFFF) qor_throw_error(QOR_URI_ERROR, "URI malformed");
        // A leading surrogate needs a trailing surrogate right after it; the two are merged into
        // one code point. For example D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= f->len) qor_throw_error(QOR_URI_ERROR, "URI malformed");
            uint32_t d = str_at(f, i + 1);
            if (d < 0xDC00 || d > 0xDFFF) qor_throw_error(QOR_URI_ERROR, "URI malformed");
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            // This skips the trailing surrogate that was just consumed.
            ++i;
        }
        unsigned char buf[4];
        int n;
        if (c < 0x80) {
            buf[0] = (unsigned char)c;
            n = 1;
        } else if (c < 0x800) {
            buf[0] = (unsigned char)(0xC0 | (c >> 6));
            buf[1] = (unsigned char)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buf[0] = (unsigned char)(0xE0 | (c >> 12));
            buf[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            buf[2] = (unsigned char)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            buf[0] = (unsigned char)(0xF0 | (c >> 18));
            buf[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
            buf[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            buf[3] = (unsigned char)(0x80 | (c & 0x3F));
            n = 4;
        }
        for (int k = 0; k < n; ++k) {
            out.push_back('%');
            out.push_back(kHex[buf[k] >> 4]);
            out.push_back(kHex[buf[k] & 15]);
        }
    }
    return qor_str_utf8(out);
}

// Returns the value of one hex digit, or -1 so that callers can reject a bad escape.
int hex_val(uint16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `reserved` lists the ASCII characters whose %XX escapes are kept verbatim instead of decoded:
// empty for decodeURIComponent, URI delimiters for decodeURI. Multi-byte sequences must be
// well-formed UTF-8. Any bad escape, bad continuation byte, overlong form, surrogate or value
// above 0x10FFFF throws URIError.
JsValue uri_decode(JsValue v, const char* reserved) {
    OwnedStr s(to_jsstring(v));
    JsString* f = str_flat(s.s);
    StrBuilder b;
    for (uint32_t i = 0; i < f->len; ++i) {
        uint16_t c = str_at(f, i);
        if (c != '%') {
            b.unit(c);
            continue;
        }
        // This reads the %XX starting at k. It throws unless there are at least three units from
        // k, the first is '%', and the next two are hex digits. With "%4" (len 2), 0+2 >= 2
        // throws.
        auto byte_at = [&](uint32_t k) -> int {
            if ((uint64_t)k + 2 >= f->len) qor_throw_error(QOR_URI_ERROR, "URI malformed");
            if (str_at(f, k) != '%') qor_throw_error(QOR_URI_ERROR, "URI malformed");
            int h = hex_val(str_at(f, k + 1)), l = hex_val(str_at(f, k + 2));
            if (h < 0 || l < 0) qor_throw_error(QOR_URI_ERROR, "URI malformed");
            return h * 16 + l;
        };
        int b0 = byte_at(i);
        if (b0 < 0x80) {
            // The `&& b0` guard is needed because std::strchr finds the string terminator when
            // asked for 0. Without it "%00" would count as reserved and stay encoded instead of
            // becoming U+0000.
            if (std::strchr(reserved, b0) && b0)
                b.str_range(f, i, i + 3);
            else
                b.unit((uint16_t)b0);
            // Together with the loop's ++i this skips the three units of "%XX".
            i += 2;
            continue;
        }
        // The lead byte fixes the sequence length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
        // gives 4. A continuation byte or 0xF8 and above gives 0 and throws.
        int n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
        if (!n) qor_throw_error(QOR_URI_ERROR, "URI malformed");
        // The mask 0x7F>>n keeps the payload bits of the lead byte. For "%C3%A9", n=2, the mask is
        // 0x1F, cp=3, then (3<<6)|0x29 = 0xE9.
        uint32_t cp = (uint32_t)(b0 & (0x7F >> n));
        uint32_t k = i + 3;
        for (int j = 1; j < n; ++j, k += 3) {
            int bj = byte_at(k);
            if ((bj & 0xC0) != 0x80) qor_throw_error(QOR_URI_ERROR, "URI malformed");
            cp = (cp << 6) | (uint32_t)(bj & 0x3F);
        }
        // Minimum code point for each length, indexed by n. It rejects overlong forms such as
        // "%C0%80", which decodes to 0 but is below 0x80.
        static const uint32_t mins[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < mins[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) qor_throw_error(QOR_URI_ERROR, "URI malformed");
        b.code_point(cp);
        // k points just past the last %XX, so k-1 plus the loop's ++i resumes there. "%C3%A9" ends
        // with i at 6.
        i = k - 1;
    }
    return b.finish_value();
}

// The four URI entry points differ only in their pass-through or kept-encoded sets. The component
// variants keep fewer characters, so delimiters such as '/' and '?' are escaped or decoded too.
JsValue g_encode_uri_component(int argc, JsValue* argv) { return uri_encode(arg(argc, argv, 0), "-_.!~*'()"); }
JsValue g_encode_uri(int argc, JsValue* argv) { return uri_encode(arg(argc, argv, 0), "-_.!~*'();/?:@&=+$,#"); }
JsValue g_decode_uri_component(int argc, JsValue* argv) { return uri_decode(arg(argc, argv, 0), ""); }
JsValue g_decode_uri(int argc, JsValue* argv) { return uri_decode(arg(argc, argv, 0), ";/?:@&=+$,#"); }

// escape and unescape (kept by every engine for old code): letters, digits and @*_+-./ stay; any other
// code unit below 256 becomes %XX, the rest %uXXXX. unescape reads both forms back and leaves any other
// % as it is.
JsValue g_escape(int argc, JsValue* argv) {
    OwnedStr s(to_jsstring(arg(argc, argv, 0)));
    JsString* f = str_flat(s.s);
    StrBuilder b;
    for (uint32_t i = 0; i < f->len; ++i) {
        uint16_t c = str_at(f, i);
        // The `&& c` excludes a zero unit, which strchr would otherwise match at the terminator.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c < 128 && std::strchr("@*_+-./", (int)c) && c)) {
            b.unit(c);
            continue;
        }
        b.unit('%');
        // Units of 256 and above get "%u" and four digits, for example U+20AC becomes "%u20AC".
        // Smaller units get two digits, for example 0xE9 becomes "%E9".
        if (c >= 256) {
            b.unit('u');
            b.unit((uint16_t)kHex[c >> 12]);
            b.unit((uint16_t)kHex[(c >> 8) & 15]);
        }
        b.unit((uint16_t)kHex[(c >> 4) & 15]);
        b.unit((uint16_t)kHex[c & 15]);
    }
    return b.finish_value();
}

JsValue g_unescape(int argc, JsValue* argv) {
    OwnedStr s(to_jsstring(arg(argc, argv, 0)));
    JsString* f = str_flat(s.s);
    // Parses exactly n hex digits starting at `at`. It returns -1 if they run past the end or any
    // one is not a hex digit, so the caller falls back to copying '%' literally.
    auto hex_run = [&](uint32_t at, int n) -> int {
        if ((uint64_t)at + (uint64_t)n > f->len) return -1;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            int h = hex_val(str_at(f, at + (uint32_t)k));
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    };
    StrBuilder b;
    for (uint32_t i = 0; i < f->len; ++i) {
        uint16_t c = str_at(f, i);
        if (c == '%') {
            // The %uXXXX form is tried first. If it fails, "%u" is then tried as %XX, which also
            // fails on 'u', so "%u12" stays literal.
            int v = i + 1 < f->len && str_at(f, i + 1) == 'u' ? hex_run(i + 2, 4) : -1;
            if (v >= 0) {
                b.unit((uint16_t)v);
                // Together with ++i this skips the six units of "%uXXXX". The %XX case below skips
                // three.
                i += 5;
                continue;
            }
            v = hex_run(i + 1, 2);
            if (v >= 0) {
                b.unit((uint16_t)v);
                i += 2;
                continue;
            }
        }
        b.unit(c);
    }
    return b.finish_value();
}

// ---- Number ----

JsValue number_call(int argc, JsValue* argv) { return js_mk_num(argc ? to_number(argv[0]) : 0); }

JsValue number_hook(JsObject* proto, int argc, JsValue* argv) {
    // `new Number()` with no argument wraps 0. The wrapper stores the converted primitive in prim,
    // which this_number reads back.
    double d = argc ? to_number(argv[0]) : 0;
    JsWrapper* w = static_cast<JsWrapper*>(obj_alloc(sizeof(JsWrapper), K_NUMBER, proto));
    w->prim = js_mk_num(d);
    return obj_value(w);
}

JsValue number_is_integer(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    // No coercion: only a value tagged as a number can pass, so `Number.isInteger("5")` is false.
    // Infinities fail the isfinite test before trunc is compared.
    return js_mk_bool(v.tag == JS_NUMBER && std::isfinite(v.as.num) && std::trunc(v.as.num) == v.as.num);
}
JsValue number_is_safe_integer(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    // The extra bound is 2^53-1, the largest integer up to which every integer is exactly
    // representable in a double.
    return js_mk_bool(v.tag == JS_NUMBER && std::isfinite(v.as.num) && std::trunc(v.as.num) == v.as.num &&
                      std::fabs(v.as.num) <= 9007199254740991.0);
}
JsValue number_is_nan(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    return js_mk_bool(v.tag == JS_NUMBER && v.as.num != v.as.num);
}
JsValue number_is_finite(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    return js_mk_bool(v.tag == JS_NUMBER && std::isfinite(v.as.num));
}

// Accepts a primitive number or a K_NUMBER wrapper and returns its double. Anything else throws a
// TypeError naming the method.
double this_number(const char* method) {
    JsValue t = this_val();
    if (t.tag == JS_NUMBER) return t.as.num;
    if (t.tag == JS_OBJECT && t.as.obj->kind == K_NUMBER) return static_cast<JsWrapper*>(t.as.obj)->prim.as.num;
    qor_throw_type_error("Number.prototype.%s requires that 'this' be a Number", method);
}

JsValue numproto_to_string(int argc, JsValue* argv) {
    double d = this_number("toString");
    int radix = 10;
    // An explicit undefined counts as absent and gives radix 10. Other values are truncated by
    // to_integer, so 2.9 is read as 2. Values outside 2..36 throw a RangeError.
    if (argc > 0 && argv[0].tag != JS_UNDEFINED) {
        double r = to_integer(argv[0]);
        if (r < 2 || r > 36) qor_throw_range_error("toString() radix must be between 2 and 36");
        radix = (int)r;
    }
    // Radix 10 goes through the shared number_to_string path. Other radices use
    // number_radix_string.
    if (radix == 10) return number_to_string(d);
    return qor_str_utf8(number_radix_string(d, radix));
}

JsValue numproto_to_fixed(int argc, JsValue* argv) {
    double d = this_number("toFixed");
    double f = to_integer(arg(argc, argv, 0));
    // The digits count is checked only after it is converted. This happens even when the number
    // itself is NaN or infinite; number_to_fixed receives those values as they are.
    if (f < 0 || f > 100) qor_throw_range_error("toFixed() digits argument must be between 0 and 100");
    return qor_str_utf8(number_to_fixed(d, (int)f));
}

JsValue numproto_to_precision(int argc, JsValue* argv) {
    double d = this_number("toPrecision");
    // With no precision this returns the same string as toString.
    if (argc == 0 || argv[0].tag == JS_UNDEFINED) return number_to_string(d);
    // The precision is converted before the finiteness check, so its conversion still runs for
    // NaN. The range check comes after, so NaN.toPrecision(0) returns "NaN" instead of throwing.
    double p = to_integer(argv[0]);
    if (!std::isfinite(d)) return number_to_string(d);
    if (p < 1 || p > 100) qor_throw_range_error("toPrecision() argument must be between 1 and 100");
    return qor_str_utf8(number_to_precision(d, (int)p));
}

JsValue numproto_to_exponential(int argc, JsValue* argv) {
    double d = this_number("toExponential");
    double f = to_integer(arg(argc, argv, 0));
    // As with toPrecision, the argument is converted first and non-finite values return early
    // before any range check.
    if (!std::isfinite(d)) return number_to_string(d);
    bool auto_digits = argc == 0 || argv[0].tag == JS_UNDEFINED;
    if (!auto_digits && (f < 0 || f > 100)) qor_throw_range_error("toExponential() argument must be between 0 and 100");
    // -1 asks number_to_exponential to choose the digit count itself when no argument was given.
    return qor_str_utf8(number_to_exponential(d, auto_digits ? -1 : (int)f));
}

JsValue numproto_value_of(int, JsValue*) { return js_mk_num(this_number("valueOf")); }

// en-US grouping with at most three fraction digits (what toLocaleString() prints by default).
JsValue numproto_to_locale_string(int, JsValue*) {
    double d = this_number("toLocaleString");
    // The sign and infinity symbols are returned directly because the digit path below needs a
    // finite value.
    if (!std::isfinite(d)) return d != d ? str_js("NaN") : str_js(d > 0 ? "∞" : "-∞");
    // Formats |d| with three decimals, then trims trailing zeros and a bare dot. For example
    // -1234.5678 becomes "1234.568". After grouping it becomes "-1,234.568".
    std::string s = number_to_fixed(std::fabs(d), 3);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    size_t dot = s.find('.');
    std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot);
    std::string grouped;
    for (size_t i = 0; i < ip.size(); ++i) {
        // A comma goes before each digit whose distance from the end is a multiple of three. For
        // "1234567" that is at i=1 and i=4, giving "1,234,567".
        if (i && (ip.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(ip[i]);
    }
    // The minus sign is dropped when the rounded value prints as plain "0". For example -0.0001
    // gives "0.000", which trims to "0", so the result is "0" and not "-0".
    bool neg = d < 0 && (grouped != "0" || !fp.empty());
    return qor_str_utf8((neg ? "-" : "") + grouped + fp);
}

// ---- Boolean ----

JsValue boolean_call(int argc, JsValue* argv) { return js_mk_bool(js_truthy(arg(argc, argv, 0))); }

// The wrapper keeps the truthiness of the argument, not the argument itself, so `new Boolean("")`
// holds false.
JsValue boolean_hook(JsObject* proto, int argc, JsValue* argv) {
    JsWrapper* w = static_cast<JsWrapper*>(obj_alloc(sizeof(JsWrapper), K_BOOLEAN, proto));
    w->prim = js_mk_bool(js_truthy(arg(argc, argv, 0)));
    return obj_value(w);
}

// Like this_number, this accepts the primitive or a K_BOOLEAN wrapper and throws a TypeError for
// anything else.
bool this_boolean(const char* method) {
    JsValue t = this_val();
    if (t.tag == JS_BOOL) return t.as.b != 0;
    if (t.tag == JS_OBJECT && t.as.obj->kind == K_BOOLEAN) return static_cast<JsWrapper*>(t.as.obj)->prim.as.b != 0;
    qor_throw_type_error("Boolean.prototype.%s requires that 'this' be a Boolean", method);
}

JsValue boolproto_to_string(int, JsValue*) { return str_value(atom_string(this_boolean("toString") ? ATOM_true : ATOM_false)); }
JsValue boolproto_value_of(int, JsValue*) { return js_mk_bool(this_boolean("valueOf")); }

// ---- Math ----

#define MATH1(name, expr)                                     \
    JsValue math_##name(int argc, JsValue* argv) {            \
        double x = num_arg(argc, argv, 0);                    \
        return js_mk_num(expr);                               \
    }
// Each MATH1 line defines a one-argument Math function that reads x through num_arg. The names are
// the ones used in the mfns table below.
MATH1(abs, std::fabs(x))
MATH1(acos, std::acos(x))
MATH1(acosh, rt_acosh(x))
MATH1(asin, std::asin(x))
MATH1(asinh, rt_asinh(x))
MATH1(atan, std::atan(x))
MATH1(atanh, std::atanh(x))
MATH1(cbrt, rt_cbrt(x))
MATH1(ceil, std::ceil(x))
MATH1(cos, std::cos(x))
MATH1(cosh, rt_cosh(x))
MATH1(exp, rt_exp(x))
MATH1(expm1, rt_expm1(x))
MATH1(floor, std::floor(x))
MATH1(fround, (double)(float)x)
MATH1(log, rt_log(x))
MATH1(log1p, std::log1p(x))
MATH1(log10, rt_log10(x))
MATH1(log2, std::log2(x))
MATH1(sin, std::sin(x))
MATH1(sinh, rt_sinh(x))
MATH1(sqrt, std::sqrt(x))
MATH1(tan, std::tan(x))
MATH1(tanh, rt_tanh(x))
MATH1(trunc, std::trunc(x))
#undef MATH1

JsValue math_sign(int argc, JsValue* argv) {
    double x = num_arg(argc, argv, 0);
    // NaN, +0 and -0 are returned as they are, so Math.sign(-0) keeps its sign.
    if (x != x || x == 0) return js_mk_num(x);
    return js_mk_num(x > 0 ? 1 : -1);
}

JsValue math_round(int argc, JsValue* argv) { return js_mk_num(js_math_round_num(num_arg(argc, argv, 0))); }

JsValue math_atan2(int argc, JsValue* argv) {
    double y = num_arg(argc, argv, 0), x = num_arg(argc, argv, 1);
    return js_mk_num(std::atan2(y, x));
}

JsValue math_pow(int argc, JsValue* argv) {
    double x = num_arg(argc, argv, 0), y = num_arg(argc, argv, 1);
    return js_mk_num(js_pow_num(x, y));
}

JsValue math_max(int argc, JsValue* argv) {
    // The start value is -Infinity, so Math.max() with no arguments gives -Infinity.
    double r = -__builtin_inf();
    bool nan = false;
    for (int i = 0; i < argc; ++i) {
        double x = to_number(argv[i]);
        // A NaN does not stop the loop, so every remaining argument is still converted before NaN
        // is returned.
        if (x != x) nan = true;
        else if (x > r || (x == 0 && r == 0 && !std::signbit(x))) r = x;
    }
    return js_mk_num(nan ? __builtin_nan("") : r);
}

JsValue math_min(int argc, JsValue* argv) {
    // This mirrors math_max, starting from +Infinity and preferring -0 when both values are zero.
    double r = __builtin_inf();
    bool nan = false;
    for (int i = 0; i < argc; ++i) {
        double x = to_number(argv[i]);
        if (x != x) nan = true;
        else if (x < r || (x == 0 && r == 0 && std::signbit(x))) r = x;
    }
    return js_mk_num(nan ? __builtin_nan("") : r);
}

JsValue math_hypot(int argc, JsValue* argv) {
    double sum = 0;
    bool inf = false, nan = false;
    for (int i = 0; i < argc; ++i) {
        double x = to_number(argv[i]);
        // An infinity outranks a NaN, so hypot(NaN, Infinity) is Infinity. A NaN is returned only
        // when there is no infinity.
        if (std::isinf(x)) inf = true;
        else if (x != x) nan = true;
        else sum += x * x;
    }
    if (inf) return js_mk_num(__builtin_inf());
    if (nan) return js_mk_num(__builtin_nan(""));
    return js_mk_num(std::sqrt(sum));
}

JsValue math_imul(int argc, JsValue* argv) {
    int32_t a = js_dbl_to_int32(num_arg(argc, argv, 0)), b = js_dbl_to_int32(num_arg(argc, argv, 1));
    // The product is taken as uint32_t so it wraps modulo 2^32 without signed overflow. It is then
    // reinterpreted as int32, which is how imul(0xFFFFFFFF, 5) gives -5.
    return js_mk_num((double)(int32_t)((uint32_t)a * (uint32_t)b));
}

JsValue math_clz32(int argc, JsValue* argv) {
    uint32_t x = (uint32_t)js_dbl_to_int32(num_arg(argc, argv, 0));
    // __builtin_clz is undefined for zero, so zero is mapped to 32 explicitly.
    return js_mk_num(x ? __builtin_clz(x) : 32);
}

// Generator state shared by every Math.random call. It is seeded by init_number_builtins, which
// makes sure the two words are never both zero.
uint64_t g_rng[2];

JsValue math_random(int, JsValue*) {
    // xorshift128+
    uint64_t s1 = g_rng[0];
    const uint64_t s0 = g_rng[1];
    g_rng[0] = s0;
    s1 ^= s1 << 23;
    g_rng[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    uint64_t r = g_rng[1] + s0;
    // The top 53 bits of the 64-bit output are scaled by 2^-53, so the result lies in [0, 1).
    return js_mk_num((double)(r >> 11) * (1.0 / 9007199254740992.0));
}

} // namespace

// Table of six Math natives ordered abs, ceil, floor, round, sqrt, trunc. It uses the same
// functions that are installed on the Math object below.
JsNativeFn const js_math_natives_[JS_MATH_OPS] = {math_abs, math_ceil, math_floor, math_round, math_sqrt, math_trunc};

void init_number_builtins() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);
    // globals shared with Number
    JsFunction* parse_int = fn_new_native(g_parse_int, atom_of_cstr("parseInt", 8), 2, false);
    JsFunction* parse_float = fn_new_native(g_parse_float, atom_of_cstr("parseFloat", 10), 1, false);
    register_global("parseInt", obj_value(parse_int), QOR_G_parseInt);
    register_global("parseFloat", obj_value(parse_float), QOR_G_parseFloat);
    register_global("isNaN", obj_value(fn_new_native(g_is_nan, atom_of_cstr("isNaN", 5), 1, false)), QOR_G_isNaN);
    register_global("isFinite", obj_value(fn_new_native(g_is_finite, atom_of_cstr("isFinite", 8), 1, false)), QOR_G_isFinite);
    register_global("encodeURIComponent",
                    obj_value(fn_new_native(g_encode_uri_component, atom_of_cstr("encodeURIComponent", 18), 1, false)),
                    QOR_G_encodeURIComponent);
    register_global("decodeURIComponent",
                    obj_value(fn_new_native(g_decode_uri_component, atom_of_cstr("decodeURIComponent", 18), 1, false)),
                    QOR_G_decodeURIComponent);
    register_global("encodeURI", obj_value(fn_new_native(g_encode_uri, atom_of_cstr("encodeURI", 9), 1, false)), QOR_G_encodeURI);
    register_global("decodeURI", obj_value(fn_new_native(g_decode_uri, atom_of_cstr("decodeURI", 9), 1, false)), QOR_G_decodeURI);
    // escape and unescape are registered with id -1 instead of a QOR_G_ id.
    register_global("escape", obj_value(fn_new_native(g_escape, atom_of_cstr("escape", 6), 1, false)), -1);
    register_global("unescape", obj_value(fn_new_native(g_unescape, atom_of_cstr("unescape", 8), 1, false)), -1);

    // Number.prototype is itself a K_NUMBER wrapper holding 0, so this_number accepts it and
    // Number.prototype.valueOf() returns 0.
    JsWrapper* np = static_cast<JsWrapper*>(obj_alloc(sizeof(JsWrapper), K_NUMBER, op));
    np->prim = js_mk_num(0);
    JsFunction* number = make_ctor("Number", 1, number_call, number_hook, QOR_PROTO_NUMBER, np);
    static const MethodDef nstatics[] = {
        {"isInteger", number_is_integer, 1},
        {"isSafeInteger", number_is_safe_integer, 1},
        {"isNaN", number_is_nan, 1},
        {"isFinite", number_is_finite, 1},
        {nullptr, nullptr, 0},
    };
    define_methods(number, nstatics);
    // These are added as hidden properties so that they share the objects created at the top of
    // this function.
    obj_define(number, atom_of_cstr("parseInt", 8), obj_value(parse_int), QOR_PROP_HIDDEN);
    obj_define(number, atom_of_cstr("parseFloat", 10), obj_value(parse_float), QOR_PROP_HIDDEN);
    define_value(number, "EPSILON", js_mk_num(2.220446049250313e-16), 0);
    define_value(number, "MAX_SAFE_INTEGER", js_mk_num(9007199254740991.0), 0);
    define_value(number, "MIN_SAFE_INTEGER", js_mk_num(-9007199254740991.0), 0);
    define_value(number, "MAX_VALUE", js_mk_num(1.7976931348623157e308), 0);
    define_value(number, "MIN_VALUE", js_mk_num(5e-324), 0);
    define_value(number, "NaN", js_mk_num(__builtin_nan("")), 0);
    define_value(number, "POSITIVE_INFINITY", js_mk_num(__builtin_inf()), 0);
    define_value(number, "NEGATIVE_INFINITY", js_mk_num(-__builtin_inf()), 0);
    static const MethodDef nproto[] = {
        {"toString", numproto_to_string, 1},
        {"toFixed", numproto_to_fixed, 1},
        {"toPrecision", numproto_to_precision, 1},
        {"toExponential", numproto_to_exponential, 1},
        {"valueOf", numproto_value_of, 0},
        {"toLocaleString", numproto_to_locale_string, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(np, nproto);
    register_global("Number", obj_value(number), QOR_G_Number);

    // Boolean.prototype is likewise a K_BOOLEAN wrapper holding false.
    JsWrapper* bp = static_cast<JsWrapper*>(obj_alloc(sizeof(JsWrapper), K_BOOLEAN, op));
    bp->prim = js_mk_bool(false);
    JsFunction* boolean = make_ctor("Boolean", 1, boolean_call, boolean_hook, QOR_PROTO_BOOLEAN, bp);
    static const MethodDef bproto[] = {
        {"toString", boolproto_to_string, 0},
        {"valueOf", boolproto_value_of, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(bp, bproto);
    register_global("Boolean", obj_value(boolean), QOR_G_Boolean);

    JsObject* math = obj_new_plain(op);
    immortalize(math);
    static const MethodDef mfns[] = {
        {"abs", math_abs, 1},     {"acos", math_acos, 1},   {"acosh", math_acosh, 1}, {"asin", math_asin, 1},
        {"asinh", math_asinh, 1}, {"atan", math_atan, 1},   {"atanh", math_atanh, 1}, {"atan2", math_atan2, 2},
        {"cbrt", math_cbrt, 1},   {"ceil", math_ceil, 1},   {"clz32", math_clz32, 1}, {"cos", math_cos, 1},
        {"cosh", math_cosh, 1},   {"exp", math_exp, 1},     {"expm1", math_expm1, 1}, {"floor", math_floor, 1},
        {"fround", math_fround, 1}, {"hypot", math_hypot, 2}, {"imul", math_imul, 2}, {"log", math_log, 1},
        {"log1p", math_log1p, 1}, {"log10", math_log10, 1}, {"log2", math_log2, 1},   {"max", math_max, 2},
        {"min", math_min, 2},     {"pow", math_pow, 2},     {"random", math_random, 0}, {"round", math_round, 1},
        {"sign", math_sign, 1},   {"sin", math_sin, 1},     {"sinh", math_sinh, 1},   {"sqrt", math_sqrt, 1},
        {"tan", math_tan, 1},     {"tanh", math_tanh, 1},   {"trunc", math_trunc, 1}, {nullptr, nullptr, 0},
    };
    define_methods(math, mfns);
    define_value(math, "E", js_mk_num(2.718281828459045), 0);
    define_value(math, "LN10", js_mk_num(2.302585092994046), 0);
    define_value(math, "LN2", js_mk_num(0.6931471805599453), 0);
    define_value(math, "LOG10E", js_mk_num(0.4342944819032518), 0);
    define_value(math, "LOG2E", js_mk_num(1.4426950408889634), 0);
    define_value(math, "PI", js_mk_num(3.141592653589793), 0);
    define_value(math, "SQRT1_2", js_mk_num(0.7071067811865476), 0);
    define_value(math, "SQRT2", js_mk_num(1.4142135623730951), 0);
    // The toStringTag is what makes Object.prototype.toString report "[object Math]".
    obj_define(math, sym_atom(SYM_toStringTag), str_js("Math"), QOR_PROP_CONFIGURABLE);
    g_realm.math = math;
    // The seed mixes the clock with the stack address of `seed`, so the state varies between runs.
    uint64_t seed = (uint64_t)std::chrono::high_resolution_clock::now().time_since_epoch().count();
    g_rng[0] = seed ^ 0x9E3779B97F4A7C15ull;
    g_rng[1] = (seed << 21) ^ 0xBF58476D1CE4E5B9ull ^ (uint64_t)(uintptr_t)&seed;
    // An all-zero xorshift state would return zero forever, so one word is forced nonzero in that
    // case.
    if (!g_rng[0] && !g_rng[1]) g_rng[1] = 1;
}
