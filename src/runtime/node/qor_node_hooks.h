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

// ---- timers -------------------------------------------------------------------------------------------

// setTimeout / setInterval: a Timeout object (fresh) that clearTimeout and clearInterval accept, as does
// its numeric id. The callback is called with no arguments and `this` bound to the Timeout.
JsValue qor_timer_start(JsValue fn, JsValue ms, bool repeat);
JsValue qor_timer_clear(JsValue timeout); // undefined (fresh)
bool qor_timers_pending();                // referenced timers remain
double qor_timers_next_delay_ms();        // ms until the next due timer (>= 0); -1 when none
void qor_timers_run_due();                // runs the callbacks of every timer due now

// ---- process ------------------------------------------------------------------------------------------

// The status a program that ends normally exits with: process.exitCode when set, else 0.
int qor_node_exit_code();
