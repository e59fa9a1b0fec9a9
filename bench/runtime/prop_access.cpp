/* prop_access.js in the shape of generated code */
#include "prelude.inc"
static JsOwned i;
static JsOwned o;
static JsOwned sum;
int main(int argc, char** argv) {
    bootstrap(argc, argv);
    // o starts as {x: 1, y: 2, z: 3}.
    o = JsOwned::from_value(([&](){ JsValue __obj = js_obj_new(); js_obj_set(&__obj, "x", JS_NUM(1)); js_obj_set(&__obj, "y", JS_NUM(2)); js_obj_set(&__obj, "z", JS_NUM(3)); return __obj; })());
    sum = JsOwned::from_value(JS_NUM(0));
    // Each of ten million steps first stores o.x + 1 back into x and disposes that statement's
    // value, then adds o.y + o.z = 5 to sum.
    for (i = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(i.borrow(), JsOwned::from_value(JS_NUM(10000000)).borrow())).borrow()); js_postinc(i.ptr())) {
        { JsValue __v = ([&](){ JsValue __o = o.borrow(); JsValue __sv = js_add(JsOwned::from_value(js_obj_get_q(o.borrow(), "x")).borrow(), JsOwned::from_value(JS_NUM(1)).borrow()); js_obj_set(&__o, "x", js_clone_value(__sv)); return __sv; })(); js_dispose_value(&__v); }
        sum = JsOwned::from_value(js_add(JsOwned::from_value(js_add(sum.borrow(), JsOwned::from_value(js_obj_get_q(o.borrow(), "y")).borrow())).borrow(), JsOwned::from_value(js_obj_get_q(o.borrow(), "z")).borrow()));
    }
    // Prints x = 10000001 and sum = 10000000 × 5 = 50000000.
    js_console_log(2, JsOwned::from_value(js_obj_get_q(o.borrow(), "x")).borrow(), sum.borrow());
    return 0;
}
