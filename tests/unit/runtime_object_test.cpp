// Objects and arrays: property order, the prototype chain, accessors, defineProperty/freeze, for-in keys,
// array length semantics and holes.
#include "runtime_test_util.h"
#include "runtime/core/rt_impl.h"

namespace {

using namespace rt_test;

// Serialises Object.keys to JSON so that key order can be compared as a single string.
std::string keys_of(JsValue o) { return json(call_static("Object", "keys", {o}).borrow()); }

// Walks the key_count/key_at pair the way a for-in loop does, so inherited enumerable keys appear
// as well as own ones.
std::string for_in_keys(JsValue o) {
    std::string out;
    int n = js_obj_key_count(o);
    for (int i = 0; i < n; ++i) {
        JsOwned k = JsOwned::from_value(js_obj_key_at(o, i));
        out += (i ? "," : "") + text(k.borrow());
    }
    return out;
}

// Canonical array indexes come first in ascending order, then string keys in insertion order; "01"
// is not canonical, -1 and 1.5 are not indexes, and 4294967295 is 2^32 - 1, one past the largest
// array index.
TEST(RuntimeObject, PropertyOrderIntegerKeysFirstThenInsertionOrder) {
    JsOwned o = JsOwned::from_value(js_obj_new());
    js_obj_set(o.ptr(), "b", JS_NUM(1));
    js_obj_set(o.ptr(), "10", JS_NUM(2));
    js_obj_set(o.ptr(), "a", JS_NUM(3));
    // The number 2 names the same property as the string "2", so it sorts with the integer keys.
    js_obj_set_key(o.ptr(), JS_NUM(2), JS_NUM(4));
    js_obj_set(o.ptr(), "01", JS_NUM(5)); // not an integer key
    js_obj_set_key(o.ptr(), JS_NUM(-1), JS_NUM(6));
    js_obj_set_key(o.ptr(), JS_NUM(1.5), JS_NUM(7));
    js_obj_set(o.ptr(), "4294967295", JS_NUM(8)); // beyond array indexes: a string key
    EXPECT_EQ(keys_of(o.borrow()), R"(["2","10","b","a","01","-1","1.5","4294967295"])");
    // deleting and re-adding moves a key to the end
    JsOwned k = str("b");
    js_delete(o.borrow(), k.borrow());
    js_obj_set(o.ptr(), "b", JS_NUM(9));
    EXPECT_EQ(keys_of(o.borrow()), R"(["2","10","a","01","-1","1.5","4294967295","b"])");
    // The number key 1.5 converts to the string "1.5" and finds the value stored under it.
    EXPECT_EQ(text(js_obj_get(o.borrow(), JS_NUM(1.5))), "7");
}

// 200 keys run past a small linear table, so lookups go through the index, and deletes must keep
// both the index and the key order right.
TEST(RuntimeObject, ManyPropertiesUseTheIndexAndKeepOrder) {
    JsOwned o = JsOwned::from_value(js_obj_new());
    for (int i = 0; i < 200; ++i) {
        std::string k = "k" + std::to_string(i);
        js_obj_set(o.ptr(), k.c_str(), JS_NUM(i));
    }
    for (int i = 0; i < 200; i += 7) {
        std::string k = "k" + std::to_string(i);
        EXPECT_EQ(js_obj_get_q(o.borrow(), k.c_str()).as.num, i);
    }
    JsOwned k5 = str("k5");
    js_delete(o.borrow(), k5.borrow());
    EXPECT_EQ(js_obj_get_q(o.borrow(), "k5").tag, JS_UNDEFINED);
    EXPECT_EQ(js_obj_get_q(o.borrow(), "k6").as.num, 6);
    EXPECT_EQ(js_obj_key_count(o.borrow()), 199);
    // After k5 is deleted, the later keys move up by one, so position 5 now holds k6.
    EXPECT_EQ(text(JsOwned::from_value(js_obj_key_at(o.borrow(), 5)).borrow()), "k6");
}

TEST(RuntimeObject, LiteralAndBufferKeysNameTheSameProperty) {
    JsOwned o = JsOwned::from_value(js_obj_new());
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d", 3);
    js_obj_set(o.ptr(), buf, JS_NUM(30));
    std::snprintf(buf, sizeof buf, "%s", "name");
    js_obj_set(o.ptr(), buf, JS_NUM(40));
    std::snprintf(buf, sizeof buf, "%s", "other"); // the buffer changes; the literal cache must not care
    EXPECT_EQ(js_obj_get_q(o.borrow(), "3").as.num, 30);
    EXPECT_EQ(js_obj_get(o.borrow(), JS_NUM(3)).as.num, 30);
    EXPECT_EQ(js_obj_get_q(o.borrow(), "name").as.num, 40);
    JsOwned k = str("name");
    EXPECT_EQ(js_obj_get(o.borrow(), k.borrow()).as.num, 40);
    const char* p = "name";
    EXPECT_EQ(js_obj_get_q(o.borrow(), p).as.num, 40);
}

TEST(RuntimeObject, ProtoChainAndDunderProto) {
    JsOwned base = JsOwned::from_value(js_obj_new());
    js_obj_set(base.ptr(), "greet", JS_STR("hi"));
    JsOwned o = JsOwned::from_value(js_obj_new());
    js_obj_set(o.ptr(), "__proto__", base.clone().release());
    EXPECT_EQ(text(JsOwned::from_value(js_obj_get_q(o.borrow(), "greet")).borrow()), "hi");
    EXPECT_EQ(js_obj_get_q(o.borrow(), "__proto__").as.obj, base.borrow().as.obj);
    EXPECT_EQ(keys_of(o.borrow()), "[]");
    EXPECT_EQ(for_in_keys(o.borrow()), "greet");
    EXPECT_TRUE(js_truthy(js_in(JS_STR("greet"), o.borrow())));
    EXPECT_FALSE(js_truthy(call(o.borrow(), "hasOwnProperty", {JS_STR("greet")}).borrow()));
    // a non-object __proto__ is ignored; a cycle throws
    js_obj_set(o.ptr(), "__proto__", JS_NUM(5));
    EXPECT_EQ(js_obj_get_q(o.borrow(), "__proto__").as.obj, base.borrow().as.obj);
    // Making o the prototype of base would close the loop o → base → o, so the set throws.
    EXPECT_EQ(thrown([&] { js_obj_set(base.ptr(), "__proto__", o.clone().release()); }), "TypeError: Cyclic __proto__ value");
    // Object.create(null) makes an object without Object.prototype, so even toString is missing.
    JsOwned bare = call_static("Object", "create", {JS_NULL()});
    EXPECT_EQ(js_obj_get_q(bare.borrow(), "toString").tag, JS_UNDEFINED);
}

TEST(RuntimeObject, ForInIncludesInheritedEnumerableKeysOnce) {
    JsOwned base = JsOwned::from_value(js_obj_new());
    js_obj_set(base.ptr(), "x", JS_NUM(1));
    js_obj_set(base.ptr(), "shadowed", JS_NUM(1));
    JsOwned o = call_static("Object", "create", {base.borrow()});
    js_obj_set(o.ptr(), "shadowed", JS_NUM(2));
    js_obj_set(o.ptr(), "own", JS_NUM(3));
    // A descriptor that gives only a value leaves enumerable false, so the own x is hidden and
    // also shadows base's enumerable x.
    JsOwned hidden = call_static("Object", "defineProperty",
                                 {o.borrow(), JS_STR("x"), call_static("JSON", "parse", {JS_STR("{\"value\":5}")}).borrow()});
    EXPECT_EQ(for_in_keys(o.borrow()), "shadowed,own"); // x is shadowed by a non-enumerable own property
    JsOwned arr = JsOwned::from_value(js_arr_new());
    js_obj_set_key(arr.ptr(), JS_NUM(0), JS_STR("a"));
    js_obj_set_key(arr.ptr(), JS_NUM(2), JS_STR("c"));
    js_obj_set(arr.ptr(), "extra", JS_NUM(1));
    // The hole at index 1 is not a key, so for-in lists 0, 2 and then the string key.
    EXPECT_EQ(for_in_keys(arr.borrow()), "0,2,extra");
    // A string primitive lists one index key for each character.
    EXPECT_EQ(for_in_keys(JS_STR("ab")), "0,1");
    EXPECT_EQ(js_obj_key_count(JS_UNDEFINED()), 0);
}

// The inner loop over b runs between calls for a; each key_at must still return a's key for a's
// position, which gives "xyp;xyq;xyr;".
TEST(RuntimeObject, ForInKeyAtStaysCorrectWhileNestedLoopsRun) {
    JsOwned a = call_static("JSON", "parse", {JS_STR("{\"p\":1,\"q\":2,\"r\":3}")});
    JsOwned b = call_static("JSON", "parse", {JS_STR("{\"x\":1,\"y\":2}")});
    std::string seen;
    int na = js_obj_key_count(a.borrow());
    for (int i = 0; i < na; ++i) {
        int nb = js_obj_key_count(b.borrow());
        for (int j = 0; j < nb; ++j) seen += text(JsOwned::from_value(js_obj_key_at(b.borrow(), j)).borrow());
        seen += text(JsOwned::from_value(js_obj_key_at(a.borrow(), i)).borrow()) + ";";
    }
    EXPECT_EQ(seen, "xyp;xyq;xyr;");
}

TEST(RuntimeObject, ArrayLengthSemantics) {
    JsOwned a = JsOwned::from_value(js_arr_new());
    // Writing index 4 sets length to 5; indexes 0 to 3 are holes that read as undefined, fail the
    // in test and print as null in JSON.
    js_obj_set_key(a.ptr(), JS_NUM(4), JS_STR("e"));
    EXPECT_EQ(js_obj_get_q(a.borrow(), "length").as.num, 5);
    EXPECT_EQ(js_obj_get(a.borrow(), JS_NUM(1)).tag, JS_UNDEFINED);
    EXPECT_FALSE(js_truthy(js_in(JS_NUM(1), a.borrow())));
    EXPECT_EQ(json(a.borrow()), "[null,null,null,null,\"e\"]");
    // Shrinking length to 2 removes element 4.
    js_obj_set(a.ptr(), "length", JS_NUM(2));
    EXPECT_EQ(js_obj_get(a.borrow(), JS_NUM(4)).tag, JS_UNDEFINED);
    js_obj_set(a.ptr(), "length", JS_NUM(1000000)); // no storage for holes
    EXPECT_EQ(js_obj_get_q(a.borrow(), "length").as.num, 1000000);
    js_obj_set_key(a.ptr(), JS_NUM(100000000), JS_NUM(1)); // far index: sparse
    EXPECT_EQ(js_obj_get_q(a.borrow(), "length").as.num, 100000001);
    EXPECT_EQ(js_obj_get(a.borrow(), JS_NUM(100000000)).as.num, 1);
    EXPECT_EQ(json(call_static("Object", "keys", {a.borrow()}).borrow()), "[\"100000000\"]");
    // Truncating to 3 drops the far element as well.
    js_obj_set(a.ptr(), "length", JS_NUM(3));
    EXPECT_EQ(js_obj_get(a.borrow(), JS_NUM(100000000)).tag, JS_UNDEFINED);
    // A length must be an integer from 0 to 2^32 - 1, so -1 and 1.5 throw.
    EXPECT_EQ(thrown([&] { js_obj_set(a.ptr(), "length", JS_NUM(-1)); }), "RangeError: Invalid array length");
    EXPECT_EQ(thrown([&] { js_obj_set(a.ptr(), "length", JS_NUM(1.5)); }), "RangeError: Invalid array length");
    // a string index and a number index are the same element
    js_obj_set(a.ptr(), "1", JS_STR("one"));
    EXPECT_EQ(text(js_obj_get(a.borrow(), JS_NUM(1))), "one");
    JsOwned del = str("1");
    EXPECT_TRUE(js_truthy(js_delete(a.borrow(), del.borrow())));
    EXPECT_EQ(js_obj_get_q(a.borrow(), "length").as.num, 3);
    EXPECT_FALSE(js_truthy(js_delete(a.borrow(), JS_STR("length"))));
}

// Numbered keys plus length make an array-like object that is not an array, yet Array.from and
// slice.call read it by index.
TEST(RuntimeObject, ArgumentsStyleObjectsStayPlain) {
    JsOwned args = JsOwned::from_value(js_obj_new());
    char k[24];
    for (int i = 0; i < 3; ++i) {
        std::snprintf(k, sizeof k, "%d", i);
        js_obj_set(args.ptr(), k, JS_NUM(i * 10));
    }
    js_obj_set(args.ptr(), "length", JS_NUM(3));
    EXPECT_FALSE(js_truthy(call_static("Array", "isArray", {args.borrow()}).borrow()));
    JsOwned arr = call_static("Array", "from", {args.borrow()});
    EXPECT_EQ(json(arr.borrow()), "[0,10,20]");
    JsOwned proto = global("Array");
    JsOwned slice = get(get(proto.borrow(), "prototype").borrow(), "slice");
    // slice(1) of the values 0, 10, 20 gives [10, 20].
    JsOwned sliced = call(slice.borrow(), "call", {args.borrow(), JS_NUM(1)});
    EXPECT_EQ(json(sliced.borrow()), "[10,20]");
}

TEST(RuntimeObject, AccessorsRunWithTheReceiverAsThis) {
    struct Acc {
        // The getter reads _v from js_rt_this, the receiver the access started on, not the object
        // that holds the accessor.
        static JsValue get(int, JsValue*) { return js_obj_get_q(js_rt_this, "_v"); }
        static JsValue set(int argc, JsValue* argv) {
            JsValue self = js_rt_this;
            js_obj_set(&self, "_v", js_mul(argc ? argv[0] : JsValue(), JS_NUM(2)));
            return JsValue();
        }
    };
    JsOwned proto = JsOwned::from_value(js_obj_new());
    js_obj_set_getter(proto.ptr(), JS_STR("v"), js_native_fn(Acc::get));
    js_obj_set_setter(proto.ptr(), JS_STR("v"), js_native_fn(Acc::set));
    JsOwned o = call_static("Object", "create", {proto.borrow()});
    js_obj_set(o.ptr(), "v", JS_NUM(21)); // inherited setter, this = o
    EXPECT_EQ(js_obj_get_q(o.borrow(), "_v").as.num, 42);
    EXPECT_EQ(js_obj_get_q(o.borrow(), "v").as.num, 42);
    EXPECT_EQ(js_obj_get_q(proto.borrow(), "_v").tag, JS_UNDEFINED);
    EXPECT_EQ(keys_of(o.borrow()), "[\"_v\"]");
    // a getter alone: writes are ignored
    JsOwned g = JsOwned::from_value(js_obj_new());
    js_obj_set_getter(g.ptr(), JS_STR("only"), js_native_fn([](int, JsValue*) -> JsValue { return JS_NUM(7); }));
    // With no setter the write is ignored, and the getter still returns 7.
    js_obj_set(g.ptr(), "only", JS_NUM(1));
    EXPECT_EQ(js_obj_get_q(g.borrow(), "only").as.num, 7);
}

TEST(RuntimeObject, DefinePropertyFreezeAndDescriptors) {
    JsOwned o = JsOwned::from_value(js_obj_new());
    JsOwned desc = call_static("JSON", "parse", {JS_STR("{\"value\":1,\"enumerable\":false}")});
    call_static("Object", "defineProperty", {o.borrow(), JS_STR("hidden"), desc.borrow()});
    js_obj_set(o.ptr(), "hidden", JS_NUM(2)); // not writable
    EXPECT_EQ(js_obj_get_q(o.borrow(), "hidden").as.num, 1);
    EXPECT_EQ(keys_of(o.borrow()), "[]");
    EXPECT_EQ(json(call_static("Object", "getOwnPropertyNames", {o.borrow()}).borrow()), "[\"hidden\"]");
    EXPECT_EQ(json(call_static("Object", "getOwnPropertyDescriptor", {o.borrow(), JS_STR("hidden")}).borrow()),
              "{\"value\":1,\"writable\":false,\"enumerable\":false,\"configurable\":false}");
    EXPECT_EQ(thrown([&] { call_static("Object", "defineProperty", {o.borrow(), JS_STR("hidden"), call_static("JSON", "parse", {JS_STR("{\"value\":3}")}).borrow()}); }),
              "TypeError: Cannot redefine property: hidden");
    EXPECT_FALSE(js_truthy(js_delete(o.borrow(), JS_STR("hidden"))));

    JsOwned f = call_static("JSON", "parse", {JS_STR("{\"a\":1,\"n\":{\"b\":2}}")});
    call_static("Object", "freeze", {f.borrow()});
    js_obj_set(f.ptr(), "a", JS_NUM(5));
    js_obj_set(f.ptr(), "c", JS_NUM(5));
    EXPECT_EQ(json(f.borrow()), "{\"a\":1,\"n\":{\"b\":2}}");
    EXPECT_TRUE(js_truthy(call_static("Object", "isFrozen", {f.borrow()}).borrow()));
    JsOwned inner = get(f.borrow(), "n");
    js_obj_set(inner.ptr(), "b", JS_NUM(3)); // freeze is shallow
    EXPECT_EQ(json(f.borrow()), "{\"a\":1,\"n\":{\"b\":3}}");

    JsOwned arr = call_static("JSON", "parse", {JS_STR("[1,2]")});
    call_static("Object", "freeze", {arr.borrow()});
    // Writing an element of a frozen array is ignored without an error, but push throws when it
    // tries to add index 2.
    js_obj_set_key(arr.ptr(), JS_NUM(0), JS_NUM(9));
    EXPECT_EQ(thrown([&] { call(arr.borrow(), "push", {JS_NUM(3)}); }),
              "TypeError: Cannot add property 2, object is not extensible");
    EXPECT_EQ(json(arr.borrow()), "[1,2]");
}

TEST(RuntimeObject, ObjectStaticsAndToStringTags) {
    JsOwned o = call_static("JSON", "parse", {JS_STR("{\"a\":1,\"b\":[2]}")});
    EXPECT_EQ(json(call_static("Object", "entries", {o.borrow()}).borrow()), "[[\"a\",1],[\"b\",[2]]]");
    EXPECT_EQ(json(call_static("Object", "values", {o.borrow()}).borrow()), "[1,[2]]");
    JsOwned t = JsOwned::from_value(js_obj_new());
    // Object.assign skips null, and the string "xy" adds its indexes 0 and 1, which are listed
    // before a and b.
    JsOwned r = call_static("Object", "assign", {t.borrow(), o.borrow(), JS_NULL(), JS_STR("xy")});
    EXPECT_EQ(json(r.borrow()), "{\"0\":\"x\",\"1\":\"y\",\"a\":1,\"b\":[2]}");
    JsOwned fe = call_static("Object", "fromEntries", {call_static("Object", "entries", {o.borrow()}).borrow()});
    EXPECT_EQ(json(fe.borrow()), "{\"a\":1,\"b\":[2]}");
    JsOwned ots = get(get(global("Object").borrow(), "prototype").borrow(), "toString");
    // Calls Object.prototype.toString with each value as this, which gives the "[object Tag]"
    // text.
    auto tag = [&](JsValue v) { return text(call(ots.borrow(), "call", {v}).borrow()); };
    EXPECT_EQ(tag(JsOwned::from_value(js_arr_new()).borrow()), "[object Array]");
    EXPECT_EQ(tag(JS_NULL()), "[object Null]");
    EXPECT_EQ(tag(JS_UNDEFINED()), "[object Undefined]");
    EXPECT_EQ(tag(JS_STR("s")), "[object String]");
    EXPECT_EQ(tag(construct("Map").borrow()), "[object Map]");
    EXPECT_EQ(tag(construct("Set").borrow()), "[object Set]");
    EXPECT_EQ(tag(construct("Date").borrow()), "[object Date]");
    EXPECT_EQ(tag(construct("Error").borrow()), "[object Error]");
    EXPECT_EQ(tag(global("Math").borrow()), "[object Math]");
    EXPECT_EQ(tag(global("parseInt").borrow()), "[object Function]");
    EXPECT_EQ(text(JsOwned::from_value(js_obj_new()).borrow()), "[object Object]");
}

TEST(RuntimeObject, ObjectSpreadCopiesOwnEnumerableProperties) {
    JsOwned src = call_static("JSON", "parse", {JS_STR("{\"a\":1,\"b\":2}")});
    JsOwned dst = JsOwned::from_value(js_obj_new());
    js_obj_set(dst.ptr(), "b", JS_NUM(0));
    js_obj_spread(dst.ptr(), src.borrow());
    js_obj_spread(dst.ptr(), JS_NULL());
    js_obj_set(dst.ptr(), "c", JS_NUM(3));
    EXPECT_EQ(json(dst.borrow()), "{\"b\":2,\"a\":1,\"c\":3}");
}

TEST(RuntimeObject, ReadingFromUndefinedThrowsNodeMessages) {
    EXPECT_EQ(thrown([] { js_obj_get_q(JS_UNDEFINED(), "x"); }), "TypeError: Cannot read properties of undefined (reading 'x')");
    EXPECT_EQ(thrown([] { js_obj_get(JS_NULL(), JS_NUM(0)); }), "TypeError: Cannot read properties of null (reading '0')");
    EXPECT_EQ(thrown([] {
                  JsValue u = JS_UNDEFINED();
                  js_obj_set(&u, "y", JS_NUM(1));
              }),
              "TypeError: Cannot set properties of undefined (setting 'y')");
    // A method call on undefined reports the method name in the same message as a plain read.
    EXPECT_EQ(thrown([] { js_qor_cm0(JS_UNDEFINED(), JS_STR("foo")); }),
              "TypeError: Cannot read properties of undefined (reading 'foo')");
    // reads from primitives go to their prototypes
    EXPECT_EQ(js_obj_get_q(JS_STR("abc"), "length").as.num, 3);
    EXPECT_EQ(js_obj_get_q(JS_NUM(1), "nope").tag, JS_UNDEFINED);
}

// The own-key test of the method call path compares small tables several keys at a time: keys left behind a
// delete, beyond the live ones, must not count, at every table size around the four- and eight-key steps.
TEST(RuntimeObject, OwnKeyTestSeesOnlyLiveKeys) {
    auto atom = [](int i) { return qor_atom(("k" + std::to_string(i)).c_str()); };
    // Sizes 0 to 12 cover the tables on both sides of the four-key and eight-key steps.
    for (int n = 0; n <= 12; ++n) {
        JsOwned o = JsOwned::from_value(js_obj_new());
        for (int i = 0; i < n; ++i) qor_set_atom(o.borrow(), atom(i), JS_NUM(i));
        const JsObject* obj = o.borrow().as.obj;
        for (int i = 0; i < n; ++i) EXPECT_TRUE(prop_has(obj, atom(i))) << n << " " << i;
        // Key k<n> was never added, so it must not be found.
        EXPECT_FALSE(prop_has(obj, atom(n))) << n;
        // Two distinct keys are needed to delete both the last one and the first one.
        if (n < 2) continue;
        qor_delete(o.borrow(), atom(n - 1)); // the last key stays in the table, past the count
        qor_delete(o.borrow(), atom(0));     // the others move down, leaving a copy of the last live one
        EXPECT_FALSE(prop_has(obj, atom(n - 1))) << n;
        EXPECT_FALSE(prop_has(obj, atom(0))) << n;
        // For example, with n = 5, keys k0 to k4 are added, then k4 and k0 are deleted; k1, k2 and
        // k3 must still be found, and k4 must not, even though a copy of it stays past the count.
        for (int i = 1; i < n - 1; ++i) EXPECT_TRUE(prop_has(obj, atom(i))) << n << " " << i;
    }
}

// Shapes: objects given the same keys in the same order with the same flags share one; every other
// history (another order, a key deleted, flags changed, sealed or frozen) leads elsewhere, the same one
// for the same history; very many keys lead to the dictionary shape.
TEST(RuntimeObject, ShapesFollowTheHistoryOfKeysAndFlags) {
    auto atom = [](const char* k) { return qor_atom(k); };
    auto make = [&](std::initializer_list<const char*> keys) {
        JsOwned o = JsOwned::from_value(js_obj_new());
        for (const char* k : keys) qor_set_atom(o.borrow(), atom(k), JS_NUM(1));
        return o;
    };
    auto shape = [](const JsOwned& o) { return o.borrow().as.obj->shape; };
    JsOwned a = make({"x", "y"}), b = make({"x", "y"}), c = make({"y", "x"}), e = make({});
    EXPECT_EQ(shape(a), shape(b));
    EXPECT_NE(shape(a), shape(c));
    // An object with no keys stays on the shared empty shape.
    EXPECT_EQ(shape(e), &g_shape_empty);
    qor_delete(b.borrow(), atom("x"));
    EXPECT_NE(shape(a), shape(b));
    // {x,y} with x deleted has a different history from {y}, so the two do not share a shape.
    EXPECT_NE(shape(b), shape(make({"y"})));
    qor_delete(a.borrow(), atom("x"));
    // Once a has had the same delete, it has b's history and shares b's shape.
    EXPECT_EQ(shape(a), shape(b));
    JsOwned f = make({"x", "y"}), g = make({"x", "y"});
    obj_define(f.borrow().as.obj, atom("y"), JS_NUM(2), QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
    EXPECT_NE(shape(f), shape(g));
    obj_define(g.borrow().as.obj, atom("y"), JS_NUM(3), QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
    EXPECT_EQ(shape(f), shape(g));
    JsOwned s1 = make({"x"}), s2 = make({"x"}), fr = make({"x"});
    // obj_freeze with false and with true lead to different shapes, each the same for equal
    // histories and each different from an untouched {x}.
    obj_freeze(s1.borrow().as.obj, false);
    obj_freeze(s2.borrow().as.obj, false);
    obj_freeze(fr.borrow().as.obj, true);
    EXPECT_EQ(shape(s1), shape(s2));
    EXPECT_NE(shape(s1), shape(fr));
    EXPECT_NE(shape(s1), shape(make({"x"})));
    JsOwned big = JsOwned::from_value(js_obj_new());
    // The check runs before each insert, so the object is still not on the dictionary shape while
    // it holds SHAPE_MAX_KEYS keys; the insert that gives it SHAPE_MAX_KEYS + 1 keys moves it
    // there.
    for (uint32_t i = 0; i <= SHAPE_MAX_KEYS; ++i) {
        EXPECT_NE(shape(big), &g_shape_dict) << i;
        qor_set_atom(big.borrow(), qor_atom(("k" + std::to_string(i)).c_str()), JS_NUM(i));
    }
    EXPECT_EQ(shape(big), &g_shape_dict);
}

} // namespace
