/* alloc.js in the shape of generated code */
#include "prelude.inc"
static JsOwned i;
static JsOwned total;
// Declared ahead so that make and check can call themselves and each other before their bodies
// appear.
JsOwned make(JsOwned d);
JsOwned check(JsOwned t);
// Builds a full binary tree of depth d: at 0 a leaf object whose l and r are null, otherwise an
// object whose l and r come from two separate calls of make(d - 1).
JsOwned make(JsOwned d) {
    (void)d;
    return JsOwned::from_value((js_truthy(JsOwned::from_value(js_strict_eq(d.borrow(), JsOwned::from_value(JS_NUM(0)).borrow())).borrow()) ? ([&](){ JsValue __obj = js_obj_new(); js_obj_set(&__obj, "l", JS_NULL()); js_obj_set(&__obj, "r", JS_NULL()); return __obj; })() : ([&](){ JsValue __obj = js_obj_new(); js_obj_set(&__obj, "l", js_clone_value(make(JsOwned::from_value(js_sub(d.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()))).borrow())); js_obj_set(&__obj, "r", js_clone_value(make(JsOwned::from_value(js_sub(d.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()))).borrow())); return __obj; })()));
}
// Counts nodes: a node whose l is null counts 1, any other counts 1 plus both subtrees, so
// make(16) gives 2^17 - 1 = 131071.
JsOwned check(JsOwned t) {
    (void)t;
    return JsOwned::from_value((js_truthy(JsOwned::from_value(js_strict_eq(JsOwned::from_value(js_obj_get_q(t.borrow(), "l")).borrow(), JsOwned::from_value(JS_NULL()).borrow())).borrow()) ? JS_NUM(1) : js_add(JsOwned::from_value(js_add(JsOwned::from_value(JS_NUM(1)).borrow(), check(JsOwned::from_value(js_obj_get_q(t.borrow(), "l"))).borrow())).borrow(), check(JsOwned::from_value(js_obj_get_q(t.borrow(), "r"))).borrow())));
}
int main(int argc, char** argv) {
    bootstrap(argc, argv);
    total = JsOwned::from_value(JS_NUM(0));
    // Twenty rounds each build and count a fresh tree, so total ends at 20 × 131071 = 2621420.
    for (i = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(i.borrow(), JsOwned::from_value(JS_NUM(20)).borrow())).borrow()); js_postinc(i.ptr())) {
        total = JsOwned::from_value(js_add(total.borrow(), check(make(JsOwned::from_value(JS_NUM(16)))).borrow()));
    }
    js_console_log(1, total.borrow());
    return 0;
}
