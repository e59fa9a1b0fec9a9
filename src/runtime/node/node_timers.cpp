// setTimeout, setInterval, setImmediate and their clearing functions, kept as Node keeps them so that
// callbacks run in Node's order. The event-loop source of the program drives them (with libuv or with a
// loop of its own): it runs qor_timers_process when the first timer list is due and qor_immediates_run
// once per turn, after the I/O callbacks.
//
// Timers live in one list per duration, in the order they were started; the lists wait in a queue ordered
// by the time their first timer is due (ties: the list made or rescheduled first). When lists are due,
// each runs every timer of its own that is due before the next list starts, as in Node. Times are whole
// milliseconds of the loop's clock. A delay that is not a number in [1, 2^31 - 1] becomes 1 ms; an
// interval is started again from the time its callback starts.
#include "node_internal.h"

#include <chrono>
#include <cmath>
#include <map>
#include <set>

namespace {

// ---- the loop's clock and driver ----------------------------------------------------------------------

double steady_now_ms() {
    return std::floor(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void no_schedule(double) {}
void no_toggle(bool) {}

const QorTimerDriver kDefaultDriver = {steady_now_ms, no_schedule, no_toggle, no_toggle};
const QorTimerDriver* g_driver = &kDefaultDriver;

// ---- timeouts -----------------------------------------------------------------------------------------

struct TimerList;

struct Timer {
    double id;
    double idle_timeout = 0; // the duration in ms; -1 once cleared
    double repeat = 0;       // the interval in ms, 0 for a one-shot timer
    double idle_start = 0;
    bool refed = true;
    bool destroyed = false;
    TimerList* list = nullptr;
    Timer* prev = nullptr;
    Timer* next = nullptr;
    JsValue fn;                // owned while the timer can still run
    JsValue handle;            // the Timeout object, owned while the timer is in a list or running
    std::vector<JsValue> args; // owned
};

struct TimerList {
    double msecs;
    double expiry;
    uint64_t id;
    Timer* head = nullptr;
    Timer* tail = nullptr;
    bool dropped = false; // removed from the map and the queue while its timers were running
};

struct ListOrder {
    bool operator()(const TimerList* a, const TimerList* b) const {
        if (a->expiry != b->expiry) return a->expiry < b->expiry;
        return a->id < b->id;
    }
};

std::map<double, TimerList*> g_lists; // by duration
std::set<TimerList*, ListOrder> g_queue;
uint64_t g_list_id = 1;
double g_next_expiry = INFINITY;
int g_ref_count = 0;
TimerList* g_running_list = nullptr;
std::map<double, Timer*> g_by_id;
double g_next_id = 1;
JsValue g_timeout_proto;

void inc_ref() {
    if (g_ref_count++ == 0) g_driver->toggle_timer_ref(true);
}

void dec_ref() {
    if (--g_ref_count == 0) g_driver->toggle_timer_ref(false);
}

void list_append(TimerList* l, Timer* t) {
    t->list = l;
    t->prev = l->tail;
    t->next = nullptr;
    if (l->tail) l->tail->next = t;
    else l->head = t;
    l->tail = t;
}

void list_remove(Timer* t) {
    TimerList* l = t->list;
    if (!l) return;
    if (t->prev) t->prev->next = t->next;
    else l->head = t->next;
    if (t->next) t->next->prev = t->prev;
    else l->tail = t->prev;
    t->list = nullptr;
    t->prev = t->next = nullptr;
}

// Takes an empty list out of the map and the queue; the list being run is freed by its runner.
void drop_list(TimerList* l) {
    auto it = g_lists.find(l->msecs);
    if (it != g_lists.end() && it->second == l) g_lists.erase(it);
    g_queue.erase(l);
    if (l == g_running_list) l->dropped = true;
    else delete l;
}

void insert(Timer* t, double msecs, double start) {
    t->idle_start = start;
    TimerList*& l = g_lists[msecs];
    if (!l) {
        double expiry = start + msecs;
        l = new TimerList{msecs, expiry, g_list_id++};
        g_queue.insert(l);
        if (g_next_expiry > expiry) {
            g_driver->schedule(msecs);
            g_next_expiry = expiry;
        }
    }
    list_remove(t);
    list_append(l, t);
}

// Drops the callback, the arguments and the handle; the record itself lives until its handle is freed.
void release(Timer* t) {
    JsValue fn = t->fn, handle = t->handle;
    std::vector<JsValue> args;
    args.swap(t->args);
    t->fn = JsValue();
    t->handle = JsValue();
    g_by_id.erase(t->id);
    js_dispose_value(&fn);
    qor_values_release(args);
    js_dispose_value(&handle);
}

void unenroll(Timer* t) {
    if (t->destroyed) return;
    t->destroyed = true;
    if (t->refed) dec_ref();
    TimerList* l = t->list;
    list_remove(t);
    if (l && !l->head) drop_list(l);
    t->idle_timeout = -1;
    release(t); // a callback that clears its own timer runs on with its own references
}

double delay_of(JsValue ms) {
    double d = ms.tag == JS_UNDEFINED ? 1 : qor_to_number(ms);
    if (!(d >= 1 && d <= 2147483647.0)) d = 1;
    return d;
}

void timer_finalize(void* data) { delete static_cast<Timer*>(data); }

const QorHostClass kTimeoutClass = {"Timeout", timer_finalize, nullptr, nullptr, nullptr};

Timer* timer_of(JsValue v) { return static_cast<Timer*>(qor_host_data(v, &kTimeoutClass)); }

Timer* this_timer() {
    Timer* t = timer_of(qor_this());
    if (!t) qor_throw_type_error("Illegal invocation");
    return t;
}

JsValue t_ref(int, JsValue*) {
    Timer* t = this_timer();
    if (!t->refed) {
        t->refed = true;
        if (!t->destroyed) inc_ref();
    }
    return js_clone_value(qor_this());
}

JsValue t_unref(int, JsValue*) {
    Timer* t = this_timer();
    if (t->refed) {
        t->refed = false;
        if (!t->destroyed) dec_ref();
    }
    return js_clone_value(qor_this());
}

JsValue t_has_ref(int, JsValue*) { return JS_BOOL(this_timer()->refed); }

JsValue t_refresh(int, JsValue*) {
    Timer* t = this_timer();
    // a timer that has run or was cleared has given up its callback and stays finished
    if (!t->destroyed && t->idle_timeout >= 0 && t->fn.tag != JS_UNDEFINED)
        insert(t, t->idle_timeout, g_driver->now());
    return js_clone_value(qor_this());
}

JsValue t_close(int, JsValue*) {
    unenroll(this_timer());
    return js_clone_value(qor_this());
}

JsValue t_to_primitive(int, JsValue*) { return JS_NUM(this_timer()->id); }

JsValue illegal_ctor(int, JsValue*) { qor_throw_type_error("Illegal constructor"); }

JsValue timeout_proto() {
    if (g_timeout_proto.tag == JS_UNDEFINED) {
        JsValue proto;
        qor_node_keep(qor_node_class("Timeout", illegal_ctor, 0, &proto));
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

// Runs the due timers of one list (Node's listOnTimeout).
void run_list(TimerList* l, double now) {
    g_running_list = l;
    while (Timer* t = l->head) {
        if (now - t->idle_start < l->msecs) {
            // the rest of the list is due later
            g_queue.erase(l);
            l->expiry = std::max(t->idle_start + l->msecs, now + 1);
            l->id = g_list_id++;
            g_queue.insert(l);
            g_running_list = nullptr;
            return;
        }
        list_remove(t);
        double start = t->repeat > 0 ? g_driver->now() : 0;
        // the handle keeps the record alive through the callback, which may clear the timer
        JsValue handle = js_clone_value(t->handle);
        JsValue fn = js_clone_value(t->fn);
        struct Finish {
            Timer* t;
            JsValue handle, fn;
            double start;
            ~Finish() {
                if (t->repeat > 0 && t->idle_timeout != -1 && !t->destroyed) {
                    t->idle_timeout = t->repeat;
                    insert(t, t->idle_timeout, start);
                } else if (!t->list) {
                    if (!t->destroyed) {
                        t->destroyed = true;
                        if (t->refed) dec_ref();
                    }
                    release(t);
                }
                js_dispose_value(&fn);
                js_dispose_value(&handle);
            }
        } finish{t, handle, fn, start};
        qor_loop_call(fn, handle, (int)t->args.size(), t->args.data());
    }
    g_running_list = nullptr;
    if (l->dropped) {
        delete l;
        return;
    }
    drop_list(l);
}

// ---- immediates ---------------------------------------------------------------------------------------

struct Immediate {
    bool refed = true;
    bool destroyed = false;
    JsValue fn;     // owned until it runs or is cleared
    JsValue handle; // owned while queued
    std::vector<JsValue> args;
};

std::vector<Immediate*> g_immediates; // in the order they were set
int g_immediate_refs = 0;
JsValue g_immediate_proto;

void immediate_unref_count() {
    if (--g_immediate_refs == 0) g_driver->toggle_immediate_ref(false);
}

void immediate_release(Immediate* im) {
    JsValue fn = im->fn, handle = im->handle;
    std::vector<JsValue> args;
    args.swap(im->args);
    im->fn = JsValue();
    im->handle = JsValue();
    js_dispose_value(&fn);
    qor_values_release(args);
    js_dispose_value(&handle);
}

void immediate_finalize(void* data) { delete static_cast<Immediate*>(data); }

const QorHostClass kImmediateClass = {"Immediate", immediate_finalize, nullptr, nullptr, nullptr};

Immediate* this_immediate() {
    Immediate* im = static_cast<Immediate*>(qor_host_data(qor_this(), &kImmediateClass));
    if (!im) qor_throw_type_error("Illegal invocation");
    return im;
}

JsValue i_ref(int, JsValue*) {
    Immediate* im = this_immediate();
    if (!im->refed && !im->destroyed) {
        im->refed = true;
        if (g_immediate_refs++ == 0) g_driver->toggle_immediate_ref(true);
    }
    return js_clone_value(qor_this());
}

JsValue i_unref(int, JsValue*) {
    Immediate* im = this_immediate();
    if (im->refed && !im->destroyed) {
        im->refed = false;
        immediate_unref_count();
    }
    return js_clone_value(qor_this());
}

JsValue i_has_ref(int, JsValue*) { return JS_BOOL(this_immediate()->refed); }

JsValue immediate_proto() {
    if (g_immediate_proto.tag == JS_UNDEFINED) {
        JsValue proto;
        qor_node_keep(qor_node_class("Immediate", illegal_ctor, 0, &proto));
        qor_define_method(proto, "ref", i_ref, 0);
        qor_define_method(proto, "unref", i_unref, 0);
        qor_define_method(proto, "hasRef", i_has_ref, 0);
        g_immediate_proto = proto;
    }
    return g_immediate_proto;
}

void check_callback(JsValue fn) {
    if (!qor_is_callable(fn)) qor_node_throw_arg_type("callback", "of type function", fn);
}

std::vector<JsValue> clone_args(int argc, const JsValue* argv) {
    std::vector<JsValue> out;
    for (int i = 0; i < argc; ++i) out.push_back(js_clone_value(argv[i]));
    return out;
}

// ---- the global functions -------------------------------------------------------------------------------

JsValue g_set_timeout(int argc, JsValue* argv) {
    return qor_timer_start_args(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), false,
                                argc > 2 ? argc - 2 : 0, argv + 2);
}

JsValue g_set_interval(int argc, JsValue* argv) {
    return qor_timer_start_args(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), true,
                                argc > 2 ? argc - 2 : 0, argv + 2);
}

JsValue g_clear_timer(int argc, JsValue* argv) { return qor_timer_clear(qor_node_arg(argc, argv, 0)); }

JsValue g_set_immediate(int argc, JsValue* argv) {
    return qor_immediate_start(qor_node_arg(argc, argv, 0), argc > 1 ? argc - 1 : 0, argv + 1);
}

JsValue g_clear_immediate(int argc, JsValue* argv) { return qor_immediate_clear(qor_node_arg(argc, argv, 0)); }

JsValue g_queue_microtask(int argc, JsValue* argv) {
    JsValue fn = qor_node_arg(argc, argv, 0);
    if (!qor_is_callable(fn)) qor_node_throw_arg_type("callback", "of type function", fn);
    qor_microtask_enqueue(fn);
    return JsValue();
}

} // namespace

void qor_timers_set_driver(const QorTimerDriver* driver) { g_driver = driver ? driver : &kDefaultDriver; }

double qor_loop_now() { return g_driver->now(); }

JsValue qor_timer_start(JsValue fn, JsValue ms, bool repeat) { return qor_timer_start_args(fn, ms, repeat, 0, nullptr); }

JsValue qor_timer_start_args(JsValue fn, JsValue ms, bool repeat, int argc, const JsValue* argv) {
    check_callback(fn);
    Timer* t = new Timer();
    t->id = g_next_id++;
    t->idle_timeout = delay_of(ms);
    t->repeat = repeat ? t->idle_timeout : 0;
    t->fn = js_clone_value(fn);
    t->args = clone_args(argc, argv);
    JsValue handle = qor_host_object_new(&kTimeoutClass, t, timeout_proto());
    t->handle = js_clone_value(handle);
    g_by_id[t->id] = t;
    inc_ref();
    insert(t, t->idle_timeout, g_driver->now());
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
    if (t) unenroll(t);
    return JsValue();
}

double qor_timers_process(double now) {
    g_next_expiry = INFINITY;
    while (!g_queue.empty()) {
        TimerList* l = *g_queue.begin();
        if (l->expiry > now) {
            g_next_expiry = l->expiry;
            return g_ref_count > 0 ? g_next_expiry : -g_next_expiry;
        }
        run_list(l, now);
    }
    return 0;
}

double qor_timers_next_expiry() {
    if (g_queue.empty()) return 0;
    double e = (*g_queue.begin())->expiry;
    return g_ref_count > 0 ? e : -e;
}

JsValue qor_immediate_start(JsValue fn, int argc, const JsValue* argv) {
    check_callback(fn);
    Immediate* im = new Immediate();
    im->fn = js_clone_value(fn);
    im->args = clone_args(argc, argv);
    JsValue handle = qor_host_object_new(&kImmediateClass, im, immediate_proto());
    im->handle = js_clone_value(handle);
    g_immediates.push_back(im);
    if (g_immediate_refs++ == 0) g_driver->toggle_immediate_ref(true);
    return handle;
}

JsValue qor_immediate_clear(JsValue immediate) {
    Immediate* im = static_cast<Immediate*>(qor_host_data(immediate, &kImmediateClass));
    if (!im || im->destroyed) return JsValue();
    im->destroyed = true;
    if (im->refed) immediate_unref_count();
    for (size_t i = 0; i < g_immediates.size(); ++i) {
        if (g_immediates[i] == im) {
            g_immediates.erase(g_immediates.begin() + (long)i);
            break;
        }
    }
    immediate_release(im);
    return JsValue();
}

bool qor_immediates_pending() { return !g_immediates.empty(); }
bool qor_immediates_refed() { return g_immediate_refs > 0; }

void qor_immediates_run() {
    // the immediates set so far; those their callbacks set wait for the next turn
    std::vector<Immediate*> batch;
    batch.swap(g_immediates);
    // the handles keep the records alive while the batch runs, whatever the callbacks clear
    std::vector<JsValue> handles;
    for (Immediate* im : batch) handles.push_back(js_clone_value(im->handle));
    struct ReleaseHandles {
        std::vector<JsValue>* v;
        ~ReleaseHandles() { qor_values_release(*v); }
    } release_handles{&handles};
    for (size_t i = 0; i < batch.size(); ++i) {
        Immediate* im = batch[i];
        if (im->destroyed) continue;
        im->destroyed = true;
        if (im->refed) immediate_unref_count();
        JsValue fn = im->fn, handle = im->handle;
        std::vector<JsValue> args;
        args.swap(im->args);
        im->fn = JsValue();
        im->handle = JsValue();
        struct Release {
            JsValue fn, handle;
            std::vector<JsValue>* args;
            ~Release() {
                js_dispose_value(&fn);
                qor_values_release(*args);
                js_dispose_value(&handle);
            }
        } release{fn, handle, &args};
        qor_loop_call(fn, handle, (int)args.size(), args.data());
    }
}

void qor_timers_init_globals(void (*define)(const char* name, JsValue fn, int id)) {
    define("setTimeout", qor_native_function(g_set_timeout, "setTimeout", 2), QOR_G_setTimeout);
    define("setInterval", qor_native_function(g_set_interval, "setInterval", 2), QOR_G_setInterval);
    define("setImmediate", qor_native_function(g_set_immediate, "setImmediate", 1), QOR_G_setImmediate);
    define("clearTimeout", qor_native_function(g_clear_timer, "clearTimeout", 1), QOR_G_clearTimeout);
    define("clearInterval", qor_native_function(g_clear_timer, "clearInterval", 1), QOR_G_clearInterval);
    define("clearImmediate", qor_native_function(g_clear_immediate, "clearImmediate", 1), QOR_G_clearImmediate);
    define("queueMicrotask", qor_native_function(g_queue_microtask, "queueMicrotask", 1), -1);
}
