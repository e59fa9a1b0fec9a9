/* strings.js in the shape of generated code */
#include "prelude.inc"
static JsOwned i;
static JsOwned s;
int main(int argc, char** argv) {
    bootstrap(argc, argv);
    s = JsOwned::from_value(JS_STR(""));
    // Each of a million steps appends "ab" plus the last digit of i, three characters, so s ends
    // 3000000 long.
    for (i = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(i.borrow(), JsOwned::from_value(JS_NUM(1000000)).borrow())).borrow()); js_postinc(i.ptr())) {
        s = JsOwned::from_value(js_add(s.borrow(), JsOwned::from_value(js_add(JsOwned::from_value(JS_STR("ab")).borrow(), JsOwned::from_value(js_mod(i.borrow(), JsOwned::from_value(JS_NUM(10)).borrow())).borrow())).borrow()));
    }
    // Prints the length and the code of the last character; i = 999999 appended "ab9", so that
    // code is the one for "9", 57.
    js_console_log(2, JsOwned::from_value(js_obj_get_q(s.borrow(), "length")).borrow(), JsOwned::from_value(js_qor_cm1(s.borrow(), JS_STR("charCodeAt"), JsOwned::from_value(js_sub(JsOwned::from_value(js_obj_get_q(s.borrow(), "length")).borrow(), JsOwned::from_value(JS_NUM(1)).borrow())).borrow())).borrow());
    return 0;
}
