// Minimal stand-ins for the Node layer (console, process, Buffer) so that the runtime core's tests and
// hand-written programs link on their own. console.log prints ToString of each argument, except that
// arrays and plain objects print as JSON. The definitions are weak: where the archive also holds the
// real Node layer and the linker pulls it in, the real definitions take precedence without a clash.
#include "runtime/core/rt_internal.h"

#include <cstdio>
#include <string>

namespace {

std::string show(JsValue v) {
    if (qor_is_array(v) || qor_kind(v) == QOR_KIND_PLAIN) {
        JsValue json = qor_get(qor_global_object(), "JSON");
        JsValue r = qor_call_method(json, "stringify", 1, &v);
        std::string s = r.tag == JS_STRING ? qor_str_to_utf8(r) : "undefined";
        js_dispose_value(&r);
        js_dispose_value(&json);
        return s;
    }
    if (v.tag == JS_SYMBOL) return "Symbol(" + qor_symbol_description(v) + ")";
    return qor_to_utf8(v);
}

JsValue print_to(FILE* f, int n, JsValue* argv) {
    std::string line;
    for (int i = 0; i < n; ++i) {
        if (i) line += ' ';
        line += show(argv[i]);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
    return JsValue();
}

JsValue log_native(int argc, JsValue* argv) { return print_to(stdout, argc, argv); }
JsValue error_native(int argc, JsValue* argv) { return print_to(stderr, argc, argv); }

} // namespace

__attribute__((weak)) JsValue js_console_log_n(int n, JsValue* argv) { return print_to(stdout, n, argv); }
__attribute__((weak)) JsValue js_console_error_n(int n, JsValue* argv) { return print_to(stderr, n, argv); }

__attribute__((weak)) JsValue js_builtin_console() {
    JsValue c = qor_obj_new();
    qor_define_method(c, "log", log_native, 0);
    qor_define_method(c, "error", error_native, 0);
    qor_define_method(c, "warn", error_native, 0);
    qor_define_method(c, "info", log_native, 0);
    return c;
}

__attribute__((weak)) JsValue js_node_process() {
    JsValue p = qor_obj_new();
    JsValue argv = qor_arr_new();
    for (int i = 0; i < qor_process_argc(); ++i) qor_arr_push(argv, js_str(qor_process_argv()[i]));
    qor_set(p, "argv", argv);
    return p;
}

__attribute__((weak)) JsValue js_builtin_buffer_namespace() { return qor_obj_new(); }
