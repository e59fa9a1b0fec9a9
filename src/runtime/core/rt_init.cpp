// Start-up of the runtime: built-in prototypes and constructors, the global object, and the C++ names
// of the JavaScript globals (Error, Map, parseInt, ...).
#include "rt_impl.h"

// The realm that every function here shares: the prototype table, the global object, the table of
// C++-named globals and the ready flag that the lazy entry points test.
Realm g_realm;

void rt_init_stack_limit();

namespace {

// Set only while rt_ensure_init runs, so a nested rt_ensure_init call made during start-up returns
// at once instead of starting the sequence again.
bool g_initializing = false;

} // namespace

// Values whose tag is JS_STRING or above are heap cells and are immortalized before being stored;
// numbers, booleans and undefined are stored as they are.
void define_value(JsObject* o, const char* name, JsValue v, uint8_t flags) {
    if (v.tag >= JS_STRING) immortalize(v.as.cell);
    obj_define(o, atom_of_cstr(name, std::strlen(name)), v, flags);
}

// The function's name is display_name when one is given, else the key itself; for example, key
// "values" with a null display_name names the function "values". The method is stored with
// QOR_PROP_HIDDEN (writable and configurable, not enumerable).
JsFunction* define_method_atom(JsObject* o, JsAtom key, JsNativeFn fn, int length, const char* display_name) {
    JsAtom name = display_name ? atom_of_cstr(display_name, std::strlen(display_name)) : key;
    JsFunction* f = fn_new_native(fn, name, length, false);
    immortalize(f);
    obj_define(o, key, obj_value(f), QOR_PROP_HIDDEN);
    return f;
}

// The table ends at the first entry whose name is null; each method is named after its key.
void define_methods(JsObject* o, const MethodDef* defs) {
    for (const MethodDef* d = defs; d->name; ++d)
        define_method_atom(o, atom_of_cstr(d->name, std::strlen(d->name)), d->fn, d->length, nullptr);
}

// The getter is named "get " plus the name and has length 0; the setter, when present, is named
// "set " plus the name and has length 1. With a null setter, set stays undefined. The property is
// configurable only, not enumerable.
void define_getter(JsObject* o, const char* name, JsNativeFn getter, JsNativeFn setter) {
    JsAtom key = atom_of_cstr(name, std::strlen(name));
    std::string gname = std::string("get ") + name;
    JsFunction* f = fn_new_native(getter, atom_of_cstr(gname.c_str(), gname.size()), 0, false);
    immortalize(f);
    JsValue set;
    if (setter) {
        std::string sname = std::string("set ") + name;
        JsFunction* s = fn_new_native(setter, atom_of_cstr(sname.c_str(), sname.size()), 1, false);
        immortalize(s);
        set = obj_value(s);
    }
    obj_define_accessor(o, key, obj_value(f), set, QOR_PROP_CONFIGURABLE);
}

// The function is marked as a constructor and keeps the hook. When proto is given, the function's
// prototype field holds its own reference to it, proto gets a hidden constructor back-link and the
// OF_IS_PROTO flag, and it fills g_realm.protos[proto_id]. With a null proto, proto_id is not
// used.
JsFunction* make_ctor(const char* name, int length, JsNativeFn call, JsCtorHook hook, QorProtoId proto_id,
                      JsObject* proto) {
    JsFunction* f = fn_new_native(call, atom_of_cstr(name, std::strlen(name)), length, false);
    f->ctor_hook = hook;
    f->fflags = FNF_CTOR;
    immortalize(f);
    if (proto) {
        immortalize(proto);
        f->prototype = obj_clone(proto);
        proto->extra |= OF_IS_PROTO;
        obj_define(proto, ATOM_constructor, obj_clone(f), QOR_PROP_HIDDEN);
        g_realm.protos[proto_id] = proto;
    }
    return f;
}

void rt_ensure_init() {
    // Returns at once when start-up is done or already under way; a nested call therefore returns
    // while ready is still false.
    if (g_realm.ready || g_initializing) return;
    g_initializing = true;
    rt_init_stack_limit();
    init_strings();
    // Object.prototype and Function.prototype must exist before any init_* call, because the later
    // constructors and methods are built on them.
    JsObject* object_proto = obj_new_plain(nullptr);
    immortalize(object_proto);
    g_realm.protos[QOR_PROTO_OBJECT] = object_proto;
    JsFunction* function_proto = fn_alloc(object_proto);
    function_proto->fkind = FN_NATIVE;
    // Function.prototype is callable and returns undefined whatever its arguments.
    function_proto->native = [](int, JsValue*) -> JsValue { return JsValue(); };
    function_proto->name = ATOM___empty;
    immortalize(function_proto);
    g_realm.protos[QOR_PROTO_FUNCTION] = function_proto;
    JsObject* global = obj_new_plain(object_proto);
    immortalize(global);
    g_realm.global_obj = global;
    init_symbols();
    init_objects();
    init_errors();
    init_arrays();
    init_string_builtins();
    init_number_builtins();
    init_json();
    init_collections();
    init_date();
    init_regexp();
    init_typed_arrays();
    init_promises();
    init_structured_clone();
    qor_timers_init_globals(register_global);
    g_realm.zelm = obj_new_plain(object_proto);
    immortalize(g_realm.zelm);
    // Math and JSON are read from g_realm only after the init_* calls, so those calls are where
    // the two fields get filled.
    define_value(global, "Math", obj_value(g_realm.math), QOR_PROP_HIDDEN);
    define_value(global, "JSON", obj_value(g_realm.json), QOR_PROP_HIDDEN);
    define_value(global, "Zelm", obj_value(g_realm.zelm), QOR_PROP_HIDDEN);
    define_value(global, "globalThis", obj_value(global), QOR_PROP_HIDDEN);
    define_value(global, "global", obj_value(global), QOR_PROP_HIDDEN);
    // Flags 0: undefined, NaN and Infinity are neither writable, enumerable nor configurable.
    define_value(global, "undefined", JsValue(), 0);
    define_value(global, "NaN", js_mk_num(__builtin_nan("")), 0);
    define_value(global, "Infinity", js_mk_num(__builtin_inf()), 0);
    // Any slot from 0 to QOR_G_COUNT-1 that no register_global call filled stops the process here.
    for (int i = 0; i < QOR_G_COUNT; ++i)
        if (g_realm.globals[i].tag == JS_UNDEFINED) std::abort(); // every C++ global must exist
    g_realm.ready = true;
    g_initializing = false;
}

// Registers a built-in as a global (and as the C++ name `id` when id >= 0).
void register_global(const char* name, JsValue v, int id) {
    if (v.tag >= JS_STRING) immortalize(v.as.cell);
    obj_define(g_realm.global_obj, atom_of_cstr(name, std::strlen(name)), v, QOR_PROP_HIDDEN);
    if (id >= 0) g_realm.globals[id] = v;
}

JsValue js_global_ref_value(int id) {
    // Lazy start-up for callers that may run before the static initializer; id indexes
    // g_realm.globals.
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    return g_realm.globals[id];
}

JsValue js_global_ref_call(int id, int argc, JsValue* argv) {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    // `this` is undefined for the duration of the call and is restored when g leaves scope.
    ThisGuard g(JsValue{});
    return js_call_n(g_realm.globals[id], argc, argv);
}

JsValue js_qor_init_global_this(JsValue console, JsValue process, JsValue buffer) {
    rt_ensure_init();
    JsObject* g = g_realm.global_obj;
    // Each value is cloned before it is stored, so the caller keeps its own reference.
    obj_define(g, atom_of_cstr("console", 7), js_clone_value(console), QOR_PROP_HIDDEN);
    obj_define(g, atom_of_cstr("process", 7), js_clone_value(process), QOR_PROP_HIDDEN);
    obj_define(g, atom_of_cstr("Buffer", 6), js_clone_value(buffer), QOR_PROP_HIDDEN);
    // "[object global]", as Node's global object tells itself.
    obj_define(g, sym_atom(SYM_toStringTag), str_js("global"), QOR_PROP_CONFIGURABLE);
    // Returns a fresh reference to the global object, unlike js_global_object.
    return obj_clone(g);
}

JsValue js_global_object() {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    return obj_value(g_realm.global_obj);
}

// ---- names that no scope declares ----

namespace {

JsAtom global_key(JsValue name) {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    // A string that already carries its atom skips interning; any other value goes through
    // atom_of_value.
    if (name.tag == JS_STRING && name.as.str->atom) return name.as.str->atom;
    return atom_of_value(name);
}

} // namespace

JsValue js_global_get(JsValue name) {
    JsAtom key = global_key(name);
    JsObject* g = g_realm.global_obj;
    // A name missing from the global object and its prototype chain throws ReferenceError ("x is
    // not defined"); otherwise the read uses the global object as receiver, so getters see it as
    // `this`.
    if (QOR_UNLIKELY(!obj_has(g, key))) {
        std::string n = atom_utf8(key);
        qor_throw_error(QOR_REFERENCE_ERROR, "%s is not defined", n.c_str());
    }
    return obj_get(g, key, obj_value(g));
}

JsValue js_global_typeof(JsValue name) {
    JsAtom key = global_key(name);
    JsObject* g = g_realm.global_obj;
    // An undeclared name yields typeof undefined instead of throwing; a read value is disposed
    // because only its type string is returned.
    if (!obj_has(g, key)) return js_typeof(JsValue());
    JsValue v = obj_get(g, key, obj_value(g));
    JsValue t = js_typeof(v);
    js_dispose_value(&v);
    return t;
}

JsValue js_global_set(JsValue name, JsValue v, int strict) {
    JsAtom key = global_key(name);
    JsObject* g = g_realm.global_obj;
    // In strict mode, assigning to a missing name throws after disposing v; outside strict mode
    // the assignment creates the property. On success a clone is stored and v goes back to the
    // caller.
    if (strict && !obj_has(g, key)) {
        js_dispose_value(&v);
        std::string n = atom_utf8(key);
        qor_throw_error(QOR_REFERENCE_ERROR, "%s is not defined", n.c_str());
    }
    obj_set(g, key, js_clone_value(v), obj_value(g));
    return v;
}

JsValue qor_global_object() {
    rt_ensure_init();
    return obj_value(g_realm.global_obj);
}

void qor_global_define(const char* name, JsValue v) {
    rt_ensure_init();
    obj_define(g_realm.global_obj, atom_of_cstr(name, std::strlen(name)), v, QOR_PROP_HIDDEN);
}

JsValue qor_proto(QorProtoId id) {
    rt_ensure_init();
    JsObject* p = g_realm.protos[id];
    // Slots that no make_ctor call filled give undefined.
    return p ? obj_value(p) : JsValue();
}

// ---- kinds ----

QorKind qor_kind(JsValue v) {
    switch (v.tag) {
    case JS_UNDEFINED:
    // Array holes report as undefined.
    case JS_HOLE:
        return QOR_KIND_UNDEFINED;
    case JS_NULL:
        return QOR_KIND_NULL;
    case JS_BOOL:
        return QOR_KIND_BOOLEAN_VALUE;
    case JS_NUMBER:
        return QOR_KIND_NUMBER_VALUE;
    case JS_STRING:
        return QOR_KIND_STRING_VALUE;
    case JS_SYMBOL:
        return QOR_KIND_SYMBOL_VALUE;
    default:
        break;
    }
    // Every tag not handled above is read as an object and classified by its kind.
    switch (v.as.obj->kind) {
    case K_PLAIN:
        return QOR_KIND_PLAIN;
    case K_ARRAY:
        return QOR_KIND_ARRAY;
    case K_FUNCTION:
        return QOR_KIND_FUNCTION;
    case K_ERROR:
        return QOR_KIND_ERROR;
    case K_MAP:
        return QOR_KIND_MAP;
    case K_SET:
        return QOR_KIND_SET;
    case K_WEAKMAP:
        return QOR_KIND_WEAKMAP;
    case K_WEAKSET:
        return QOR_KIND_WEAKSET;
    case K_DATE:
        return QOR_KIND_DATE;
    case K_REGEXP:
        return QOR_KIND_REGEXP;
    case K_BOOLEAN:
        return QOR_KIND_BOOLEAN;
    case K_NUMBER:
        return QOR_KIND_NUMBER;
    case K_STRING:
        return QOR_KIND_STRING;
    case K_SYMBOL_OBJ:
        return QOR_KIND_SYMBOL;
    case K_ARGUMENTS:
        return QOR_KIND_ARGUMENTS;
    case K_ITERATOR:
        return QOR_KIND_ITERATOR;
    case K_HOST:
        return QOR_KIND_HOST;
    case K_ARRAY_BUFFER:
        return QOR_KIND_ARRAY_BUFFER;
    case K_TYPED_ARRAY:
        return QOR_KIND_TYPED_ARRAY;
    case K_DATA_VIEW:
        return QOR_KIND_DATA_VIEW;
    case K_PROMISE:
        return QOR_KIND_PROMISE;
    default:
        return QOR_KIND_OTHER;
    }
}

const char* qor_kind_name(QorKind k) {
    static const char* const names[] = {"undefined", "null",    "boolean", "number",   "string",   "symbol",
                                        "Object",    "Array",   "Function", "Error",   "Map",      "Set",
                                        "WeakMap",   "WeakSet", "Date",    "RegExp",   "Boolean",  "Number",
                                        "String",    "Symbol",  "Arguments", "Iterator", "Object", "ArrayBuffer",
                                        "TypedArray", "DataView", "Promise", "Object"};
    // Indexed by QorKind: primitives get lowercase names and objects capitalized ones;
    // QOR_KIND_HOST and QOR_KIND_OTHER both print "Object".
    return names[k];
}

bool qor_is_object(JsValue v) { return is_obj(v); }
// Only the JS_FUNCTION tag counts as callable; the array and error tests also require the
// JS_OBJECT tag.
bool qor_is_callable(JsValue v) { return v.tag == JS_FUNCTION; }
bool qor_is_array(JsValue v) { return v.tag == JS_OBJECT && v.as.obj->kind == K_ARRAY; }
bool qor_is_error(JsValue v) { return v.tag == JS_OBJECT && v.as.obj->kind == K_ERROR; }

// ---- host objects ----

JsValue qor_host_object_new(const QorHostClass* cls, void* data, JsValue proto) {
    rt_ensure_init();
    // A proto that is not an object gives the host object a null prototype.
    JsHostObj* h = static_cast<JsHostObj*>(obj_alloc(sizeof(JsHostObj), K_HOST, is_obj(proto) ? proto.as.obj : nullptr));
    h->cls = cls;
    h->data = data;
    return obj_value(h);
}

JsValue qor_host_proxy_new(const QorHostProxy* proxy, void* data, JsValue proto) {
    JsValue v = qor_host_object_new(&proxy->cls, data, proto);
    // The proxy flag is set on an ordinary host object whose class is &proxy->cls, so
    // qor_host_data(v, &proxy->cls) finds its data.
    v.as.obj->extra |= OF_HOST_PROXY;
    return v;
}

void* qor_host_data(JsValue obj, const QorHostClass* cls) {
    if (obj.tag != JS_OBJECT || obj.as.obj->kind != K_HOST) return nullptr;
    JsHostObj* h = static_cast<JsHostObj*>(obj.as.obj);
    // Classes are matched by pointer identity; a different QorHostClass with the same contents
    // does not match.
    return h->cls == cls ? h->data : nullptr;
}

const QorHostClass* qor_host_class(JsValue obj) {
    if (obj.tag != JS_OBJECT || obj.as.obj->kind != K_HOST) return nullptr;
    return static_cast<JsHostObj*>(obj.as.obj)->cls;
}

namespace {
// Runs the start-up before main() so that values made before js_process_init work too.
struct EarlyInit {
    // The order of static initializers across translation units is unspecified, so the other entry
    // points still call rt_ensure_init themselves.
    EarlyInit() { rt_ensure_init(); }
} g_early_init;
} // namespace

void qor_define_method(JsValue obj, const char* name, JsNativeFn fn, int length) {
    // Values that are not objects are ignored. Unlike define_method_atom, the function is named
    // after its key and is not immortalized.
    if (!is_obj(obj)) return;
    rt_ensure_init();
    JsAtom key = atom_of_cstr(name, std::strlen(name));
    JsFunction* f = fn_new_native(fn, key, length, false);
    obj_define(obj.as.obj, key, obj_value(f), QOR_PROP_HIDDEN);
}
