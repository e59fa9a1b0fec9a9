// Function values and calls: native functions and closures (with the cells of their captured
// variables), compiled functions used as values, bound functions, method calls by name, `new`,
// the arguments object.
//
// `this` is the runtime slot js_rt_this: generated code sets it around method calls and constructions,
// and the runtime sets it whenever it calls a function itself (accessors, callbacks with a thisArg,
// call/apply/bind, conversions), always restoring the previous value.
#include "rt_impl.h"

#include <sys/resource.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {


std::unordered_map<JsAnyFnPtr, JsFunction*>& compiled_map() {
    static auto* m = new std::unordered_map<JsAnyFnPtr, JsFunction*>();
    return *m;
}

struct CalleeGuard {
    JsValue saved;
    explicit CalleeGuard(JsValue f) : saved(js_rt_callee) { js_rt_callee = f; }
    ~CalleeGuard() { js_rt_callee = saved; }
};

struct DisposeGuard {
    JsValue v;
    ~DisposeGuard() { js_dispose_value(&v); }
};

inline void stack_check() {
    char probe;
    if (QOR_UNLIKELY(reinterpret_cast<uintptr_t>(&probe) < js_rt_stack_limit)) js_throw_stack_overflow();
}

JsValue call_bound(JsFunction* fn, int argc, JsValue* argv) {
    JsBoundData* b = fn->bound;
    std::vector<JsValue> args;
    args.reserve((size_t)b->nargs + (size_t)argc);
    for (int i = 0; i < b->nargs; ++i) args.push_back(b->args[i]);
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    ThisGuard g(b->this_val);
    return js_call_n(b->target, (int)args.size(), args.data());
}

} // namespace

uintptr_t js_rt_stack_limit = 0;

void js_throw_stack_overflow() { qor_throw_range_error("Maximum call stack size exceeded"); }

uintptr_t rt_stack_base = 0;
uintptr_t rt_stack_size = 0;

void rt_init_stack_limit() {
    char base;
    struct rlimit rl;
    uintptr_t size = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > (1u << 20))
        size = (uintptr_t)rl.rlim_cur;
    uintptr_t here = reinterpret_cast<uintptr_t>(&base);
    uintptr_t margin = 256u << 10;
    // JavaScript frames get 3 MiB, which holds about as many calls of a small closure as Node's stack does
    // (a compiled function declaration's frame is smaller, so those go deeper); the rest of the stack is
    // for the runtime's own recursion past the last check.
    uintptr_t budget = 3u << 20;
    if (budget > size - margin) budget = size - margin;
    js_rt_stack_limit = here > budget ? here - budget : 0;
    rt_stack_base = here;
    rt_stack_size = size;
}

JsFunction* fn_alloc(JsObject* proto) {
    JsFunction* f = static_cast<JsFunction*>(obj_alloc(sizeof(JsFunction), K_FUNCTION, proto));
    f->prototype = JsValue();
    return f;
}

JsFunction* fn_new_native(JsNativeFn fnp, JsAtom name, int length, bool has_proto) {
    JsFunction* f = fn_alloc(proto_obj(QOR_PROTO_FUNCTION));
    f->native = fnp;
    f->fkind = FN_NATIVE;
    f->name = name;
    f->length = (uint16_t)(length < 0 ? 0 : length);
    if (has_proto) {
        f->fflags = FNF_HAS_PROTO | FNF_CTOR;
        f->prototype = JsValue{JS_HOLE, JsPayload()};
    }
    return f;
}

namespace {

// A function's name from its text. Closures are made again and again at the same site with the same
// name pointer, so each pointer remembers its atom; a hit is checked against the atom's text (ASCII
// names only), so a reused buffer never yields a stale name.
JsAtom name_atom(const char* name) {
    if (!name || !*name) return ATOM___empty;
    struct Entry {
        const char* text;
        JsAtom atom;
    };
    static Entry cache[256];
    uintptr_t h = reinterpret_cast<uintptr_t>(name);
    Entry& e = cache[(h ^ (h >> 8)) & 255];
    if (e.text == name) {
        const JsString* s = atom_string(e.atom);
        if (std::strncmp(reinterpret_cast<const char*>(str8(s)), name, s->len) == 0 && name[s->len] == 0)
            return e.atom;
    }
    size_t n = std::strlen(name);
    JsAtom a = atom_of_cstr(name, n);
    const JsString* s = atom_string(a);
    bool ascii = s && s->kind == K_STR8 && s->len == n;
    for (size_t i = 0; ascii && i < n; ++i) ascii = (unsigned char)name[i] < 0x80;
    if (ascii) e = Entry{name, a};
    return a;
}

} // namespace

JsValue js_native_fn(JsNativeFn f) {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    return obj_value(fn_new_native(f, ATOM___empty, 0, true));
}

JsValue js_native_fn(JsNativeFn f, const char* name, int length) {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    return obj_value(fn_new_native(f, name_atom(name), length, true));
}

JsValue js_plain_fn(JsNativeFn f) {
    JsValue v = js_native_fn(f);
    v.as.cell->flags |= JS_CELL_PLAIN_FN;
    return v;
}

JsValue js_plain_fn(JsNativeFn f, const char* name, int length) {
    JsValue v = js_native_fn(f, name, length);
    v.as.cell->flags |= JS_CELL_PLAIN_FN;
    return v;
}

JsValue qor_native_function(JsNativeFn fn, const char* name, int length) {
    rt_ensure_init();
    JsAtom a = name && *name ? atom_of_cstr(name, std::strlen(name)) : ATOM___empty;
    return obj_value(fn_new_native(fn, a, length, false));
}

JsValue js_compiled_fn_named(JsAnyFnPtr fnp, JsCompiledInvoke invoke, int length, const char* name) {
    JsFunction* f = js_compiled_fn_value(fnp, invoke, length);
    if (f->name == ATOM___empty && name && *name) f->name = atom_of_cstr(name, std::strlen(name));
    return obj_value(f);
}

JsFunction* js_compiled_fn_value(JsAnyFnPtr fnp, JsCompiledInvoke invoke, int length) {
    auto& m = compiled_map();
    auto it = m.find(fnp);
    if (it != m.end()) return it->second;
    rt_ensure_init();
    JsFunction* f = fn_alloc(proto_obj(QOR_PROTO_FUNCTION));
    f->cinvoke = invoke;
    f->cfn = fnp;
    f->fkind = FN_COMPILED;
    f->name = ATOM___empty;
    f->length = (uint16_t)length;
    f->fflags = FNF_HAS_PROTO | FNF_CTOR;
    f->prototype = JsValue{JS_HOLE, JsPayload()};
    immortalize(f); // one value per compiled function, for the whole run
    m.emplace(fnp, f);
    return f;
}

// ---- closures ----

JsBox* js_box_new(JsValue fresh) {
    JsBox* b = static_cast<JsBox*>(rt_alloc(sizeof(JsBox)));
    b->rc = 1;
    b->kind = K_BOX;
    b->flags = 0;
    b->extra = 0;
    b->v = fresh;
    return b;
}

JsValue js_closure_new(JsNativeFn f, const char* name, int length, int n, JsBox* const* cells) {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    JsFunction* fn = fn_new_native(f, name_atom(name), length, true);
    if (n > 0) {
        fn->env = static_cast<JsBox**>(rt_alloc((size_t)n * sizeof(JsBox*)));
        for (int i = 0; i < n; ++i) {
            fn->env[i] = cells[i];
            ++cells[i]->rc;
        }
        fn->nenv = (uint32_t)n;
    }
    return obj_value(fn);
}

JsBox** js_closure_env() { return js_rt_callee.as.func->env; }

// An arguments object: the values by index (a dense array-like), a writable "length" and "callee" (the
// function called, which a function that reads `arguments` is always told) that are not enumerated, and
// Symbol.iterator as on arrays.
JsValue js_arguments_new(int argc, JsValue* argv) {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    JsArray* a = static_cast<JsArray*>(obj_alloc(sizeof(JsArray), K_ARGUMENTS, proto_obj(QOR_PROTO_OBJECT)));
    a->flags = JS_CELL_FAST_ARRAY;
    if (argc > 0) arr_reserve(a, (uint32_t)argc);
    for (int i = 0; i < argc; ++i) arr_push(a, js_clone_value(argv[i]));
    obj_define(a, ATOM_length, js_mk_num(argc), QOR_PROP_HIDDEN);
    if (js_rt_callee.tag == JS_FUNCTION) obj_define(a, ATOM_callee, js_clone_value(js_rt_callee), QOR_PROP_HIDDEN);
    JsValue values = obj_get(proto_obj(QOR_PROTO_ARRAY), sym_atom(SYM_iterator), obj_value(proto_obj(QOR_PROTO_ARRAY)));
    obj_define(a, sym_atom(SYM_iterator), values, QOR_PROP_HIDDEN);
    return arr_value(a);
}

// ---- calls ----

[[noreturn]] void throw_not_function(const char* what) { qor_throw_type_error("%s is not a function", what); }

namespace {

[[noreturn]] QOR_COLD void throw_value_not_function(JsValue f) {
    std::string d = describe_for_error(f);
    throw_not_function(d.c_str());
}

} // namespace

namespace {

// Compiled functions read the parameters they never assign in place (JsArg): those before the first
// default, so within the function's length. A caller in the runtime may pass values that live in a
// property, an element or a record that the callee can overwrite or free, so a general call holds a
// reference to each of the first `length` arguments until the call returns. Generated method calls own
// their arguments until the call returns and skip this.
struct HeldArgs {
    union {
        JsValue fixed[4];
    };
    JsValue* v;
    int n;
    HeldArgs(const JsFunction* fn, int argc, const JsValue* argv) : n(argc < (int)fn->length ? argc : fn->length) {
        v = n <= 4 ? fixed : new JsValue[(size_t)n];
        for (int i = 0; i < n; ++i) v[i] = js_clone_value(argv[i]);
    }
    HeldArgs(const HeldArgs&) = delete;
    HeldArgs& operator=(const HeldArgs&) = delete;
    ~HeldArgs() {
        for (int i = n - 1; i >= 0; --i) js_dispose_value(&v[i]);
        if (v != fixed) delete[] v;
    }
};

// The common case of HeldArgs: one or two arguments held, unrolled.
struct HeldPair {
    JsValue a, b;
    HeldPair(JsValue x, JsValue y) : a(js_clone_value(x)), b(js_clone_value(y)) {}
    HeldPair(const HeldPair&) = delete;
    HeldPair& operator=(const HeldPair&) = delete;
    ~HeldPair() {
        js_dispose_value(&b);
        js_dispose_value(&a);
    }
};

QOR_NOINLINE JsValue call_native_held_many(JsFunction* fn, int argc, JsValue* argv) {
    HeldArgs held(fn, argc, argv);
    return fn->native(argc, argv);
}

JS_ALWAYS_INLINE inline JsValue call_native_held(JsFunction* fn, int argc, JsValue* argv) {
    int n = argc < (int)fn->length ? argc : fn->length;
    if (n <= 0) return fn->native(argc, argv);
    if (QOR_UNLIKELY(n > 2)) return call_native_held_many(fn, argc, argv);
    HeldPair held(argv[0], n > 1 ? argv[1] : JsValue());
    return fn->native(argc, argv);
}

} // namespace

JsValue js_call_n(JsValue f, int argc, JsValue* argv) {
    if (QOR_UNLIKELY(f.tag != JS_FUNCTION)) throw_value_not_function(f);
    stack_check();
    JsFunction* fn = f.as.func;
    CalleeGuard cg(f);
    switch (fn->fkind) {
    case FN_NATIVE:
        return call_native_held(fn, argc, argv);
    case FN_COMPILED:
        return fn->cinvoke(fn->cfn, argc, argv);
    default:
        return call_bound(fn, argc, argv);
    }
}

// For callers that own every argument until the call returns (fn_call_owned).
JsValue fn_call_owned(JsValue f, JsValue this_val, int argc, JsValue* argv) {
    if (QOR_UNLIKELY(f.tag != JS_FUNCTION)) throw_value_not_function(f);
    JsFunction* fn = f.as.func;
    if (fn->fkind != FN_NATIVE) return fn_call(f, this_val, argc, argv);
    stack_check();
    ThisGuard g(this_val);
    CalleeGuard cg(f);
    return fn->native(argc, argv);
}

JsValue fn_call(JsValue f, JsValue this_val, int argc, JsValue* argv) {
    ThisGuard g(this_val);
    return js_call_n(f, argc, argv);
}

JsValue qor_call(JsValue fn, JsValue this_val, int argc, JsValue* argv) { return fn_call(fn, this_val, argc, argv); }

namespace {

// The method on the receiver's chain when it is a plain data property (borrowed), else nullptr: keys that
// some kind treats specially (indexes, length, name, prototype, __proto__) take the general path.
// Where a method was last found on a prototype: one entry per (key, prototype) hash. An entry is
// only a hint, checked against the prototype's current keys before use.
struct MethodCacheEntry {
    JsAtom key;
    uint32_t slot;
    const JsObject* proto;
};
MethodCacheEntry g_method_cache[512];

inline MethodCacheEntry& method_cache_entry(JsAtom key, const JsObject* proto) {
    uintptr_t h = (reinterpret_cast<uintptr_t>(proto) >> 4) ^ (key * 2654435761u);
    return g_method_cache[(h ^ (h >> 9)) & 511];
}

inline JsValue* data_slot(JsObject* o, int32_t s) {
    return (prop_flags(o)[s] & QOR_PROP_ACCESSOR) ? nullptr : prop_vals(o) + s;
}

// The general lookup: keys that some kind treats specially (indexes, length, name, prototype,
// __proto__) and host objects are left to the property read.
QOR_NOINLINE JsValue* find_method_slot_slow(JsValue recv, JsAtom key) {
    if (atom_is_index(key) || key == ATOM_length || key == ATOM_name || key == ATOM_prototype || key == ATOM___proto__)
        return nullptr;
    JsObject* o = is_obj(recv) ? recv.as.obj : proto_of_value(recv);
    if (!o || o->kind == K_HOST) return nullptr;
    if (is_obj(recv)) {
        int32_t s = prop_find(o, key);
        if (s >= 0) return data_slot(o, s);
        o = o->proto;
    }
    for (JsObject* p = o; p; p = p->proto) {
        if (p->kind == K_HOST) return nullptr;
        int32_t s = prop_find(p, key);
        if (s < 0) continue;
        if (p == o && is_obj(recv)) method_cache_entry(key, o) = MethodCacheEntry{key, (uint32_t)s, o};
        return data_slot(p, s);
    }
    return nullptr;
}

// The method on the receiver's chain when it is a plain data property (borrowed), else nullptr.
// Methods mostly live on the prototype of an object with a few own properties: when the receiver
// holds no property of that name, the cache says where its prototype held the method last time.
// Only the general lookup fills the cache, so special keys and host objects never hit it.
inline JsValue* find_method_slot(JsValue recv, JsAtom key) {
    if (QOR_LIKELY(is_obj(recv))) {
        JsObject* o = recv.as.obj;
        uint32_t n = o->props.count_;
        JsObject* p = o->proto;
        if (n <= PROP_LINEAR && p) {
            PropKeys keys = prop_keys(o);
            uint32_t i = 0;
            while (i < n && keys[i] != key) ++i;
            if (i == n) {
                const MethodCacheEntry& e = method_cache_entry(key, p);
                uint32_t s = e.slot;
                if (e.key == key && e.proto == p && s < p->props.count_ && prop_keys(p)[s] == key &&
                    !(prop_flags(p)[s] & QOR_PROP_ACCESSOR))
                    return prop_vals(p) + s;
            }
        }
    }
    return find_method_slot_slow(recv, key);
}
} // namespace

namespace {

// A native function called as a method, `this` and the callee set for the call. The function value
// is held for the call, which may replace the property it came from.
struct NativeCallFrame {
    JsValue fn;
    JsValue saved_this;
    JsValue saved_callee;
    NativeCallFrame(JsValue f, JsValue self) : fn(f), saved_this(js_rt_this), saved_callee(js_rt_callee) {
        ++f.as.cell->rc;
        js_rt_this = self;
        js_rt_callee = f;
    }
    ~NativeCallFrame() {
        js_rt_this = saved_this;
        js_rt_callee = saved_callee;
        js_dispose_value(&fn);
    }
};

inline bool is_native_fn(JsValue v) { return v.tag == JS_FUNCTION && v.as.func->fkind == FN_NATIVE; }

// Calls the native function fn (borrowed) as a method of recv.
inline JsValue native_method_call(JsValue fn, JsValue recv, int argc, JsValue* argv) {
    stack_check();
    NativeCallFrame frame(fn, recv);
    return frame.fn.as.func->native(argc, argv);
}

QOR_NOINLINE JsValue method_call_slow(JsValue recv, JsValue name, int argc, JsValue* argv, const JsSite* site,
                                      const char* callee_text);

} // namespace

// The common case inline: an object receiver, a literal name, a native function found on the
// receiver or (through the method cache) on its prototype.
namespace {

// js_method_call, for a site (whose text then names the callee if it is not a function) or none.
inline JsValue method_call_at(JsValue recv, JsValue name, int argc, JsValue* argv, const JsSite* site,
                              const char* text = nullptr) {
    if (QOR_LIKELY(is_obj(recv) && name.tag == JS_STRING)) {
        JsAtom key = name.as.str->atom;
        JsValue* slot = key ? find_method_slot(recv, key) : nullptr;
        if (QOR_LIKELY(slot && is_native_fn(*slot))) {
            stack_check();
            NativeCallFrame frame(*slot, recv);
            return call_native_held(frame.fn.as.func, argc, argv);
        }
    }
    return method_call_slow(recv, name, argc, argv, site, text);
}

} // namespace

JsValue js_method_call(JsValue recv, JsValue name, int argc, JsValue* argv) {
    return method_call_at(recv, name, argc, argv, nullptr);
}

JsValue js_math1_slow_(JsValue math, const char* name, size_t n, JsSite* s, JsValue x) {
    JsValue fn = js_get_site_slow_(math, name, n, s);
    DisposeGuard dg{fn};
    if (QOR_UNLIKELY(fn.tag != JS_FUNCTION)) qor_throw_type_error("Math.%s is not a function", name);
    ThisGuard g(math);
    return js_call_n(fn, 1, &x);
}

JsValue js_method_call_text(JsValue recv, JsValue name, int argc, JsValue* argv, const char* text) {
    return method_call_at(recv, name, argc, argv, nullptr, text);
}

void js_throw_not_callable(const char* text, int construct) {
    qor_throw_type_error(construct ? "%s is not a constructor" : "%s is not a function", text);
}

// The places a method call site found before its last refill, most recently used first, with the shapes
// that were remembered with them (null holder, UINT32_MAX slot and null shapes: empty). Made on the
// site's first refill, they live as long as the program.
struct JsSitePlaces {
    static constexpr int N = 3;
    const JsObject* holder[N];
    uint32_t slot[N];
    const JsShape* shape[N];
    const JsShape* hshape[N];
};

namespace {

// Keys that some kind treats specially are never cached: find_method_slot_slow leaves them to the
// property read.
inline bool plain_method_key(JsAtom key) {
    return !(atom_is_index(key) || key == ATOM_length || key == ATOM_name || key == ATOM_prototype ||
             key == ATOM___proto__);
}

// The data slot of a place a site remembers: the receiver's own slot i (holder null), or slot i of its
// prototype h when the receiver itself holds no property of that name; else nullptr.
JS_ALWAYS_INLINE inline JsValue* site_place_slot(JsObject* o, JsAtom key, const JsObject* h, uint32_t i) {
    if (!h) {
        if (i < o->props.count_ && prop_keys(o)[i] == key && !(prop_flags(o)[i] & QOR_PROP_ACCESSOR))
            return prop_vals(o) + i;
        return nullptr;
    }
    if (o->proto != h || o->kind == K_HOST || i >= h->props.count_ || prop_keys(h)[i] != key ||
        (prop_flags(h)[i] & QOR_PROP_ACCESSOR))
        return nullptr;
    const uint32_t m = js_key_mask_(key);
    if ((o->key_bits & m) == m && prop_has(o, key)) return nullptr;
    return prop_vals(h) + i;
}

inline JsValue* site_method_slot(JsObject* o, const JsSite* s) {
    return site_place_slot(o, s->atom, s->holder, s->slot);
}

// The shapes the inline check compares, once the caller has found that the site's place holds for this
// receiver: its own, and its holder's (none when a shape is the dictionary's).
void site_remember_shapes(JsObject* o, JsSite* s) {
    s->shape = nullptr;
    s->hshape = nullptr;
    const JsShape* hs = s->holder ? shape_for_site(s->holder) : nullptr;
    if (s->holder && !hs) return;
    s->shape = shape_for_site(o);
    s->hshape = hs;
}

// The site's first place moves to the front of the others, over place k (which leaves or moves up).
void site_keep_first(JsSitePlaces* m, const JsSite* s, int k) {
    for (int j = k; j > 0; --j) {
        m->holder[j] = m->holder[j - 1];
        m->slot[j] = m->slot[j - 1];
        m->shape[j] = m->shape[j - 1];
        m->hshape[j] = m->hshape[j - 1];
    }
    m->holder[0] = s->holder;
    m->slot[0] = s->slot;
    m->shape[0] = s->shape;
    m->hshape[0] = s->hshape;
}

// The slot of a place the site found before whose shapes the receiver and the holder still have, told
// as the inline check tells its own; the places stay as they are (receivers of a few kinds taking turns
// at one site find theirs here without moving them).
inline JsValue* site_shape_slot(JsObject* o, const JsSite* s) {
    const JsSitePlaces* m = s->more;
    if (!m) return nullptr;
    const JsShape* os = o->shape;
    for (int k = 0; k < JsSitePlaces::N; ++k) {
        if (m->shape[k] != os) continue;
        const JsObject* h = m->holder[k];
        if (!h) return static_cast<JsValue*>(o->props.slots_) + m->slot[k];
        if (h == o->proto && h->shape == m->hshape[k]) return static_cast<JsValue*>(h->props.slots_) + m->slot[k];
    }
    return nullptr;
}

// The receiver's place among those the site found before: it becomes the site's first place again
// (the one the inline check reads), and the first place moves to the front of the others.
JsValue* site_other_slot(JsObject* o, JsSite* s) {
    JsSitePlaces* m = s->more;
    if (!m) return nullptr;
    const JsObject* p = o->proto;
    for (int k = 0; k < JsSitePlaces::N; ++k) {
        const JsObject* h = m->holder[k];
        if (h && h != p) continue; // another prototype's place: the common miss, told at once
        uint32_t i = m->slot[k];
        JsValue* slot = site_place_slot(o, s->atom, h, i);
        if (!slot) continue;
        site_keep_first(m, s, k);
        s->holder = h;
        s->slot = i;
        return slot;
    }
    return nullptr;
}

// A site's first run: the atom of its name, and no place yet.
void site_start(JsSite* s, const char* name) {
    s->atom = lit_atom(name, std::strlen(name));
    s->slot = UINT32_MAX;
}

// Where the receiver's chain holds the name now: its own slot, or its prototype's (the holder), for the
// next call at this site; the place found before joins the others. Host objects and special keys are
// left uncached.
void site_method_fill(JsValue recv, JsSite* s) {
    if (s->slot != UINT32_MAX) {
        JsSitePlaces* m = s->more;
        if (!m) {
            // Outside the program's heap: a site and its places last as long as the program.
            m = static_cast<JsSitePlaces*>(std::malloc(sizeof(JsSitePlaces)));
            if (!m) throw std::bad_alloc();
            for (int k = 0; k < JsSitePlaces::N; ++k) {
                m->holder[k] = nullptr;
                m->slot[k] = UINT32_MAX;
                m->shape[k] = nullptr;
                m->hshape[k] = nullptr;
            }
            s->more = m;
        }
        site_keep_first(m, s, JsSitePlaces::N - 1);
    }
    s->holder = nullptr;
    s->slot = UINT32_MAX; // no slot: every check misses
    s->shape = nullptr;
    s->hshape = nullptr;
    if (!is_obj(recv) || !plain_method_key(s->atom)) return;
    JsObject* o = recv.as.obj;
    if (o->kind == K_HOST) return;
    int32_t i = prop_find(o, s->atom);
    if (i >= 0) {
        s->slot = (uint32_t)i;
        return;
    }
    JsObject* p = o->proto;
    if (!p || p->kind == K_HOST) return;
    i = prop_find(p, s->atom);
    if (i >= 0) {
        s->holder = p;
        s->slot = (uint32_t)i;
    }
}

// Everything but a plain function at a place found before: the inline check's own answer (a function
// that the inline path does not enter), such a place holding another function, a receiver of new shapes,
// a first call, a primitive receiver. (The places are looked at again rather than passed in: a seventh
// argument would go through the stack on every call that comes here.)
QOR_NOINLINE JsValue method_call_site_slow(JsValue recv, const char* name, JsSite* s, int argc, JsValue* argv) {
    if (QOR_LIKELY(is_obj(recv))) {
        JsObject* o = recv.as.obj;
        JsValue* slot = js_site_method_slot_(o, s);
        if (!slot) slot = site_shape_slot(o, s);
        if (!slot) {
            slot = site_method_slot(o, s);
            if (!slot) slot = site_other_slot(o, s);
            if (QOR_UNLIKELY(!slot)) {
                // A place the site has not seen (or the first call): look again and remember where.
                if (!s->atom) site_start(s, name);
                site_method_fill(recv, s);
                slot = site_method_slot(o, s);
            }
            // The place holds for this receiver: the inline check takes its shapes.
            if (slot) site_remember_shapes(o, s);
        }
        if (QOR_LIKELY(slot && is_native_fn(*slot))) {
            if (slot->as.cell->flags & JS_CELL_PLAIN_FN) {
                // Reads neither its own value nor the callee: entered holding only `this`.
                stack_check();
                ThisGuard frame(recv);
                return slot->as.func->native(argc, argv);
            }
            return native_method_call(*slot, recv, argc, argv);
        }
    }
    if (!s->atom) site_start(s, name);
    JsValue key = atom_to_value(s->atom);
    DisposeGuard kg{key};
    return method_call_at(recv, key, argc, argv, s);
}

} // namespace

JsValue* js_site_other_places_(const JsObject* o, const JsSite* s) {
    return site_shape_slot(const_cast<JsObject*>(o), s);
}

// Receivers of a few kinds taking turns at one site mostly find a plain function at a place the site
// found before: that path is kept short.
JsValue js_method_call_site_(JsValue recv, const char* name, JsSite* s, int argc, JsValue* argv) {
    if (QOR_LIKELY(is_obj(recv))) {
        JsValue* slot = site_shape_slot(recv.as.obj, s);
        if (slot && slot->tag == JS_FUNCTION && (slot->as.cell->flags & JS_CELL_PLAIN_FN)) {
            stack_check();
            ThisGuard frame(recv);
            return slot->as.func->native(argc, argv);
        }
    }
    return method_call_site_slow(recv, name, s, argc, argv);
}

namespace {

// The callee texts of the unit's method call sites, as main registered them ("<index>\t<text>\n" each);
// read only when a call fails.
const JsSite* g_text_sites = nullptr;
const char* g_site_texts = nullptr;

// "o.m" for a site whose callee the unit described, else empty.
std::string site_text(const JsSite* s) {
    if (!s || !g_text_sites || std::less<const JsSite*>()(s, g_text_sites)) return std::string();
    const size_t index = (size_t)(s - g_text_sites);
    for (const char* p = g_site_texts; *p;) {
        char* end = nullptr;
        const size_t at = std::strtoul(p, &end, 10);
        const char* line = std::strchr(p, '\n');
        if (end == p || *end != '\t' || !line) break;
        if (at == index) return std::string(static_cast<const char*>(end) + 1, line);
        p = line + 1;
    }
    return std::string();
}

JsValue method_call_slow(JsValue recv, JsValue name, int argc, JsValue* argv, const JsSite* site,
                         const char* callee_text) {
    JsAtom key;
    if (QOR_LIKELY(name.tag == JS_STRING && name.as.str->atom))
        key = name.as.str->atom;
    else
        key = atom_of_value(name);
    JsValue* slot = find_method_slot(recv, key);
    JsValue fn = slot ? js_clone_value(*slot) : js_get_atom(recv, key);
    DisposeGuard dg{fn};
    if (QOR_UNLIKELY(fn.tag != JS_FUNCTION)) {
        // Node names the call as the program wrote it; without the text, the receiver's kind stands in.
        if (callee_text) js_throw_not_callable(callee_text, 0);
        const std::string text = site_text(site);
        if (!text.empty()) qor_throw_type_error("%s is not a function", text.c_str());
        std::string k = atom_utf8(key);
        std::string d = describe_for_error(recv);
        qor_throw_type_error("%s.%s is not a function", d.c_str(), k.c_str());
    }
    ThisGuard g(recv);
    return js_call_n(fn, argc, argv);
}

} // namespace

void js_site_texts(JsSite* sites, const char* texts) {
    g_text_sites = sites;
    g_site_texts = texts;
}

JsValue js_qor_method_invoke(JsSlot* v, int n, JsValue name, int form) {
    const int first = form == JS_MCALL_KEY ? 2 : 1;
    if (form == JS_MCALL_KEY) name = v[1].borrow();
    const int argc = n - first;
    JsValue fixed[8];
    std::vector<JsValue> many;
    JsValue* argv = fixed;
    if (argc > 8) {
        many.resize((size_t)argc);
        argv = many.data();
    }
    for (int i = 0; i < argc; ++i) argv[i] = v[first + i].borrow();
    JsValue r;
    {
        JsThisFrame_ frame(form == JS_MCALL_THIS1 ? v[1].borrow() : v[0].borrow());
        r = js_method_call(v[0].borrow(), name, argc, argv);
    }
    for (int i = n - 1; i >= 0; --i) v[i].reset();
    return r;
}

JsValue qor_call_method(JsValue obj, const char* name, int argc, JsValue* argv) {
    JsValue n = atom_to_value(qor_atom(name));
    JsValue r = js_method_call(obj, n, argc, argv);
    js_dispose_value(&n);
    return r;
}

JsValue qor_this() { return js_rt_this; }
JsValue qor_callee() { return js_rt_callee; }

// ---- construction ----

namespace {

// text: the callee as the program wrote it (`new X()`), else the value is described.
[[noreturn]] QOR_COLD void throw_not_constructor(JsValue ctor, const char* text) {
    if (text) js_throw_not_callable(text, 1);
    std::string d = describe_for_error(ctor);
    qor_throw_type_error("%s is not a constructor", d.c_str());
}

bool is_constructor(JsFunction* fn) {
    if (fn->fkind == FN_BOUND) return fn->bound->target.tag == JS_FUNCTION && is_constructor(fn->bound->target.as.func);
    return fn->ctor_hook || (fn->fflags & FNF_CTOR);
}

// proto: the new object's prototype (null: take ctor.prototype)
JsValue construct_impl(JsValue ctor, JsObject* proto, JsValue new_obj, int argc, JsValue* argv,
                       const char* text = nullptr) {
    DisposeGuard keep{new_obj};
    if (ctor.tag != JS_FUNCTION || !is_constructor(ctor.as.func)) throw_not_constructor(ctor, text);
    JsFunction* fn = ctor.as.func;
    if (fn->fkind == FN_BOUND) {
        JsBoundData* b = fn->bound;
        std::vector<JsValue> args;
        for (int i = 0; i < b->nargs; ++i) args.push_back(b->args[i]);
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        keep.v = JsValue();
        return construct_impl(b->target, proto, new_obj, (int)args.size(), args.data());
    }
    if (!proto) {
        JsValue p = (fn->fflags & FNF_HAS_PROTO) ? *js_fn_get_or_create_proto(fn) : fn->prototype;
        proto = is_obj(p) ? p.as.obj : proto_obj(QOR_PROTO_OBJECT); // the function keeps it alive
    }
    if (fn->ctor_hook) return fn->ctor_hook(proto, argc, argv);
    if (!is_obj(new_obj)) {
        keep.v = obj_value(obj_new_plain(proto));
    } else {
        obj_set_proto(new_obj.as.obj, proto, false);
    }
    JsValue self = keep.v;
    JsValue r;
    {
        ThisGuard g(self);
        r = js_call_n(ctor, argc, argv);
    }
    if (is_obj(r)) return r;
    js_dispose_value(&r);
    keep.v = JsValue();
    return self;
}

} // namespace

JsValue js_construct_n(JsValue ctor, JsValue new_obj, int argc, JsValue* argv) {
    return construct_impl(ctor, nullptr, new_obj, argc, argv);
}

JsValue fn_construct(JsValue ctor, JsObject* proto_override, int argc, JsValue* argv) {
    return construct_impl(ctor, proto_override, JsValue(), argc, argv);
}

JsValue qor_construct(JsValue ctor, int argc, JsValue* argv) { return fn_construct(ctor, nullptr, argc, argv); }

// ---- bind ----

namespace {

JsFunction* bound_new(JsValue target, JsValue this_val, int nargs, JsValue* args) {
    JsFunction* f = fn_alloc(proto_of_value(target));
    f->fkind = FN_BOUND;
    JsBoundData* b = static_cast<JsBoundData*>(std::malloc(sizeof(JsBoundData) + sizeof(JsValue) * (size_t)(nargs > 0 ? nargs : 0)));
    if (!b) throw std::bad_alloc();
    b->target = js_clone_value(target);
    b->this_val = js_clone_value(this_val);
    b->nargs = nargs;
    for (int i = 0; i < nargs; ++i) b->args[i] = js_clone_value(args[i]);
    f->bound = b;
    return f;
}

} // namespace

JsValue fn_bind(JsValue target, JsValue this_val, int nargs, JsValue* args) {
    JsFunction* f = bound_new(target, this_val, nargs, args);
    JsFunction* t = target.as.func;
    int len = (int)t->length - nargs;
    f->length = (uint16_t)(len > 0 ? len : 0);
    // name: "bound " + target name
    JsValue tn = obj_get(t, ATOM_name, target);
    StrBuilder sb;
    sb.ascii("bound ");
    if (tn.tag == JS_STRING) sb.str(tn.as.str);
    js_dispose_value(&tn);
    JsString* nm = sb.finish();
    f->name = atom_intern(nm);
    if (--nm->rc == 0) js_free_cell(nm);
    return obj_value(f);
}

// The runtime's own anonymous functions that carry state (a promise's resolving functions, the steps
// of finally and of the combinators): a native target with leading arguments, named "" and as long as
// the target, as such functions are in Node.
JsValue fn_bind_anonymous(JsFunction* target, int nargs, JsValue* args) {
    JsFunction* f = bound_new(obj_value(target), JsValue(), nargs, args);
    f->length = target->length;
    f->name = ATOM___empty;
    return obj_value(f);
}

JsAtom fn_name_atom(JsValue f) {
    if (f.tag != JS_FUNCTION) return ATOM___empty;
    JsValue n = obj_get(f.as.obj, ATOM_name, f);
    JsAtom a = n.tag == JS_STRING ? atom_intern(n.as.str) : ATOM___empty;
    js_dispose_value(&n);
    return a;
}

std::string qor_function_name(JsValue fn) {
    if (fn.tag != JS_FUNCTION) return "";
    JsValue n = obj_get(fn.as.obj, ATOM_name, fn);
    std::string s;
    if (n.tag == JS_STRING) str_to_utf8(n.as.str, s);
    js_dispose_value(&n);
    return s;
}

JsValue js_new_owned(JsSlot* v, int n, const char* text) {
    JsValue argv[16];
    std::vector<JsValue> many;
    JsValue* args = argv;
    if (n - 1 > 16) {
        many.resize((size_t)(n - 1));
        args = many.data();
    }
    for (int i = 1; i < n; ++i) args[i - 1] = v[i].borrow();
    return construct_impl(v[0].borrow(), nullptr, JsValue(), n - 1, args, text);
}
