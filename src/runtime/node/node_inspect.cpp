// util.inspect and util.format, as Node 20 writes values: the same quoting, key forms, prefixes, depth
// limit, circular markers, array grouping and line breaking (breakLength 80, compact 3).
//
// Lengths that decide line breaks are counted in UTF-16 units, as JavaScript string lengths are; the text
// itself is built as UTF-8.
#include "node_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Turns any engine value into the text Node's util.inspect prints, and implements util.format on
// top of it. format_value deals with primitives, custom inspect hooks and cycles, then hands
// objects to format_raw, which picks a prefix and braces by object kind and collects one entry
// string per element, key and shown prototype property. reduce_to_single_string then chooses
// between one line, aligned columns or one entry per line. A single Ctx is threaded through the
// whole walk and shared by all of these calls: callers raise its indentation around nested calls
// and lower it afterwards, seen holds the cells on the current path, and circular numbers the
// cycle targets that are later labelled "<ref *n>". qor_format scans a format string for %
// directives and consumes arguments in order, and qor_inspect_function builds the script-visible
// inspect function once.
enum ExtrasType { kObjectType, kArrayType, kArrayExtrasType };

// Colour classes for stylize; S_NONE and S_NAME never produce escape codes, so key names stay
// plain even with colours on.
enum Style { S_NONE, S_SPECIAL, S_NUMBER, S_BIGINT, S_BOOLEAN, S_UNDEFINED, S_NULL, S_STRING, S_SYMBOL,
             S_DATE, S_REGEXP, S_MODULE, S_NAME };

// Per-call state, created fresh by qor_inspect; the nested formatters mutate it and must restore
// indentation and seen on the way out.
struct Ctx {
    QorInspectOptions o;
    // Columns of the current nesting level; format_property, format_collection and the promise
    // branch add 2 (or 3) before formatting a child and subtract it afterwards.
    int indentation = 0;
    // Set by format_raw to the child level before its children are formatted, so each nested
    // object overwrites it; when the parent later reduces, current_depth - recurse tells how many
    // object levels were just nested inside it.
    int current_depth = 0;
    // Stack of cells on the path from the root to the value being formatted; finding a value here
    // means it contains itself.
    std::vector<JsCell*> seen;
    std::vector<std::pair<JsCell*, int>> circular; // insertion order is the reference number
    // Becomes true at the first cycle found, so format_raw only scans circular when needed.
    bool has_circular = false;
};

using Hold = QorHold;

// ---- text helpers ---------------------------------------------------------------------------------------

size_t u16_length(const std::string& s) {
    // Counts UTF-16 units from UTF-8: every byte that is not a continuation byte starts a code
    // point, and a lead byte of 0xF0 or more adds a second unit. Example: "é" (C3 A9) counts 1, a
    // four-byte emoji counts 2.
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n; // a 4-byte sequence is a surrogate pair
    }
    return n;
}

// Negative counts give an empty string instead of a huge size_t.
std::string spaces(int n) { return std::string(n > 0 ? (size_t)n : 0, ' '); }

// Strips SGR sequences of the form ESC [ digits-or-semicolons m; any other escape byte is copied
// through unchanged.
std::string remove_colors(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
            // Only a sequence closed by 'm' is dropped; otherwise the ESC byte falls through and
            // is kept as text.
            if (j < s.size() && s[j] == 'm') {
                i = j;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}

// Decodes one code point and advances i past it without validating. The lead byte mask 0x3F >>
// extra keeps 5, 4 or 3 payload bits for 2-, 3- and 4-byte forms; a sequence cut off by the end of
// the string returns the bits read so far.
uint32_t decode_utf8(const std::string& s, size_t& i) {
    unsigned char c = (unsigned char)s[i++];
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    uint32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra && i < s.size(); ++k) cp = (cp << 6) | ((unsigned char)s[i++] & 0x3F);
    return cp;
}

// Ranges counted as two terminal columns; the first test rejects everything below 0x1100 at once.
bool is_full_width(uint32_t code) {
    return code >= 0x1100 &&
           (code <= 0x115f || code == 0x2329 || code == 0x232a || (code >= 0x2e80 && code <= 0x3247 && code != 0x303f) ||
            (code >= 0x3250 && code <= 0x4dbf) || (code >= 0x4e00 && code <= 0xa4c6) ||
            (code >= 0xa960 && code <= 0xa97c) || (code >= 0xac00 && code <= 0xd7a3) ||
            (code >= 0xf900 && code <= 0xfaff) || (code >= 0xfe10 && code <= 0xfe19) ||
            (code >= 0xfe30 && code <= 0xfe6b) || (code >= 0xff01 && code <= 0xff60) ||
            (code >= 0xffe0 && code <= 0xffe6) || (code >= 0x1b000 && code <= 0x1b001) ||
            (code >= 0x1f200 && code <= 0x1f251) || (code >= 0x1f300 && code <= 0x1f64f) ||
            (code >= 0x20000 && code <= 0x3fffd));
}

// Control characters and the listed ranges take no column at all.
bool is_zero_width(uint32_t code) {
    return code <= 0x1F || (code >= 0x7F && code <= 0x9F) || (code >= 0x300 && code <= 0x36F) ||
           (code >= 0x200B && code <= 0x200F) || (code >= 0x20D0 && code <= 0x20FF) ||
           (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0xFE20 && code <= 0xFE2F) ||
           (code >= 0xE0100 && code <= 0xE01EF);
}

// Columns a string takes on a terminal.
size_t string_width(const std::string& in, bool colors) {
    // Escape codes are removed first so they add nothing to the width.
    const std::string s = colors ? remove_colors(in) : in;
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = decode_utf8(s, i);
        if (is_full_width(cp)) w += 2;
        else if (!is_zero_width(cp)) w += 1;
    }
    return w;
}

// Measures UTF-16 units, unlike string_width which measures columns; is_below_break_length uses
// this one, so wide characters count once here.
size_t visible_length(const Ctx& ctx, const std::string& s) {
    return ctx.o.colors ? u16_length(remove_colors(s)) : u16_length(s);
}

// Wraps text in SGR on/off codes: 39 resets the foreground colour, 22 ends bold, 24 ends
// underline. Example: a number "5" becomes ESC[33m5ESC[39m.
std::string stylize(const Ctx& ctx, const std::string& s, Style st) {
    if (!ctx.o.colors || st == S_NONE || st == S_NAME) return s;
    int on = 0, off = 39;
    switch (st) {
    case S_SPECIAL: on = 36; break;
    case S_NUMBER: case S_BIGINT: case S_BOOLEAN: on = 33; break;
    case S_UNDEFINED: on = 90; break;
    case S_NULL: on = 1; off = 22; break;
    case S_STRING: case S_SYMBOL: on = 32; break;
    case S_DATE: on = 35; break;
    case S_REGEXP: on = 31; break;
    case S_MODULE: on = 4; off = 24; break;
    default: return s;
    }
    return "\x1b[" + std::to_string(on) + "m" + s + "\x1b[" + std::to_string(off) + "m";
}

// Converts UTF-16 units to UTF-8; a high/low surrogate pair becomes one code point, a lone
// surrogate becomes U+FFFD. Example: D83D DE00 gives 0x1F600, written as four bytes.
void append_utf16_as_utf8(std::string& out, const char16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = p[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
}

// Escape text for code units 0–31, indexed by the unit's value: named escapes for backspace, tab,
// newline, form feed and carriage return, uppercase \xHH for the rest.
const char* const kMetaControl[32] = {
    "\\x00", "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06", "\\x07", "\\b",   "\\t",   "\\n",
    "\\x0B", "\\f",   "\\r",   "\\x0E", "\\x0F", "\\x10", "\\x11", "\\x12", "\\x13", "\\x14", "\\x15",
    "\\x16", "\\x17", "\\x18", "\\x19", "\\x1A", "\\x1B", "\\x1C", "\\x1D", "\\x1E", "\\x1F"};

void append_hex_lower(std::string& out, unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    out += b;
}

// Node's escapes of control characters, the backslash, lone surrogates and (when `quote` is the single
// quote) the single quote; no quotes added.
std::string escape_units(const char16_t* p, size_t n, bool escape_single_quote) {
    std::string out;
    out.reserve(n);
    // last marks the start of the run of units that need no escaping; runs are converted to UTF-8
    // in bulk when an escape interrupts them.
    size_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned c = p[i];
        const char* meta = nullptr;
        char meta_buf[8];
        if (c < 32) {
            meta = kMetaControl[c];
        } else if (c == 39 && escape_single_quote) {
            meta = "\\'";
        } else if (c == 92) {
            meta = "\\\\";
        } else if (c >= 0x7F && c <= 0x9F) {
            // DEL and the C1 controls use uppercase two-digit hex, e.g. \x7F.
            std::snprintf(meta_buf, sizeof meta_buf, "\\x%02X", c);
            meta = meta_buf;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A valid pair is left inside the current run and converted later; only a lone
            // surrogate is escaped.
            if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            append_utf16_as_utf8(out, p + last, i - last);
            out += "\\u";
            append_hex_lower(out, c);
            last = i + 1;
            continue;
        }
        if (meta) {
            append_utf16_as_utf8(out, p + last, i - last);
            out += meta;
            last = i + 1;
        }
    }
    // Flushes the run after the last escape, or the whole text when nothing needed escaping.
    append_utf16_as_utf8(out, p + last, n - last);
    return out;
}

bool u16_contains(const std::u16string& s, const char16_t* needle) { return s.find(needle) != std::u16string::npos; }

// strEscape: picks the quote ('..' unless the text holds one, then ".." or `..`) and escapes.
std::string quote_units(const char16_t* p, size_t n) {
    // Quote choice: single quotes by default; text holding ' switches to double quotes unless it
    // also holds ", then to backticks unless it also holds ` or ${. Only when all three are ruled
    // out does it stay with single quotes and escape them as \'.
    std::u16string s(p, n);
    char quote = '\'';
    if (u16_contains(s, u"'")) {
        if (!u16_contains(s, u"\"")) quote = '"';
        else if (!u16_contains(s, u"`") && !u16_contains(s, u"${")) quote = '`';
    }
    std::string out(1, quote);
    // The single quote is escaped only when it is the chosen delimiter.
    out += escape_units(p, n, quote == '\'');
    out += quote;
    return out;
}

// Goes through an engine string to get UTF-16 units, then escapes with the single quote always
// escaped; used for symbol keys and non-enumerable keys, which are shown unquoted inside brackets.
std::string escape_key_text(const std::string& utf8) { // the global replacer: the single quote too
    JsValue s = qor_str_utf8(utf8);
    std::u16string u = qor_str_to_utf16(s);
    js_dispose_value(&s);
    return escape_units(u.data(), u.size(), true);
}

// Accepts ASCII letters and underscore first, then letters, digits or underscore; any other key,
// including one with $ or a leading digit, is printed quoted.
bool is_identifier_key(const std::string& k) {
    if (k.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(k[0])) return false;
    for (char c : k)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string number_text(double d) {
    // Negative zero is written "-0" explicitly, ahead of the general number conversion.
    if (d == 0 && std::signbit(d)) return "-0";
    char b[32];
    int k = qor_number_to_chars(d, b);
    return std::string(b, (size_t)k);
}

// Inserts _ every three digits from the right, leaving a leading minus alone. Example: "1234567"
// becomes "1_234_567", "-1234" becomes "-1_234", and "123" is returned unchanged.
std::string add_numeric_separator(const std::string& s) {
    std::string result;
    long i = (long)s.size();
    long start = (!s.empty() && s[0] == '-') ? 1 : 0;
    for (; i >= start + 4; i -= 3) result = "_" + s.substr((size_t)i - 3, 3) + result;
    return i == (long)s.size() ? s : s.substr(0, (size_t)i) + result;
}

// Groups fraction digits from the left. Example: "1234567" becomes "123_456_7"; three digits or
// fewer come back unchanged.
std::string add_numeric_separator_end(const std::string& s) {
    std::string result;
    size_t i = 0;
    for (; i + 3 < s.size(); i += 3) result += s.substr(i, 3) + "_";
    return i == 0 ? s : result + s.substr(i);
}

// A null ctx yields plain text with no colour, as util.format needs; separators are skipped for
// NaN, infinities and exponent forms.
std::string format_number(const Ctx* ctx, double d, bool separator) {
    std::string t = number_text(d);
    if (separator && std::isfinite(d) && t.find('e') == std::string::npos) {
        // Integers are grouped as a whole; otherwise the integer part is grouped from the right
        // and the fraction from the left, e.g. 1234.5678 becomes 1_234.567_8.
        if (std::trunc(d) == d) {
            t = add_numeric_separator(t);
        } else {
            size_t dot = t.find('.');
            if (dot != std::string::npos)
                t = add_numeric_separator(t.substr(0, dot)) + "." + add_numeric_separator_end(t.substr(dot + 1));
        }
    }
    return ctx ? stylize(*ctx, t, S_NUMBER) : t;
}

std::string symbol_text(JsValue sym) {
    // A symbol without a description is printed "Symbol()".
    if (!qor_symbol_has_description(sym)) return "Symbol()";
    return "Symbol(" + qor_symbol_description(sym) + ")";
}

std::string remaining_text(double remaining) {
    // Example: 1 gives "... 1 more item", 2 gives "... 2 more items".
    return "... " + number_text(remaining) + " more item" + (remaining > 1 ? "s" : "");
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string r;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) r += sep;
        r += v[i];
    }
    return r;
}

bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
    // An empty pattern returns the input as is instead of looping forever.
    if (from.empty()) return s;
    std::string r;
    size_t pos = 0;
    for (;;) {
        size_t k = s.find(from, pos);
        if (k == std::string::npos) break;
        r.append(s, pos, k - pos);
        r += to;
        pos = k + from.size();
    }
    r.append(s, pos, std::string::npos);
    return r;
}

// ---- value helpers ------------------------------------------------------------------------------------

JsAtom atom_of_symbol(JsValue sym) { return qor_atom_from_value(sym); }

JsAtom custom_atom() {
    // The atom is looked up once and kept in a function-local static; 0 means not yet looked up.
    static JsAtom a = 0;
    if (!a) a = atom_of_symbol(qor_inspect_custom_symbol());
    return a;
}

JsAtom to_string_tag_atom() {
    // Cached the same way as custom_atom.
    static JsAtom a = 0;
    if (!a) a = atom_of_symbol(qor_symbol_well_known("toStringTag"));
    return a;
}

// Identity test: values with tags ordered at or above JS_STRING compare by cell pointer, so two
// distinct string cells with equal text are not the same; lower tags use strict equality.
bool same(JsValue a, JsValue b) {
    if (a.tag != b.tag) return false;
    if (a.tag >= JS_STRING) return a.as.cell == b.as.cell;
    return js_strict_equals(a, b);
}

// instanceof that never throws (a throwing Symbol.hasInstance counts as false).
bool safe_instanceof(JsValue v, JsValue ctor) {
    // Only std::exception is caught; the answer is then false.
    try {
        return qor_instanceof(v, ctor);
    } catch (const std::exception&) {
        return false;
    }
}

// V8's class name of an object, used where the prototype chain gives none.
std::string internal_class_name(JsValue v) {
    switch (qor_kind(v)) {
    case QOR_KIND_ARRAY: return "Array";
    case QOR_KIND_FUNCTION: return "Function";
    case QOR_KIND_ERROR: return "Error";
    case QOR_KIND_MAP: return "Map";
    case QOR_KIND_SET: return "Set";
    case QOR_KIND_WEAKMAP: return "WeakMap";
    case QOR_KIND_WEAKSET: return "WeakSet";
    case QOR_KIND_DATE: return "Date";
    case QOR_KIND_REGEXP: return "RegExp";
    case QOR_KIND_BOOLEAN: return "Boolean";
    case QOR_KIND_NUMBER: return "Number";
    case QOR_KIND_STRING: return "String";
    case QOR_KIND_SYMBOL: return "Symbol";
    // Host objects report the name of their registered class, or "Object" when it has none.
    case QOR_KIND_HOST: {
        const QorHostClass* c = qor_host_class(v);
        return c && c->name ? c->name : "Object";
    }
    default: return "Object";
    }
}

bool is_builtin_ctor_name(const std::string& n) {
    // Built-in constructor and namespace names. Matching is by name alone, so a user class named
    // Map also counts; it stops prototype-property collection and decides whether %s uses inspect.
    static const char* const kNames[] = {
        "Object", "Function", "Array", "Number", "Boolean", "String", "Symbol", "Date", "Promise", "RegExp",
        "Error", "AggregateError", "EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError",
        "URIError", "ArrayBuffer", "Uint8Array", "Int8Array", "Uint16Array", "Int16Array", "Uint32Array",
        "Int32Array", "Float32Array", "Float64Array", "Uint8ClampedArray", "BigUint64Array", "BigInt64Array",
        "DataView", "Map", "BigInt", "Set", "WeakMap", "WeakSet", "Proxy", "Reflect", "FinalizationRegistry",
        "WeakRef", "SharedArrayBuffer", "Atomics", "JSON", "Math", "Intl", "WebAssembly"};
    for (const char* k : kNames)
        if (n == k) return true;
    return false;
}

// Own data descriptor of "constructor" when it holds a function (fresh), else undefined.
JsValue own_constructor_fn(JsValue obj) {
    QorPropDesc d;
    // Accessor descriptors are rejected without calling the getter.
    if (!qor_get_own_property(obj, qor_atom("constructor"), &d)) return JsValue();
    if (d.flags & QOR_PROP_ACCESSOR) return JsValue();
    if (!qor_is_callable(d.value)) return JsValue();
    return js_clone_value(d.value);
}

std::string fn_name_of(JsValue fn) {
    // Reads "name" through a normal get; a symbol name is shown as Symbol(desc) and a missing name
    // as "".
    Hold n(qor_get(fn, "name"));
    if (n.v.tag == JS_UNDEFINED) return "";
    if (n.v.tag == JS_SYMBOL) return symbol_text(n.v);
    return qor_to_utf8(n.v);
}

// Result of the constructor search: is_null means the object's own prototype is null; otherwise
// name holds a constructor name or a "Class <Proto>" description.
struct CtorName {
    bool is_null = false;
    std::string name;
};

// Forward declarations: the formatters below call each other recursively.
std::string format_value(Ctx& ctx, JsValue v, double recurse, bool typed_array = false);
std::string format_property(Ctx& ctx, JsValue value, double recurse, JsAtom key, int type,
                            const QorPropDesc* given = nullptr, JsValue original = JsValue());
std::string get_prefix(const CtorName& c, const std::string& tag, const std::string& fallback,
                       const std::string& size = "");

void add_prototype_properties(Ctx& ctx, JsValue main, JsValue obj, double recurse, std::vector<std::string>& out);

CtorName get_constructor_name(Ctx& ctx, JsValue obj, double recurse, std::vector<std::string>* proto_props);

// Walks the prototype chain from the object itself and takes the first own "constructor" function
// with a non-empty name that the object is an instance of; when proto_props is given it also
// gathers the prototype properties shown with showHidden.
CtorName get_constructor_name(Ctx& ctx, JsValue tmp, double recurse, std::vector<std::string>* proto_props) {
    JsValue obj_proto = qor_proto(QOR_PROTO_OBJECT);
    JsValue fn_proto = qor_proto(QOR_PROTO_FUNCTION);
    // cur is an owned clone that is released at every exit; first_proto records the object's
    // direct prototype after the first step.
    JsValue cur = js_clone_value(tmp);
    JsValue first_proto;
    bool first_set = false;
    CtorName res;
    while (qor_is_object(cur)) {
        // Object.prototype and Function.prototype answer even when their `constructor` was replaced
        if ((same(cur, obj_proto) || same(cur, fn_proto)) && !same(cur, tmp)) {
            // Collection is skipped when the object's direct prototype is the built-in one, since
            // there is nothing user-defined to show.
            if (proto_props && !(first_set && same(first_proto, cur)))
                add_prototype_properties(ctx, tmp, first_set ? first_proto : tmp, recurse, *proto_props);
            res.name = same(cur, fn_proto) ? "Function" : "Object";
            js_dispose_value(&cur);
            js_dispose_value(&first_proto);
            return res;
        }
        Hold ctor(own_constructor_fn(cur));
        if (ctor.v.tag != JS_UNDEFINED) {
            std::string name = fn_name_of(ctor.v);
            // The instanceof check rejects a prototype whose constructor no longer matches, such
            // as a copied constructor property.
            if (!name.empty() && safe_instanceof(tmp, ctor.v)) {
                // When the match is on the direct prototype and has a built-in name, prototype
                // properties are not listed.
                if (proto_props && (!(first_set && same(first_proto, cur)) || !is_builtin_ctor_name(name)))
                    add_prototype_properties(ctx, tmp, first_set ? first_proto : tmp, recurse, *proto_props);
                res.name = name;
                js_dispose_value(&cur);
                js_dispose_value(&first_proto);
                return res;
            }
        }
        JsValue next = qor_get_prototype(cur);
        js_dispose_value(&cur);
        cur = next;
        // Recorded only once, right after the first step, so first_proto is always the direct
        // prototype.
        if (!first_set) {
            first_proto = js_clone_value(cur);
            first_set = true;
        }
    }
    // No constructor was found anywhere on the chain.
    js_dispose_value(&cur);
    // A null direct prototype makes callers print "[Fallback: null prototype]".
    if (first_proto.tag == JS_NULL || first_proto.tag == JS_UNDEFINED) {
        js_dispose_value(&first_proto);
        res.is_null = true;
        return res;
    }
    // The chain exists but names nothing: the result combines the V8 class name with a description
    // of the prototype.
    std::string base = internal_class_name(tmp);
    // The depth limit stops unbounded recursion through long anonymous prototype chains.
    if (recurse > ctx.o.depth) {
        js_dispose_value(&first_proto);
        res.name = base + " <Complex prototype>";
        return res;
    }
    CtorName proto_ctor = get_constructor_name(ctx, first_proto, recurse + 1, proto_props);
    // When the prototype itself has a null prototype, it is formatted with depth -1 and hooks off
    // in a separate Ctx. Example: an object whose prototype is an empty Object.create(null) is
    // named "Object <[Object: null prototype] {}>".
    if (proto_ctor.is_null) {
        Ctx sub;
        sub.o = ctx.o;
        sub.o.custom_inspect = false;
        sub.o.depth = -1;
        res.name = base + " <" + format_value(sub, first_proto, 0) + ">";
    } else {
        res.name = base + " <" + proto_ctor.name + ">";
    }
    js_dispose_value(&first_proto);
    return res;
}

// Lists non-function properties from up to three prototype levels above the object, stopping at a
// prototype whose constructor has a built-in name; entries are dimmed with SGR 2/22 when colours
// are on.
void add_prototype_properties(Ctx& ctx, JsValue main, JsValue obj_in, double recurse,
                              std::vector<std::string>& output) {
    int depth = 0;
    std::vector<JsAtom> keys, key_set;
    JsValue obj = js_clone_value(obj_in);
    do {
        // At depth 0 obj is normally the direct prototype already; when it is main itself, or on
        // every later level, one step up is taken first.
        if (depth != 0 || same(main, obj)) {
            JsValue next = qor_get_prototype(obj);
            js_dispose_value(&obj);
            obj = next;
            // The chain ended, so there is nothing more to collect.
            if (obj.tag == JS_NULL) return;
            Hold ctor(own_constructor_fn(obj));
            // A prototype owning a built-in constructor ends the walk; its properties belong to
            // the language, not the user.
            if (ctor.v.tag != JS_UNDEFINED && is_builtin_ctor_name(fn_name_of(ctor.v))) {
                js_dispose_value(&obj);
                return;
            }
        }
        // key_set accumulates the keys of lower levels, so a key shadowed by a nearer prototype is
        // listed only once.
        if (depth == 0) key_set.clear();
        else key_set.insert(key_set.end(), keys.begin(), keys.end());
        keys.clear();
        qor_own_keys(obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS);
        // main is put on seen while these values are formatted, so a property pointing back at the
        // object prints as circular.
        ctx.seen.push_back(main.as.cell);
        for (JsAtom key : keys) {
            // Skipped: constructor, keys main owns (its own entry already shows them) and keys
            // already seen on a lower level.
            if (key == qor_atom("constructor") || qor_has_own(main, key) ||
                (depth != 0 && std::find(key_set.begin(), key_set.end(), key) != key_set.end()))
                continue;
            QorPropDesc d;
            if (!qor_get_own_property(obj, key, &d)) continue;
            // Methods are left out; accessors stay, and format_property decides whether to run
            // their getters.
            if (!(d.flags & QOR_PROP_ACCESSOR) && qor_is_callable(d.value)) continue;
            // main is passed as the receiver, so getters run with the instance as this rather than
            // the prototype.
            std::string value = format_property(ctx, obj, recurse, key, kObjectType, &d, main);
            output.push_back(ctx.o.colors ? "\x1b[2m" + value + "\x1b[22m" : value);
        }
        ctx.seen.pop_back();
    } while (++depth != 3);
    js_dispose_value(&obj);
}

// Builds the type prefix with a trailing space that callers either keep before a brace or pop.
// Example: name "Foo", tag "Bar", size "(2)" gives "Foo(2) [Bar] "; a null prototype with fallback
// "Map" and size "(0)" gives "[Map(0): null prototype] ".
std::string get_prefix(const CtorName& c, const std::string& tag, const std::string& fallback,
                       const std::string& size) {
    if (c.is_null) {
        if (!tag.empty() && fallback != tag) return "[" + fallback + size + ": null prototype] [" + tag + "] ";
        return "[" + fallback + size + ": null prototype] ";
    }
    if (!tag.empty() && c.name != tag) return c.name + size + " [" + tag + "] ";
    return c.name + size + " ";
}

std::string get_ctx_style(JsValue value, const CtorName& c, const std::string& tag) {
    std::string fallback;
    // With a null prototype the fallback is the V8 class name; when it equals the tag, "Object" is
    // used so the tag is not printed twice.
    if (c.is_null) {
        fallback = internal_class_name(value);
        if (fallback == tag) fallback = "Object";
    }
    return get_prefix(c, tag, fallback);
}

// Own keys shown for an object: enumerable string keys then enumerable symbols (all own keys when
// showHidden).
void get_keys(Ctx& ctx, JsValue value, std::vector<JsAtom>& keys, bool non_index_only) {
    int filter = QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS;
    if (!ctx.o.show_hidden) filter |= QOR_KEYS_ENUMERABLE_ONLY;
    std::vector<JsAtom> all;
    qor_own_keys(value, all, filter);
    for (JsAtom k : all) {
        // Index keys are dropped for arrays and typed arrays because the element formatter prints
        // them.
        if (non_index_only && qor_atom_is_index(k)) continue;
        keys.push_back(k);
    }
}

// ---- primitives ---------------------------------------------------------------------------------------

std::string format_string(Ctx& ctx, JsValue str) {
    std::u16string u = qor_str_to_utf16(str);
    std::string trailer;
    // Truncates to maxStringLength UTF-16 units. Example: a 10-unit string with a limit of 4 keeps
    // 4 units and adds "... 6 more characters"; a negative limit keeps none.
    if ((double)u.size() > ctx.o.max_string_length) {
        size_t keep = ctx.o.max_string_length < 0 ? 0 : (size_t)ctx.o.max_string_length;
        double remaining = (double)u.size() - (double)keep;
        u.resize(keep);
        trailer = "... " + number_text(remaining) + " more character" + (remaining > 1 ? "s" : "");
    }
    // Splits long strings at newlines into separately quoted pieces joined by " +" and a new line.
    // Applies when compact is not true, the string exceeds 16 units and it exceeds break_length -
    // indentation - 4; with defaults at the top level that is more than 76 units.
    if (ctx.o.compact != -1 && u.size() > 16 && (double)u.size() > ctx.o.break_length - ctx.indentation - 4) {
        std::vector<std::string> pieces;
        size_t start = 0;
        for (size_t i = 0; i < u.size(); ++i) {
            if (u[i] == u'\n') {
                // Each piece keeps its newline, escaped inside its own quotes, and each piece
                // chooses its own quote character.
                pieces.push_back(stylize(ctx, quote_units(u.data() + start, i + 1 - start), S_STRING));
                start = i + 1;
            }
        }
        // Text after the last newline becomes the final piece; a string ending in a newline adds
        // no empty piece.
        if (start < u.size() || pieces.empty())
            pieces.push_back(stylize(ctx, quote_units(u.data() + start, u.size() - start), S_STRING));
        return join(pieces, " +\n" + spaces(ctx.indentation + 2)) + trailer;
    }
    return stylize(ctx, quote_units(u.data(), u.size()), S_STRING) + trailer;
}

std::string format_primitive(Ctx& ctx, JsValue v) {
    switch (v.tag) {
    case JS_STRING: return format_string(ctx, v);
    case JS_NUMBER: return format_number(&ctx, v.as.num, ctx.o.numeric_separator);
    case JS_BOOL: return stylize(ctx, v.as.b ? "true" : "false", S_BOOLEAN);
    case JS_UNDEFINED: return stylize(ctx, "undefined", S_UNDEFINED);
    case JS_SYMBOL: return stylize(ctx, symbol_text(v), S_SYMBOL);
    // Any tag not listed above, null included, prints as null.
    default: return stylize(ctx, "null", S_NULL);
    }
}

// ---- dates ------------------------------------------------------------------------------------------

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Converts days since 1970-01-01 to a proleptic Gregorian date using 400-year eras of 146097
    // days; the shift makes years start on 1 March so the leap day is last. Example: z=0 gives era
    // 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1, and the year is bumped to 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (int64_t)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::string iso_date(double t) {
    int64_t ms = (int64_t)t;
    // Floor division, so times before 1970 land on the previous day with a non-negative remainder.
    // Example: t=-1 gives days -1 and rem 86399999, i.e. 1969-12-31T23:59:59.999Z.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86400000 - 1) / 86400000);
    int64_t rem = ms - days * 86400000;
    int64_t y;
    unsigned mo, d;
    civil_from_days(days, y, mo, d);
    char b[64];
    int h = (int)(rem / 3600000), mi = (int)(rem / 60000 % 60), s = (int)(rem / 1000 % 60), milli = (int)(rem % 1000);
    // Years 0–9999 use four digits; others use a sign and six digits, as
    // Date.prototype.toISOString does.
    if (y >= 0 && y <= 9999)
        std::snprintf(b, sizeof b, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", (long long)y, mo, d, h, mi, s, milli);
    else
        std::snprintf(b, sizeof b, "%c%06lld-%02u-%02uT%02d:%02d:%02d.%03dZ", y < 0 ? '-' : '+',
                      (long long)(y < 0 ? -y : y), mo, d, h, mi, s, milli);
    return b;
}

// ---- functions and classes ------------------------------------------------------------------------

std::string function_source(JsValue fn) {
    // Calls Function.prototype.toString with fn as this; any std::exception or non-string result
    // yields "".
    try {
        Hold ts(qor_get(qor_proto(QOR_PROTO_FUNCTION), "toString"));
        if (!qor_is_callable(ts.v)) return "";
        Hold r(qor_call(ts.v, fn, 0, nullptr));
        return r.v.tag == JS_STRING ? qor_str_to_utf8(r.v) : "";
    } catch (const std::exception&) {
        return "";
    }
}

// Function.prototype.toString text of a class: "class X { ... }".
bool looks_like_class(const std::string& src) {
    // The starts_with test fails first on an empty string, so back() is never reached there.
    if (!starts_with(src, "class") || src.back() != '}') return false;
    return src.find('{', 5) != std::string::npos;
}

// Builds "[class Name ...]": only an own name counts, else "(anonymous)"; a constructor other than
// Function is added in brackets, then the tag, then "extends Parent" when the class's prototype is
// a named function. Example: class B extends A gives "[class B extends A]".
std::string get_class_base(JsValue value, const CtorName& c, const std::string& tag) {
    std::string name;
    if (qor_has_own(value, qor_atom("name"))) name = fn_name_of(value);
    if (name.empty()) name = "(anonymous)";
    std::string base = "class " + name;
    if (!c.is_null && c.name != "Function") base += " [" + c.name + "]";
    if (!tag.empty() && (c.is_null || c.name != tag)) base += " [" + tag + "]";
    if (!c.is_null) {
        Hold parent(qor_get_prototype(value));
        if (qor_is_object(parent.v)) {
            std::string super_name = fn_name_of(parent.v);
            if (!super_name.empty()) base += " extends " + super_name;
        }
    } else {
        base += " extends [null prototype]";
    }
    return "[" + base + "]";
}

std::string get_function_base(JsValue value, const CtorName& c, const std::string& tag) {
    // Class sources are shown as classes; everything else as functions.
    if (looks_like_class(function_source(value))) return get_class_base(value, c, tag);
    std::string type = "Function";
    std::string base = "[" + type;
    if (c.is_null) base += " (null prototype)";
    std::string name = fn_name_of(value);
    if (name.empty()) base += " (anonymous)";
    else base += ": " + name;
    base += "]";
    // A constructor other than Function follows the bracket. Example: an async function f gives
    // "[Function: f] AsyncFunction".
    if (!c.is_null && c.name != type) base += " " + c.name;
    if (!tag.empty() && (c.is_null || c.name != tag)) base += " [" + tag + "]";
    return base;
}

// ---- errors ---------------------------------------------------------------------------------------

std::string stack_string(JsValue err) {
    // A truthy stack is used as is; otherwise Error.prototype.toString is called with the error as
    // this.
    Hold stack(qor_get(err, "stack"));
    if (js_truthy(stack.v)) return qor_to_utf8(stack.v);
    Hold ts(qor_get(qor_proto(QOR_PROTO_ERROR), "toString"));
    if (!qor_is_callable(ts.v)) return "Error";
    Hold r(qor_call(ts.v, err, 0, nullptr));
    return qor_to_utf8(r.v);
}

// Always returns at least one element; "a\n" yields "a" and "".
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t k = s.find('\n', start);
        if (k == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, k - start));
        start = k + 1;
    }
}

// Finds the first line of a, with at least three lines after it, that also appears in b with more
// than three lines left, then extends the match; a run longer than three lines is accepted.
// Example: a = x,f1,f2,f3,f4 and b = c,f1,f2,f3,f4 give len 4, offset 1. len 0 means no run.
void identical_sequence_range(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t& len,
                              size_t& offset) {
    len = 0;
    offset = 0;
    for (size_t i = 0; i + 3 < a.size(); ++i) {
        auto it = std::find(b.begin(), b.end(), a[i]);
        if (it == b.end()) continue;
        size_t pos = (size_t)(it - b.begin());
        size_t rest = b.size() - pos;
        if (rest > 3) {
            size_t l = 1;
            size_t max_len = std::min(a.size() - i, rest);
            while (max_len > l && a[i + l] == b[pos + l]) ++l;
            if (l > 3) {
                len = l;
                offset = i;
                return;
            }
        }
    }
}

std::vector<std::string> stack_frames(Ctx& ctx, JsValue err, const std::string& stack) {
    std::vector<std::string> frames = split_lines(stack);
    // A throwing cause getter is treated as no cause.
    JsValue cause;
    try {
        cause = qor_get(err, "cause");
    } catch (const std::exception&) {
        cause = JsValue();
    }
    Hold hc(cause);
    if (qor_is_object(cause) && qor_is_error(cause)) {
        std::string cs = stack_string(cause);
        // The cause's frames start after the first "\n    at" of its stack.
        size_t start = cs.find("\n    at");
        if (start != std::string::npos) {
            std::vector<std::string> cause_frames = split_lines(cs.substr(start + 1));
            size_t len, offset;
            identical_sequence_range(frames, cause_frames, len, offset);
            if (len > 0) {
                // The first and last matched frames stay and the lines between are replaced by one
                // summary. Example: len 4 at offset 1 removes two frames and inserts "    ... 2
                // lines matching cause stack trace ...".
                size_t skipped = len - 2;
                std::string msg = "    ... " + std::to_string(skipped) + " lines matching cause stack trace ...";
                frames.erase(frames.begin() + (long)offset + 1, frames.begin() + (long)(offset + 1 + skipped));
                frames.insert(frames.begin() + (long)offset + 1, stylize(ctx, msg, S_UNDEFINED));
            }
        }
    }
    return frames;
}

// The name an error's stack starts with when the constructor is not known.
// The name an error's stack starts with when the constructor is not known:
// /^([A-Z][a-z_ A-Z0-9[\]()-]+)(?::|\n {4}at)/ or /^([a-z_A-Z0-9-]*Error)$/.
std::string error_name_from_stack(const std::string& stack) {
    auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    // First form: a capital letter, then name characters, ended by ':' or a frame line; at least
    // two characters. Example: "TypeError: bad" yields "TypeError".
    if (!stack.empty() && stack[0] >= 'A' && stack[0] <= 'Z') {
        size_t i = 1;
        while (i < stack.size() && (word(stack[i]) || (stack[i] != 0 && std::strchr(" []()-", stack[i]) != nullptr))) ++i;
        if (i >= 2 && i < stack.size() && (stack[i] == ':' || stack.compare(i, 7, "\n    at") == 0))
            return stack.substr(0, i);
    }
    // Second form: the whole stack is word characters or hyphens and ends in "Error", e.g.
    // "CustomError".
    for (char c : stack)
        if (!word(c) && c != '-') return "";
    return ends_with(stack, "Error") ? stack : "";
}

// Rewrites the name at the start of the stack so it shows the constructor and tag when they differ
// from the error's name. It applies to null-prototype errors, or when the name ends in Error and
// the stack starts with it followed by the end, ':' or a newline.
std::string improve_stack(std::string stack, const CtorName& c, const std::string& name, const std::string& tag) {
    size_t len = name.size();
    if (c.is_null || (ends_with(name, "Error") && starts_with(stack, name) &&
                      (stack.size() == len || stack[len] == ':' || stack[len] == '\n'))) {
        std::string fallback = "Error";
        if (c.is_null) {
            fallback = error_name_from_stack(stack);
            len = fallback.size();
            if (fallback.empty()) fallback = "Error";
        }
        std::string prefix = get_prefix(c, tag, fallback);
        // Removes the trailing space get_prefix always adds.
        prefix.pop_back();
        if (name != prefix) {
            // When the prefix contains the name, the name is replaced. Otherwise it is kept in
            // brackets: a Foo subclass named "Error" turns "Error: x" into "Foo [Error]: x".
            if (prefix.find(name) != std::string::npos) {
                // len 0 means no name could be found in the stack, so the prefix is put in front
                // with ": ".
                if (len == 0) stack = prefix + ": " + stack;
                else stack = prefix + stack.substr(std::min(len, stack.size()));
            } else {
                stack = prefix + " [" + name + "]" + stack.substr(std::min(len, stack.size()));
            }
        }
    }
    return stack;
}

std::string format_error(Ctx& ctx, JsValue err, const CtorName& c, const std::string& tag, std::vector<JsAtom>& keys) {
    std::string name;
    {
        Hold n(qor_get(err, "name"));
        name = (n.v.tag == JS_UNDEFINED || n.v.tag == JS_NULL) ? "Error" : qor_to_utf8(n.v);
    }
    std::string stack = stack_string(err);
    // Without showHidden, name, message and stack keys whose text already appears in the stack are
    // dropped so they are not printed twice.
    if (!ctx.o.show_hidden && !keys.empty()) {
        for (const char* k : {"name", "message", "stack"}) {
            JsAtom a = qor_atom(k);
            auto it = std::find(keys.begin(), keys.end(), a);
            if (it == keys.end()) continue;
            Hold val(qor_get(err, k));
            std::string text = val.v.tag == JS_SYMBOL ? symbol_text(val.v) : qor_to_utf8(val.v);
            if (stack.find(text) != std::string::npos) keys.erase(it);
        }
    }
    JsAtom cause_atom = qor_atom("cause");
    // cause is shown whenever qor_has finds it, even if it is not among the keys collected.
    if (qor_has(err, cause_atom) && std::find(keys.begin(), keys.end(), cause_atom) == keys.end())
        keys.push_back(cause_atom);
    {
        Hold errors(qor_get(err, "errors"));
        JsAtom errors_atom = qor_atom("errors");
        // An array-valued "errors", as aggregate errors carry, is also shown.
        if (qor_is_array(errors.v) && std::find(keys.begin(), keys.end(), errors_atom) == keys.end())
            keys.push_back(errors_atom);
    }
    stack = improve_stack(stack, c, name, tag);

    // pos becomes the end of the message inside the stack, so the search for the first frame
    // starts after the message; a message containing "\n    at" is then not taken for frames.
    long pos = -1;
    {
        Hold msg(qor_get(err, "message"));
        if (js_truthy(msg.v)) {
            std::string m = qor_to_utf8(msg.v);
            size_t k = stack.find(m);
            pos = k == std::string::npos ? -1 : (long)k;
            if (pos == 0) pos = -1; // `(index || -1)`: a message at the very start counts as not found
            if (pos != -1) pos += (long)m.size();
        }
    }
    size_t stack_start = stack.find("\n    at", pos < 0 ? 0 : (size_t)pos);
    // With no frame lines the whole text is bracketed, e.g. "[Error: boom]".
    if (stack_start == std::string::npos) {
        stack = "[" + stack + "]";
    } else {
        std::string head = stack.substr(0, stack_start);
        std::vector<std::string> lines = stack_frames(ctx, err, stack.substr(stack_start + 1));
        stack = head + "\n" + join(lines, "\n");
    }
    // Later lines are indented to the current nesting so the stack lines up inside its parent.
    if (ctx.indentation != 0) stack = replace_all(stack, "\n", "\n" + spaces(ctx.indentation));
    return stack;
}

// ---- containers ---------------------------------------------------------------------------------------

std::vector<std::string> format_array(Ctx& ctx, JsValue value, double recurse) {
    // Reads up to maxArrayLength elements by own descriptor; the first missing index switches to
    // the sparse path, which prints runs of holes and returns on its own.
    std::vector<std::string> output;
    uint32_t len = qor_arr_length(value);
    // The limit is clamped to 0..len, so a negative maxArrayLength shows no elements.
    double max = std::min(std::max(0.0, ctx.o.max_array_length), (double)len);
    uint32_t limit = (uint32_t)max;
    for (uint32_t i = 0; i < limit; ++i) {
        QorPropDesc d;
        if (!qor_get_own_property(value, qor_atom_from_index(i), &d)) {
            // sparse: holes and the keys after them (formatSpecialArray)
            std::vector<JsAtom> keys;
            qor_own_keys(value, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
            uint32_t index = i;
            // Indices 0..i-1 are present and own keys list indices first in ascending order, so
            // keys[i] is the first index after the hole.
            for (size_t k = i; k < keys.size() && output.size() < limit; ++k) {
                JsAtom key = keys[k];
                if (!qor_atom_is_index(key)) break;
                uint32_t tmp = qor_atom_index(key);
                // Keys above 2^32-2 are not array indices, so the walk stops there.
                if (tmp > 4294967294u) break;
                // Example: length 5 with elements at 0 and 3 prints the element, "<2 empty
                // items>", the element, then "<1 empty item>".
                if (tmp != index) {
                    uint32_t empty = tmp - index;
                    output.push_back(stylize(ctx, "<" + std::to_string(empty) + " empty item" + (empty > 1 ? "s" : "") + ">",
                                             S_UNDEFINED));
                    index = tmp;
                    // Each run of holes counts as one entry toward the limit.
                    if (output.size() == limit) break;
                }
                output.push_back(format_property(ctx, value, recurse, key, kArrayType));
                ++index;
            }
            uint32_t remaining = len - index;
            if (output.size() != limit) {
                if (remaining > 0)
                    output.push_back(stylize(ctx, "<" + std::to_string(remaining) + " empty item" +
                                                      (remaining > 1 ? "s" : "") + ">",
                                             S_UNDEFINED));
            } else if (remaining > 0) {
                output.push_back(remaining_text(remaining));
            }
            return output;
        }
        output.push_back(format_property(ctx, value, recurse, qor_atom_from_index(i), kArrayType, &d));
    }
    // Dense path: "... n more items" when the limit cut elements off.
    if ((double)len - max > 0) output.push_back(remaining_text((double)len - max));
    return output;
}

// Snapshot of a Set or Map, taken before any entry is formatted.
struct CollectCtx {
    std::vector<JsValue> items; // cloned keys (and values, interleaved, for maps)
    bool map;
};

// Stores a clone of each key, and of each value for maps, in visit order; format_collection
// releases them all.
bool collect_entry(void* p, JsValue key, JsValue value) {
    CollectCtx* c = static_cast<CollectCtx*>(p);
    c->items.push_back(js_clone_value(key));
    if (c->map) c->items.push_back(js_clone_value(value));
    return true;
}

// Formats collection entries as "value" or "key => value" at two more columns of indentation; on
// an exception the indentation is restored and the clones released before rethrowing.
std::vector<std::string> format_collection(Ctx& ctx, JsValue value, double recurse, bool map) {
    CollectCtx cc;
    cc.map = map;
    qor_collection_foreach(value, collect_entry, &cc);
    size_t size = map ? cc.items.size() / 2 : cc.items.size();
    double max = std::min(std::max(0.0, ctx.o.max_array_length), (double)size);
    std::vector<std::string> output;
    ctx.indentation += 2;
    try {
        for (size_t i = 0; i < (size_t)max; ++i) {
            if (map)
                output.push_back(format_value(ctx, cc.items[2 * i], recurse) + " => " +
                                 format_value(ctx, cc.items[2 * i + 1], recurse));
            else
                output.push_back(format_value(ctx, cc.items[i], recurse));
        }
    } catch (...) {
        ctx.indentation -= 2;
        qor_values_release(cc.items);
        throw;
    }
    if ((double)size - max > 0) output.push_back(remaining_text((double)size - max));
    ctx.indentation -= 2;
    qor_values_release(cc.items);
    return output;
}

// Typed arrays (and Buffers when custom inspection is off: Buffer(n) [Uint8Array] [ ... ]).
std::vector<std::string> format_typed(Ctx& ctx, JsValue value, double recurse) {
    size_t bytes = 0;
    QorTypedKind kind = QOR_TA_UINT8;
    qor_typed_array_data(value, &bytes, &kind);
    // The element count comes from the "length" property, and each element is read back through an
    // indexed get and printed as a number.
    Hold len(qor_get(value, "length"));
    double n = qor_to_number(len.v);
    double max = std::min(std::max(0.0, ctx.o.max_array_length), n);
    std::vector<std::string> out;
    for (size_t i = 0; i < (size_t)max; ++i) {
        Hold v(qor_get_index(value, (uint32_t)i));
        out.push_back(format_number(&ctx, qor_to_number(v.v), ctx.o.numeric_separator));
    }
    if (n - max > 0) out.push_back(remaining_text(n - max));
    // With showHidden, five bracketed entries follow; typed_array=true makes the buffer print only
    // its byteLength.
    if (ctx.o.show_hidden) {
        ctx.indentation += 2;
        for (const char* key : {"BYTES_PER_ELEMENT", "length", "byteLength", "byteOffset", "buffer"}) {
            Hold v(qor_get(value, key));
            out.push_back(std::string("[") + key + "]: " + format_value(ctx, v.v, recurse, true));
        }
        ctx.indentation -= 2;
    }
    return out;
}

// [Uint8Contents]: <00 01 ...>
std::vector<std::string> format_array_buffer(Ctx& ctx, JsValue value) {
    size_t n = 0;
    const uint8_t* p = qor_array_buffer_data(value, &n);
    static const char kHex[] = "0123456789abcdef";
    // Two lowercase hex digits per byte, separated by spaces, up to maxArrayLength bytes. Example:
    // bytes 00 ff with a limit of 1 give "<00 ... 1 more byte>".
    size_t shown = (size_t)std::min(std::max(0.0, ctx.o.max_array_length), (double)n);
    std::string str;
    for (size_t i = 0; i < shown; ++i) {
        if (i) str += ' ';
        str += kHex[p[i] >> 4];
        str += kHex[p[i] & 15];
    }
    if (n > shown) {
        size_t remaining = n - shown;
        str += " ... " + std::to_string(remaining) + " more byte" + (remaining > 1 ? "s" : "");
    }
    return {stylize(ctx, "[Uint8Contents]", S_SPECIAL) + ": <" + str + ">"};
}

// ---- line breaking --------------------------------------------------------------------------------

std::vector<std::string> group_array_elements(Ctx& ctx, const std::vector<std::string>& output, JsValue value,
                                              bool has_value) {
    // Lays out arrays of many short entries in aligned columns; output_length excludes a trailing
    // "more items" entry so it stays on its own row.
    double total_length = 0;
    size_t max_length = 0;
    size_t output_length = output.size();
    if (ctx.o.max_array_length < (double)output.size()) output_length--; // keep "... more items" apart
    const size_t separator_space = 2;
    std::vector<size_t> data_len(output_length);
    for (size_t i = 0; i < output_length; ++i) {
        size_t len = string_width(output[i], ctx.o.colors);
        data_len[i] = len;
        total_length += (double)(len + separator_space);
        if (max_length < len) max_length = len;
    }
    const double actual_max = (double)(max_length + separator_space);
    // Grouping happens only when three of the widest entries plus indentation fit in breakLength,
    // and either there are more than about five entries' worth of width or every entry is at most
    // 6 columns wide.
    if (actual_max * 3 + ctx.indentation < ctx.o.break_length &&
        (total_length / actual_max > 5 || max_length <= 6)) {
        const double approx_char_heights = 2.5;
        // Worked example: 26 entries of width 1 at indentation 0 give actual_max 3 and total 78,
        // bias 0, biased_max 1, and columns = min(round(sqrt(65)) = 8, floor(80/3) = 26, 12, 15) =
        // 8, so four rows.
        const double average_bias = std::sqrt(actual_max - total_length / (double)output.size());
        const double biased_max = std::max(actual_max - 3 - average_bias, 1.0);
        double columns = std::min({std::round(std::sqrt(approx_char_heights * biased_max * (double)output_length) /
                                              biased_max),
                                   std::floor((ctx.o.break_length - ctx.indentation) / actual_max),
                                   (double)ctx.o.compact * 4, 15.0});
        // One column would only restate the input, so the entries are returned unchanged.
        if (columns <= 1) return output;
        size_t cols = (size_t)columns;
        std::vector<size_t> max_line_length;
        for (size_t i = 0; i < cols; ++i) {
            size_t line_max = 0;
            // Width of each column: its widest entry plus 2 for the separator.
            for (size_t j = i; j < output.size(); j += cols)
                if (j < output_length && data_len[j] > line_max) line_max = data_len[j];
            max_line_length.push_back(line_max + separator_space);
        }
        bool pad_start = true;
        // Entries are right-aligned only when every element read back is a number; otherwise they
        // are left-aligned.
        if (has_value) {
            for (size_t i = 0; i < output.size(); ++i) {
                Hold el(qor_get_index(value, (uint32_t)i));
                if (el.v.tag != JS_NUMBER) {
                    pad_start = false;
                    break;
                }
            }
        }
        std::vector<std::string> tmp;
        for (size_t i = 0; i < output_length; i += cols) {
            size_t max = std::min(i + cols, output_length);
            std::string str;
            size_t j = i;
            for (; j < max - 1; ++j) {
                std::string cell = output[j] + ", ";
                // Padding adds the gap between UTF-16 length and column width, so wide characters
                // and colour codes still line up.
                size_t padding = max_line_length[j - i] + u16_length(output[j]) - data_len[j];
                size_t have = u16_length(cell);
                std::string pad = have < padding ? spaces((int)(padding - have)) : "";
                str += pad_start ? pad + cell : cell + pad;
            }
            if (pad_start) {
                // The last entry of a row has no ", ", so the separator width is subtracted from
                // its padding.
                size_t padding = max_line_length[j - i] + u16_length(output[j]) - data_len[j] - separator_space;
                size_t have = u16_length(output[j]);
                str += (have < padding ? spaces((int)(padding - have)) : "") + output[j];
            } else {
                str += output[j];
            }
            tmp.push_back(str);
        }
        // The "more items" trailer becomes its own row.
        if (ctx.o.max_array_length < (double)output.size()) tmp.push_back(output[output_length]);
        return tmp;
    }
    return output;
}

bool is_below_break_length(const Ctx& ctx, const std::vector<std::string>& output, double start,
                           const std::string& base) {
    // total starts at one unit per entry plus start; the pre-check adds the entry count again
    // before any text is measured.
    double total = (double)output.size() + start;
    if (total + (double)output.size() > ctx.o.break_length) return false;
    for (const std::string& s : output) {
        total += (double)visible_length(ctx, s);
        if (total > ctx.o.break_length) return false;
    }
    // A base with a newline, such as an error stack, never fits on one line.
    return base.empty() || base.find('\n') == std::string::npos;
}

// Joins the entries into the final text: on one line when they fit, otherwise one entry or one
// grouped row per line, indented two columns past the current level.
std::string reduce_to_single_string(Ctx& ctx, std::vector<std::string> output, const std::string& base,
                                    const std::string& brace0, const std::string& brace1, int extras,
                                    double recurse, JsValue value, bool has_value) {
    if (ctx.o.compact != -1) {
        if (ctx.o.compact >= 1) {
            size_t entries = output.size();
            if (extras == kArrayExtrasType && entries > 6) output = group_array_elements(ctx, output, value, has_value);
            // Only an object no more than compact levels above its deepest nested object may stay
            // on one line, and only if grouping did not merge entries into rows.
            if ((double)ctx.current_depth - recurse < ctx.o.compact && entries == output.size()) {
                // Example: { a: 1 } at the top gives start 1+0+1+0+10 = 12; the check reaches 14,
                // then adds 4 for "a: 1", and 18 ≤ 80, so it prints on one line.
                double start = (double)output.size() + ctx.indentation + (double)u16_length(brace0) +
                               (double)u16_length(base) + 10;
                if (is_below_break_length(ctx, output, start, base)) {
                    std::string joined = join(output, ", ");
                    // Entries that themselves span lines force the multi-line form.
                    if (joined.find('\n') == std::string::npos)
                        return (base.empty() ? "" : base + " ") + brace0 + " " + joined + " " + brace1;
                }
            }
        }
        std::string ind = "\n" + spaces(ctx.indentation);
        return (base.empty() ? "" : base + " ") + brace0 + ind + "  " + join(output, "," + ind + "  ") + ind + brace1;
    }
    // compact true: entries follow the opening brace, and the closing brace ends the last entry's
    // line, e.g. "{ a: 1,\n  b: 2 }".
    if (is_below_break_length(ctx, output, 0, base))
        return brace0 + (base.empty() ? "" : " " + base) + " " + join(output, ", ") + " " + brace1;
    std::string ind = spaces(ctx.indentation);
    // With no base and a one-character brace, the first entry stays on the brace's line; otherwise
    // " base" and a line break follow the brace.
    std::string ln = base.empty() && u16_length(brace0) == 1 ? " " : (base.empty() ? "" : " " + base) + "\n" + ind + "  ";
    return brace0 + ln + join(output, ",\n" + ind + "  ") + " " + brace1;
}

// ---- properties ---------------------------------------------------------------------------------

std::string format_property(Ctx& ctx, JsValue value, double recurse, JsAtom key, int type,
                            const QorPropDesc* given, JsValue original) {
    // The getter receiver defaults to the holder; prototype properties pass the instance instead.
    if (original.tag == JS_UNDEFINED) original = value;
    QorPropDesc d;
    bool found = true;
    if (given) d = *given;
    else found = qor_get_own_property(value, key, &d);
    std::string str, extra = " ";
    Hold data(found ? ((d.flags & QOR_PROP_ACCESSOR) ? JsValue() : js_clone_value(d.value))
                    : qor_get_atom(value, key));
    bool enumerable = !found || (d.flags & QOR_PROP_ENUMERABLE);
    bool accessor = found && (d.flags & QOR_PROP_ACCESSOR);
    // Data properties holding undefined fall through to the final "undefined" branch.
    if (!accessor && data.v.tag != JS_UNDEFINED) {
        // compact true indents object values by 3, and a value wider than breakLength then moves
        // to the next line after the key.
        int diff = (ctx.o.compact != -1 || type != kObjectType) ? 2 : 3;
        ctx.indentation += diff;
        str = format_value(ctx, data.v, recurse);
        if (diff == 3 && ctx.o.break_length < (double)string_width(str, ctx.o.colors))
            extra = "\n" + spaces(ctx.indentation);
        ctx.indentation -= diff;
    } else if (accessor && d.getter.tag != JS_UNDEFINED) {
        std::string label = d.setter.tag != JS_UNDEFINED ? "Getter/Setter" : "Getter";
        // getters option: 1 runs every getter, 2 ("get") only getters without a setter, 3 ("set")
        // only those with one.
        bool run = ctx.o.getters == 1 || (ctx.o.getters == 2 && d.setter.tag == JS_UNDEFINED) ||
                   (ctx.o.getters == 3 && d.setter.tag != JS_UNDEFINED);
        if (run) {
            JsValue getter = js_clone_value(d.getter);
            Hold g(getter);
            try {
                Hold tmp(qor_call(g.v, original, 0, nullptr));
                ctx.indentation += 2;
                // Example results: "[Getter: null]", "[Getter] { a: 1 }" for objects, "[Getter:
                // 5]" for other primitives.
                if (tmp.v.tag == JS_NULL)
                    str = stylize(ctx, "[" + label + ":", S_SPECIAL) + " " + stylize(ctx, "null", S_NULL) +
                          stylize(ctx, "]", S_SPECIAL);
                else if (qor_is_object(tmp.v))
                    str = stylize(ctx, "[" + label + "]", S_SPECIAL) + " " + format_value(ctx, tmp.v, recurse);
                else
                    str = stylize(ctx, "[" + label + ":", S_SPECIAL) + " " + format_primitive(ctx, tmp.v) +
                          stylize(ctx, "]", S_SPECIAL);
                ctx.indentation -= 2;
            } catch (const std::exception& e) {
                // The message of the thrown object is shown, or "undefined" when there is none.
                Hold ev(qor_catch_value(e));
                std::string message;
                if (qor_is_object(ev.v)) {
                    Hold m(qor_get(ev.v, "message"));
                    message = m.v.tag == JS_UNDEFINED ? "undefined" : qor_to_utf8(m.v);
                } else {
                    message = "undefined";
                }
                str = stylize(ctx, "[" + label + ":", S_SPECIAL) + " <Inspection threw (" + message + ")>" +
                      stylize(ctx, "]", S_SPECIAL);
            }
        } else {
            str = stylize(ctx, "[" + label + "]", S_SPECIAL);
        }
    } else if (accessor && d.setter.tag != JS_UNDEFINED) {
        str = stylize(ctx, "[Setter]", S_SPECIAL);
    } else {
        str = stylize(ctx, "undefined", S_UNDEFINED);
    }
    // Array elements carry no key.
    if (type == kArrayType) return str;
    std::string name;
    // Key forms: symbols as [Symbol(desc)], __proto__ always quoted in brackets, non-enumerable
    // keys in brackets unquoted, identifiers bare, anything else quoted. Example: "a-b" prints
    // 'a-b' and a hidden "length" prints [length].
    if (qor_atom_is_symbol(key)) {
        Hold sym(qor_atom_to_value(key));
        name = "[" + stylize(ctx, escape_key_text(symbol_text(sym.v)), S_SYMBOL) + "]";
    } else {
        std::string k = qor_atom_to_utf8(key);
        if (k == "__proto__") name = "['__proto__']";
        else if (!enumerable) name = "[" + escape_key_text(k) + "]";
        else if (is_identifier_key(k)) name = stylize(ctx, k, S_NAME);
        else {
            Hold ks(qor_atom_to_value(key));
            name = stylize(ctx, qor_inspect_quote(ks.v), S_STRING);
        }
    }
    return name + ":" + extra + str;
}

// ---- objects ----------------------------------------------------------------------------------------

std::string format_raw(Ctx& ctx, JsValue value, double recurse, bool typed_array);

// The stylize given to custom inspectors returns its first argument as a string, so hooks never
// add colour codes.
JsValue stylize_identity(int argc, JsValue* argv) {
    JsValue v = qor_node_arg(argc, argv, 0);
    return v.tag == JS_STRING ? js_clone_value(v) : qor_to_string(v);
}

// Plain options object handed to custom inspect hooks: compact -1 becomes true, 0 false, otherwise
// the number; getters is reduced to a boolean.
JsValue make_user_options(const Ctx& ctx) {
    JsValue o = qor_obj_new();
    qor_node_set(o, "showHidden", JS_BOOL(ctx.o.show_hidden));
    qor_node_set(o, "depth", JS_NUM(ctx.o.depth));
    qor_node_set(o, "colors", JS_BOOL(ctx.o.colors));
    qor_node_set(o, "customInspect", JS_BOOL(ctx.o.custom_inspect));
    qor_node_set(o, "showProxy", JS_BOOL(false));
    qor_node_set(o, "maxArrayLength", JS_NUM(ctx.o.max_array_length));
    qor_node_set(o, "maxStringLength", JS_NUM(ctx.o.max_string_length));
    qor_node_set(o, "breakLength", JS_NUM(ctx.o.break_length));
    qor_node_set(o, "compact", ctx.o.compact == -1 ? JS_BOOL(true) : ctx.o.compact == 0 ? JS_BOOL(false)
                                                                                          : JS_NUM(ctx.o.compact));
    qor_node_set(o, "sorted", JS_BOOL(ctx.o.sorted));
    qor_node_set(o, "getters", JS_BOOL(ctx.o.getters != 0));
    qor_node_set(o, "numericSeparator", JS_BOOL(ctx.o.numeric_separator));
    qor_node_set(o, "indentationLvl", JS_NUM(ctx.indentation));
    qor_node_set(o, "stylize", qor_native_function(stylize_identity, "stylize", 2));
    return o;
}

std::string format_value(Ctx& ctx, JsValue value, double recurse, bool typed_array) {
    // Order of checks: primitives, then the custom hook, then cycles, then structural formatting.
    if (!qor_is_object(value)) return format_primitive(ctx, value);

    if (ctx.o.custom_inspect) {
        Hold custom(qor_get_atom(value, custom_atom()));
        // A hook that is inspect itself is not called.
        if (qor_is_callable(custom.v) && !same(custom.v, qor_inspect_function())) {
            bool is_proto = false;
            Hold ctor(qor_get(value, "constructor"));
            // The hook is not called on the prototype object that holds it, i.e. when value is its
            // constructor's prototype.
            if (qor_is_object(ctor.v)) {
                Hold p(qor_get(ctor.v, "prototype"));
                is_proto = same(p.v, value);
            }
            if (!is_proto) {
                // The hook receives the levels still left; at the top with depth 2 it gets 2.
                double depth = ctx.o.depth - recurse;
                JsValue args[3] = {JS_NUM(depth), make_user_options(ctx), qor_inspect_function()};
                JsValue ret;
                try {
                    ret = qor_call(custom.v, value, 3, args);
                } catch (...) {
                    js_dispose_value(&args[1]);
                    throw;
                }
                js_dispose_value(&args[1]);
                Hold r(ret);
                // A hook returning the value itself means format normally. Other non-strings are
                // formatted again at the same level; strings are inserted as written, with their
                // newlines re-indented.
                if (!same(r.v, value)) {
                    if (r.v.tag != JS_STRING) return format_value(ctx, r.v, recurse);
                    return replace_all(qor_str_to_utf8(r.v), "\n", "\n" + spaces(ctx.indentation));
                }
            }
        }
    }

    // The first cycle target gets 1 and each new distinct target the next number; format_raw adds
    // the matching "<ref *n>" label when it finishes that object.
    if (std::find(ctx.seen.begin(), ctx.seen.end(), value.as.cell) != ctx.seen.end()) {
        int index = 1;
        if (!ctx.has_circular) {
            ctx.has_circular = true;
            ctx.circular.push_back({value.as.cell, 1});
        } else {
            index = 0;
            for (auto& e : ctx.circular)
                if (e.first == value.as.cell) index = e.second;
            if (index == 0) {
                index = (int)ctx.circular.size() + 1;
                ctx.circular.push_back({value.as.cell, index});
            }
        }
        return stylize(ctx, "[Circular *" + std::to_string(index) + "]", S_SPECIAL);
    }
    return format_raw(ctx, value, recurse, typed_array);
}

std::string format_raw(Ctx& ctx, JsValue value, double recurse, bool typed_array) {
    std::vector<std::string> proto_props_store;
    std::vector<std::string>* proto_props = nullptr;
    // Prototype properties are gathered only with showHidden and within depth; an empty list is
    // then treated as none.
    if (ctx.o.show_hidden && recurse <= ctx.o.depth) proto_props = &proto_props_store;
    CtorName c = get_constructor_name(ctx, value, recurse, proto_props);
    if (proto_props && proto_props->empty()) proto_props = nullptr;

    std::string tag;
    {
        // Symbol.toStringTag is read through the chain and ignored when empty; a tag that is an
        // own enumerable property (any own one with showHidden) already shows as a key, so it is
        // not repeated in the prefix.
        Hold t(qor_get_atom(value, to_string_tag_atom()));
        if (t.v.tag == JS_STRING && qor_str_length(t.v) != 0) {
            QorPropDesc d;
            bool own = qor_get_own_property(value, to_string_tag_atom(), &d);
            bool hide = ctx.o.show_hidden ? own : (own && (d.flags & QOR_PROP_ENUMERABLE));
            if (!hide) tag = qor_str_to_utf8(t.v);
        }
    }

    std::string base;
    std::vector<JsAtom> keys;
    std::string brace0 = "{", brace1 = "}";
    int extras = kObjectType;
    // Chooses how entries other than keys are produced; F_NONE prints keys only.
    enum { F_NONE, F_ARRAY, F_SET, F_MAP, F_TYPED, F_ARRAY_BUFFER, F_WEAK, F_PROMISE } formatter = F_NONE;
    QorKind kind = qor_kind(value);
    // The empty shortcuts below apply only when no prototype properties will be added.
    bool no_more_keys_empty = proto_props == nullptr;

    if (kind == QOR_KIND_ARRAY) {
        uint32_t len = qor_arr_length(value);
        // A plain Array has no prefix; a subclass, a null prototype or a tag adds one. Example: a
        // subclass A of length 2 opens with "A(2) [".
        std::string prefix = (c.is_null || c.name != "Array" || !tag.empty())
                                 ? get_prefix(c, tag, "Array", "(" + std::to_string(len) + ")")
                                 : "";
        get_keys(ctx, value, keys, true);
        brace0 = prefix + "[";
        brace1 = "]";
        if (len == 0 && keys.empty() && no_more_keys_empty) return brace0 + "]";
        extras = kArrayExtrasType;
        formatter = F_ARRAY;
    } else if (kind == QOR_KIND_SET || kind == QOR_KIND_MAP) {
        bool is_map = kind == QOR_KIND_MAP;
        uint32_t size = qor_collection_size(value);
        std::string prefix = get_prefix(c, tag, is_map ? "Map" : "Set", "(" + std::to_string(size) + ")");
        get_keys(ctx, value, keys, false);
        formatter = is_map ? F_MAP : F_SET;
        // Example: an empty Map is "Map(0) {}".
        if (size == 0 && keys.empty() && no_more_keys_empty) return prefix + "{}";
        brace0 = prefix + "{";
    } else if (kind == QOR_KIND_TYPED_ARRAY) {
        size_t bytes = 0;
        QorTypedKind tk = QOR_TA_UINT8;
        qor_typed_array_data(value, &bytes, &tk);
        // Element count from byte size over element size; the max guards against a zero size. The
        // kind name is the fallback only for null prototypes.
        size_t n = bytes / std::max<size_t>(1, qor_typed_array_element_size(tk));
        get_keys(ctx, value, keys, true);
        std::string prefix = get_prefix(c, tag, c.is_null ? qor_typed_kind_name(tk) : "", "(" + std::to_string(n) + ")");
        brace0 = prefix + "[";
        brace1 = "]";
        // Empty typed arrays keep the full form with showHidden so the hidden entries can be
        // listed.
        if (n == 0 && keys.empty() && !ctx.o.show_hidden) return brace0 + "]";
        formatter = F_TYPED;
        extras = kArrayExtrasType;
    } else {
        get_keys(ctx, value, keys, false);
        if (kind == QOR_KIND_FUNCTION || qor_is_callable(value)) {
            base = get_function_base(value, c, tag);
            // Example: function f with no keys prints "[Function: f]".
            if (keys.empty() && no_more_keys_empty) return stylize(ctx, base, S_SPECIAL);
        } else if (!c.is_null && c.name == "Object" && kind != QOR_KIND_ERROR && kind != QOR_KIND_DATE &&
                   kind != QOR_KIND_REGEXP) {
            // Plain objects open with "{", arguments objects with "[Arguments] {", tagged objects
            // with "Object [Tag] {".
            if (kind == QOR_KIND_ARGUMENTS) brace0 = "[Arguments] {";
            else if (!tag.empty()) brace0 = get_prefix(c, tag, "Object") + "{";
            if (keys.empty() && no_more_keys_empty) return brace0 + "}";
        } else if (kind == QOR_KIND_REGEXP) {
            Hold src(qor_get(value, "source"));
            Hold flags(qor_get(value, "flags"));
            // Base is "/source/flags"; a prefix is added only for subclasses, tags or null
            // prototypes.
            base = "/" + qor_to_utf8(src.v) + "/" + (flags.v.tag == JS_STRING ? qor_str_to_utf8(flags.v) : "");
            std::string prefix = get_prefix(c, tag, "RegExp");
            if (prefix != "RegExp ") base = prefix + base;
            // Past the depth limit a regexp still prints as its text rather than a bracketed name.
            if ((keys.empty() && no_more_keys_empty) || recurse > ctx.o.depth) return stylize(ctx, base, S_REGEXP);
        } else if (kind == QOR_KIND_DATE) {
            double t = qor_date_value(value);
            base = std::isnan(t) ? "Invalid Date" : iso_date(t);
            std::string prefix = get_prefix(c, tag, "Date");
            if (prefix != "Date ") base = prefix + base;
            if (keys.empty() && no_more_keys_empty) return stylize(ctx, base, S_DATE);
        } else if (kind == QOR_KIND_ERROR || qor_is_error(value)) {
            base = format_error(ctx, value, c, tag, keys);
            // An error without extra keys prints as its stack text alone.
            if (keys.empty() && no_more_keys_empty) return base;
        } else if (kind == QOR_KIND_PROMISE) {
            brace0 = get_prefix(c, tag, "Promise") + "{";
            formatter = F_PROMISE;
        } else if (kind == QOR_KIND_ARRAY_BUFFER) {
            std::string prefix = get_prefix(c, tag, "ArrayBuffer");
            // The [buffer] entry of a typed array shown with showHidden prints only its length.
            if (typed_array && keys.empty() && !proto_props) {
                // the [buffer] of a typed array shown with showHidden: its length only
                size_t n = 0;
                qor_array_buffer_data(value, &n);
                return prefix + "{ byteLength: " + format_number(&ctx, (double)n, false) + " }";
            }
            brace0 = prefix + "{";
            // byteLength is listed before any own keys; the formatter adds the contents entry.
            keys.insert(keys.begin(), qor_atom("byteLength"));
            formatter = F_ARRAY_BUFFER;
        } else if (kind == QOR_KIND_DATA_VIEW) {
            brace0 = get_prefix(c, tag, "DataView") + "{";
            keys.insert(keys.begin(), {qor_atom("byteLength"), qor_atom("byteOffset"), qor_atom("buffer")});
        } else if (kind == QOR_KIND_WEAKSET || kind == QOR_KIND_WEAKMAP) {
            brace0 = get_prefix(c, tag, kind == QOR_KIND_WEAKSET ? "WeakSet" : "WeakMap") + "{";
            formatter = F_WEAK;
        } else if (kind == QOR_KIND_BOOLEAN || kind == QOR_KIND_NUMBER || kind == QOR_KIND_STRING ||
                   kind == QOR_KIND_SYMBOL) {
            // Boxed primitives print as "[Number: 3]" or "[String: 'ab']"; String objects drop
            // index keys below the length because they repeat the characters.
            Hold prim(qor_primitive_value(value));
            const char* type = kind == QOR_KIND_BOOLEAN ? "Boolean"
                               : kind == QOR_KIND_NUMBER ? "Number"
                               : kind == QOR_KIND_STRING ? "String"
                                                         : "Symbol";
            if (kind == QOR_KIND_STRING) {
                uint32_t len = qor_str_length(prim.v);
                keys.erase(std::remove_if(keys.begin(), keys.end(),
                                          [len](JsAtom k) { return qor_atom_is_index(k) && qor_atom_index(k) < len; }),
                           keys.end());
            }
            base = std::string("[") + type;
            if (c.is_null) base += " (null prototype)";
            else if (c.name != type) base += " (" + c.name + ")";
            Ctx plain;
            plain.o = ctx.o;
            plain.o.colors = false;
            // Keeping the indentation makes a long boxed string split exactly as a bare string
            // would.
            plain.indentation = ctx.indentation;
            base += ": " + format_primitive(plain, prim.v) + "]";
            if (!tag.empty() && (c.is_null || tag != c.name)) base += " [" + tag + "]";
            if (keys.empty() && no_more_keys_empty) {
                // Without keys the whole base is coloured in its primitive's style; the inner
                // value was formatted without colour.
                if (!ctx.o.colors) return base;
                Style st = kind == QOR_KIND_BOOLEAN ? S_BOOLEAN
                           : kind == QOR_KIND_NUMBER ? S_NUMBER
                           : kind == QOR_KIND_STRING ? S_STRING
                                                     : S_SYMBOL;
                return stylize(ctx, base, st);
            }
        } else {
            // Other objects, such as class instances, print as "Foo {}" when empty.
            if (keys.empty() && no_more_keys_empty) return get_ctx_style(value, c, tag) + "{}";
            brace0 = get_ctx_style(value, c, tag) + "{";
        }
    }

    // Depth exceeded: the name alone in brackets, e.g. { a: { b: 1 } } with depth 0 prints "{ a:
    // [Object] }"; a null-prototype prefix already has its brackets.
    if (recurse > ctx.o.depth) {
        std::string name = get_ctx_style(value, c, tag);
        name.pop_back();
        if (!c.is_null) name = "[" + name + "]";
        return stylize(ctx, name, S_SPECIAL);
    }
    // Children are formatted one level deeper, with this value on seen so references back to it
    // are caught.
    recurse += 1;
    ctx.seen.push_back(value.as.cell);
    ctx.current_depth = (int)recurse;
    std::vector<std::string> output;
    try {
        switch (formatter) {
        case F_ARRAY: output = format_array(ctx, value, recurse); break;
        case F_SET: output = format_collection(ctx, value, recurse, false); break;
        case F_MAP: output = format_collection(ctx, value, recurse, true); break;
        case F_TYPED: output = format_typed(ctx, value, recurse); break;
        case F_ARRAY_BUFFER: output = format_array_buffer(ctx, value); break;
        case F_WEAK: output.push_back(stylize(ctx, "<items unknown>", S_SPECIAL)); break;
        case F_PROMISE: {
            JsValue result;
            QorPromiseState state = qor_promise_state(value, &result);
            if (state == QOR_PROMISE_PENDING) {
                output.push_back(stylize(ctx, "<pending>", S_SPECIAL));
                break;
            }
            ctx.indentation += 2;
            std::string str = format_value(ctx, result, recurse);
            ctx.indentation -= 2;
            output.push_back(state == QOR_PROMISE_REJECTED ? stylize(ctx, "<rejected>", S_SPECIAL) + " " + str : str);
            break;
        }
        default: break;
        }
        // Own keys follow the formatter's entries, and prototype properties come last.
        for (JsAtom k : keys) output.push_back(format_property(ctx, value, recurse, k, extras));
        if (proto_props) output.insert(output.end(), proto_props->begin(), proto_props->end());
    } catch (...) {
        // seen is unwound on exceptions so the stack stays balanced.
        ctx.seen.pop_back();
        throw;
    }
    // If a child referred back to this value, it is labelled "<ref *n>": before the base in
    // numeric compact modes, before the opening brace with compact true.
    if (ctx.has_circular) {
        for (auto& e : ctx.circular) {
            if (e.first != value.as.cell) continue;
            std::string reference = stylize(ctx, "<ref *" + std::to_string(e.second) + ">", S_SPECIAL);
            if (ctx.o.compact != -1) base = base.empty() ? reference : reference + " " + base;
            else brace0 = reference + " " + brace0;
        }
    }
    ctx.seen.pop_back();
    // extras is kObjectType for everything except arrays and typed arrays, so Set and Map entries
    // are sorted together with keys; for arrays only the trailing key entries are sorted.
    if (ctx.o.sorted) {
        if (extras == kObjectType) {
            std::sort(output.begin(), output.end());
        } else if (keys.size() > 1) {
            std::sort(output.end() - (long)keys.size(), output.end());
        }
    }
    // Only arrays and typed arrays let grouping read elements back to decide alignment.
    return reduce_to_single_string(ctx, std::move(output), base, brace0, brace1, extras, recurse, value,
                                   formatter == F_ARRAY || formatter == F_TYPED);
}

// ---- util.format ------------------------------------------------------------------------------------

bool has_builtin_to_string(JsValue value) {
    JsAtom ts = qor_atom("toString");
    JsAtom tp = qor_atom_from_value(qor_symbol_well_known("toPrimitive"));
    bool check_to_string = true, check_to_primitive = true;
    Hold fn(qor_get_atom(value, ts));
    Hold prim(qor_get_atom(value, tp));
    if (!qor_is_callable(fn.v)) {
        // Neither method is callable, so there is no user conversion to prefer.
        if (!qor_is_callable(prim.v)) return true;
        if (qor_has_own(value, tp)) return false;
        check_to_string = false;
    } else if (qor_has_own(value, ts)) {
        return false;
    } else if (!qor_is_callable(prim.v)) {
        check_to_primitive = false;
    } else if (qor_has_own(value, tp)) {
        return false;
    }
    // Walks up from the prototype to the first level that owns one of the methods being checked;
    // running off the chain returns true.
    JsValue pointer = js_clone_value(value);
    for (;;) {
        JsValue next = qor_get_prototype(pointer);
        js_dispose_value(&pointer);
        pointer = next;
        if (!qor_is_object(pointer)) {
            js_dispose_value(&pointer);
            return true;
        }
        if ((check_to_string && qor_has_own(pointer, ts)) || (check_to_primitive && qor_has_own(pointer, tp))) break;
    }
    Hold p(pointer);
    Hold ctor(own_constructor_fn(p.v));
    // Example: for an instance of class A { toString() {} }, A.prototype owns toString and A is
    // not built in, so %s prints String(a).
    return ctor.v.tag != JS_UNDEFINED && is_builtin_ctor_name(fn_name_of(ctor.v));
}

std::string json_text(JsValue v) {
    // Calls the global JSON.stringify; an undefined result prints "undefined".
    Hold json(qor_get(qor_global_object(), "JSON"));
    Hold stringify(qor_get(json.v, "stringify"));
    try {
        JsValue arg = v;
        Hold r(qor_call(stringify.v, json.v, 1, &arg));
        return r.v.tag == JS_UNDEFINED ? "undefined" : qor_to_utf8(r.v);
    } catch (const std::exception& e) {
        std::string what = e.what();
        for (char& ch : what) ch = (char)std::tolower((unsigned char)ch);
        // An exception whose message mentions "circular", in any case, prints "[Circular]"; others
        // propagate.
        if (what.find("circular") != std::string::npos) return "[Circular]";
        throw;
    }
}

double call_global_number(int id, JsValue arg) {
    // Calls a registered global function, parseInt or parseFloat here, with one argument and
    // converts the result to a number.
    Hold r(js_global_ref_call(id, 1, &arg));
    return js_to_num(r.v);
}

} // namespace

// ---- public entry points --------------------------------------------------------------------------

std::string qor_inspect(JsValue v, const QorInspectOptions& opts) {
    // Each call starts with empty cycle state and zero indentation.
    Ctx ctx;
    ctx.o = opts;
    return format_value(ctx, v, 0);
}

std::string qor_inspect_quote(JsValue str) {
    std::u16string u = qor_str_to_utf16(str);
    return quote_units(u.data(), u.size());
}

void qor_inspect_read_options(JsValue options, QorInspectOptions* o) {
    // Only keys present on the object change the options; non-objects are ignored.
    if (!qor_is_object(options)) return;
    auto has = [&](const char* k) { return qor_has(options, qor_atom(k)); };
    if (has("showHidden")) { Hold v(qor_get(options, "showHidden")); o->show_hidden = js_truthy(v.v); }
    if (has("depth")) {
        Hold v(qor_get(options, "depth"));
        // null depth, maxArrayLength or maxStringLength mean no limit; undefined leaves the
        // current value.
        if (v.v.tag == JS_NULL) o->depth = INFINITY;
        else if (v.v.tag != JS_UNDEFINED) o->depth = js_to_num(v.v);
    }
    if (has("colors")) { Hold v(qor_get(options, "colors")); o->colors = js_truthy(v.v); }
    if (has("customInspect")) { Hold v(qor_get(options, "customInspect")); o->custom_inspect = js_truthy(v.v); }
    if (has("maxArrayLength")) {
        Hold v(qor_get(options, "maxArrayLength"));
        if (v.v.tag == JS_NULL) o->max_array_length = INFINITY;
        else if (v.v.tag != JS_UNDEFINED) o->max_array_length = js_to_num(v.v);
    }
    if (has("maxStringLength")) {
        Hold v(qor_get(options, "maxStringLength"));
        if (v.v.tag == JS_NULL) o->max_string_length = INFINITY;
        else if (v.v.tag != JS_UNDEFINED) o->max_string_length = js_to_num(v.v);
    }
    if (has("breakLength")) {
        Hold v(qor_get(options, "breakLength"));
        if (v.v.tag != JS_UNDEFINED) o->break_length = js_to_num(v.v);
    }
    if (has("compact")) {
        Hold v(qor_get(options, "compact"));
        // compact true is stored as -1 and false as 0; numbers are truncated to int.
        if (v.v.tag == JS_BOOL) o->compact = v.v.as.b ? -1 : 0;
        else if (v.v.tag == JS_NUMBER) o->compact = (int)v.v.as.num;
    }
    if (has("sorted")) { Hold v(qor_get(options, "sorted")); o->sorted = js_truthy(v.v); }
    if (has("getters")) {
        Hold v(qor_get(options, "getters"));
        // getters "get" maps to 2 and "set" to 3; any other string to 1; other values by
        // truthiness.
        if (v.v.tag == JS_STRING) o->getters = qor_str_equals(v.v, "get") ? 2 : qor_str_equals(v.v, "set") ? 3 : 1;
        else o->getters = js_truthy(v.v) ? 1 : 0;
    }
    if (has("numericSeparator")) { Hold v(qor_get(options, "numericSeparator")); o->numeric_separator = js_truthy(v.v); }
}

// A string first argument is scanned for % directives, each consuming the next argument while any
// remain; the arguments left over follow, separated by spaces. Example: "%s=%d" with "a", 1 and
// "x" gives "a=1 x".
std::string qor_format(int argc, const JsValue* args, const QorInspectOptions* opts) {
    QorInspectOptions dflt;
    const QorInspectOptions& o = opts ? *opts : dflt;
    if (argc == 0) return "";
    std::string str;
    int a = 0;
    const char* join_sep = "";
    if (args[0].tag == JS_STRING) {
        // A lone string is returned without scanning, so "%%" stays as two characters.
        if (argc == 1) return qor_str_to_utf8(args[0]);
        std::string first = qor_str_to_utf8(args[0]);
        size_t last_pos = 0;
        // i + 1 < size leaves a trailing lone % as text.
        for (size_t i = 0; i + 1 < first.size(); ++i) {
            if (first[i] != '%') continue;
            char next = first[++i];
            // Once every argument is used, only %% is still collapsed; other directives stay as
            // written.
            if (a + 1 != argc) {
                std::string temp;
                switch (next) {
                case 's': {
                    JsValue arg = args[++a];
                    // Numbers go through format_number, so -0 prints "-0"; symbols print as text.
                    // Primitives and objects with user conversions are converted to strings; other
                    // objects are inspected with depth 0, compact 3 and no colour.
                    if (arg.tag == JS_NUMBER) temp = format_number(nullptr, arg.as.num, o.numeric_separator);
                    else if (arg.tag == JS_SYMBOL) temp = symbol_text(arg);
                    else if (arg.tag != JS_OBJECT || !has_builtin_to_string(arg)) temp = qor_to_utf8(arg);
                    else {
                        QorInspectOptions s = o;
                        s.compact = 3;
                        s.colors = false;
                        s.depth = 0;
                        temp = qor_inspect(arg, s);
                    }
                    break;
                }
                case 'j': temp = json_text(args[++a]); break;
                case 'd': {
                    JsValue arg = args[++a];
                    // Symbols print NaN for %d, %i and %f instead of being converted.
                    if (arg.tag == JS_SYMBOL) temp = "NaN";
                    else temp = format_number(nullptr, qor_to_number(arg), o.numeric_separator);
                    break;
                }
                case 'O': temp = qor_inspect(args[++a], o); break;
                case 'o': {
                    QorInspectOptions s = o;
                    s.show_hidden = true;
                    s.depth = 4;
                    temp = qor_inspect(args[++a], s);
                    break;
                }
                case 'i': {
                    JsValue arg = args[++a];
                    if (arg.tag == JS_SYMBOL) temp = "NaN";
                    else temp = format_number(nullptr, call_global_number(QOR_G_parseInt, arg), o.numeric_separator);
                    break;
                }
                case 'f': {
                    JsValue arg = args[++a];
                    if (arg.tag == JS_SYMBOL) temp = "NaN";
                    else temp = format_number(nullptr, call_global_number(QOR_G_parseFloat, arg), o.numeric_separator);
                    break;
                }
                // %c consumes an argument and prints nothing.
                case 'c': a += 1; break;
                case '%':
                    // %% keeps the text up to and including the first %, then skips the second.
                    str.append(first, last_pos, i - last_pos);
                    last_pos = i + 1;
                    continue;
                // Unknown directives stay as text because last_pos does not move.
                default: continue;
                }
                // i - 1 is the position of the %, so text before the directive is flushed first.
                if (last_pos != i - 1) str.append(first, last_pos, i - 1 - last_pos);
                str += temp;
                last_pos = i + 1;
            } else if (next == '%') {
                str.append(first, last_pos, i - last_pos);
                last_pos = i + 1;
            }
        }
        // last_pos moves only when a directive was handled; then the tail is kept and a moves past
        // the last consumed argument. Otherwise the format string is printed as the first
        // argument.
        if (last_pos != 0) {
            a++;
            join_sep = " ";
            if (last_pos < first.size()) str.append(first, last_pos, std::string::npos);
        }
    }
    while (a < argc) {
        JsValue v = args[a];
        str += join_sep;
        // Extra strings are appended raw; other values are inspected with the same options.
        if (v.tag == JS_STRING) qor_str_append_utf8(v, str);
        else str += qor_inspect(v, o);
        join_sep = " ";
        a++;
    }
    return str;
}

namespace {

JsValue util_inspect_native(int argc, JsValue* argv) {
    QorInspectOptions o;
    // Accepts inspect(value, options) or inspect(value, showHidden, depth, colors); an options
    // object in the second place is read after the positional depth and colors, so its values win.
    if (argc > 1) {
        if (argc > 2) {
            if (argv[2].tag != JS_UNDEFINED) o.depth = argv[2].tag == JS_NULL ? INFINITY : js_to_num(argv[2]);
            if (argc > 3 && argv[3].tag != JS_UNDEFINED) o.colors = js_truthy(argv[3]);
        }
        if (argv[1].tag == JS_BOOL) o.show_hidden = argv[1].as.b != 0;
        else qor_inspect_read_options(argv[1], &o);
    }
    return qor_str_utf8(qor_inspect(qor_node_arg(argc, argv, 0), o));
}

} // namespace

JsValue qor_inspect_custom_symbol() {
    static JsValue sym;
    // Registered with Symbol.for, so code calling Symbol.for with the same key gets the same
    // symbol; created once and cached.
    if (sym.tag == JS_UNDEFINED) sym = qor_node_keep(qor_symbol_for("nodejs.util.inspect.custom"));
    return sym;
}

JsValue qor_inspect_function() {
    static JsValue fn;
    // Built once: the native inspect function plus its custom property and a defaultOptions object
    // filled from QorInspectOptions defaults, with compact given as a number.
    if (fn.tag == JS_UNDEFINED) {
        fn = qor_node_keep(qor_native_function(util_inspect_native, "inspect", 2));
        qor_node_set(fn, "custom", js_clone_value(qor_inspect_custom_symbol()));
        JsValue defaults = qor_obj_new();
        QorInspectOptions d;
        qor_node_set(defaults, "showHidden", JS_BOOL(false));
        qor_node_set(defaults, "depth", JS_NUM(d.depth));
        qor_node_set(defaults, "colors", JS_BOOL(false));
        qor_node_set(defaults, "customInspect", JS_BOOL(true));
        qor_node_set(defaults, "showProxy", JS_BOOL(false));
        qor_node_set(defaults, "maxArrayLength", JS_NUM(d.max_array_length));
        qor_node_set(defaults, "maxStringLength", JS_NUM(d.max_string_length));
        qor_node_set(defaults, "breakLength", JS_NUM(d.break_length));
        qor_node_set(defaults, "compact", JS_NUM(d.compact));
        qor_node_set(defaults, "sorted", JS_BOOL(false));
        qor_node_set(defaults, "getters", JS_BOOL(false));
        qor_node_set(defaults, "numericSeparator", JS_BOOL(false));
        qor_node_set(fn, "defaultOptions", defaults);
    }
    return fn;
}
