// timers.js, written as the code generator writes it (top-level names are statics, function expressions
// native functions).
#include "js_value.hpp"
#include "js_node.h"
#include "js_globals.h"
#include <stdexcept>

static JsValue __qor_this __attribute__((unused));
static JsOwned qor_g_console, qor_g_process, qor_g_Buffer, qor_g_globalThis;
static JsOwned n;
static JsOwned iv;
static JsOwned t;

static JsValue __qor_fe_1(int argc, JsValue* argv);
static JsValue __qor_fe_2(int argc, JsValue* argv);
static JsValue __qor_fe_3(int argc, JsValue* argv);
static JsValue __qor_fe_4(int argc, JsValue* argv);
static JsValue __qor_fe_5(int argc, JsValue* argv);
static JsValue __qor_fe_6(int argc, JsValue* argv);

int main(int argc, char** argv) {
    js_process_init(argc, argv);
    qor_g_console = js_builtin_console();
    qor_g_process = js_node_process();
    qor_g_Buffer = js_builtin_buffer_namespace();
    qor_g_globalThis = js_qor_init_global_this(qor_g_console.borrow(), qor_g_process.borrow(), qor_g_Buffer.borrow());
    js_console_log(1, JS_STR("start"));
    // Each callback is a native function made from a static. A timer handle that isn't needed
    // later is disposed at once.
    js_dispose_value(qor_uv_set_timeout_ms(JsOwned::from_value(js_native_fn(__qor_fe_1)).borrow(), JS_NUM(100)));
    js_dispose_value(qor_uv_set_timeout_ms(JsOwned::from_value(js_native_fn(__qor_fe_2)).borrow(), JS_NUM(0)));
    n = JsOwned::from_value(JS_NUM(0));
    // The interval handle is kept in iv so the tick callback can clear it.
    iv = JsOwned::from_value(qor_uv_set_interval_ms(JsOwned::from_value(js_native_fn(__qor_fe_3)).borrow(), JS_NUM(10)));
    t = JsOwned::from_value(qor_uv_set_timeout_ms(JsOwned::from_value(js_native_fn(__qor_fe_4)).borrow(), JS_NUM(50)));
    // This timer is cleared right after it is scheduled, so the expected output never contains the
    // "never" line.
    js_dispose_value(qor_uv_clear_timer(t.borrow()));
    js_dispose_value(qor_uv_set_timeout_ms(JsOwned::from_value(js_native_fn(__qor_fe_5)).borrow(), JS_NUM(60)));
    // Printed before any callback, since none has had a chance to run yet.
    js_console_log(1, JS_STR("end"));
    // Timer callbacks run from here. The script expects timeout 0 first, then three ticks, then
    // nested outer followed by nested inner, and timeout 100 last.
    qor_uv_run_loop_until_idle();
    return 0;
}

static JsValue __qor_fe_1(int argc, JsValue* argv) {
    (void)argc;
    (void)argv;
    js_console_log(1, JS_STR("timeout 100"));
    return JS_UNDEFINED();
}

static JsValue __qor_fe_2(int argc, JsValue* argv) {
    (void)argc;
    (void)argv;
    js_console_log(1, JS_STR("timeout 0"));
    return JS_UNDEFINED();
}

static JsValue __qor_fe_3(int argc, JsValue* argv) {
    (void)argc;
    (void)argv;
    // Increments the top-level counter n, which becomes 1, 2 and 3 over the first three ticks.
    js_dispose_value(js_postinc(n.ptr()));
    js_console_log(2, JS_STR("tick"), n.borrow());
    // On the third tick the interval clears itself, so "tick" is printed three times in all.
    if (js_truthy(JsOwned::from_value(js_strict_eq(n.borrow(), JS_NUM(3))).borrow())) {
        js_dispose_value(qor_uv_clear_timer(iv.borrow()));
    }
    return JS_UNDEFINED();
}

static JsValue __qor_fe_4(int argc, JsValue* argv) {
    (void)argc;
    (void)argv;
    js_console_log(1, JS_STR("never"));
    return JS_UNDEFINED();
}

static JsValue __qor_fe_5(int argc, JsValue* argv) {
    (void)argc;
    (void)argv;
    js_console_log(1, JS_STR("nested outer"));
    // Schedules a zero-delay timer from inside a callback, so "nested inner" comes after "nested
    // outer".
    js_dispose_value(qor_uv_set_timeout_ms(JsOwned::from_value(js_native_fn(__qor_fe_6)).borrow(), JS_NUM(0)));
    return JS_UNDEFINED();
}

static JsValue __qor_fe_6(int argc, JsValue* argv) {
    (void)argc;
    (void)argv;
    js_console_log(1, JS_STR("nested inner"));
    return JS_UNDEFINED();
}
