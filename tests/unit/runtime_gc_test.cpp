// The cycle collector: garbage cycles through every kind of cell that holds references are freed; cycles
// that something outside still reaches (a C++ owner, the global object, the `this` slot, a live object)
// survive whole; freeing runs no JavaScript.
#include "runtime_test_util.h"

namespace {

using namespace rt_test;

JsValue noop(int, JsValue*) { return JsValue(); }

void put(JsValue obj, const char* key, JsValue v) { qor_set(obj, key, js_clone_value(v)); } // v borrowed

// Each builder makes a structure that holds a reference cycle and returns one of its cells (fresh).
JsValue self_object() {
    JsValue o = js_obj_new();
    put(o, "self", o);
    return o;
}
JsValue linked_pair() {
    JsValue a = js_obj_new();
    JsOwned b = JsOwned::from_value(js_obj_new());
    put(b.borrow(), "prev", a);
    put(a, "next", b.borrow());
    qor_set(a, "label", js_add(JS_STR("pair "), JS_NUM(7))); // a string owned only by the cycle
    return a;
}
JsValue array_holding_itself() {
    JsValue a = js_arr_new();
    qor_set_index(a, 0, js_clone_value(a));
    return a;
}
JsValue object_and_array() {
    JsValue o = js_obj_new();
    JsOwned list = JsOwned::from_value(js_arr_new());
    qor_set_index(list.borrow(), 3, js_clone_value(o));
    put(o, "list", list.borrow());
    return o;
}
JsValue function_property() {
    JsValue f = js_native_fn(noop, "f", 0);
    put(f, "me", f);
    return f;
}
JsValue function_and_prototype() { // F.prototype.constructor === F
    JsValue f = js_native_fn(noop, "F", 0);
    JsOwned proto = get(f, "prototype");
    return f;
}
JsValue class_instances() { // two instances of one class that point at each other
    JsOwned ctor = JsOwned::from_value(js_native_fn(noop, "Peer", 0));
    JsOwned a = JsOwned::from_value(qor_construct(ctor.borrow(), 0, nullptr));
    JsOwned b = JsOwned::from_value(qor_construct(ctor.borrow(), 0, nullptr));
    put(a.borrow(), "other", b.borrow());
    put(b.borrow(), "other", a.borrow());
    return a.release();
}
JsValue bound_function() { // o.handler = f.bind(o)
    JsOwned f = JsOwned::from_value(js_native_fn(noop, "handle", 0));
    JsValue o = js_obj_new();
    JsOwned bound = call(f.borrow(), "bind", {o});
    put(o, "handler", bound.borrow());
    return o;
}
JsValue bound_argument() { // f.bind(null, o) kept in o
    JsOwned f = JsOwned::from_value(js_native_fn(noop, "handle", 0));
    JsValue o = js_obj_new();
    JsOwned bound = call(f.borrow(), "bind", {JS_NULL(), o});
    put(o, "handler", bound.borrow());
    return o;
}
JsValue map_value() {
    JsValue m = construct("Map").release();
    JsOwned r = call(m, "set", {JS_STR("me"), m});
    return m;
}
JsValue map_key() {
    JsValue o = js_obj_new();
    JsOwned m = construct("Map");
    JsOwned r = call(m.borrow(), "set", {o, JS_NUM(1)});
    put(o, "index", m.borrow());
    return o;
}
JsValue set_of_itself() {
    JsValue s = construct("Set").release();
    JsOwned r = call(s, "add", {s});
    return s;
}
JsValue map_iterator() { // the map holds an iterator over itself
    JsValue m = construct("Map").release();
    JsOwned it = call(m, "entries");
    JsOwned r = call(m, "set", {JS_STR("it"), it.borrow()});
    return m;
}
JsValue accessor_pair() { // o's getter is a function that holds o
    JsValue o = js_obj_new();
    JsOwned g = JsOwned::from_value(js_native_fn(noop, "get", 0));
    put(g.borrow(), "owner", o);
    qor_define_accessor(o, qor_atom("x"), g.clone().release(), JsValue(), QOR_PROP_DEFAULT);
    return o;
}
JsValue wrapper_object() { // new String("s") with a property back to itself
    JsOwned ctor = global("String");
    JsValue w = qor_construct(ctor.borrow(), 1, std::vector<JsValue>{JS_STR("s")}.data());
    put(w, "self", w);
    return w;
}
JsValue big_table() { // more properties than the linear scan: the hashed table
    JsValue o = js_obj_new();
    for (int i = 0; i < 40; ++i) {
        std::string k = "k" + std::to_string(i);
        put(o, k.c_str(), o);
    }
    return o;
}

// Closures hold the cells of their captured variables; a cell holds its variable's value.
JsValue recursive_inner_function() { // function walk() { ... walk() ... } inside another function
    JsVar walk;
    walk = js_closure(noop, "walk", 0, walk.box());
    return walk.clone().release();
}
JsValue object_with_closure_over_itself() { // const self = { get: () => self }
    JsVar self;
    self = js_obj_new();
    qor_set(self.borrow(), "get", js_closure(noop, "get", 0, self.box()));
    return self.clone().release();
}
JsValue loop_closures() { // closures made in a loop, each with its own cell, in an array they all see
    JsVar list;
    list = js_arr_new();
    for (int i = 0; i < 3; ++i) {
        JsVar item;
        item = JS_NUM(i);
        qor_set_index(list.borrow(), (uint32_t)i, js_closure(noop, "at", 0, item.box(), list.box()));
    }
    return list.clone().release();
}
JsValue pending_promise() { // p.then(() => p), never settled
    JsVar p;
    p = qor_promise_new();
    JsOwned handler = JsOwned::from_value(js_closure(noop, "h", 0, p.box()));
    JsOwned derived = call(p.borrow(), "then", {handler.borrow()});
    return p.clone().release();
}
JsValue settled_promise() { // a promise fulfilled with an object that holds it
    JsOwned p = JsOwned::from_value(qor_promise_new());
    JsOwned o = JsOwned::from_value(js_obj_new());
    put(o.borrow(), "promise", p.borrow());
    qor_promise_resolve(p.borrow(), o.borrow());
    return p.release();
}
JsValue typed_view() { // buffer.view = new Uint8Array(buffer)
    JsOwned buffer = JsOwned::from_value(qor_array_buffer_new(64));
    JsValue view = qor_typed_array_new(QOR_TA_UINT8, buffer.borrow(), 0, 64, JsValue());
    put(buffer.borrow(), "view", view);
    return view;
}
JsValue regexp_property() {
    JsOwned ctor = global("RegExp");
    JsValue re = qor_construct(ctor.borrow(), 1, std::vector<JsValue>{JS_STR("a+b")}.data());
    put(re, "self", re);
    return re;
}

struct CycleCase {
    const char* name;
    JsValue (*build)();
};
const CycleCase kCycles[] = {
    {"object referring to itself", self_object},
    {"doubly linked pair", linked_pair},
    {"array holding itself", array_holding_itself},
    {"object and its array", object_and_array},
    {"function with a property", function_property},
    {"function and its prototype", function_and_prototype},
    {"class instances", class_instances},
    {"bound this", bound_function},
    {"bound argument", bound_argument},
    {"map value", map_value},
    {"map key", map_key},
    {"set", set_of_itself},
    {"map iterator", map_iterator},
    {"accessor", accessor_pair},
    {"wrapper object", wrapper_object},
    {"hashed property table", big_table},
    {"recursive inner function", recursive_inner_function},
    {"closure over its object", object_with_closure_over_itself},
    {"closures made in a loop", loop_closures},
    {"pending promise", pending_promise},
    {"settled promise", settled_promise},
    {"typed array and buffer", typed_view},
    {"regular expression", regexp_property},
};

TEST(RuntimeGc, GarbageCyclesAreFreed) {
    for (const CycleCase& c : kCycles) {
        { JsOwned warm = JsOwned::from_value(c.build()); } // atoms and caches the case needs, once
        qor_gc_collect();
        long base = live_blocks();
        for (int i = 0; i < 3; ++i) JsOwned dropped = JsOwned::from_value(c.build());
        EXPECT_GT(live_blocks(), base) << c.name << ": reference counting alone frees nothing";
        qor_gc_collect();
        EXPECT_EQ(live_blocks(), base) << c.name;
    }
}

TEST(RuntimeGc, CyclesStillReachedSurviveWhole) {
    for (const CycleCase& c : kCycles) {
        JsOwned kept = JsOwned::from_value(c.build());
        qor_gc_collect();
        long held = live_blocks();
        { JsOwned garbage = JsOwned::from_value(c.build()); }
        qor_gc_collect();
        EXPECT_EQ(live_blocks(), held) << c.name << ": the kept cycle lost cells, or the dropped one stayed";
    }
}

// A ring of objects held through one node, by each kind of outside owner; the ring is read after the
// collection, then freed once the owner lets go.
JsValue make_ring(int n) {
    JsOwned first = JsOwned::from_value(js_obj_new());
    JsOwned cur = first;
    for (int i = 0; i < n; ++i) {
        qor_set(cur.borrow(), "i", JS_NUM(i));
        qor_set(cur.borrow(), "name", js_add(JS_STR("node "), JS_NUM(i)));
        JsOwned next = i + 1 < n ? JsOwned::from_value(js_obj_new()) : first;
        put(cur.borrow(), "next", next.borrow());
        cur = next;
    }
    return first.release();
}
void expect_ring(JsValue first, int n, const char* owner) {
    JsOwned cur = JsOwned::from_borrowed(first);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(get(cur.borrow(), "i").borrow().as.num, i) << owner;
        ASSERT_EQ(text(get(cur.borrow(), "name").borrow()), "node " + std::to_string(i)) << owner;
        cur = get(cur.borrow(), "next");
    }
    EXPECT_EQ(cur.borrow().as.cell, first.as.cell) << owner;
}

void rings_with_each_owner() {
    const int n = 1000;
    static JsOwned module_variable; // a global of a generated program
    module_variable = make_ring(n);
    qor_gc_collect();
    expect_ring(module_variable.borrow(), n, "static owner");
    module_variable = JS_UNDEFINED();

    JsOwned holder = JsOwned::from_value(js_obj_new()); // a live object that is no candidate
    {
        JsOwned ring = JsOwned::from_value(make_ring(n));
        put(holder.borrow(), "ring", ring.borrow());
    }
    qor_gc_collect();
    expect_ring(get(holder.borrow(), "ring").borrow(), n, "live object");
    holder = JS_UNDEFINED();

    qor_set(qor_global_object(), "ringForTest", make_ring(n)); // an immortal cell
    qor_gc_collect();
    expect_ring(get(qor_global_object(), "ringForTest").borrow(), n, "global object");
    JsOwned deleted = JsOwned::from_value(js_delete(qor_global_object(), JS_STR("ringForTest")));

    JsOwned ring = JsOwned::from_value(make_ring(n));
    JsValue saved = js_rt_this;
    js_rt_this = ring.borrow(); // a method running on the ring, whose caller has dropped it
    ring = JS_UNDEFINED();
    qor_gc_collect();
    expect_ring(js_rt_this, n, "this slot");
    JsOwned back = JsOwned::from_borrowed(js_rt_this);
    js_rt_this = saved;
}

TEST(RuntimeGc, OutsideOwnersKeepCyclesAlive) {
    rings_with_each_owner(); // once for the atoms and tables it needs
    qor_gc_collect();
    long base = live_blocks();
    rings_with_each_owner();
    qor_gc_collect();
    EXPECT_EQ(live_blocks(), base);
}

// After an exception the `this` and callee slots may still name a cell that has been freed: a collection
// compares them with the cells it examines and never reads through them.
TEST(RuntimeGc, StaleSlotsAreNeverRead) {
    JsValue saved_this = js_rt_this, saved_callee = js_rt_callee;
    js_rt_this = js_mk_cell(JS_OBJECT, reinterpret_cast<JsCell*>(uintptr_t(16))); // an unmapped address
    js_rt_callee = js_mk_cell(JS_FUNCTION, reinterpret_cast<JsCell*>(uintptr_t(32)));
    { JsOwned garbage = JsOwned::from_value(linked_pair()); }
    qor_gc_collect();
    js_rt_this = saved_this;
    js_rt_callee = saved_callee;
}

int g_calls = 0;
JsValue counting(int, JsValue*) {
    ++g_calls;
    return JS_STR("called");
}
int g_finalized = 0;
const QorHostClass kCounted = {"Counted", [](void*) { ++g_finalized; }, nullptr, nullptr, nullptr};

TEST(RuntimeGc, FreeingRunsNoJavaScript) {
    g_calls = 0;
    g_finalized = 0;
    {
        JsOwned o = JsOwned::from_value(js_obj_new());
        JsOwned f = JsOwned::from_value(js_native_fn(counting, "counting", 0));
        put(f.borrow(), "owner", o.borrow());
        qor_define_accessor(o.borrow(), qor_atom("x"), f.clone().release(), f.clone().release(), QOR_PROP_DEFAULT);
        put(o.borrow(), "toString", f.borrow());
        put(o.borrow(), "valueOf", f.borrow());
        JsOwned host = JsOwned::from_value(qor_host_object_new(&kCounted, nullptr, JS_NULL()));
        put(host.borrow(), "o", o.borrow());
        put(o.borrow(), "host", host.borrow());
    }
    qor_gc_collect();
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(g_finalized, 1);
}

TEST(RuntimeGc, LongCyclesFreeWithoutDeepStacks) {
    { JsOwned warm = JsOwned::from_value(linked_pair()); }
    qor_gc_collect();
    long base = live_blocks();
    {
        JsOwned head = JsOwned::from_value(js_obj_new());
        JsOwned tail = head;
        for (int i = 0; i < 1000000; ++i) {
            JsOwned node = JsOwned::from_value(js_obj_new());
            put(node.borrow(), "prev", tail.borrow());
            put(tail.borrow(), "next", node.borrow());
            tail = node;
        }
    }
    EXPECT_GT(live_blocks(), base + 1000000);
    qor_gc_collect();
    EXPECT_EQ(live_blocks(), base);
}

TEST(RuntimeGc, AllocationKeepsCycleLoopsBounded) {
    { JsOwned warm = JsOwned::from_value(linked_pair()); }
    qor_gc_collect();
    long base = live_blocks();
    long peak = base;
    for (int i = 0; i < 300000; ++i) {
        JsOwned pair = JsOwned::from_value(linked_pair());
        if (live_blocks() > peak) peak = live_blocks();
    }
    // 300,000 pairs hold 900,000 blocks; the collector runs as the heap grows
    EXPECT_LT(peak - base, 300000);
    qor_gc_collect();
    EXPECT_EQ(live_blocks(), base);
}

} // namespace
