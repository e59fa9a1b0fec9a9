/* method_call.js in the shape of generated code */
#include "prelude.inc"
// Declared ahead because the object literal in main stores add as a native function before its
// body is defined.
static JsValue __qor_fe_1(int argc, JsValue* argv);
static JsOwned a;
static JsOwned i;
static JsOwned j;
static JsOwned p;
int main(int argc, char** argv) {
    bootstrap(argc, argv);
    p = JsOwned::from_value(([&](){ JsValue __obj = js_obj_new(); js_obj_set(&__obj, "v", JS_NUM(0)); js_obj_set(&__obj, "add", js_native_fn(__qor_fe_1)); return __obj; })());
    // Each p.add(i) saves __qor_this, points it at the receiver for the call and restores it
    // afterwards; the call is a statement, so its result is disposed.
    for (i = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(i.borrow(), JsOwned::from_value(JS_NUM(5000000)).borrow())).borrow()); js_postinc(i.ptr())) {
        { JsValue __v = ([&](){ JsOwned __mcr_0 = js_clone_value(p.borrow()); JsOwned __mca_0_0 = js_clone_value(i.borrow()); JsValue __mco_0 = __qor_this; __qor_this = __mcr_0.borrow(); JsValue __mcv_0 = js_qor_cm1(__mcr_0.borrow(), JS_STR("add"), __mca_0_0.borrow()); __qor_this = __mco_0; return __mcv_0; })(); js_dispose_value(&__v); }
    }
    a = JsOwned::from_value(([&](){ JsValue __arr = js_arr_new(); return __arr; })());
    // Three million a.push(j) calls take the same path, with the array as the receiver.
    for (j = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(j.borrow(), JsOwned::from_value(JS_NUM(3000000)).borrow())).borrow()); js_postinc(j.ptr())) {
        { JsValue __v = ([&](){ JsOwned __mcr_1 = js_clone_value(a.borrow()); JsOwned __mca_1_0 = js_clone_value(j.borrow()); JsValue __mco_1 = __qor_this; __qor_this = __mcr_1.borrow(); JsValue __mcv_1 = js_qor_cm1(__mcr_1.borrow(), JS_STR("push"), __mca_1_0.borrow()); __qor_this = __mco_1; return __mcv_1; })(); js_dispose_value(&__v); }
    }
    // Prints v as 0 + 1 + … + 4999999 = 12499997500000, then the array length 3000000.
    js_console_log(2, JsOwned::from_value(js_obj_get_q(p.borrow(), "v")).borrow(), JsOwned::from_value(js_obj_get_q(a.borrow(), "length")).borrow());
    return 0;
}
static JsValue __qor_fe_1(int argc, JsValue* argv) {
    // n is the first argument, or an empty JsOwned when the call passes none.
    JsOwned n = argc > 0 ? JsOwned::from_value(js_clone_value(argv[0])) : JsOwned();
    { JsValue __v = ([&](){ JsValue __o = __qor_this; JsValue __sv = js_add(JsOwned::from_value(js_obj_get_q(__qor_this, "v")).borrow(), n.borrow()); js_obj_set(&__o, "v", js_clone_value(__sv)); return __sv; })(); js_dispose_value(&__v); }
    // Before this, v on __qor_this was set to its old value plus n; the function then returns a
    // clone of its receiver, as return this would.
    return js_clone_value(__qor_this);
}
