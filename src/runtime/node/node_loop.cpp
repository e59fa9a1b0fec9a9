// Callbacks from the event loop into JavaScript: the uncaught-error ending, the deferred tasks that run when
// a callback returns (as process.nextTick's do in Node) and the hooks that run after them (promise jobs of
// an embedded engine).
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

void qor_loop_after_callback() {
    if (g_draining) return;
    g_draining = true;
    try {
        do {
            while (!g_tasks.empty()) {
                Task t = g_tasks.front();
                g_tasks.pop_front();
                t.fn(t.data);
            }
            for (size_t i = 0; i < g_hooks.size(); ++i) g_hooks[i].fn(g_hooks[i].data);
        } while (!g_tasks.empty());
    } catch (...) {
        qor_loop_uncaught();
    }
    g_draining = false;
}

void qor_loop_call(JsValue fn, JsValue this_val, int argc, JsValue* argv) {
    try {
        JsValue r = qor_call(fn, this_val, argc, argv);
        js_dispose_value(&r);
    } catch (...) {
        qor_loop_uncaught();
    }
    qor_loop_after_callback();
}
