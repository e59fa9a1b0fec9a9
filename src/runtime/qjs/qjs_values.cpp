// Values across the engine bridge: conversion of primitives, copies of arrays and of the engine's built-in
// containers, function wrappers and live views of objects, both ways (see qjs_bridge.h for the rules).
#include "qjs_internal.h"

#include "../node/node_internal.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace qjs {

JSRuntime* g_rt = nullptr;
JSContext* g_ctx = nullptr;
JsAtom g_hidden = 0;

namespace {

JSClassID g_cls_view = 0; // engine views of runtime objects
JSClassID g_cls_fview = 0; // ... of runtime functions (callable)

// Identity tables. Neither counts a reference: a view or wrapper removes its entry when it is freed.
std::unordered_map<JsCell*, JSObject*> g_views;   // runtime object -> its engine view
std::unordered_map<JSObject*, JsValue> g_wrappers; // engine object -> its runtime view or function wrapper

// Prototypes that stand for each other instead of being wrapped.
struct ProtoPair {
    JsValue rt;  // immortal
    JSValue eng; // one reference held for the whole run
};
std::vector<ProtoPair> g_protos;

// Engine prototypes of the containers that are copied into the runtime.
enum EngineKind { EK_OTHER, EK_DATE, EK_REGEXP, EK_MAP, EK_SET, EK_BYTES };
struct KindProto {
    EngineKind kind;
    JSValue proto;
};
std::vector<KindProto> g_kind_protos;
JSValue g_array_from = QJS_UNDEFINED;
JSValue g_date_ctor = QJS_UNDEFINED;

// Symbols map one to one; both sides are kept for the whole run.
std::unordered_map<void*, JsValue> g_sym_to_rt;  // engine symbol -> runtime symbol
std::unordered_map<JsCell*, JSValue> g_sym_to_eng; // runtime symbol -> engine symbol

// Property keys, cached both ways (each engine atom here holds one reference, so it is never reused).
std::unordered_map<JsAtom, JSAtom> g_atom_to_eng;
std::unordered_map<JSAtom, JsAtom> g_atom_to_rt;

// Engine atoms of array indexes carry this bit and hold no reference.
const JSAtom kEngineIndexAtomBit = 1u << 31;

// Copies in progress, for cycles among arrays and containers.
struct Memo {
    std::unordered_map<void*, JsValue> to_rt;    // engine object -> runtime copy (borrowed)
    std::unordered_map<JsCell*, JSValue> to_eng; // runtime array -> engine copy (borrowed)
};

JsValue to_rt(JSValueConst v, Memo& memo);
JSValue from_rt(JsValue v, Memo& memo);

// ---- small helpers ------------------------------------------------------------------------------------------

JSValue check(JSValue v) {
    // Turns an exception marker into a C++ throw through qor_qjs_rethrow; any other value passes
    // through unchanged, and so does ownership of its reference.
    if (JS_IsException(v)) qor_qjs_rethrow(g_ctx);
    return v;
}

// The raw engine object pointer serves as the identity key of g_wrappers, the memo and g_views; it
// only means something for object-tagged values.
JSObject* obj_ptr(JSValueConst v) { return static_cast<JSObject*>(JS_VALUE_GET_PTR(v)); }

// Returns a new reference that the caller must free. A missing global gives undefined, and an
// exception is not checked here.
JSValue eng_global(const char* name) {
    JSValue g = JS_GetGlobalObject(g_ctx);
    JSValue v = JS_GetPropertyStr(g_ctx, g, name);
    JS_FreeValue(g_ctx, g);
    return v;
}

// The constructor is released by EngHold when the function returns; the prototype comes back as a
// new reference, or as undefined or an exception if the global is missing.
JSValue eng_proto_of_global(const char* name) {
    EngHold ctor(eng_global(name));
    return JS_GetPropertyStr(g_ctx, ctor.v, "prototype");
}

// Accessor and writable exclude each other: QOR_PROP_ACCESSOR|QOR_PROP_WRITABLE maps to
// JS_PROP_GETSET alone, and the writable bit is dropped.
int flags_to_eng(int f) {
    int r = 0;
    if (f & QOR_PROP_ENUMERABLE) r |= JS_PROP_ENUMERABLE;
    if (f & QOR_PROP_CONFIGURABLE) r |= JS_PROP_CONFIGURABLE;
    if (f & QOR_PROP_ACCESSOR) r |= JS_PROP_GETSET;
    else if (f & QOR_PROP_WRITABLE) r |= JS_PROP_WRITABLE;
    return r;
}

int flags_to_rt(int f) {
    int r = 0;
    if (f & JS_PROP_ENUMERABLE) r |= QOR_PROP_ENUMERABLE;
    if (f & JS_PROP_CONFIGURABLE) r |= QOR_PROP_CONFIGURABLE;
    // The accessor kind is a value of the JS_PROP_TMASK field rather than a single bit, so it is
    // compared after masking; writable only counts for data properties.
    if ((f & JS_PROP_TMASK) == JS_PROP_GETSET) r |= QOR_PROP_ACCESSOR;
    else if (f & JS_PROP_WRITABLE) r |= QOR_PROP_WRITABLE;
    return r;
}

// ---- strings and symbols ------------------------------------------------------------------------------------

JsValue string_to_rt(JSValueConst v) {
    size_t n = 0;
    // This fails, and so throws, when the value cannot be made a string. The result is
    // length-counted, so embedded NULs survive.
    const char* s = JS_ToCStringLen(g_ctx, &n, v);
    if (!s) qor_qjs_rethrow(g_ctx);
    JsValue r = qor_str_utf8(s, n);
    JS_FreeCString(g_ctx, s);
    return r;
}

JSValue string_from_rt(JsValue v) {
    std::string s = qor_str_to_utf8(v);
    return check(JS_NewStringLen(g_ctx, s.data(), s.size()));
}

// Both directions are keyed by identity: the engine symbol's pointer and the runtime symbol's
// cell. The caller hands over one engine reference, which the table keeps for the whole run.
void remember_symbol(JSValue eng, JsValue rt) {
    g_sym_to_rt[JS_VALUE_GET_PTR(eng)] = rt;
    g_sym_to_eng[rt.as.cell] = eng;
}

// Identity is kept through the table. A registered symbol (keyFor returns a string) maps to the
// runtime registry entry of the same key, and any other symbol becomes a fresh runtime symbol with
// the same description, created once.
JsValue symbol_to_rt(JSValueConst s) {
    auto it = g_sym_to_rt.find(JS_VALUE_GET_PTR(s));
    if (it != g_sym_to_rt.end()) return js_clone_value(it->second);
    EngHold symbol_ctor(eng_global("Symbol"));
    EngHold key_for(check(JS_GetPropertyStr(g_ctx, symbol_ctor.v, "keyFor")));
    EngHold key(check(JS_Call(g_ctx, key_for.v, symbol_ctor.v, 1, const_cast<JSValue*>(&s))));
    JsValue r;
    if (JS_IsString(key.v)) {
        r = qor_symbol_for(qor_qjs_to_utf8(key.v).c_str());
    } else {
        EngHold desc(check(JS_GetPropertyStr(g_ctx, s, "description")));
        r = qor_symbol_new(JS_IsString(desc.v) ? qor_qjs_to_utf8(desc.v).c_str() : nullptr);
    }
    // The table needs its own reference, because s is only borrowed from the caller.
    remember_symbol(JS_DupValue(g_ctx, s), r); // runtime symbols are immortal
    return js_clone_value(r);
}

// This mirrors symbol_to_rt: a runtime-registered symbol goes through Symbol.for, one with a
// description gets a new engine Symbol(description), and one without gets Symbol(). The engine
// calls are checked once, after the branches.
JSValue symbol_from_rt(JsValue s) {
    auto it = g_sym_to_eng.find(s.as.cell);
    if (it != g_sym_to_eng.end()) return JS_DupValue(g_ctx, it->second);
    JsValue rt_symbol = js_global_ref_value(QOR_G_Symbol);
    JsValue arg = s;
    QorHold key(qor_call_method(rt_symbol, "keyFor", 1, &arg));
    JSValue eng;
    EngHold symbol_ctor(eng_global("Symbol"));
    if (key.v.tag == JS_STRING) {
        EngHold for_fn(check(JS_GetPropertyStr(g_ctx, symbol_ctor.v, "for")));
        JSValue k = string_from_rt(key.v);
        eng = JS_Call(g_ctx, for_fn.v, symbol_ctor.v, 1, &k);
        JS_FreeValue(g_ctx, k);
    } else if (qor_symbol_has_description(s)) {
        JSValue d = check(JS_NewString(g_ctx, qor_symbol_description(s).c_str()));
        eng = JS_Call(g_ctx, symbol_ctor.v, QJS_UNDEFINED, 1, &d);
        JS_FreeValue(g_ctx, d);
    } else {
        eng = JS_Call(g_ctx, symbol_ctor.v, QJS_UNDEFINED, 0, nullptr);
    }
    check(eng);
    // The table owns eng and a clone of s; the caller receives a separate engine reference.
    remember_symbol(eng, js_clone_value(s));
    return JS_DupValue(g_ctx, eng);
}

// ---- property keys ------------------------------------------------------------------------------------------

void remember_atom(JsAtom a, JSAtom owned) {
    // A second lookup of the same key string returns an atom the table already holds, with an
    // extra reference. That extra reference is freed, so each cached atom holds exactly one
    // reference, while the runtime-to-engine direction is still recorded.
    auto it = g_atom_to_rt.find(owned);
    if (it != g_atom_to_rt.end()) JS_FreeAtom(g_ctx, owned); // already held once
    else g_atom_to_rt.emplace(owned, a);
    g_atom_to_eng[a] = owned;
}

// ---- containers copied into the runtime ----------------------------------------------------------------------

EngineKind engine_kind(JSValueConst o) {
    // This walks at most 32 prototype levels and compares each prototype by pointer with every
    // registered container prototype. Each step releases the previous prototype, and the first
    // match wins.
    JSValue p = JS_GetPrototype(g_ctx, o);
    for (int depth = 0; depth < 32 && JS_IsObject(p); ++depth) {
        for (const KindProto& k : g_kind_protos) {
            if (JS_VALUE_GET_PTR(k.proto) == JS_VALUE_GET_PTR(p)) {
                JS_FreeValue(g_ctx, p);
                return k.kind;
            }
        }
        JSValue next = JS_GetPrototype(g_ctx, p);
        JS_FreeValue(g_ctx, p);
        p = next;
    }
    // An exception raised while walking is cleared, and the object is then treated as EK_OTHER, so
    // it becomes a live view.
    if (JS_IsException(p)) JS_FreeValue(g_ctx, JS_GetException(g_ctx));
    JS_FreeValue(g_ctx, p);
    return EK_OTHER;
}

// The runtime counterpart of an engine prototype, if the pair is one of the standing ones.
const ProtoPair* proto_pair_of_eng(JSValueConst o) {
    // The search is linear over the ten pairs that init_context_tables registers.
    for (const ProtoPair& p : g_protos)
        if (JS_VALUE_GET_PTR(p.eng) == JS_VALUE_GET_PTR(o)) return &p;
    return nullptr;
}
const ProtoPair* proto_pair_of_rt(JsValue r) {
    for (const ProtoPair& p : g_protos)
        if (p.rt.as.cell == r.as.cell) return &p;
    return nullptr;
}

// The hidden slot: a host object holding one engine value (the original of a copy, the function behind a
// wrapper). Its owner is the runtime object it is stored on.
struct Held {
    // This is an owned engine reference, released with JS_FreeValueRT when the runtime host object
    // is finalized.
    JSValue v;
    // The runtime cell of the copy, wrapper or view that carries this slot. held_finalize compares
    // it with the g_wrappers entry.
    JsCell* owner;
};

// This finalizer is shared by the hidden slot and by runtime views. It removes the g_wrappers
// entry only if that entry still points at this owner, so a newer wrapper registered for the same
// engine object is not dropped by an older one's finalizer.
void held_finalize(void* data) {
    Held* h = static_cast<Held*>(data);
    auto it = g_wrappers.find(obj_ptr(h->v));
    if (it != g_wrappers.end() && it->second.as.cell == h->owner) g_wrappers.erase(it);
    JS_FreeValueRT(g_rt, h->v);
    delete h;
}

const QorHostClass kHeldClass = {"EngineValue", held_finalize, nullptr, nullptr, nullptr};

void attach_original(JsValue copy, JSValueConst original) {
    // The slot duplicates original, so the engine value lives as long as the runtime copy that
    // carries it. The slot is defined configurable only.
    Held* h = new Held{JS_DupValue(g_ctx, original), copy.as.cell};
    qor_define(copy, g_hidden, qor_host_object_new(&kHeldClass, h, JS_NULL()), QOR_PROP_CONFIGURABLE);
}

// The engine value behind a runtime copy or wrapper (borrowed), or nullptr.
const JSValue* original_of(JsValue r) {
    QorPropDesc d;
    // An accessor under the hidden key, or a host object of another class, yields nullptr rather
    // than data.
    if (!qor_get_own_property(r, g_hidden, &d) || (d.flags & QOR_PROP_ACCESSOR)) return nullptr;
    Held* h = static_cast<Held*>(qor_host_data(d.value, &kHeldClass));
    return h ? &h->v : nullptr;
}

int32_t length_of(JSValueConst o) {
    EngHold len(check(JS_GetPropertyStr(g_ctx, o, "length")));
    uint32_t n = 0;
    if (JS_ToUint32(g_ctx, &n, len.v) < 0) qor_qjs_rethrow(g_ctx);
    // ToUint32 and then a clamp to int32: a length of 4294967295 reads as 2147483647.
    return (int32_t)std::min<uint32_t>(n, 0x7fffffffu);
}

JsValue copy_array(JSValueConst o, Memo& memo) {
    int32_t n = length_of(o);
    QorHold arr(qor_arr_new((uint32_t)n));
    // The copy is registered before its elements are converted, so a self-containing array (a =
    // []; a.push(a)) finds arr.v in the memo instead of recursing without end.
    memo.to_rt[JS_VALUE_GET_PTR(o)] = arr.v;
    for (int32_t i = 0; i < n; ++i) {
        // With a null descriptor this only tests whether index i is an own property. Absent
        // indexes are skipped, so holes survive the copy.
        int own = JS_GetOwnProperty(g_ctx, nullptr, o, JS_NewAtomUInt32(g_ctx, (uint32_t)i));
        if (own < 0) qor_qjs_rethrow(g_ctx);
        if (!own) continue; // a hole stays a hole
        EngHold e(check(JS_GetPropertyUint32(g_ctx, o, (uint32_t)i)));
        qor_set_index(arr.v, (uint32_t)i, to_rt(e.v, memo));
    }
    // Length is set explicitly so that trailing holes keep it: [1,,] stays at length 2 although
    // only index 0 was written.
    qor_set(arr.v, "length", JS_NUM(n));
    // With the original attached, from_rt hands back the same engine array instead of copying
    // again, so a round trip keeps identity.
    attach_original(arr.v, o);
    return arr.take();
}

QorErrorType error_type_of(const std::string& name) {
    // Any name not in this table (including a custom one such as "MyError") gives the generic
    // QOR_ERROR.
    static const std::pair<const char*, QorErrorType> kTypes[] = {
        {"TypeError", QOR_TYPE_ERROR},          {"RangeError", QOR_RANGE_ERROR}, {"SyntaxError", QOR_SYNTAX_ERROR},
        {"ReferenceError", QOR_REFERENCE_ERROR}, {"EvalError", QOR_EVAL_ERROR},   {"URIError", QOR_URI_ERROR}};
    for (const auto& t : kTypes)
        if (name == t.first) return t.second;
    return QOR_ERROR;
}

std::string string_prop(JSValueConst o, const char* name) {
    // Exceptions are cleared and undefined gives "", so a thrown getter or a missing property
    // never escapes; other values are stringified.
    EngHold v(JS_GetPropertyStr(g_ctx, o, name));
    if (JS_IsException(v.v)) {
        JS_FreeValue(g_ctx, JS_GetException(g_ctx));
        return "";
    }
    if (JS_IsUndefined(v.v)) return "";
    return qor_qjs_to_utf8(v.v);
}

// An engine error becomes a runtime error of the same type whose stack reads as Node writes it: the
// "Name: message" line, then the engine's frames.
JsValue copy_error(JSValueConst o, Memo& memo) {
    std::string name = string_prop(o, "name");
    std::string message = string_prop(o, "message");
    std::string frames = string_prop(o, "stack");
    while (!frames.empty() && frames.back() == '\n') frames.pop_back();
    // Example: name "TypeError", message "bad" and stack "    at f\n" give a runtime TypeError
    // whose stack is "TypeError: bad\n    at f". An empty name reads as "Error".
    QorHold err(qor_error_new(error_type_of(name), message));
    // The error is registered before its properties are converted, so a property that refers back
    // to the error resolves to this copy.
    memo.to_rt[JS_VALUE_GET_PTR(o)] = err.v;
    std::string head = name.empty() ? "Error" : name;
    if (!message.empty()) head += ": " + message;
    qor_define_cstr(err.v, "stack", qor_str_utf8(frames.empty() ? head : head + "\n" + frames), QOR_PROP_HIDDEN);
    // own enumerable properties (code, errno, ...) come along
    EngOwnKeys keys(o, JS_GPN_STRING_MASK | JS_GPN_SYMBOL_MASK | JS_GPN_ENUM_ONLY);
    // Each own enumerable string or symbol key is converted and defined with QOR_PROP_DEFAULT
    // attributes.
    for (uint32_t i = 0; i < keys.len; ++i) {
        EngHold v(check(JS_GetProperty(g_ctx, o, keys.tab[i].atom)));
        JsAtom key = atom_to_rt(keys.tab[i].atom);
        qor_define(err.v, key, to_rt(v.v, memo), QOR_PROP_DEFAULT);
    }
    // a subclass keeps its prototype (and so its constructor's name)
    EngHold proto(JS_GetPrototype(g_ctx, o));
    // A standing prototype (e.g. TypeError.prototype) is skipped, because qor_error_new already
    // gives the runtime's matching prototype. Only a subclass prototype is converted and set.
    if (JS_IsObject(proto.v) && !proto_pair_of_eng(proto.v)) {
        QorHold p(to_rt(proto.v, memo));
        qor_set_prototype(err.v, p.v);
    }
    attach_original(err.v, o);
    return err.take();
}

JsValue copy_collection(JSValueConst o, bool is_map, Memo& memo) {
    // An empty runtime Map or Set is created first and registered, so an entry that contains the
    // collection itself resolves to it.
    QorHold coll(qor_construct(js_global_ref_value(is_map ? QOR_G_Map : QOR_G_Set), 0, nullptr));
    memo.to_rt[JS_VALUE_GET_PTR(o)] = coll.v;
    EngHold array_ctor(eng_global("Array"));
    // Array.from takes a snapshot of the entries: [k, v] pairs for a Map and plain items for a
    // Set. Later changes to the engine collection are not seen.
    EngHold entries(check(JS_Call(g_ctx, g_array_from, array_ctor.v, 1, const_cast<JSValue*>(&o))));
    int32_t n = length_of(entries.v);
    for (int32_t i = 0; i < n; ++i) {
        EngHold e(check(JS_GetPropertyUint32(g_ctx, entries.v, (uint32_t)i)));
        if (is_map) {
            EngHold k(check(JS_GetPropertyUint32(g_ctx, e.v, 0)));
            EngHold v(check(JS_GetPropertyUint32(g_ctx, e.v, 1)));
            JsValue args[2] = {to_rt(k.v, memo), JsValue()};
            // The key is held before the value is converted, so a throw in the second conversion
            // still releases the first.
            QorHold kh(args[0]);
            args[1] = to_rt(v.v, memo);
            QorHold vh(args[1]);
            // The result of set or add is only held so that it is released.
            QorHold r(qor_call_method(coll.v, "set", 2, args));
        } else {
            QorHold item(to_rt(e.v, memo));
            JsValue arg = item.v;
            QorHold r(qor_call_method(coll.v, "add", 1, &arg));
        }
    }
    attach_original(coll.v, o);
    return coll.take();
}

JsValue make_rt_view(JSValueConst o, Memo& memo);

JsValue copy_date(JSValueConst o) {
    // getTime is invoked by name. If the result cannot be read as a number, d stays NaN and the
    // runtime Date is invalid. No original is attached, so converting back builds a new engine
    // Date.
    JSAtom get_time = JS_NewAtom(g_ctx, "getTime");
    JSValue t = JS_Invoke(g_ctx, o, get_time, 0, nullptr);
    JS_FreeAtom(g_ctx, get_time);
    EngHold th(check(t));
    double d = NAN;
    JS_ToFloat64(g_ctx, &d, th.v);
    JsValue arg = JS_NUM(d);
    return qor_construct(js_global_ref_value(QOR_G_Date), 1, &arg);
}

JsValue copy_regexp(JSValueConst o, Memo& memo) {
    QorHold regexp_ctor(qor_get(qor_global_object(), "RegExp"));
    if (!qor_is_callable(regexp_ctor.v)) return make_rt_view(o, memo); // a runtime without regular expressions
    // Only source and flags are carried over; lastIndex and other own properties are not. Without
    // an attached original, a round trip makes a new engine RegExp.
    JsValue args[2] = {qor_str_utf8(string_prop(o, "source")), qor_str_utf8(string_prop(o, "flags"))};
    QorHold a0(args[0]), a1(args[1]);
    return qor_construct(regexp_ctor.v, 2, args);
}

// Typed arrays, DataView and ArrayBuffer become a Buffer holding a copy of their bytes.
JsValue copy_bytes(JSValueConst o, Memo& memo) {
    size_t size = 0;
    uint32_t off = 0, len = 0;
    // An ArrayBuffer (or SharedArrayBuffer) yields its bytes directly, and the whole buffer is
    // copied.
    uint8_t* data = JS_GetArrayBuffer(g_ctx, &size, o);
    if (data) {
        len = (uint32_t)size;
    } else {
        JS_FreeValue(g_ctx, JS_GetException(g_ctx)); // not an ArrayBuffer itself: a view on one
        EngHold buffer(check(JS_GetPropertyStr(g_ctx, o, "buffer")));
        EngHold offset(check(JS_GetPropertyStr(g_ctx, o, "byteOffset")));
        EngHold length(check(JS_GetPropertyStr(g_ctx, o, "byteLength")));
        // If either conversion fails, the value stays 0.
        JS_ToUint32(g_ctx, &off, offset.v);
        JS_ToUint32(g_ctx, &len, length.v);
        data = JS_GetArrayBuffer(g_ctx, &size, buffer.v);
        if (!data) qor_qjs_rethrow(g_ctx);
        // The clamps keep the copied range inside the buffer. For example, size 16 with byteOffset
        // 20 gives off 16 and len 0, and byteOffset 4 with byteLength 20 gives len 12.
        if ((size_t)off > size) off = (uint32_t)size;
        if ((size_t)off + len > size) len = (uint32_t)(size - off);
    }
    // The Buffer receives a copy, so later writes on either side do not reach the other.
    QorHold copy(qor_buffer_from_bytes(data + off, len));
    // the copy keeps the view's prototype, so it prints as the typed array it came from
    EngHold proto(JS_GetPrototype(g_ctx, o));
    if (JS_IsObject(proto.v)) {
        QorHold p(to_rt(proto.v, memo));
        qor_set_prototype(copy.v, p.v);
    }
    attach_original(copy.v, o);
    return copy.take();
}

// ---- runtime views of engine objects ---------------------------------------------------------------------------

Held* view_held(void* data) { return static_cast<Held*>(data); }

// Counts an engine entry in g_depth for the lifetime of the scope; each runtime-view callback that
// enters the engine opens one.
struct Depth {
    Depth() { ++g_depth; }
    ~Depth() { --g_depth; }
};

// Reads one own property of the engine object behind a runtime view. With the accessor flag, the
// getter and setter are converted; otherwise the value is. Returns false when the property is
// absent.
bool rview_get_own(void* data, JsAtom key, QorPropDesc* out) {
    Depth d;
    JSPropertyDescriptor desc;
    int r = JS_GetOwnProperty(g_ctx, &desc, view_held(data)->v, atom_to_eng(key));
    if (r < 0) qor_qjs_rethrow(g_ctx);
    if (r == 0) return false;
    // These holders release the descriptor's three references, whichever branch runs.
    EngHold value(desc.value), getter(desc.getter), setter(desc.setter);
    Memo memo;
    out->flags = flags_to_rt(desc.flags);
    if (out->flags & QOR_PROP_ACCESSOR) {
        out->getter = to_rt(getter.v, memo);
        // The converted getter is held while the setter converts, so a throw releases it; take()
        // then leaves both owned by out.
        QorHold g(out->getter);
        out->setter = to_rt(setter.v, memo);
        g.take();
    } else {
        out->value = to_rt(value.v, memo);
    }
    return true;
}

// Maps the runtime filter bits onto JS_GPN_* flags and converts each engine key to a runtime atom,
// in the engine's order.
void rview_own_keys(void* data, std::vector<JsAtom>& out, int filter) {
    Depth d;
    int flags = 0;
    if (filter & QOR_KEYS_STRINGS) flags |= JS_GPN_STRING_MASK;
    if (filter & QOR_KEYS_SYMBOLS) flags |= JS_GPN_SYMBOL_MASK;
    if (filter & QOR_KEYS_ENUMERABLE_ONLY) flags |= JS_GPN_ENUM_ONLY;
    EngOwnKeys keys(view_held(data)->v, flags);
    for (uint32_t i = 0; i < keys.len; ++i) out.push_back(atom_to_rt(keys.tab[i].atom));
}

void rview_set(void* data, JsAtom key, JsValue v) {
    Depth d;
    Memo memo;
    // JS_SetProperty takes the reference to ev. A failed set (e.g. on a frozen object) is rethrown
    // as a runtime exception.
    JSValue ev = from_rt(v, memo);
    if (JS_SetProperty(g_ctx, view_held(data)->v, atom_to_eng(key), ev) < 0) qor_qjs_rethrow(g_ctx);
}

void rview_define(void* data, JsAtom key, const QorPropDesc& desc) {
    Depth d;
    Memo memo;
    // Only the C/W/E attribute bits are kept. The HAS_ flags then state every attribute
    // explicitly, and JS_PROP_THROW makes a refused definition an exception rather than a silent
    // false.
    int flags = flags_to_eng(desc.flags) & JS_PROP_C_W_E;
    flags |= JS_PROP_HAS_CONFIGURABLE | JS_PROP_HAS_ENUMERABLE | JS_PROP_THROW;
    JSValue value = QJS_UNDEFINED, getter = QJS_UNDEFINED, setter = QJS_UNDEFINED;
    if (desc.flags & QOR_PROP_ACCESSOR) {
        flags |= JS_PROP_HAS_GET | JS_PROP_HAS_SET;
        getter = from_rt(desc.getter, memo);
        setter = from_rt(desc.setter, memo);
    } else {
        flags |= JS_PROP_HAS_VALUE | JS_PROP_HAS_WRITABLE;
        value = from_rt(desc.value, memo);
    }
    int r = JS_DefineProperty(g_ctx, view_held(data)->v, atom_to_eng(key), value, getter, setter, flags);
    // JS_DefineProperty does not consume these values, so all three are freed before the result is
    // checked, including on failure.
    JS_FreeValue(g_ctx, value);
    JS_FreeValue(g_ctx, getter);
    JS_FreeValue(g_ctx, setter);
    if (r < 0) qor_qjs_rethrow(g_ctx);
}

bool rview_remove(void* data, JsAtom key) {
    Depth d;
    // With flags 0, a refused delete returns 0 instead of throwing; the result is reported as
    // false.
    int r = JS_DeleteProperty(g_ctx, view_held(data)->v, atom_to_eng(key), 0);
    if (r < 0) qor_qjs_rethrow(g_ctx);
    return r != 0;
}

void rview_set_proto(void* data, JsValue proto) {
    Depth d;
    Memo memo;
    // The prototype is converted with from_rt; a runtime null becomes the engine null.
    EngHold p(from_rt(proto, memo));
    if (JS_SetPrototype(g_ctx, view_held(data)->v, p.v) < 0) qor_qjs_rethrow(g_ctx);
}

// The runtime host-proxy class of views on engine objects; from_rt and qor_qjs_original_of
// recognize views by its cls. It shares held_finalize with the hidden slot, so a view's entry
// leaves g_wrappers when the view is freed.
const QorHostProxy kEngineView = {
    {"Object", held_finalize, nullptr, nullptr, nullptr},
    rview_get_own,
    rview_own_keys,
    rview_set,
    rview_define,
    rview_remove,
    rview_set_proto,
};

JsValue make_rt_view(JSValueConst o, Memo& memo) {
    // The prototype is converted first; converting it can reach this very object through a chain
    // of views.
    EngHold proto(JS_GetPrototype(g_ctx, o));
    QorHold rproto(JS_IsObject(proto.v) ? to_rt(proto.v, memo) : JS_NULL());
    // the prototype's conversion may have reached this object through a cycle of views
    auto again = g_wrappers.find(obj_ptr(o));
    if (again != g_wrappers.end()) return js_clone_value(again->second);
    // Owner starts null because the view's cell only exists once qor_host_proxy_new returns, and
    // it is filled in right after.
    Held* h = new Held{JS_DupValue(g_ctx, o), nullptr};
    JsValue v = qor_host_proxy_new(&kEngineView, h, rproto.v);
    h->owner = v.as.cell;
    // The view is registered so that every later to_rt of the same engine object returns this
    // view.
    g_wrappers[obj_ptr(o)] = v;
    return v;
}

// ---- runtime wrappers of engine functions -----------------------------------------------------------------------

JsValue call_engine_function(int argc, JsValue* argv) {
    // The engine function is found through the callee's hidden slot; a callee without one throws a
    // TypeError.
    const JSValue* fn = original_of(qor_callee());
    if (!fn) qor_throw_type_error("engine function is gone");
    // An extra reference keeps the function alive even if the wrapper is collected during the
    // call.
    JSValue f = JS_DupValue(g_ctx, *fn);
    EngHold keep(f);
    Memo memo;
    // this and every argument are converted into engine values. If a conversion throws, those
    // already made are freed before the exception continues.
    JSValue self = from_rt(qor_this(), memo);
    std::vector<JSValue> args;
    args.reserve((size_t)argc);
    try {
        for (int i = 0; i < argc; ++i) args.push_back(from_rt(argv[i], memo));
    } catch (...) {
        JS_FreeValue(g_ctx, self);
        for (JSValue a : args) JS_FreeValue(g_ctx, a);
        throw;
    }
    return qor_qjs_call(f, self, argc, args.data());
}

// Function.prototype.toString of a wrapper is the engine function's own text, so that the runtime's
// inspection tells a class ("[class A]") from a function.
bool engine_function_source(JsValue fn, std::string* out) {
    // Calls the engine's Function.prototype.toString on the original. A non-string result or an
    // exception (cleared) returns false, so the hook only answers for wrappers.
    const JSValue* original = original_of(fn);
    if (!original) return false;
    EngHold function_ctor(eng_global("Function"));
    EngHold proto(JS_GetPropertyStr(g_ctx, function_ctor.v, "prototype"));
    EngHold to_string(JS_GetPropertyStr(g_ctx, proto.v, "toString"));
    EngHold text(JS_Call(g_ctx, to_string.v, *original, 0, nullptr));
    if (!JS_IsString(text.v)) {
        if (JS_IsException(text.v)) JS_FreeValue(g_ctx, JS_GetException(g_ctx));
        return false;
    }
    *out = qor_qjs_to_utf8(text.v);
    return true;
}

JsValue make_rt_function(JSValueConst fn, Memo& memo) {
    std::string name = string_prop(fn, "name");
    int length = 0;
    {
        EngHold len(JS_GetPropertyStr(g_ctx, fn, "length"));
        int32_t n = 0;
        // Only a positive int32 length is taken. A non-number, negative or failing length leaves
        // 0.
        if (JS_IsNumber(len.v) && JS_ToInt32(g_ctx, &n, len.v) == 0 && n > 0) length = n;
    }
    QorHold w(js_native_fn(call_engine_function, name.c_str(), length));
    attach_original(w.v, fn);
    // The wrapper is registered before its prototype is converted, so the cycle
    // A.prototype.constructor === A resolves back to this wrapper.
    g_wrappers[obj_ptr(fn)] = w.v;
    // runtime code that looks at fn.prototype (instanceof, inspect's constructor names) sees the same object
    EngHold proto(JS_GetPropertyStr(g_ctx, fn, "prototype"));
    // A throwing prototype getter is cleared and the wrapper simply gets no prototype property.
    if (JS_IsException(proto.v)) JS_FreeValue(g_ctx, JS_GetException(g_ctx));
    else if (JS_IsObject(proto.v)) qor_set(w.v, "prototype", to_rt(proto.v, memo));
    // a derived class inherits from its base class (static members, "[class B extends A]")
    EngHold parent(JS_GetPrototype(g_ctx, fn));
    // Plain functions inherit from Function.prototype, a standing pair, and keep the runtime
    // default; only a function whose parent is another function (a derived class) gets it
    // converted and set.
    if (JS_IsFunction(g_ctx, parent.v) && !proto_pair_of_eng(parent.v)) {
        QorHold p(to_rt(parent.v, memo));
        qor_set_prototype(w.v, p.v);
    }
    return w.take();
}

// ---- engine views of runtime objects ----------------------------------------------------------------------------

struct RtRef {
    // Owns a clone of the runtime value, disposed in view_finalize_with.
    JsValue v;
};

// An object of neither view class gives a default JsValue, whose undefined tag to_rt tests for.
JsValue view_target(JSValueConst obj) {
    void* p = JS_GetOpaque(obj, g_cls_view);
    if (!p) p = JS_GetOpaque(obj, g_cls_fview);
    return p ? static_cast<RtRef*>(p)->v : JsValue();
}

void view_finalize_with(JSValue val, JSClassID cls) {
    RtRef* r = static_cast<RtRef*>(JS_GetOpaque(val, cls));
    if (!r) return;
    auto it = g_views.find(r->v.as.cell);
    // The entry is erased only if it still points at this engine object, so a newer view of the
    // same runtime object stays registered.
    if (it != g_views.end() && it->second == obj_ptr(val)) g_views.erase(it);
    js_dispose_value(&r->v);
    delete r;
}
void view_finalize(JSRuntime*, JSValue val) { view_finalize_with(val, g_cls_view); }
void fview_finalize(JSRuntime*, JSValue val) { view_finalize_with(val, g_cls_fview); }

// This follows the engine's exotic protocol: 1 if the property exists, 0 if not, -1 after an
// exception is set on ctx. A null desc is only an existence test.
int eview_get_own(JSContext* ctx, JSPropertyDescriptor* desc, JSValueConst obj, JSAtom prop) {
    try {
        QorPropDesc d;
        if (!qor_get_own_property(view_target(obj), atom_to_rt(prop), &d)) return 0;
        if (!desc) return 1;
        // the descriptor's values are borrowed views of the runtime's: hold them before converting
        QorHold value(js_clone_value(d.value)), getter(js_clone_value(d.getter)), setter(js_clone_value(d.setter));
        int flags = d.flags;
        Memo memo;
        desc->flags = flags_to_eng(flags);
        desc->value = QJS_UNDEFINED;
        desc->getter = QJS_UNDEFINED;
        desc->setter = QJS_UNDEFINED;
        if (flags & QOR_PROP_ACCESSOR) {
            desc->getter = from_rt(getter.v, memo);
            desc->setter = from_rt(setter.v, memo);
        } else {
            desc->value = from_rt(value.v, memo);
        }
        return 1;
    } catch (const std::exception& e) {
        qor_qjs_throw_from(ctx, e);
        return -1;
    }
}

int eview_own_names(JSContext* ctx, JSPropertyEnum** ptab, uint32_t* plen, JSValueConst obj) {
    std::vector<JSAtom> atoms;
    try {
        std::vector<JsAtom> keys;
        qor_own_keys(view_target(obj), keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS);
        // atom_to_eng returns an atom kept by the cache, so each key is duplicated for the table
        // the engine will free.
        for (JsAtom k : keys) atoms.push_back(JS_DupAtom(ctx, atom_to_eng(k)));
    } catch (const std::exception& e) {
        for (JSAtom a : atoms) JS_FreeAtom(ctx, a);
        qor_qjs_throw_from(ctx, e);
        return -1;
    }
    // One spare entry keeps the allocation size above zero when there are no keys. is_enumerable
    // is left 0 for every key.
    JSPropertyEnum* tab = static_cast<JSPropertyEnum*>(js_malloc(ctx, sizeof(JSPropertyEnum) * (atoms.size() + 1)));
    if (!tab) {
        for (JSAtom a : atoms) JS_FreeAtom(ctx, a);
        return -1;
    }
    for (size_t i = 0; i < atoms.size(); ++i) {
        tab[i].atom = atoms[i];
        tab[i].is_enumerable = 0;
    }
    *ptab = tab;
    *plen = (uint32_t)atoms.size();
    return 0;
}

int eview_delete(JSContext* ctx, JSValueConst obj, JSAtom prop) {
    try {
        return qor_delete(view_target(obj), atom_to_rt(prop)) ? 1 : 0;
    } catch (const std::exception& e) {
        qor_qjs_throw_from(ctx, e);
        return -1;
    }
}

// Assignments (a value for a new property with every attribute, or a value alone for an existing one) go
// through the runtime's [[Set]], so its setters and special properties behave; other definitions are
// definitions.
int eview_define(JSContext* ctx, JSValueConst this_obj, JSAtom prop, JSValueConst val, JSValueConst getter,
                 JSValueConst setter, int flags) {
    try {
        JsValue target = view_target(this_obj);
        JsAtom key = atom_to_rt(prop);
        Memo memo;
        // An accessor definition builds its attributes only from the stated flags. The getter is
        // held while the setter converts, then released from the hold once both are ready for
        // qor_define_accessor.
        if (flags & (JS_PROP_HAS_GET | JS_PROP_HAS_SET)) {
            int f = QOR_PROP_ACCESSOR;
            if ((flags & JS_PROP_HAS_ENUMERABLE) && (flags & JS_PROP_ENUMERABLE)) f |= QOR_PROP_ENUMERABLE;
            if ((flags & JS_PROP_HAS_CONFIGURABLE) && (flags & JS_PROP_CONFIGURABLE)) f |= QOR_PROP_CONFIGURABLE;
            JsValue g = (flags & JS_PROP_HAS_GET) ? to_rt(getter, memo) : JsValue();
            QorHold gh(g);
            JsValue s = (flags & JS_PROP_HAS_SET) ? to_rt(setter, memo) : JsValue();
            gh.take();
            qor_define_accessor(target, key, g, s, f);
            return 1;
        }
        QorPropDesc cur;
        bool exists = qor_get_own_property(target, key, &cur);
        int cur_flags = exists ? cur.flags : 0;
        const int attrs = JS_PROP_HAS_ENUMERABLE | JS_PROP_HAS_WRITABLE | JS_PROP_HAS_CONFIGURABLE;
        bool assignment = (flags & JS_PROP_HAS_VALUE) &&
                          (exists ? !(flags & attrs)
                                  : (flags & attrs) == attrs && (flags & JS_PROP_C_W_E) == JS_PROP_C_W_E);
        if (assignment) {
            qor_set_atom(target, key, to_rt(val, memo));
            return 1;
        }
        int f = 0;
        // For each attribute, a stated value wins; otherwise the current property's bit is kept.
        // Example: {enumerable: false} on a writable, configurable x gives writable|configurable.
        auto pick = [&](int has, int eng_bit, int rt_bit) {
            if (flags & has) {
                if (flags & eng_bit) f |= rt_bit;
            } else if (cur_flags & rt_bit) {
                f |= rt_bit;
            }
        };
        pick(JS_PROP_HAS_ENUMERABLE, JS_PROP_ENUMERABLE, QOR_PROP_ENUMERABLE);
        pick(JS_PROP_HAS_WRITABLE, JS_PROP_WRITABLE, QOR_PROP_WRITABLE);
        pick(JS_PROP_HAS_CONFIGURABLE, JS_PROP_CONFIGURABLE, QOR_PROP_CONFIGURABLE);
        // Without a new value, an existing data property keeps its current value (cloned);
        // otherwise the value is undefined.
        JsValue v = (flags & JS_PROP_HAS_VALUE) ? to_rt(val, memo)
                                                : (exists && !(cur_flags & QOR_PROP_ACCESSOR) ? js_clone_value(cur.value)
                                                                                             : JsValue());
        qor_define(target, key, v, f);
        return 1;
    } catch (const std::exception& e) {
        qor_qjs_throw_from(ctx, e);
        return -1;
    }
}

// Calls and `new` of a runtime function. `new` through an engine subclass (class A extends Runtime {})
// gives the runtime object the subclass's prototype, so both sides see the subclass.
JSValue fview_call(JSContext* ctx, JSValueConst func_obj, JSValueConst this_val, int argc, JSValueConst* argv,
                   int flags) {
    try {
        JsValue fn = view_target(func_obj);
        Memo memo;
        std::vector<JsValue> args;
        args.reserve((size_t)argc);
        // Releases every converted argument on every exit, normal or thrown.
        struct Release {
            std::vector<JsValue>& a;
            ~Release() { qor_values_release(a); }
        } release{args};
        for (int i = 0; i < argc; ++i) args.push_back(to_rt(argv[i], memo));
        JsValue r;
        if (flags & JS_CALL_FLAG_CONSTRUCTOR) {
            r = qor_construct(fn, argc, args.data());
            QorHold rh(r);
            if (JS_VALUE_GET_PTR(this_val) != JS_VALUE_GET_PTR(func_obj) && JS_IsObject(this_val) && qor_is_object(r)) {
                EngHold proto(JS_GetPropertyStr(ctx, this_val, "prototype"));
                // An exception from reading prototype is left on the engine and reported with
                // JS_EXCEPTION.
                if (JS_IsException(proto.v)) return JS_EXCEPTION;
                if (JS_IsObject(proto.v)) {
                    QorHold p(to_rt(proto.v, memo));
                    qor_set_prototype(r, p.v);
                }
            }
            return from_rt(r, memo);
        }
        QorHold self(to_rt(this_val, memo));
        QorHold result(qor_call(fn, self.v, argc, args.data()));
        return from_rt(result.v, memo);
    } catch (const std::exception& e) {
        return qor_qjs_throw_from(ctx, e);
    }
}

// Own-property lookup, key listing, delete and define go through the runtime; the remaining slots
// are left null.
JSClassExoticMethods g_view_exotic = {
    eview_get_own, eview_own_names, eview_delete, eview_define, nullptr, nullptr, nullptr,
};

JSValue make_eng_view(JsValue r, Memo& memo) {
    // The prototype is converted first, then g_views is checked again, because that conversion may
    // already have produced a view of r.
    QorHold rproto(qor_get_prototype(r));
    EngHold proto(qor_is_object(rproto.v) ? from_rt(rproto.v, memo) : QJS_NULL);
    auto again = g_views.find(r.as.cell);
    if (again != g_views.end()) return JS_DupValue(g_ctx, JS_MKPTR(JS_TAG_OBJECT, again->second));
    bool callable = qor_is_callable(r);
    // A callable runtime value gets the function-view class, which has a call handler; the
    // constructor bit lets `new` and `extends` accept it.
    JSValue obj = check(JS_NewObjectProtoClass(g_ctx, proto.v, callable ? g_cls_fview : g_cls_view));
    JS_SetOpaque(obj, new RtRef{js_clone_value(r)});
    if (callable) JS_SetConstructorBit(g_ctx, obj, 1);
    g_views[r.as.cell] = obj_ptr(obj);
    return obj;
}

JSValue copy_array_to_eng(JsValue r, Memo& memo) {
    JSValue arr = check(JS_NewArray(g_ctx));
    EngHold hold(arr);
    // The memo entry is borrowed from hold, so an array containing itself resolves to arr; the
    // caller receives its own reference.
    memo.to_eng[r.as.cell] = arr;
    uint32_t n = qor_arr_length(r);
    for (uint32_t i = 0; i < n; ++i) {
        // Absent runtime indexes are skipped and the length is set afterwards, so holes and the
        // length survive, as in copy_array.
        if (!qor_arr_has_index(r, i)) continue;
        QorHold e(qor_get_index(r, i));
        if (JS_SetPropertyUint32(g_ctx, arr, i, from_rt(e.v, memo)) < 0) qor_qjs_rethrow(g_ctx);
    }
    if (JS_SetPropertyStr(g_ctx, arr, "length", JS_NewUint32(g_ctx, n)) < 0) qor_qjs_rethrow(g_ctx);
    return JS_DupValue(g_ctx, arr);
}

JSValue date_to_eng(JsValue r) {
    // The engine Date is built from the time value, so NaN yields an invalid Date.
    JSValue t = JS_NewFloat64(g_ctx, qor_date_value(r));
    JSValue d = JS_CallConstructor(g_ctx, g_date_ctor, 1, &t);
    JS_FreeValue(g_ctx, t);
    return check(d);
}

// ---- the two conversions ----------------------------------------------------------------------------------------

JsValue to_rt(JSValueConst v, Memo& memo) {
    // Primitives convert by tag. Strings and symbols go through their helpers, and objects fall
    // through to the identity checks below.
    switch (JS_VALUE_GET_TAG(v)) {
    case JS_TAG_INT:
        return JS_NUM(JS_VALUE_GET_INT(v));
    case JS_TAG_BOOL:
        return JS_BOOL(JS_VALUE_GET_BOOL(v));
    case JS_TAG_NULL:
        return JS_NULL();
    case JS_TAG_UNDEFINED:
    case JS_TAG_UNINITIALIZED:
        return JsValue();
    case JS_TAG_FLOAT64:
        return JS_NUM(JS_VALUE_GET_FLOAT64(v));
    case JS_TAG_STRING:
        return string_to_rt(v);
    case JS_TAG_SYMBOL:
        return symbol_to_rt(v);
    case JS_TAG_OBJECT:
        break;
    // Example: 10n becomes 10. A BigInt beyond 2^53 is rounded to the nearest double, and a failed
    // conversion gives NaN.
    default: { // BigInt and friends: the nearest number (the runtime has no BigInt)
        EngHold number_fn(eng_global("Number"));
        EngHold n(check(JS_Call(g_ctx, number_fn.v, QJS_UNDEFINED, 1, const_cast<JSValue*>(&v))));
        double d = NAN;
        JS_ToFloat64(g_ctx, &d, n.v);
        return JS_NUM(d);
    }
    }
    JSObject* p = obj_ptr(v);
    // Identity is checked before any copy: an engine view of a runtime object unwraps to it; then
    // come standing prototypes, existing wrappers and views, and finally this conversion's memo.
    JsValue target = view_target(v);
    if (target.tag != JS_UNDEFINED) return js_clone_value(target);
    if (const ProtoPair* pair = proto_pair_of_eng(v)) return js_clone_value(pair->rt);
    auto w = g_wrappers.find(p);
    if (w != g_wrappers.end()) return js_clone_value(w->second);
    auto m = memo.to_rt.find(p);
    if (m != memo.to_rt.end()) return js_clone_value(m->second);
    // Functions become wrappers and arrays and errors become copies. Anything else is either
    // copied by container kind or seen through a live view.
    if (JS_IsFunction(g_ctx, v)) return make_rt_function(v, memo);
    int is_array = JS_IsArray(g_ctx, v);
    if (is_array < 0) qor_qjs_rethrow(g_ctx);
    if (is_array) return copy_array(v, memo);
    if (JS_IsError(g_ctx, v)) return copy_error(v, memo);
    EngineKind kind = engine_kind(v);
    if (kind == EK_OTHER) return make_rt_view(v, memo);
    // The prototype chain says what the object is meant to be; an object that only inherits from, say,
    // Map.prototype (Map.prototype itself) fails the copy and is seen through a view instead.
    try {
        switch (kind) {
        case EK_DATE:
            return copy_date(v);
        case EK_REGEXP:
            return copy_regexp(v, memo);
        case EK_MAP:
            return copy_collection(v, true, memo);
        case EK_SET:
            return copy_collection(v, false, memo);
        default:
            return copy_bytes(v, memo);
        }
    } catch (const std::exception&) {
        // The partial copy registered in the memo is discarded, so nothing else in this conversion
        // resolves to it.
        memo.to_rt.erase(p);
        return make_rt_view(v, memo);
    }
}

JSValue from_rt(JsValue v, Memo& memo) {
    // Runtime holes and undefined both become engine undefined.
    switch (v.tag) {
    case JS_UNDEFINED:
    case JS_HOLE:
        return QJS_UNDEFINED;
    case JS_NULL:
        return QJS_NULL;
    case JS_BOOL:
        return JS_NewBool(g_ctx, v.as.b);
    case JS_NUMBER: {
        double d = v.as.num;
        // Integral values within int32 become engine ints: 3.0 gives 3, -0 stays a float, and
        // 2147483648 is a float.
        if (d >= -2147483648.0 && d <= 2147483647.0 && (double)(int32_t)d == d && !(d == 0 && std::signbit(d)))
            return JS_NewInt32(g_ctx, (int32_t)d);
        return JS_NewFloat64(g_ctx, d);
    }
    case JS_STRING:
        return string_from_rt(v);
    case JS_SYMBOL:
        return symbol_from_rt(v);
    default:
        break;
    }
    // The order mirrors to_rt: a runtime view unwraps to its engine object, then come existing
    // engine views, standing prototypes, originals of copies and wrappers, and the memo.
    if (Held* h = static_cast<Held*>(qor_host_data(v, &kEngineView.cls))) return JS_DupValue(g_ctx, h->v);
    auto it = g_views.find(v.as.cell);
    if (it != g_views.end()) return JS_DupValue(g_ctx, JS_MKPTR(JS_TAG_OBJECT, it->second));
    if (const ProtoPair* pair = proto_pair_of_rt(v)) return JS_DupValue(g_ctx, pair->eng);
    if (const JSValue* original = original_of(v)) return JS_DupValue(g_ctx, *original);
    auto m = memo.to_eng.find(v.as.cell);
    if (m != memo.to_eng.end()) return JS_DupValue(g_ctx, m->second);
    // Only arrays and Dates are copied; every other runtime object, functions included, gets a
    // live engine view.
    switch (qor_kind(v)) {
    case QOR_KIND_ARRAY:
        return copy_array_to_eng(v, memo);
    case QOR_KIND_DATE:
        return date_to_eng(v);
    default:
        return make_eng_view(v, memo);
    }
}

} // namespace

// ---- property keys ----------------------------------------------------------------------------------------------

JSAtom atom_to_eng(JsAtom a) {
    // Index keys are never cached; they are built from the index each time.
    if (qor_atom_is_index(a)) return JS_NewAtomUInt32(g_ctx, qor_atom_index(a));
    auto it = g_atom_to_eng.find(a);
    // Atoms from the cache are borrowed: callers must not free them.
    if (it != g_atom_to_eng.end()) return it->second;
    QorHold key(qor_atom_to_value(a));
    JSAtom owned;
    if (key.v.tag == JS_SYMBOL) {
        EngHold s(symbol_from_rt(key.v));
        owned = JS_ValueToAtom(g_ctx, s.v);
    } else {
        std::string text = qor_str_to_utf8(key.v);
        owned = JS_NewAtomLen(g_ctx, text.data(), text.size());
    }
    // JS_ATOM_NULL signals an exception on the engine side, which is rethrown.
    if (owned == JS_ATOM_NULL) qor_qjs_rethrow(g_ctx);
    if (owned & kEngineIndexAtomBit) return owned; // a numeric key the runtime keeps as a string ("4294967295")
    remember_atom(a, owned);
    return owned;
}

JsAtom atom_to_rt(JSAtom a) {
    auto it = g_atom_to_rt.find(a);
    // A cached engine atom answers without converting; otherwise the key goes through to_rt, so
    // symbols keep their identity through the symbol tables.
    if (it != g_atom_to_rt.end()) return it->second;
    EngHold key(check(JS_AtomToValue(g_ctx, a)));
    Memo memo;
    QorHold rkey(to_rt(key.v, memo));
    JsAtom r = qor_atom_from_value(rkey.v);
    // Index atoms are not cached. Any other atom is duplicated so that the cache keeps its own
    // reference.
    if (!(a & kEngineIndexAtomBit)) remember_atom(r, JS_DupAtom(g_ctx, a));
    return r;
}

// ---- set-up -----------------------------------------------------------------------------------------------------

void init_values() {
    // Two engine classes share one set of exotic methods; only the function view has a call
    // handler. Both must be registered on g_rt before any runtime value is converted to the
    // engine.
    JSClassDef view_def{};
    view_def.class_name = "Object";
    view_def.finalizer = view_finalize;
    view_def.exotic = &g_view_exotic;
    JS_NewClassID(&g_cls_view);
    JS_NewClass(g_rt, g_cls_view, &view_def);
    JSClassDef fview_def{};
    fview_def.class_name = "Function";
    fview_def.finalizer = fview_finalize;
    fview_def.call = fview_call;
    fview_def.exotic = &g_view_exotic;
    JS_NewClassID(&g_cls_fview);
    JS_NewClass(g_rt, g_cls_fview, &fview_def);
}

void init_context_tables() {
    // The hidden key must exist before any copy or wrapper is made, because attach_original and
    // original_of use it.
    QorHold hidden(qor_symbol_private("zelm.engine"));
    g_hidden = qor_atom_from_value(hidden.v);
    qor_set_function_source_hook(engine_function_source);
    static const std::pair<QorProtoId, const char*> kPairs[] = {
        {QOR_PROTO_OBJECT, "Object"},
        {QOR_PROTO_FUNCTION, "Function"},
        {QOR_PROTO_ARRAY, "Array"},
        {QOR_PROTO_ERROR, "Error"},
        {QOR_PROTO_TYPE_ERROR, "TypeError"},
        {QOR_PROTO_RANGE_ERROR, "RangeError"},
        {QOR_PROTO_SYNTAX_ERROR, "SyntaxError"},
        {QOR_PROTO_REFERENCE_ERROR, "ReferenceError"},
        {QOR_PROTO_EVAL_ERROR, "EvalError"},
        {QOR_PROTO_URI_ERROR, "URIError"},
    };
    // Ten standing pairs; each engine prototype keeps one reference for the run.
    for (const auto& p : kPairs) g_protos.push_back({qor_proto(p.first), eng_proto_of_global(p.second)});
    static const std::pair<EngineKind, const char*> kKinds[] = {
        {EK_DATE, "Date"}, {EK_REGEXP, "RegExp"},      {EK_MAP, "Map"},          {EK_SET, "Set"},
        {EK_BYTES, "ArrayBuffer"}, {EK_BYTES, "DataView"}, {EK_BYTES, "SharedArrayBuffer"},
    };
    for (const auto& k : kKinds) {
        JSValue proto = eng_proto_of_global(k.second);
        // A constructor missing from the engine is skipped, so its kind is simply never
        // recognized.
        if (JS_IsObject(proto)) g_kind_protos.push_back({k.first, proto});
        else JS_FreeValue(g_ctx, proto);
    }
    // %TypedArray%.prototype, the prototype of every typed array's prototype
    EngHold u8(eng_proto_of_global("Uint8Array"));
    // One entry covers every typed array, since engine_kind walks the chain up to this shared
    // prototype.
    g_kind_protos.push_back({EK_BYTES, JS_GetPrototype(g_ctx, u8.v)});
    EngHold array_ctor(eng_global("Array"));
    g_array_from = JS_GetPropertyStr(g_ctx, array_ctor.v, "from");
    g_date_ctor = eng_global("Date");
    // well-known symbols are the same on both sides
    EngHold symbol_ctor(eng_global("Symbol"));
    for (const char* name : {"iterator", "asyncIterator", "hasInstance", "toPrimitive", "toStringTag", "species",
                             "isConcatSpreadable", "unscopables", "match", "matchAll", "replace", "search", "split"}) {
        JSValue s = JS_GetPropertyStr(g_ctx, symbol_ctor.v, name);
        JsValue r = qor_symbol_well_known(name);
        // A symbol is mapped only when both sides have it; otherwise the engine value is released.
        if (JS_IsSymbol(s) && r.tag == JS_SYMBOL) remember_symbol(s, r);
        else JS_FreeValue(g_ctx, s);
    }
}

} // namespace qjs

using namespace qjs;

JSValue qor_qjs_from_rt(JsValue v) {
    // Each entry point uses a fresh memo, so cycle tracking lasts for one top-level conversion and
    // its borrowed entries never outlive it.
    Memo memo;
    return from_rt(v, memo);
}

JsValue qor_qjs_to_rt(JSValueConst v) {
    Memo memo;
    return to_rt(v, memo);
}

const JSValue* qor_qjs_original_of(JsValue v) {
    // Primitives have no original. A runtime view yields its engine object, and a copy or wrapper
    // yields its hidden slot's value.
    if (!qor_is_object(v)) return nullptr;
    if (Held* h = static_cast<Held*>(qor_host_data(v, &kEngineView.cls))) return &h->v;
    return original_of(v);
}

std::string qor_qjs_to_utf8(JSValueConst v) {
    size_t n = 0;
    const char* s = JS_ToCStringLen(g_ctx, &n, v);
    // Unlike string_to_rt, a failed conversion clears the exception and returns "" instead of
    // throwing.
    if (!s) {
        JS_FreeValue(g_ctx, JS_GetException(g_ctx));
        return "";
    }
    std::string r(s, n);
    JS_FreeCString(g_ctx, s);
    return r;
}
