// Reference counting: owners, immortal literals, iterative freeing of very long chains, and loops that
// allocate and drop values without growing the heap.
#include "runtime_test_util.h"

namespace {

using namespace rt_test;

// Reference counts are compared against this starting value rather than a fixed number, so the
// test does not depend on what count a new object starts with.
TEST(RuntimeMemory, OwnersCountReferences) {
    JsOwned a = JsOwned::from_value(js_obj_new());
    uint32_t rc0 = a.borrow().as.cell->rc;
    {
        JsOwned b = a;           // copy: +1
        JsOwned c = a.clone();   // +1
        JsOwned d = std::move(c); // steals
        // b and the clone each added one reference and the move into d added none, so the count is
        // exactly two above rc0.
        EXPECT_EQ(a.borrow().as.cell->rc, rc0 + 2);
        // A moved-from owner holds undefined, so its destructor releases nothing.
        EXPECT_EQ(c.borrow().tag, JS_UNDEFINED);
    }
    // Leaving the block destroys b and d, and each gives back its reference.
    EXPECT_EQ(a.borrow().as.cell->rc, rc0);
    JsValue fresh = a.clone().release();
    EXPECT_EQ(a.borrow().as.cell->rc, rc0 + 1);
    js_dispose_value(&fresh);
    a = js_clone_value(a.borrow()); // self-assignment from a fresh clone is safe
    EXPECT_EQ(a.borrow().as.cell->rc, rc0);
    static JsOwned static_owner; // usable as a static, undefined until assigned
    EXPECT_EQ(static_owner.borrow().tag, JS_UNDEFINED);
}

TEST(RuntimeMemory, LiteralStringsAreImmortalAndInterned) {
    JsValue a = JS_STR("literal-key");
    JsValue b = JS_STR("literal-key");
    // Both uses of the literal resolve to one atom, so the text is interned rather than allocated
    // twice.
    EXPECT_EQ(a.as.str->atom, b.as.str->atom);
    for (int i = 0; i < 10; ++i) js_dispose_value(&a); // disposing a literal is harmless
    // The ten disposals left the literal readable, so its count is never taken to zero.
    EXPECT_EQ(text(JS_STR("literal-key")), "literal-key");
    const char* dynamic = "not-a-literal";
    JsOwned d = JsOwned::from_value(JS_STR(dynamic)); // a pointer gives a fresh string
    EXPECT_EQ(text(d.borrow()), "not-a-literal");
}

TEST(RuntimeMemory, MillionLongChainsFreeWithoutRecursion) {
    // The literal is interned before base is read, so it is not counted in the blocks measured
    // below.
    JsValue piece = JS_STR("0123456789012345678901234567890123456789"); // interned once, kept for good
    long base = live_blocks();
    {
        JsOwned head = JsOwned::from_value(js_obj_new());
        for (int i = 0; i < 1000000; ++i) {
            JsOwned node = JsOwned::from_value(js_obj_new());
            // Each new node takes ownership of the previous head through release(), so only head
            // owns the chain and one drop starts the whole release.
            js_obj_set(node.ptr(), "next", head.release());
            head = node.release();
        }
        // Each node is at least one block, so a million nodes must lift the count past base by a
        // million.
        EXPECT_GT(live_blocks(), base + 1000000);
    } // dropping the head frees the whole list
    EXPECT_EQ(live_blocks(), base);
    {
        JsOwned arr = JsOwned::from_value(js_arr_new());
        for (int i = 0; i < 1000000; ++i) {
            JsOwned inner = JsOwned::from_value(js_arr_new());
            // Arrays nest through element 0, the same million-deep chain as above built from
            // arrays instead of plain objects.
            js_obj_set_key(inner.ptr(), JS_NUM(0), arr.release());
            arr = inner.release();
        }
    }
    EXPECT_EQ(live_blocks(), base);
    {
        JsOwned s = JsOwned::from_value(JS_STR(""));
        for (int i = 0; i < 1000000; ++i) s = js_add(s.borrow(), piece);
        EXPECT_EQ(js_obj_get_q(s.borrow(), "length").as.num, 40000000);
    } // a million-node rope
    EXPECT_EQ(live_blocks(), base);
}

TEST(RuntimeMemory, AllocateAndDropLoopsKeepAFlatHeap) {
    struct Closure {
        // The closure returns a new reference to the value in its first captured cell, here the
        // object o.
        static JsValue f(int, JsValue*) { return js_clone_value(js_closure_env()[0]->v); }
    };
    // warm up the caches (atoms, for-in)
    auto round = [](int i) {
        JsOwned arr = JsOwned::from_value(js_arr_new());
        for (int k = 0; k < 1000; ++k) js_obj_set_key(arr.ptr(), JS_NUM(k), JS_NUM(k));
        JsOwned o = JsOwned::from_value(js_obj_new());
        js_obj_set(o.ptr(), "a", arr.clone().release());
        js_obj_set(o.ptr(), "s", js_add(JS_STR("x"), JS_NUM(i)));
        JsOwned joined = JsOwned::from_value(js_qor_cm1(arr.borrow(), JS_STR("join"), JS_STR(",")));
        JsOwned mapped = call(arr.borrow(), "slice", {JS_NUM(10), JS_NUM(20)});
        JsVar cell = JsOwned::from_borrowed(o.borrow());
        JsOwned fn = JsOwned::from_value(js_closure(Closure::f, "f", 0, cell.box()));
        JsOwned back = JsOwned::from_value(js_call(fn.borrow(), 0));
        JsOwned m = JsOwned::from_value(js_construct(Map, js_obj_new(), 0));
        JsOwned same = JsOwned::from_value(js_qor_cm2(m.borrow(), JS_STR("set"), o.borrow(), arr.borrow()));
        JsOwned e = JsOwned::from_value(js_construct(Error, js_obj_new(), 1, JS_STR("drop me")));
        try {
            js_throw(e.clone().release());
        } catch (const std::exception& ex) {
            JsOwned c = JsOwned::from_value(js_catch_value(ex));
        }
        JsOwned parsed = call_static("JSON", "parse", {JS_STR("{\"k\":[1,2,{\"z\":\"w\"}]}")});
        (void)parsed;
        int n = js_obj_key_count(o.borrow());
        for (int k = 0; k < n; ++k) JsOwned key = JsOwned::from_value(js_obj_key_at(o.borrow(), k));
    };
    // One round runs before base is read, so atoms, caches and for-in state that are filled once
    // are not counted as leaks.
    round(0);
    long base = live_blocks();
    for (int i = 0; i < 2000; ++i) round(i);
    js_obj_key_count(JS_UNDEFINED());
    // At most 8 extra blocks in total are allowed over 2000 rounds; the message prints the average
    // per round, so 2000 leaked blocks would print 1.
    EXPECT_LE(live_blocks(), base + 8) << "blocks leaked per round: " << (live_blocks() - base) / 2000.0;
}

} // namespace
