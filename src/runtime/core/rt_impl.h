// Private layouts and helpers of the runtime core (src/runtime/core/*.cpp only).
#pragma once

#include "rt_internal.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define QOR_NOINLINE __attribute__((noinline))
// Data of the archive that hot paths read: addressed directly rather than through the GOT.
#define QOR_HIDDEN __attribute__((visibility("hidden")))
#define QOR_COLD __attribute__((cold, noinline))
#define QOR_LIKELY(x) __builtin_expect(!!(x), 1)
#define QOR_UNLIKELY(x) __builtin_expect(!!(x), 0)

// ---- cell kinds -----------------------------------------------------------------------------------------

enum : uint8_t {
    K_STR8 = 1,   // Latin-1, one byte per unit
    K_STR16,      // UTF-16
    K_ROPE,       // concatenation, flattened on first character access
    K_SYMBOL,
    K_ACCESSOR,   // getter/setter pair stored in a property slot
    K_BOX,        // a captured variable shared by a function and its closures (JsBox)
    K_OBJ_FIRST = 16,
    K_PLAIN = K_OBJ_FIRST,
    K_ARRAY,
    K_FUNCTION,
    K_ERROR,
    K_MAP,
    K_SET,
    K_WEAKMAP,
    K_WEAKSET,
    K_DATE,
    K_REGEXP,
    K_BOOLEAN,
    K_NUMBER,
    K_STRING,
    K_SYMBOL_OBJ,
    K_ARGUMENTS,
    K_ITERATOR,
    K_HOST,
    K_ARRAY_BUFFER,
    K_TYPED_ARRAY,
    K_DATA_VIEW,
    K_PROMISE,
};

// Object flags (JsCell::extra of objects).
enum : uint16_t {
    OF_EXTENSIBLE = 1,
    OF_IS_PROTO = 2,     // some object uses it as prototype
    OF_HAS_SPECIAL = 4,  // holds an accessor or a read-only property (setters on the chain matter)
    OF_FROZEN = 8,       // array elements read-only too
    OF_SEALED = 16,
    OF_SPARSE = 32,      // array with index properties in the property table
    OF_HOST_PROXY = 64,  // host object whose own properties are served by QorHostProxy hooks
};

const uint32_t RC_IMMORTAL = 1u << 30;

// Cell flags private to the archive (JsCell::flags; JS_CELL_* of js_value.hpp use 0x01, 0x10 and 0x80).
// The flags of a live cell are changed with |= and &=, never assigned: the cycle collector keeps its own.
enum : uint8_t {
    CF_INLINE_AREA = 0x04,  // the object was allocated with room for PROP_INLINE properties after it
    CF_INLINE_PROPS = 0x02, // ... and its property block is still that room
    CF_PRIVATE_KEY = 0x08,  // a symbol made by qor_symbol_private: no key list shows it
    CF_GC_MARK = 0x20,      // in the subgraph that a cycle collection is examining
};
const uint32_t PROP_INLINE = 4;

// ---- strings --------------------------------------------------------------------------------------------

struct JsRope : JsString {
    JsString* left;
    JsString* right;
    JsString* flat; // set once flattened; left/right are released then
};

inline bool str_is_flat(const JsString* s) { return s->kind != K_ROPE; }
inline const uint8_t* str8(const JsString* s) { return reinterpret_cast<const uint8_t*>(s + 1); }
inline uint8_t* str8w(JsString* s) { return reinterpret_cast<uint8_t*>(s + 1); }
inline const uint16_t* str16(const JsString* s) { return reinterpret_cast<const uint16_t*>(s + 1); }
inline uint16_t* str16w(JsString* s) { return reinterpret_cast<uint16_t*>(s + 1); }

JsString* str_alloc8(uint32_t len);   // rc 1, uninitialised data
JsString* str_alloc16(uint32_t len);
JsString* str_flatten_slow(JsString* s);
inline JsString* str_flat(JsString* s) {
    if (QOR_LIKELY(s->kind != K_ROPE)) return s;
    return str_flatten_slow(s);
}
inline uint16_t str_at(const JsString* f, uint32_t i) { // f flat
    return f->kind == K_STR8 ? str8(f)[i] : str16(f)[i];
}
JsValue str_value(JsString* s); // wraps without a new reference
JsString* str_from_utf8(const char* s, size_t n);
JsString* str_from_utf16(const uint16_t* s, size_t n);
JsString* str_from_latin1(const uint8_t* s, size_t n);
JsString* str_from_ascii(const char* s); // text known to be ASCII
JsString* str_concat(JsString* a, JsString* b); // new reference
JsString* str_substring(JsString* s, uint32_t from, uint32_t to);
bool str_equal(JsString* a, JsString* b);
int str_compare(JsString* a, JsString* b); // by UTF-16 units
uint32_t str_hash(JsString* s);
void str_to_utf8(JsString* s, std::string& out);
void str_to_u16(JsString* s, std::u16string& out);
int64_t str_index_of(JsString* s, JsString* needle, uint32_t from);
int64_t str_last_index_of(JsString* s, JsString* needle, int64_t from);
JsString* str_small_int(uint32_t i); // cached "0".."1023" (borrowed, immortal), else new
JsString* str_empty();               // borrowed, immortal
JsValue str_js(const char* ascii_literal); // fresh immortal interned string (for fixed texts)

// Owns one reference to a string for a scope.
struct OwnedStr {
    JsString* s;
    explicit OwnedStr(JsString* x) : s(x) {}
    ~OwnedStr() {
        if (s && --s->rc == 0) js_free_cell(s);
    }
    OwnedStr(const OwnedStr&) = delete;
    OwnedStr& operator=(const OwnedStr&) = delete;
    JsString* flat() { return str_flat(s); }
};

void utf8_append(std::string& out, uint32_t code_point); // one code point (a lone surrogate too) as UTF-8

// String builder over UTF-16 units, widening on demand.
class StrBuilder {
public:
    StrBuilder() = default;
    ~StrBuilder();
    StrBuilder(const StrBuilder&) = delete;
    StrBuilder& operator=(const StrBuilder&) = delete;
    void unit(uint16_t c);
    void code_point(uint32_t cp);
    void ascii(const char* s);
    void ascii(const char* s, size_t n);
    void utf8(const char* s, size_t n);
    void str(JsString* s);
    void str_range(JsString* s, uint32_t from, uint32_t to);
    void value(JsValue v); // ToString of v appended
    uint32_t length() const { return len_; }
    JsString* finish(); // new string; the builder is reset
    JsValue finish_value();

private:
    void grow(uint32_t need);
    void widen();
    uint8_t* b8_ = nullptr;
    uint16_t* b16_ = nullptr;
    uint32_t len_ = 0;
    uint32_t cap_ = 0;
    bool wide_ = false;
};

// ---- atoms ----------------------------------------------------------------------------------------------

const JsAtom ATOM_INDEX_BIT = 0x80000000u;
const uint32_t MAX_INDEX_ATOM = 0x7FFFFFFEu;
inline bool atom_is_index(JsAtom a) { return (a & ATOM_INDEX_BIT) != 0; }
inline uint32_t atom_index(JsAtom a) { return a & ~ATOM_INDEX_BIT; }
inline JsAtom atom_from_index(uint32_t i) { return i | ATOM_INDEX_BIT; }

#define QOR_ATOM_LIST(X)                                                                                  \
    X(length) X(prototype) X(constructor) X(__proto__) X(name) X(message) X(stack) X(toString) X(valueOf)  \
    X(toJSON) X(next) X(done) X(value) X(get) X(set) X(enumerable) X(configurable) X(writable) X(cause)    \
    X(callee) X(arguments) X(caller) X(join) X(lastIndex) X(index) X(input) X(undefined) X(null) X(true)    \
    X(false) X(object) X(function) X(number) X(string) X(boolean) X(symbol) X(default) X(exports)          \
    X(push) X(call) X(apply) X(bind) X(size) X(errors) X(return) X(then) X(description) X(source) X(flags)  \
    X(global) X(__empty)

enum : JsAtom {
    ATOM_NONE = 0,
#define QOR_ATOM_ENUM(n) ATOM_##n,
    QOR_ATOM_LIST(QOR_ATOM_ENUM)
#undef QOR_ATOM_ENUM
    ATOM__FIRST_DYNAMIC
};

JsAtom atom_intern(JsString* s);           // interns (copies the text when s is not the interned one)
JsAtom atom_find(JsString* s);             // ATOM_NONE when no property can have this key
JsAtom atom_of_cstr(const char* s, size_t n);
JsAtom lit_atom(const char* key, size_t n);   // a string literal's atom, through the literal cache
JsAtom atom_of_value(JsValue key);         // ToPropertyKey + intern
JsAtom atom_find_value(JsValue key);       // like atom_of_value, but ATOM_NONE for unknown strings
JsString* atom_string(JsAtom a);           // borrowed; null for symbols and indexes
JsSymbol* atom_symbol(JsAtom a);           // borrowed; null unless a symbol
JsValue atom_to_value(JsAtom a);           // fresh
JsValue atom_to_display(JsAtom a);         // fresh string, "Symbol(desc)" for symbols
std::string atom_utf8(JsAtom a);
bool str_is_array_index(JsString* f, uint32_t* idx);

// ---- symbols --------------------------------------------------------------------------------------------

struct JsSymbol : JsCell {
    JsAtom atom;
    JsValue description; // string or undefined
};
JsSymbol* symbol_new(JsValue description); // immortal
enum WellKnownSymbol {
    SYM_iterator,
    SYM_asyncIterator,
    SYM_hasInstance,
    SYM_toPrimitive,
    SYM_toStringTag,
    SYM_species,
    SYM_isConcatSpreadable,
    SYM_unscopables,
    SYM_match,
    SYM_matchAll,
    SYM_replace,
    SYM_search,
    SYM_split,
    SYM__COUNT
};
extern JsSymbol* g_wk_symbols[SYM__COUNT];
inline JsAtom sym_atom(WellKnownSymbol s) { return g_wk_symbols[s]->atom; }

// ---- objects --------------------------------------------------------------------------------------------

struct JsAccessor : JsRefCell {
    JsValue getter;
    JsValue setter;
};

// Property slots: one block [entries of the slots cap-1 .. 0][JsValue vals[cap]], then, beyond
// PROP_LINEAR slots, an open-addressing index (int32, -1 empty, 2 * cap of them). props.slots_ points at
// vals[0]; the entry of slot i (its atom and flags, 8 bytes) sits just below it, at ((PropEntry*)slots_)[-1 - i],
// so that a probe of a remembered slot (the literal cache's) reads its key and flags in one load without
// knowing cap.
const uint32_t PROP_LINEAR = 8;
struct PropEntry {
    JsAtom key;
    uint8_t flags;
    uint8_t pad_[3];
};
static_assert(sizeof(PropEntry) == 8, "a key and its flags in one word");
inline size_t prop_block_size(uint32_t cap) { // cap is 4 or a power of two
    size_t size = (size_t)cap * (sizeof(PropEntry) + sizeof(JsValue));
    if (cap > PROP_LINEAR) size += (size_t)cap * 2 * sizeof(int32_t);
    return size;
}
// The values of a block that starts at `block` (entries first).
inline JsValue* prop_block_vals(void* block, uint32_t cap) {
    return reinterpret_cast<JsValue*>(static_cast<char*>(block) + (size_t)cap * sizeof(PropEntry));
}
// The start of an object's block (for freeing it).
inline void* prop_block(const JsObject* o) {
    return static_cast<char*>(o->props.slots_) - (size_t)o->props.cap_ * sizeof(PropEntry);
}
inline JsValue* prop_vals(const JsObject* o) { return static_cast<JsValue*>(o->props.slots_); }
inline PropEntry* prop_entries_end(const JsObject* o) { return static_cast<PropEntry*>(o->props.slots_); }
// prop_keys(o)[i] and prop_flags(o)[i]: the key and the flags of slot i, readable and writable.
struct PropKeys {
    PropEntry* end;
    JsAtom& operator[](size_t i) const { return end[-1 - (ptrdiff_t)i].key; }
};
struct PropFlags {
    PropEntry* end;
    uint8_t& operator[](size_t i) const { return end[-1 - (ptrdiff_t)i].flags; }
};
inline PropKeys prop_keys(const JsObject* o) { return PropKeys{prop_entries_end(o)}; }
inline PropFlags prop_flags(const JsObject* o) { return PropFlags{prop_entries_end(o)}; }
int32_t prop_find_slow(const JsObject* o, JsAtom key);
inline int32_t prop_find(const JsObject* o, JsAtom key) {
    uint32_t n = o->props.count_;
    if (n <= PROP_LINEAR) {
        const PropEntry* e = prop_entries_end(o);
        for (uint32_t i = 0; i < n; ++i)
            if (e[-1 - (ptrdiff_t)i].key == key) return (int32_t)i;
        return -1;
    }
    return prop_find_slow(o, key);
}
// Whether the object holds the key as its own. Small tables compare four keys at a time: the entries of
// slots 3..0 are the 32 bytes below the values (cap is at least 4), those of slots 7..4 the 32 bytes below
// them (cap is at least 8 beyond four slots), so the loads stay inside the block.
inline bool prop_has(const JsObject* o, JsAtom key) {
#if defined(__SSE2__)
    uint32_t n = o->props.count_;
    if (n <= PROP_LINEAR) {
        if (n == 0) return false;
        const float* e = reinterpret_cast<const float*>(prop_entries_end(o));
        const __m128i want = _mm_set1_epi32((int)key);
        // Each 16-byte load holds two entries (key, flags), the higher slot first; of a pair of loads, the
        // shuffle keeps the four keys, the lowest slot in lane 0: bit i of the result says slot first + i holds it.
        auto hits4 = [e, want](int first) { // slots first .. first + 3
            __m128 upper = _mm_loadu_ps(e - 2 * first - 4), lower = _mm_loadu_ps(e - 2 * first - 8);
            __m128i keys = _mm_castps_si128(_mm_shuffle_ps(upper, lower, _MM_SHUFFLE(0, 2, 0, 2)));
            return (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(keys, want)));
        };
        uint32_t hits = hits4(0);
        if (n > 4) hits |= hits4(4) << 4;
        return (hits & ((1u << n) - 1)) != 0;
    }
    return prop_find_slow(o, key) >= 0;
#else
    return prop_find(o, key) >= 0;
#endif
}
// Two bits of JsObject::key_bits per atom (one when they coincide): with a handful of keys, an object
// seldom seems to hold a name it lacks.
constexpr uint32_t js_key_mask_(JsAtom a) { return (1u << (a & 31)) | (1u << ((a * 0x9E3779B1u) >> 27)); }
// Appends a new own property (key must be absent); adopts v.
void prop_append(JsObject* o, JsAtom key, JsValue v, uint8_t flags);
void prop_remove(JsObject* o, int32_t slot);
// Slot i's flags become `flags` (its value is the caller's).
void prop_set_flags(JsObject* o, uint32_t i, uint8_t flags);

// Shapes. They form a tree rooted at the empty layout; each edge is one change of an object's keys or
// flags (a key appended with its flags, a slot's flags changed, a slot removed, every slot sealed or
// frozen), and the same change from the same shape always leads to the same shape, so two objects of one
// shape hold the same keys with the same flags, slot by slot. An object with more than SHAPE_MAX_KEYS
// keys, or one that changes once the tree is full, takes the dictionary shape, which no site remembers.
struct JsShape {
    uint64_t edge; // the change that leads here from the parent
    uint32_t nkids;
    JsShape* kids[4];                              // the first children, most recent first
    std::unordered_map<uint64_t, JsShape*>* more;  // any further ones
};
extern JsShape g_shape_empty;
extern JsShape g_shape_dict;
const uint32_t SHAPE_MAX_KEYS = 128;
enum : uint64_t { SHAPE_APPEND = 1ull << 40, SHAPE_FLAGS = 2ull << 40, SHAPE_REMOVE = 3ull << 40, SHAPE_SEAL = 4ull << 40 };
// The shape that `edge` leads to from s: most often the child it led to last.
const JsShape* shape_step_slow(const JsShape* s, uint64_t edge);
inline const JsShape* shape_step(const JsShape* s, uint64_t edge) {
    const JsShape* c = s->kids[0]; // the dictionary shape has none
    if (c && c->edge == edge) return c;
    return shape_step_slow(s, edge);
}
// The shape a site may remember for this object: null for the dictionary shape.
inline const JsShape* shape_for_site(const JsObject* o) { return o->shape == &g_shape_dict ? nullptr : o->shape; }

struct JsBoundData {
    JsValue target;
    JsValue this_val;
    int nargs;
    JsValue args[1];
};

enum : uint8_t { FN_NATIVE, FN_COMPILED, FN_BOUND };
enum : uint8_t { FNF_HAS_PROTO = 1, FNF_CTOR = 2, FNF_IS_CLASSLIKE = 4 };

typedef JsValue (*JsCtorHook)(JsObject* proto, int argc, JsValue* argv);

struct JsFunction : JsFnEntry { // native: the entry of a native function
    JsCompiledInvoke cinvoke;
    JsAnyFnPtr cfn;
    JsBoundData* bound;
    JsCtorHook ctor_hook; // built-in constructors: makes the object (proto: the new object's prototype)
    JsValue prototype;    // JS_HOLE until created (FNF_HAS_PROTO)
    JsBox** env;          // closures: the cells of their captured variables (counted), nenv of them
    uint32_t nenv;
    JsAtom name;
    uint16_t length;
    uint8_t fkind;
    uint8_t fflags;
};

struct JsWrapper : JsObject { // Boolean, Number, String, Symbol objects
    JsValue prim;
};
struct JsDateObj : JsObject {
    double t;
};
struct CollTable;
struct JsCollection : JsObject { // Map, Set, WeakMap, WeakSet
    CollTable* table;
};
enum : uint8_t { IT_ARRAY, IT_STRING, IT_MAP, IT_SET, IT_REGEXP };
enum : uint8_t { ITK_KEYS, ITK_VALUES, ITK_ENTRIES };
struct JsIterObj : JsObject {
    JsValue target; // undefined once exhausted
    uint32_t pos;
    uint8_t source;
    uint8_t what;
};
struct JsHostObj : JsObject {
    const QorHostClass* cls;
    void* data;
};
struct RxProgram; // a compiled pattern, shared by the RegExp objects made from it (rt_regexp.cpp)
struct JsRegExpObj : JsObject { // lastIndex is own property slot 0
    RxProgram* prog;
};
void regexp_release(JsRegExpObj* r);             // drops the program (the object is being freed)
bool regexp_iter_next(JsIterObj* it, JsValue* out); // the RegExp String Iterator (IT_REGEXP)
struct JsArrayBufferObj : JsObject {
    uint8_t* data;
    size_t len;
};
struct JsTypedArrayObj : JsObject { // a view of `length` elements of kind `ta` (QorTypedKind)
    JsArrayBufferObj* buffer;       // counted
    size_t offset;                  // in bytes
    uint32_t length;
    uint8_t ta;
};
struct JsDataViewObj : JsObject {
    JsArrayBufferObj* buffer; // counted
    size_t offset;
    size_t length;
};
bool typed_get_index(JsObject* o, uint32_t i, JsValue* out); // false beyond the end
void typed_set_index(JsObject* o, uint32_t i, JsValue v);    // adopts v; ignored beyond the end
uint32_t typed_length(JsObject* o);
void array_buffer_free(JsArrayBufferObj* b);
struct PromiseReaction;
struct JsPromiseObj : JsObject {
    JsValue result;             // the value or the reason once settled
    PromiseReaction* reactions; // while pending: then() calls waiting, newest first
    uint8_t state;              // QorPromiseState
    bool handled;               // some then() was attached (a rejection is not unhandled)
};
void promise_visit(JsPromiseObj* p, void (*fn)(JsCell*, void*), void* ctx);
void promise_free_reactions(JsPromiseObj* p);
inline const QorHostProxy* host_proxy(const JsObject* o) {
    return reinterpret_cast<const QorHostProxy*>(static_cast<const JsHostObj*>(o)->cls);
}

inline bool is_obj(JsValue v) { return v.tag == JS_OBJECT || v.tag == JS_FUNCTION; }
inline JsValue obj_value(JsObject* o) { return js_mk_cell(o->kind == K_FUNCTION ? JS_FUNCTION : JS_OBJECT, o); }
inline JsValue obj_clone(JsObject* o) {
    ++o->rc;
    return obj_value(o);
}
inline void obj_release(JsObject* o) { js_release_cell(o); }
inline void cell_retain(JsCell* c) { ++c->rc; }

void* rt_alloc(size_t size);
void rt_free(void* p, size_t size);
void* rt_realloc(void* p, size_t old_size, size_t new_size);
JsObject* obj_alloc(size_t size, uint8_t kind, JsObject* proto); // rc 1, empty props, extensible
JsObject* obj_new_plain(JsObject* proto);
JsArray* arr_alloc(uint32_t reserve);
JsArray* arr_alloc_proto(uint32_t reserve, JsObject* proto);
void arr_reserve(JsArray* a, uint32_t cap);
void arr_push(JsArray* a, JsValue v); // adopts
void arr_set_length(JsArray* a, double newlen);
bool arr_get_index(JsArray* a, uint32_t i, JsValue* out); // borrowed; false when absent/hole (no chain)
void arr_set_index(JsArray* a, uint32_t i, JsValue v);   // adopts
inline JsValue arr_value(JsArray* a) { return js_mk_cell(JS_OBJECT, a); }

// Property access on objects, receiver kept for getters and setters.
JsValue obj_get(JsObject* o, JsAtom key, JsValue receiver); // fresh
void obj_set(JsObject* o, JsAtom key, JsValue v, JsValue receiver); // adopts v
// Reflect.set(o, key, v, receiver): as obj_set, for a receiver that may be another object (super.x = v);
// false when the store is refused. Adopts v.
bool obj_set_for(JsObject* o, JsAtom key, JsValue v, JsValue receiver);
bool obj_has(JsObject* o, JsAtom key);
bool obj_has_own(JsObject* o, JsAtom key);
bool obj_delete(JsObject* o, JsAtom key);
void obj_define(JsObject* o, JsAtom key, JsValue v, uint8_t flags); // adopts v; replaces
void obj_define_accessor(JsObject* o, JsAtom key, JsValue getter, JsValue setter, uint8_t flags); // adopts
bool obj_get_own_desc(JsObject* o, JsAtom key, QorPropDesc* d);
void obj_own_keys(JsObject* o, std::vector<JsAtom>& out, int filter);
bool obj_set_proto(JsObject* o, JsObject* proto, bool throw_on_cycle); // proto may be null
JsObject* proto_of_value(JsValue v); // prototype used for property reads on any value (null for null/undef)
void obj_prevent_extensions(JsObject* o);
void obj_freeze(JsObject* o, bool freeze);
bool obj_is_frozen(JsObject* o, bool frozen_test);

// ---- freeing and the cycle collector --------------------------------------------------------------------

// Every counted reference c holds, passed to fn. This is the one place that knows what each kind of cell
// refers to: freeing releases references through it and the cycle collector follows them, so a new kind
// of cell that holds values lists them here (and frees its own storage in cell_free_storage).
void visit_children(JsCell* c, void (*fn)(JsCell*, void*), void* ctx);
// Runs what must happen while c's references are intact (an iterator leaving its table), then passes
// each reference to release.
void cell_release_refs(JsCell* c, void (*release)(JsCell*, void*));
void cell_free_storage(JsCell* c); // frees what c owns besides references (element blocks, tables, host data)
void cell_free_block(JsCell* c);   // frees the cell itself
bool rt_freeing();                 // inside js_free_cell's worklist

// Cells that can be part of a reference cycle: everything but strings and symbols (immortal cells are
// roots that are never collected). Their layouts begin with JsRefCell.
inline bool gc_tracked_kind(const JsCell* c) { return c->kind >= K_ACCESSOR; }

// A growable list of cells. Plain data, never destroyed: static destructors of a program drop references
// (and so make candidates) after the runtime's own statics would have been torn down.
struct CellList {
    JsCell** p;
    size_t n;
    size_t cap;
    void push(JsCell* c) {
        if (QOR_UNLIKELY(n == cap)) grow();
        p[n++] = c;
    }
    void grow();
    JsCell** begin() { return p; }
    JsCell** end() { return p + n; }
};

// The candidates of the cycle collector: cells flagged JS_CELL_GC_NOTED whose count dropped to non-zero,
// each knowing its place (JsRefCell::gc_slot).
extern QOR_HIDDEN CellList g_gc_candidates;
inline void gc_forget(JsCell* c) { // a candidate is being freed
    uint32_t i = static_cast<JsRefCell*>(c)->gc_slot;
    JsCell* last = g_gc_candidates.p[--g_gc_candidates.n];
    g_gc_candidates.p[i] = last;
    static_cast<JsRefCell*>(last)->gc_slot = i;
}

// Collection happens only where an object is allocated (gc_safe_point, called by obj_alloc): there,
// every value that C++ code holds is either counted or borrowed from a counted owner.
// The trigger is one compare: js_gc_note lowers g_gc_block_limit to zero once the candidates reach their
// limit.
extern QOR_HIDDEN long g_rt_live_blocks; // blocks from rt_alloc not yet freed
extern QOR_HIDDEN long g_gc_block_limit;
void gc_collect();
inline void gc_safe_point() {
    if (QOR_UNLIKELY(g_rt_live_blocks >= g_gc_block_limit)) gc_collect();
}

// ---- functions ------------------------------------------------------------------------------------------

JsFunction* fn_alloc(JsObject* proto);
JsFunction* fn_new_native(JsNativeFn f, JsAtom name, int length, bool has_proto);
JsValue fn_call(JsValue f, JsValue this_val, int argc, JsValue* argv); // sets and restores `this`
// fn_call for a caller that owns every argument until the call returns (not an element, entry or record
// the callee can overwrite): the arguments are not held again.
JsValue fn_call_owned(JsValue f, JsValue this_val, int argc, JsValue* argv);
JsValue fn_construct(JsValue ctor, JsObject* proto_override, int argc, JsValue* argv); // full `new`
JsValue fn_get_prototype_prop(JsFunction* f); // fresh
JsAtom fn_name_atom(JsValue f);

// Calls and restores `this` / callee on every exit path.
struct ThisGuard {
    JsValue saved;
    explicit ThisGuard(JsValue t) : saved(js_rt_this) { js_rt_this = t; }
    ~ThisGuard() { js_rt_this = saved; }
};

// ---- realm ----------------------------------------------------------------------------------------------

struct Realm {
    JsObject* protos[QOR_PROTO_COUNT];
    JsValue globals[QOR_G_COUNT];
    JsObject* global_obj;
    JsObject* ctor_object;   // Object constructor
    JsObject* math;
    JsObject* json;
    JsObject* zelm;
    bool ready;
};
extern Realm g_realm;
inline JsObject* proto_obj(QorProtoId id) { return g_realm.protos[id]; }
void rt_ensure_init();

// Built-in tables.
struct MethodDef {
    const char* name;
    JsNativeFn fn;
    int length;
};
void define_methods(JsObject* o, const MethodDef* defs);
JsFunction* define_method_atom(JsObject* o, JsAtom key, JsNativeFn fn, int length, const char* display_name);
void define_value(JsObject* o, const char* name, JsValue v, uint8_t flags); // adopts
// A configurable accessor `name` on o: "get <name>" and, when given, "set <name>".
void define_getter(JsObject* o, const char* name, JsNativeFn getter, JsNativeFn setter = nullptr);
JsFunction* make_ctor(const char* name, int length, JsNativeFn call, JsCtorHook hook, QorProtoId proto_id,
                      JsObject* proto);
void immortalize(JsCell* c);

void init_strings();
void init_objects();        // Object, Function
void init_errors();
void init_arrays();
void init_string_builtins();
void init_number_builtins(); // Number, Boolean, Math, globals
void init_symbols();        // Symbol, Reflect
void init_json();
void init_collections();    // Map, Set, WeakMap, WeakSet, iterators
void init_date();
void init_regexp();
void init_typed_arrays();
void init_promises();       // Promise, AggregateError
void init_structured_clone(); // structuredClone
void register_global(const char* name, JsValue v, int id);
// The timer functions (setTimeout, setImmediate, ...), which live with the Node layer.
void qor_timers_init_globals(void (*define)(const char* name, JsValue fn, int id));

// ---- helpers for natives --------------------------------------------------------------------------------

inline JsValue arg(int argc, JsValue* argv, int i) { return i < argc ? argv[i] : JsValue(); }
inline JsValue this_val() { return js_rt_this; }
JsValue to_string(JsValue v);      // fresh string value
JsString* to_jsstring(JsValue v);  // new reference
JsValue to_primitive(JsValue v, int hint); // fresh
double to_number(JsValue v);
double to_integer(JsValue v);       // ToIntegerOrInfinity
JsObject* to_object(JsValue v);     // new reference
JsValue number_to_string(double d); // fresh
JsString* number_to_jsstring(double d);
int number_to_chars(double d, char* buf);
double string_to_number(JsString* s);
double js_parse_float(JsString* s);
JsValue inspect_brief(JsValue v); // short text for error messages
std::string describe_for_error(JsValue v);
bool same_value(JsValue a, JsValue b);
bool same_value_zero(JsValue a, JsValue b);
JsValue iterator_of(JsValue v);           // GetIterator (fresh)
bool iterator_step(JsValue it, JsValue* out); // fresh value; false at end
void iterator_close(JsValue it);
JsObject* iter_result(JsValue value, bool done); // { value, done } (adopts value)
JsValue make_array_iterator(JsValue target, uint8_t what);
[[noreturn]] void throw_not_function(const char* what);
[[noreturn]] void throw_error_str(QorErrorType type, const std::string& msg);
// TypeError "Method <method> called on incompatible receiver <v>"
[[noreturn]] void throw_incompatible_receiver(const char* method, JsValue v);
uint32_t this_array_like_length(JsValue o);
JsValue error_new_with_proto(JsObject* proto, JsValue message, JsValue options); // fresh
std::string date_to_string(double t);
