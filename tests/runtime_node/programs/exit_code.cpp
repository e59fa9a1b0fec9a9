// exit_code.js: process.exitCode is the status of a program that ends normally.
#include "prelude.inc"

int main(int argc, char** argv) {
    qor_test_bootstrap(argc, argv);
    js_console_log(1, JS_STR("a"));
    js_obj_set(qor_g_process.ptr(), "exitCode", JS_NUM(3));
    js_console_log(1, JS_STR("b"));
    return 0;
}
