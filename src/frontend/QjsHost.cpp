// The embedded engine: its owner, the loading of the parser and transform
// scripts, and the two per-module bridges (transform and parse).
#include "frontend/QjsHost.h"

#include "driver/FileUtil.h"
#include "frontend/ModuleResolver.h"

#include <quickjs.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// The engine's stack budget for running the scripts. The bundled engine
// release defaults to 256 KiB, with which the transform script already runs
// out of stack on seven nested callbacks. The engine may use half of the
// creating thread's stack (the driver runs its flows on a large one), and
// never less than 1 MiB, the default of current releases.
size_t engineStackBudget() {
    constexpr size_t kMinimum = size_t(1) << 20;
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        if (pthread_attr_getstack(&attr, &base, &size) != 0) size = 0;
        pthread_attr_destroy(&attr);
    }
    return std::max(size / 2, kMinimum);
}

// Defines globalThis and a silent console for scripts that expect them.
const char kShim[] =
    "if (typeof globalThis==='undefined'){var globalThis=this;}"
    "if(typeof console==='undefined'){var console={log:function(){},error:function(){},warn:function(){},"
    "info:function(){},debug:function(){}};} ";

// The text of the pending exception, which is taken and released.
// "exception" stands in when the thrown value cannot be turned into text.
std::string takeExceptionText(JSContext* ctx) {
    JSValue exception = JS_GetException(ctx);
    std::string text = "exception";
    const char* str = JS_ToCStringLen2(ctx, nullptr, exception, 0);
    if (str != nullptr) {
        text = str;
        JS_FreeCString(ctx, str);
    } else {
        // The failed conversion left its own exception pending; drop it.
        JS_FreeValue(ctx, JS_GetException(ctx));
    }
    JS_FreeValue(ctx, exception);
    return text;
}

// A string result as UTF-8 text (released); empty when it cannot be converted.
// The length is taken from the engine, so a NUL character in the text (which
// the transform keeps, for example inside a comment) does not cut it short.
std::string takeStringResult(JSContext* ctx, JSValue value) {
    std::string text;
    size_t length = 0;
    const char* str = JS_ToCStringLen2(ctx, &length, value, 0);
    if (str != nullptr) {
        text.assign(str, length);
        JS_FreeCString(ctx, str);
    } else {
        JS_FreeValue(ctx, JS_GetException(ctx));
    }
    JS_FreeValue(ctx, value);
    return text;
}

bool isSwitchOn(const char* value) {
    return value != nullptr && value[0] != '\0' && std::string(value) != "0";
}

// Reads a script from the current folder, else from `folder`.
std::string findScript(const std::string& name, const std::string& folder) {
    try {
        return readFileToString(name);
    } catch (const std::exception&) {
    }
    try {
        return readFileToString((std::filesystem::path(folder) / name).generic_string());
    } catch (const std::exception&) {
    }
    throw std::runtime_error(name + " not found in CWD or " + folder + " \u2014 run make deps.");
}

}  // namespace

QjsGuard::QjsGuard() {
    rt = JS_NewRuntime();
    ctx = nullptr;
    if (rt != nullptr) {
        JS_SetMaxStackSize(rt, engineStackBudget());
        ctx = JS_NewContext(rt);
    }
}

QjsGuard::~QjsGuard() {
    if (ctx != nullptr) JS_FreeContext(ctx);
    if (rt != nullptr) JS_FreeRuntime(rt);
}

void qjsEvalScript(JSContext* ctx, const std::string& source, const char* fileName) {
    JSValue result = JS_Eval(ctx, source.c_str(), source.size(), fileName, 0);
    if (JS_IsException(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error(std::string("zelm: ") + fileName + ": " + takeExceptionText(ctx));
    }
    JS_FreeValue(ctx, result);
}

void bootstrapQjs(JSContext* ctx, const std::string& folder) {
    qjsEvalScript(ctx, findScript("esprima.js", folder), "esprima.js");
    qjsEvalScript(ctx, kShim, "<shim>");
    qjsEvalScript(ctx, findScript("babel.min.js", folder), "babel.min.js");
}

std::string jsSourceLiteral(const std::string& source) {
    return nlohmann::json(source).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string babelTransformSource(JSContext* ctx, const std::string& source, const std::string& fileName) {
    if (isSwitchOn(std::getenv("QOR_NO_BABEL"))) {
        return source;
    }
    // Loose mode, except for iteration: spread iterates its operand (loose spread treats every operand as
    // an array, [...set] would become [].concat(set)), and leaving a for-of early closes its iterator.
    const std::string call =
        "(function(){var s=" + jsSourceLiteral(source) +
        "; if (typeof Babel==='undefined') return s; try { return Babel.transform(s,{ presets:[['env',{targets:{ie:'11'},loose:true}]], assumptions:{iterableIsArray:false,skipForOfIteratorClosing:false}, compact:false }).code; } catch(e){ throw e; }})()";
    JSValue result = JS_Eval(ctx, call.c_str(), call.size(), "<babel>", 0);
    if (JS_IsException(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: Babel transform failed for " + fileName + ": " + takeExceptionText(ctx));
    }
    if (!JS_IsString(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: internal error: Babel.transform did not return a string for " + fileName);
    }
    return takeStringResult(ctx, result);
}

std::string ModuleResolver::parseScriptToAstJson(JSContext* ctx, const std::string& source, const std::string& fileName) {
    const std::string call = "JSON.stringify(esprima.parseScript(" + jsSourceLiteral(source) + "))";
    JSValue result = JS_Eval(ctx, call.c_str(), call.size(), "<parse>", 0);
    if (JS_IsException(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: parse error in " + fileName + ": " + takeExceptionText(ctx));
    }
    if (!JS_IsString(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: internal error: JSON.stringify did not return a string");
    }
    return takeStringResult(ctx, result);
}
