// The timer queue behind setTimeout, setInterval, clearTimeout and clearInterval. The per-program event-loop
// source drives it (with libuv or with its own sleep loop): it asks for the delay to the next timer and
// runs the due ones.
//
// As in Node: a delay that is not a number in [1, 2^31 - 1] becomes 1 ms; timers due at the same time run
// in the order they were created; an interval is rescheduled from the time its callback starts.
#include "node_internal.h"

#include <chrono>
#include <cmath>
#include <map>

namespace {

struct Timer {
    double id;
    double due;      // ms on the monotonic clock
    double interval; // ms
    bool repeat;
    bool active;
    bool refed;
    uint64_t seq;
    JsValue fn;      // owned
    JsValue handle;  // the Timeout object (owned while the timer is active)
};

typedef std::pair<double, uint64_t> Key;

std::map<Key, Timer*> g_queue;
std::map<double, Timer*> g_by_id;
double g_next_id = 1;
uint64_t g_seq = 0;
JsValue g_timeout_proto;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double delay_of(JsValue ms) {
    double d = ms.tag == JS_UNDEFINED ? 1 : qor_to_number(ms);
    if (!(d >= 1 && d <= 2147483647.0)) d = 1;
    return std::trunc(d);
}

void schedule(Timer* t, double due) {
    t->due = due;
    t->seq = g_seq++;
    g_queue[{t->due, t->seq}] = t;
}

void unschedule(Timer* t) { g_queue.erase({t->due, t->seq}); }

// Drops the timer's callback and handle; the Timer record itself lives until its handle object is freed.
void deactivate(Timer* t) {
    if (!t->active) return;
    t->active = false;
    unschedule(t);
    g_by_id.erase(t->id);
    JsValue fn = t->fn, handle = t->handle;
    t->fn = JsValue();
    t->handle = JsValue();
    js_dispose_value(&fn);
    js_dispose_value(&handle);
}

void timer_finalize(void* data) {
    Timer* t = static_cast<Timer*>(data);
    delete t;
}

const QorHostClass kTimeoutClass = {"Timeout", timer_finalize, nullptr, nullptr, nullptr};

Timer* timer_of(JsValue v) { return static_cast<Timer*>(qor_host_data(v, &kTimeoutClass)); }

Timer* this_timer() {
    Timer* t = timer_of(qor_this());
    if (!t) qor_throw_type_error("Illegal invocation");
    return t;
}

JsValue t_ref(int, JsValue*) {
    this_timer()->refed = true;
    return js_clone_value(qor_this());
}

JsValue t_unref(int, JsValue*) {
    this_timer()->refed = false;
    return js_clone_value(qor_this());
}

JsValue t_has_ref(int, JsValue*) { return JS_BOOL(this_timer()->refed); }

JsValue t_refresh(int, JsValue*) {
    Timer* t = this_timer();
    if (t->active) {
        unschedule(t);
        schedule(t, now_ms() + t->interval);
    }
    return js_clone_value(qor_this());
}

JsValue t_close(int, JsValue*) {
    deactivate(this_timer());
    return js_clone_value(qor_this());
}

JsValue t_to_primitive(int, JsValue*) { return JS_NUM(this_timer()->id); }

JsValue timeout_ctor(int, JsValue*) { qor_throw_type_error("Illegal constructor"); }

JsValue timeout_proto() {
    if (g_timeout_proto.tag == JS_UNDEFINED) {
        JsValue proto;
        qor_node_keep(qor_node_class("Timeout", timeout_ctor, 0, &proto));
        qor_define_method(proto, "ref", t_ref, 0);
        qor_define_method(proto, "unref", t_unref, 0);
        qor_define_method(proto, "hasRef", t_has_ref, 0);
        qor_define_method(proto, "refresh", t_refresh, 0);
        qor_define_method(proto, "close", t_close, 0);
        qor_define(proto, qor_atom_from_value(qor_symbol_well_known("toPrimitive")),
                   qor_native_function(t_to_primitive, "[Symbol.toPrimitive]", 0), QOR_PROP_HIDDEN);
        g_timeout_proto = proto;
    }
    return g_timeout_proto;
}

} // namespace

JsValue qor_timer_start(JsValue fn, JsValue ms, bool repeat) {
    if (!qor_is_callable(fn))
        qor_node_throw_arg_type("callback", "of type function", fn);
    Timer* t = new Timer();
    t->id = g_next_id++;
    t->interval = delay_of(ms);
    t->repeat = repeat;
    t->active = true;
    t->refed = true;
    t->fn = js_clone_value(fn);
    JsValue handle = qor_host_object_new(&kTimeoutClass, t, timeout_proto());
    t->handle = js_clone_value(handle);
    g_by_id[t->id] = t;
    schedule(t, now_ms() + t->interval);
    return handle;
}

JsValue qor_timer_clear(JsValue timeout) {
    Timer* t = nullptr;
    if (timeout.tag == JS_OBJECT) {
        t = timer_of(timeout);
    } else if (timeout.tag == JS_NUMBER || timeout.tag == JS_STRING) {
        auto it = g_by_id.find(qor_to_number(timeout));
        if (it != g_by_id.end()) t = it->second;
    }
    if (t) deactivate(t);
    return JsValue();
}

bool qor_timers_pending() {
    for (const auto& e : g_queue)
        if (e.second->refed) return true;
    return false;
}

double qor_timers_next_delay_ms() {
    if (g_queue.empty()) return -1;
    double d = g_queue.begin()->second->due - now_ms();
    return d > 0 ? d : 0;
}

void qor_timers_run_due() {
    double now = now_ms();
    // the timers due now, fixed before any callback runs: timers they add wait for the next turn
    std::vector<Timer*> due;
    for (const auto& e : g_queue) {
        if (e.first.first > now) break;
        due.push_back(e.second);
    }
    for (Timer* t : due) {
        if (!t->active || t->due > now) continue;
        unschedule(t);
        JsValue handle = js_clone_value(t->handle); // keeps the record alive through the callback
        JsValue fn = js_clone_value(t->fn);
        if (t->repeat) schedule(t, now_ms() + t->interval);
        else {
            t->active = false;
            g_by_id.erase(t->id);
        }
        struct Release {
            JsValue* fn;
            JsValue* handle;
            Timer* t;
            ~Release() {
                if (!t->active) {
                    // a finished one-shot timer gives up what it owned
                    JsValue f = t->fn, h = t->handle;
                    t->fn = JsValue();
                    t->handle = JsValue();
                    js_dispose_value(&f);
                    js_dispose_value(&h);
                }
                js_dispose_value(fn);
                js_dispose_value(handle);
            }
        } release{&fn, &handle, t};
        JsValue r = qor_call(fn, handle, 0, nullptr);
        js_dispose_value(&r);
    }
}
