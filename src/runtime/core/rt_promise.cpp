// Promise, AggregateError and the microtask queue.
//
// A promise keeps its state, its result and, while pending, the then() calls waiting on it. Settling a
// promise queues one job per waiting reaction; jobs run in order when the event loop drains the queue
// (after every callback into JavaScript, and once after the main script), so handlers never run inside
// the call that settled the promise. Resolving with a thenable takes one job to call its then() and one
// more for the reaction, as in V8, so the order of interleaved chains matches Node's.
#include "rt_impl.h"

#include <deque>

using Owned = QorHold;

struct PromiseReaction {
    PromiseReaction* next;
    JsValue on_fulfilled; // a function, or undefined: pass the value on
    JsValue on_rejected;  // a function, or undefined: pass the reason on
    JsValue derived;      // the promise that then() returned (undefined for internal reactions)
};

namespace {

enum JobKind : uint8_t { JOB_FULFILL, JOB_REJECT, JOB_THENABLE, JOB_CALLBACK };

// One queued job; it owns its values.
struct Job {
    JobKind kind;
    JsValue handler;  // reaction handler, thenable's then, or the queueMicrotask callback
    JsValue derived;  // reaction: the promise to settle with the handler's outcome; thenable: the promise
    JsValue argument; // reaction: the value or reason; thenable: the thenable
};

std::deque<Job> g_jobs;
std::vector<JsValue> g_maybe_unhandled; // rejected without a handler at the time (counted)

JsFunction* g_promise_ctor = nullptr;
JsFunction* g_then_fn = nullptr;
JsFunction* g_resolve_fn = nullptr;        // the resolving functions' natives (bound per promise)
JsFunction* g_reject_fn = nullptr;

inline bool is_promise(JsValue v) { return v.tag == JS_OBJECT && v.as.obj->kind == K_PROMISE; }
inline JsPromiseObj* as_promise(JsValue v) { return static_cast<JsPromiseObj*>(v.as.obj); }

void enqueue(JobKind kind, JsValue handler, JsValue derived, JsValue argument) { // borrows all three
    g_jobs.push_back(Job{kind, js_clone_value(handler), js_clone_value(derived), js_clone_value(argument)});
}

JsPromiseObj* promise_alloc(JsObject* proto) {
    JsPromiseObj* p = static_cast<JsPromiseObj*>(obj_alloc(sizeof(JsPromiseObj), K_PROMISE, proto));
    p->result = JsValue();
    p->reactions = nullptr;
    p->state = QOR_PROMISE_PENDING;
    p->handled = false;
    return p;
}

// Settles p and queues its reactions in the order they were attached.
void settle(JsPromiseObj* p, QorPromiseState state, JsValue v) {
    if (p->state != QOR_PROMISE_PENDING) return;
    p->state = (uint8_t)state;
    p->result = js_clone_value(v);
    PromiseReaction* list = p->reactions;
    p->reactions = nullptr;
    PromiseReaction* rev = nullptr;
    while (list) {
        PromiseReaction* n = list->next;
        list->next = rev;
        rev = list;
        list = n;
    }
    if (state == QOR_PROMISE_REJECTED && !p->handled) g_maybe_unhandled.push_back(obj_clone(p));
    while (rev) {
        PromiseReaction* r = rev;
        rev = r->next;
        if (state == QOR_PROMISE_FULFILLED)
            enqueue(JOB_FULFILL, r->on_fulfilled, r->derived, v);
        else
            enqueue(JOB_REJECT, r->on_rejected, r->derived, v);
        js_dispose_value(&r->on_fulfilled);
        js_dispose_value(&r->on_rejected);
        js_dispose_value(&r->derived);
        rt_free(r, sizeof(PromiseReaction));
    }
}

void reject_promise(JsPromiseObj* p, JsValue reason) { settle(p, QOR_PROMISE_REJECTED, reason); }

// The promise resolve function: fulfils with a plain value, adopts a thenable's state in a later job.
void resolve_promise(JsPromiseObj* p, JsValue v) {
    if (p->state != QOR_PROMISE_PENDING) return;
    if (v.tag == JS_OBJECT && v.as.obj == p) {
        Owned e(qor_error_new(QOR_TYPE_ERROR, "Chaining cycle detected for promise #<Promise>"));
        reject_promise(p, e.v);
        return;
    }
    if (!is_obj(v)) {
        settle(p, QOR_PROMISE_FULFILLED, v);
        return;
    }
    JsValue then;
    try {
        then = js_get_atom(v, ATOM_then);
    } catch (const std::exception& e) {
        Owned reason(js_catch_value(e));
        reject_promise(p, reason.v);
        return;
    }
    Owned hold(then);
    if (then.tag != JS_FUNCTION) {
        settle(p, QOR_PROMISE_FULFILLED, v);
        return;
    }
    JsValue pv = obj_value(p);
    enqueue(JOB_THENABLE, then, pv, v);
}

// then() on a promise: attaches (or, when settled, queues) one reaction settling `derived`.
void perform_then(JsPromiseObj* p, JsValue on_fulfilled, JsValue on_rejected, JsValue derived) {
    JsValue f = on_fulfilled.tag == JS_FUNCTION ? on_fulfilled : JsValue();
    JsValue r = on_rejected.tag == JS_FUNCTION ? on_rejected : JsValue();
    if (p->state == QOR_PROMISE_PENDING) {
        PromiseReaction* n = static_cast<PromiseReaction*>(rt_alloc(sizeof(PromiseReaction)));
        n->on_fulfilled = js_clone_value(f);
        n->on_rejected = js_clone_value(r);
        n->derived = js_clone_value(derived);
        n->next = p->reactions;
        p->reactions = n;
    } else if (p->state == QOR_PROMISE_FULFILLED) {
        enqueue(JOB_FULFILL, f, derived, p->result);
    } else {
        enqueue(JOB_REJECT, r, derived, p->result);
    }
    p->handled = true;
}

// ---- resolving functions ----
//
// The resolve and reject functions handed to an executor (or to a thenable's then) share a record, an
// array holding the promise until one of them is called; later calls find it empty and do nothing.

JsValue take_record_promise(JsValue record) {
    JsArray* a = static_cast<JsArray*>(record.as.obj);
    if (a->count == 0 || a->elems[0].tag != JS_OBJECT) return JsValue();
    JsValue p = a->elems[0];
    a->elems[0] = JsValue();
    return p; // the record's reference, now the caller's
}

JsValue resolving_resolve(int argc, JsValue* argv) {
    Owned p(take_record_promise(arg(argc, argv, 0)));
    if (p.v.tag == JS_OBJECT) resolve_promise(as_promise(p.v), arg(argc, argv, 1));
    return JsValue();
}

JsValue resolving_reject(int argc, JsValue* argv) {
    Owned p(take_record_promise(arg(argc, argv, 0)));
    if (p.v.tag == JS_OBJECT) reject_promise(as_promise(p.v), arg(argc, argv, 1));
    return JsValue();
}

JsValue fn_bind_args(JsFunction* target, int nargs, JsValue* args);

struct Resolvers {
    JsValue resolve; // fresh
    JsValue reject;  // fresh
    ~Resolvers() {
        js_dispose_value(&resolve);
        js_dispose_value(&reject);
    }
};

void make_resolvers(JsPromiseObj* p, Resolvers* out) {
    JsValue pv = obj_value(p);
    Owned record(qor_arr_from(1, &pv));
    out->resolve = fn_bind_args(g_resolve_fn, 1, &record.v);
    out->reject = fn_bind_args(g_reject_fn, 1, &record.v);
}

// ---- jobs ----

void run_job(Job& j) {
    switch (j.kind) {
    case JOB_FULFILL:
    case JOB_REJECT: {
        JsPromiseObj* d = is_promise(j.derived) ? as_promise(j.derived) : nullptr;
        if (j.handler.tag != JS_FUNCTION) {
            if (!d) return;
            if (j.kind == JOB_FULFILL)
                resolve_promise(d, j.argument);
            else
                reject_promise(d, j.argument);
            return;
        }
        JsValue r;
        try {
            r = fn_call(j.handler, JsValue(), 1, &j.argument);
        } catch (const std::exception& e) {
            Owned reason(js_catch_value(e));
            if (d) reject_promise(d, reason.v);
            return;
        }
        Owned hold(r);
        if (d) resolve_promise(d, r);
        return;
    }
    case JOB_THENABLE: {
        JsPromiseObj* p = as_promise(j.derived);
        if (is_promise(j.argument) && j.handler.tag == JS_FUNCTION && j.handler.as.func == g_then_fn) {
            // the built-in then: the same reactions without resolving functions
            perform_then(as_promise(j.argument), JsValue(), JsValue(), j.derived);
            return;
        }
        Resolvers rs;
        make_resolvers(p, &rs);
        JsValue args[2] = {rs.resolve, rs.reject};
        try {
            Owned r(fn_call(j.handler, j.argument, 2, args));
        } catch (const std::exception& e) {
            Owned reason(js_catch_value(e));
            Owned r(js_call_n(rs.reject, 1, &reason.v));
        }
        return;
    }
    case JOB_CALLBACK: {
        Owned r(fn_call(j.handler, JsValue(), 0, nullptr));
        return;
    }
    }
}

// ---- Promise ----

JsValue promise_call(int, JsValue*) { qor_throw_type_error("Promise constructor cannot be invoked without 'new'"); }

JsValue promise_hook(JsObject* proto, int argc, JsValue* argv) {
    JsValue executor = arg(argc, argv, 0);
    if (executor.tag != JS_FUNCTION) {
        Owned d(inspect_brief(executor));
        std::string s = qor_to_utf8(d.v);
        qor_throw_type_error("Promise resolver %s is not a function", s.c_str());
    }
    JsPromiseObj* p = promise_alloc(proto);
    Owned pv(obj_value(p));
    Resolvers rs;
    make_resolvers(p, &rs);
    JsValue args[2] = {rs.resolve, rs.reject};
    try {
        Owned r(fn_call(executor, JsValue(), 2, args));
    } catch (const std::exception& e) {
        Owned reason(js_catch_value(e));
        Owned r(js_call_n(rs.reject, 1, &reason.v));
    }
    return pv.take();
}

// The prototype of promises made for `this` (Promise.resolve and friends called on a subclass).
JsObject* proto_for(JsValue ctor) {
    if (ctor.tag == JS_FUNCTION && ctor.as.func != g_promise_ctor) {
        Owned pr(js_get_atom(ctor, ATOM_prototype));
        if (is_obj(pr.v)) return pr.v.as.obj;
    }
    return proto_obj(QOR_PROTO_PROMISE);
}

JsPromiseObj* this_promise(const char* method) {
    JsValue t = this_val();
    if (!is_promise(t)) {
        Owned d(inspect_brief(t));
        std::string s = qor_to_utf8(d.v);
        qor_throw_type_error("Method Promise.prototype.%s called on incompatible receiver %s", method, s.c_str());
    }
    return as_promise(t);
}

JsValue proto_then(int argc, JsValue* argv) {
    JsPromiseObj* p = this_promise("then");
    Owned derived(obj_value(promise_alloc(proto_obj(QOR_PROTO_PROMISE))));
    perform_then(p, arg(argc, argv, 0), arg(argc, argv, 1), derived.v);
    return derived.take();
}

JsValue invoke_then(JsValue target, JsValue on_fulfilled, JsValue on_rejected) {
    JsValue args[2] = {on_fulfilled, on_rejected};
    return qor_call_method(target, "then", 2, args);
}

JsValue proto_catch(int argc, JsValue* argv) { return invoke_then(this_val(), JsValue(), arg(argc, argv, 0)); }

// Promise.resolve(v) for the built-in constructor: v itself when it is a promise of that kind.
JsValue promise_resolve_value(JsObject* proto, JsValue v) {
    if (is_promise(v) && v.as.obj->proto == proto) return js_clone_value(v);
    JsPromiseObj* p = promise_alloc(proto);
    Owned pv(obj_value(p));
    resolve_promise(p, v);
    return pv.take();
}

// finally(): the callback runs, its result is awaited, then the original outcome passes on.
JsValue finally_value_thunk(int argc, JsValue* argv) { return js_clone_value(arg(argc, argv, 0)); }
JsValue finally_thrower_thunk(int argc, JsValue* argv) { js_throw(js_clone_value(arg(argc, argv, 0))); }

JsFunction* g_value_thunk = nullptr;
JsFunction* g_thrower_thunk = nullptr;

JsValue finally_step(JsValue on_finally, JsValue outcome, JsFunction* thunk) {
    Owned r(fn_call(on_finally, JsValue(), 0, nullptr));
    Owned p(promise_resolve_value(proto_obj(QOR_PROTO_PROMISE), r.v));
    Owned cont(fn_bind_args(thunk, 1, &outcome));
    return invoke_then(p.v, cont.v, JsValue());
}

JsValue finally_then(int argc, JsValue* argv) { // bound: on_finally, then the value
    return finally_step(arg(argc, argv, 0), arg(argc, argv, 1), g_value_thunk);
}
JsValue finally_catch(int argc, JsValue* argv) { // bound: on_finally, then the reason
    return finally_step(arg(argc, argv, 0), arg(argc, argv, 1), g_thrower_thunk);
}
JsFunction* g_finally_then = nullptr;
JsFunction* g_finally_catch = nullptr;

JsValue proto_finally(int argc, JsValue* argv) {
    JsValue t = this_val();
    if (!is_obj(t)) qor_throw_type_error("Method Promise.prototype.finally called on incompatible receiver %s",
                                         describe_for_error(t).c_str());
    JsValue on_finally = arg(argc, argv, 0);
    if (on_finally.tag != JS_FUNCTION) return invoke_then(t, on_finally, on_finally);
    Owned then_fn(fn_bind_args(g_finally_then, 1, &on_finally));
    Owned catch_fn(fn_bind_args(g_finally_catch, 1, &on_finally));
    return invoke_then(t, then_fn.v, catch_fn.v);
}

JsValue static_resolve(int argc, JsValue* argv) {
    return promise_resolve_value(proto_for(this_val()), arg(argc, argv, 0));
}

JsValue static_reject(int argc, JsValue* argv) {
    JsPromiseObj* p = promise_alloc(proto_for(this_val()));
    Owned pv(obj_value(p));
    reject_promise(p, arg(argc, argv, 0));
    return pv.take();
}

// ---- combinators ----
//
// all, allSettled and any keep a record array: [values, remaining count, result promise, called flags];
// each element's functions are bound to the record and the element's index.

enum { REC_VALUES, REC_REMAINING, REC_PROMISE, REC_CALLED, REC_SIZE };

JsValue rec_get(JsValue rec, int i) { return static_cast<JsArray*>(rec.as.obj)->elems[i]; } // borrowed

// Counts one element down; true when it was the last.
bool rec_count_down(JsValue rec) {
    JsArray* a = static_cast<JsArray*>(rec.as.obj);
    a->elems[REC_REMAINING].as.num -= 1;
    return a->elems[REC_REMAINING].as.num == 0;
}

// Marks element i as settled; false when it already was.
bool rec_first_call(JsValue rec, uint32_t i) {
    JsValue flags = rec_get(rec, REC_CALLED);
    Owned f(js_obj_get(flags, js_mk_num(i)));
    if (js_truthy(f.v)) return false;
    qor_set_index(flags, i, js_mk_bool(1));
    return true;
}

JsValue settled_entry(bool fulfilled, JsValue v) {
    Owned o(qor_obj_new());
    qor_set(o.v, "status", str_js(fulfilled ? "fulfilled" : "rejected"));
    qor_set(o.v, fulfilled ? "value" : "reason", js_clone_value(v));
    return o.take();
}

enum Combinator { C_ALL, C_ALL_SETTLED, C_ANY };

JsValue aggregate_error(JsValue errors);

void finish_combinator(Combinator c, JsValue rec) {
    JsPromiseObj* p = as_promise(rec_get(rec, REC_PROMISE));
    JsValue values = rec_get(rec, REC_VALUES);
    if (c == C_ANY) {
        Owned e(aggregate_error(values));
        reject_promise(p, e.v);
    } else {
        resolve_promise(p, values);
    }
}

// Element functions, bound to (record, index): the value or reason comes third.
template <Combinator C, bool Fulfilled>
JsValue element_fn(int argc, JsValue* argv) {
    JsValue rec = arg(argc, argv, 0);
    uint32_t i = (uint32_t)arg(argc, argv, 1).as.num;
    JsValue v = arg(argc, argv, 2);
    if (!rec_first_call(rec, i)) return JsValue();
    JsValue stored = C == C_ALL_SETTLED ? settled_entry(Fulfilled, v) : js_clone_value(v);
    qor_set_index(rec_get(rec, REC_VALUES), i, stored);
    if (rec_count_down(rec)) finish_combinator(C, rec);
    return JsValue();
}

struct CombinatorState {
    Combinator c;
    JsValue rec;
    JsValue resolve_fn; // the result's resolving functions (fresh)
    JsValue reject_fn;
    JsObject* proto;
    uint32_t index;
    JsFunction* on_ok;
    JsFunction* on_fail;
};

bool combinator_step(void* ctx, JsValue value) {
    CombinatorState* s = static_cast<CombinatorState*>(ctx);
    Owned next(promise_resolve_value(s->proto, value));
    uint32_t i = s->index++;
    JsArray* a = static_cast<JsArray*>(s->rec.as.obj);
    a->elems[REC_REMAINING].as.num += 1;
    qor_set_index(rec_get(s->rec, REC_VALUES), i, JsValue());
    JsValue bound_args[2] = {s->rec, js_mk_num(i)};
    Owned ok(s->on_ok ? fn_bind_args(s->on_ok, 2, bound_args) : js_clone_value(s->resolve_fn));
    Owned fail(s->on_fail ? fn_bind_args(s->on_fail, 2, bound_args) : js_clone_value(s->reject_fn));
    Owned r(invoke_then(next.v, ok.v, fail.v));
    return true;
}

JsFunction* g_elem_fns[3][2];

JsValue run_combinator(Combinator c, int argc, JsValue* argv) {
    JsObject* proto = proto_for(this_val());
    JsPromiseObj* p = promise_alloc(proto);
    Owned pv(obj_value(p));
    Resolvers rs;
    make_resolvers(p, &rs);
    JsValue slots[REC_SIZE] = {qor_arr_new(), js_mk_num(1), pv.v, qor_arr_new()};
    Owned rec(qor_arr_from(REC_SIZE, slots));
    js_dispose_value(&slots[REC_VALUES]);
    js_dispose_value(&slots[REC_CALLED]);
    CombinatorState s{c, rec.v, rs.resolve, rs.reject, proto, 0, nullptr, nullptr};
    if (c == C_ALL) s.on_ok = g_elem_fns[C_ALL][1];
    if (c == C_ALL_SETTLED) s.on_ok = g_elem_fns[C_ALL_SETTLED][1], s.on_fail = g_elem_fns[C_ALL_SETTLED][0];
    if (c == C_ANY) s.on_fail = g_elem_fns[C_ANY][0];
    try {
        qor_iterate(arg(argc, argv, 0), combinator_step, &s);
        // the initial count of one keeps the result pending until every element is attached
        if (rec_count_down(rec.v)) finish_combinator(c, rec.v);
    } catch (const std::exception& e) {
        Owned reason(js_catch_value(e));
        Owned r(js_call_n(rs.reject, 1, &reason.v));
    }
    return pv.take();
}

JsValue static_all(int argc, JsValue* argv) { return run_combinator(C_ALL, argc, argv); }
JsValue static_all_settled(int argc, JsValue* argv) { return run_combinator(C_ALL_SETTLED, argc, argv); }
JsValue static_any(int argc, JsValue* argv) { return run_combinator(C_ANY, argc, argv); }

JsValue static_race(int argc, JsValue* argv) {
    JsObject* proto = proto_for(this_val());
    JsPromiseObj* p = promise_alloc(proto);
    Owned pv(obj_value(p));
    Resolvers rs;
    make_resolvers(p, &rs);
    struct Race {
        JsObject* proto;
        JsValue resolve_fn;
        JsValue reject_fn;
    } race{proto, rs.resolve, rs.reject};
    try {
        qor_iterate(arg(argc, argv, 0), [](void* ctx, JsValue v) {
            Race* r = static_cast<Race*>(ctx);
            Owned next(promise_resolve_value(r->proto, v));
            Owned t(invoke_then(next.v, r->resolve_fn, r->reject_fn));
            return true;
        }, &race);
    } catch (const std::exception& e) {
        Owned reason(js_catch_value(e));
        Owned r(js_call_n(rs.reject, 1, &reason.v));
    }
    return pv.take();
}

// ---- AggregateError ----

JsValue make_aggregate(JsObject* proto, JsValue errors, JsValue message, JsValue options) {
    Owned e(error_new_with_proto(proto, message, options));
    Owned list(qor_arr_new());
    qor_iterate(errors, [](void* ctx, JsValue v) {
        qor_arr_push(*static_cast<JsValue*>(ctx), js_clone_value(v));
        return true;
    }, &list.v);
    obj_define(e.v.as.obj, atom_of_cstr("errors", 6), list.take(), QOR_PROP_HIDDEN);
    return e.take();
}

JsValue aggregate_error(JsValue errors) {
    Owned msg(str_js("All promises were rejected"));
    return make_aggregate(proto_obj(QOR_PROTO_AGGREGATE_ERROR), errors, msg.v, JsValue());
}

JsValue aggregate_call(int argc, JsValue* argv) {
    return make_aggregate(proto_obj(QOR_PROTO_AGGREGATE_ERROR), arg(argc, argv, 0), arg(argc, argv, 1), arg(argc, argv, 2));
}
JsValue aggregate_hook(JsObject* proto, int argc, JsValue* argv) {
    return make_aggregate(proto, arg(argc, argv, 0), arg(argc, argv, 1), arg(argc, argv, 2));
}

JsFunction* internal_fn(JsNativeFn fn, int length) {
    JsFunction* f = fn_new_native(fn, ATOM___empty, length, false);
    immortalize(f);
    return f;
}

} // namespace

// ---- internal API ----

void promise_visit(JsPromiseObj* p, void (*fn)(JsCell*, void*), void* ctx) {
    if (p->result.tag >= JS_STRING) fn(p->result.as.cell, ctx);
    for (PromiseReaction* r = p->reactions; r; r = r->next) {
        if (r->on_fulfilled.tag >= JS_STRING) fn(r->on_fulfilled.as.cell, ctx);
        if (r->on_rejected.tag >= JS_STRING) fn(r->on_rejected.as.cell, ctx);
        if (r->derived.tag >= JS_STRING) fn(r->derived.as.cell, ctx);
    }
}

void promise_free_reactions(JsPromiseObj* p) { // the values were released by visit_children
    PromiseReaction* r = p->reactions;
    p->reactions = nullptr;
    while (r) {
        PromiseReaction* n = r->next;
        rt_free(r, sizeof(PromiseReaction));
        r = n;
    }
}

bool qor_is_promise(JsValue v) { return is_promise(v); }

QorPromiseState qor_promise_state(JsValue p, JsValue* result) {
    if (!is_promise(p)) {
        *result = JsValue();
        return QOR_PROMISE_PENDING;
    }
    *result = as_promise(p)->result;
    return (QorPromiseState)as_promise(p)->state;
}

JsValue qor_promise_new() {
    rt_ensure_init();
    return obj_value(promise_alloc(proto_obj(QOR_PROTO_PROMISE)));
}

void qor_promise_resolve(JsValue p, JsValue v) {
    if (is_promise(p)) resolve_promise(as_promise(p), v);
}

void qor_promise_reject(JsValue p, JsValue reason) {
    if (is_promise(p)) reject_promise(as_promise(p), reason);
}

void qor_microtasks_run() {
    while (!g_jobs.empty()) {
        Job j = g_jobs.front();
        g_jobs.pop_front();
        struct Release {
            Job& j;
            ~Release() {
                js_dispose_value(&j.handler);
                js_dispose_value(&j.derived);
                js_dispose_value(&j.argument);
            }
        } release{j};
        run_job(j);
    }
}

bool qor_microtasks_pending() { return !g_jobs.empty(); }

void qor_microtask_enqueue(JsValue fn) { enqueue(JOB_CALLBACK, fn, JsValue(), JsValue()); }

JsValue qor_promise_take_unhandled() {
    while (!g_maybe_unhandled.empty()) {
        JsValue p = g_maybe_unhandled.front();
        g_maybe_unhandled.erase(g_maybe_unhandled.begin());
        if (!as_promise(p)->handled) {
            // the rest are reported (or forgotten) by later calls
            return p;
        }
        js_dispose_value(&p);
    }
    return JsValue();
}

// Binds target to leading arguments (this undefined): named "", as long as the target.
JsValue fn_bind_anonymous(JsFunction* target, int nargs, JsValue* args);
namespace {
JsValue fn_bind_args(JsFunction* target, int nargs, JsValue* args) { return fn_bind_anonymous(target, nargs, args); }
} // namespace

void init_promises() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);
    JsObject* pp = obj_new_plain(op);
    JsFunction* ctor = make_ctor("Promise", 1, promise_call, promise_hook, QOR_PROTO_PROMISE, pp);
    g_promise_ctor = ctor;
    static const MethodDef proto_methods[] = {
        {"catch", proto_catch, 1},
        {"finally", proto_finally, 1},
        {nullptr, nullptr, 0},
    };
    g_then_fn = define_method_atom(pp, ATOM_then, proto_then, 2, nullptr);
    define_methods(pp, proto_methods);
    obj_define(pp, sym_atom(SYM_toStringTag), str_js("Promise"), QOR_PROP_CONFIGURABLE);
    static const MethodDef statics[] = {
        {"resolve", static_resolve, 1}, {"reject", static_reject, 1}, {"all", static_all, 1},
        {"allSettled", static_all_settled, 1}, {"any", static_any, 1}, {"race", static_race, 1},
        {nullptr, nullptr, 0},
    };
    define_methods(ctor, statics);
    register_global("Promise", obj_value(ctor), -1);

    g_resolve_fn = internal_fn(resolving_resolve, 1);
    g_reject_fn = internal_fn(resolving_reject, 1);
    g_value_thunk = internal_fn(finally_value_thunk, 0);
    g_thrower_thunk = internal_fn(finally_thrower_thunk, 0);
    g_finally_then = internal_fn(finally_then, 1);
    g_finally_catch = internal_fn(finally_catch, 1);
    g_elem_fns[C_ALL][1] = internal_fn(element_fn<C_ALL, true>, 1);
    g_elem_fns[C_ALL_SETTLED][1] = internal_fn(element_fn<C_ALL_SETTLED, true>, 1);
    g_elem_fns[C_ALL_SETTLED][0] = internal_fn(element_fn<C_ALL_SETTLED, false>, 1);
    g_elem_fns[C_ANY][0] = internal_fn(element_fn<C_ANY, false>, 1);

    // AggregateError(errors, message, options)
    JsObject* ep = proto_obj(QOR_PROTO_ERROR);
    JsObject* ap = obj_new_plain(ep);
    JsFunction* agg = make_ctor("AggregateError", 2, aggregate_call, aggregate_hook, QOR_PROTO_AGGREGATE_ERROR, ap);
    obj_set_proto(agg, g_realm.globals[QOR_G_Error].as.obj, false);
    define_value(ap, "name", str_js("AggregateError"), QOR_PROP_HIDDEN);
    define_value(ap, "message", str_value(str_empty()), QOR_PROP_HIDDEN);
    register_global("AggregateError", obj_value(agg), -1);
}
