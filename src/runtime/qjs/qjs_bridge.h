// The embedded QuickJS engine at run time: one engine context per process, shared by eval/Function in
// compiled code, the control-plane script and the hybrid island, and the bridge between its values and the
// runtime's. Private to the runtime (the archive's qjs/ sources and the per-program engine sources).
//
// Values cross the bridge as follows (both directions):
//   - undefined, null, booleans, numbers and strings are converted; symbols map one to one;
//   - arrays are copied element by element, and Date values are copied; an engine array (or Map, Set, Error,
//     typed array) copied into the runtime remembers its original, so it comes back as the same object;
//   - functions are wrapped: a runtime function calling the engine function, an engine function calling the
//     runtime one; every other object is wrapped in a live view whose property reads, writes, deletions and
//     key lists go to the original. Wrappers are unwrapped when they cross back, and one object has one
//     wrapper at a time, so identity survives round trips.
//
// Ownership as in the runtime: arguments borrowed, results fresh (for engine values: JSValue results must be
// freed with JS_FreeValue).
#pragma once

#include "../core/rt_internal.h"

// The engine's header reuses names the runtime's headers define (JS_BOOL, JS_NULL, JS_UNDEFINED): it is read
// with those names set aside, and its undefined and null are QJS_UNDEFINED and QJS_NULL here.
#pragma push_macro("JS_BOOL")
#pragma push_macro("JS_NULL")
#pragma push_macro("JS_UNDEFINED")
#undef JS_BOOL
#undef JS_NULL
#undef JS_UNDEFINED
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wcast-function-type"
#include "quickjs.h"
#pragma GCC diagnostic pop
#undef JS_BOOL
#undef JS_NULL
#undef JS_UNDEFINED
#pragma pop_macro("JS_BOOL")
#pragma pop_macro("JS_NULL")
#pragma pop_macro("JS_UNDEFINED")
#define QJS_UNDEFINED JS_MKVAL(JS_TAG_UNDEFINED, 0)
#define QJS_NULL JS_MKVAL(JS_TAG_NULL, 0)

#include <string>

// ---- the engine -------------------------------------------------------------------------------------------

// The engine context, created on first use with the Node-style globals every engine script sees (console,
// process with nextTick, Buffer, global, the timers and immediates, queueMicrotask, Zelm). Requires
// js_process_init first.
JSContext* qor_qjs_context();

// Adds a global (adopts v).
void qor_qjs_set_global(const char* name, JSValue v);

// ---- values -------------------------------------------------------------------------------------------------

JSValue qor_qjs_from_rt(JsValue v);   // runtime value -> engine value
JsValue qor_qjs_to_rt(JSValueConst v); // engine value -> runtime value
std::string qor_qjs_to_utf8(JSValueConst v); // ToString as UTF-8 ("" when it throws; the exception is dropped)

// ---- calling into the engine from the runtime ----------------------------------------------------------

// Engine code runs inside an entry. The queued work (the loop's deferred tasks, which hold process.nextTick
// callbacks, then the promise jobs, repeated until both are empty) runs once the turn is over, as Node runs it
// after each callback of the event loop, never inside an entry.
struct QorQjsEntry {
    QorQjsEntry();
    ~QorQjsEntry();
    QorQjsEntry(const QorQjsEntry&) = delete;
    QorQjsEntry& operator=(const QorQjsEntry&) = delete;
};
// Runs the queued work when no engine code is running (else does nothing): qor_loop_after_callback. An
// exception thrown by a tick or a job, or a promise rejection left unhandled, ends the process as an uncaught
// error.
void qor_qjs_drain();

// Calls fn (adopts this_val and the arguments), converts the result and throws the engine's exception as a
// runtime throw; the queued work waits for the end of the turn.
JsValue qor_qjs_call(JSValueConst fn, JSValue this_val, int argc, JSValue* argv);
// Evaluates a global script (eval): the completion value, converted.
JsValue qor_qjs_eval(const std::string& text, const char* filename);

// The pending engine exception as a runtime throw.
[[noreturn]] void qor_qjs_rethrow(JSContext* ctx);
// A runtime exception as the pending engine exception; returns JS_EXCEPTION.
JSValue qor_qjs_throw_from(JSContext* ctx, const std::exception& e);

// ---- scripts and uncaught errors ---------------------------------------------------------------------------

// The text of a script, so that reports of its uncaught errors can show the line (file:line).
void qor_qjs_register_script(const std::string& filename, const std::string& text);

// Prints `thrown` as an uncaught exception (after the output so far) and exits with status 1.
[[noreturn]] void qor_qjs_fatal(JsValue thrown);
// The same for the engine's pending exception.
[[noreturn]] void qor_qjs_fatal_pending(JSContext* ctx);

// TypeError [ERR_INVALID_ARG_TYPE] for an engine value, as the pending engine exception (JS_EXCEPTION).
JSValue qor_qjs_throw_arg_type(JSContext* ctx, const char* name, const char* expected, JSValueConst v);

// ---- the per-program sources -------------------------------------------------------------------------------

// Runs a script as a CommonJS module (exports, require, module, __filename, __dirname; `this` is
// module.exports), as its own main module (qor_qjs_node_bridge.cpp); with `drain`, the queued work of its
// first turn runs before it returns. A syntax error or an uncaught exception ends the process as Node ends
// it: the report on standard error and status 1.
void qor_qjs_run_main_module(const unsigned char* bytes, size_t n, const std::string& filename, bool drain);

// The executable's path (what process.argv[1] and process.execPath hold).
std::string qor_qjs_executable_path();
