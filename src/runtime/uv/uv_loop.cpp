// The libuv side of the event loop: one uv timer runs the timer lists when the first one is due (as Node's
// RunTimers does), a check handle runs the immediates after the I/O callbacks of each turn, an idle handle
// keeps the loop from blocking while referenced immediates wait, and a prepare handle flushes standard
// output before the loop waits for I/O.
#include "../node/node_internal.h"
#include "../qor_loop.h"
#include "uv_internal.h"

#include <cmath>
#include <cstdlib>

namespace {

uv_timer_t g_timer;
uv_check_t g_check;
uv_idle_t g_idle;
uv_prepare_t g_prepare;
bool g_ready = false;

void on_timer(uv_timer_t* h);

void ensure_handles() {
    if (g_ready) return;
    g_ready = true;
    uv_loop_t* loop = qor_uv_loop();
    uv_timer_init(loop, &g_timer);
    uv_unref((uv_handle_t*)&g_timer);
    uv_check_init(loop, &g_check);
    uv_check_start(&g_check, [](uv_check_t*) {
        if (qor_immediates_pending()) qor_immediates_run();
        if (!qor_immediates_refed()) uv_idle_stop(&g_idle);
    });
    uv_unref((uv_handle_t*)&g_check);
    uv_idle_init(loop, &g_idle);
    uv_prepare_init(loop, &g_prepare);
    uv_prepare_start(&g_prepare, [](uv_prepare_t*) { qor_out_flush(); });
    uv_unref((uv_handle_t*)&g_prepare);
}

double loop_now() {
    uv_loop_t* loop = qor_uv_loop();
    uv_update_time(loop);
    return (double)uv_now(loop);
}

void schedule(double ms) {
    ensure_handles();
    uint64_t d = ms >= 1 ? (uint64_t)ms : 1;
    uv_timer_start(&g_timer, on_timer, d, 0);
}

void toggle_timer_ref(bool refed) {
    ensure_handles();
    if (refed) uv_ref((uv_handle_t*)&g_timer);
    else uv_unref((uv_handle_t*)&g_timer);
}

void toggle_immediate_ref(bool refed) {
    ensure_handles();
    if (refed) uv_idle_start(&g_idle, [](uv_idle_t*) {});
    else uv_idle_stop(&g_idle);
}

void on_timer(uv_timer_t* h) {
    double next = 0;
    try {
        next = qor_timers_process((double)uv_now(h->loop));
    } catch (...) {
        qor_loop_uncaught();
    }
    if (next == 0) {
        uv_unref((uv_handle_t*)h);
        return;
    }
    double d = std::fabs(next) - (double)uv_now(h->loop);
    uv_timer_start(h, on_timer, d >= 1 ? (uint64_t)d : 1, 0);
    if (next > 0) uv_ref((uv_handle_t*)h);
    else uv_unref((uv_handle_t*)h);
}

const QorTimerDriver kUvDriver = {loop_now, schedule, toggle_timer_ref, toggle_immediate_ref};

} // namespace

uv_loop_t* qor_uv_loop() { return uv_default_loop(); }

void qor_uv_install() {
    qor_timers_set_driver(&kUvDriver);
    qor_node_register_module("http", qor_uv_module_http);
    qor_node_register_module("net", qor_uv_module_net);
}

void qor_uv_run() {
    ensure_handles();
    qor_loop_after_callback();
    if (QorMainLoop gui = qor_main_loop()) {
        gui(); // GTK's loop, which runs this one as a source
    } else {
        uv_run(qor_uv_loop(), UV_RUN_DEFAULT);
    }
    qor_out_flush();
}
