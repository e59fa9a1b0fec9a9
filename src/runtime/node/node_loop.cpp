// Callbacks from the event loop into JavaScript: the uncaught-error ending and, when a callback returns,
// Node's checkpoint: the deferred tasks (process.nextTick's), then the promise jobs, again while either
// queue refills, then the hooks (an embedded engine's jobs); a rejection nobody handled by then ends the
// program as Node 20 ends it.
#include "node_internal.h"

#include <deque>
#include <exception>

namespace {

struct Task {
    void (*fn)(void*);
    void* data;
};

struct Hook {
    void (*fn)(void*);
    void* data;
};

std::deque<Task> g_tasks;
std::vector<Hook> g_hooks;
bool g_draining = false;

} // namespace

void qor_loop_uncaught() {
    // the terminate handler prints the exception being handled, as for a throw out of main
    std::terminate();
}

void qor_loop_defer(void (*task)(void* data), void* data) { g_tasks.push_back(Task{task, data}); }

void qor_loop_add_after_callback(void (*hook)(void* data), void* data) { g_hooks.push_back(Hook{hook, data}); }

namespace {

// Node's "throw" mode: an Error-like reason is thrown as it is, anything else inside an error that says so.
[[noreturn]] void throw_unhandled_rejection(JsValue promise) {
    JsValue reason;
    qor_promise_state(promise, &reason);
    if (qor_is_object(reason) && qor_has_own(reason, qor_atom("stack"))) js_throw(js_clone_value(reason));
    std::string text = qor_brief_text(reason);
    std::string msg = "This error originated either by throwing inside of an async function without a catch block, "
                      "or by rejecting a promise which was not handled with .catch(). The promise rejected with the "
                      "reason \"" + text + "\".";
    JsValue err = qor_error_new(QOR_ERROR, msg);
    qor_define_cstr(err, "name", qor_str_utf8(std::string("UnhandledPromiseRejection")), QOR_PROP_HIDDEN);
    qor_define_cstr(err, "stack", qor_str_utf8("UnhandledPromiseRejection: " + msg + "\n    at <anonymous>"),
                    QOR_PROP_HIDDEN);
    qor_node_set(err, "code", qor_str_utf8(std::string("ERR_UNHANDLED_REJECTION")));
    js_throw(err);
}

} // namespace

void qor_loop_after_callback() {
    if (g_draining) return;
    g_draining = true;
    try {
        do {
            do {
                while (!g_tasks.empty()) {
                    Task t = g_tasks.front();
                    g_tasks.pop_front();
                    t.fn(t.data);
                }
                qor_microtasks_run();
            } while (!g_tasks.empty());
            for (size_t i = 0; i < g_hooks.size(); ++i) g_hooks[i].fn(g_hooks[i].data);
        } while (!g_tasks.empty() || qor_microtasks_pending());
        JsValue p = qor_promise_take_unhandled();
        if (p.tag != JS_UNDEFINED) throw_unhandled_rejection(p);
    } catch (...) {
        qor_loop_uncaught();
    }
    g_draining = false;
}

void js_run_jobs() { qor_loop_after_callback(); }

void qor_loop_call(JsValue fn, JsValue this_val, int argc, JsValue* argv) {
    try {
        JsValue r = qor_call(fn, this_val, argc, argv);
        js_dispose_value(&r);
    } catch (...) {
        qor_loop_uncaught();
    }
    qor_loop_after_callback();
}
