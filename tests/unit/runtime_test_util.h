// Helpers for the runtime core's unit tests: build values, call methods by name, read results as text.
#pragma once

#include "runtime/core/rt_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace rt_test {

inline double from_bits(unsigned long long b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

inline JsOwned str(const char* s) { return JsOwned::from_value(js_str(s)); }
inline JsOwned num(double d) { return JsOwned::from_value(JS_NUM(d)); }
inline JsOwned global(const char* name) { return JsOwned::from_value(qor_get(qor_global_object(), name)); }
inline JsOwned get(JsValue obj, const char* name) { return JsOwned::from_value(qor_get(obj, name)); }

// obj.name(args...) with `this` = obj
inline JsOwned call(JsValue obj, const char* name, std::initializer_list<JsValue> args = {}) {
    std::vector<JsValue> a(args);
    return JsOwned::from_value(qor_call_method(obj, name, (int)a.size(), a.data()));
}

// Global.member(args...), e.g. call_static("Object", "keys", {o})
inline JsOwned call_static(const char* global_name, const char* name, std::initializer_list<JsValue> args = {}) {
    JsOwned g = global(global_name);
    return call(g.borrow(), name, args);
}

inline JsOwned construct(const char* global_name, std::initializer_list<JsValue> args = {}) {
    JsOwned g = global(global_name);
    std::vector<JsValue> a(args);
    return JsOwned::from_value(qor_construct(g.borrow(), (int)a.size(), a.data()));
}

// ToString as UTF-8 (symbols as Symbol(desc))
inline std::string text(JsValue v) {
    if (v.tag == JS_SYMBOL) return "Symbol(" + qor_symbol_description(v) + ")";
    return qor_to_utf8(v);
}
inline std::string json(JsValue v) {
    JsOwned j = global("JSON");
    JsOwned r = call(j.borrow(), "stringify", {v});
    return r.borrow().tag == JS_STRING ? qor_str_to_utf8(r.borrow()) : "undefined";
}

// Message of the JavaScript error thrown by f ("" when nothing is thrown).
template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const JsThrow& t) {
        return qor_uncaught_text(t.value()).substr(0, qor_uncaught_text(t.value()).find("\n    at "));
    }
    return "";
}

// Live heap blocks of the runtime (allocations minus frees), for leak checks.
inline long live_blocks() { return qor_debug_live_blocks(); }

} // namespace rt_test
