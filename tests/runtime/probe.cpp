// A program in the shape of generated code whose ending is chosen by its first argument; the unit tests
// run it as a child process to check exit status and standard error.
#include "js_value.hpp"
#include "js_node.h"
#include "js_globals.h"
#include <stdexcept>

// Declared in the shape of generated code; nothing in this program reads it.
static JsValue __qor_this __attribute__((unused));

// function down(n) { return n < 1e300 ? down(n + 1) + 1 : 0; } as a compiled function, without and with the
// depth check
JsOwned down(JsOwned n) {
    // The bound can't be reached from 0 in steps of 1, so this recursion only ends when the native
    // stack runs out.
    if (!js_truthy(js_lt(n.borrow(), JS_NUM(1e300)))) return JsOwned();
    return JsOwned::from_value(js_add(down(JsOwned::from_value(js_add(n.borrow(), JS_NUM(1)))).borrow(), JS_NUM(1)));
}

JsOwned checked(JsOwned n) {
    // This call is the only difference from down: the check before each frame turns deep recursion
    // into an exception, which the deep-checked mode catches and prints by message.
    js_stack_check();
    if (!js_truthy(js_lt(n.borrow(), JS_NUM(1e300)))) return JsOwned();
    return JsOwned::from_value(js_add(checked(JsOwned::from_value(js_add(n.borrow(), JS_NUM(1)))).borrow(), JS_NUM(1)));
}

int main(int argc, char** argv) {
    js_process_init(argc, argv);
    // With no argument the mode is "ok", which matches no branch, so the program prints only
    // before and after.
    const char* mode = argc > 1 ? argv[1] : "ok";
    js_console_log(1, JS_STR("before"));
    if (!strcmp(mode, "type-error")) {
        JsValue u = JS_UNDEFINED();
        JsValue v = js_obj_get_q(u, "x");
        js_dispose_value(&v);
    } else if (!strcmp(mode, "error-object")) {
        JsValue e = js_construct(Error, js_obj_new(), 1, JS_STR("boom"));
        js_throw(e);
    } else if (!strcmp(mode, "thrown-string")) {
        js_throw(js_str("plain text"));
    } else if (!strcmp(mode, "runtime-error")) {
        char* t = js_to_cstr(JS_STR("from a throw statement"));
        std::runtime_error r(t ? t : "");
        free(t);
        throw r;
    } else if (!strcmp(mode, "noexcept")) {
        // The throw leaves a noexcept lambda, so it ends the program through std::terminate
        // instead of reaching any handler.
        auto fin = [&]() noexcept { js_throw(js_construct(RangeError, js_obj_new(), 1, JS_STR("in finally"))); };
        fin();
    } else if (!strcmp(mode, "caught")) {
        try {
            JsValue v = js_obj_get_q(JS_NULL(), "y");
            js_dispose_value(&v);
        } catch (const std::exception& e) {
            JsOwned caught = JsOwned::from_value(js_catch_value(e));
            js_console_log(1, JsOwned::from_value(js_obj_get_q(caught.borrow(), "message")).borrow());
        }
    } else if (!strcmp(mode, "stack-overflow")) {
        struct R {
            // Calls the function that is running right now again through js_rt_callee, so the
            // runtime's own call path recurses with no bound.
            static JsValue f(int, JsValue*) { return js_call(js_rt_callee, 0); }
        };
        JsOwned fn = JsOwned::from_value(js_native_fn(R::f));
        try {
            JsValue v = js_call(fn.borrow(), 0);
            js_dispose_value(&v);
        } catch (const std::exception& e) {
            JsOwned caught = JsOwned::from_value(js_catch_value(e));
            js_console_log(1, JsOwned::from_value(js_obj_get_q(caught.borrow(), "message")).borrow());
        }
    } else if (!strcmp(mode, "deep-compiled")) {
        // This mode has no try block, so the unchecked recursion is left to end the process.
        JsOwned r = down(JsOwned::from_value(JS_NUM(0)));
    } else if (!strcmp(mode, "deep-checked")) {
        try {
            JsOwned r = checked(JsOwned::from_value(JS_NUM(0)));
        } catch (const std::exception& e) {
            JsOwned caught = JsOwned::from_value(js_catch_value(e));
            js_console_log(1, JsOwned::from_value(js_obj_get_q(caught.borrow(), "message")).borrow());
        }
    }
    js_console_log(1, JS_STR("after"));
    return 0;
}
