// The event loop of programs that use timers (or require the networking and I/O modules at top level).
// The timer queue lives in the runtime archive; this file drives it, with libuv when QOR_HAVE_UV is
// defined and with a plain sleep loop otherwise. Both loops end when no referenced timer remains.
#include "../js_node.h"
#include "node/qor_node_hooks.h"

#include <cmath>
#include <exception>

#ifdef QOR_HAVE_UV
#include <uv.h>
#else
#include <chrono>
#include <thread>
#endif

JsValue qor_uv_set_timeout_ms(JsValue fn, JsValue ms) { return qor_timer_start(fn, ms, false); }
JsValue qor_uv_set_interval_ms(JsValue fn, JsValue ms) { return qor_timer_start(fn, ms, true); }
JsValue qor_uv_clear_timer(JsValue id) { return qor_timer_clear(id); }

namespace {

#ifdef QOR_HAVE_UV

uv_timer_t g_timer;
bool g_timer_ready = false;
std::exception_ptr g_error; // a throw from a callback, carried across libuv's C frames

void arm();

void on_timer(uv_timer_t*) {
    try {
        qor_timers_run_due();
    } catch (...) {
        g_error = std::current_exception();
        uv_stop(uv_default_loop());
        return;
    }
    arm();
}

void arm() {
    double delay = qor_timers_next_delay_ms();
    if (delay < 0) {
        uv_timer_stop(&g_timer);
        return;
    }
    if (delay > 0) qor_out_flush();
    uv_timer_start(&g_timer, on_timer, (uint64_t)std::ceil(delay), 0);
    if (qor_timers_pending()) uv_ref((uv_handle_t*)&g_timer);
    else uv_unref((uv_handle_t*)&g_timer);
}

void run_loop() {
    if (!g_timer_ready) {
        uv_timer_init(uv_default_loop(), &g_timer);
        g_timer_ready = true;
    }
    arm();
    if (QorMainLoop gui = qor_main_loop()) {
        gui(); // GTK's loop, which runs this one as a source
    } else {
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    }
    if (g_error) {
        std::exception_ptr e = g_error;
        g_error = nullptr;
        std::rethrow_exception(e);
    }
}

#else

void run_loop() {
    while (qor_timers_pending()) {
        double delay = qor_timers_next_delay_ms();
        if (delay > 0) {
            qor_out_flush();
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay));
        }
        qor_timers_run_due();
    }
}

#endif

} // namespace

void qor_uv_run_loop_forever() { run_loop(); }
void qor_uv_run_loop_until_idle() { run_loop(); }
