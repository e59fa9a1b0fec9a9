// The engine at run time: the one context and its Node-style globals, entries from the runtime side, the
// engine's queued work in Node's order (process.nextTick callbacks are the event loop's deferred tasks, promise
// jobs run in its after-callback hook), unhandled rejections, and uncaught errors printed as Node prints them.
#include "qjs_internal.h"

#include "../node/node_internal.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace qjs {
int g_depth = 0;
}

using namespace qjs;

namespace {

struct Tick {
    JSValue fn;
    std::vector<JSValue> args;
};

struct Rejection {
    JSValue promise;
    JSValue reason;
};
std::vector<Rejection> g_rejections;

std::map<std::string, std::string> g_scripts; // file name -> text, for the reports of uncaught errors

// ---- reports of uncaught errors ---------------------------------------------------------------------------------

std::string node_version_line() {
    QorHold v(qor_get(qor_node_process_object(), "version"));
    return "Node.js " + (v.v.tag == JS_STRING ? qor_str_to_utf8(v.v) : std::string("v20"));
}

// The first frame of an engine stack ("    at f (file:12)" or "    at file:12") that names a known script.
bool script_position(const std::string& frames, std::string* file, int* line) {
    size_t start = 0;
    while (start < frames.size()) {
        size_t end = frames.find('\n', start);
        if (end == std::string::npos) end = frames.size();
        std::string l = frames.substr(start, end - start);
        start = end + 1;
        size_t at = l.find("at ");
        if (at == std::string::npos) continue;
        std::string loc = l.substr(at + 3);
        size_t open = loc.rfind('(');
        if (!loc.empty() && loc.back() == ')' && open != std::string::npos) loc = loc.substr(open + 1, loc.size() - open - 2);
        size_t colon = loc.rfind(':');
        if (colon == std::string::npos) continue;
        std::string f = loc.substr(0, colon);
        if (!g_scripts.count(f)) continue;
        *file = f;
        *line = std::atoi(loc.c_str() + colon + 1);
        return *line > 0;
    }
    return false;
}

// "file:line", the source line and a caret under the throw, as Node starts its report.
std::string report_header(const std::string& file, int line, const std::string& error_name) {
    const std::string& text = g_scripts[file];
    size_t pos = 0;
    for (int i = 1; i < line && pos != std::string::npos; ++i) {
        pos = text.find('\n', pos);
        if (pos != std::string::npos) ++pos;
    }
    std::string src;
    if (pos != std::string::npos) src = text.substr(pos, text.find('\n', pos) - pos);
    if (!src.empty() && src.back() == '\r') src.pop_back();
    // the caret goes under the throw, else under the error's construction
    size_t col = src.find("throw");
    if (col == std::string::npos && !error_name.empty()) col = src.find("new " + error_name);
    if (col == std::string::npos) col = src.find_first_not_of(" \t");
    if (col == std::string::npos) col = 0;
    return file + ":" + std::to_string(line) + "\n" + src + "\n" + std::string(col, ' ') + "^\n\n";
}

// Engine errors of the program's scripts print as Node prints an uncaught error; other values keep the
// runtime's text.
std::string uncaught_report(JsValue v) {
    if (!g_ctx || g_scripts.empty()) return "";
    const JSValue* original = qor_qjs_original_of(v);
    if (!original || !JS_IsError(g_ctx, *original)) return "";
    EngHold stack(JS_GetPropertyStr(g_ctx, *original, "stack"));
    std::string frames = JS_IsString(stack.v) ? qor_qjs_to_utf8(stack.v) : "";
    std::string head, file;
    int line = 0;
    if (script_position(frames, &file, &line)) {
        EngHold name(JS_GetPropertyStr(g_ctx, *original, "name"));
        head = report_header(file, line, JS_IsString(name.v) ? qor_qjs_to_utf8(name.v) : "");
    }
    return head + qor_inspect(v, QorInspectOptions()) + "\n\n" + node_version_line();
}

[[noreturn]] void fatal_text(const std::string& text) {
    qor_out_flush();
    std::fprintf(stderr, "%s\n", text.c_str());
    qor_exit(1);
}

void report_unhandled_rejection() {
    if (g_rejections.empty()) return;
    Rejection r = g_rejections.front();
    if (JS_IsError(g_ctx, r.reason)) qor_qjs_fatal(qor_qjs_to_rt(r.reason));
    QorHold reason(qor_qjs_to_rt(r.reason));
    fatal_text("UnhandledPromiseRejection: This error originated either by throwing inside of an async function "
               "without a catch block, or by rejecting a promise which was not handled with .catch(). The promise "
               "rejected with the reason \"" +
               qor_inspect(reason.v, QorInspectOptions()) + "\". {\n  code: 'ERR_UNHANDLED_REJECTION'\n}\n\n" +
               node_version_line());
}

void track_rejection(JSContext* ctx, JSValueConst promise, JSValueConst reason, int is_handled, void*) {
    if (!is_handled) {
        g_rejections.push_back({JS_DupValue(ctx, promise), JS_DupValue(ctx, reason)});
        return;
    }
    for (auto it = g_rejections.begin(); it != g_rejections.end(); ++it) {
        if (JS_VALUE_GET_PTR(it->promise) == JS_VALUE_GET_PTR(promise)) {
            JS_FreeValue(ctx, it->promise);
            JS_FreeValue(ctx, it->reason);
            g_rejections.erase(it);
            return;
        }
    }
}

// ---- globals --------------------------------------------------------------------------------------------------

JSValue run_microtask(JSContext* ctx, int, JSValueConst* argv) { return JS_Call(ctx, argv[0], QJS_UNDEFINED, 0, nullptr); }

JSValue js_queue_microtask(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    JSValueConst fn = argc > 0 ? argv[0] : QJS_UNDEFINED;
    if (!JS_IsFunction(ctx, fn)) return qor_qjs_throw_arg_type(ctx, "callback", "of type function", fn);
    if (JS_EnqueueJob(ctx, run_microtask, 1, &fn) < 0) return JS_EXCEPTION;
    return QJS_UNDEFINED;
}

// A nextTick callback is one of the loop's deferred tasks, so the engine's ticks and the runtime's own
// (events the servers emit once a callback has returned) share one queue, as in Node.
void run_tick(void* data) {
    std::unique_ptr<Tick> t(static_cast<Tick*>(data));
    JSValue r;
    {
        QorQjsEntry entry;
        r = JS_Call(g_ctx, t->fn, QJS_UNDEFINED, (int)t->args.size(), t->args.data());
    }
    JS_FreeValue(g_ctx, t->fn);
    for (JSValue a : t->args) JS_FreeValue(g_ctx, a);
    if (JS_IsException(r)) qor_qjs_rethrow(g_ctx);
    JS_FreeValue(g_ctx, r);
}

JSValue js_next_tick(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    JSValueConst fn = argc > 0 ? argv[0] : QJS_UNDEFINED;
    if (!JS_IsFunction(ctx, fn)) return qor_qjs_throw_arg_type(ctx, "callback", "of type function", fn);
    Tick* t = new Tick();
    t->fn = JS_DupValue(ctx, fn);
    for (int i = 1; i < argc; ++i) t->args.push_back(JS_DupValue(ctx, argv[i]));
    qor_loop_defer(run_tick, t);
    return QJS_UNDEFINED;
}

// After every callback of the loop (and its deferred tasks): the promise jobs, then the rejections nobody
// handled. Engine code still on the stack (a runtime call made from the engine) leaves them for later.
void run_jobs(void*) {
    if (g_depth > 0) return;
    for (;;) {
        JSContext* job_ctx = nullptr;
        int r;
        {
            QorQjsEntry entry;
            r = JS_ExecutePendingJob(g_rt, &job_ctx);
        }
        if (r == 0) break;
        if (r < 0) qor_qjs_rethrow(job_ctx ? job_ctx : g_ctx);
    }
    report_unhandled_rejection();
}

void set_global_rt(const char* name, JsValue fresh) {
    QorHold v(fresh);
    qor_qjs_set_global(name, qor_qjs_from_rt(v.v));
}

void install_globals() {
    JSContext* ctx = g_ctx;
    set_global_rt("console", js_builtin_console());
    set_global_rt("Buffer", js_builtin_buffer_namespace());
    set_global_rt("Zelm", js_clone_value(qor_zelm_object()));
    set_global_rt("process", js_node_process());
    // process.nextTick belongs to the engine's queue: an engine-only property of the process view
    EngHold global(JS_GetGlobalObject(ctx));
    EngHold process(JS_GetPropertyStr(ctx, global.v, "process"));
    JS_DefinePropertyValueStr(ctx, process.v, "nextTick", JS_NewCFunction(ctx, js_next_tick, "nextTick", 1),
                              JS_PROP_C_W_E | JS_PROP_NO_EXOTIC);
    JS_SetPropertyStr(ctx, global.v, "global", JS_DupValue(ctx, global.v));
    // the runtime's timers and immediates, so both kinds of code share one queue of each
    static const std::pair<const char*, JsGlobalId> kTimers[] = {
        {"setTimeout", QOR_G_setTimeout},     {"setInterval", QOR_G_setInterval},
        {"setImmediate", QOR_G_setImmediate}, {"clearTimeout", QOR_G_clearTimeout},
        {"clearInterval", QOR_G_clearInterval}, {"clearImmediate", QOR_G_clearImmediate}};
    for (const auto& t : kTimers) qor_qjs_set_global(t.first, qor_qjs_from_rt(js_global_ref_value(t.second)));
    qor_qjs_set_global("queueMicrotask", JS_NewCFunction(ctx, js_queue_microtask, "queueMicrotask", 1));
}

size_t engine_stack_size() {
    struct rlimit rl;
    size_t size = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) size = (size_t)rl.rlim_cur;
    size /= 2;
    if (size > (4u << 20)) size = 4u << 20;
    if (size < (256u << 10)) size = 256u << 10;
    return size;
}

} // namespace

// ---- the context ------------------------------------------------------------------------------------------------

JSContext* qor_qjs_context() {
    if (g_ctx) return g_ctx;
    g_rt = JS_NewRuntime();
    if (!g_rt) throw std::runtime_error("the JavaScript engine could not start");
    JS_SetMaxStackSize(g_rt, engine_stack_size());
    init_values();
    g_ctx = JS_NewContext(g_rt);
    if (!g_ctx) throw std::runtime_error("the JavaScript engine could not start");
    JS_SetHostPromiseRejectionTracker(g_rt, track_rejection, nullptr);
    init_context_tables();
    install_globals();
    qor_loop_add_after_callback(run_jobs, nullptr);
    qor_set_uncaught_hook(uncaught_report);
    return g_ctx;
}

void qor_qjs_set_global(const char* name, JSValue v) {
    JSContext* ctx = qor_qjs_context();
    EngHold global(JS_GetGlobalObject(ctx));
    JS_SetPropertyStr(ctx, global.v, name, v);
}

// ---- entries and queued work ----------------------------------------------------------------------------------

QorQjsEntry::QorQjsEntry() { ++g_depth; }
QorQjsEntry::~QorQjsEntry() { --g_depth; }

void qor_qjs_drain() {
    if (g_depth == 0 && g_ctx) qor_loop_after_callback();
}

namespace {

// Runs `body` (which gives a fresh engine value) as an entry: the value converted, the engine's exception
// thrown as a runtime throw. The queued work (promise jobs of either side) is left to the end of the turn,
// which the program's main and the event loop drain after every callback: a call of an engine function from
// compiled code runs no promise reaction before it returns, as no call does in Node.
template <class Body>
JsValue run_entry(Body body) {
    QorQjsEntry entry;
    JSValue r = body();
    if (JS_IsException(r)) qor_qjs_rethrow(g_ctx);
    EngHold result(r);
    return qor_qjs_to_rt(r);
}

} // namespace

JsValue qor_qjs_call(JSValueConst fn, JSValue this_val, int argc, JSValue* argv) {
    return run_entry([&] {
        JSValue r = JS_Call(g_ctx, fn, this_val, argc, argv);
        JS_FreeValue(g_ctx, this_val);
        for (int i = 0; i < argc; ++i) JS_FreeValue(g_ctx, argv[i]);
        return r;
    });
}

JsValue qor_qjs_eval(const std::string& text, const char* filename) {
    JSContext* ctx = qor_qjs_context();
    return run_entry([&] { return JS_Eval(ctx, text.c_str(), text.size(), filename, JS_EVAL_TYPE_GLOBAL); });
}

void qor_qjs_rethrow(JSContext* ctx) {
    JSValue exc = JS_GetException(ctx);
    JsValue v;
    try {
        v = qor_qjs_to_rt(exc);
    } catch (...) {
        JS_FreeValue(ctx, exc);
        throw;
    }
    JS_FreeValue(ctx, exc);
    qor_throw(v);
}

JSValue qor_qjs_throw_from(JSContext* ctx, const std::exception& e) {
    try {
        QorHold v(qor_catch_value(e));
        return JS_Throw(ctx, qor_qjs_from_rt(v.v));
    } catch (...) {
        return JS_ThrowInternalError(ctx, "%s", e.what());
    }
}

// ---- uncaught errors --------------------------------------------------------------------------------------------

void qor_qjs_fatal(JsValue thrown) { fatal_text(qor_uncaught_text(thrown)); }

JSValue qor_qjs_throw_arg_type(JSContext* ctx, const char* name, const char* expected, JSValueConst v) {
    try {
        QorHold rv(qor_qjs_to_rt(v));
        qor_node_throw_arg_type(name, expected, rv.v);
    } catch (const std::exception& e) {
        return qor_qjs_throw_from(ctx, e);
    }
    return JS_EXCEPTION;
}

void qor_qjs_register_script(const std::string& filename, const std::string& text) { g_scripts[filename] = text; }

void qor_qjs_fatal_pending(JSContext* ctx) {
    JSValue exc = JS_GetException(ctx);
    JsValue v;
    try {
        v = qor_qjs_to_rt(exc);
    } catch (const std::exception& e) {
        v = qor_catch_value(e);
    }
    qor_qjs_fatal(v);
}

std::string qor_qjs_executable_path() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n > 0) return std::string(buf, (size_t)n);
    char** argv = qor_process_argv();
    return qor_process_argc() > 0 && argv && argv[0] ? argv[0] : "";
}
