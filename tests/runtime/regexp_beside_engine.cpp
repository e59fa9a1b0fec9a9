// A program that links the QuickJS engine objects and the runtime archive, as programs that use the
// engine do: both carry the regular-expression engine, and each must run with its own host callbacks
// (the engine's expect a JSContext, the runtime's expect none), without duplicate symbols at link time.
#include "js_globals.h"
#include "js_node.h"
#include "runtime/core/rt_internal.h"

extern "C" {
#include "quickjs.h"
}

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    js_process_init(argc, argv);
    // the runtime's RegExp
    JsValue args[2] = {js_str("(\\d+)-(\\d+)"), js_str("g")};
    JsValue re = qor_construct(js_global_ref_value(QOR_G_RegExp), 2, args);
    JsValue subject = js_str("1-2 30-40");
    JsValue repl = js_str("$2:$1");
    JsValue rargs[2] = {re, repl};
    JsValue out = qor_call_method(subject, "replace", 2, rargs);
    std::string ours = qor_str_to_utf8(out);
    // the engine's own, in the same process
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = JS_NewContext(rt);
    const char* src = "'1-2 30-40'.replace(/(\\d+)-(\\d+)/g, '$2:$1')";
    JSValue v = JS_Eval(ctx, src, std::strlen(src), "<test>", JS_EVAL_TYPE_GLOBAL);
    const char* theirs = JS_ToCString(ctx, v);
    std::printf("%s|%s\n", ours.c_str(), theirs ? theirs : "(exception)");
    bool same = theirs && ours == theirs && ours == "2:1 40:30";
    JS_FreeCString(ctx, theirs);
    JS_FreeValue(ctx, v);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
    for (JsValue x : {args[0], args[1], re, subject, repl, out}) js_dispose_value(x);
    return same ? 0 : 1;
}
