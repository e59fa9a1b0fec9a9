// String: the constructor, fromCharCode/fromCodePoint and String.prototype. split, replace, match
// and search hand object arguments to their Symbol.split/replace/match/search methods (regular
// expressions); string arguments are handled here.
#include "rt_impl.h"
#include "qor_regexp_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

void register_global(const char* name, JsValue v, int id);
bool js_is_space_unit(uint16_t c);

namespace {

using Owned = QorHold;


// Coerces `this` to a string for every String.prototype method built on it; undefined, null and
// hole values throw a TypeError that names the method. Callers that return this same string
// unchanged call cell_retain on it first, so the result carries its own reference besides the one
// held by OwnedStr.
JsString* this_string(const char* method) {
    JsValue t = this_val();
    if (t.tag == JS_UNDEFINED || t.tag == JS_NULL || t.tag == JS_HOLE)
        qor_throw_type_error("String.prototype.%s called on null or undefined", method);
    return to_jsstring(t);
}

// Wraps a JsString as a JsValue; used wherever a built string becomes a result or an array
// element.
JsValue sv(JsString* s) { return str_value(s); }

// ---- case mapping ----

uint16_t lower_unit(uint16_t c) {
    // Lower-cases one UTF-16 unit from a small set of ranges, and is used only by locale_compare.
    // Each range either adds a fixed offset (ASCII 'A' 0x41 + 32 gives 'a' 0x61) or pairs each
    // upper-case unit with the unit just after it. Units outside every range come back unchanged.
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? (uint16_t)(c + 32) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return (uint16_t)(c + 0x20);
    if (c == 0x178) return 0xFF;
    if (c == 0x130) return 'i';
    // Even/odd pairs: an even unit in range becomes the odd unit after it, and odd units are
    // already lower case and fall through to later tests.
    if (c >= 0x100 && c <= 0x137 && !(c & 1)) return (uint16_t)(c + 1);
    // In this range the upper-case member of each pair is the odd unit.
    if (c >= 0x139 && c <= 0x148 && (c & 1)) return (uint16_t)(c + 1);
    if (c >= 0x14A && c <= 0x177 && !(c & 1)) return (uint16_t)(c + 1);
    if (c == 0x179 || c == 0x17B || c == 0x17D) return (uint16_t)(c + 1);
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return (uint16_t)(c + 0x20);
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return (uint16_t)(c + 0x25);
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return (uint16_t)(c + 0x3F);
    if (c >= 0x410 && c <= 0x42F) return (uint16_t)(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return (uint16_t)(c + 0x50);
    // Even/odd pairing again, with a sub-range left out so those units are returned unchanged.
    if (c >= 0x460 && c <= 0x4FF && !(c & 1) && !(c >= 0x482 && c <= 0x489)) return (uint16_t)(c + 1);
    if (c >= 0x1E00 && c <= 0x1EFF && !(c & 1)) return (uint16_t)(c + 1);
    if (c >= 0x24B6 && c <= 0x24CF) return (uint16_t)(c + 26);
    if (c >= 0xFF21 && c <= 0xFF3A) return (uint16_t)(c + 0x20);
    return c;
}

// The code point at unit i of a flat string (a lone surrogate is its own); *units gets 1 or 2.
uint32_t code_point_at(JsString* f, uint32_t i, uint32_t* units) {
    // Precondition: i < f->len.
    uint16_t c = str_at(f, i);
    *units = 1;
    // A high surrogate joins the next unit only when one exists and it is a low surrogate;
    // otherwise it is returned alone with *units left at 1.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < f->len) {
        uint16_t d = str_at(f, i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) {
            *units = 2;
            // Example: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        }
    }
    return c;
}

// The code point that ends before *i, moving *i to its start.
uint32_t code_point_before(JsString* f, uint32_t* i) {
    // Precondition: *i > 0; the pre-decrement steps onto the last unit before the position.
    const uint16_t c = str_at(f, --*i);
    // A low surrogate takes one more unit only when the unit before it is a high surrogate; then
    // *i moves back a second time.
    if (c >= 0xDC00 && c <= 0xDFFF && *i > 0) {
        const uint16_t h = str_at(f, *i - 1);
        if (h >= 0xD800 && h <= 0xDBFF) {
            --*i;
            return 0x10000 + ((uint32_t)(h - 0xD800) << 10) + (c - 0xDC00);
        }
    }
    return c;
}

// A capital sigma at `at` ends a word: a cased letter before it and none after it, case-ignorable
// marks skipped on both sides.
bool final_sigma(JsString* f, uint32_t at) {
    // Walks backwards, skipping case-ignorable code points; reaching the start of the string
    // before finding anything else means no cased letter precedes the sigma.
    uint32_t k = at;
    uint32_t c = 0;
    do {
        if (k == 0) return false;
        c = code_point_before(f, &k);
    } while (qor_lre_is_case_ignorable(c));
    if (!qor_lre_is_cased(c)) return false;
    // The sigma is a single unit, so the forward scan starts one unit after it. Reaching the end
    // counts as a word end, so in "ΑΣ" the sigma is final, while in "ΑΣΑ" it is not.
    k = at + 1;
    uint32_t units = 0;
    do {
        if (k >= f->len) return true;
        c = code_point_at(f, k, &units);
        k += units;
    } while (qor_lre_is_case_ignorable(c));
    return !qor_lre_is_cased(c);
}

JsValue case_map(bool upper, const char* method) {
    OwnedStr s(this_string(method));
    JsString* f = s.flat();
    // Fast path: when an 8-bit string is all below 0x80, it is mapped unit by unit into a new
    // 8-bit string of the same length, since ASCII case changes never change the length.
    if (f->kind == K_STR8) {
        bool ascii = true;
        const uint8_t* p = str8(f);
        for (uint32_t i = 0; i < f->len; ++i)
            if (p[i] >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            JsString* r = str_alloc8(f->len);
            uint8_t* d = str8w(r);
            for (uint32_t i = 0; i < f->len; ++i) {
                uint8_t c = p[i];
                if (upper)
                    d[i] = c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c;
                else
                    d[i] = c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c;
            }
            return sv(r);
        }
    }
    // Full Unicode mapping from the engine's tables: one code point may become up to three (ß is SS,
    // İ is i and a combining dot), and a capital sigma that ends a word becomes a final sigma.
    StrBuilder b;
    uint32_t res[3];
    // The loop steps by the 1 or 2 units that code_point_at reports, so each surrogate pair is
    // mapped as one code point.
    for (uint32_t i = 0, units = 0; i < f->len; i += units) {
        const uint32_t c = code_point_at(f, i, &units);
        // code_point_at returns a value in the surrogate range only for an unpaired unit, so this
        // test catches exactly the lone surrogates.
        if (c >= 0xD800 && c <= 0xDFFF) { // a lone surrogate stays as it is
            b.unit((uint16_t)c);
            continue;
        }
        if (!upper && c == 0x3A3 && final_sigma(f, i)) {
            b.unit(0x3C2);
            continue;
        }
        // qor_lre_case_conv writes the mapped code points into res and returns how many it wrote;
        // the last argument picks upper (0) or lower (1).
        const int n = qor_lre_case_conv(res, c, upper ? 0 : 1);
        for (int k = 0; k < n; ++k) b.code_point(res[k]);
    }
    return b.finish_value();
}

JsValue proto_to_upper(int, JsValue*) { return case_map(true, "toUpperCase"); }
JsValue proto_to_lower(int, JsValue*) { return case_map(false, "toLowerCase"); }

// The index of the first lone surrogate from `from` on, or f->len.
uint32_t lone_surrogate(JsString* f, uint32_t from) {
    for (uint32_t i = from, units = 0; i < f->len; i += units)
        if (const uint32_t c = code_point_at(f, i, &units); c >= 0xD800 && c <= 0xDFFF) return i;
    return f->len;
}
JsValue proto_is_well_formed(int, JsValue*) {
    OwnedStr s(this_string("isWellFormed"));
    JsString* f = s.flat();
    // Well formed means the scan reached the end without finding a lone surrogate.
    return js_mk_bool(lone_surrogate(f, 0) == f->len);
}
// Each lone surrogate replaced by U+FFFD.
JsValue proto_to_well_formed(int, JsValue*) {
    OwnedStr s(this_string("toWellFormed"));
    JsString* f = s.flat();
    uint32_t bad = lone_surrogate(f, 0);
    // With no lone surrogate, the receiver itself is returned with an extra reference instead of a
    // copy.
    if (bad == f->len) {
        cell_retain(f);
        return sv(f);
    }
    StrBuilder b;
    uint32_t from = 0;
    while (bad < f->len) {
        b.str_range(f, from, bad);
        b.unit(0xFFFD);
        from = bad + 1;
        bad = lone_surrogate(f, from);
    }
    b.str_range(f, from, f->len);
    return b.finish_value();
}

// ---- constructor and statics ----

JsValue string_call(int argc, JsValue* argv) {
    // String called as a function: with no argument it gives the empty string, and a symbol gives
    // its display text instead of going through to_string.
    if (argc == 0) return str_value(str_empty());
    if (argv[0].tag == JS_SYMBOL) return atom_to_display(argv[0].as.sym->atom);
    return to_string(argv[0]);
}

// Construct path: allocates a K_STRING wrapper with the given prototype. prim gets its own clone
// of the converted string, because the Owned holder keeps and releases its own copy.
JsValue string_hook(JsObject* proto, int argc, JsValue* argv) {
    Owned s(argc == 0 ? str_value(str_empty()) : to_string(argv[0]));
    JsWrapper* w = static_cast<JsWrapper*>(obj_alloc(sizeof(JsWrapper), K_STRING, proto));
    w->prim = js_clone_value(s.v);
    return obj_value(w);
}

JsValue string_from_char_code(int argc, JsValue* argv) {
    StrBuilder b;
    // ToNumber, then ToInt32, then only the low 16 bits are kept: 65601 becomes 65 ('A'), and -1
    // becomes 0xFFFF.
    for (int i = 0; i < argc; ++i) b.unit((uint16_t)(uint32_t)js_dbl_to_int32(to_number(argv[i])));
    return b.finish_value();
}

JsValue string_from_code_point(int argc, JsValue* argv) {
    StrBuilder b;
    for (int i = 0; i < argc; ++i) {
        double d = to_number(argv[i]);
        // The negated form also rejects NaN, because every comparison with NaN is false; 1.5 fails
        // the trunc test, and -0 passes as code point 0.
        if (!(d >= 0 && d <= 0x10FFFF && std::trunc(d) == d)) {
            std::string t = qor_to_utf8(argv[i]);
            qor_throw_range_error("Invalid code point %s", t.c_str());
        }
        b.code_point((uint32_t)d);
    }
    return b.finish_value();
}

// Reads strings.raw and its length, then alternates raw parts with substitution arguments. A
// substitution follows part i only when another part comes after it and argv holds one. Example:
// raw ["a","b","c"] with one substitution x gives "a" + x + "b" + "c" = "axbc".
JsValue string_raw(int argc, JsValue* argv) {
    JsValue strings = arg(argc, argv, 0);
    Owned raw(js_get_atom(strings, atom_of_cstr("raw", 3)));
    double n = (double)qor_length_of(raw.v);
    StrBuilder b;
    for (double i = 0; i < n; ++i) {
        Owned part(qor_get_index(raw.v, (uint32_t)i));
        b.value(part.v);
        if (i + 1 < n && i + 1 < argc) b.value(argv[(int)i + 1]);
    }
    return b.finish_value();
}

// ---- accessors ----

double pos_arg(int argc, JsValue* argv, int i) { return to_integer(arg(argc, argv, i)); }

JsValue proto_char_at(int argc, JsValue* argv) {
    OwnedStr s(this_string("charAt"));
    // pos_arg converts with to_integer, so 1.7 becomes position 1.
    double p = pos_arg(argc, argv, 0);
    // Out-of-range positions give the empty string; negative values do not count from the end
    // here, unlike at().
    if (p < 0 || p >= s.s->len) return str_value(str_empty());
    return sv(str_substring(s.s, (uint32_t)p, (uint32_t)p + 1));
}

JsValue proto_char_code_at(int argc, JsValue* argv) {
    OwnedStr s(this_string("charCodeAt"));
    double p = pos_arg(argc, argv, 0);
    // Out-of-range positions give NaN instead of throwing.
    if (p < 0 || p >= s.s->len) return js_mk_num(__builtin_nan(""));
    return js_mk_num(str_at(s.flat(), (uint32_t)p));
}

JsValue proto_code_point_at(int argc, JsValue* argv) {
    OwnedStr s(this_string("codePointAt"));
    double p = pos_arg(argc, argv, 0);
    if (p < 0 || p >= s.s->len) return JsValue();
    uint32_t units;
    // At a low surrogate only that unit is returned, since code_point_at pairs only forwards.
    return js_mk_num(code_point_at(s.flat(), (uint32_t)p, &units));
}

JsValue proto_at(int argc, JsValue* argv) {
    OwnedStr s(this_string("at"));
    double p = pos_arg(argc, argv, 0);
    // A negative position counts from the end: "abc".at(-1) uses p = 2 and gives "c", while -4
    // becomes -1 and gives undefined.
    if (p < 0) p += s.s->len;
    if (p < 0 || p >= s.s->len) return JsValue();
    return sv(str_substring(s.s, (uint32_t)p, (uint32_t)p + 1));
}

// Used by includes, startsWith and endsWith: an object of regular-expression kind throws, and any
// other value is converted to a string.
JsString* search_arg(int argc, JsValue* argv, int i, const char* method) {
    JsValue v = arg(argc, argv, i);
    if (v.tag == JS_OBJECT && v.as.obj->kind == K_REGEXP)
        qor_throw_type_error("First argument to String.prototype.%s must not be a regular expression", method);
    return to_jsstring(v);
}

JsValue proto_index_of(int argc, JsValue* argv) {
    OwnedStr s(this_string("indexOf"));
    OwnedStr n(to_jsstring(arg(argc, argv, 0)));
    // The start is clamped to [0, len] before the uint32 cast, so negative and infinite positions
    // are in range.
    double p = std::min(std::max(pos_arg(argc, argv, 1), 0.0), (double)s.s->len);
    return js_mk_num((double)str_index_of(s.s, n.s, (uint32_t)p));
}

JsValue proto_last_index_of(int argc, JsValue* argv) {
    OwnedStr s(this_string("lastIndexOf"));
    OwnedStr n(to_jsstring(arg(argc, argv, 0)));
    // A missing position becomes NaN, and num != num turns NaN into infinity, which clamps to len
    // so the search covers the whole string.
    double num = argc > 1 ? to_number(argv[1]) : __builtin_nan("");
    double p = num != num ? __builtin_inf() : std::trunc(num);
    p = std::min(std::max(p, 0.0), (double)s.s->len);
    return js_mk_num((double)str_last_index_of(s.s, n.s, (int64_t)p));
}

JsValue proto_includes(int argc, JsValue* argv) {
    OwnedStr s(this_string("includes"));
    OwnedStr n(search_arg(argc, argv, 0, "includes"));
    double p = std::min(std::max(pos_arg(argc, argv, 1), 0.0), (double)s.s->len);
    return js_mk_bool(str_index_of(s.s, n.s, (uint32_t)p) >= 0);
}

bool region_equals(JsString* f, uint32_t at, JsString* n) {
    // The sum is taken in 64 bits so at + n->len cannot wrap. An empty needle always matches,
    // because at is clamped to at most len.
    if ((uint64_t)at + n->len > f->len) return false;
    for (uint32_t i = 0; i < n->len; ++i)
        if (str_at(f, at + i) != str_at(n, i)) return false;
    return true;
}

JsValue proto_starts_with(int argc, JsValue* argv) {
    OwnedStr s(this_string("startsWith"));
    OwnedStr n(search_arg(argc, argv, 0, "startsWith"));
    double p = std::min(std::max(pos_arg(argc, argv, 1), 0.0), (double)s.s->len);
    return js_mk_bool(region_equals(s.flat(), (uint32_t)p, n.flat()));
}

JsValue proto_ends_with(int argc, JsValue* argv) {
    OwnedStr s(this_string("endsWith"));
    OwnedStr n(search_arg(argc, argv, 0, "endsWith"));
    // The end position defaults to the length. A needle longer than the clamped end cannot match;
    // otherwise the needle is compared ending at e, so "abcd".endsWith("bc", 3) compares at unit 1
    // and gives true.
    double e = argc > 1 && argv[1].tag != JS_UNDEFINED ? to_integer(argv[1]) : s.s->len;
    e = std::min(std::max(e, 0.0), (double)s.s->len);
    if (n.s->len > e) return js_mk_bool(false);
    return js_mk_bool(region_equals(s.flat(), (uint32_t)e - n.s->len, n.flat()));
}

JsValue proto_slice(int argc, JsValue* argv) {
    OwnedStr s(this_string("slice"));
    double len = s.s->len;
    double a = pos_arg(argc, argv, 0);
    double b = argc > 1 && argv[1].tag != JS_UNDEFINED ? to_integer(argv[1]) : len;
    // Negative indices count from the end and clamp to 0: with length 5, slice(-3, -1) gives a = 2
    // and b = 4.
    a = a < 0 ? std::max(len + a, 0.0) : std::min(a, len);
    b = b < 0 ? std::max(len + b, 0.0) : std::min(b, len);
    // Taking max(a, b) makes an end before the start give an empty string instead of swapping the
    // two.
    return sv(str_substring(s.s, (uint32_t)a, (uint32_t)std::max(a, b)));
}

JsValue proto_substring(int argc, JsValue* argv) {
    OwnedStr s(this_string("substring"));
    double len = s.s->len;
    double a = std::min(std::max(pos_arg(argc, argv, 0), 0.0), len);
    double b = argc > 1 && argv[1].tag != JS_UNDEFINED ? std::min(std::max(to_integer(argv[1]), 0.0), len) : len;
    // Unlike slice, the bounds are swapped, so substring(4, 1) equals substring(1, 4).
    if (a > b) std::swap(a, b);
    return sv(str_substring(s.s, (uint32_t)a, (uint32_t)b));
}

JsValue proto_substr(int argc, JsValue* argv) {
    OwnedStr s(this_string("substr"));
    double len = s.s->len;
    double a = pos_arg(argc, argv, 0);
    // A negative start counts from the end, and the length is clamped to what remains:
    // "abcdef".substr(-2, 5) gives a = 4 and n = min(5, 2) = 2, that is "ef".
    if (a < 0) a = std::max(len + a, 0.0);
    a = std::min(a, len);
    double n = argc > 1 && argv[1].tag != JS_UNDEFINED ? to_integer(argv[1]) : len - a;
    n = std::min(std::max(n, 0.0), len - a);
    return sv(str_substring(s.s, (uint32_t)a, (uint32_t)(a + n)));
}

JsValue trim_impl(bool start, bool end, const char* m) {
    OwnedStr s(this_string(m));
    JsString* f = s.flat();
    uint32_t a = 0, b = f->len;
    // a only moves forward and b stops at a, so a string of spaces alone gives an empty range
    // rather than crossing bounds.
    if (start)
        while (a < b && js_is_space_unit(str_at(f, a))) ++a;
    if (end)
        while (b > a && js_is_space_unit(str_at(f, b - 1))) --b;
    return sv(str_substring(s.s, a, b));
}

JsValue proto_trim(int, JsValue*) { return trim_impl(true, true, "trim"); }
JsValue proto_trim_start(int, JsValue*) { return trim_impl(true, false, "trimStart"); }
JsValue proto_trim_end(int, JsValue*) { return trim_impl(false, true, "trimEnd"); }

JsValue pad_impl(int argc, JsValue* argv, bool at_start) {
    OwnedStr s(this_string(at_start ? "padStart" : "padEnd"));
    double target = to_integer(arg(argc, argv, 0));
    // A target no longer than the string, or an empty fill, returns the receiver unchanged with an
    // extra reference.
    if (target <= s.s->len) {
        cell_retain(s.s);
        return sv(s.s);
    }
    OwnedStr fill(argc > 1 && argv[1].tag != JS_UNDEFINED ? to_jsstring(argv[1]) : str_from_ascii(" "));
    if (fill.s->len == 0) {
        cell_retain(s.s);
        return sv(s.s);
    }
    // Targets above 1 << 29 units throw before any building starts.
    if (target > (1 << 29)) qor_throw_range_error("Invalid string length");
    uint32_t need = (uint32_t)target - s.s->len;
    StrBuilder b;
    if (!at_start) b.str(s.s);
    // Whole copies of the fill come first, then a prefix of it. Example: "5".padStart(4, "ab")
    // needs 3 units, writes "ab", then "a", then "5", giving "aba5".
    while (need >= fill.s->len) {
        b.str(fill.s);
        need -= fill.s->len;
    }
    b.str_range(fill.s, 0, need);
    if (at_start) b.str(s.s);
    return b.finish_value();
}

JsValue proto_pad_start(int argc, JsValue* argv) { return pad_impl(argc, argv, true); }
JsValue proto_pad_end(int argc, JsValue* argv) { return pad_impl(argc, argv, false); }

JsValue proto_repeat(int argc, JsValue* argv) {
    OwnedStr s(this_string("repeat"));
    double n = to_integer(arg(argc, argv, 0));
    // Negative counts and +infinity throw, and the message shows the argument as given.
    if (n < 0 || n == __builtin_inf()) {
        std::string t = qor_to_utf8(arg(argc, argv, 0));
        qor_throw_range_error("Invalid count value: %s", t.c_str());
    }
    if (s.s->len == 0 || n == 0) return str_value(str_empty());
    // The total length is checked before the loop; n is a whole number here, so the loop appends
    // exactly n copies.
    if (n * s.s->len > (1 << 29)) qor_throw_range_error("Invalid string length");
    StrBuilder b;
    for (double i = 0; i < n; ++i) b.str(s.s);
    return b.finish_value();
}

JsValue proto_concat(int argc, JsValue* argv) {
    OwnedStr s(this_string("concat"));
    // acc starts with its own reference. Each step builds a new string and drops the previous
    // accumulator by hand, freeing it at zero; the last acc's reference passes to the result.
    JsString* acc = s.s;
    cell_retain(acc);
    for (int i = 0; i < argc; ++i) {
        OwnedStr p(to_jsstring(argv[i]));
        JsString* n = str_concat(acc, p.s);
        if (--acc->rc == 0) js_free_cell(acc);
        acc = n;
    }
    return sv(acc);
}

// ---- split / replace ----

// obj[Symbol.xxx] when the argument is an object that has one (a regular expression); else undefined.
JsValue symbol_method(JsValue v, WellKnownSymbol sym) {
    // Non-objects give undefined, so string arguments fall through to the string code in the
    // callers.
    if (!is_obj(v)) return JsValue();
    JsValue m = obj_get(v.as.obj, sym_atom(sym), v);
    if (m.tag == JS_UNDEFINED || m.tag == JS_NULL) return JsValue();
    // A value that is neither a function nor nullish throws; m is disposed first because obj_get
    // returned it to this code.
    if (m.tag != JS_FUNCTION) {
        js_dispose_value(&m);
        qor_throw_type_error("Symbol method is not a function");
    }
    return m;
}

JsValue proto_split(int argc, JsValue* argv) {
    JsValue t = this_val();
    if (t.tag == JS_UNDEFINED || t.tag == JS_NULL) qor_throw_type_error("String.prototype.split called on null or undefined");
    JsValue sep = arg(argc, argv, 0);
    {
        // Delegation happens before `this` is converted, so the symbol method receives `this` and
        // the limit untouched.
        Owned m(symbol_method(sep, SYM_split));
        if (m.v.tag == JS_FUNCTION) {
            JsValue args[2] = {t, arg(argc, argv, 1)};
            return fn_call(m.v, sep, 2, args);
        }
    }
    OwnedStr s(to_jsstring(t));
    // The limit goes through ToUint32: -1 becomes 4294967295, the same as an absent limit.
    double limit = argc > 1 && argv[1].tag != JS_UNDEFINED ? (double)(uint32_t)js_dbl_to_int32(to_number(argv[1])) : 4294967295.0;
    JsArray* out = arr_alloc(0);
    Owned ov(arr_value(out));
    // ov.v is cleared before returning so the holder does not release the array that is being
    // handed out.
    if (limit == 0) {
        JsValue r = ov.v;
        ov.v = JsValue();
        return r;
    }
    // An undefined separator gives a one-element array holding the whole string.
    if (sep.tag == JS_UNDEFINED) {
        cell_retain(s.s);
        arr_push(out, sv(s.s));
    } else {
        OwnedStr sp(to_jsstring(sep));
        JsString* f = s.flat();
        // An empty separator splits into single units, so a surrogate pair becomes two elements.
        if (sp.s->len == 0) {
            for (uint32_t i = 0; i < f->len && out->len < limit; ++i) arr_push(out, sv(str_substring(f, i, i + 1)));
        } else {
            // pos moves past each separator, and the text after the last one is pushed when the
            // search fails. Example: "a,b," gives "a", "b", then substring(4, 4), which yields
            // ["a","b",""].
            uint32_t pos = 0;
            while (out->len < limit) {
                int64_t at = str_index_of(f, sp.s, pos);
                if (at < 0) {
                    arr_push(out, sv(str_substring(f, pos, f->len)));
                    break;
                }
                arr_push(out, sv(str_substring(f, pos, (uint32_t)at)));
                pos = (uint32_t)at + sp.s->len;
            }
        }
    }
    JsValue r = ov.v;
    ov.v = JsValue();
    return r;
}

// GetSubstitution for a string pattern: $$, $&, $`, $' (no capture groups).
void substitute(StrBuilder& b, JsString* repl, JsString* str, uint32_t pos, uint32_t mlen) {
    // A '$' as the last character, or followed by any other character, is copied literally; the
    // next character is then handled on its own. Example: replacement "[$&]" for "b" found at 1 in
    // "abc" writes "[b]", and "$`" would write "a".
    JsString* r = str_flat(repl);
    for (uint32_t i = 0; i < r->len; ++i) {
        uint16_t c = str_at(r, i);
        if (c == '$' && i + 1 < r->len) {
            uint16_t d = str_at(r, i + 1);
            if (d == '$') {
                b.unit('$');
                ++i;
                continue;
            }
            if (d == '&') {
                b.str_range(str, pos, pos + mlen);
                ++i;
                continue;
            }
            if (d == '`') {
                b.str_range(str, 0, pos);
                ++i;
                continue;
            }
            if (d == '\'') {
                b.str_range(str, pos + mlen, str->len);
                ++i;
                continue;
            }
        }
        b.unit(c);
    }
}

JsValue replace_impl(int argc, JsValue* argv, bool all) {
    JsValue t = this_val();
    if (t.tag == JS_UNDEFINED || t.tag == JS_NULL)
        qor_throw_type_error("String.prototype.%s called on null or undefined", all ? "replaceAll" : "replace");
    JsValue pat = arg(argc, argv, 0);
    JsValue rep = arg(argc, argv, 1);
    {
        // For replaceAll, a regular expression must have 'g' in its flags; this is checked before
        // any delegation.
        if (all && pat.tag == JS_OBJECT && pat.as.obj->kind == K_REGEXP) {
            Owned flags(js_get_atom(pat, ATOM_flags));
            std::string f = qor_to_utf8(flags.v);
            if (f.find('g') == std::string::npos)
                qor_throw_type_error("String.prototype.replaceAll called with a non-global RegExp argument");
        }
        Owned m(symbol_method(pat, SYM_replace));
        if (m.v.tag == JS_FUNCTION) {
            JsValue args[2] = {t, rep};
            return fn_call(m.v, pat, 2, args);
        }
    }
    OwnedStr s(to_jsstring(t));
    OwnedStr p(to_jsstring(pat));
    bool fn = rep.tag == JS_FUNCTION;
    // A function replacement is not converted to a string, so r holds null in that case.
    OwnedStr r(fn ? nullptr : to_jsstring(rep));
    JsString* f = s.flat();
    // All match positions are collected before building; replace keeps only the first.
    std::vector<uint32_t> hits;
    int64_t at = str_index_of(f, p.s, 0);
    while (at >= 0) {
        hits.push_back((uint32_t)at);
        if (!all) break;
        // An empty pattern advances one unit so the loop ends: "ab".replaceAll("", "-") hits 0, 1
        // and 2 and gives "-a-b-". Matches do not overlap, so "aaa".replaceAll("aa", "x") gives
        // "xa".
        uint32_t next = (uint32_t)at + (p.s->len ? p.s->len : 1);
        if (next > f->len) break;
        at = str_index_of(f, p.s, next);
    }
    // With no match, the receiver is returned with an extra reference.
    if (hits.empty()) {
        cell_retain(s.s);
        return sv(s.s);
    }
    StrBuilder b;
    uint32_t last = 0;
    for (uint32_t h : hits) {
        b.str_range(f, last, h);
        if (fn) {
            // The function gets the matched text, its position and the whole string, with
            // undefined as `this`; a0 owns the matched substring and releases it.
            JsValue args[3] = {sv(str_substring(f, h, h + p.s->len)), js_mk_num(h), sv(f)};
            Owned a0(args[0]);
            Owned res(fn_call(rep, JsValue(), 3, args));
            b.value(res.v);
        } else {
            substitute(b, r.s, f, h, p.s->len);
        }
        last = h + p.s->len;
    }
    b.str_range(f, last, f->len);
    return b.finish_value();
}

JsValue proto_replace(int argc, JsValue* argv) { return replace_impl(argc, argv, false); }
JsValue proto_replace_all(int argc, JsValue* argv) { return replace_impl(argc, argv, true); }

// match / matchAll / search with a string argument build a RegExp when the program has one.
JsValue regexp_delegate(int argc, JsValue* argv, WellKnownSymbol sym, const char* method, const char* flags) {
    JsValue t = this_val();
    if (t.tag == JS_UNDEFINED || t.tag == JS_NULL) qor_throw_type_error("String.prototype.%s called on null or undefined", method);
    JsValue pat = arg(argc, argv, 0);
    // matchAll with a regular expression throws when flags are missing or lack 'g', before
    // delegation.
    if (sym == SYM_matchAll && pat.tag == JS_OBJECT && pat.as.obj->kind == K_REGEXP) {
        Owned flags(js_get_atom(pat, ATOM_flags));
        if (flags.v.tag == JS_UNDEFINED || flags.v.tag == JS_NULL)
            qor_throw_type_error("String.prototype.matchAll called with a non-global RegExp argument");
        std::string f = qor_to_utf8(flags.v);
        if (f.find('g') == std::string::npos)
            qor_throw_type_error("String.prototype.matchAll called with a non-global RegExp argument");
    }
    {
        Owned m(symbol_method(pat, sym));
        // The symbol method receives `this` unconverted.
        if (m.v.tag == JS_FUNCTION) return fn_call(m.v, pat, 1, &t);
    }
    // The global RegExp is looked up on each call; if it is not a function, the method throws.
    Owned ctor(obj_get(g_realm.global_obj, atom_of_cstr("RegExp", 6), obj_value(g_realm.global_obj)));
    if (ctor.v.tag != JS_FUNCTION) qor_throw_type_error("String.prototype.%s needs regular expressions", method);
    // An undefined pattern becomes the empty string. The flags are "" for match and search and "g"
    // for matchAll.
    JsValue args[2] = {pat.tag == JS_UNDEFINED ? str_value(str_empty()) : pat, str_js(flags)};
    Owned re(fn_construct(ctor.v, nullptr, 2, args));
    // The flags string made by str_js is released once the constructor has run.
    js_dispose_value(&args[1]);
    Owned m(symbol_method(re.v, sym));
    if (m.v.tag != JS_FUNCTION) qor_throw_type_error("String.prototype.%s needs regular expressions", method);
    Owned s(to_string(t));
    // The new regular expression's symbol method is called with `this` converted to a string.
    return fn_call(m.v, re.v, 1, &s.v);
}

JsValue proto_match(int argc, JsValue* argv) { return regexp_delegate(argc, argv, SYM_match, "match", ""); }
JsValue proto_match_all(int argc, JsValue* argv) { return regexp_delegate(argc, argv, SYM_matchAll, "matchAll", "g"); }
JsValue proto_search(int argc, JsValue* argv) { return regexp_delegate(argc, argv, SYM_search, "search", ""); }

// ---- comparison ----

// A simplified form of the default collation: letters compare by base letter first (case and accents
// ignored), then accents, then case with lower case first; punctuation sorts before digits and letters.
uint16_t base_letter(uint16_t c, int* accent) {
    // The table is indexed by c - 0xC0 for units 0xC0 to 0xFF. Entries '*' and '/' mark units with
    // no base letter, which stay unchanged with accent 0; every other unit in that range returns
    // its table letter with accent 1.
    static const char latin1[] = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    *accent = 0;
    if (c >= 0xC0 && c <= 0xFF) {
        char b = latin1[c - 0xC0];
        if (b != '*' && b != '/') {
            *accent = 1;
            return (uint16_t)b;
        }
    }
    return c;
}

int collation_class(uint16_t c) {
    // The class is compared first: other ASCII units give 1, digits give 2, and letters, along
    // with every unit from 0x80 up, give 3.
    if (c < 0x80) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 3;
        if (c >= '0' && c <= '9') return 2;
        return 1;
    }
    return 3;
}

int locale_compare(JsString* a, JsString* b) {
    JsString* fa = str_flat(a);
    JsString* fb = str_flat(b);
    // The first base-letter difference returns at once. The first accent difference and the first
    // case difference are remembered and used only when the base letters and the lengths are
    // equal.
    int secondary = 0, tertiary = 0;
    uint32_t n = std::min(fa->len, fb->len);
    for (uint32_t i = 0; i < n; ++i) {
        int aa, ab;
        uint16_t ca = str_at(fa, i), cb = str_at(fb, i);
        uint16_t ba = base_letter(ca, &aa), bb = base_letter(cb, &ab);
        uint16_t la = lower_unit(ba), lb = lower_unit(bb);
        int ka = collation_class(la), kb = collation_class(lb);
        if (ka != kb) return ka < kb ? -1 : 1;
        if (la != lb) return la < lb ? -1 : 1;
        if (!secondary && aa != ab) secondary = aa < ab ? -1 : 1;
        // When ba equals la, a's letter is already lower case, so a sorts first: "a" against "A"
        // gives -1, and "é" against "e" gives a secondary of 1.
        if (!tertiary && ba != bb) tertiary = (ba == la) ? -1 : 1; // lower case first
    }
    // When one string is a prefix of the other, the shorter sorts first: "ab" against "a" gives 1,
    // and this is decided before accents or case.
    if (fa->len != fb->len) return fa->len < fb->len ? -1 : 1;
    if (secondary) return secondary;
    return tertiary;
}

JsValue proto_locale_compare(int argc, JsValue* argv) {
    OwnedStr s(this_string("localeCompare"));
    OwnedStr o(to_jsstring(arg(argc, argv, 0)));
    return js_mk_num(locale_compare(s.s, o.s));
}

// Allocator callback for qor_unicode_normalize: size 0 frees and returns null, and any other size
// goes to realloc; the first argument is ignored.
void* normalize_realloc(void*, void* ptr, size_t size) {
    if (size == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, size);
}

JsValue proto_normalize(int argc, JsValue* argv) {
    OwnedStr s(this_string("normalize"));
    JsValue form = arg(argc, argv, 0);
    // kind is the form's index in kForms (0 to 3), and NFC is the default when no form is given.
    int kind = 0;  // NFC
    if (form.tag != JS_UNDEFINED) {
        static const char* const kForms[] = {"NFC", "NFD", "NFKC", "NFKD"};
        std::string f = qor_to_utf8(form);
        kind = -1;
        for (int i = 0; i < 4; ++i)
            if (f == kForms[i]) kind = i;
        // Any other form name, compared exactly, throws a RangeError.
        if (kind < 0) qor_throw_range_error("The normalization form should be one of NFC, NFD, NFKC, NFKD.");
    }
    JsString* f = s.flat();
    bool ascii = f->kind == K_STR8;
    for (uint32_t i = 0; ascii && i < f->len; ++i) ascii = str8(f)[i] < 0x80;
    if (ascii) {  // every form leaves ASCII text as it is
        cell_retain(s.s);
        return sv(s.s);
    }
    // code points in (a lone surrogate stays one), code points out
    std::vector<uint32_t> cps;
    cps.reserve(f->len);
    // Splits the code units into code points, a pair becoming one value.
    for (uint32_t i = 0, units = 0; i < f->len; i += units) cps.push_back(code_point_at(f, i, &units));
    uint32_t* out = nullptr;
    // out is allocated through normalize_realloc, and a negative count means the normalization
    // failed.
    int n = qor_unicode_normalize(&out, cps.data(), (int)cps.size(), kind, nullptr, normalize_realloc);
    if (n < 0) qor_throw_range_error("Invalid string length");
    StrBuilder b;
    for (int i = 0; i < n; ++i) b.code_point(out[i]);
    // Freed with free, which matches the realloc used to grow it.
    std::free(out);
    return b.finish_value();
}

JsValue this_string_value(const char* method) {
    JsValue t = this_val();
    // Only a primitive string or a String wrapper is accepted, without coercion; a wrapper returns
    // a clone of its prim.
    if (t.tag == JS_STRING) return js_clone_value(t);
    if (t.tag == JS_OBJECT && t.as.obj->kind == K_STRING) return js_clone_value(static_cast<JsWrapper*>(t.as.obj)->prim);
    qor_throw_type_error("String.prototype.%s requires that 'this' be a String", method);
}

JsValue proto_to_string(int, JsValue*) { return this_string_value("toString"); }
JsValue proto_value_of(int, JsValue*) { return this_string_value("valueOf"); }

JsValue proto_iterator(int, JsValue*) {
    OwnedStr s(this_string("[Symbol.iterator]"));
    // The iterator object gets the string-iterator prototype, its target holds its own reference
    // to the string, and source and what mark iteration over the string's values.
    JsIterObj* it = static_cast<JsIterObj*>(obj_alloc(sizeof(JsIterObj), K_ITERATOR, proto_obj(QOR_PROTO_STRING_ITERATOR)));
    cell_retain(s.s);
    it->target = sv(s.s);
    it->source = IT_STRING;
    it->what = ITK_VALUES;
    return obj_value(it);
}

} // namespace

void init_string_builtins() {
    // String.prototype is itself a String wrapper holding the empty string, with Object.prototype
    // as its prototype.
    JsWrapper* sp = static_cast<JsWrapper*>(obj_alloc(sizeof(JsWrapper), K_STRING, proto_obj(QOR_PROTO_OBJECT)));
    sp->prim = str_value(str_empty());
    // The constructor gets string_call for plain calls and string_hook for construction, with
    // length 1.
    JsFunction* ctor = make_ctor("String", 1, string_call, string_hook, QOR_PROTO_STRING, sp);
    // Each table ends with a null entry; the third field is the function's length property.
    static const MethodDef statics[] = {
        {"fromCharCode", string_from_char_code, 1},
        {"fromCodePoint", string_from_code_point, 1},
        {"raw", string_raw, 1},
        {nullptr, nullptr, 0},
    };
    define_methods(ctor, statics);
    // The toLocale case methods share the plain case functions, and trimLeft and trimRight share
    // trimStart and trimEnd.
    static const MethodDef methods[] = {
        {"charAt", proto_char_at, 1},
        {"charCodeAt", proto_char_code_at, 1},
        {"codePointAt", proto_code_point_at, 1},
        {"at", proto_at, 1},
        {"indexOf", proto_index_of, 1},
        {"lastIndexOf", proto_last_index_of, 1},
        {"includes", proto_includes, 1},
        {"startsWith", proto_starts_with, 1},
        {"endsWith", proto_ends_with, 1},
        {"slice", proto_slice, 2},
        {"substring", proto_substring, 2},
        {"substr", proto_substr, 2},
        {"toUpperCase", proto_to_upper, 0},
        {"toLowerCase", proto_to_lower, 0},
        {"toLocaleUpperCase", proto_to_upper, 0},
        {"toLocaleLowerCase", proto_to_lower, 0},
        {"isWellFormed", proto_is_well_formed, 0},
        {"toWellFormed", proto_to_well_formed, 0},
        {"trim", proto_trim, 0},
        {"trimStart", proto_trim_start, 0},
        {"trimEnd", proto_trim_end, 0},
        {"trimLeft", proto_trim_start, 0},
        {"trimRight", proto_trim_end, 0},
        {"padStart", proto_pad_start, 2},
        {"padEnd", proto_pad_end, 2},
        {"repeat", proto_repeat, 1},
        {"concat", proto_concat, 1},
        {"split", proto_split, 2},
        {"replace", proto_replace, 2},
        {"replaceAll", proto_replace_all, 2},
        {"match", proto_match, 1},
        {"matchAll", proto_match_all, 1},
        {"search", proto_search, 1},
        {"localeCompare", proto_locale_compare, 1},
        {"normalize", proto_normalize, 0},
        {"toString", proto_to_string, 0},
        {"valueOf", proto_value_of, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(sp, methods);
    // The iterator is defined under the Symbol.iterator atom, with an explicit display name.
    define_method_atom(sp, sym_atom(SYM_iterator), proto_iterator, 0, "[Symbol.iterator]");
    register_global("String", obj_value(ctor), QOR_G_String);
}
