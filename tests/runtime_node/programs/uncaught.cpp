// uncaught.js: the output written before an uncaught error is kept; the error goes to stderr, status 1.
#include "prelude.inc"

static JsOwned e;

int main(int argc, char** argv) {
    qor_test_bootstrap(argc, argv);
    js_console_log(1, JS_STR("before"));
    e = JsOwned::from_value(js_construct(TypeError, js_obj_new(), 1, JS_STR("boom")));
    js_throw(js_clone_value(e.borrow()));
    return 0;
}
