/* arith.js in the shape of generated code */
#include "prelude.inc"
static JsOwned dx;
static JsOwned i;
static JsOwned s;
static JsOwned x;
static JsOwned y;
int main(int argc, char** argv) {
    bootstrap(argc, argv);
    x = JsOwned::from_value(JS_NUM(0.5));
    y = JsOwned::from_value(JS_NUM(0.0));
    s = JsOwned::from_value(JS_NUM(0));
    // Twenty million steps add (x - y)² / (i + 1) to s while y grows by 0.000001 per step; step 0
    // adds 0.25 / 1 and step 1 adds 0.499999² / 2, about 0.125.
    for (i = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(i.borrow(), JsOwned::from_value(JS_NUM(20000000)).borrow())).borrow()); js_postinc(i.ptr())) {
        dx = JsOwned::from_value(js_sub(x.borrow(), y.borrow()));
        s = JsOwned::from_value(js_add(s.borrow(), JsOwned::from_value(js_div(JsOwned::from_value(js_mul(dx.borrow(), dx.borrow())).borrow(), JsOwned::from_value(js_add(i.borrow(), JsOwned::from_value(JS_NUM(1)).borrow())).borrow())).borrow()));
        y = JsOwned::from_value(js_add(y.borrow(), JsOwned::from_value(JS_NUM(0.000001)).borrow()));
    }
    // s.toFixed(6) goes through the one-argument method call, with the method's name passed as a
    // string.
    js_console_log(1, JsOwned::from_value(js_qor_cm1(s.borrow(), JS_STR("toFixed"), JS_NUM(6))).borrow());
    return 0;
}
