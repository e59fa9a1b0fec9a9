// RegExp: the constructor, the prototype (exec, test, toString, the flag getters, Symbol.match /
// matchAll / replace / search / split) and the RegExp String Iterator, on the regular-expression engine
// of QuickJS (libregexp). Patterns are compiled once per literal site (js_regexp) or per constructor
// call; a compiled program is shared by the objects made from it. The engine reads strings in their own
// width (Latin-1 or UTF-16), so no text is copied to match it.
//
// The algorithms take ECMAScript's generic form (exec looked up on the object, lastIndex read
// and written as a property), so objects whose class or exec the program replaced behave as in Node.
// A RegExp that still has only its own lastIndex and the built-in prototype takes fast paths that run
// the engine directly and build no match arrays.
#include "rt_impl.h"

#include "qor_regexp_engine.h"

#include <algorithm>
#include <cmath>


namespace {

using Owned = QorHold;

// Each bit's position is the index of its letter in kFlagChars, so parse_flags and flags_text
// convert between letters and bits by position alone, with no table; for example "gi" becomes 2 |
// 4 = 6.
enum : uint16_t { RXF_D = 1, RXF_G = 2, RXF_I = 4, RXF_M = 8, RXF_S = 16, RXF_U = 32, RXF_Y = 64 };
// std::strchr also finds the terminating NUL of this string, which is why parse_flags and
// is_syntax_char reject a zero unit explicitly.
const char kFlagChars[] = "dgimsuy"; // the order of the flags text, bit i is kFlagChars[i]
// Captures and exec_bytecode size their arrays from this, with two slots per group (start and
// end), so 510 entries.
const int kMaxCaptures = 255;         // the engine's limit

} // namespace

// A compiled pattern: the engine's bytecode with what the runtime needs beside it.
struct RxProgram {
    // Reference count: compile hands back 1 for its caller, each regexp_object adds one, and
    // program_release frees the program when the count falls to zero.
    uint32_t rc = 1;
    uint16_t flags = 0;
    int ncap = 0;                // capture groups, group 0 included
    // Bytecode allocated by the engine's compiler and released with std::free in program_release.
    uint8_t* bc = nullptr;
    JsString* source = nullptr;  // the escaped source text (counted)
    JsAtom* names = nullptr;     // ncap group names (ATOM_NONE when unnamed), or null when no group has a name
    // The code units a match can begin with, when the pattern shows them (all below 256): a search then
    // runs the sticky program only where one of them stands, as a match cannot begin anywhere else.
    bool has_first = false;
    // Set only when the bitmap holds exactly one unit, so that next_candidate can use memchr on
    // Latin-1 text instead of testing the bitmap at each position.
    int first_only = -1;         // the one such unit, or -1
    // Bit (u & 7) of byte (u >> 3) stands for unit u, as written by map_add; for example 'a' (97)
    // is bit 1 of byte 12.
    uint8_t first[32] = {};      // bitmap of the units
    uint8_t* sticky_bc = nullptr; // the pattern compiled sticky, made on the first prefiltered search
    // Kept only for prefiltered programs, so that run_match can compile sticky_bc on first use.
    std::string text;            // the pattern as the engine reads it (to compile sticky_bc)
    // The engine flags of the sticky program: the pattern's own flags plus QOR_LRE_STICKY.
    int lre_flags = 0;
};

namespace {

// Set once by init_regexp. pristine, regexp_call and construct compare objects and constructors
// against these.
JsObject* g_regexp_proto;
JsFunction* g_regexp_ctor;
// Holds proto_exec. pristine and regexp_exec compare an exec function's native pointer with it to
// tell the built-in exec from one the program installed.
JsNativeFn g_builtin_exec;
JsAtom g_atom_exec, g_atom_groups, g_atom_indices;

// Drops one reference. At zero it frees both bytecodes, the counted source string and the names
// array, and only then the program itself.
void program_release(RxProgram* p) {
    if (--p->rc) return;
    std::free(p->bc);
    std::free(p->sticky_bc);
    if (--p->source->rc == 0) js_free_cell(p->source);
    delete[] p->names;
    delete p;
}

// Releases one program reference when it leaves scope. Example: compile returns rc 1,
// regexp_object raises it to 2, and this holder's destructor brings it back to 1, which the new
// object then holds alone; if regexp_object throws, the program is still freed.
struct ProgramRef {
    RxProgram* p;
    explicit ProgramRef(RxProgram* x) : p(x) {}
    ~ProgramRef() {
        if (p) program_release(p);
    }
    ProgramRef(const ProgramRef&) = delete;
    ProgramRef& operator=(const ProgramRef&) = delete;
};


// ---- flags, source text and compilation ----

// -1 when the text holds an unknown or repeated flag.
int parse_flags(JsString* f) {
    // Example: "gi" gives 2 | 4 = 6; "gg" fails on its second g; "x" fails because strchr finds
    // nothing.
    int mask = 0;
    JsString* flat = str_flat(f);
    for (uint32_t i = 0; i < flat->len; ++i) {
        uint16_t c = str_at(flat, i);
        const char* at = c < 128 ? std::strchr(kFlagChars, (char)c) : nullptr;
        // The c == 0 test is needed because strchr would match a NUL unit against the string's
        // terminator.
        if (!at || c == 0) return -1;
        int bit = 1 << (at - kFlagChars);
        if (mask & bit) return -1;
        mask |= bit;
    }
    return mask;
}

// Eight bytes hold the seven letters. The letters always come out in kFlagChars order, whatever
// order the program wrote them in: bits 6 give "gi".
JsString* flags_text(uint16_t flags) {
    char buf[8];
    size_t n = 0;
    for (int i = 0; kFlagChars[i]; ++i)
        if (flags & (1 << i)) buf[n++] = kFlagChars[i];
    return str_from_latin1(reinterpret_cast<const uint8_t*>(buf), n);
}

// EscapeRegExpPattern: the text that `source` shows and that reads back as the same pattern between
// slashes ("a/b" -> "a\/b", "" -> "(?:)", line terminators written as escapes).
JsString* escape_source(JsString* p) {
    // An empty pattern would show as "//", which reads as a comment, so it becomes "(?:)", a group
    // that matches nothing.
    JsString* f = str_flat(p);
    if (f->len == 0) return str_from_ascii("(?:)");
    StrBuilder b;
    bool in_class = false;
    for (uint32_t i = 0; i < f->len; ++i) {
        uint16_t c = str_at(f, i);
        switch (c) {
        // The escaped unit is copied as it stands so it cannot open a class or count as a bare
        // slash. A raw line break after a backslash becomes the letter n or r, because the
        // backslash has already been written.
        case '\\':
            b.unit(c);
            if (i + 1 < f->len) {
                uint16_t d = str_at(f, ++i);
                if (d == '\n') b.ascii("n");
                else if (d == '\r') b.ascii("r");
                else b.unit(d);
            }
            break;
        // A slash inside a class cannot end a literal, so it is left unescaped there; outside a
        // class, "a/b" becomes "a\/b".
        case '/':
            if (in_class) b.unit(c);
            else b.ascii("\\/");
            break;
        // Class state is tracked only to decide how slashes are treated; escaped brackets never
        // reach this point because the backslash case consumes them.
        case '[':
            in_class = true;
            b.unit(c);
            break;
        case ']':
            in_class = false;
            b.unit(c);
            break;
        case '\n': b.ascii("\\n"); break;
        case '\r': b.ascii("\\r"); break;
        // U+2028 and U+2029 are line terminators, so they are written as escapes like \n and \r.
        case 0x2028: b.ascii("\\u2028"); break;
        case 0x2029: b.ascii("\\u2029"); break;
        default: b.unit(c);
        }
    }
    return b.finish();
}

// The pattern as the engine reads it: UTF-8, where without the u flag every UTF-16 unit (a surrogate
// too) is one character of its own.
// With the u flag, \- in a class (which the engine does not take) is written \x2d.
std::string engine_text(JsString* p, bool unicode) {
    // The output has at least one byte per unit, so the reserve avoids most regrowth for ASCII
    // patterns.
    JsString* f = str_flat(p);
    std::string out;
    out.reserve(f->len);
    bool in_class = false;
    for (uint32_t i = 0; i < f->len; ++i) {
        uint32_t c = str_at(f, i);
        // An escaped unit is copied after its backslash and never changes the class state, so "\["
        // does not open a class.
        if (c == '\\' && i + 1 < f->len) {
            // Inside a class under u, the pair "\-" is replaced by "\x2d", the same character in a
            // form the engine takes.
            if (unicode && in_class && str_at(f, i + 1) == '-') {
                out += "\\x2d";
                ++i;
                continue;
            }
            out += '\\';
            c = str_at(f, ++i);
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        }
        // Under u, a high surrogate followed by a low one is joined into one code point before
        // encoding. For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Without
        // u, each unit is passed to utf8_append on its own.
        if (unicode && c >= 0xD800 && c <= 0xDBFF && i + 1 < f->len) {
            uint32_t d = str_at(f, i + 1);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                ++i;
            }
        }
        utf8_append(out, c);
    }
    return out;
}

// The engine's words for the common mistakes, in Node's.
std::string error_words(const char* msg) {
    // Only exact matches are mapped. Each pair is the engine's message followed by the text placed
    // after the pattern in the SyntaxError.
    static const char* const map[][2] = {
        {"expecting ')'", "Unterminated group"},
        {"expecting ']'", "Unterminated character class"},
        {"nothing to repeat", "Nothing to repeat"},
        {"unmatched ')'", "Unmatched ')'"},
        {"invalid escape sequence in regular expression", "Invalid escape"},
        {"back reference out of range in regular expression", "Invalid escape"},
        {"invalid class range", "Range out of order in character class"},
        {"numbers out of order in {} quantifier", "numbers out of order in {} quantifier"},
        {"invalid group name", "Invalid capture group name"},
        {"duplicate group name", "Duplicate capture group name"},
        {"group name not defined", "Invalid named capture referenced"},
    };
    for (const auto& m : map)
        if (std::strcmp(msg, m[0]) == 0) return m[1];
    // A message without a mapping passes through with its first letter raised, for example "foo
    // bar" becomes "Foo bar".
    std::string s = msg;
    if (!s.empty()) s[0] = (char)std::toupper((unsigned char)s[0]);
    return s;
}

// ---- the first units of a match ----

void map_add(uint8_t* map, uint32_t c) { map[c >> 3] |= (uint8_t)(1 << (c & 7)); }

// Adds c, and its other ASCII case under the i flag; false for what the map cannot tell.
bool map_add_char(uint8_t* map, uint32_t c, int flags) {
    // The map has 256 bits, so a unit of 256 or more makes the prefilter give up.
    if (c >= 256) return false;
    if (flags & RXF_I) {
        // OR-ing 0x20 folds ASCII upper case onto lower case: 'A' (65) | 32 = 97 = 'a'.
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (c >= 0x80 || (letter && (flags & RXF_U))) return false; // u folds k and s onto other letters
        // XOR with 0x20 gives the other case, so /a/i adds both 'a' and 'A'.
        if (letter) map_add(map, c ^ 0x20);
    }
    map_add(map, c);
    return true;
}

// Both ends are included: '0'..'9' adds ten units.
void map_add_range(uint8_t* map, uint32_t a, uint32_t b) {
    for (uint32_t c = a; c <= b; ++c) map_add(map, c);
}

// Adds the units of a class escape (\d, \w); false for any other escape.
bool map_add_class_escape(uint8_t* map, uint16_t e, int flags) {
    if (e == 'd') {
        map_add_range(map, '0', '9');
        return true;
    }
    // \w is refused under both i and u, for the same folding reason as in map_add_char.
    if (e == 'w' && !((flags & RXF_I) && (flags & RXF_U))) {
        map_add_range(map, '0', '9');
        map_add_range(map, 'A', 'Z');
        map_add_range(map, 'a', 'z');
        map_add(map, '_');
        return true;
    }
    // \s, \D, \W, \b and any other escape give false, so the prefilter gives up.
    return false;
}

// The c != 0 test keeps a NUL from matching the terminator of the literal in strchr.
bool is_syntax_char(uint16_t c) { return c < 128 && std::strchr("^$\\.*+?()[]{}|/", (char)c) && c != 0; }

// An escape that stands for its own character ("\.", "\n", "\/"), or -1.
int escaped_char(uint16_t e) {
    switch (e) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'f': return '\f';
    case 'v': return '\v';
    case '0': return -1; // \0 and back references are left alone
    // Syntax characters and '-' escaped stand for themselves. Letters such as d or w give -1, and
    // callers then try map_add_class_escape.
    default: return is_syntax_char(e) || e == '-' ? e : -1;
    }
}

// The units that can begin a match of the pattern, read from its text: after leading \b or \B, one
// literal, \d, \w or simple class that a quantifier does not make optional, in a pattern without a
// top-level alternative. False when the pattern does not show them plainly.
bool first_units(JsString* pattern, int flags, uint8_t* map) {
    JsString* f = str_flat(pattern);
    uint32_t n = f->len;
    // no | outside groups and classes
    int depth = 0;
    bool in_class = false;
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t c = str_at(f, i);
        if (c == '\\') ++i;
        else if (in_class) in_class = c != ']';
        else if (c == '[') in_class = true;
        else if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (c == '|' && depth == 0) return false;
    }
    uint32_t i = 0;
    while (i + 1 < n && str_at(f, i) == '\\' && (str_at(f, i + 1) == 'b' || str_at(f, i + 1) == 'B')) i += 2;
    if (i >= n) return false;
    // The map is cleared only once the pattern has a first atom, and it is filled from here on. On
    // a false return the caller leaves has_first unset, so a half-filled map is never used.
    std::memset(map, 0, 32);
    uint16_t c = str_at(f, i++);
    if (c == '\\') {
        if (i >= n) return false;
        uint16_t e = str_at(f, i++);
        int lit = escaped_char(e);
        if (lit >= 0) {
            if (!map_add_char(map, (uint32_t)lit, flags)) return false;
        } else if (!map_add_class_escape(map, e, flags)) {
            return false;
        }
    } else if (c == '[') {
        // A negated class can begin with almost any unit, so it is refused.
        if (i < n && str_at(f, i) == '^') return false;
        bool any = false;
        while (i < n && str_at(f, i) != ']') {
            uint16_t a = str_at(f, i++);
            if (a == '\\') {
                if (i >= n) return false;
                uint16_t e = str_at(f, i++);
                int lit = escaped_char(e);
                if (lit < 0) {
                    if (!map_add_class_escape(map, e, flags)) return false;
                    any = true;
                    continue;
                }
                a = (uint16_t)lit;
            } else if (a == '[') {
                return false;
            }
            // A '-' that is not the last unit before ']' forms a range, so [a-c] adds a, b and c
            // while [a-] adds a and '-' separately. A range whose upper end is an escape, a range
            // written backwards and a non-ASCII upper end all end the prefilter.
            if (i + 1 < n && str_at(f, i) == '-' && str_at(f, i + 1) != ']') {
                uint16_t b = str_at(f, i + 1);
                if (b == '\\' || a > b || b >= 128) return false;
                for (uint32_t x = a; x <= b; ++x)
                    if (!map_add_char(map, x, flags)) return false;
                i += 2;
            } else if (!map_add_char(map, a, flags)) {
                return false;
            }
            any = true;
        }
        // A class that never closes, or adds no unit, gives false.
        if (i >= n || !any) return false;
        ++i;
    } else if (is_syntax_char(c) || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    } else if (!map_add_char(map, c, flags)) {
        return false;
    }
    // a quantifier that lets the atom match nothing
    if (i < n) {
        uint16_t q = str_at(f, i);
        if (q == '?' || q == '*') return false;
        if (q == '{' && i + 1 < n && (str_at(f, i + 1) == '0' || str_at(f, i + 1) == ',')) return false;
    }
    return true;
}

// pattern: the source as the program wrote it; source: its escaped text (adopted).
RxProgram* compile(JsString* pattern, JsString* source, int flags) {
    // Holds the adopted source so that it is released if compilation throws; it is handed to the
    // program once the program exists.
    OwnedStr src(source);
    int lre = 0;
    if (flags & RXF_G) lre |= QOR_LRE_GLOBAL;
    if (flags & RXF_I) lre |= QOR_LRE_IGNORECASE;
    if (flags & RXF_M) lre |= QOR_LRE_MULTILINE;
    if (flags & RXF_S) lre |= QOR_LRE_DOTALL;
    if (flags & RXF_U) lre |= QOR_LRE_UTF16;
    if (flags & RXF_Y) lre |= QOR_LRE_STICKY;
    // Under u the engine gets code points; otherwise it gets one character per UTF-16 unit.
    std::string text = engine_text(pattern, flags & RXF_U);
    char err[80];
    int len = 0;
    uint8_t* bc = qor_lre_compile(&len, err, sizeof err, text.c_str(), text.size(), lre, nullptr);
    // The message shows the escaped source and the canonical flags, for example "Invalid regular
    // expression: /(/: Unterminated group".
    if (!bc) {
        std::string shown, fl;
        str_to_utf8(source, shown);
        OwnedStr ft(flags_text((uint16_t)flags));
        str_to_utf8(ft.s, fl);
        throw_error_str(QOR_SYNTAX_ERROR, "Invalid regular expression: /" + shown + "/" + fl + ": " + error_words(err));
    }
    RxProgram* p = new RxProgram;
    p->flags = (uint16_t)flags;
    p->ncap = qor_lre_get_capture_count(bc);
    p->bc = bc;
    p->source = source;
    src.s = nullptr;
    // Sticky programs skip the prefilter because they try only one position anyway.
    if (!(flags & RXF_Y) && first_units(pattern, flags, p->first)) {
        p->has_first = true;
        p->first_only = -1;
        int count = 0;
        // Counts the bits in the map; first_only survives only when exactly one is set.
        for (int u = 0; u < 256; ++u)
            if (p->first[u >> 3] & (1 << (u & 7))) {
                p->first_only = u;
                ++count;
            }
        if (count != 1) p->first_only = -1;
        p->text = std::move(text);
        p->lre_flags = lre | QOR_LRE_STICKY;
    }
    // The engine lists names as consecutive NUL-terminated strings from group 1 on, with an empty
    // string for each unnamed group; such slots keep their zero from value initialisation, which
    // groups_object reads as no name.
    if (qor_lre_get_flags(bc) & QOR_LRE_NAMED_GROUPS) {
        p->names = new JsAtom[p->ncap]();
        const char* n = qor_lre_get_groupnames(bc);
        for (int i = 1; n && i < p->ncap; ++i) {
            size_t l = std::strlen(n);
            if (l) p->names[i] = atom_of_cstr(n, l);
            n += l + 1;
        }
    }
    return p;
}

[[noreturn]] void throw_bad_flags(JsString* f) {
    std::string t;
    str_to_utf8(f, t);
    throw_error_str(QOR_SYNTAX_ERROR, "Invalid flags supplied to RegExp constructor '" + t + "'");
}

// ---- objects ----

JsRegExpObj* as_regexp(JsValue v) {
    // Returns null for anything that is not a RegExp object, so callers test the pointer.
    return v.tag == JS_OBJECT && v.as.obj->kind == K_REGEXP ? static_cast<JsRegExpObj*>(v.as.obj) : nullptr;
}

// A new RegExp with its own lastIndex (0) sharing the program.
JsValue regexp_object(RxProgram* p, JsObject* proto) {
    // The property block sits right behind the object in the same allocation, so a new RegExp
    // needs one allocation.
    size_t size = sizeof(JsRegExpObj) + prop_block_size(PROP_INLINE);
    JsRegExpObj* r = static_cast<JsRegExpObj*>(obj_alloc(size, K_REGEXP, proto));
    r->flags |= CF_INLINE_AREA | CF_INLINE_PROPS;
    r->props.slots_ = prop_block_vals(reinterpret_cast<char*>(r) + sizeof(JsRegExpObj), PROP_INLINE);
    r->props.cap_ = PROP_INLINE;
    ++p->rc;
    r->prog = p;
    // lastIndex is the first property appended, so it is own slot 0, which pristine,
    // get_last_index and set_last_index rely on.
    prop_append(r, ATOM_lastIndex, js_mk_num(0), QOR_PROP_WRITABLE);
    return obj_value(r);
}

// A RegExp the program has not touched beyond lastIndex: its built-in exec and flags hold, and its
// lastIndex is own slot 0.
JsRegExpObj* pristine(JsValue v) {
    // Requires the built-in prototype, exactly one own property, and an exec on the prototype that
    // is still the built-in native. Adding an own property of any kind, or replacing
    // RegExp.prototype.exec, sends calls to the generic algorithms.
    JsRegExpObj* r = as_regexp(v);
    if (!r || r->proto != g_regexp_proto || r->props.count_ != 1) return nullptr;
    int32_t s = prop_find(g_regexp_proto, g_atom_exec);
    if (s < 0) return nullptr;
    JsValue e = prop_vals(g_regexp_proto)[s];
    return e.tag == JS_FUNCTION && e.as.func->native == g_builtin_exec ? r : nullptr;
}

// NaN, negatives and -0 give 0; other values are floored and capped at 2^53 - 1.
double to_length(double d) {
    if (!(d > 0)) return 0;
    return std::min(std::floor(d), 9007199254740991.0);
}

// When own slot 0 is a lastIndex that holds a number, it is read directly; anything else goes
// through a property get and to_integer, which may run user code.
double get_last_index(JsValue rx) {
    if (JsRegExpObj* r = as_regexp(rx)) {
        if (r->props.count_ && prop_keys(r)[0] == ATOM_lastIndex) {
            JsValue v = prop_vals(r)[0];
            if (v.tag == JS_NUMBER) return to_length(std::trunc(v.as.num));
        }
    }
    Owned v(js_get_atom(rx, ATOM_lastIndex));
    return to_length(to_integer(v.v));
}

// The direct write is taken only when slot 0 is a writable lastIndex. Otherwise the generic set is
// used, so non-writable or inherited cases follow the normal property rules.
void set_last_index(JsValue rx, double i) {
    if (JsRegExpObj* r = as_regexp(rx)) {
        if (r->props.count_ && prop_keys(r)[0] == ATOM_lastIndex && (prop_flags(r)[0] & QOR_PROP_WRITABLE)) {
            JsValue old = prop_vals(r)[0];
            prop_vals(r)[0] = js_mk_num(i);
            js_dispose_value(&old);
            return;
        }
    }
    js_set_atom(&rx, ATOM_lastIndex, js_mk_num(i));
}

// Under u, a step from a high surrogate followed by a low one skips both units (i + 2); in every
// other case the step is one unit.
uint32_t advance_index(JsString* f, uint32_t i, bool unicode) {
    if (!unicode || i + 1 >= f->len) return i + 1;
    uint16_t c = str_at(f, i);
    if (c >= 0xD800 && c <= 0xDBFF) {
        uint16_t d = str_at(f, i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) return i + 2;
    }
    return i + 1;
}

// ---- running the engine ----

// Code-unit indexes of the groups of one match, -1 for a group that did not take part.
struct Captures {
    // Number of groups filled by the last match, group 0 included.
    int n;
    int32_t at[2 * kMaxCaptures];
    uint32_t start() const { return (uint32_t)at[0]; }
    uint32_t end() const { return (uint32_t)at[1]; }
    // A group that took no part has start -1, as set by exec_bytecode.
    bool has(int i) const { return at[2 * i] >= 0; }
};

// One run of the engine's bytecode on f from `at`.
bool exec_bytecode(const uint8_t* bc, int ncap, JsString* f, uint32_t at, Captures* c) {
    // The engine reports captures as pointers into the subject. The subject's width picks the
    // shift: 0 for 8-bit text and 1 for 16-bit text, so (pointer - base) >> shift is a unit index.
    uint8_t* cap[2 * kMaxCaptures];
    const uint8_t* base = f->kind == K_STR8 ? str8(f) : reinterpret_cast<const uint8_t*>(str16(f));
    int shift = f->kind == K_STR8 ? 0 : 1;
    int r = qor_lre_exec(cap, bc, base, (int)at, (int)f->len, shift, nullptr);
    // A negative result from the engine is reported as the stack overflow RangeError, and a zero
    // result means no match.
    if (r < 0) throw_error_str(QOR_RANGE_ERROR, "Maximum call stack size exceeded");
    if (r == 0) return false;
    c->n = ncap;
    for (int i = 0; i < 2 * ncap; ++i) c->at[i] = cap[i] ? (int32_t)((cap[i] - base) >> shift) : -1;
    return true;
}

// The first position from `from` on that holds one of the program's first units (f->len when none).
uint32_t next_candidate(const RxProgram* p, JsString* f, uint32_t from) {
    // 16-bit text is tested against the bitmap unit by unit, and units of 256 and above never
    // count as candidates.
    if (f->kind == K_STR8) {
        const uint8_t* s = str8(f);
        if (p->first_only >= 0) {
            const void* hit = std::memchr(s + from, p->first_only, f->len - from);
            return hit ? (uint32_t)(static_cast<const uint8_t*>(hit) - s) : f->len;
        }
        for (uint32_t i = from; i < f->len; ++i)
            if (p->first[s[i] >> 3] & (1 << (s[i] & 7))) return i;
        return f->len;
    }
    const uint16_t* s = str16(f);
    for (uint32_t i = from; i < f->len; ++i)
        if (s[i] < 256 && (p->first[s[i] >> 3] & (1 << (s[i] & 7)))) return i;
    return f->len;
}

// The program's match at `from` (a sticky program) or at the first position from `from` on.
bool run_match(RxProgram* p, JsString* f, uint32_t from, Captures* c) {
    // from == len is allowed so that an empty match at the end of the text can still be found.
    if (from > f->len) return false;
    // The sticky program is compiled on the first search. If that compile fails, has_first is
    // cleared, so the program uses plain engine searches from then on.
    if (p->has_first && !p->sticky_bc) {
        char err[80];
        int len = 0;
        p->sticky_bc = qor_lre_compile(&len, err, sizeof err, p->text.c_str(), p->text.size(), p->lre_flags, nullptr);
        if (!p->sticky_bc) p->has_first = false;
    }
    if (!p->has_first) return exec_bytecode(p->bc, p->ncap, f, from, c);
    // Sticky tries at the candidates; where they stand close together and fail, one search by the
    // engine from there costs less than a run per candidate.
    int close_misses = 0;
    uint32_t last = from;
    for (uint32_t q = next_candidate(p, f, from); q < f->len; q = next_candidate(p, f, q + 1)) {
        if (q - last < 16 && ++close_misses > 8) return exec_bytecode(p->bc, p->ncap, f, q, c);
        if (exec_bytecode(p->sticky_bc, p->ncap, f, q, c)) return true;
        last = q;
    }
    return false;
}

// The last successful match of any regular expression, for RegExp.$1-$9, lastMatch, lastParen,
// leftContext, rightContext and input (kept by every engine for old code): the subject and the places
// of the whole match, of groups 1 to 9 and of the last group. Noted by every match the engine finds.
struct LegacyMatch {
    // Both are null before the first match; legacy_range and legacy_input then return "".
    JsString* subject = nullptr; // counted references; input is the subject until RegExp.input is set
    JsString* input = nullptr;
    // Pairs (start, end): pair 0 is the whole match and pairs 1-9 are groups 1-9.
    int32_t at[20];              // the whole match, then groups 1-9; -1 for none
    int32_t last[2];             // the last group; -1 for none
};
LegacyMatch g_legacy;

// Holds s (flat, a counted reference taken here) in *slot in place of what it held.
void legacy_hold(JsString** slot, JsString* s) {
    // Returns early when the slot already holds s. Otherwise s is retained before the old string
    // is released.
    if (*slot == s) return;
    cell_retain(s);
    if (*slot) js_release_cell(*slot);
    *slot = s;
}

// Example: a match with c.n = 3 copies pairs 0-2 into at[0..5], sets at[6..19] to -1, and records
// group 2 as the last group; with c.n = 1 the last group is -1, -1.
void legacy_note(JsString* f, const Captures& c) {
    legacy_hold(&g_legacy.subject, f);
    legacy_hold(&g_legacy.input, f);
    const int k = c.n < 10 ? c.n : 10;
    for (int i = 0; i < 2 * k; ++i) g_legacy.at[i] = c.at[i];
    for (int i = 2 * k; i < 20; ++i) g_legacy.at[i] = -1;
    g_legacy.last[0] = c.n > 1 ? c.at[2 * (c.n - 1)] : -1;
    g_legacy.last[1] = c.n > 1 ? c.at[2 * (c.n - 1) + 1] : -1;
}

// As run_match, and a match found is the one the legacy statics of RegExp tell.
bool run(RxProgram* p, JsString* f, uint32_t from, Captures* c) {
    if (!run_match(p, f, from, c)) return false;
    legacy_note(f, *c);
    return true;
}

// A match at or after `from` whatever the program's stickiness (split searches with sticky tries).
bool search(RxProgram* p, JsString* f, uint32_t from, Captures* c) {
    // A non-sticky program already scans forward. A sticky one is tried at each position up to and
    // including len, stepping by code point under u.
    if (!(p->flags & RXF_Y)) return run(p, f, from, c);
    for (uint32_t q = from; q <= f->len; q = advance_index(f, q, p->flags & RXF_U))
        if (run(p, f, q, c)) return true;
    return false;
}

// Returns undefined for a group that took no part, otherwise a new substring.
JsValue capture_value(JsString* f, const Captures& c, int i) {
    if (!c.has(i)) return JsValue();
    return str_value(str_substring(f, (uint32_t)c.at[2 * i], (uint32_t)c.at[2 * i + 1]));
}

// The groups object of a match: name -> value(i), in group order; undefined without named groups.
template <class F>
JsValue groups_object(RxProgram* p, F value) {
    // The object has a null prototype, and value(i) is called once for each named group, in group
    // order.
    if (!p->names) return JsValue();
    JsObject* g = obj_new_plain(nullptr);
    for (int i = 1; i < p->ncap; ++i)
        if (p->names[i]) prop_append(g, p->names[i], value(i), QOR_PROP_DEFAULT);
    return obj_value(g);
}

JsValue index_pair(const Captures& c, int i) {
    if (!c.has(i)) return JsValue();
    JsArray* a = arr_alloc(2);
    arr_push(a, js_mk_num(c.at[2 * i]));
    arr_push(a, js_mk_num(c.at[2 * i + 1]));
    return arr_value(a);
}

// The array exec returns: the groups, then index, input, groups (and indices with the d flag).
JsValue match_array(RxProgram* p, JsString* f, const Captures& c) {
    // The capacity is the group count, since one element is pushed per group.
    JsArray* a = arr_alloc((uint32_t)c.n);
    Owned hold(arr_value(a));
    for (int i = 0; i < c.n; ++i) arr_push(a, capture_value(f, c, i));
    prop_append(a, ATOM_index, js_mk_num(c.at[0]), QOR_PROP_DEFAULT);
    // The retain gives the array's input property its own reference to f.
    cell_retain(f);
    prop_append(a, ATOM_input, str_value(f), QOR_PROP_DEFAULT);
    prop_append(a, g_atom_groups, groups_object(p, [&](int i) { return capture_value(f, c, i); }),
                QOR_PROP_DEFAULT);
    // With the d flag, indices holds one [start, end] pair or undefined per group, plus its own
    // groups object of pairs.
    if (p->flags & RXF_D) {
        JsArray* ind = arr_alloc((uint32_t)c.n);
        for (int i = 0; i < c.n; ++i) arr_push(ind, index_pair(c, i));
        prop_append(ind, g_atom_groups, groups_object(p, [&](int i) { return index_pair(c, i); }),
                    QOR_PROP_DEFAULT);
        prop_append(a, g_atom_indices, arr_value(ind), QOR_PROP_DEFAULT);
    }
    return hold.take();
}

// RegExpBuiltinExec without the array: the match at lastIndex (or from 0) with lastIndex updated.
bool builtin_match(JsRegExpObj* r, JsString* f, Captures* c) {
    // lastIndex is read before the program is fetched because reading it may run user code that
    // calls compile(); p is always the program after that call.
    JsValue rv = obj_value(r);
    double li = get_last_index(rv); // may run a valueOf, which may compile() the object anew
    RxProgram* p = r->prog;
    // Without g or y, lastIndex is ignored and never written, and the match starts at 0. Example
    // with /a/g on "bab": a match at 1..2 sets lastIndex to 2; the next call fails from 2 and
    // resets lastIndex to 0.
    bool advance = p->flags & (RXF_G | RXF_Y);
    if (!advance) li = 0;
    if (li > f->len || !run(p, f, (uint32_t)li, c)) {
        if (advance) set_last_index(rv, 0);
        return false;
    }
    if (advance) set_last_index(rv, c->end());
    return true;
}

// null on no match; the array is built only after a match is found.
JsValue builtin_exec(JsRegExpObj* r, JsString* f) {
    Captures c;
    if (!builtin_match(r, f, &c)) return js_mk_null();
    return match_array(r->prog, f, c);
}


// RegExpExec: the object's own exec when the program replaced it, else the built-in one.
JsValue regexp_exec(JsValue rx, JsString* f) {
    // Any function other than the built-in exec is called with rx as this. A result that is
    // neither null nor an object raises a TypeError, and that result is disposed first.
    Owned exec(js_get_atom(rx, g_atom_exec));
    if (exec.v.tag == JS_FUNCTION && exec.v.as.func->native != g_builtin_exec) {
        JsValue s = str_value(f);
        JsValue r = fn_call(exec.v, rx, 1, &s);
        if (r.tag != JS_NULL && !is_obj(r)) {
            js_dispose_value(&r);
            qor_throw_type_error("object null is not a function");
        }
        return r;
    }
    // A missing or non-function exec falls back to the built-in one, which requires a real RegExp
    // receiver.
    JsRegExpObj* r = as_regexp(rx);
    if (!r) throw_incompatible_receiver("RegExp.prototype.exec", rx);
    return builtin_exec(r, f);
}

JsValue this_object(const char* method) {
    JsValue t = this_val();
    if (!is_obj(t)) throw_incompatible_receiver(method, t);
    return t;
}

// Returns a counted string, which callers hold in OwnedStr.
JsString* arg_string(int argc, JsValue* argv, int i) { return to_jsstring(arg(argc, argv, i)); }

// ---- the constructor ----

bool is_regexp(JsValue v) {
    // When Symbol.match is not undefined, its truthiness decides; otherwise only a real RegExp
    // counts.
    if (!is_obj(v)) return false;
    Owned m(js_get_atom(v, sym_atom(SYM_match)));
    if (m.v.tag != JS_UNDEFINED) return js_truthy(m.v);
    return as_regexp(v) != nullptr;
}

// From a RegExp without flags, the new object shares the same program. With flags, the program is
// compiled again from the old escaped source, which serves as both pattern and source; the retain
// supplies the reference that compile adopts.
JsValue construct(JsObject* proto, JsValue pattern, JsValue flags) {
    if (JsRegExpObj* r = as_regexp(pattern)) {
        if (flags.tag == JS_UNDEFINED) return regexp_object(r->prog, proto);
        OwnedStr ft(to_jsstring(flags));
        int f = parse_flags(ft.s);
        if (f < 0) throw_bad_flags(ft.s);
        cell_retain(r->prog->source);
        ProgramRef p(compile(r->prog->source, r->prog->source, f));
        return regexp_object(p.p, proto);
    }
    Owned pv(JsValue{});
    Owned fv(JsValue{});
    // For RegExp-like objects, source and flags are read as properties, so getters run; flags are
    // read only when none were passed.
    if (is_regexp(pattern)) {
        pv.v = js_get_atom(pattern, ATOM_source);
        fv.v = flags.tag == JS_UNDEFINED ? js_get_atom(pattern, ATOM_flags) : js_clone_value(flags);
    } else {
        pv.v = js_clone_value(pattern);
        fv.v = js_clone_value(flags);
    }
    // An undefined pattern or flags becomes the empty string, which escape_source shows as "(?:)".
    OwnedStr ps(pv.v.tag == JS_UNDEFINED ? (cell_retain(str_empty()), str_empty()) : to_jsstring(pv.v));
    OwnedStr fs(fv.v.tag == JS_UNDEFINED ? (cell_retain(str_empty()), str_empty()) : to_jsstring(fv.v));
    // Flags are checked before the pattern compiles, so bad flags throw even when the pattern is
    // also bad.
    int f = parse_flags(fs.s);
    if (f < 0) throw_bad_flags(fs.s);
    ProgramRef p(compile(ps.s, escape_source(ps.s), f));
    return regexp_object(p.p, proto);
}

JsValue regexp_hook(JsObject* proto, int argc, JsValue* argv) {
    return construct(proto, arg(argc, argv, 0), arg(argc, argv, 1));
}

// RegExp(re) without new hands back re itself when it is a RegExp made by this constructor.
JsValue regexp_call(int argc, JsValue* argv) {
    // Without new, the argument itself is returned only when no flags were given and its
    // constructor property is RegExp itself; every other case builds a new object with the
    // built-in prototype.
    JsValue pattern = arg(argc, argv, 0);
    if (arg(argc, argv, 1).tag == JS_UNDEFINED && is_regexp(pattern)) {
        Owned c(js_get_atom(pattern, ATOM_constructor));
        if (c.v.tag == JS_FUNCTION && c.v.as.func == g_regexp_ctor) return js_clone_value(pattern);
    }
    return construct(g_regexp_proto, pattern, arg(argc, argv, 1));
}

// Getter for RegExp[Symbol.species]: returns this, so a subclass that does not override it gets
// itself.
JsValue regexp_species(int, JsValue*) { return js_clone_value(this_val()); }

// SpeciesConstructor(rx, %RegExp%)
JsValue species_constructor(JsValue rx) {
    // An undefined constructor, or an undefined or null species, gives RegExp; a constructor that
    // is not an object, or a species that is not a function, throws. The result is a counted
    // reference.
    Owned c(js_get_atom(rx, ATOM_constructor));
    if (c.v.tag == JS_UNDEFINED) return obj_clone(g_regexp_ctor);
    if (!is_obj(c.v)) qor_throw_type_error("object.constructor is not an object");
    Owned s(js_get_atom(c.v, sym_atom(SYM_species)));
    if (s.v.tag == JS_UNDEFINED || s.v.tag == JS_NULL) return obj_clone(g_regexp_ctor);
    if (s.v.tag != JS_FUNCTION) qor_throw_type_error("object.constructor[Symbol.species] is not a constructor");
    return s.take();
}

// ---- prototype: exec, test, toString and the accessors ----

JsValue proto_exec(int argc, JsValue* argv) {
    JsRegExpObj* r = as_regexp(this_val());
    if (!r) throw_incompatible_receiver("RegExp.prototype.exec", this_val());
    OwnedStr s(arg_string(argc, argv, 0));
    return builtin_exec(r, str_flat(s.s));
}

// The pristine path runs the engine without building a match array, but still updates lastIndex
// and the legacy statics.
JsValue proto_test(int argc, JsValue* argv) {
    JsValue rx = this_object("RegExp.prototype.test");
    OwnedStr s(arg_string(argc, argv, 0));
    if (JsRegExpObj* r = pristine(rx)) {
        Captures c;
        return js_mk_bool(builtin_match(r, str_flat(s.s), &c));
    }
    Owned m(regexp_exec(rx, str_flat(s.s)));
    return js_mk_bool(m.v.tag != JS_NULL);
}

// Annex B: re-initialises the object with another pattern.
JsValue proto_compile(int argc, JsValue* argv) {
    // Passing flags with a RegExp pattern is a TypeError. Otherwise a temporary RegExp is built,
    // and this object takes its program: the new reference is taken before the old one is
    // released. lastIndex goes to 0, and the temporary object gives up its own reference at scope
    // exit.
    JsRegExpObj* r = as_regexp(this_val());
    if (!r) throw_incompatible_receiver("RegExp.prototype.compile", this_val());
    JsValue pattern = arg(argc, argv, 0), flags = arg(argc, argv, 1);
    if (as_regexp(pattern) && flags.tag != JS_UNDEFINED)
        qor_throw_type_error("Cannot supply flags when constructing one RegExp from another");
    Owned fresh(construct(g_regexp_proto, pattern, flags));
    RxProgram* old = r->prog;
    r->prog = static_cast<JsRegExpObj*>(fresh.v.as.obj)->prog;
    ++r->prog->rc;
    program_release(old);
    set_last_index(this_val(), 0);
    return js_clone_value(this_val());
}

// source and flags are read as properties, so an object with overridden getters prints them, for
// example "/a\/b/gi".
JsValue proto_to_string(int, JsValue*) {
    JsValue rx = this_object("RegExp.prototype.toString");
    Owned src(js_get_atom(rx, ATOM_source));
    Owned fl(js_get_atom(rx, ATOM_flags));
    StrBuilder b;
    b.unit('/');
    b.value(src.v);
    b.unit('/');
    b.value(fl.v);
    return b.finish_value();
}

// A non-pristine receiver gets each flag getter run in bit order, so the letters follow kFlagChars
// order; a pristine one is answered from the program's bits.
JsValue proto_flags(int, JsValue*) {
    JsValue rx = this_val();
    if (!is_obj(rx)) {
        std::string d = describe_for_error(rx);
        qor_throw_type_error("RegExp.prototype.flags getter called on non-object %s", d.c_str());
    }
    if (JsRegExpObj* r = pristine(rx)) return str_value(flags_text(r->prog->flags));
    static const char* const names[] = {"hasIndices", "global", "ignoreCase", "multiline", "dotAll", "unicode", "sticky"};
    uint16_t f = 0;
    for (int i = 0; i < 7; ++i) {
        Owned v(js_get_atom(rx, atom_of_cstr(names[i], std::strlen(names[i]))));
        if (js_truthy(v.v)) f |= (uint16_t)(1 << i);
    }
    return str_value(flags_text(f));
}

// A real RegExp gives the bit as a boolean, RegExp.prototype itself gives undefined, and any other
// receiver throws.
template <uint16_t Bit>
JsValue flag_getter(int, JsValue*) {
    JsValue t = this_val();
    if (JsRegExpObj* r = as_regexp(t)) return js_mk_bool(r->prog->flags & Bit);
    if (t.tag == JS_OBJECT && t.as.obj == g_regexp_proto) return JsValue();
    std::string d = describe_for_error(t);
    qor_throw_type_error("RegExp.prototype flag getter called on incompatible receiver %s", d.c_str());
}

// Returns false for any RegExp and undefined for every other receiver, with no error.
JsValue unicode_sets_getter(int, JsValue*) {
    JsValue t = this_val();
    if (as_regexp(t)) return js_mk_bool(false);
    return JsValue();
}

// The source string is retained so that the caller gets its own reference; the prototype itself
// reads as "(?:)".
JsValue proto_source(int, JsValue*) {
    JsValue t = this_val();
    if (JsRegExpObj* r = as_regexp(t)) {
        cell_retain(r->prog->source);
        return str_value(r->prog->source);
    }
    if (t.tag == JS_OBJECT && t.as.obj == g_regexp_proto) return str_js("(?:)");
    std::string d = describe_for_error(t);
    qor_throw_type_error("RegExp.prototype.source getter called on incompatible receiver %s", d.c_str());
}

// ---- Symbol.match, Symbol.search ----

JsValue sym_match(int argc, JsValue* argv) {
    JsValue rx = this_object("RegExp.prototype.@@match");
    OwnedStr s(arg_string(argc, argv, 0));
    JsString* f = str_flat(s.s);
    if (JsRegExpObj* r = pristine(rx)) {
        RxProgram* p = r->prog;
        if (!(p->flags & RXF_G)) return builtin_exec(r, f);
        set_last_index(rx, 0);
        JsArray* out = nullptr;
        Owned res(JsValue{});
        Captures c;
        uint32_t at = 0;
        while (at <= f->len && run(p, f, at, &c)) {
            if (!out) {
                out = arr_alloc(4);
                res.v = arr_value(out);
            }
            arr_push(out, str_value(str_substring(f, c.start(), c.end())));
            at = c.end() == c.start() ? advance_index(f, c.end(), p->flags & RXF_U) : c.end();
        }
        set_last_index(rx, 0);
        return out ? res.take() : js_mk_null();
    }
    // The generic path takes g and u (or v) from the flags property text, not from the program's
    // bits.
    Owned fl(js_get_atom(rx, ATOM_flags));
    std::string flags = qor_to_utf8(fl.v);
    if (flags.find('g') == std::string::npos) return regexp_exec(rx, f);
    bool unicode = flags.find('u') != std::string::npos || flags.find('v') != std::string::npos;
    set_last_index(rx, 0);
    JsArray* out = nullptr;
    Owned res(JsValue{});
    while (true) {
        Owned m(regexp_exec(rx, f));
        if (m.v.tag == JS_NULL) break;
        if (!out) {
            out = arr_alloc(4);
            res.v = arr_value(out);
        }
        Owned m0(qor_get_index(m.v, 0));
        JsString* ms = to_jsstring(m0.v);
        bool empty = ms->len == 0;
        arr_push(out, str_value(ms));
        // After an empty match, lastIndex is moved on by one position so the loop cannot repeat
        // the same match forever. The 4294967294 cap keeps the index within uint32 before it is
        // advanced.
        if (empty) set_last_index(rx, advance_index(f, (uint32_t)std::min(get_last_index(rx), 4294967294.0), unicode));
    }
    return out ? res.take() : js_mk_null();
}

// The caller's lastIndex is kept and restored, so a search leaves it unchanged. It is set to 0
// only when it is not SameValue 0, so -0 is replaced, and it is restored only when exec changed
// it.
JsValue sym_search(int argc, JsValue* argv) {
    JsValue rx = this_object("RegExp.prototype.@@search");
    OwnedStr s(arg_string(argc, argv, 0));
    JsString* f = str_flat(s.s);
    Owned prev(js_get_atom(rx, ATOM_lastIndex));
    if (!same_value(prev.v, js_mk_num(0))) set_last_index(rx, 0);
    Owned m(regexp_exec(rx, f));
    Owned cur(js_get_atom(rx, ATOM_lastIndex));
    if (!same_value(cur.v, prev.v)) js_set_atom(&rx, ATOM_lastIndex, js_clone_value(prev.v));
    if (m.v.tag == JS_NULL) return js_mk_num(-1);
    return js_get_atom(m.v, ATOM_index);
}

// ---- Symbol.replace ----

// GetSubstitution. cap(i, b) appends capture i (1-based, i <= ncap) or nothing when it is undefined;
// named(name, b) appends a named group, and is null when the match has no groups object.
template <class Cap, class Named>
void substitute(StrBuilder& b, JsString* tmpl, JsString* s, uint32_t pos, uint32_t mlen, int ncap, Cap cap,
                Named* named) {
    // Trace with ncap = 1: "$10" is too high as a two-digit group, so it gives group 1 followed by
    // "0"; "$0" is out of range, so "$" is written and the 0 follows as plain text; "$<x>" with no
    // '>' writes "$"; a lone '$' at the end is copied as it is.
    JsString* t = str_flat(tmpl);
    uint32_t n = t->len;
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t c = str_at(t, i);
        if (c != '$' || i + 1 >= n) {
            b.unit(c);
            continue;
        }
        uint16_t d = str_at(t, i + 1);
        if (d == '$') {
            b.unit('$');
            ++i;
        } else if (d == '&') {
            b.str_range(s, pos, pos + mlen);
            ++i;
        } else if (d == '`') {
            b.str_range(s, 0, pos);
            ++i;
        } else if (d == '\'') {
            uint32_t tail = std::min(pos + mlen, s->len);
            b.str_range(s, tail, s->len);
            ++i;
        } else if (d >= '0' && d <= '9') {
            int index = d - '0';
            int digits = 1;
            if (i + 2 < n && str_at(t, i + 2) >= '0' && str_at(t, i + 2) <= '9') {
                int two = index * 10 + (str_at(t, i + 2) - '0');
                if (two >= 1 && two <= ncap) {
                    index = two;
                    digits = 2;
                }
            }
            if (index >= 1 && index <= ncap) {
                cap(index, b);
                i += (uint32_t)digits;
            } else {
                b.unit('$');
            }
        } else if (d == '<' && named) {
            uint32_t close = i + 2;
            while (close < n && str_at(t, close) != '>') ++close;
            if (close >= n) {
                b.unit('$');
                continue;
            }
            OwnedStr name(str_substring(t, i + 2, close));
            (*named)(name.s, b);
            i = close;
        } else {
            b.unit('$');
        }
    }
}

// A template without '$' is appended as it is for each match, skipping substitute.
bool has_dollar(JsString* t) {
    JsString* f = str_flat(t);
    for (uint32_t i = 0; i < f->len; ++i)
        if (str_at(f, i) == '$') return true;
    return false;
}

// The arguments are owned by the caller's vector and disposed here after the call, even when the
// result is unused.
JsValue call_replacer(JsValue fn, std::vector<JsValue>& args) {
    JsValue r = fn_call(fn, JsValue(), (int)args.size(), args.data());
    for (JsValue& a : args) js_dispose_value(&a);
    return r;
}

// The fast path: a pristine RegExp, the engine run directly.
JsValue replace_fast(JsRegExpObj* r, JsString* f, JsValue replace_value) {
    // The extra reference keeps p alive if the replacer calls compile() on this object and
    // releases the program.
    RxProgram* p = r->prog;
    ProgramRef keep(p); // a replacer function may compile() the object anew
    ++p->rc;
    JsValue rx = obj_value(r);
    bool functional = replace_value.tag == JS_FUNCTION;
    OwnedStr tmpl(functional ? nullptr : to_jsstring(replace_value));
    bool plain = !functional && !has_dollar(tmpl.s);
    bool global = p->flags & RXF_G;
    StrBuilder b;
    uint32_t next = 0;
    Captures c;
    bool any = false;
    // Global replacement sets lastIndex to 0 first and then drives the engine from its own
    // position, writing lastIndex again only when matching ends. The non-global case goes through
    // builtin_match, so y and lastIndex apply; a match found after a compile() swapped the program
    // counts as none.
    if (global) set_last_index(rx, 0);
    uint32_t at = 0;
    while (true) {
        bool found;
        if (global) {
            found = at <= f->len && run(p, f, at, &c);
            if (!found) set_last_index(rx, 0);
        } else {
            found = builtin_match(r, f, &c) && r->prog == p;
        }
        if (!found) break;
        any = true;
        // pos and mlen are taken before user code runs, so the copied gap and the next start use
        // this match.
        uint32_t pos = c.start(), mlen = c.end() - c.start();
        b.str_range(f, next, pos);
        if (plain) {
            b.str(tmpl.s);
        } else if (!functional) {
            auto cap = [&](int i, StrBuilder& sb) {
                if (c.has(i)) sb.str_range(f, (uint32_t)c.at[2 * i], (uint32_t)c.at[2 * i + 1]);
            };
            if (p->names) {
                // The name must already be an atom to match a group; an unknown name appends
                // nothing.
                auto named = [&](JsString* name, StrBuilder& sb) {
                    JsAtom a = atom_find(name);
                    for (int i = 1; i < p->ncap; ++i)
                        if (a && p->names[i] == a) {
                            cap(i, sb);
                            return;
                        }
                };
                // ncap - 1 leaves out group 0, since $n refers to groups 1 and up.
                substitute(b, tmpl.s, f, pos, mlen, p->ncap - 1, cap, &named);
            } else {
                substitute(b, tmpl.s, f, pos, mlen, p->ncap - 1, cap, static_cast<void (*)(JsString*, StrBuilder&)>(nullptr));
            }
        } else {
            // Replacer arguments: the whole match and each group, then the position, the string,
            // and the groups object only when the pattern has named groups.
            std::vector<JsValue> args;
            args.reserve((size_t)p->ncap + 3);
            for (int i = 0; i < p->ncap; ++i) args.push_back(capture_value(f, c, i));
            args.push_back(js_mk_num(pos));
            cell_retain(f);
            args.push_back(str_value(f));
            if (p->names) args.push_back(groups_object(p, [&](int i) { return capture_value(f, c, i); }));
            Owned res(call_replacer(replace_value, args));
            b.value(res.v);
        }
        next = pos + mlen;
        if (!global) break;
        // An empty match moves on by one position, or one code point under u, so the loop ends.
        at = mlen == 0 ? advance_index(f, c.end(), p->flags & RXF_U) : c.end();
    }
    // When nothing matched, the subject itself is returned with a new reference.
    if (!any) {
        cell_retain(f);
        return str_value(f);
    }
    b.str_range(f, next, f->len);
    return b.finish_value();
}

JsValue sym_replace(int argc, JsValue* argv) {
    JsValue rx = this_object("RegExp.prototype.@@replace");
    OwnedStr s(arg_string(argc, argv, 0));
    JsString* f = str_flat(s.s);
    JsValue replace_value = arg(argc, argv, 1);
    if (JsRegExpObj* r = pristine(rx)) return replace_fast(r, f, replace_value);
    bool functional = replace_value.tag == JS_FUNCTION;
    OwnedStr tmpl(functional ? nullptr : to_jsstring(replace_value));
    Owned fl(js_get_atom(rx, ATOM_flags));
    std::string flags = qor_to_utf8(fl.v);
    bool global = flags.find('g') != std::string::npos;
    bool unicode = flags.find('u') != std::string::npos || flags.find('v') != std::string::npos;
    // Matches are all collected before any replacement is built, so replacer functions run only
    // after exec has finished.
    if (global) set_last_index(rx, 0);
    std::vector<JsValue> results;
    struct Release {
        std::vector<JsValue>& v;
        ~Release() { qor_values_release(v); }
    } release{results};
    while (true) {
        JsValue m = regexp_exec(rx, f);
        if (m.tag == JS_NULL) break;
        results.push_back(m);
        if (!global) break;
        Owned m0(qor_get_index(m, 0));
        OwnedStr ms(to_jsstring(m0.v));
        // An empty match moves lastIndex on, as in sym_match, so the loop ends.
        if (ms.s->len == 0)
            set_last_index(rx, advance_index(f, (uint32_t)std::min(get_last_index(rx), 4294967294.0), unicode));
    }
    StrBuilder b;
    uint32_t next = 0;
    for (JsValue m : results) {
        uint64_t ncap64 = qor_length_of(m);
        // The capture count is the result's length minus one, capped at 2^20; a length of 0 gives
        // 0.
        int ncap = ncap64 > 0 ? (int)std::min<uint64_t>(ncap64 - 1, 1u << 20) : 0;
        Owned m0(qor_get_index(m, 0));
        OwnedStr matched(to_jsstring(m0.v));
        Owned idx(js_get_atom(m, ATOM_index));
        // The reported index is clamped into [0, len], so an odd exec cannot place a replacement
        // outside the string.
        double posd = std::max(std::min(to_integer(idx.v), (double)f->len), 0.0);
        uint32_t pos = (uint32_t)posd;
        std::vector<JsValue> caps;
        struct ReleaseCaps {
            std::vector<JsValue>& v;
            ~ReleaseCaps() { qor_values_release(v); }
        } release_caps{caps};
        // Captures other than undefined are converted to strings once here, and both the replacer
        // and the template read these strings.
        for (int i = 1; i <= ncap; ++i) {
            JsValue cv = qor_get_index(m, (uint32_t)i);
            if (cv.tag != JS_UNDEFINED) {
                JsValue sv = to_string(cv);
                js_dispose_value(&cv);
                cv = sv;
            }
            caps.push_back(cv);
        }
        Owned groups(js_get_atom(m, g_atom_groups));
        StrBuilder rep;
        if (functional) {
            std::vector<JsValue> args;
            cell_retain(matched.s);
            args.push_back(str_value(matched.s));
            for (JsValue cv : caps) args.push_back(js_clone_value(cv));
            args.push_back(js_mk_num(pos));
            cell_retain(f);
            args.push_back(str_value(f));
            if (groups.v.tag != JS_UNDEFINED) args.push_back(js_clone_value(groups.v));
            Owned res(call_replacer(replace_value, args));
            rep.value(res.v);
        } else {
            auto cap = [&](int i, StrBuilder& sb) {
                if (caps[(size_t)i - 1].tag != JS_UNDEFINED) sb.value(caps[(size_t)i - 1]);
            };
            // The groups value is converted to an object, and each $<name> reads that property;
            // undefined appends nothing.
            if (groups.v.tag != JS_UNDEFINED) {
                Owned gobj(JsValue{});
                gobj.v = obj_value(to_object(groups.v));
                auto named = [&](JsString* name, StrBuilder& sb) {
                    cell_retain(name);
                    Owned key(str_value(name));
                    Owned v(js_obj_get(gobj.v, key.v));
                    if (v.v.tag != JS_UNDEFINED) sb.value(v.v);
                };
                substitute(rep, tmpl.s, f, pos, matched.s->len, ncap, cap, &named);
            } else {
                substitute(rep, tmpl.s, f, pos, matched.s->len, ncap, cap,
                           static_cast<void (*)(JsString*, StrBuilder&)>(nullptr));
            }
        }
        // A result that starts before the end of the previous replacement is skipped, so
        // overlapping or out-of-order results from a custom exec never copy text twice.
        if (pos >= next) {
            b.str_range(f, next, pos);
            OwnedStr piece(rep.finish());
            b.str(piece.s);
            next = pos + matched.s->len;
        }
    }
    if (next < f->len) b.str_range(f, next, f->len);
    return b.finish_value();
}

// ---- Symbol.split ----

JsValue split_fast(JsRegExpObj* r, JsString* f, double lim) {
    // A limit of 0 gives []. On an empty subject, a match at 0 gives []; otherwise the result is
    // [""].
    RxProgram* p = r->prog;
    JsArray* out = arr_alloc(0);
    Owned res(arr_value(out));
    if (lim == 0) return res.take();
    Captures c;
    uint32_t size = f->len;
    if (size == 0) {
        if (!run(p, f, 0, &c) || c.start() != 0) {
            cell_retain(f);
            arr_push(out, str_value(f));
        }
        return res.take();
    }
    bool unicode = p->flags & RXF_U;
    uint32_t pos = 0, q = 0;
    while (q < size) {
        // A match starting at or past the end stops the loop, and the tail is pushed after the
        // loop.
        if (!search(p, f, q, &c) || c.start() >= size) break;
        uint32_t e = std::min(c.end(), size);
        // An empty match at the start of the current piece would produce an empty piece, so the
        // search moves one position on instead. Example: /(?:)/ on "ab" skips 0, splits at 1 and
        // yields ["a", "b"].
        if (e == pos) {
            q = advance_index(f, c.start(), unicode);
            continue;
        }
        arr_push(out, str_value(str_substring(f, pos, c.start())));
        // The limit is checked after every push, captures included, so the result never exceeds
        // it.
        if (out->len == lim) return res.take();
        pos = e;
        for (int i = 1; i < c.n; ++i) {
            arr_push(out, capture_value(f, c, i));
            if (out->len == lim) return res.take();
        }
        q = pos;
    }
    arr_push(out, str_value(str_substring(f, pos, size)));
    return res.take();
}

JsValue sym_split(int argc, JsValue* argv) {
    JsValue rx = this_object("RegExp.prototype.@@split");
    OwnedStr s(arg_string(argc, argv, 0));
    JsString* f = str_flat(s.s);
    JsValue limit = arg(argc, argv, 1);
    JsRegExpObj* fast = pristine(rx);
    if (fast) {
        // An undefined limit means 2^32 - 1; any other value is converted to uint32, so -1 also
        // means 2^32 - 1.
        double lim = limit.tag == JS_UNDEFINED ? 4294967295.0 : (double)(uint32_t)js_dbl_to_int32(to_number(limit));
        return split_fast(fast, f, lim);
    }
    Owned ctor(species_constructor(rx));
    Owned fl(js_get_atom(rx, ATOM_flags));
    OwnedStr flags(to_jsstring(fl.v));
    std::string ft;
    str_to_utf8(flags.s, ft);
    bool unicode = ft.find('u') != std::string::npos || ft.find('v') != std::string::npos;
    // The splitter is built with y added, so each exec tests only position q.
    if (ft.find('y') == std::string::npos) ft += 'y';
    JsValue cargs[2] = {rx, qor_str_utf8(ft)};
    Owned nf(cargs[1]);
    Owned splitter(fn_construct(ctor.v, nullptr, 2, cargs));
    // The limit is converted after the splitter is built, so a valueOf on the limit runs after the
    // species constructor.
    double lim = limit.tag == JS_UNDEFINED ? 4294967295.0 : (double)(uint32_t)js_dbl_to_int32(to_number(limit));
    JsArray* out = arr_alloc(0);
    Owned res(arr_value(out));
    if (lim == 0) return res.take();
    uint32_t size = f->len;
    if (size == 0) {
        Owned z(regexp_exec(splitter.v, f));
        if (z.v.tag == JS_NULL) {
            cell_retain(f);
            arr_push(out, str_value(f));
        }
        return res.take();
    }
    uint32_t p = 0, q = 0;
    while (q < size) {
        set_last_index(splitter.v, q);
        Owned z(regexp_exec(splitter.v, f));
        if (z.v.tag == JS_NULL) {
            q = advance_index(f, q, unicode);
            continue;
        }
        // With y, a match begins exactly at q, so q ends the piece and the splitter's lastIndex,
        // clamped to the size, is where the next piece starts.
        uint32_t e = (uint32_t)std::min(get_last_index(splitter.v), (double)size);
        if (e == p) {
            q = advance_index(f, q, unicode);
            continue;
        }
        arr_push(out, str_value(str_substring(f, p, q)));
        if (out->len == lim) return res.take();
        p = e;
        uint64_t n = qor_length_of(z.v);
        for (uint64_t i = 1; i < n; ++i) {
            // Captures come from the result array by index; qor_get_index's value goes straight
            // into the output.
            arr_push(out, qor_get_index(z.v, (uint32_t)i));
            if (out->len == lim) return res.take();
        }
        q = p;
    }
    arr_push(out, str_value(str_substring(f, p, size)));
    return res.take();
}

// ---- Symbol.matchAll and the RegExp String Iterator ----

enum : uint8_t { RSI_GLOBAL = 1, RSI_UNICODE = 2 };

// The matcher comes from the species constructor with the same flags, and gets the receiver's
// lastIndex, so iterating leaves rx untouched.
JsValue sym_match_all(int argc, JsValue* argv) {
    JsValue rx = this_object("RegExp.prototype.@@matchAll");
    OwnedStr s(arg_string(argc, argv, 0));
    Owned ctor(species_constructor(rx));
    Owned fl(js_get_atom(rx, ATOM_flags));
    OwnedStr flags(to_jsstring(fl.v));
    JsValue cargs[2] = {rx, str_value(flags.s)};
    Owned matcher(fn_construct(ctor.v, nullptr, 2, cargs));
    set_last_index(matcher.v, get_last_index(rx));
    std::string ft;
    str_to_utf8(flags.s, ft);
    uint8_t what = 0;
    if (ft.find('g') != std::string::npos) what |= RSI_GLOBAL;
    if (ft.find('u') != std::string::npos || ft.find('v') != std::string::npos) what |= RSI_UNICODE;
    // State array: [matcher, subject]. regexp_iter_next reads slots 0 and 1 and clears the whole
    // state once done.
    JsArray* state = arr_alloc(2);
    arr_push(state, matcher.take());
    cell_retain(s.s);
    arr_push(state, str_value(s.s));
    JsIterObj* it = static_cast<JsIterObj*>(
        obj_alloc(sizeof(JsIterObj), K_ITERATOR, proto_obj(QOR_PROTO_REGEXP_STRING_ITERATOR)));
    it->target = arr_value(state);
    it->source = IT_REGEXP;
    it->what = what;
    return obj_value(it);
}

} // namespace

// An undefined target means iteration has finished, so the call returns false.
bool regexp_iter_next(JsIterObj* it, JsValue* out) {
    JsValue state = it->target;
    if (state.tag == JS_UNDEFINED) return false;
    // The extra reference keeps the matcher and subject alive while exec runs, since the target
    // may be cleared during the call.
    Owned keep(js_clone_value(state));
    JsArray* a = static_cast<JsArray*>(state.as.obj);
    JsValue rx = a->elems[0];
    JsString* f = str_flat(a->elems[1].as.str);
    JsValue m = regexp_exec(rx, f);
    if (m.tag == JS_NULL) {
        JsValue t = it->target;
        it->target = JsValue();
        js_dispose_value(&t);
        return false;
    }
    // In global mode the iterator keeps going, and an empty match moves lastIndex on. Otherwise
    // the state is cleared after the first result, so the next call ends.
    if (it->what & RSI_GLOBAL) {
        Owned m0(qor_get_index(m, 0));
        OwnedStr ms(to_jsstring(m0.v));
        if (ms.s->len == 0)
            set_last_index(rx, advance_index(f, (uint32_t)std::min(get_last_index(rx), 4294967294.0), it->what & RSI_UNICODE));
    } else {
        JsValue t = it->target;
        it->target = JsValue();
        js_dispose_value(&t);
    }
    *out = m;
    return true;
}

// Drops the object's program reference and clears the pointer, so a second call does nothing.
void regexp_release(JsRegExpObj* r) {
    if (r->prog) program_release(r->prog);
    r->prog = nullptr;
}

// ---- literals ----

JsValue js_regexp_at(JsRegExpSite* site, const char* src, size_t n, const char* flags) {
    // A literal can be evaluated before the runtime exists, so initialisation is run on first use.
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    RxProgram* p = static_cast<RxProgram*>(site->prog);
    // The first evaluation of a literal site compiles it. The literal text serves as both pattern
    // and source: the retain gives compile the reference it adopts, while OwnedStr keeps its own.
    // The source is made immortal, and the site keeps the program's initial reference, so each
    // later evaluation only builds a new object sharing that program.
    if (QOR_UNLIKELY(!p)) {
        OwnedStr pattern(str_from_utf8(src, n));
        OwnedStr ft(str_from_utf8(flags, std::strlen(flags)));
        int f = parse_flags(ft.s);
        if (f < 0) throw_error_str(QOR_SYNTAX_ERROR, "Invalid regular expression flags");
        cell_retain(pattern.s);
        p = compile(pattern.s, pattern.s, f);
        immortalize(p->source);
        site->prog = p; // the site keeps its reference for the whole run
    }
    return regexp_object(p, g_regexp_proto);
}

// RegExp.$1 ... as the last match tells them: "" for a group that did not take part, and before any match.
JsValue legacy_range(int32_t from, int32_t to) {
    // Returns "" before any match, for a group that took no part (-1), or when the range is
    // reversed.
    if (!g_legacy.subject || from < 0 || to < from) {
        cell_retain(str_empty());
        return str_value(str_empty());
    }
    return str_value(str_substring(g_legacy.subject, (uint32_t)from, (uint32_t)to));
}
// Reads pair I: 0 is the whole match, 1 to 9 the groups.
template <int I>
JsValue legacy_group(int, JsValue*) { return legacy_range(g_legacy.at[2 * I], g_legacy.at[2 * I + 1]); }
JsValue legacy_last_paren(int, JsValue*) { return legacy_range(g_legacy.last[0], g_legacy.last[1]); }
// leftContext is the text before the match and rightContext the text after it, up to the subject's
// length; before any match both give "".
JsValue legacy_left(int, JsValue*) { return legacy_range(0, g_legacy.at[0]); }
JsValue legacy_right(int, JsValue*) {
    return legacy_range(g_legacy.at[1], g_legacy.subject ? (int32_t)g_legacy.subject->len : -1);
}
// input is "" until a match or an assignment sets it.
JsValue legacy_input(int, JsValue*) {
    if (!g_legacy.input) return legacy_range(-1, -1);
    cell_retain(g_legacy.input);
    return str_value(g_legacy.input);
}
// RegExp.input = s changes what input tells; the other statics still read the last match.
JsValue legacy_set_input(int argc, JsValue* argv) {
    OwnedStr s(to_jsstring(arg(argc, argv, 0)));
    legacy_hold(&g_legacy.input, str_flat(s.s));
    return JsValue();
}
// The other statics accept an assignment and ignore it.
JsValue legacy_set_nothing(int, JsValue*) { return JsValue(); }

void init_regexp() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);
    JsObject* rp = obj_new_plain(op);
    g_regexp_proto = rp;
    JsFunction* ctor = make_ctor("RegExp", 2, regexp_call, regexp_hook, QOR_PROTO_REGEXP, rp);
    g_regexp_ctor = ctor;
    // Recorded so that pristine and regexp_exec can spot a replaced exec by its native pointer.
    g_builtin_exec = proto_exec;
    g_atom_exec = atom_of_cstr("exec", 4);
    g_atom_groups = atom_of_cstr("groups", 6);
    g_atom_indices = atom_of_cstr("indices", 7);
    // The getter is made immortal, so it stays alive for the whole run.
    JsFunction* species = fn_new_native(regexp_species, atom_of_cstr("get [Symbol.species]", 20), 0, false);
    immortalize(species);
    obj_define_accessor(ctor, sym_atom(SYM_species), obj_value(species), JsValue(), QOR_PROP_CONFIGURABLE);
    static const MethodDef methods[] = {
        {"exec", proto_exec, 1},
        {"test", proto_test, 1},
        {"toString", proto_to_string, 0},
        {"compile", proto_compile, 2},
        {nullptr, nullptr, 0},
    };
    define_methods(rp, methods);
    define_getter(rp, "dotAll", flag_getter<RXF_S>);
    define_getter(rp, "flags", proto_flags);
    define_getter(rp, "global", flag_getter<RXF_G>);
    define_getter(rp, "hasIndices", flag_getter<RXF_D>);
    define_getter(rp, "ignoreCase", flag_getter<RXF_I>);
    define_getter(rp, "multiline", flag_getter<RXF_M>);
    define_getter(rp, "source", proto_source);
    define_getter(rp, "sticky", flag_getter<RXF_Y>);
    define_getter(rp, "unicode", flag_getter<RXF_U>);
    define_getter(rp, "unicodeSets", unicode_sets_getter);
    define_method_atom(rp, sym_atom(SYM_match), sym_match, 1, "[Symbol.match]");
    define_method_atom(rp, sym_atom(SYM_matchAll), sym_match_all, 1, "[Symbol.matchAll]");
    define_method_atom(rp, sym_atom(SYM_replace), sym_replace, 2, "[Symbol.replace]");
    define_method_atom(rp, sym_atom(SYM_search), sym_search, 1, "[Symbol.search]");
    define_method_atom(rp, sym_atom(SYM_split), sym_split, 2, "[Symbol.split]");
    // Each legacy static and its short alias share one getter and setter, so both names always
    // agree.
    define_getter(ctor, "input", legacy_input, legacy_set_input);
    define_getter(ctor, "$_", legacy_input, legacy_set_input);
    define_getter(ctor, "lastMatch", legacy_group<0>, legacy_set_nothing);
    define_getter(ctor, "$&", legacy_group<0>, legacy_set_nothing);
    define_getter(ctor, "lastParen", legacy_last_paren, legacy_set_nothing);
    define_getter(ctor, "$+", legacy_last_paren, legacy_set_nothing);
    define_getter(ctor, "leftContext", legacy_left, legacy_set_nothing);
    define_getter(ctor, "$`", legacy_left, legacy_set_nothing);
    define_getter(ctor, "rightContext", legacy_right, legacy_set_nothing);
    define_getter(ctor, "$'", legacy_right, legacy_set_nothing);
    define_getter(ctor, "$1", legacy_group<1>, legacy_set_nothing);
    define_getter(ctor, "$2", legacy_group<2>, legacy_set_nothing);
    define_getter(ctor, "$3", legacy_group<3>, legacy_set_nothing);
    define_getter(ctor, "$4", legacy_group<4>, legacy_set_nothing);
    define_getter(ctor, "$5", legacy_group<5>, legacy_set_nothing);
    define_getter(ctor, "$6", legacy_group<6>, legacy_set_nothing);
    define_getter(ctor, "$7", legacy_group<7>, legacy_set_nothing);
    define_getter(ctor, "$8", legacy_group<8>, legacy_set_nothing);
    define_getter(ctor, "$9", legacy_group<9>, legacy_set_nothing);
    register_global("RegExp", obj_value(ctor), QOR_G_RegExp);
}
