// Hooks between the runtime archive and the small per-program runtime sources (qor_node_io.cpp,
// qor_event_loop.cpp, qor_zelm_native_core.cpp, ...). Those sources compile with every program, so this
// header includes nothing beyond js_value.hpp.
#pragma once

#include "../../js_value.hpp"

// ---- hashing backend ------------------------------------------------------------------------------------

// A digest implementation that replaces the archive's own md5/sha1/sha256/sha512 (and may add more).
struct QorHashBackend {
    void* (*create)(const char* algorithm);                   // null: algorithm unknown to the backend
    void (*update)(void* ctx, const uint8_t* data, size_t n);
    size_t (*finish)(void* ctx, uint8_t* out);                // out holds 64 bytes; frees ctx
    void (*destroy)(void* ctx);                               // frees an unfinished ctx
};
// Registered from a static initialiser of a per-program source; the backend must outlive the program.
void qor_crypto_set_hash_backend(const QorHashBackend* backend);

// ---- the Zelm global ------------------------------------------------------------------------------------

// Adds the native members to the `Zelm` object (called once, when the globals are set up).
typedef void (*QorZelmFill)(JsValue zelm);
void qor_zelm_register_native(QorZelmFill fill);
// The Zelm object with every registered native part applied (borrowed, created once).
JsValue qor_zelm_object();
// Members for the fill functions: a string property and a native method.
void qor_zelm_set_string(JsValue obj, const char* name, const char* utf8);
void qor_zelm_set_method(JsValue obj, const char* name, JsNativeFn fn, int length);
// Error "<what> is not available: this program was built without a GUI".
[[noreturn]] void qor_throw_no_gui(const char* what);

// ---- the GUI main loop -----------------------------------------------------------------------------------

// GUI builds run GTK's main loop, with the libuv loop as one of its sources. Their web view registers the
// function that runs both until no window is open and nothing is left in the libuv loop; the event loop's run
// hands over to it when it is set.
typedef void (*QorMainLoop)();
void qor_set_main_loop(QorMainLoop run);
QorMainLoop qor_main_loop(); // null unless a GUI build set it

// ---- output ---------------------------------------------------------------------------------------------

void qor_out_flush(); // standard output and standard error

// ---- timers and immediates ----------------------------------------------------------------------------

// setTimeout / setInterval: a Timeout object (fresh) that clearTimeout and clearInterval accept, as does
// its numeric id. The callback is called with `this` bound to the Timeout and the extra arguments.
JsValue qor_timer_start(JsValue fn, JsValue ms, bool repeat);
JsValue qor_timer_start_args(JsValue fn, JsValue ms, bool repeat, int argc, const JsValue* argv);
JsValue qor_timer_clear(JsValue timeout); // undefined (fresh)
// setImmediate / clearImmediate: an Immediate object (fresh).
JsValue qor_immediate_start(JsValue fn, int argc, const JsValue* argv);
JsValue qor_immediate_clear(JsValue immediate); // undefined (fresh)

// What the loop that drives the timers provides. now() is the loop's clock in whole milliseconds;
// schedule(ms) asks for qor_timers_process to run ms from now (earlier than asked before); the toggles
// say whether referenced timers, or referenced immediates, remain (they keep the loop alive).
struct QorTimerDriver {
    double (*now)();
    void (*schedule)(double ms);
    void (*toggle_timer_ref)(bool refed);
    void (*toggle_immediate_ref)(bool refed);
};
void qor_timers_set_driver(const QorTimerDriver* driver); // must outlive the program; null: the default
double qor_loop_now();
// Runs the timer lists due at `now`. Returns the time the next list is due, negated when only
// unreferenced timers remain, or 0 when no timer remains.
double qor_timers_process(double now);
double qor_timers_next_expiry(); // the same answer without running anything
// Runs the immediates set before this call, in order (once per turn of the loop, after I/O).
void qor_immediates_run();
bool qor_immediates_pending();
bool qor_immediates_refed();

// ---- callbacks from the loop -----------------------------------------------------------------------------

// Calls fn as a callback of the loop: `this` set, an uncaught throw ends the program as Node ends it (its
// stack on standard error, status 1), then the deferred tasks and the after-callback hooks run.
void qor_loop_call(JsValue fn, JsValue this_val, int argc, JsValue* argv);
// Runs the deferred tasks and the after-callback hooks now: for code that called into JavaScript from the
// loop by other means. Nested calls return at once.
void qor_loop_after_callback();
// Hooks run after every callback the loop makes into JavaScript, in the order they were added (the place
// to drain promise jobs); they run again while they leave deferred tasks behind.
void qor_loop_add_after_callback(void (*hook)(void* data), void* data);
// A task run once the current callback has returned, before the after-callback hooks, like
// process.nextTick: tasks run in the order they were deferred. `data` is the task's own business.
void qor_loop_defer(void (*task)(void* data), void* data);
// Ends the program as an uncaught throw does; call it inside a catch block.
[[noreturn]] void qor_loop_uncaught();

// ---- process ------------------------------------------------------------------------------------------

// The status a program that ends normally exits with: process.exitCode when set, else 0.
int qor_node_exit_code();
