// console_output.js, written as the code generator writes it.
#include "js_value.hpp"
#include "js_node.h"
#include "js_globals.h"
#include <stdexcept>

static JsValue __qor_this __attribute__((unused));
// These are handles to the globals the program reads, and main fills each of them once. Zelm is
// fetched like the others although nothing below uses it.
static JsOwned qor_g_console, qor_g_process, qor_g_Buffer, qor_g_globalThis, qor_g_Math, qor_g_JSON, qor_g_Object,
    qor_g_Zelm;
static JsOwned o;
static JsOwned i;

int main(int argc, char** argv) {
    // Runs before the console, process and Buffer objects are built and handed on to the global
    // object.
    js_process_init(argc, argv);
    qor_g_console = js_builtin_console();
    qor_g_process = js_node_process();
    qor_g_Buffer = js_builtin_buffer_namespace();
    // globalThis is built from the three objects just made, so they must exist before this call.
    qor_g_globalThis = js_qor_init_global_this(qor_g_console.borrow(), qor_g_process.borrow(), qor_g_Buffer.borrow());
    {
        // Each key is a temporary value that is disposed once all three lookups are done. The
        // statics own the results.
        JsValue mkey = JS_STR("Math");
        qor_g_Math = js_obj_get(qor_g_globalThis.borrow(), mkey);
        JsValue jkey = JS_STR("JSON");
        qor_g_JSON = js_obj_get(qor_g_globalThis.borrow(), jkey);
        JsValue okey = JS_STR("Object");
        qor_g_Object = js_obj_get(qor_g_globalThis.borrow(), okey);
        js_dispose_value(&mkey);
        js_dispose_value(&jkey);
        js_dispose_value(&okey);
    }
    {
        JsValue akey = JS_STR("Zelm");
        qor_g_Zelm = js_obj_get(qor_g_globalThis.borrow(), akey);
        js_dispose_value(&akey);
    }
    try {
        // The five arguments are a string, 42, negative zero, the array [1,2,3] and an object
        // whose key "b-c" holds [1, {d: 2}]. Each computed value sits in a temporary JsOwned that
        // lives until the full expression ends, so the values stay valid during the call.
        js_console_log(5, JS_STR("hello"), JS_NUM(42), JsOwned::from_value(js_neg(JS_NUM(0))).borrow(),
                       JsOwned::from_value(([&]() {
                           JsValue __arr = js_arr_new(3);
                           js_obj_set(&__arr, "0", JS_NUM(1));
                           js_obj_set(&__arr, "1", JS_NUM(2));
                           js_obj_set(&__arr, "2", JS_NUM(3));
                           return __arr;
                       })()).borrow(),
                       JsOwned::from_value(([&]() {
                           JsValue __obj = js_obj_new();
                           js_obj_set(&__obj, "a", JS_NUM(1));
                           js_obj_set(&__obj, "b-c", ([&]() {
                               JsValue __arr = js_arr_new(2);
                               js_obj_set(&__arr, "0", JS_NUM(1));
                               js_obj_set(&__arr, "1", ([&]() {
                                   JsValue __o2 = js_obj_new();
                                   js_obj_set(&__o2, "d", JS_NUM(2));
                                   return __o2;
                               })());
                               return __arr;
                           })());
                           return __obj;
                       })()).borrow());
        // This printf-style format has two placeholders and three values, so the string "extra" is
        // left over after the formatting.
        js_console_log(4, JS_STR("%s is %d years"), JS_STR("Bob"), JS_NUM(42.5), JS_STR("extra"));
        js_console_error(1, JS_STR("to stderr"));
        // Builds a Map from [['a', 1]] and a Set from [1]. Each constructor receives its iterable
        // as one borrowed argument.
        js_console_log(2,
                       JsOwned::from_value(js_construct(Map, js_obj_new(), 1, JsOwned::from_value(([&]() {
                                                            JsValue __arr = js_arr_new(1);
                                                            js_obj_set(&__arr, "0", ([&]() {
                                                                JsValue __e = js_arr_new(2);
                                                                js_obj_set(&__e, "0", JS_STR("a"));
                                                                js_obj_set(&__e, "1", JS_NUM(1));
                                                                return __e;
                                                            })());
                                                            return __arr;
                                                        })()).borrow()))
                           .borrow(),
                       JsOwned::from_value(js_construct(Set, js_obj_new(), 1, JsOwned::from_value(([&]() {
                                                            JsValue __arr = js_arr_new(1);
                                                            js_obj_set(&__arr, "0", JS_NUM(1));
                                                            return __arr;
                                                        })()).borrow()))
                           .borrow());
        js_console_log(1, JsOwned::from_value(([&]() {
                              JsValue __arr = js_arr_new(4);
                              // The elements are undefined, null, true and a string that contains
                              // an apostrophe.
                              js_obj_set(&__arr, "0", JS_UNDEFINED());
                              js_obj_set(&__arr, "1", JS_NULL());
                              js_obj_set(&__arr, "2", JS_BOOL(1));
                              js_obj_set(&__arr, "3", JS_STR("it's"));
                              return __arr;
                          })()).borrow());
        ([&]() {
            // In the method-call pattern the receiver is owned for the call. __qor_this is saved,
            // pointed at the receiver and then restored, so the callee sees console as this.
            JsOwned __mcr_0 = JsOwned::from_borrowed(qor_g_console.borrow());
            JsOwned __mca_0_0 = JsOwned::from_value(js_str("info"));
            JsValue __mco_0 = __qor_this;
            __qor_this = __mcr_0.borrow();
            JsValue __mcv_0 = js_qor_cm1(__mcr_0.borrow(), JS_STR("info"), __mca_0_0.borrow());
            __qor_this = __mco_0;
            return __mcv_0;
        })();
        ([&]() {
            JsOwned __mcr_1 = JsOwned::from_borrowed(qor_g_console.borrow());
            JsOwned __mca_1_0 = JsOwned::from_value(js_str("debug"));
            JsValue __mco_1 = __qor_this;
            __qor_this = __mcr_1.borrow();
            JsValue __mcv_1 = js_qor_cm1(__mcr_1.borrow(), JS_STR("debug"), __mca_1_0.borrow());
            __qor_this = __mco_1;
            return __mcv_1;
        })();
        {
            // process.stdout is fetched once and serves as this for both writes. The second write
            // supplies the newline that the first leaves out.
            JsOwned stdout_ = JsOwned::from_value(js_obj_get_q(qor_g_process.borrow(), "stdout"));
            JsValue __mco_2 = __qor_this;
            __qor_this = stdout_.borrow();
            js_dispose_value(js_qor_cm1(stdout_.borrow(), JS_STR("write"), JS_STR("no newline")));
            js_dispose_value(js_qor_cm1(stdout_.borrow(), JS_STR("write"), JS_STR("\n")));
            __qor_this = __mco_2;
        }
        o = JsOwned::from_value(([&]() {
            JsValue __obj = js_obj_new();
            js_obj_set(&__obj, "name", JS_STR("o"));
            return __obj;
        })());
        // Stores a cloned reference to o inside o itself, which makes an object that contains
        // itself.
        js_obj_set(o.ptr(), "self", js_clone_value(o.borrow()));
        js_console_log(1, o.borrow());
        // Calls Buffer.from("hi") with the same save and restore of __qor_this.
        js_console_log(1, JsOwned::from_value(([&]() {
                              JsOwned __mcr_3 = JsOwned::from_borrowed(qor_g_Buffer.borrow());
                              JsValue __mco_3 = __qor_this;
                              __qor_this = __mcr_3.borrow();
                              JsValue __mcv_3 = js_qor_cm1(__mcr_3.borrow(), JS_STR("from"), JS_STR("hi"));
                              __qor_this = __mco_3;
                              return __mcv_3;
                          })()).borrow());
        js_console_log(1, JsOwned::from_value(([&]() {
                              // Builds ten elements, 1 through 10. Each key is the index written
                              // by snprintf into a 16-byte buffer.
                              JsValue __arr = js_arr_new(10);
                              for (int k = 0; k < 10; ++k) {
                                  char key[16];
                                  snprintf(key, sizeof key, "%d", k);
                                  js_obj_set(&__arr, key, JS_NUM(k + 1));
                              }
                              return __arr;
                          })()).borrow());
        // i is the static top-level binding, incremented in place through its pointer. The loop
        // logs 0, 1 and 2 and stops once i < 3 is false.
        for (i = JsOwned::from_value(JS_NUM(0)); js_truthy(JsOwned::from_value(js_lt(i.borrow(), JS_NUM(3))).borrow());
             js_postinc(i.ptr())) {
            js_console_log(1, i.borrow());
        }
    } catch (const std::exception& e) {
        // Rethrows the same exception, so an error leaves main just as it would with no try block.
        throw;
    }
    return 0;
}
