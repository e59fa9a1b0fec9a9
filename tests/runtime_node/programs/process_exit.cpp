// process_exit.js: process.exit ends at once with its status, after the buffered output is written.
#include "prelude.inc"

static JsOwned i;

int main(int argc, char** argv) {
    qor_test_bootstrap(argc, argv);
    for (i = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(i.borrow(), JS_NUM(3000))).borrow());
         js_dispose_value(js_postinc(i.ptr())))
        js_console_log(2, JS_STR("line"), i.borrow());
    js_dispose_value(js_process_exit(JS_NUM(2)));
    js_console_log(1, JS_STR("after"));
    return 0;
}
