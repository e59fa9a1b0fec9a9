// Promises and the microtask queue: when reactions run, in which order, what the combinators settle with,
// which rejections count as unhandled, and that settled chains leave nothing allocated.
#include "runtime_test_util.h"

namespace {

using namespace rt_test;

// Shared log that handlers append to. drain clears it before running the queue, and tests compare
// its order.
std::vector<std::string> g_log;

// A handler that logs "<tag>:<value>" and returns its argument; the tag is the function's own name.
JsValue logging(int argc, JsValue* argv) {
    // The tag comes from the running function's own name, so one C function serves every handler
    // built by handler().
    std::string tag = qor_function_name(qor_callee());
    g_log.push_back(tag + ":" + (argc > 0 ? text(argv[0]) : "-"));
    // Returns a copy of its argument so the value passes down the chain; for example, a1 receives
    // 1 and hands 1 on to a2.
    return argc > 0 ? js_clone_value(argv[0]) : JsValue();
}
JsValue throwing(int argc, JsValue* argv) {
    (void)argc;
    (void)argv;
    // Throwing inside a reaction must reject the promise that then returned.
    js_throw(qor_error_new(QOR_RANGE_ERROR, "from a handler"));
}
JsOwned handler(const char* tag) { return JsOwned::from_value(js_native_fn(logging, tag, 1)); }

// Passes both a fulfil and a reject handler. r defaults to an empty JsValue, which acts as no
// rejection handler.
JsOwned then(JsValue p, JsValue f, JsValue r = JsValue()) { return call(p, "then", {f, r}); }
JsOwned resolved(JsValue v) { return call_static("Promise", "resolve", {v}); }
JsOwned rejected(JsValue v) { return call_static("Promise", "reject", {v}); }

// Errors print as their text ("RangeError: from a handler"), and other results as JSON, so a
// string reason shows quoted ("\"late\"").
std::string state(JsValue p) {
    JsValue r;
    switch (qor_promise_state(p, &r)) {
    case QOR_PROMISE_PENDING: return "pending";
    case QOR_PROMISE_FULFILLED: return "fulfilled " + json(r);
    default: return "rejected " + (qor_is_error(r) ? text(r) : json(r));
    }
}

// Runs the microtask queue until it is empty and returns the log joined by single spaces.
std::string drain() {
    g_log.clear();
    qor_microtasks_run();
    std::string out;
    for (const std::string& s : g_log) out += (out.empty() ? "" : " ") + s;
    return out;
}

TEST(RuntimePromise, ReactionsRunInJobOrder) {
    JsOwned a = resolved(num(1).borrow());
    JsOwned a1 = then(a.borrow(), handler("a1").borrow());
    JsOwned a2 = then(a1.borrow(), handler("a2").borrow());
    // resolving with a promise takes two more jobs than resolving with a value
    JsOwned b = resolved(num(10).borrow());
    JsOwned b1 = then(b.borrow(), JsOwned::from_value(js_native_fn([](int, JsValue*) -> JsValue {
                                       g_log.push_back("b1");
                                       return call_static("Promise", "resolve", {JS_NUM(11)}).release();
                                   })).borrow());
    JsOwned b2 = then(b1.borrow(), handler("b2").borrow());
    JsOwned c = then(resolved(num(20).borrow()).borrow(), handler("c1").borrow());
    JsOwned c2 = then(then(c.borrow(), handler("c2").borrow()).borrow(), handler("c3").borrow());
    JsOwned c4 = then(c2.borrow(), handler("c4").borrow());
    EXPECT_TRUE(g_log.empty()); // nothing runs before the queue does
    // a1, b1 and c1 are queued first. b1 returns a promise, which costs one job to call its then
    // and another to resolve b1. So b2 runs after c3, and c4, queued by c3, comes last.
    EXPECT_EQ(drain(), "a1:1 b1 c1:20 a2:1 c2:20 c3:20 b2:11 c4:20");
    EXPECT_EQ(state(b2.borrow()), "fulfilled 11");
}

TEST(RuntimePromise, ThrowsRejectAndRejectionsPassThrough) {
    JsOwned t = JsOwned::from_value(js_native_fn(throwing, "throwing", 1));
    JsOwned p = then(resolved(num(1).borrow()).borrow(), t.borrow());
    // p is rejected and this then has no rejection handler, so "never" is skipped and skipped
    // rejects with the same reason.
    JsOwned skipped = then(p.borrow(), handler("never").borrow());
    JsOwned caught = call(skipped.borrow(), "catch", {handler("caught").borrow()});
    drain();
    EXPECT_EQ(state(p.borrow()), "rejected RangeError: from a handler");
    EXPECT_EQ(state(skipped.borrow()), "rejected RangeError: from a handler");
    EXPECT_EQ(g_log, std::vector<std::string>{"caught:RangeError: from a handler"});
    JsValue r;
    // The catch handler returned normally, so the promise from catch fulfils.
    EXPECT_EQ(qor_promise_state(caught.borrow(), &r), QOR_PROMISE_FULFILLED); // catch's handler returned normally

    // the executor's first call decides; a throw after it is ignored
    JsOwned once = construct("Promise", {JsOwned::from_value(js_native_fn([](int, JsValue* argv) -> JsValue {
                                             // The executor resolves with 1, then calls reject
                                             // with 2, then throws 3. The promise is already
                                             // resolved, so the last two are ignored.
                                             JsValue one = JS_NUM(1), two = JS_NUM(2);
                                             JsOwned r1 = JsOwned::from_value(js_call_n(argv[0], 1, &one));
                                             JsOwned r2 = JsOwned::from_value(js_call_n(argv[1], 1, &two));
                                             js_throw(JS_NUM(3));
                                         })).borrow()});
    // Settled without draining, because the constructor runs the executor at once.
    EXPECT_EQ(state(once.borrow()), "fulfilled 1");
    // a promise resolved with itself is rejected
    JsOwned self = construct("Promise", {JsOwned::from_value(js_native_fn([](int, JsValue*) -> JsValue {
                                             return JsValue();
                                         })).borrow()});
    qor_promise_resolve(self.borrow(), self.borrow());
    // Resolving a promise with itself rejects it at once with a TypeError.
    EXPECT_EQ(state(self.borrow()), "rejected TypeError: Chaining cycle detected for promise #<Promise>");
    drain();
    // Takes unhandled rejections until undefined comes back, leaving the runtime's list empty.
    JsOwned forget = JsOwned::from_value(qor_promise_take_unhandled());
    while (forget.borrow().tag != JS_UNDEFINED) forget = JsOwned::from_value(qor_promise_take_unhandled());
}

TEST(RuntimePromise, Combinators) {
    JsOwned values = JsOwned::from_value(qor_arr_new());
    qor_arr_push(values.borrow(), JS_NUM(1));
    qor_arr_push(values.borrow(), resolved(num(2).borrow()).release());
    JsOwned late = JsOwned::from_value(qor_promise_new());
    // The clone lets both the array and late hold the pending promise, so late can be rejected
    // later.
    qor_arr_push(values.borrow(), late.clone().release());

    JsOwned all = call_static("Promise", "all", {values.borrow()});
    JsOwned settled = call_static("Promise", "allSettled", {values.borrow()});
    JsOwned race = call_static("Promise", "race", {values.borrow()});
    drain();
    // all waits on late. race settles with 1, because the plain value's reaction is queued ahead
    // of the others.
    EXPECT_EQ(state(all.borrow()), "pending");
    EXPECT_EQ(state(race.borrow()), "fulfilled 1");
    qor_promise_reject(late.borrow(), JS_STR("late"));
    drain();
    // Rejecting late rejects all with "late", while allSettled records a status for each of the
    // three inputs in order.
    EXPECT_EQ(state(all.borrow()), "rejected \"late\"");
    EXPECT_EQ(state(settled.borrow()), "fulfilled [{\"status\":\"fulfilled\",\"value\":1},"
                                       "{\"status\":\"fulfilled\",\"value\":2},{\"status\":\"rejected\",\"reason\":\"late\"}]");

    JsOwned empty = JsOwned::from_value(qor_arr_new());
    JsOwned all_empty = call_static("Promise", "all", {empty.borrow()});
    JsOwned any_empty = call_static("Promise", "any", {empty.borrow()});
    JsOwned fails = JsOwned::from_value(qor_arr_new());
    qor_arr_push(fails.borrow(), rejected(num(1).borrow()).release());
    qor_arr_push(fails.borrow(), rejected(num(2).borrow()).release());
    JsOwned any = call_static("Promise", "any", {fails.borrow()});
    drain();
    // all of an empty list fulfils with []. any of an empty list rejects with an AggregateError.
    EXPECT_EQ(state(all_empty.borrow()), "fulfilled []");
    EXPECT_EQ(state(any_empty.borrow()), "rejected AggregateError: All promises were rejected");
    JsValue err;
    qor_promise_state(any.borrow(), &err);
    // any, when every input rejects, collects the reasons in input order: [1,2].
    EXPECT_EQ(json(get(err, "errors").borrow()), "[1,2]");
    // a string is iterable; a number is not
    EXPECT_EQ(state(call_static("Promise", "all", {JS_STR("ab")}).borrow()), "pending");
    drain();
    JsOwned bad = call_static("Promise", "all", {JS_NUM(5)});
    // rfind at position 0 only checks the "rejected TypeError: " prefix, leaving the message tail
    // unpinned.
    EXPECT_EQ(state(bad.borrow()).rfind("rejected TypeError: ", 0), 0u);
    drain();
    for (JsOwned u = JsOwned::from_value(qor_promise_take_unhandled()); u.borrow().tag != JS_UNDEFINED;
         u = JsOwned::from_value(qor_promise_take_unhandled())) {
    }
}

TEST(RuntimePromise, UnhandledRejectionsAreThoseWithoutHandlerWhenTheQueueRunsDry) {
    JsOwned handled_later = rejected(str("a").borrow());
    JsOwned never = rejected(str("b").borrow());
    JsOwned handled_now = rejected(str("c").borrow());
    JsOwned c = call(handled_now.borrow(), "catch", {handler("c").borrow()});
    // handled by a job that runs before the queue is dry
    qor_microtask_enqueue(JsOwned::from_value(js_native_fn([](int, JsValue*) -> JsValue {
                              return JsValue();
                          })).borrow());
    // A then with only a rejection handler, attached before the queue runs, marks handled_later as
    // handled.
    JsOwned h = then(handled_later.borrow(), JsValue(), handler("a").borrow());
    drain();
    JsOwned u = JsOwned::from_value(qor_promise_take_unhandled());
    // The only entry reported is the never promise itself, compared as the same object.
    EXPECT_EQ(u.borrow().as.obj, never.borrow().as.obj);
    // After that one, the list is empty.
    EXPECT_EQ(qor_promise_take_unhandled().tag, JS_UNDEFINED);
}

TEST(RuntimePromise, SettledChainsLeaveNothingAllocated) {
    JsOwned f = handler("f");
    auto run = [&]() {
        JsOwned p = resolved(num(0).borrow());
        // Builds a 1000-link chain. Each reassignment releases the previous link's reference.
        for (int i = 0; i < 1000; ++i) p = then(p.borrow(), f.borrow());
        JsOwned r = rejected(num(1).borrow());
        JsOwned caught = call(r.borrow(), "catch", {f.borrow()});
        JsOwned fin = call(caught.borrow(), "finally", {f.borrow()});
        JsOwned all = call_static("Promise", "all", {JsOwned::from_value(qor_arr_new()).borrow()});
        drain();
        EXPECT_EQ(qor_promise_take_unhandled().tag, JS_UNDEFINED); // lets go of the handled rejection
    };
    run(); // the first run interns the names it meets, which stay
    // Baseline taken after the warm-up run; the second identical run must return the live block
    // count to it.
    long base = live_blocks();
    run();
    EXPECT_EQ(live_blocks(), base);
}

} // namespace
