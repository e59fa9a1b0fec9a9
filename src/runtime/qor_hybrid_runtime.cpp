// Hybrid programs: the embedded island script runs in the engine beside the compiled program (booted by the
// generated main before its own statements; the event loop then serves both), and calls the compiled
// entry's functions by name through the AOT dispatcher the main registered:
//
//     Zelm.callAot(name, payload)
//
// name: the function's name (a string); payload: a string is passed as the JSON text itself, undefined as no
// text, anything else as JSON.stringify(payload). The function's result comes back as a value (undefined
// when no compiled function has that name). The member lives on the runtime's Zelm object, which the island
// sees as its global `Zelm`.
#include "qor_runtime.h"

#include "node/node_internal.h"
#include "qjs/qjs_bridge.h"

#include <string>

namespace {

JsValue call_aot(int argc, JsValue* argv) {
    JsValue name = argc > 0 ? argv[0] : JsValue();
    if (name.tag != JS_STRING) qor_node_throw_arg_type("name", "of type string", name);
    QorAotDispatch dispatch = qor_hybrid_get_aot_dispatch();
    if (!dispatch) qor_throw_error(QOR_ERROR, "Zelm.callAot: no compiled functions are registered");
    std::string fn = qor_str_to_utf8(name);
    JsValue payload = argc > 1 ? argv[1] : JsValue();
    if (payload.tag == JS_UNDEFINED) return dispatch(fn.c_str(), nullptr);
    std::string json;
    if (payload.tag == JS_STRING) {
        json = qor_str_to_utf8(payload);
    } else {
        QorHold json_obj(qor_get(qor_global_object(), "JSON"));
        QorHold text(qor_call_method(json_obj.v, "stringify", 1, &payload));
        if (text.v.tag != JS_STRING) return dispatch(fn.c_str(), nullptr);
        json = qor_str_to_utf8(text.v);
    }
    return dispatch(fn.c_str(), json.c_str());
}

void fill_hybrid(JsValue zelm) { qor_zelm_set_method(zelm, "callAot", call_aot, 2); }

struct RegisterHybrid {
    RegisterHybrid() { qor_zelm_register_native(fill_hybrid); }
} g_register_hybrid;

// The island's file name: island.js beside the executable (its source is embedded, not read from there).
std::string island_filename() {
    std::string exe = qor_qjs_executable_path();
    size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/island.js";
}

} // namespace

void qor_hybrid_boot_island(const unsigned char* bytes, unsigned long long len) {
    // the island's ticks and promise jobs wait for the compiled statements, as a required module's would
    qor_qjs_run_main_module(bytes, (size_t)len, island_filename(), false);
}
