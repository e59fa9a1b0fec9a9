// The event loop of programs that use timers (or require the networking and I/O modules at top level).
// With libuv (QOR_HAVE_UV) the runtime archive's loop runs everything: timers, immediates and the http and
// net servers, on libuv's default loop, which the embedded engine and the GUI share (qor_loop.h). Without
// it, a loop of our own runs timers and immediates and sleeps in between. Both end when nothing
// referenced is left.
#include "../js_node.h"
#include "node/qor_node_hooks.h"

#ifdef QOR_HAVE_UV
#include "qor_loop.h"
#else
#include <chrono>
#include <cmath>
#include <thread>
#endif

JsValue qor_uv_set_timeout_ms(JsValue fn, JsValue ms) { return qor_timer_start(fn, ms, false); }
JsValue qor_uv_set_interval_ms(JsValue fn, JsValue ms) { return qor_timer_start(fn, ms, true); }
JsValue qor_uv_clear_timer(JsValue id) { return qor_timer_clear(id); }

#ifdef QOR_HAVE_UV

namespace {
struct InstallLoop {
    InstallLoop() { qor_uv_install(); }
} g_install_loop;
} // namespace

void qor_uv_run_loop_forever() { qor_uv_run(); }
void qor_uv_run_loop_until_idle() { qor_uv_run(); }

#else

namespace {

void run_loop() {
    qor_loop_after_callback();
    for (;;) {
        double next = qor_timers_process(qor_loop_now());
        if (qor_immediates_pending() && (qor_immediates_refed() || next > 0)) {
            qor_immediates_run();
            continue;
        }
        if (next <= 0) break; // no timer, or only unreferenced ones
        double delay = next - qor_loop_now();
        if (delay > 0) {
            qor_out_flush();
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::ceil(delay)));
        }
    }
    qor_out_flush();
}

} // namespace

void qor_uv_run_loop_forever() { run_loop(); }
void qor_uv_run_loop_until_idle() { run_loop(); }

#endif
