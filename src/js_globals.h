// JavaScript globals that generated code names directly (Error, Map, parseInt, undefined, ...), and the
// program set-up calls of the generated main.
#pragma once

#include "js_value.hpp"

// Built-in globals reachable by C++ name. Each is at once a value (converts to the borrowed function
// value), a direct call (`Error(JsOwned...)` gives a JsOwned) and a constructor (`js_construct(Error, ...)`).
enum JsGlobalId {
    QOR_G_Error,
    QOR_G_TypeError,
    QOR_G_RangeError,
    QOR_G_SyntaxError,
    QOR_G_ReferenceError,
    QOR_G_EvalError,
    QOR_G_URIError,
    QOR_G_Map,
    QOR_G_Set,
    QOR_G_WeakMap,
    QOR_G_WeakSet,
    QOR_G_Date,
    QOR_G_Array,
    QOR_G_Symbol,
    QOR_G_String,
    QOR_G_Number,
    QOR_G_Boolean,
    QOR_G_Function,
    QOR_G_Reflect,
    QOR_G_RegExp,
    QOR_G_ArrayBuffer,
    QOR_G_DataView,
    QOR_G_Int8Array,
    QOR_G_Uint8Array,
    QOR_G_Uint8ClampedArray,
    QOR_G_Int16Array,
    QOR_G_Uint16Array,
    QOR_G_Int32Array,
    QOR_G_Uint32Array,
    QOR_G_Float32Array,
    QOR_G_Float64Array,
    QOR_G_parseInt,
    QOR_G_parseFloat,
    QOR_G_isNaN,
    QOR_G_isFinite,
    QOR_G_encodeURIComponent,
    QOR_G_decodeURIComponent,
    QOR_G_encodeURI,
    QOR_G_decodeURI,
    QOR_G_setTimeout,
    QOR_G_setInterval,
    QOR_G_setImmediate,
    QOR_G_clearTimeout,
    QOR_G_clearInterval,
    QOR_G_clearImmediate,
    QOR_G_COUNT
};

JsValue js_global_ref_value(int id);                         // borrowed: the runtime keeps it alive
JsValue js_global_ref_call(int id, int argc, JsValue* argv); // fresh

inline JsValue js_arg_of(JsValue v) { return v; }
inline JsValue js_arg_of(const JsOwned& o) { return o.borrow(); }

struct JsGlobalRef {
    int id;
    operator JsValue() const { return js_global_ref_value(id); }
    template <class... A>
    JsOwned operator()(const A&... a) const {
        JsValue argv[sizeof...(A) + 1] = {js_arg_of(a)..., JsValue()};
        return JsOwned::from_value(js_global_ref_call(id, (int)sizeof...(A), argv));
    }
};

// parseInt(a(), b) with arguments evaluated in order (as js_call_ordered does for a compiled function).
template <size_t N>
inline JsOwned js_call_ordered(const JsGlobalRef& g, JsOrdered<N>&& s) {
    JsValue argv[N];
    js_slots_borrow<0>(s.v, argv);
    return JsOwned::from_value(js_global_ref_call(g.id, (int)N, argv));
}

inline constexpr JsGlobalRef Error{QOR_G_Error};
inline constexpr JsGlobalRef TypeError{QOR_G_TypeError};
inline constexpr JsGlobalRef RangeError{QOR_G_RangeError};
inline constexpr JsGlobalRef SyntaxError{QOR_G_SyntaxError};
inline constexpr JsGlobalRef ReferenceError{QOR_G_ReferenceError};
inline constexpr JsGlobalRef EvalError{QOR_G_EvalError};
inline constexpr JsGlobalRef URIError{QOR_G_URIError};
inline constexpr JsGlobalRef Map{QOR_G_Map};
inline constexpr JsGlobalRef Set{QOR_G_Set};
inline constexpr JsGlobalRef WeakMap{QOR_G_WeakMap};
inline constexpr JsGlobalRef WeakSet{QOR_G_WeakSet};
inline constexpr JsGlobalRef Date{QOR_G_Date};
inline constexpr JsGlobalRef Array{QOR_G_Array};
inline constexpr JsGlobalRef Symbol{QOR_G_Symbol};
inline constexpr JsGlobalRef String{QOR_G_String};
inline constexpr JsGlobalRef Number{QOR_G_Number};
inline constexpr JsGlobalRef Boolean{QOR_G_Boolean};
inline constexpr JsGlobalRef Function{QOR_G_Function};
inline constexpr JsGlobalRef Reflect{QOR_G_Reflect};
inline constexpr JsGlobalRef RegExp{QOR_G_RegExp};
inline constexpr JsGlobalRef ArrayBuffer{QOR_G_ArrayBuffer};
inline constexpr JsGlobalRef DataView{QOR_G_DataView};
inline constexpr JsGlobalRef Int8Array{QOR_G_Int8Array};
inline constexpr JsGlobalRef Uint8Array{QOR_G_Uint8Array};
inline constexpr JsGlobalRef Uint8ClampedArray{QOR_G_Uint8ClampedArray};
inline constexpr JsGlobalRef Int16Array{QOR_G_Int16Array};
inline constexpr JsGlobalRef Uint16Array{QOR_G_Uint16Array};
inline constexpr JsGlobalRef Int32Array{QOR_G_Int32Array};
inline constexpr JsGlobalRef Uint32Array{QOR_G_Uint32Array};
inline constexpr JsGlobalRef Float32Array{QOR_G_Float32Array};
inline constexpr JsGlobalRef Float64Array{QOR_G_Float64Array};
inline constexpr JsGlobalRef parseInt{QOR_G_parseInt};
inline constexpr JsGlobalRef parseFloat{QOR_G_parseFloat};
inline constexpr JsGlobalRef isNaN{QOR_G_isNaN};
inline constexpr JsGlobalRef isFinite{QOR_G_isFinite};
inline constexpr JsGlobalRef encodeURIComponent{QOR_G_encodeURIComponent};
inline constexpr JsGlobalRef decodeURIComponent{QOR_G_decodeURIComponent};
inline constexpr JsGlobalRef encodeURI{QOR_G_encodeURI};
inline constexpr JsGlobalRef decodeURI{QOR_G_decodeURI};
inline constexpr JsGlobalRef setTimeout{QOR_G_setTimeout};
inline constexpr JsGlobalRef setInterval{QOR_G_setInterval};
inline constexpr JsGlobalRef setImmediate{QOR_G_setImmediate};
inline constexpr JsGlobalRef clearTimeout{QOR_G_clearTimeout};
inline constexpr JsGlobalRef clearInterval{QOR_G_clearInterval};
inline constexpr JsGlobalRef clearImmediate{QOR_G_clearImmediate};

inline constexpr JsValue undefined = js_mk_undefined();
inline constexpr JsValue NaN = js_mk_num(__builtin_nan(""));
inline constexpr JsValue Infinity = js_mk_num(__builtin_inf());

// Program set-up, called first by the generated main: runtime tables, built-ins, argv, uncaught-error
// handling (an uncaught throw prints like Node and exits with status 1).
void js_process_init(int argc, char** argv);
// The global object with every built-in plus "console", "process", "Buffer", "Math", "JSON", "Object",
// "Zelm" and "globalThis"; fresh.
JsValue js_qor_init_global_this(JsValue console, JsValue process, JsValue buffer);
