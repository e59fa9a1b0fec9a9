// Values, owners and the inline fast paths of the Zelm runtime library.
//
// Ownership: unless a declaration says otherwise, arguments are BORROWED (valid to the end of the full
// expression) and results are FRESH (the receiver adopts them with JsOwned::from_value or drops them with
// js_dispose_value). Everything heavy lives in the prebuilt archive (src/runtime/core); this header holds
// only what must inline: tags, makers, reference counting, JsOwned, literal-key probes, call packers and
// the number fast paths of the operators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

// Generated units call strcmp; <cstring> itself is left out because it also declares index(), rindex()
// and friends in the global namespace, names that JavaScript programs use for their own variables.
extern "C" int strcmp(const char* a, const char* b) noexcept;

// For the few helpers of a handful of instructions that generated code uses at nearly every step (counting,
// truth tests, property probes): a large unit exhausts g++'s inlining budget, which would leave them calls.
#define JS_ALWAYS_INLINE __attribute__((always_inline))

// ---- value representation -------------------------------------------------------------------------------

// Tags from JS_STRING on carry a reference-counted heap cell. JS_HOLE marks an array hole internally and
// never reaches generated code.
enum JsTag : uint64_t {
    JS_UNDEFINED = 0,
    JS_NULL,
    JS_BOOL,
    JS_NUMBER,
    JS_HOLE,
    JS_STRING,
    JS_SYMBOL,
    JS_OBJECT,
    JS_FUNCTION,
};

typedef uint32_t JsAtom;

// First 8 bytes of every heap cell. `kind` tells the cell's layout (string form, object kind);
// `flags` holds JS_CELL_* bits; `extra` belongs to the kind (object flags, rope depth).
struct JsCell {
    uint32_t rc;
    uint8_t kind;
    uint8_t flags;
    uint16_t extra;
};

enum : uint8_t {
    JS_CELL_IMMORTAL = 0x80,   // literal strings, built-in prototypes and methods: never freed
    JS_CELL_FAST_ARRAY = 0x01, // an array whose dense elements may be read and written in place
    JS_CELL_GC_NOTED = 0x10,   // the cycle collector holds it as a candidate, or it cannot be part of a cycle
    // A generated function that reads neither its own function value nor the callee slot while it runs
    // (no captured variables, no reference to its own name): a method call may enter it directly, holding
    // nothing but `this`.
    JS_CELL_PLAIN_FN = 0x40,
};
// Leading fields of the heap layouts that inline code touches; the archive extends them privately.
struct JsString : JsCell {
    uint32_t len;  // length in UTF-16 code units
    uint32_t hash; // 0 until computed
    JsAtom atom;   // 0 until the string is known as a property key
};
struct JsSymbol;
// Cells that hold counted references (objects, accessor pairs, ...) begin with this: the cycle collector
// keeps the place of a candidate in its list here.
struct JsRefCell : JsCell {
    uint32_t gc_slot;
};
// Property table of an object (layout private to the archive).
struct JsPropTable {
    void* slots_;
    uint32_t count_;
    uint32_t cap_;
};
// The layout of an object's own properties: their keys and flags, slot by slot (layout private to the
// archive). Objects whose properties were added alike, in the same order with the same flags, share one;
// every change of keys or flags moves the object to another.
struct JsShape;
struct JsObject : JsRefCell {
    // The js_key_mask_ bits of every key the object has held as its own: a name whose bits are not all set
    // is not an own property (a deleted key leaves its bits set).
    uint32_t key_bits;
    JsObject* proto;
    JsPropTable props;
    const JsShape* shape; // never null
};
struct JsArray;
struct JsFunction;
struct JsValue;
typedef JsValue (*JsNativeFn)(int argc, JsValue* argv);
// Leading field of every function cell: the entry of a native function.
struct JsFnEntry : JsObject {
    JsNativeFn native;
};

union JsPayload {
    double num;
    int32_t b;
    JsCell* cell;
    JsString* str;
    JsSymbol* sym;
    JsObject* obj;
    JsFunction* func;
    uint64_t bits;
    constexpr JsPayload() : bits(0) {}
    constexpr JsPayload(double d) : num(d) {}
    constexpr JsPayload(int32_t i) : b(i) {}
    constexpr JsPayload(JsCell* c) : cell(c) {}
};

// A JavaScript value: 16 bytes, copied freely; copies of a heap value share its cell (no reference is
// taken by a copy: see js_clone_value). A zero-initialised JsValue is undefined.
struct JsValue {
    JsTag tag = JS_UNDEFINED;
    JsPayload as;
};

// Dense array storage, visible so that index reads and writes inline.
struct JsArray : JsObject {
    JsValue* elems;   // [0, count) stored, JS_HOLE for holes
    uint32_t count;
    uint32_t ecap;
    uint32_t len;     // the JavaScript length; [count, len) are holes without storage
    uint32_t pad_;
};

constexpr JsValue js_mk_undefined() { return JsValue{JS_UNDEFINED, JsPayload()}; }
constexpr JsValue js_mk_null() { return JsValue{JS_NULL, JsPayload()}; }
constexpr JsValue js_mk_bool(int b) { return JsValue{JS_BOOL, JsPayload((int32_t)(b != 0))}; }
constexpr JsValue js_mk_num(double d) { return JsValue{JS_NUMBER, JsPayload(d)}; }
inline JsValue js_mk_cell(JsTag t, JsCell* c) { return JsValue{t, JsPayload(c)}; }

#define JS_UNDEFINED() js_mk_undefined()
#define JS_NULL() js_mk_null()
#define JS_BOOL(b) js_mk_bool(b)
#define JS_NUM(d) js_mk_num(d)
// String value of a literal: immortal and interned (no reference to drop; disposing it is harmless).
// A non-literal `const char*` yields a fresh string instead.
#define JS_STR(s) js_str_lit(s)

JS_ALWAYS_INLINE inline JsValue js_clone_value(JsValue v);
inline void js_dispose_value(JsValue* v);
inline void js_dispose_value(JsValue v);
JS_ALWAYS_INLINE inline bool js_truthy(JsValue v);
JS_ALWAYS_INLINE inline bool js_strict_equals(JsValue a, JsValue b);

// ---- reference counting ---------------------------------------------------------------------------------

void js_free_cell(JsCell* c); // rc reached 0: frees iteratively (or resets an immortal cell)
// A count dropped to non-zero: the cell may now be all that holds a garbage cycle together, so the cycle
// collector keeps it as a candidate (once; JS_CELL_GC_NOTED marks it).
void js_gc_note(JsCell* c);

// Drops one counted reference to a cell: every release goes through here (or js_dispose_value).
JS_ALWAYS_INLINE inline void js_release_cell(JsCell* c) {
    if (--c->rc == 0)
        js_free_cell(c);
    else if (__builtin_expect(!(c->flags & (JS_CELL_IMMORTAL | JS_CELL_GC_NOTED)), 0))
        js_gc_note(c);
}

inline JsValue js_clone_value(JsValue v) {
    if (v.tag >= JS_STRING) ++v.as.cell->rc;
    return v;
}
inline void js_dispose_value(JsValue* v) {
    if (v->tag >= JS_STRING) js_release_cell(v->as.cell);
}
inline void js_dispose_value(JsValue v) {
    if (v.tag >= JS_STRING) js_release_cell(v.as.cell);
}

// ---- `this` and the callee ------------------------------------------------------------------------------

// The current `this`, owned by the runtime. Generated units declare
//   static JsValue __qor_this __attribute__((unused));
// which the macro below turns into a harmless redeclaration of js_this_slot, so every later
// `__qor_this` names the runtime's slot and the runtime can set `this` when it calls functions itself.
// A function that reads `this` copies the slot on entry (`const JsSelf __qor_self(js_rt_this);`), through
// js_sloppy_this in sloppy code.
extern JsValue js_rt_this;
extern JsValue js_rt_callee; // the function value being called (borrowed), for natives that need it
static inline JsValue* js_this_slot() __attribute__((unused));
static inline JsValue* js_this_slot() { return &js_rt_this; }
#define __qor_this *js_this_slot()
// The global object (borrowed; it lives as long as the program).
JsValue js_global_object();
// `this` of a function of sloppy code: undefined and null stand for the global object, and a primitive for
// a new wrapper object (a String, Number, Boolean or Symbol object), which the function holds while it runs:
// JsSelf takes it over, and a temporary passed on to a call drops it when the call returns.
JsValue qor_to_object(JsValue v); // fresh: the object itself, or a primitive's new wrapper
struct JsSloppyThis_ {
    JsValue v;
    bool wrapper;
    JsSloppyThis_(const JsSloppyThis_&) = delete;
    JsSloppyThis_& operator=(const JsSloppyThis_&) = delete;
    JS_ALWAYS_INLINE ~JsSloppyThis_() {
        if (wrapper) js_dispose_value(&v);
    }
    JS_ALWAYS_INLINE operator JsValue() const { return v; }
};
JS_ALWAYS_INLINE inline JsSloppyThis_ js_sloppy_this(JsValue t) {
    if (t.tag >= JS_OBJECT) return {t, false};
    if (t.tag <= JS_NULL) return {js_global_object(), false};
    return {qor_to_object(t), true};
}
// `this` for the length of a direct call, restored however the call ends.
struct JsThisFrame_ {
    JsValue saved;
    JS_ALWAYS_INLINE explicit JsThisFrame_(JsValue self) : saved(js_rt_this) { js_rt_this = self; }
    JS_ALWAYS_INLINE ~JsThisFrame_() { js_rt_this = saved; }
};

// Stack depth guard: compiled functions may call js_stack_check() on entry so that runaway recursion
// throws RangeError ("Maximum call stack size exceeded") instead of overflowing the C++ stack.
extern uintptr_t js_rt_stack_limit;
[[noreturn]] void js_throw_stack_overflow();
inline void js_stack_check() {
    char probe;
    if (__builtin_expect(reinterpret_cast<uintptr_t>(&probe) < js_rt_stack_limit, 0)) js_throw_stack_overflow();
}

// ---- owner ----------------------------------------------------------------------------------------------

class JsOwned;
typedef void (*JsAnyFnPtr)();
typedef JsValue (*JsCompiledInvoke)(JsAnyFnPtr fn, int argc, JsValue* argv);

// The one function value of a compiled function pointer (borrowed; created on first use).
JsFunction* js_compiled_fn_value(JsAnyFnPtr fn, JsCompiledInvoke invoke, int length);

template <class... P>
struct JsCompiledInvoker {
    template <size_t... I>
    static JsValue run(JsAnyFnPtr p, int argc, JsValue* argv, std::index_sequence<I...>);
    static JsValue invoke(JsAnyFnPtr p, int argc, JsValue* argv) {
        return run(p, argc, argv, std::index_sequence_for<P...>{});
    }
};

// A compiled function `JsOwned f(JsOwned...)` used as a value: the same function value every time,
// callable with any number of arguments (missing ones are undefined, extra ones ignored).
template <class... P>
inline JsValue js_clone_value(JsOwned (*f)(P...)) {
    // one remembered pointer per signature spares the table lookup in loops over the same function
    static JsAnyFnPtr last_ptr;
    static JsFunction* last_fn;
    JsAnyFnPtr p = reinterpret_cast<JsAnyFnPtr>(f);
    JsFunction* fn = last_fn;
    if (p != last_ptr || !fn) {
        fn = js_compiled_fn_value(p, &JsCompiledInvoker<P...>::invoke, (int)sizeof...(P));
        last_ptr = p;
        last_fn = fn;
    }
    JsValue v = js_mk_cell(JS_FUNCTION, reinterpret_cast<JsCell*>(fn));
    ++v.as.cell->rc;
    return v;
}

// Owner of one reference. Copies own a reference each; moves steal; assigning a fresh JsValue adopts it
// and then drops the old value (so `x = js_clone_value(x.borrow())` is safe).
class JsOwned {
public:
    constexpr JsOwned() noexcept : v_() {}
    JsOwned(JsValue fresh) noexcept : v_(fresh) {} // adopts: `JsOwned x = <fresh value>;`
    JsOwned(const JsOwned& o) noexcept : v_(js_clone_value(o.v_)) {}
    JS_ALWAYS_INLINE JsOwned(JsOwned&& o) noexcept : v_(o.v_) { o.v_ = JsValue(); }
    JS_ALWAYS_INLINE ~JsOwned() { js_dispose_value(&v_); }

    JsOwned& operator=(const JsOwned& o) noexcept {
        JsValue old = v_;
        v_ = js_clone_value(o.v_);
        js_dispose_value(&old);
        return *this;
    }
    JsOwned& operator=(JsOwned&& o) noexcept {
        if (this != &o) {
            JsValue old = v_;
            v_ = o.v_;
            o.v_ = JsValue();
            js_dispose_value(&old);
        }
        return *this;
    }
    JS_ALWAYS_INLINE JsOwned& operator=(JsValue fresh) noexcept { // adopts
        JsValue old = v_;
        v_ = fresh;
        js_dispose_value(&old);
        return *this;
    }

    JS_ALWAYS_INLINE static JsOwned from_value(JsValue fresh) noexcept { // adopts
        JsOwned o;
        o.v_ = fresh;
        return o;
    }
    static JsOwned from_borrowed(JsValue v) noexcept { return from_value(js_clone_value(v)); }
    template <class... P>
    static JsOwned from_borrowed(JsOwned (*f)(P...)) noexcept {
        return from_value(js_clone_value(f));
    }

    JsValue borrow() const noexcept { return v_; }
    JsValue* ptr() noexcept { return &v_; }
    JsOwned clone() const noexcept { return from_borrowed(v_); }
    JS_ALWAYS_INLINE JsValue release() noexcept { // hands the value out fresh; the owner becomes undefined
        JsValue r = v_;
        v_ = JsValue();
        return r;
    }

private:
    JsValue v_;
};

// A parameter that its function never assigns and no closure captures: the caller's argument, read in
// place. Every caller keeps its arguments alive until the call returns, so nothing is counted here.
//   function (a) { return a.x; }  =>  JsArg a(argc > 0 ? argv[0] : JsValue());
class JsArg {
public:
    explicit JsArg(JsValue v) noexcept : v_(v) {}
    JsValue borrow() const noexcept { return v_; }
    JsOwned clone() const noexcept { return JsOwned::from_borrowed(v_); }

private:
    JsValue v_;
};

// ---- captured variables ---------------------------------------------------------------------------------

// A variable that an inner function captures lives in a cell shared by the function that declares it and
// by every closure made from it, so that each sees the other's assignments. Cells are counted like values.
struct JsBox : JsRefCell {
    JsValue v;
};
JsBox* js_box_new(JsValue fresh); // count 1; adopts fresh

// The generated variable of a captured name: one counted reference to its cell, used with the same
// operations as a JsOwned variable (borrow, ptr, clone, assignment of a fresh value).
class JsVar {
public:
    JsVar() : b_(js_box_new(JsValue())) {}
    JsVar(JsValue fresh) : b_(js_box_new(fresh)) {}          // `JsVar x = <fresh value>;`
    JsVar(JsOwned&& o) : b_(js_box_new(o.release())) {}      // `JsVar x = <JsOwned>;`
    JsVar(const JsVar&) = delete;
    JsVar& operator=(const JsVar&) = delete;
    ~JsVar() { js_release_cell(b_); }

    // The cell of a closure's environment (a new reference).
    static JsVar share(JsBox* b) { return JsVar(b); }

    JsVar& operator=(JsValue fresh) noexcept { // adopts
        JsValue old = b_->v;
        b_->v = fresh;
        js_dispose_value(&old);
        return *this;
    }
    JsVar& operator=(JsOwned&& o) noexcept { return *this = o.release(); }
    JsVar& operator=(const JsOwned& o) noexcept { return *this = js_clone_value(o.borrow()); }

    JsValue borrow() const noexcept { return b_->v; }
    JsValue* ptr() noexcept { return &b_->v; }
    JsOwned clone() const noexcept { return JsOwned::from_borrowed(b_->v); }
    JsValue release() noexcept {
        JsValue r = b_->v;
        b_->v = JsValue();
        return r;
    }
    JsBox* box() const noexcept { return b_; }
    // A new cell holding the current value: closures made so far keep the old one (a loop's
    // per-iteration binding).
    void renew() {
        JsBox* n = js_box_new(js_clone_value(b_->v));
        js_release_cell(b_);
        b_ = n;
    }

private:
    explicit JsVar(JsBox* b) noexcept : b_(b) { ++b_->rc; }
    JsBox* b_;
};

template <class... P>
template <size_t... I>
inline JsValue JsCompiledInvoker<P...>::run(JsAnyFnPtr p, int argc, JsValue* argv, std::index_sequence<I...>) {
    (void)argc;
    (void)argv;
    auto f = reinterpret_cast<JsOwned (*)(P...)>(p);
    return f(JsOwned::from_borrowed((int)I < argc ? argv[I] : JsValue())...).release();
}

// ---- strings --------------------------------------------------------------------------------------------

struct JsLitCacheEntry {
    const char* lit;
    JsString* str;
    uint32_t slot_hint; // where the property of this name was last found in an object's own table
    JsAtom atom;        // str->atom, kept here so that a property probe reads one cache line
};
extern JsLitCacheEntry js_lit_cache[1024];
JsString* js_lit_intern(const char* lit, size_t n); // interns and installs in the cache; immortal

inline size_t js_lit_slot(const char* p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return (size_t)((a ^ (a >> 10)) & 1023);
}

// A literal's address is its identity: a hit is one load and one compare.
template <size_t N>
inline JsLitCacheEntry* js_lit_entry(const char (&s)[N]) {
    JsLitCacheEntry* e = &js_lit_cache[js_lit_slot(s)];
    if (e->lit != s) js_lit_intern(s, N - 1);
    return e;
}
template <size_t N>
inline JsString* js_lit_str(const char (&s)[N]) {
    return js_lit_entry(s)->str;
}

JsValue js_str(const char* utf8);                 // fresh string copied from UTF-8 text
JsValue js_str_n(const char* utf8, size_t n);      // fresh string from n bytes of UTF-8
JsValue js_undefined();                            // fresh undefined

template <size_t N>
inline JsValue js_str_lit(const char (&s)[N]) { // literal: immortal, interned
    return js_mk_cell(JS_STRING, js_lit_str(s));
}
template <size_t N>
inline JsValue js_str_lit(char (&s)[N]) { // a writable buffer: its text, fresh
    return js_str(s);
}
template <class C>
inline JsValue js_str_lit(C* const& s) { // any other text pointer: fresh
    return js_str(s ? s : "");
}

// ---- regular-expression literals ----

// One per literal site: the pattern compiled on the site's first evaluation, kept for the whole run.
struct JsRegExpSite {
    void* prog;
};
JsValue js_regexp_at(JsRegExpSite* site, const char* src, size_t n, const char* flags); // fresh
// A new RegExp object (its own lastIndex) on the site's compiled pattern: /a-b/g is written
//   ([&](){ static JsRegExpSite __rx; return js_regexp(&__rx, "a-b", "g"); })()
template <size_t N>
inline JsValue js_regexp(JsRegExpSite* site, const char (&src)[N], const char* flags) {
    return js_regexp_at(site, src, N - 1, flags);
}

// ---- conversions ----------------------------------------------------------------------------------------

bool js_truthy_slow(JsValue v);
double js_to_num_slow(JsValue v);
char* js_to_cstr(JsValue v); // ToString as malloc'd UTF-8 (caller frees)
JsValue js_string_of(JsValue v); // String(v): a fresh string of its text (a symbol gives its description)

inline bool js_truthy(JsValue v) {
    if (__builtin_expect(v.tag == JS_BOOL, 1)) return v.as.b != 0; // tests mostly see comparisons' results
    switch (v.tag) {
    case JS_UNDEFINED:
    case JS_NULL:
    case JS_HOLE:
        return false;
    case JS_BOOL:
        return v.as.b != 0;
    case JS_NUMBER:
        return v.as.num == v.as.num && v.as.num != 0; // NaN and ±0 are falsy
    case JS_STRING:
        return v.as.str->len != 0;
    default:
        return true;
    }
}
// a && b, a || b, a ?? b as values: the left value (fresh) waits in one runtime slot from its test until the
// chosen branch takes it (js_held, fresh) or drops it (js_held_drop); nothing runs in between.
extern JsValue js_rt_held;
inline bool js_hold_truthy(JsValue fresh) {
    js_rt_held = fresh;
    return js_truthy(fresh);
}
inline bool js_hold_nullish(JsValue fresh) {
    js_rt_held = fresh;
    return fresh.tag == JS_UNDEFINED || fresh.tag == JS_NULL;
}
inline JsValue js_held() { return js_rt_held; }
inline void js_held_drop() { js_dispose_value(&js_rt_held); }

// ToBoolean of a fresh value, which it drops.
inline bool js_truthy_take(JsValue fresh) {
    bool b = js_truthy(fresh);
    js_dispose_value(&fresh);
    return b;
}
inline double js_to_num(JsValue v) {
    if (v.tag == JS_NUMBER) return v.as.num;
    return js_to_num_slow(v);
}

// ToInt32 / ToUint32
int32_t js_to_int32_slow(double d);
// ToInt32 in portable arithmetic, for a value the host compiler knows: folded to the constant it gives.
inline int32_t js_dbl_to_int32_exact_(double d) {
    if (!(d == d) || __builtin_isinf(d)) return 0;
    double m = __builtin_fmod(__builtin_trunc(d), 4294967296.0); // in (-2^32, 2^32)
    if (m < 0) m += 4294967296.0;
    return (int32_t)(uint32_t)m;
}
inline int32_t js_dbl_to_int32(double d) {
    // The host compiler folds a truncation of a known value as C's conversion, which saturates where the
    // processor's answers INT32_MIN: 0xff00ff00 would become 0x7fffffff. A known value is converted here
    // in full, and the processor's instruction stays opaque to the compiler.
    if (__builtin_constant_p(d)) return js_dbl_to_int32_exact_(d);
#if defined(__SSE2__) && defined(__x86_64__)
    // The truncating conversion answers INT32_MIN for anything out of range (and NaN): one test of its
    // result stands for the two range tests. -2^31 itself takes the slow path, which gets it right.
    int32_t i;
    __asm__("cvttsd2si %1, %0" : "=r"(i) : "x"(d));
    if (__builtin_expect(i != INT32_MIN, 1)) return i;
#else
    if (__builtin_expect(d >= -2147483648.0 && d < 2147483648.0, 1)) return (int32_t)d;
#endif
    return js_to_int32_slow(d);
}
inline int32_t js_to_int32(JsValue v) { return js_dbl_to_int32(js_to_num(v)); }

// ---- objects and properties -----------------------------------------------------------------------------

JsValue js_obj_new();                   // fresh empty plain object
JsValue js_arr_new(int reserve = 0);    // fresh empty array

JsValue js_get_atom(JsValue obj, JsAtom key);                  // any receiver; fresh result
void js_set_atom(JsValue* obj, JsAtom key, JsValue v);         // adopts v
JsValue js_obj_get_slow(JsValue obj, JsValue key);
void js_obj_set_key_slow(JsValue* obj, JsValue key, JsValue v); // adopts v
JsValue js_obj_get_cstr(JsValue obj, const char* key);
void js_obj_set_cstr(JsValue* obj, const char* key, JsValue v); // adopts v

// Index fast path: an array read at a stored, non-hole index.
inline bool js_arr_fast_index(JsValue obj, JsValue key, uint32_t* idx) {
    if (obj.tag != JS_OBJECT || key.tag != JS_NUMBER || !(obj.as.cell->flags & JS_CELL_FAST_ARRAY)) return false;
    double d = key.as.num;
    if (!(d >= 0 && d < 4294967295.0)) return false;
    uint32_t i = (uint32_t)d;
    if ((double)i != d) return false;
    *idx = i;
    return true;
}

// Property by any key value; a number key names an index (its decimal text).
inline JsValue js_obj_get(JsValue obj, JsValue key) {
    uint32_t i;
    if (js_arr_fast_index(obj, key, &i)) {
        JsArray* a = static_cast<JsArray*>(obj.as.obj);
        if (i < a->count && a->elems[i].tag != JS_HOLE) return js_clone_value(a->elems[i]);
    }
    return js_obj_get_slow(obj, key);
}

// Stores v (adopted) under a key value of any kind.
inline void js_obj_set_key(JsValue* obj, JsValue key, JsValue v) {
    uint32_t i;
    if (js_arr_fast_index(*obj, key, &i)) {
        JsArray* a = static_cast<JsArray*>(obj->as.obj);
        if (i < a->count) {
            JsValue old = a->elems[i];
            a->elems[i] = v;
            js_dispose_value(&old);
            return;
        }
    }
    js_obj_set_key_slow(obj, key, v);
}

// Property by name: literals go through the address cache, buffers and pointers by their text.
// Own data properties are probed inline: the table's slots_ points at the values, and below them lies one
// 8-byte word per property, in reverse (slot i at ((JsPropWord_*)slots_)[-1 - i]): the atom in its low half,
// the property's flags (JS_PROP_* below) in the next byte. Each literal remembers the slot where its name
// was last found, so objects built alike hit with one compare, inline.
enum : uint8_t { JS_PROP_WRITABLE_ = 1, JS_PROP_ACCESSOR_ = 8 };
typedef uint64_t __attribute__((may_alias)) JsPropWord_;
// The misses (another slot, another shape, a prototype, an accessor, the literal's first use) go to the
// archive, which also moves the literal's hint to where the name was found.
JsValue js_obj_get_lit_slow_(JsValue obj, const char* key, size_t n);            // fresh
void js_obj_set_lit_slow_(JsValue* obj, const char* key, size_t n, JsValue v);   // adopts v

// Own slot i of an object when it holds the key there as a data property with the flags asked: one
// masked compare of the slot's key-and-flags word.
JS_ALWAYS_INLINE inline JsValue* js_slot_probe_(const JsObject* o, uint32_t i, JsAtom key, uint8_t need) {
    if (i >= o->props.count_) return nullptr;
    JsValue* vals = static_cast<JsValue*>(o->props.slots_);
    const uint64_t mask = 0xFFFFFFFFull | (uint64_t)(JS_PROP_ACCESSOR_ | need) << 32;
    if ((reinterpret_cast<const JsPropWord_*>(vals)[-1 - (ptrdiff_t)i] & mask) != ((uint64_t)key | (uint64_t)need << 32))
        return nullptr;
    if (!vals) __builtin_unreachable(); // a table that holds slot i has storage: callers need not test
    return vals + i;
}
// Stores v (adopted) into a property slot, dropping the old value.
JS_ALWAYS_INLINE inline void js_slot_store_(JsValue* slot, JsValue v) {
    JsValue old = *slot;
    *slot = v;
    js_dispose_value(&old);
}

// The slot where the literal's name was last found, when the object holds it there with the flags asked.
JS_ALWAYS_INLINE inline JsValue* js_hinted_slot_(JsValue obj, const char* key, uint8_t need) {
    const JsLitCacheEntry* e = &js_lit_cache[js_lit_slot(key)];
    if (!(e->lit == key && obj.tag >= JS_OBJECT)) return nullptr;
    return js_slot_probe_(obj.as.obj, e->slot_hint, e->atom, need);
}

template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_obj_get_q(JsValue obj, const char (&key)[N]) {
    if (JsValue* slot = js_hinted_slot_(obj, key, 0)) return js_clone_value(*slot);
    return js_obj_get_lit_slow_(obj, key, N - 1);
}
template <size_t N>
inline JsValue js_obj_get_q(JsValue obj, char (&key)[N]) {
    return js_obj_get_cstr(obj, key);
}
template <class C>
inline JsValue js_obj_get_q(JsValue obj, C* const& key) {
    return js_obj_get_cstr(obj, key);
}

// Math.sqrt(x) and its kind at a site: while Math still holds the built-in function, a number is computed
// here; anything else (another function, an argument that is not a number) is a full call.
//   Math.floor(x)  =>  js_math1(qor_g_Math, JS_MATH_FLOOR, "floor", __qor_site + K, <x>)
enum JsMathOp : int { JS_MATH_ABS, JS_MATH_CEIL, JS_MATH_FLOOR, JS_MATH_ROUND, JS_MATH_SQRT, JS_MATH_TRUNC, JS_MATH_OPS };
extern JsNativeFn const js_math_natives_[JS_MATH_OPS]; // the built-in functions' entries, by JsMathOp
struct JsSite;
JsValue js_math1_slow_(JsValue math, const char* name, size_t n, JsSite* s, JsValue x); // fresh
// Math.round: the nearest integer, halves upwards; -0 for [-0.5, -0].
inline double js_math_round_num(double x) {
    if (!__builtin_isfinite(x) || x == 0) return x;
    if (x > 0 && x < 0.5) return 0.0;
    if (x < 0 && x >= -0.5) return -0.0;
    double f = __builtin_floor(x);
    return x - f >= 0.5 ? f + 1 : f;
}
inline double js_math_op_(int op, double x) {
    switch (op) {
    case JS_MATH_ABS: return __builtin_fabs(x);
    case JS_MATH_CEIL: return __builtin_ceil(x);
    case JS_MATH_FLOOR: return __builtin_floor(x);
    case JS_MATH_ROUND: return js_math_round_num(x);
    case JS_MATH_SQRT: return __builtin_sqrt(x);
    default: return __builtin_trunc(x);
    }
}

// Stores v (adopted). "__proto__" sets the prototype; "length" of an array sets its length.
template <size_t N>
JS_ALWAYS_INLINE inline void js_obj_set(JsValue* obj, const char (&key)[N], JsValue v) {
    if (JsValue* slot = js_hinted_slot_(*obj, key, JS_PROP_WRITABLE_)) return js_slot_store_(slot, v);
    js_obj_set_lit_slow_(obj, key, N - 1, v);
}

// A member read, member store or method call site of generated code. Each unit keeps one zero-initialised
// static array of them (`static JsSite __qor_site[N];`), every site its own entry, so a site remembers
// where its own receivers held the name: the atom, and the slot in the receiver (holder null) or, for method
// calls, in the receiver's prototype (holder), with the shapes that vouch for that slot. Each use compares
// the shapes first, and every miss goes to the archive, which looks the name up in full and moves the hint.
// A method call site whose receivers find the name in several places (objects of several kinds taking
// turns) keeps the places it found before in `more`, made on its first refill; only the archive reads them.
// A site serves one kind of use (a read, a store or a call), so it remembers only what that use needs.
struct JsSitePlaces;
struct JsSite {
    const JsObject* holder;
    JsAtom atom;    // 0 until the site first runs
    uint32_t slot;
    JsSitePlaces* more;
    // The shape of the object the name was found in: an object of that shape holds the same key with the
    // same flags in that slot, a data property (for stores, a writable one). For method calls, the
    // receiver's shape (which then holds no key of the name when the holder is its prototype) and the
    // holder's (hshape). Null, which no object has, when there is nothing to remember.
    const JsShape* shape;
    const JsShape* hshape;
};
JsValue js_get_site_slow_(JsValue obj, const char* key, size_t n, JsSite* s);            // fresh
void js_set_site_slow_(JsValue* obj, const char* key, size_t n, JsSite* s, JsValue v);   // adopts v
JsValue js_method_call_site_(JsValue recv, const char* name, JsSite* s, int argc, JsValue* argv);
// The slot of the other places a method call site found before that holds for this receiver (receivers of
// a few shapes taking turns), else nullptr.
JsValue* js_site_other_places_(const JsObject* o, const JsSite* s);
// The callee of each method call site as the program wrote it ("o.m", "this.list.push"), for Node's
// "o.m is not a function": "<site index>\t<text>\n" per site, registered once at the start of main.
void js_site_texts(JsSite* sites, const char* texts);

// The receiver's own slot the site remembers, when it still holds the name with the flags the site
// needs: one compare of the object's shape with the one the site remembered. A site is a read site or a
// store site, never both, and remembers only a data property (for stores, a writable one).
JS_ALWAYS_INLINE inline JsValue* js_shape_slot_(const JsObject* o, const JsSite* s) {
    if (o->shape != s->shape) return nullptr;
    JsValue* vals = static_cast<JsValue*>(o->props.slots_);
    if (!vals) __builtin_unreachable(); // a remembered shape holds a key: callers need not test the slot
    return vals + s->slot;
}
JS_ALWAYS_INLINE inline JsValue* js_site_slot_(JsValue obj, const JsSite* s) {
    return obj.tag < JS_OBJECT ? nullptr : js_shape_slot_(obj.as.obj, s);
}

// o.k at a site: js_get_s(o, "k", __qor_site + 3) (fresh)
template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_get_s(JsValue obj, const char (&key)[N], JsSite* s) {
    if (JsValue* slot = js_site_slot_(obj, s)) return js_clone_value(*slot);
    return js_get_site_slow_(obj, key, N - 1, s);
}
// o.k where nothing runs before its value is used: beside an operand that runs nothing (a literal, a
// variable, `this`) in === or !==, or as the base of another read (o.k.j, o.k[i]). The own data property
// is lent as it is; anything else (an accessor, a prototype's property) is read in full and kept in `hold`,
// a temporary that lives to the end of the full expression.
template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_peek_s(JsValue obj, const char (&key)[N], JsSite* s, JsOwned&& hold) {
    if (JsValue* slot = js_site_slot_(obj, s)) return *slot;
    hold = js_get_site_slow_(obj, key, N - 1, s);
    return hold.borrow();
}
// o.k = v; at a site: js_set_s(&o, "k", <fresh v>, __qor_site + 4) (adopts v)
template <size_t N>
JS_ALWAYS_INLINE inline void js_set_s(JsValue* obj, const char (&key)[N], JsValue v, JsSite* s) {
    if (JsValue* slot = js_site_slot_(*obj, s)) return js_slot_store_(slot, v);
    js_set_site_slow_(obj, key, N - 1, s, v);
}

// `this` of a compiled function, read once on entry: the value, and the object it is. When `this` is not
// an object, `o` is a stand-in of a shape that no site remembers, so a site's check on `this` is the one
// compare of shapes. It converts to the value wherever a JsValue is wanted.
//   const JsSelf __qor_self(js_sloppy_this(js_rt_this));
extern JsObject js_no_object_;
struct JsSelf {
    JsValue v;
    const JsObject* o;
    bool wrapper = false; // v is a wrapper object of a primitive `this`, which this holds
    JS_ALWAYS_INLINE explicit JsSelf(JsValue self) : v(self), o(self.tag >= JS_OBJECT ? self.as.obj : &js_no_object_) {}
    JS_ALWAYS_INLINE explicit JsSelf(JsSloppyThis_&& t) : JsSelf(t.v) {
        wrapper = t.wrapper;
        t.wrapper = false;
    }
    // A copy (an argument passed on by value) borrows the value.
    JS_ALWAYS_INLINE JsSelf(const JsSelf& self) : v(self.v), o(self.o) {}
    JsSelf& operator=(const JsSelf&) = delete;
    JS_ALWAYS_INLINE ~JsSelf() {
        if (wrapper) js_dispose_value(&v);
    }
    JS_ALWAYS_INLINE operator JsValue() const { return v; }
};
// this.k, this.a.k, this.k = v: as js_get_s, js_peek_s and js_set_s.
template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_get_s(const JsSelf& self, const char (&key)[N], JsSite* s) {
    if (JsValue* slot = js_shape_slot_(self.o, s)) return js_clone_value(*slot);
    return js_get_site_slow_(self.v, key, N - 1, s);
}
template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_peek_s(const JsSelf& self, const char (&key)[N], JsSite* s, JsOwned&& hold) {
    if (JsValue* slot = js_shape_slot_(self.o, s)) return *slot;
    hold = js_get_site_slow_(self.v, key, N - 1, s);
    return hold.borrow();
}
template <size_t N>
JS_ALWAYS_INLINE inline void js_set_s(const JsSelf* self, const char (&key)[N], JsValue v, JsSite* s) {
    if (JsValue* slot = js_shape_slot_(self->o, s)) return js_slot_store_(slot, v);
    JsValue obj = self->v;
    js_set_site_slow_(&obj, key, N - 1, s, v);
}

template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_math1(JsValue math, int op, const char (&name)[N], JsSite* s, JsValue x) {
    if (JsValue* slot = js_site_slot_(math, s))
        if (slot->tag == JS_FUNCTION && static_cast<JsFnEntry*>(slot->as.obj)->native == js_math_natives_[op] &&
            x.tag == JS_NUMBER)
            return js_mk_num(js_math_op_(op, x.as.num));
    return js_math1_slow_(math, name, N - 1, s, x);
}

template <size_t N>
inline void js_obj_set(JsValue* obj, char (&key)[N], JsValue v) {
    js_obj_set_cstr(obj, key, v);
}
template <class C>
inline void js_obj_set(JsValue* obj, C* const& key, JsValue v) {
    js_obj_set_cstr(obj, key, v);
}

// Stores v (adopted) into a variable holding a counted reference, dropping the old value; returns the
// stored value borrowed.
inline JsValue js_assign(JsValue* target, JsValue v) {
    JsValue old = *target;
    *target = v;
    js_dispose_value(&old);
    return *target;
}

void js_obj_spread(JsValue* obj, JsValue src);             // own enumerable properties of src into obj
void js_obj_set_getter(JsValue* obj, JsValue key, JsValue fn); // adopts fn
void js_obj_set_setter(JsValue* obj, JsValue key, JsValue fn); // adopts fn
int js_obj_key_count(JsValue obj);                          // for-in keys (own and inherited enumerable)
JsValue js_obj_key_at(JsValue obj, int i);                  // key i of the last js_obj_key_count(obj)
JsValue* js_fn_get_or_create_proto(JsFunction* fn);         // the function's `prototype` slot

// ---- functions and calls --------------------------------------------------------------------------------

JsValue js_native_fn(JsNativeFn f);                                // fresh function value
JsValue js_native_fn(JsNativeFn f, const char* name, int length); // ... with name and length
// A generated function that reads neither its own value nor the callee slot (JS_CELL_PLAIN_FN).
JsValue js_plain_fn(JsNativeFn f);                                 // fresh function value
JsValue js_plain_fn(JsNativeFn f, const char* name, int length);  // ... with name and length

// A closure: a function value of the native function f that carries the cells of its captured variables
// (each function value its own). f reads them back with js_closure_env() while it runs.
JsValue js_closure_new(JsNativeFn f, const char* name, int length, int n, JsBox* const* cells); // fresh
template <class... B>
inline JsValue js_closure(JsNativeFn f, const char* name, int length, B*... cells) {
    JsBox* const env[sizeof...(B) + 1] = {cells..., nullptr};
    return js_closure_new(f, name, length, (int)sizeof...(B), env);
}
JsBox** js_closure_env(); // the cells of the closure being called (borrowed)

// The arguments object of a call (array-like, with length and iteration).
JsValue js_arguments_new(int argc, JsValue* argv); // fresh

// Names that no scope of the program declares: properties of the global object.
JsValue js_global_get(JsValue name);                 // fresh; ReferenceError "<name> is not defined" when absent
JsValue js_global_typeof(JsValue name);              // fresh; "undefined" when absent
JsValue js_global_set(JsValue name, JsValue v, int strict); // adopts v, returns it fresh; strict: absent throws

// The one function value of a compiled function, named (borrowed: it lives for the whole run).
JsValue js_compiled_fn_named(JsAnyFnPtr fn, JsCompiledInvoke invoke, int length, const char* name);
// A compiled function used as a value: `js_fn_value(add, "add")` (borrowed).
template <class... P>
inline JsValue js_fn_value(JsOwned (*f)(P...), const char* name) {
    static JsAnyFnPtr last_ptr;
    static JsFunction* last_fn;
    JsAnyFnPtr p = reinterpret_cast<JsAnyFnPtr>(f);
    if (p != last_ptr || !last_fn) {
        JsValue v = js_compiled_fn_named(p, &JsCompiledInvoker<P...>::invoke, (int)sizeof...(P), name);
        last_ptr = p;
        last_fn = v.as.func;
    }
    return js_mk_cell(JS_FUNCTION, reinterpret_cast<JsCell*>(last_fn));
}

JsValue js_call_n(JsValue fn, int argc, JsValue* argv);                  // `this` stays as it is
JsValue js_method_call(JsValue recv, JsValue name, int argc, JsValue* argv); // `this` = recv during the call
// ... and when the property is not a function, TypeError "<text> is not a function".
JsValue js_method_call_text(JsValue recv, JsValue name, int argc, JsValue* argv, const char* text);
// TypeError "<text> is not a function" (or, with construct, "... is not a constructor"): a call of a value
// that is not one, named as the program wrote the callee.
[[noreturn]] void js_throw_not_callable(const char* text, int construct);
JsValue js_construct_n(JsValue ctor, JsValue new_obj, int argc, JsValue* argv); // adopts new_obj

// f(a, b), a plain call of a function value: `this` is undefined for the call.
template <class... A>
inline JsValue js_call(JsValue fn, int argc, A... a) {
    (void)argc;
    JsValue argv[sizeof...(A) + 1] = {a..., JsValue()};
    JsThisFrame_ frame(JsValue{});
    return js_call_n(fn, (int)sizeof...(A), argv);
}
// cb(a) of a function value: as js_call, and a value that is not a function is named as the program wrote
// the callee ("cb is not a function"). The arguments are evaluated before the test, as JavaScript has it.
template <class... A>
inline JsValue js_call_as(const char* text, JsValue fn, int argc, A... a) {
    if (__builtin_expect(fn.tag != JS_FUNCTION, 0)) js_throw_not_callable(text, 0);
    return js_call(fn, argc, a...);
}

inline JsValue js_qor_cm0(JsValue r, JsValue n) { return js_method_call(r, n, 0, nullptr); }
inline JsValue js_qor_cm1(JsValue r, JsValue n, JsValue a0) {
    JsValue v[1] = {a0};
    return js_method_call(r, n, 1, v);
}
inline JsValue js_qor_cm2(JsValue r, JsValue n, JsValue a0, JsValue a1) {
    JsValue v[2] = {a0, a1};
    return js_method_call(r, n, 2, v);
}
inline JsValue js_qor_cm3(JsValue r, JsValue n, JsValue a0, JsValue a1, JsValue a2) {
    JsValue v[3] = {a0, a1, a2};
    return js_method_call(r, n, 3, v);
}
inline JsValue js_qor_cm4(JsValue r, JsValue n, JsValue a0, JsValue a1, JsValue a2, JsValue a3) {
    JsValue v[4] = {a0, a1, a2, a3};
    return js_method_call(r, n, 4, v);
}
inline JsValue js_qor_cm5(JsValue r, JsValue n, JsValue a0, JsValue a1, JsValue a2, JsValue a3, JsValue a4) {
    JsValue v[5] = {a0, a1, a2, a3, a4};
    return js_method_call(r, n, 5, v);
}
inline JsValue js_qor_cm6(JsValue r, JsValue n, JsValue a0, JsValue a1, JsValue a2, JsValue a3, JsValue a4,
                          JsValue a5) {
    JsValue v[6] = {a0, a1, a2, a3, a4, a5};
    return js_method_call(r, n, 6, v);
}
inline JsValue js_qor_cm7(JsValue r, JsValue n, JsValue a0, JsValue a1, JsValue a2, JsValue a3, JsValue a4,
                          JsValue a5, JsValue a6) {
    JsValue v[7] = {a0, a1, a2, a3, a4, a5, a6};
    return js_method_call(r, n, 7, v);
}
inline JsValue js_qor_cm8(JsValue r, JsValue n, JsValue a0, JsValue a1, JsValue a2, JsValue a3, JsValue a4,
                          JsValue a5, JsValue a6, JsValue a7) {
    JsValue v[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    return js_method_call(r, n, 8, v);
}

// A value lent to a call by a variable that holds it for the whole call: a local or parameter that no
// closure captures (the callee cannot reassign it) and that no later argument assigns, or `this`.
//   o.m(x)  =>  js_qor_mcall_s(JsOrdered<2>{{js_clone_value(o.borrow()), js_lend(x.borrow())}}, ...)
struct JsLent {
    JsValue v;
};
JS_ALWAYS_INLINE inline JsLent js_lend(JsValue v) { return JsLent{v}; }

// One value of JsOrdered: a fresh value it owns, a JsOwned it takes over, or a lent value it only reads.
// Which of these is fixed where the slot is made, so that once the call is inlined the test in the
// destructor is a constant and costs nothing.
class JsSlot {
public:
    JS_ALWAYS_INLINE JsSlot(JsValue fresh) noexcept : v_(fresh), own_(true) {}
    JS_ALWAYS_INLINE JsSlot(JsOwned&& o) noexcept : v_(o.release()), own_(true) {}
    JS_ALWAYS_INLINE JsSlot(JsLent l) noexcept : v_(l.v), own_(false) {}
    JsSlot(const JsSlot&) = delete;
    JsSlot& operator=(const JsSlot&) = delete;
    JS_ALWAYS_INLINE ~JsSlot() {
        if (own_) js_dispose_value(&v_);
    }
    JS_ALWAYS_INLINE JsValue borrow() const noexcept { return v_; }
    // The value handed out fresh (a lent one is counted once more); the slot keeps nothing.
    JS_ALWAYS_INLINE JsValue release() noexcept {
        JsValue r = own_ ? v_ : js_clone_value(v_);
        v_ = JsValue();
        own_ = false;
        return r;
    }
    JS_ALWAYS_INLINE JsOwned take() noexcept { return JsOwned::from_value(release()); }
    // Drops an owned value now (last first, as the owners of a finished call go).
    JS_ALWAYS_INLINE void reset() noexcept {
        if (own_) js_dispose_value(&v_);
        v_ = JsValue();
        own_ = false;
    }

private:
    JsValue v_;
    bool own_;
};

// N slots as nested members rather than an array: each slot is dropped by its own inlined destructor (an
// array's would be one loop that tests every slot's flag at run time). Laid out as JsSlot[N]; the braces
// of `{a, b, c}` fill them in order. The members halve N, so a literal of thousands of values nests only
// a dozen levels deep.
template <size_t N>
struct JsSlots {
    static constexpr size_t L = N / 2;
    JsSlots<L> lo;
    JsSlots<N - L> hi;
    template <size_t I>
    JS_ALWAYS_INLINE JsSlot& get() noexcept {
        if constexpr (I < L)
            return lo.template get<I>();
        else
            return hi.template get<I - L>();
    }
    JsSlot* data() noexcept { return reinterpret_cast<JsSlot*>(this); }
};
template <>
struct JsSlots<1> {
    JsSlot last;
    template <size_t I>
    JS_ALWAYS_INLINE JsSlot& get() noexcept {
        static_assert(I == 0, "slot index");
        return last;
    }
    JsSlot* data() noexcept { return &last; }
};

// Values evaluated left to right: the elements of a braced initialiser are sequenced in order, and those
// already made are dropped when a later one throws. `JsOrdered<2>{{<fresh a>, js_lend(b.borrow())}}`
template <size_t N>
struct JsOrdered {
    static_assert(sizeof(JsSlots<N>) == N * sizeof(JsSlot), "slots laid out as an array");
    JsSlots<N> v;
};
// out[0..] = the values of slots From, From + 1, ... (borrowed)
template <size_t From, size_t N, size_t... I>
JS_ALWAYS_INLINE inline void js_slots_borrow_(JsSlots<N>& s, JsValue* out, std::index_sequence<I...>) {
    ((out[I] = s.template get<From + I>().borrow()), ...);
}
template <size_t From, size_t N>
JS_ALWAYS_INLINE inline void js_slots_borrow(JsSlots<N>& s, JsValue* out) {
    js_slots_borrow_<From>(s, out, std::make_index_sequence<N - From>{});
}

// o.m(a, b) as one out-of-line call: v holds the receiver, then (js_qor_mcall_key) the key, then the
// arguments, each evaluated in order. `this` is the receiver, or for js_qor_mcall_this1 (f.call(t, ...),
// f.apply(t, ...)) the first argument, from the call until it returns; then the owners are dropped, last
// first, so the references live no longer than the call.
enum JsMcallForm : int { JS_MCALL_NAME = 0, JS_MCALL_KEY = 1, JS_MCALL_THIS1 = 2 };
JsValue js_qor_method_invoke(JsSlot* v, int n, JsValue name, int form);
// The plain forms call straight through (js_method_call makes the receiver `this`); their owners go at
// the end of the statement.
template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_qor_mcall(JsOrdered<N>&& s, JsValue name) {
    JsValue argv[N > 1 ? N - 1 : 1];
    js_slots_borrow<1>(s.v, argv);
    return js_method_call(s.v.template get<0>().borrow(), name, (int)N - 1, argv);
}
// o[k](a): the callee text ("o[k]") names the call in "o[k] is not a function".
template <size_t N>
JS_ALWAYS_INLINE inline JsValue js_qor_mcall_key(JsOrdered<N>&& s, const char* text) {
    JsValue argv[N > 2 ? N - 2 : 1];
    js_slots_borrow<2>(s.v, argv);
    return js_method_call_text(s.v.template get<0>().borrow(), s.v.template get<1>().borrow(), (int)N - 2, argv,
                               text);
}
// The slot where the site found the method last, when the receiver still finds it there: its own data
// property, or its prototype's when the receiver holds no property of that name. The shapes say both:
// the receiver's that it holds the same keys (so, for a prototype's method, still none of that name),
// the holder's that its slot still holds the name as a data property. Host objects have the dictionary
// shape, which no site remembers.
JS_ALWAYS_INLINE inline JsValue* js_site_method_slot_(const JsObject* o, const JsSite* s) {
    if (o->shape != s->shape) return nullptr;
    const JsObject* h = s->holder;
    if (h && (o->proto != h || h->shape != s->hshape)) return nullptr;
    JsValue* vals = static_cast<JsValue*>((h ? h : o)->props.slots_);
    if (!vals) __builtin_unreachable(); // as for js_site_slot_
    return vals + s->slot;
}
// o.m(a) at a site: js_qor_mcall_s(JsOrdered<2>{{<fresh o>, <fresh a>}}, "m", __qor_site + 5). A plain
// function found where the site found it last is entered here; anything else goes to the archive's entry.
// The name is an identifier's text (no NUL inside), so one instantiation per argument count serves every name.
//
// The plain functions that the program stores under the name come first, when there are any
// (`js_qor_mcall_s<JsDirect<__qor_fe_8, __qor_fe_8_t>>(...)`): the function found is compared with them,
// and the one it is is entered by its body's own entry, which takes `this` and the declared parameters as
// C++ arguments (undefined for those not passed), so that the host compiler may inline it. Any other
// function is entered the usual way.
// The declared parameters come straight from the call's slots (undefined for those not passed), so that a
// direct entry needs no array of arguments; only the other ways in make one.
template <size_t I, size_t N>
JS_ALWAYS_INLINE inline JsValue js_direct_arg_(JsSlots<N>& v) {
    if constexpr (I + 1 < N)
        return v.template get<I + 1>().borrow();
    else
        return JsValue();
}
template <class... A>
constexpr std::index_sequence_for<A...> js_direct_params_(JsValue (*)(JsValue, A...)) {
    return {};
}
template <class... A, size_t N, size_t... I>
JS_ALWAYS_INLINE inline JsValue js_direct_enter_(JsValue (*body)(JsValue, A...), JsValue recv, JsSlots<N>& v,
                                                 std::index_sequence<I...>) {
    return body(recv, js_direct_arg_<I>(v)...);
}
template <JsNativeFn F, auto T>
struct JsDirect {
    template <size_t N>
    JS_ALWAYS_INLINE static bool enter(JsNativeFn found, JsValue recv, JsSlots<N>& v, JsValue& r) {
        if (found != F) return false;
        js_stack_check();
        r = js_direct_enter_(T, recv, v, js_direct_params_(T));
        return true;
    }
};
// Every other way in, out of line, with the array of arguments that they take.
template <size_t N>
__attribute__((noinline)) JsValue js_qor_mcall_slow_(JsSlots<N>& v, JsValue recv, JsNativeFn found, const char* name,
                                                     JsSite* s) {
    JsValue argv[N > 1 ? N - 1 : 1];
    js_slots_borrow<1>(v, argv);
    if (found) {
        js_stack_check();
        JsThisFrame_ frame(recv);
        return found((int)N - 1, argv);
    }
    return js_method_call_site_(recv, name, s, (int)N - 1, argv);
}
template <class... Direct, size_t N>
JS_ALWAYS_INLINE inline JsValue js_qor_mcall_s(JsOrdered<N>&& o, const char* name, JsSite* s) {
    JsValue recv = o.v.template get<0>().borrow();
    JsNativeFn found = nullptr;
    if (recv.tag >= JS_OBJECT) {
        JsValue* slot = js_site_method_slot_(recv.as.obj, s);
        if (sizeof...(Direct) > 0 && !slot) slot = js_site_other_places_(recv.as.obj, s);
        if (slot && slot->tag == JS_FUNCTION && (slot->as.cell->flags & JS_CELL_PLAIN_FN)) {
            found = static_cast<JsFnEntry*>(slot->as.obj)->native;
            if constexpr (sizeof...(Direct) > 0) {
                JsValue r;
                if ((Direct::template enter<N>(found, recv, o.v, r) || ...)) return r;
            }
        }
    }
    return js_qor_mcall_slow_(o.v, recv, found, name, s);
}
template <size_t N>
inline JsValue js_qor_mcall_this1(JsOrdered<N>&& s, JsValue name) {
    return js_qor_method_invoke(s.v.data(), (int)N, name, JS_MCALL_THIS1);
}

// A compiled function that reads `this`, called directly: JsUnbound_<g>::call(a, b) runs g with `this`
// undefined, as a plain call has it (the function's value, called as a method, has the receiver).
template <auto F>
struct JsUnbound_;
template <class R, class... P, R (*F)(P...)>
struct JsUnbound_<F> {
    static R call(P... p) {
        JsThisFrame_ frame(JsValue{});
        return F(std::move(p)...);
    }
};

// g(a, b) of a compiled function `JsOwned g(JsOwned, ...)` with arguments evaluated in order: the first
// sizeof...(P) owners are moved into the call; any further ones (arguments beyond g's parameters) are
// only evaluated.
template <class R, class... P, size_t N, size_t... I>
inline R js_call_ordered_(R (*f)(P...), JsOrdered<N>& s, std::index_sequence<I...>) {
    return f(s.v.template get<I>().take()...);
}
template <class R, class... P, size_t N>
inline R js_call_ordered(R (*f)(P...), JsOrdered<N>&& s) {
    static_assert(N >= sizeof...(P), "an owner per parameter");
    return js_call_ordered_(f, s, std::index_sequence_for<P...>{});
}

// a() + b(): a binary operation on two values evaluated in order.
inline JsValue js_pair_ordered(JsValue (*f)(JsValue, JsValue), JsOrdered<2>&& s) {
    return f(s.v.template get<0>().borrow(), s.v.template get<1>().borrow());
}

// [a, b]: a fresh array of the values, evaluated in order; the owners are emptied into it.
JsValue js_arr_from_owned(JsSlot* v, int n);
template <size_t N>
inline JsValue js_arr_of(JsOrdered<N>&& s) {
    return js_arr_from_owned(s.v.data(), (int)N);
}

// Literals and stores written as one chain of calls on a temporary builder instead of an immediately invoked
// lambda: C++ evaluates `b.f(x).g(y)` in order (the object of each call, then its argument), and when a
// value throws, the temporary's destructor drops what was built so far. Every step is out of line, so a
// literal costs the host compiler a few calls.

// The value a slot holds, handed out fresh; the slot is left undefined.
JS_ALWAYS_INLINE inline JsValue js_slot_take(JsValue* slot) {
    JsValue r = *slot;
    *slot = JsValue();
    return r;
}

// {a: x, [k]: y, ...o, get g() {}}  =>  JsObjLit().put("a", <x>).key(<k>).val(<y>).spread(<o>)
//                                         .key(JS_STR("g")).get(<fn>).done()
class JsObjLit {
public:
    JsObjLit();
    JsObjLit(const JsObjLit&) = delete;
    JsObjLit& operator=(const JsObjLit&) = delete;
    JS_ALWAYS_INLINE ~JsObjLit() {
        js_dispose_value(&o_);
        js_dispose_value(&k_);
    }
    template <size_t N>
    JS_ALWAYS_INLINE JsObjLit& put(const char (&key)[N], JsValue fresh) { return put_(key, N - 1, fresh); }
    JsObjLit& key(JsValue fresh);  // a computed key (or an accessor's name), used by the next step
    JsObjLit& val(JsValue fresh);  // stores under that key
    JsObjLit& get(JsValue fresh);  // a getter under that key
    JsObjLit& set(JsValue fresh);  // a setter under that key
    JsObjLit& spread(JsValue fresh);
    JS_ALWAYS_INLINE JsValue done() { return js_slot_take(&o_); }

private:
    JsObjLit& put_(const char* key, size_t n, JsValue fresh);
    JsValue o_;
    JsValue k_;
};

// [a, , ...b]  =>  JsArrLit().push(<a>).hole().spread(<b>).done(): each element at the next index, a hole
// only counts, a spread copies indexes 0 to length-1 of its value; done() sets the length.
class JsArrLit {
public:
    JsArrLit();
    JsArrLit(const JsArrLit&) = delete;
    JsArrLit& operator=(const JsArrLit&) = delete;
    JS_ALWAYS_INLINE ~JsArrLit() { js_dispose_value(&a_); }
    JsArrLit& push(JsValue fresh);
    JS_ALWAYS_INLINE JsArrLit& hole() {
        ++n_;
        return *this;
    }
    JsArrLit& spread(JsValue fresh);
    JsValue done();

private:
    JsValue a_;
    uint32_t n_ = 0;
};

// `a${x}b`  =>  JsTplLit().lit("a").add(<x>).lit("b").done(): each piece joins the text with the + of
// strings as it comes. add() borrows its value, take() adopts it.
class JsTplLit {
public:
    JS_ALWAYS_INLINE JsTplLit() : s_(JS_STR("")) {}
    JsTplLit(const JsTplLit&) = delete;
    JsTplLit& operator=(const JsTplLit&) = delete;
    JS_ALWAYS_INLINE ~JsTplLit() { js_dispose_value(&s_); }
    template <size_t N>
    JS_ALWAYS_INLINE JsTplLit& lit(const char (&s)[N]) { return add(JS_STR(s)); }
    JsTplLit& add(JsValue v);
    JsTplLit& take(JsValue fresh);
    JS_ALWAYS_INLINE JsValue done() { return js_slot_take(&s_); }

private:
    JsValue s_;
};

// A property store used as a value: the object, then the key, then (for compound and update forms) the
// current value, then the right side, in that order; put() stores and yields the value of the expression.
//   o.k = v    =>  JsStoreRef(<o>).name("k").set(<v>).put()
//   o[k] += v  =>  JsStoreRef(<o>).key(<k>).get().apply(js_add, <v>).put()
//   o.k++      =>  JsStoreRef(<o>).name("k").get().step(js_postinc).put()
class JsStoreRef {
public:
    JS_ALWAYS_INLINE explicit JsStoreRef(JsValue fresh_obj) : o_(fresh_obj) {}
    JsStoreRef(const JsStoreRef&) = delete;
    JsStoreRef& operator=(const JsStoreRef&) = delete;
    ~JsStoreRef();
    template <size_t N>
    JS_ALWAYS_INLINE JsStoreRef& name(const char (&key)[N]) {
        name_ = key;
        n_ = N - 1;
        return *this;
    }
    JsStoreRef& key(JsValue fresh);
    JsStoreRef& get();                                             // reads the current value
    JsStoreRef& set(JsValue fresh);                                // the value to store
    JsStoreRef& apply(JsValue (*op)(JsValue, JsValue), JsValue fresh_rhs); // current op rhs
    JsStoreRef& step(JsValue (*update)(JsValue*));                 // ++ / --: the result is update's
    JsValue put();                                                 // fresh

private:
    JsValue o_;
    JsValue k_;
    JsValue v_;
    JsValue r_;
    const char* name_ = nullptr;
    size_t n_ = 0;
    bool stepped_ = false;
};

// new F(a, b): the callee and the arguments evaluated in order into owners, then constructed as
// js_construct_n does (a new object linked to F.prototype as `this`); the owners are dropped after the call.
// text: the callee as the program wrote it, for "X is not a constructor" (null: the value is described).
JsValue js_new_owned(JsSlot* v, int n, const char* text);
template <size_t N>
inline JsValue js_new(JsOrdered<N>&& s, const char* text = nullptr) {
    return js_new_owned(s.v.data(), (int)N, text);
}

// A method call with any number of arguments, passed as an array.
inline JsValue js_qor_cmv(JsValue r, JsValue n, int argc, JsValue* argv) { return js_method_call(r, n, argc, argv); }

// `new`: links new_obj (adopted) to ctor.prototype, runs ctor with `this` = new_obj and yields the
// constructor's result when it is an object, else new_obj. ctor: a function value, a built-in constructor
// name or a compiled function.
template <class... A>
inline JsValue js_construct(JsValue ctor, JsValue new_obj, int argc, A... a) {
    (void)argc;
    JsValue argv[sizeof...(A) + 1] = {a..., JsValue()};
    return js_construct_n(ctor, new_obj, (int)sizeof...(A), argv);
}
template <class... P, class... A>
inline JsValue js_construct(JsOwned (*f)(P...), JsValue new_obj, int argc, A... a) {
    (void)argc;
    JsValue fv = js_clone_value(f);
    JsValue argv[sizeof...(A) + 1] = {a..., JsValue()};
    JsValue r = js_construct_n(fv, new_obj, (int)sizeof...(A), argv);
    js_dispose_value(&fv);
    return r;
}

// ---- exceptions -----------------------------------------------------------------------------------------

// A JavaScript throw: what() is the value's text; the value travels with it.
class JsThrow : public std::runtime_error {
public:
    JsThrow(JsValue fresh, const char* text) : std::runtime_error(text), value_(fresh) {}
    JsThrow(const JsThrow& o) : std::runtime_error(o), value_(js_clone_value(o.value_)) {}
    JsThrow& operator=(const JsThrow&) = delete;
    ~JsThrow() override { js_dispose_value(&value_); }
    JsValue value() const { return value_; } // borrowed

private:
    JsValue value_;
};

[[noreturn]] void js_throw(JsValue v);                 // adopts v
JsValue js_catch_value(const std::exception& e);       // the thrown value (fresh); other exceptions: an Error with their what()

// ---- operators ------------------------------------------------------------------------------------------

JsValue js_add_slow(JsValue a, JsValue b);
JsValue js_arith_slow(int op, JsValue a, JsValue b);
JsValue js_compare_slow(int op, JsValue a, JsValue b);
bool js_loose_eq_slow(JsValue a, JsValue b);
bool js_strict_eq_slow(JsValue a, JsValue b);
double js_fmod(double a, double b);
double js_pow_num(double a, double b);

enum { JS_OP_SUB, JS_OP_MUL, JS_OP_DIV, JS_OP_MOD, JS_OP_POW, JS_OP_BITAND, JS_OP_BITOR, JS_OP_BITXOR,
       JS_OP_SHL, JS_OP_SAR, JS_OP_SHR };
enum { JS_CMP_LT, JS_CMP_LTE, JS_CMP_GT, JS_CMP_GTE };

// `${b}` after the text a (a string) in a template literal: b converted as String(b) would, without
// String's leniency for symbols (a symbol throws TypeError). Fresh.
JsValue js_tpl(JsValue a, JsValue b);

inline JsValue js_add(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return js_mk_num(a.as.num + b.as.num);
    return js_add_slow(a, b);
}
inline JsValue js_sub(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return js_mk_num(a.as.num - b.as.num);
    return js_arith_slow(JS_OP_SUB, a, b);
}
inline JsValue js_mul(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return js_mk_num(a.as.num * b.as.num);
    return js_arith_slow(JS_OP_MUL, a, b);
}
inline JsValue js_div(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return js_mk_num(a.as.num / b.as.num);
    return js_arith_slow(JS_OP_DIV, a, b);
}
inline double js_mod_num(double x, double y) {
    // integer path: both small integers, divisor non-zero; a negative dividend keeps its sign (-0 too)
    if (x >= -2147483648.0 && x <= 2147483647.0 && y >= -2147483648.0 && y <= 2147483647.0) {
        int64_t ix = (int64_t)x, iy = (int64_t)y;
        if ((double)ix == x && (double)iy == y && iy != 0) {
            int64_t r = ix % iy;
            if (r == 0 && x < 0) return -0.0;
            if (r == 0 && ix == 0) return x; // keeps -0
            return (double)r;
        }
    }
    return js_fmod(x, y);
}
inline JsValue js_mod(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return js_mk_num(js_mod_num(a.as.num, b.as.num));
    return js_arith_slow(JS_OP_MOD, a, b);
}
inline JsValue js_pow(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return js_mk_num(js_pow_num(a.as.num, b.as.num));
    return js_arith_slow(JS_OP_POW, a, b);
}

// The integer operators. The result is merged from the two paths as an integer, before it becomes a
// value, so that a test of it (x & 4) != 0, (x & 1) === 0, if (x & m) compiles to integer code.
#define QOR_INT_OP(name, code, T, expr)                                                \
    inline T name##_int_(JsValue a, JsValue b) {                                       \
        if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) {                                \
            int32_t x = js_dbl_to_int32(a.as.num), y = js_dbl_to_int32(b.as.num);      \
            return expr;                                                               \
        }                                                                              \
        return (T)js_arith_slow(code, a, b).as.num;                                    \
    }                                                                                  \
    inline JsValue name(JsValue a, JsValue b) { return js_mk_num((double)name##_int_(a, b)); }
QOR_INT_OP(js_bitand, JS_OP_BITAND, int32_t, x & y)
QOR_INT_OP(js_bitor, JS_OP_BITOR, int32_t, x | y)
QOR_INT_OP(js_bitxor, JS_OP_BITXOR, int32_t, x ^ y)
QOR_INT_OP(js_shl, JS_OP_SHL, int32_t, (int32_t)((uint32_t)x << (y & 31)))
QOR_INT_OP(js_sar, JS_OP_SAR, int32_t, x >> (y & 31))
QOR_INT_OP(js_shr, JS_OP_SHR, uint32_t, (uint32_t)x >> (y & 31))
#undef QOR_INT_OP

// The comparisons as C++ bools (for tests and logical operators over them), and as values.
inline bool js_lt_b(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return a.as.num < b.as.num;
    return js_compare_slow(JS_CMP_LT, a, b).as.b != 0;
}
inline bool js_lte_b(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return a.as.num <= b.as.num;
    return js_compare_slow(JS_CMP_LTE, a, b).as.b != 0;
}
inline bool js_gt_b(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return a.as.num > b.as.num;
    return js_compare_slow(JS_CMP_GT, a, b).as.b != 0;
}
inline bool js_gte_b(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return a.as.num >= b.as.num;
    return js_compare_slow(JS_CMP_GTE, a, b).as.b != 0;
}
inline JsValue js_lt(JsValue a, JsValue b) { return js_mk_bool(js_lt_b(a, b)); }
inline JsValue js_lte(JsValue a, JsValue b) { return js_mk_bool(js_lte_b(a, b)); }
inline JsValue js_gt(JsValue a, JsValue b) { return js_mk_bool(js_gt_b(a, b)); }
inline JsValue js_gte(JsValue a, JsValue b) { return js_mk_bool(js_gte_b(a, b)); }

inline bool js_strict_equals(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return a.as.num == b.as.num;
    if (a.tag != b.tag) return false;
    switch (a.tag) {
    case JS_UNDEFINED:
    case JS_NULL:
        return true;
    case JS_BOOL:
        return a.as.b == b.as.b;
    case JS_STRING:
        return a.as.str == b.as.str || js_strict_eq_slow(a, b);
    default:
        return a.as.cell == b.as.cell;
    }
}
inline bool js_loose_equals(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) return a.as.num == b.as.num;
    return js_loose_eq_slow(a, b);
}
inline JsValue js_strict_eq(JsValue a, JsValue b) { return js_mk_bool(js_strict_equals(a, b)); }
inline JsValue js_strict_neq(JsValue a, JsValue b) { return js_mk_bool(!js_strict_equals(a, b)); }
inline JsValue js_eq(JsValue a, JsValue b) { return js_mk_bool(js_loose_equals(a, b)); }
inline JsValue js_neq(JsValue a, JsValue b) { return js_mk_bool(!js_loose_equals(a, b)); }

JsValue js_typeof(JsValue v);           // fresh (immortal) string
JsValue js_instanceof(JsValue v, JsValue ctor);
JsValue js_in(JsValue key, JsValue obj);
JsValue js_delete(JsValue obj, JsValue key);

inline JsValue js_not(JsValue v) { return js_mk_bool(!js_truthy(v)); }
inline JsValue js_neg(JsValue v) { return js_mk_num(-js_to_num(v)); }
inline JsValue js_pos(JsValue v) { return js_mk_num(js_to_num(v)); }
inline JsValue js_bitnot(JsValue v) { return js_mk_num((double)~js_to_int32(v)); }
inline JsValue js_void(JsValue v) { // adopts and drops v
    js_dispose_value(&v);
    return js_mk_undefined();
}
// Value choice without short-circuit.
inline JsValue js_and(JsValue a, JsValue b) { return js_clone_value(js_truthy(a) ? b : a); }
inline JsValue js_or(JsValue a, JsValue b) { return js_clone_value(js_truthy(a) ? a : b); }
inline JsValue js_nullish_coalesce(JsValue a, JsValue b) {
    return js_clone_value(a.tag == JS_UNDEFINED || a.tag == JS_NULL ? b : a);
}

// Updates through a variable: the old value is dropped, the new (pre) or old (post) number returned.
inline JsValue js_update_num(JsValue* t, double delta, bool post) {
    double old = t->tag == JS_NUMBER ? t->as.num : js_to_num_slow(*t);
    JsValue nv = js_mk_num(old + delta);
    js_dispose_value(t);
    *t = nv;
    return post ? js_mk_num(old) : nv;
}
inline JsValue js_preinc(JsValue* t) {
    if (t->tag == JS_NUMBER) { t->as.num += 1; return *t; }
    return js_update_num(t, 1, false);
}
inline JsValue js_predec(JsValue* t) {
    if (t->tag == JS_NUMBER) { t->as.num -= 1; return *t; }
    return js_update_num(t, -1, false);
}
inline JsValue js_postinc(JsValue* t) {
    if (t->tag == JS_NUMBER) { double o = t->as.num; t->as.num = o + 1; return js_mk_num(o); }
    return js_update_num(t, 1, true);
}
inline JsValue js_postdec(JsValue* t) {
    if (t->tag == JS_NUMBER) { double o = t->as.num; t->as.num = o - 1; return js_mk_num(o); }
    return js_update_num(t, -1, true);
}
