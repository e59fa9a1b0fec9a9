// The Zelm global's native part, and window.open in a program built without a GUI (no Node twin: Node has
// neither).
#include "prelude.inc"

int main(int argc, char** argv) {
    qor_test_bootstrap(argc, argv);
    js_console_log(2, JS_STR("Zelm.version"), JsOwned(js_obj_get_q(qor_g_Zelm.borrow(), "version")).borrow());
    try {
        js_dispose_value(js_window_open(JS_STR("<h1>hi</h1>"), JS_UNDEFINED(), JS_UNDEFINED(), JS_UNDEFINED()));
    } catch (const std::exception& ex) {
        JsOwned err = js_catch_value(ex);
        js_console_log(1, JsOwned(js_obj_get_q(err.borrow(), "message")).borrow());
    }
    js_dispose_value(js_window_open(JS_STR("<h1>hi</h1>"), JS_UNDEFINED(), JS_UNDEFINED(), JS_UNDEFINED()));
    return 0;
}
