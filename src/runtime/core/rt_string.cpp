// Strings: Latin-1 or UTF-16 storage, ropes for concatenation, UTF-8 in and out, and the atom table
// (interned property keys).
//
// A string stores one byte per unit while every unit is below 0x100, two otherwise, so `length`, `s[i]`
// and slices are O(1). `a + b` of a result of 64 units or more is a rope node (O(1)); the first
// operation that needs characters flattens it into one buffer, iteratively, and drops the children.
#include "rt_impl.h"

#include <algorithm>

namespace {

// Concatenations whose total length is below this many units are copied into a flat string at
// once. At or above it, a rope node is made instead.
const uint32_t kRopeMin = 64;
// Upper bound on any string's length in units. Every allocation path and StrBuilder::grow throw a
// RangeError above it.
const uint32_t kMaxStringLength = (1u << 30) - 25;

// Shared immortal empty string, set up by init_strings. Every constructor that is given zero units
// returns it, retained, instead of allocating.
JsString* g_empty = nullptr;
// Immortal decimal strings for 0..1023, filled by init_strings through str_small_int. Each one
// carries its index atom already.
JsString* g_small_ints[1024];

// ---- atom table and intern table ----

JsCell** g_atoms = nullptr;
// Next free atom number, which is also the count of used slots in g_atoms. Starting at 1 keeps 0
// free to mean ATOM_NONE.
uint32_t g_natoms = 1; // atom 0 is "none"
uint32_t g_atoms_cap = 0;

// Open-addressing hash set of interned key strings, probed linearly by their cached hash. Empty
// slots are null.
JsString** g_intern = nullptr;
uint32_t g_intern_cap = 0; // power of two
uint32_t g_intern_n = 0;

// Stores a string or symbol cell under the next atom number and returns that number. The array
// starts at 1024 slots and doubles when full. An allocation failure aborts the process.
JsAtom atom_add(JsCell* c) {
    if (g_natoms >= g_atoms_cap) {
        uint32_t cap = g_atoms_cap ? g_atoms_cap * 2 : 1024;
        void* p = std::realloc(g_atoms, cap * sizeof(JsCell*));
        if (!p) std::abort();
        g_atoms = static_cast<JsCell**>(p);
        g_atoms_cap = cap;
    }
    g_atoms[g_natoms] = c;
    return g_natoms++;
}

// Doubles the intern table, or starts it at 2048 slots, and reinserts every entry by its stored
// hash. This relies on each entry's hash already being computed, which atom_intern ensures before
// inserting.
void intern_grow() {
    uint32_t cap = g_intern_cap ? g_intern_cap * 2 : 2048;
    JsString** t = static_cast<JsString**>(std::calloc(cap, sizeof(JsString*)));
    if (!t) std::abort();
    for (uint32_t i = 0; i < g_intern_cap; ++i) {
        JsString* s = g_intern[i];
        if (!s) continue;
        // Masking works because the capacity is always a power of two. For example, hash 0x12345
        // in 2048 slots gives slot 0x345.
        uint32_t h = s->hash & (cap - 1);
        while (t[h]) h = (h + 1) & (cap - 1);
        t[h] = s;
    }
    std::free(g_intern);
    g_intern = t;
    g_intern_cap = cap;
}

// Finds the interned string equal to flat f, or null.
JsString* intern_lookup(JsString* f) {
    // Before the first insert the table has no slots, so nothing can be found.
    if (!g_intern_cap) return nullptr;
    uint32_t h = str_hash(f);
    uint32_t i = h & (g_intern_cap - 1);
    while (JsString* s = g_intern[i]) {
        // The cheap hash and length checks come first. The unit comparison runs only on a likely
        // match.
        if (s->hash == h && s->len == f->len && str_equal(s, f)) return s;
        i = (i + 1) & (g_intern_cap - 1);
    }
    return nullptr;
}

void intern_insert(JsString* s) {
    // Keeps the table at most half full, which guarantees probing always reaches a null slot. With
    // 2048 slots, the insert that would make 1025 entries grows the table first.
    if ((g_intern_n + 1) * 2 > g_intern_cap) intern_grow();
    uint32_t i = s->hash & (g_intern_cap - 1);
    while (g_intern[i]) i = (i + 1) & (g_intern_cap - 1);
    g_intern[i] = s;
    ++g_intern_n;
}

// Tests eight bytes per step by masking the top bit of each byte, then checks the leftover bytes
// one at a time.
inline bool is_ascii_run(const unsigned char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

// Decodes one UTF-8 sequence at p (n bytes left). Invalid bytes give U+FFFD and advance by one.
// Encoded surrogates (ED A0..BF xx) are accepted as code units.
uint32_t utf8_next(const unsigned char* p, size_t n, size_t* adv) {
    // Lead bytes C0 and C1 fail every branch, so they give U+FFFD. Any encoding they start would
    // be overlong.
    unsigned c = p[0];
    if (c < 0x80) {
        *adv = 1;
        return c;
    }
    if (c >= 0xC2 && c <= 0xDF && n >= 2 && (p[1] & 0xC0) == 0x80) {
        *adv = 2;
        return ((c & 0x1F) << 6) | (p[1] & 0x3F);
    }
    // For example, E2 82 AC gives 0x20AC. The cp >= 0x800 check rejects overlong three-byte forms
    // such as E0 80 80.
    if (c >= 0xE0 && c <= 0xEF && n >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        uint32_t cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (cp >= 0x800) {
            *adv = 3;
            return cp;
        }
    }
    // Four-byte forms must decode to 0x10000..0x10FFFF. Anything else, like a truncated sequence,
    // falls through to U+FFFD.
    if (c >= 0xF0 && c <= 0xF4 && n >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
        (p[3] & 0xC0) == 0x80) {
        uint32_t cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            *adv = 4;
            return cp;
        }
    }
    *adv = 1;
    return 0xFFFD;
}

} // namespace

// ---- allocation ----

JsString* str_alloc8(uint32_t len) {
    // The returned string has a reference count of 1, owned by the caller. Its hash and atom start
    // at 0, meaning not yet computed.
    if (len > kMaxStringLength) qor_throw_range_error("Invalid string length");
    JsString* s = static_cast<JsString*>(rt_alloc(sizeof(JsString) + len + 1));
    s->rc = 1;
    s->kind = K_STR8;
    s->flags = 0;
    s->extra = 0;
    s->len = len;
    s->hash = 0;
    s->atom = 0;
    // One extra byte is allocated and zeroed past the last unit of 8-bit strings. The 16-bit
    // variant below gets no such terminator.
    str8w(s)[len] = 0;
    return s;
}

JsString* str_alloc16(uint32_t len) {
    if (len > kMaxStringLength) qor_throw_range_error("Invalid string length");
    JsString* s = static_cast<JsString*>(rt_alloc(sizeof(JsString) + (size_t)len * 2));
    s->rc = 1;
    s->kind = K_STR16;
    s->flags = 0;
    s->extra = 0;
    s->len = len;
    s->hash = 0;
    s->atom = 0;
    return s;
}

JsValue str_value(JsString* s) { return js_mk_cell(JS_STRING, s); }

JsString* str_empty() { return g_empty; }

JsString* str_from_latin1(const uint8_t* p, size_t n) {
    // Zero length returns the shared empty string, retained, rather than a new allocation.
    if (n == 0) {
        cell_retain(g_empty);
        return g_empty;
    }
    // Clamping to one past the limit makes str_alloc8 throw for oversized input. A plain cast of a
    // size above 32 bits could wrap to a small length.
    JsString* s = str_alloc8((uint32_t)std::min<size_t>(n, (size_t)kMaxStringLength + 1));
    std::memcpy(str8w(s), p, n);
    return s;
}

JsString* str_from_ascii(const char* s) { return str_from_latin1(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }

// UTF-16 input whose units all fit in a byte is stored as Latin-1. Only input with a unit above
// 0xFF keeps two bytes per unit.
JsString* str_from_utf16(const uint16_t* p, size_t n) {
    bool narrow = true;
    for (size_t i = 0; i < n; ++i)
        if (p[i] > 0xFF) {
            narrow = false;
            break;
        }
    if (narrow) {
        if (n == 0) {
            cell_retain(g_empty);
            return g_empty;
        }
        JsString* s = str_alloc8((uint32_t)n);
        for (size_t i = 0; i < n; ++i) str8w(s)[i] = (uint8_t)p[i];
        return s;
    }
    JsString* s = str_alloc16((uint32_t)n);
    std::memcpy(str16w(s), p, n * 2);
    return s;
}

JsString* str_from_utf8(const char* text, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // Pure ASCII is copied directly. Otherwise a first pass counts units and width, and a second
    // pass decodes into a buffer of exactly that size.
    if (is_ascii_run(p, n)) return str_from_latin1(p, n);
    // count units and width
    size_t units = 0;
    bool wide = false;
    for (size_t i = 0; i < n;) {
        size_t adv;
        uint32_t cp = utf8_next(p + i, n - i, &adv);
        i += adv;
        // Code points above the BMP need a surrogate pair, so they count as two units and force
        // 16-bit storage.
        if (cp >= 0x10000) {
            units += 2;
            wide = true;
        } else {
            units += 1;
            // Invalid bytes decode to U+FFFD, which is above 0xFF, so any malformed input also
            // takes the 16-bit path.
            if (cp > 0xFF) wide = true;
        }
    }
    if (units > kMaxStringLength) qor_throw_range_error("Invalid string length");
    // Here every decoded value is at most 0xFF. For example, C3 A9 decodes to 0xE9 and is stored
    // as one byte.
    if (!wide) {
        JsString* s = str_alloc8((uint32_t)units);
        uint8_t* d = str8w(s);
        for (size_t i = 0; i < n;) {
            size_t adv;
            *d++ = (uint8_t)utf8_next(p + i, n - i, &adv);
            i += adv;
        }
        return s;
    }
    JsString* s = str_alloc16((uint32_t)units);
    uint16_t* d = str16w(s);
    for (size_t i = 0; i < n;) {
        size_t adv;
        uint32_t cp = utf8_next(p + i, n - i, &adv);
        i += adv;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair. For U+1F600: 0xF600 >> 10 is 0x3D, giving D83D, and
            // the low ten bits 0x200 give DE00.
            cp -= 0x10000;
            *d++ = (uint16_t)(0xD800 + (cp >> 10));
            *d++ = (uint16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            *d++ = (uint16_t)cp;
        }
    }
    return s;
}

// ---- ropes ----

JsString* str_concat(JsString* a, JsString* b) {
    // An empty operand returns the other operand retained, so no node is built.
    if (a->len == 0) {
        cell_retain(b);
        return b;
    }
    if (b->len == 0) {
        cell_retain(a);
        return a;
    }
    uint64_t total = (uint64_t)a->len + b->len;
    if (total > kMaxStringLength) qor_throw_range_error("Invalid string length");
    // Short results are copied flat. The result is 8-bit unless either flattened operand is
    // 16-bit, and str_at reads units of either width.
    if (total < kRopeMin) {
        JsString* fa = str_flat(a);
        JsString* fb = str_flat(b);
        bool wide = fa->kind == K_STR16 || fb->kind == K_STR16;
        JsString* r;
        if (!wide) {
            r = str_alloc8((uint32_t)total);
            std::memcpy(str8w(r), str8(fa), fa->len);
            std::memcpy(str8w(r) + fa->len, str8(fb), fb->len);
        } else {
            r = str_alloc16((uint32_t)total);
            uint16_t* d = str16w(r);
            for (uint32_t i = 0; i < fa->len; ++i) *d++ = str_at(fa, i);
            for (uint32_t i = 0; i < fb->len; ++i) *d++ = str_at(fb, i);
        }
        return r;
    }
    // (x + small) + small: merge the two small pieces, so building a string by appends keeps one rope
    // node per ~64 units instead of one per append.
    if (a->kind == K_ROPE && b->len < kRopeMin / 2) {
        JsRope* ra = static_cast<JsRope*>(a);
        // This applies only while the rope has not been flattened, because flattening releases its
        // children.
        if (!ra->flat && ra->right->len + b->len < kRopeMin) {
            JsString* tail = str_concat(ra->right, b);
            JsRope* r = static_cast<JsRope*>(rt_alloc(sizeof(JsRope)));
            r->rc = 1;
            r->kind = K_ROPE;
            r->flags = 0;
            // The new node's left child is retained, since the old rope keeps its own reference.
            // The tail is a fresh string this node owns.
            r->extra = (ra->left->kind == K_STR16 || tail->kind == K_STR16 || ra->extra) ? 1 : 0;
            r->len = (uint32_t)total;
            r->hash = 0;
            r->atom = 0;
            cell_retain(ra->left);
            r->left = ra->left;
            r->right = tail;
            r->flat = nullptr;
            return r;
        }
    }
    JsRope* r = static_cast<JsRope*>(rt_alloc(sizeof(JsRope)));
    r->rc = 1;
    r->kind = K_ROPE;
    r->flags = 0;
    // extra: 1 when some part is (or may be) 16-bit
    auto wide_of = [](JsString* s) -> int {
        if (s->kind == K_STR16) return 1;
        if (s->kind == K_ROPE) return s->extra ? 1 : 0;
        return 0;
    };
    // Both children are retained because the node now holds its own references to them.
    r->extra = (uint16_t)(wide_of(a) | wide_of(b));
    r->len = (uint32_t)total;
    r->hash = 0;
    r->atom = 0;
    cell_retain(a);
    cell_retain(b);
    r->left = a;
    r->right = b;
    r->flat = nullptr;
    return r;
}

JsString* str_flatten_slow(JsString* s) {
    JsRope* root = static_cast<JsRope*>(s);
    // Once flattened, a rope keeps its flat copy, so later calls return it directly.
    if (root->flat) return root->flat;
    bool wide = root->extra != 0;
    JsString* out = wide ? str_alloc16(root->len) : str_alloc8(root->len);
    // Fill from the right end; an explicit stack instead of recursion.
    std::vector<JsString*> stack;
    // The left child is pushed before the right, so the right is popped first. Each leaf's units
    // are written just below the previous leaf's, moving from the end of the buffer toward the
    // start.
    stack.push_back(root);
    uint32_t pos = root->len;
    while (!stack.empty()) {
        JsString* n = stack.back();
        stack.pop_back();
        if (n->kind == K_ROPE) {
            JsRope* r = static_cast<JsRope*>(n);
            // Inner ropes that were flattened earlier contribute their cached flat copy instead of
            // their children.
            if (r->flat) {
                n = r->flat;
            } else {
                stack.push_back(r->left);
                stack.push_back(r->right);
                continue;
            }
        }
        pos -= n->len;
        // When the root's flag is clear, no part is 16-bit, so every leaf can be copied byte for
        // byte.
        if (!wide) {
            std::memcpy(str8w(out) + pos, str8(n), n->len);
        } else if (n->kind == K_STR16) {
            std::memcpy(str16w(out) + pos, str16(n), (size_t)n->len * 2);
        } else {
            uint16_t* d = str16w(out) + pos;
            const uint8_t* q = str8(n);
            for (uint32_t i = 0; i < n->len; ++i) d[i] = q[i];
        }
    }
    // After flattening, the root drops its children and keeps only the flat copy. Inner nodes can
    // then be freed once nothing else references them.
    JsString* l = root->left;
    JsString* r = root->right;
    root->left = nullptr;
    root->right = nullptr;
    root->flat = out;
    if (--l->rc == 0) js_free_cell(l);
    if (--r->rc == 0) js_free_cell(r);
    return out;
}

JsString* str_substring(JsString* s, uint32_t from, uint32_t to) {
    // An end past the length is clamped. An empty or reversed range gives the shared empty string,
    // and the full range returns the same string retained.
    if (to > s->len) to = s->len;
    if (from >= to) {
        cell_retain(g_empty);
        return g_empty;
    }
    if (from == 0 && to == s->len) {
        cell_retain(s);
        return s;
    }
    JsString* f = str_flat(s);
    uint32_t n = to - from;
    if (f->kind == K_STR8) {
        if (n == 1) return str_from_latin1(str8(f) + from, 1);
        JsString* r = str_alloc8(n);
        std::memcpy(str8w(r), str8(f) + from, n);
        return r;
    }
    // Slices of 16-bit strings go through str_from_utf16, so a slice whose units all fit in a byte
    // comes back as Latin-1.
    return str_from_utf16(str16(f) + from, n);
}

// ---- comparison ----

uint32_t str_hash(JsString* s) {
    // A stored hash of 0 means not yet computed. That is why a computed 0 is changed to 1 below.
    if (s->hash) return s->hash;
    JsString* f = str_flat(s);
    // This is 32-bit FNV-1a over code units. The same units hash the same whether they are stored
    // 8-bit or 16-bit, so equal strings of different widths match in the intern table.
    uint32_t h = 2166136261u;
    if (f->kind == K_STR8) {
        const uint8_t* p = str8(f);
        for (uint32_t i = 0; i < f->len; ++i) h = (h ^ p[i]) * 16777619u;
    } else {
        const uint16_t* p = str16(f);
        for (uint32_t i = 0; i < f->len; ++i) h = (h ^ p[i]) * 16777619u;
    }
    if (h == 0) h = 1;
    s->hash = h;
    // The hash is also cached on the flat copy, so a later lookup through it skips the loop.
    if (f != s) f->hash = h;
    return h;
}

bool str_equal(JsString* a, JsString* b) {
    if (a == b) return true;
    if (a->len != b->len) return false;
    // The hashes can only disagree when both are computed. A stored 0 means unknown and gives no
    // answer.
    if (a->hash && b->hash && a->hash != b->hash) return false;
    // Non-index atoms are unique per content through the intern table, so comparing atom numbers
    // decides equality without reading units.
    if (a->atom && b->atom && !atom_is_index(a->atom) && !atom_is_index(b->atom)) return a->atom == b->atom;
    JsString* fa = str_flat(a);
    JsString* fb = str_flat(b);
    if (fa->kind == fb->kind) {
        size_t bytes = fa->kind == K_STR8 ? fa->len : (size_t)fa->len * 2;
        // With equal storage width, the memory right after the two headers is compared as raw
        // bytes.
        return std::memcmp(fa + 1, fb + 1, bytes) == 0;
    }
    for (uint32_t i = 0; i < fa->len; ++i)
        if (str_at(fa, i) != str_at(fb, i)) return false;
    return true;
}

// Orders by UTF-16 code unit, with a proper prefix sorting first. Comparing unsigned bytes with
// memcmp gives the same order for two Latin-1 strings.
int str_compare(JsString* a, JsString* b) {
    if (a == b) return 0;
    JsString* fa = str_flat(a);
    JsString* fb = str_flat(b);
    uint32_t n = std::min(fa->len, fb->len);
    if (fa->kind == K_STR8 && fb->kind == K_STR8) {
        int c = std::memcmp(str8(fa), str8(fb), n);
        if (c) return c < 0 ? -1 : 1;
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t x = str_at(fa, i), y = str_at(fb, i);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return fa->len < fb->len ? -1 : (fa->len > fb->len ? 1 : 0);
}

int64_t str_index_of(JsString* s, JsString* needle, uint32_t from) {
    JsString* f = str_flat(s);
    JsString* n = str_flat(needle);
    // An empty needle matches at from, clamped to the haystack length.
    if (n->len == 0) return from <= f->len ? from : f->len;
    if (n->len > f->len) return -1;
    uint32_t last = f->len - n->len;
    if (f->kind == K_STR8 && n->kind == K_STR8) {
        const uint8_t* h = str8(f);
        const uint8_t* nd = str8(n);
        for (uint32_t i = from; i <= last; ++i) {
            // memchr jumps to the next position holding the needle's first byte, searching only up
            // to the last start that could still fit. For haystack "abcabd" and needle "abd", it
            // tries 0, fails, then finds 3.
            const void* p = std::memchr(h + i, nd[0], last - i + 1);
            if (!p) return -1;
            i = (uint32_t)(static_cast<const uint8_t*>(p) - h);
            if (std::memcmp(h + i, nd, n->len) == 0) return i;
        }
        return -1;
    }
    uint16_t first = str_at(n, 0);
    for (uint32_t i = from; i <= last; ++i) {
        if (str_at(f, i) != first) continue;
        uint32_t k = 1;
        while (k < n->len && str_at(f, i + k) == str_at(n, k)) ++k;
        if (k == n->len) return i;
    }
    return -1;
}

int64_t str_last_index_of(JsString* s, JsString* needle, int64_t from) {
    JsString* f = str_flat(s);
    JsString* n = str_flat(needle);
    if (n->len > f->len) return -1;
    // The search starts at the lower of from and the last possible start, then walks backward. A
    // negative from returns -1 without searching.
    int64_t start = std::min<int64_t>(from, (int64_t)f->len - n->len);
    for (int64_t i = start; i >= 0; --i) {
        uint32_t k = 0;
        while (k < n->len && str_at(f, (uint32_t)i + k) == str_at(n, k)) ++k;
        if (k == n->len) return i;
    }
    return -1;
}

// ---- UTF-8 out ----

void str_to_utf8(JsString* s, std::string& out) {
    JsString* f = str_flat(s);
    if (f->kind == K_STR8) {
        const uint8_t* p = str8(f);
        // A Latin-1 byte of 0x80 or more becomes two UTF-8 bytes. For example, 0xE9 becomes C3 A9.
        if (is_ascii_run(p, f->len)) {
            out.append(reinterpret_cast<const char*>(p), f->len);
            return;
        }
        for (uint32_t i = 0; i < f->len; ++i) {
            uint8_t c = p[i];
            if (c < 0x80) {
                out.push_back((char)c);
            } else {
                out.push_back((char)(0xC0 | (c >> 6)));
                out.push_back((char)(0x80 | (c & 0x3F)));
            }
        }
        return;
    }
    const uint16_t* p = str16(f);
    for (uint32_t i = 0; i < f->len; ++i) {
        uint32_t c = p[i];
        // A high surrogate followed by a low surrogate combines into one code point: D83D DE00
        // gives 0x1F600. A surrogate without a partner becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < f->len && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        utf8_append(out, c);
    }
}

// Writes 1 to 4 bytes depending on the range of c, with no check for surrogates or values above
// 0x10FFFF. Callers in this file pass only values already in range.
void utf8_append(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back((char)c);
    } else if (c < 0x800) {
        out.push_back((char)(0xC0 | (c >> 6)));
        out.push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back((char)(0xE0 | (c >> 12)));
        out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (c & 0x3F)));
    } else {
        out.push_back((char)(0xF0 | (c >> 18)));
        out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (c & 0x3F)));
    }
}

void str_to_u16(JsString* s, std::u16string& out) {
    JsString* f = str_flat(s);
    out.reserve(out.size() + f->len);
    for (uint32_t i = 0; i < f->len; ++i) out.push_back((char16_t)str_at(f, i));
}

// ---- atoms ----

bool str_is_array_index(JsString* f, uint32_t* idx) {
    uint32_t n = f->len;
    // Array indices are 1 to 10 digits with no leading zero except "0" itself. Ten digits always
    // fit in the 64-bit accumulator, so it cannot overflow before the MAX_INDEX_ATOM check.
    if (n == 0 || n > 10) return false;
    uint16_t c0 = str_at(f, 0);
    if (c0 < '0' || c0 > '9') return false;
    if (c0 == '0') {
        if (n != 1) return false;
        *idx = 0;
        return true;
    }
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t c = str_at(f, i);
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > MAX_INDEX_ATOM) return false;
    *idx = (uint32_t)v;
    return true;
}

// Index strings get an atom computed from their value without touching the table. Other strings
// are only looked up, and ATOM_NONE is returned when the text was never interned. Found atoms are
// cached on s.
JsAtom atom_find(JsString* s) {
    if (s->atom) return s->atom;
    JsString* f = str_flat(s);
    uint32_t idx;
    if (str_is_array_index(f, &idx)) {
        s->atom = atom_from_index(idx);
        return s->atom;
    }
    JsString* in = intern_lookup(f);
    if (!in) return ATOM_NONE;
    s->atom = in->atom;
    return in->atom;
}

JsAtom atom_intern(JsString* s) {
    JsAtom a = atom_find(s);
    if (a) return a;
    JsString* f = str_flat(s);
    // Keys live as long as the program: the interned copy is immortal.
    JsString* key;
    // Strings that are already immortal become the key themselves. Others are copied from their
    // flat form and the copy is made immortal, so the table never depends on s staying alive.
    if (f->flags & JS_CELL_IMMORTAL) {
        key = f;
    } else {
        key = f->kind == K_STR8 ? str_from_latin1(str8(f), f->len) : str_from_utf16(str16(f), f->len);
        immortalize(key);
    }
    // The hash must be stored before insertion, because intern_insert and intern_grow read
    // key->hash directly.
    str_hash(key);
    key->atom = atom_add(key);
    intern_insert(key);
    s->atom = key->atom;
    return key->atom;
}

JsAtom atom_of_cstr(const char* s, size_t n) {
    JsString* t = str_from_utf8(s, n);
    JsAtom a = atom_intern(t);
    // The temporary string is released once interned. The table keeps its own immortal copy of the
    // text.
    if (--t->rc == 0) js_free_cell(t);
    return a;
}

JsString* atom_string(JsAtom a) {
    // Returns null for index atoms, for 0, for numbers never handed out, and for atoms that name
    // symbols. atom_symbol below does the reverse for its last case.
    if (atom_is_index(a) || a == 0 || a >= g_natoms) return nullptr;
    JsCell* c = g_atoms[a];
    return c->kind == K_SYMBOL ? nullptr : static_cast<JsString*>(c);
}

JsSymbol* atom_symbol(JsAtom a) {
    if (atom_is_index(a) || a == 0 || a >= g_natoms) return nullptr;
    JsCell* c = g_atoms[a];
    return c->kind == K_SYMBOL ? static_cast<JsSymbol*>(c) : nullptr;
}

JsValue atom_to_value(JsAtom a) {
    // Index atoms are turned back into decimal text. Values below 1024 come from the immortal
    // cache, and larger values get a new string.
    if (atom_is_index(a)) return str_value(str_small_int(atom_index(a)));
    JsCell* c = g_atoms[a];
    // The cell is retained, so the caller owns one reference in the returned value.
    cell_retain(c);
    return js_mk_cell(c->kind == K_SYMBOL ? JS_SYMBOL : JS_STRING, c);
}

JsValue atom_to_display(JsAtom a) {
    if (JsSymbol* sym = atom_symbol(a)) {
        StrBuilder b;
        b.ascii("Symbol(");
        // A symbol whose description is not a string displays as "Symbol()".
        if (sym->description.tag == JS_STRING) b.str(sym->description.as.str);
        b.ascii(")");
        return b.finish_value();
    }
    return atom_to_value(a);
}

std::string atom_utf8(JsAtom a) {
    std::string out;
    if (atom_is_index(a)) return std::to_string(atom_index(a));
    if (JsSymbol* sym = atom_symbol(a)) {
        out = "Symbol(";
        if (sym->description.tag == JS_STRING) str_to_utf8(sym->description.as.str, out);
        out += ")";
        return out;
    }
    str_to_utf8(atom_string(a), out);
    return out;
}

JsSymbol* symbol_new(JsValue description) {
    JsSymbol* s = static_cast<JsSymbol*>(rt_alloc(sizeof(JsSymbol)));
    // Symbols are immortal, and each call takes a new atom through atom_add without interning. Two
    // symbols with the same description therefore still get different atoms.
    s->rc = RC_IMMORTAL;
    s->kind = K_SYMBOL;
    s->flags = JS_CELL_IMMORTAL;
    s->extra = 0;
    // An undefined description is stored as a default JsValue, the same value js_undefined
    // returns. Other values are cloned, and a string description is made immortal along with the
    // symbol.
    s->description = description.tag == JS_UNDEFINED ? JsValue() : js_clone_value(description);
    if (s->description.tag == JS_STRING) immortalize(s->description.as.cell);
    s->atom = atom_add(s);
    return s;
}

// ---- small integers, literals, fixed texts ----

JsString* str_small_int(uint32_t i) {
    // Cached values below 1024 are returned without a retain because they are immortal. Larger
    // values produce a new string each call, with a reference count of 1.
    if (i < 1024 && g_small_ints[i]) return g_small_ints[i];
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%u", i);
    JsString* s = str_from_latin1(reinterpret_cast<const uint8_t*>(buf), (size_t)n);
    if (i < 1024) {
        immortalize(s);
        s->atom = atom_from_index(i);
        g_small_ints[i] = s;
    }
    return s;
}

JsString* js_lit_intern(const char* lit, size_t n) {
    rt_ensure_init();
    JsString* t = str_from_utf8(lit, n);
    JsAtom a = atom_intern(t);
    JsString* s;
    // An interned literal takes one of three forms: a cached small integer, a larger index text
    // made immortal and kept in a vector, or the table's interned key. Only the first and third
    // release the temporary.
    if (atom_is_index(a) && atom_index(a) < 1024) {
        s = g_small_ints[atom_index(a)];
        if (--t->rc == 0) js_free_cell(t);
    } else if (atom_is_index(a)) {
        // a larger numeric literal such as "4096": the text itself, immortal, kept reachable here
        immortalize(t);
        s = t;
        static std::vector<JsString*>* pinned = new std::vector<JsString*>();
        pinned->push_back(t);
    } else {
        s = atom_string(a);
        if (--t->rc == 0) js_free_cell(t);
    }
    // The cache slot chosen by js_lit_slot for this literal pointer is overwritten, whatever
    // literal it held before. Its slot hint is reset.
    JsLitCacheEntry& e = js_lit_cache[js_lit_slot(lit)];
    e.lit = lit;
    e.str = s;
    e.slot_hint = 0;
    e.atom = s->atom;
    return s;
}

JsValue str_js(const char* ascii) {
    JsAtom a = atom_of_cstr(ascii, std::strlen(ascii));
    return atom_to_value(a);
}

void init_strings() {
    // The empty string is created first, because str_from_latin1 and the other constructors return
    // it for zero-length input.
    g_empty = str_alloc8(0);
    immortalize(g_empty);
    static const char* const names[] = {
#define QOR_ATOM_NAME(n) #n,
        QOR_ATOM_LIST(QOR_ATOM_NAME)
#undef QOR_ATOM_NAME
    };
    // The names from QOR_ATOM_LIST must receive atoms 1, 2, 3 and so on in list order. Any
    // mismatch aborts start-up, since other code uses those fixed numbers.
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const char* nm = names[i];
        if (std::strcmp(nm, "__empty") == 0) nm = "";
        JsAtom a = atom_of_cstr(nm, std::strlen(nm));
        if (a != (JsAtom)(i + 1)) std::abort();
    }
    // Fills the small-integer cache so that index atoms below 1024 always have a string to return.
    for (uint32_t i = 0; i < 1024; ++i) str_small_int(i);
}

// ---- public entry points ----

JsValue js_str(const char* utf8) {
    return str_value(str_from_utf8(utf8, std::strlen(utf8)));
}
JsValue js_str_n(const char* utf8, size_t n) { return str_value(str_from_utf8(utf8, n)); }
JsValue js_undefined() { return JsValue(); }

JsValue qor_str_utf8(const char* s, size_t n) { return str_value(str_from_utf8(s, n)); }
JsValue qor_str_utf8(const std::string& s) { return str_value(str_from_utf8(s.data(), s.size())); }
JsValue qor_str_utf16(const uint16_t* s, size_t n) { return str_value(str_from_utf16(s, n)); }
JsValue qor_str_latin1(const uint8_t* s, size_t n) { return str_value(str_from_latin1(s, n)); }

// A non-string value reports length 0.
uint32_t qor_str_length(JsValue s) { return s.tag == JS_STRING ? s.as.str->len : 0; }
uint16_t qor_str_char_at(JsValue s, uint32_t i) {
    // A non-string value or an index past the end gives 0 instead of throwing.
    if (s.tag != JS_STRING || i >= s.as.str->len) return 0;
    return str_at(str_flat(s.as.str), i);
}
std::string qor_str_to_utf8(JsValue s) {
    std::string out;
    if (s.tag == JS_STRING) str_to_utf8(s.as.str, out);
    return out;
}
void qor_str_append_utf8(JsValue s, std::string& out) {
    if (s.tag == JS_STRING) str_to_utf8(s.as.str, out);
}
std::u16string qor_str_to_utf16(JsValue s) {
    std::u16string out;
    if (s.tag == JS_STRING) str_to_u16(s.as.str, out);
    return out;
}
bool qor_str_is_latin1(JsValue s) {
    return s.tag == JS_STRING && str_flat(s.as.str)->kind == K_STR8;
}
bool qor_str_equals(JsValue a, const char* utf8) {
    if (a.tag != JS_STRING) return false;
    // A temporary string is built only for the comparison and released after it.
    JsString* t = str_from_utf8(utf8, std::strlen(utf8));
    bool r = str_equal(a.as.str, t);
    if (--t->rc == 0) js_free_cell(t);
    return r;
}
// Both values are read as strings without checking their tags, so callers must pass strings.
JsValue qor_str_concat(JsValue a, JsValue b) { return str_value(str_concat(a.as.str, b.as.str)); }

JsAtom qor_atom(const char* utf8) {
    rt_ensure_init();
    return atom_of_cstr(utf8, std::strlen(utf8));
}
JsAtom qor_atom_n(const char* utf8, size_t n) {
    rt_ensure_init();
    return atom_of_cstr(utf8, n);
}
JsValue qor_atom_to_value(JsAtom a) { return atom_to_value(a); }
std::string qor_atom_to_utf8(JsAtom a) { return atom_utf8(a); }
bool qor_atom_is_index(JsAtom a) { return atom_is_index(a); }
uint32_t qor_atom_index(JsAtom a) { return atom_index(a); }
JsAtom qor_atom_from_index(uint32_t i) { return atom_from_index(i); }
bool qor_atom_is_symbol(JsAtom a) { return atom_symbol(a) != nullptr; }

// ---- StrBuilder ----

StrBuilder::~StrBuilder() {
    std::free(b8_);
    std::free(b16_);
}

void StrBuilder::grow(uint32_t need) {
    // The total length is checked against the string limit before growing. Capacity starts at 16
    // and doubles until it fits, and a failed realloc throws std::bad_alloc.
    if ((uint64_t)len_ + need > kMaxStringLength) qor_throw_range_error("Invalid string length");
    if (len_ + need <= cap_) return;
    uint32_t cap = cap_ ? cap_ : 16;
    while (cap < len_ + need) cap = cap * 2 > kMaxStringLength ? kMaxStringLength + 1 : cap * 2;
    // Only the buffer for the current width is resized. unit() and str_range() widen before
    // calling grow, so the right buffer gets the space.
    if (wide_) {
        void* p = std::realloc(b16_, (size_t)cap * 2);
        if (!p) throw std::bad_alloc();
        b16_ = static_cast<uint16_t*>(p);
    } else {
        void* p = std::realloc(b8_, cap);
        if (!p) throw std::bad_alloc();
        b8_ = static_cast<uint8_t*>(p);
    }
    cap_ = cap;
}

// Copies the 8-bit units into a new 16-bit buffer of the same capacity and frees the byte buffer.
// From then on, every append writes two bytes per unit.
void StrBuilder::widen() {
    uint32_t cap = cap_ ? cap_ : 16;
    uint16_t* w = static_cast<uint16_t*>(std::malloc((size_t)cap * 2));
    if (!w) throw std::bad_alloc();
    for (uint32_t i = 0; i < len_; ++i) w[i] = b8_[i];
    std::free(b8_);
    b8_ = nullptr;
    b16_ = w;
    cap_ = cap;
    wide_ = true;
}

void StrBuilder::unit(uint16_t c) {
    // Widening happens before grow, so the capacity check applies to the 16-bit buffer.
    if (!wide_ && c > 0xFF) widen();
    grow(1);
    if (wide_)
        b16_[len_++] = c;
    else
        b8_[len_++] = (uint8_t)c;
}

void StrBuilder::code_point(uint32_t cp) {
    // Code points above 0xFFFF are appended as a surrogate pair, split the same way as in
    // str_from_utf8.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit((uint16_t)(0xD800 + (cp >> 10)));
        unit((uint16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
        unit((uint16_t)cp);
    }
}

void StrBuilder::ascii(const char* s) { ascii(s, std::strlen(s)); }

void StrBuilder::ascii(const char* s, size_t n) {
    grow((uint32_t)n);
    // Bytes are copied as they are. In a 16-bit buffer each byte becomes one unit.
    if (wide_)
        for (size_t i = 0; i < n; ++i) b16_[len_ + i] = (uint8_t)s[i];
    else
        std::memcpy(b8_ + len_, s, n);
    len_ += (uint32_t)n;
}

void StrBuilder::utf8(const char* s, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    // Pure ASCII takes the bulk copy. Other input is decoded point by point, with invalid bytes
    // becoming U+FFFD.
    if (is_ascii_run(p, n)) {
        ascii(s, n);
        return;
    }
    for (size_t i = 0; i < n;) {
        size_t adv;
        uint32_t cp = utf8_next(p + i, n - i, &adv);
        i += adv;
        code_point(cp);
    }
}

void StrBuilder::str(JsString* s) { str_range(s, 0, s->len); }

void StrBuilder::str_range(JsString* s, uint32_t from, uint32_t to) {
    if (to <= from) return;
    JsString* f = str_flat(s);
    uint32_t n = to - from;
    // A 16-bit source widens the builder only if the copied range actually holds a unit above
    // 0xFF. Otherwise its units are narrowed into the byte buffer below.
    if (f->kind == K_STR16 && !wide_) {
        bool narrow = true;
        for (uint32_t i = from; i < to; ++i)
            if (str16(f)[i] > 0xFF) {
                narrow = false;
                break;
            }
        if (!narrow) widen();
    }
    grow(n);
    if (wide_) {
        for (uint32_t i = 0; i < n; ++i) b16_[len_ + i] = str_at(f, from + i);
    } else if (f->kind == K_STR8) {
        std::memcpy(b8_ + len_, str8(f) + from, n);
    } else {
        for (uint32_t i = 0; i < n; ++i) b8_[len_ + i] = (uint8_t)str16(f)[from + i];
    }
    len_ += n;
}

void StrBuilder::value(JsValue v) {
    if (v.tag == JS_STRING) {
        str(v.as.str);
        return;
    }
    // Non-strings are converted first, and the temporary string is released after its units are
    // copied.
    JsString* s = to_jsstring(v);
    str(s);
    if (--s->rc == 0) js_free_cell(s);
}

JsString* StrBuilder::finish() {
    JsString* s;
    if (wide_) {
        // str_from_utf16 stores the result as Latin-1 if every unit fits in a byte.
        s = str_from_utf16(b16_, len_);
    } else {
        s = str_from_latin1(b8_, len_);
    }
    // Only the length is reset. The buffers and their width stay allocated for reuse until the
    // destructor frees them.
    len_ = 0;
    return s;
}

JsValue StrBuilder::finish_value() { return str_value(finish()); }
