// The Node-style parts of the engine that need the event loop: setImmediate and clearImmediate for the
// control-plane script and the hybrid island. Everything else an engine script sees (console, process,
// Buffer, timers, require of the built-in modules) is the runtime's own, reached through the engine bridge
// (src/runtime/qjs).
//
// As in Node, immediates run in the loop's check phase, after I/O: those queued before the phase starts,
// in order, each followed by the engine's queued work (ticks, then promise jobs); an immediate queued by
// another waits for the next turn. Without libuv they fall back to zero-delay timers.
#include "node/node_internal.h"
#include "qjs/qjs_bridge.h"

#include <deque>

#ifdef QOR_HAVE_UV
#include <uv.h>
#endif

namespace {

struct Immediate {
    JSValue fn;
    std::vector<JSValue> args;
    bool active = true;
    bool refed = true;
};

JSClassID g_immediate_class = 0;

Immediate* immediate_of(JSValueConst v) { return static_cast<Immediate*>(JS_GetOpaque(v, g_immediate_class)); }

void release(JSRuntime* rt, Immediate* im) {
    if (!im->active) return;
    im->active = false;
    JS_FreeValueRT(rt, im->fn);
    for (JSValue a : im->args) JS_FreeValueRT(rt, a);
    im->args.clear();
}

#ifdef QOR_HAVE_UV

// The queue holds the Immediate objects (one reference each) in the order they were made.
std::deque<JSValue> g_queue;
uv_check_t g_check;
uv_idle_t g_idle; // keeps the poll phase from blocking while immediates wait
bool g_handles_ready = false;

void update_handles();

void run_immediates(uv_check_t*) {
    JSContext* ctx = qor_qjs_context();
    std::deque<JSValue> batch;
    batch.swap(g_queue);
    while (!batch.empty()) {
        JSValue obj = batch.front();
        batch.pop_front();
        Immediate* im = immediate_of(obj);
        if (im && im->active) {
            JSValue fn = JS_DupValue(ctx, im->fn);
            std::vector<JSValue> args;
            for (JSValue a : im->args) args.push_back(JS_DupValue(ctx, a));
            release(JS_GetRuntime(ctx), im);
            try {
                QorHold r(qor_qjs_call(fn, JS_DupValue(ctx, obj), (int)args.size(), args.data()));
            } catch (const std::exception& e) {
                JS_FreeValue(ctx, fn);
                QorHold thrown(qor_catch_value(e));
                qor_qjs_fatal(thrown.v);
            }
            JS_FreeValue(ctx, fn);
        }
        JS_FreeValue(ctx, obj);
    }
    update_handles();
}

void idle_noop(uv_idle_t*) {}

void update_handles() {
    if (!g_handles_ready) {
        uv_check_init(uv_default_loop(), &g_check);
        uv_idle_init(uv_default_loop(), &g_idle);
        g_handles_ready = true;
    }
    bool refed = false;
    for (JSValue v : g_queue) {
        Immediate* im = immediate_of(v);
        if (im && im->active && im->refed) refed = true;
    }
    if (g_queue.empty()) {
        uv_check_stop(&g_check);
        uv_idle_stop(&g_idle);
        return;
    }
    uv_check_start(&g_check, run_immediates);
    if (refed) {
        uv_ref(reinterpret_cast<uv_handle_t*>(&g_check));
        uv_idle_start(&g_idle, idle_noop);
    } else {
        // unreferenced immediates run only while something else keeps the loop alive
        uv_unref(reinterpret_cast<uv_handle_t*>(&g_check));
        uv_idle_stop(&g_idle);
    }
}

void schedule(JSContext* ctx, JSValueConst obj) {
    g_queue.push_back(JS_DupValue(ctx, obj));
    update_handles();
}

#else

JSValue run_one(JSContext* ctx, JSValueConst, int, JSValueConst*, int, JSValue* data) {
    Immediate* im = immediate_of(data[0]);
    if (!im || !im->active) return QJS_UNDEFINED;
    JSValue fn = JS_DupValue(ctx, im->fn);
    std::vector<JSValue> args;
    for (JSValue a : im->args) args.push_back(JS_DupValue(ctx, a));
    release(JS_GetRuntime(ctx), im);
    JSValue r = JS_Call(ctx, fn, data[0], (int)args.size(), args.data());
    JS_FreeValue(ctx, fn);
    for (JSValue a : args) JS_FreeValue(ctx, a);
    return r;
}

void update_handles() {}

void schedule(JSContext* ctx, JSValueConst obj) {
    JSValue runner = JS_NewCFunctionData(ctx, run_one, 0, 0, 1, const_cast<JSValue*>(&obj));
    QorHold fn(qor_qjs_to_rt(runner));
    JS_FreeValue(ctx, runner);
    QorHold timer(qor_uv_set_timeout_ms(fn.v, JS_NUM(0)));
}

#endif

void immediate_finalize(JSRuntime* rt, JSValue val) {
    Immediate* im = static_cast<Immediate*>(JS_GetOpaque(val, g_immediate_class));
    if (!im) return;
    release(rt, im);
    delete im;
}

void immediate_mark(JSRuntime* rt, JSValueConst val, JS_MarkFunc* mark) {
    Immediate* im = static_cast<Immediate*>(JS_GetOpaque(val, g_immediate_class));
    if (!im || !im->active) return;
    JS_MarkValue(rt, im->fn, mark);
    for (JSValue a : im->args) JS_MarkValue(rt, a, mark);
}

JSValue immediate_set_ref(JSContext* ctx, JSValueConst this_val, int, JSValueConst*, int magic) {
    Immediate* im = immediate_of(this_val);
    if (!im) return JS_ThrowTypeError(ctx, "Illegal invocation");
    if (magic < 2) {
        im->refed = magic == 1;
        update_handles();
        return JS_DupValue(ctx, this_val);
    }
    return JS_NewBool(ctx, im->refed);
}

JSValue js_set_immediate(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 1 || !JS_IsFunction(ctx, argv[0])) {
        try {
            QorHold v(argc > 0 ? qor_qjs_to_rt(argv[0]) : JsValue());
            qor_node_throw_arg_type("callback", "of type function", v.v);
        } catch (const std::exception& e) {
            return qor_qjs_throw_from(ctx, e);
        }
    }
    JSValue obj = JS_NewObjectClass(ctx, (int)g_immediate_class);
    if (JS_IsException(obj)) return obj;
    Immediate* im = new Immediate();
    im->fn = JS_DupValue(ctx, argv[0]);
    for (int i = 1; i < argc; ++i) im->args.push_back(JS_DupValue(ctx, argv[i]));
    JS_SetOpaque(obj, im);
    try {
        schedule(ctx, obj);
    } catch (const std::exception& e) {
        JS_FreeValue(ctx, obj);
        return qor_qjs_throw_from(ctx, e);
    }
    return obj;
}

JSValue js_clear_immediate(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc > 0) {
        if (Immediate* im = immediate_of(argv[0])) {
            release(JS_GetRuntime(ctx), im);
            update_handles();
        }
    }
    return QJS_UNDEFINED;
}

const JSCFunctionListEntry kImmediateMethods[] = {
    JS_CFUNC_MAGIC_DEF("unref", 0, immediate_set_ref, 0),
    JS_CFUNC_MAGIC_DEF("ref", 0, immediate_set_ref, 1),
    JS_CFUNC_MAGIC_DEF("hasRef", 0, immediate_set_ref, 2),
};

} // namespace

void qor_qjs_install_node_extras() {
    if (g_immediate_class) return;
    JSContext* ctx = qor_qjs_context();
    JS_NewClassID(&g_immediate_class);
    JSClassDef def{};
    def.class_name = "Immediate";
    def.finalizer = immediate_finalize;
    def.gc_mark = immediate_mark;
    JS_NewClass(JS_GetRuntime(ctx), g_immediate_class, &def);
    JSValue proto = JS_NewObject(ctx);
    JS_SetPropertyFunctionList(ctx, proto, kImmediateMethods, sizeof kImmediateMethods / sizeof kImmediateMethods[0]);
    JS_SetClassProto(ctx, g_immediate_class, proto);
    qor_qjs_set_global("setImmediate", JS_NewCFunction(ctx, js_set_immediate, "setImmediate", 1));
    qor_qjs_set_global("clearImmediate", JS_NewCFunction(ctx, js_clear_immediate, "clearImmediate", 1));
}
