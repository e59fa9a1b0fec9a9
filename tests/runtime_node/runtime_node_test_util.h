// Helpers for the Node layer's unit tests: start the runtime once, build JavaScript values from C++, call
// module members, catch thrown messages.
#pragma once

#include "runtime/node/node_internal.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace node_test {

inline void init() {
    // The static flag makes repeated calls cheap, so every test can call init() first.
    static bool done = false;
    if (done) return;
    done = true;
    // argv and its string are static, so they outlive this call.
    static char arg0[] = "/usr/local/bin/node_test";
    static char* argv[] = {arg0, nullptr};
    js_process_init(1, argv);
    // Runs after js_process_init. The console, process and Buffer namespace handles go into the
    // global setup, and the four handles are disposed once it returns.
    JsValue c = js_builtin_console(), p = js_node_process(), b = js_builtin_buffer_namespace();
    JsValue g = js_qor_init_global_this(c, p, b);
    js_dispose_value(&c);
    js_dispose_value(&p);
    js_dispose_value(&b);
    js_dispose_value(&g);
}

// An owned value, built by the helpers below.
typedef JsOwned V;

// Wraps a newly made value; the V takes over its ownership.
inline V own(JsValue fresh) { return JsOwned::from_value(fresh); }
inline V num(double d) { return own(JS_NUM(d)); }
inline V str(const std::string& s) { return own(qor_str_utf8(s)); }
inline V str16(const std::u16string& s) {
    // char16_t and uint16_t are both 16-bit units, so the data is handed over as it is.
    return own(qor_str_utf16(reinterpret_cast<const uint16_t*>(s.data()), s.size()));
}
inline V boolean(bool b) { return own(JS_BOOL(b)); }
// A default V is undefined.
inline V undef() { return V(); }
inline V null() { return own(JS_NULL()); }
inline V global(const char* name) { return own(qor_get(qor_global_object(), name)); }

inline V arr(std::initializer_list<V> items) {
    V a = own(qor_arr_new());
    // Each item is cloned before it is pushed, so the caller's V keeps its reference.
    for (const V& v : items) qor_arr_push(a.borrow(), v.clone().release());
    return a;
}

// Half-open: range(0, 3) holds 0, 1 and 2.
inline V range(int from, int to) { // [from, to)
    V a = own(qor_arr_new());
    for (int i = from; i < to; ++i) qor_arr_push(a.borrow(), JS_NUM(i));
    return a;
}

typedef std::vector<std::pair<std::string, V>> Props;

// Properties are set in Props order, so that order sets key order, apart from integer-like keys.
inline void set_props(JsValue o, const Props& props) {
    for (const auto& p : props) qor_set(o, p.first.c_str(), p.second.clone().release());
}

inline V obj(const Props& props = {}) {
    V o = own(qor_obj_new());
    set_props(o.borrow(), props);
    return o;
}

inline V obj_proto(JsValue proto, const Props& props = {}) {
    V o = own(qor_obj_new_proto(proto));
    set_props(o.borrow(), props);
    return o;
}

// Does nothing and returns undefined.
inline JsValue noop(int, JsValue*) { return JsValue(); }

// A constructible function with the given name (empty: anonymous).
inline V fn(const std::string& name) { return own(js_native_fn(noop, name.c_str(), 0)); }

// An instance of a class named `name` (its constructor and prototype are made here).
inline V instance(const std::string& name, const Props& props = {}) {
    V ctor = fn(name);
    // The new object's prototype is the function's "prototype" property, so the object reports the
    // constructor named name.
    V proto = own(qor_get(ctor.borrow(), "prototype"));
    return obj_proto(proto.borrow(), props);
}

inline V construct(const char* ctor, std::initializer_list<V> args = {}) {
    // The constructor is found on the global object by name, and the arguments are borrowed for
    // the call.
    V c = global(ctor);
    std::vector<JsValue> a;
    for (const V& v : args) a.push_back(v.borrow());
    return own(qor_construct(c.borrow(), (int)a.size(), a.data()));
}

inline V map(std::initializer_list<std::pair<V, V>> entries) {
    V m = construct("Map");
    for (const auto& e : entries) {
        JsValue args[2] = {e.first.borrow(), e.second.borrow()};
        // The value returned by set is disposed. The same is done with add for Set below.
        js_dispose_value(qor_call_method(m.borrow(), "set", 2, args));
    }
    return m;
}

inline V set(std::initializer_list<V> items) {
    V s = construct("Set");
    for (const V& v : items) {
        JsValue a = v.borrow();
        js_dispose_value(qor_call_method(s.borrow(), "add", 1, &a));
    }
    return s;
}

inline V error(const char* ctor, const std::string& message, const char* stack = nullptr) {
    V e = construct(ctor, {str(message)});
    // A given stack is defined as a hidden property, replacing whatever the constructor produced.
    if (stack) qor_define_cstr(e.borrow(), "stack", qor_str_utf8(stack), QOR_PROP_HIDDEN);
    return e;
}

inline V call(JsValue obj, const char* name, std::initializer_list<V> args = {}) {
    std::vector<JsValue> a;
    for (const V& v : args) a.push_back(v.borrow());
    return own(qor_call_method(obj, name, (int)a.size(), a.data()));
}

inline V require(const char* name) { return own(js_node_require(qor_str_utf8(name))); }

inline std::string text(JsValue v) {
    // Strings come back without quotes; everything else goes through inspect with default options.
    if (v.tag == JS_STRING) return qor_str_to_utf8(v);
    return qor_inspect(v, QorInspectOptions());
}

inline std::string inspect(JsValue v) { return qor_inspect(v, QorInspectOptions()); }

// The text of the error thrown by f: its stack's first part (without frames) for Errors, else inspect.
template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        // For an Error, the text is the stack up to its first "\n    at " frame line, or the whole
        // stack if there is none. A stack that is not a string gives empty text. Other thrown
        // values are inspected. If nothing is thrown, the text is "(nothing thrown)".
        V v = own(qor_catch_value(e));
        if (qor_is_object(v.borrow()) && qor_is_error(v.borrow())) {
            V s = own(qor_get(v.borrow(), "stack"));
            std::string t = s.borrow().tag == JS_STRING ? qor_str_to_utf8(s.borrow()) : std::string();
            size_t at = t.find("\n    at ");
            return at == std::string::npos ? t : t.substr(0, at);
        }
        return inspect(v.borrow());
    }
    return "(nothing thrown)";
}

// The thrown value itself (fresh), or undefined.
template <class F>
V thrown_value(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        // The caught value is returned as a fresh owned V; undefined is returned when f throws
        // nothing.
        return own(qor_catch_value(e));
    }
    return V();
}

} // namespace node_test
