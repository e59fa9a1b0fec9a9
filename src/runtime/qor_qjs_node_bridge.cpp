// The Node module system of engine scripts (the control-plane script and the hybrid island): the script runs
// as a CommonJS main module, and its require() gives the runtime's built-in modules through the engine
// bridge (src/runtime/qjs), plus `timers` and `console`, which the engine's globals already are.
#include "node/node_internal.h"
#include "qjs/qjs_internal.h"

#include <map>
#include <string>

using qjs::EngHold;

namespace {

std::map<std::string, JSValue> g_modules; // require() results by built-in name

JSValue global_value(JSContext* ctx, const char* name) {
    EngHold global(JS_GetGlobalObject(ctx));
    return JS_GetPropertyStr(ctx, global.v, name);
}

JSValue timers_module(JSContext* ctx) {
    JSValue m = JS_NewObject(ctx);
    for (const char* name :
         {"setTimeout", "setInterval", "setImmediate", "clearTimeout", "clearInterval", "clearImmediate"}) {
        JSValue f = global_value(ctx, name);
        if (JS_IsFunction(ctx, f)) JS_SetPropertyStr(ctx, m, name, f);
        else JS_FreeValue(ctx, f);
    }
    return m;
}

// Node's message for a module that is not there names the requiring file.
[[noreturn]] void throw_not_found(const std::string& id, const std::string& from) {
    JsValue err = qor_error_new(QOR_ERROR, "Cannot find module '" + id + "'\nRequire stack:\n- " + from);
    qor_set(err, "code", qor_str_utf8("MODULE_NOT_FOUND"));
    JsValue stack = qor_arr_new();
    qor_arr_push(stack, qor_str_utf8(from));
    qor_set(err, "requireStack", stack);
    qor_throw(err);
}

bool is_not_found(const std::exception& e) {
    QorHold v(qor_catch_value(e));
    if (!qor_is_object(v.v)) return false;
    QorHold code(qor_get(v.v, "code"));
    return code.v.tag == JS_STRING && qor_str_equals(code.v, "MODULE_NOT_FOUND");
}

// require() of the built-in modules: the runtime's own module objects (through the bridge), plus the ones
// that live in the engine (timers, console). data[0]: the requiring module's file name.
JSValue js_require(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValue* data) {
    JSValueConst idv = argc > 0 ? argv[0] : QJS_UNDEFINED;
    if (!JS_IsString(idv)) return qor_qjs_throw_arg_type(ctx, "id", "of type string", idv);
    try {
        std::string id = qor_qjs_to_utf8(idv);
        if (id.empty())
            qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_ARG_VALUE",
                           "The argument 'id' must be a non-empty string. Received ''");
        std::string name = id.compare(0, 5, "node:") == 0 ? id.substr(5) : id;
        auto it = g_modules.find(name);
        if (it != g_modules.end()) return JS_DupValue(ctx, it->second);
        JSValue m;
        if (name == "timers") {
            m = timers_module(ctx);
        } else if (name == "console") {
            m = global_value(ctx, "console");
        } else {
            QorHold key(qor_str_utf8(id));
            JsValue found;
            try {
                found = js_node_require(key.v);
            } catch (const std::exception& e) {
                if (is_not_found(e)) throw_not_found(id, qor_qjs_to_utf8(data[0]));
                throw;
            }
            QorHold rm(found);
            m = qor_qjs_from_rt(rm.v);
        }
        g_modules[name] = JS_DupValue(ctx, m);
        return m;
    } catch (const std::exception& e) {
        return qor_qjs_throw_from(ctx, e);
    }
}

JSValue js_require_resolve(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    JSValueConst idv = argc > 0 ? argv[0] : QJS_UNDEFINED;
    if (!JS_IsString(idv)) return qor_qjs_throw_arg_type(ctx, "request", "of type string", idv);
    std::string id = qor_qjs_to_utf8(idv);
    try {
        QorHold key(qor_str_utf8(id));
        QorHold rm(js_node_require(key.v)); // throws "Cannot find module" for anything else
    } catch (const std::exception& e) {
        if (id != "timers" && id != "node:timers" && id != "console" && id != "node:console")
            return qor_qjs_throw_from(ctx, e);
    }
    return JS_DupValue(ctx, idv);
}

std::string dirname_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void qor_qjs_run_main_module(const unsigned char* bytes, size_t n, const std::string& filename, bool drain) {
    JSContext* ctx = qor_qjs_context();
    std::string text(reinterpret_cast<const char*>(bytes), n);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    qor_qjs_register_script(filename, text);
    if (text.compare(0, 2, "#!") == 0) text[0] = text[1] = '/'; // a hashbang line, as Node allows it
    // the module wrapper shares line 1 with the script, so line numbers stay the script's own
    std::string src = "(function (exports, require, module, __filename, __dirname) {" + text + "\n})";
    JSValue fn;
    {
        QorQjsEntry entry;
        fn = JS_Eval(ctx, src.c_str(), src.size(), filename.c_str(), JS_EVAL_TYPE_GLOBAL);
    }
    if (JS_IsException(fn)) qor_qjs_fatal_pending(ctx);
    EngHold wrapper(fn);

    std::string dir = dirname_of(filename);
    EngHold module(JS_NewObject(ctx));
    JSValue exports = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, module.v, "id", JS_NewString(ctx, "."));
    JS_SetPropertyStr(ctx, module.v, "path", JS_NewString(ctx, dir.c_str()));
    JS_SetPropertyStr(ctx, module.v, "exports", JS_DupValue(ctx, exports));
    JS_SetPropertyStr(ctx, module.v, "filename", JS_NewString(ctx, filename.c_str()));
    JS_SetPropertyStr(ctx, module.v, "loaded", JS_FALSE);
    JS_SetPropertyStr(ctx, module.v, "children", JS_NewArray(ctx));
    JS_SetPropertyStr(ctx, module.v, "paths", JS_NewArray(ctx));
    JSValue file_value = JS_NewString(ctx, filename.c_str());
    JSValue require = JS_NewCFunctionData(ctx, js_require, 1, 0, 1, &file_value);
    JS_FreeValue(ctx, file_value);
    JS_SetPropertyStr(ctx, require, "main", JS_DupValue(ctx, module.v));
    JS_SetPropertyStr(ctx, require, "cache", JS_NewObject(ctx));
    JS_SetPropertyStr(ctx, require, "resolve", JS_NewCFunction(ctx, js_require_resolve, "resolve", 1));
    JS_SetPropertyStr(ctx, module.v, "require", JS_DupValue(ctx, require));

    JSValue args[5] = {exports, require, JS_DupValue(ctx, module.v), JS_NewString(ctx, filename.c_str()),
                       JS_NewString(ctx, dir.c_str())};
    JSValue r;
    {
        QorQjsEntry entry;
        r = JS_Call(ctx, wrapper.v, exports, 5, args);
    }
    for (JSValue& a : args) JS_FreeValue(ctx, a);
    if (JS_IsException(r)) qor_qjs_fatal_pending(ctx);
    JS_FreeValue(ctx, r);
    JS_SetPropertyStr(ctx, module.v, "loaded", JS_TRUE);
    // the queued work of the script's first turn runs once the whole main program's turn is over: here for a
    // control plane, after the compiled statements for an island (the event loop starts with it)
    if (drain) qor_qjs_drain();
}
