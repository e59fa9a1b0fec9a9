// eval and Function in compiled programs: the text runs in the embedded engine (as an indirect eval, in the
// engine's global scope) and values cross through the engine bridge (src/runtime/qjs).
#include "qjs/qjs_bridge.h"

#include <vector>

JsValue qor_quickjs_eval_from_jsvalue(JsValue source, const char* name) {
    // eval of anything but a string gives the value back, as JavaScript's eval does
    if (source.tag != JS_STRING) return js_clone_value(source);
    return qor_qjs_eval(qor_str_to_utf8(source), name && *name ? name : "eval");
}

JsValue qor_quickjs_function_construct(int n, const JsValue* args);

namespace {
// Linked only into programs that use eval or Function: the runtime's Function value then makes functions too.
const bool g_function_ctor_ready = (qor_set_function_ctor_hook(qor_quickjs_function_construct), true);
}

JsValue qor_quickjs_function_construct(int n, const JsValue* args) {
    JSContext* ctx = qor_qjs_context();
    std::vector<JSValue> texts;
    texts.reserve((size_t)(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        // Function converts its arguments to strings; the engine does that for the converted values
        texts.push_back(qor_qjs_from_rt(args[i]));
    }
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue function_ctor = JS_GetPropertyStr(ctx, global, "Function");
    JS_FreeValue(ctx, global);
    JsValue fn;
    {
        QorQjsEntry entry;
        JSValue r = JS_CallConstructor(ctx, function_ctor, (int)texts.size(), texts.data());
        JS_FreeValue(ctx, function_ctor);
        for (JSValue t : texts) JS_FreeValue(ctx, t);
        if (JS_IsException(r)) qor_qjs_rethrow(ctx);
        fn = qor_qjs_to_rt(r);
        JS_FreeValue(ctx, r);
    }
    return fn;
}
