// Functions: compiled functions as values, native functions, `this` through call/apply/bind and
// method calls, js_construct with every kind of constructor, instanceof, closures and errors.
#include "runtime_test_util.h"

namespace {

using namespace rt_test;

// Compiled functions as the code generator writes them.
JsOwned add3(JsOwned a, JsOwned b, JsOwned c) {
    return JsOwned::from_value(js_add(JsOwned::from_value(js_add(a.borrow(), b.borrow())).borrow(), c.borrow()));
}
JsOwned no_args() { return JsOwned::from_value(js_str("none")); }
JsOwned Point(JsOwned x, JsOwned y) { // function Point(x, y) { this.x = x; this.y = y; }
    JsValue self = js_rt_this;
    js_obj_set(&self, "x", js_clone_value(x.borrow()));
    js_obj_set(&self, "y", js_clone_value(y.borrow()));
    return JsOwned();
}
JsOwned ReturnsObject() { return JsOwned::from_value(call_static("JSON", "parse", {JS_STR("{\"other\":true}")}).release()); }

JsValue this_getter(int, JsValue*) { return js_clone_value(js_rt_this); }
JsValue sum_args(int argc, JsValue* argv) {
    double s = 0;
    for (int i = 0; i < argc; ++i) s += js_to_num(argv[i]);
    return JS_NUM(s);
}

TEST(RuntimeFunction, CompiledFunctionIsOneValueCallableWithAnyArgumentCount) {
    JsOwned f1 = JsOwned::from_value(js_clone_value(add3));
    JsOwned f2 = JsOwned::from_borrowed(add3);
    EXPECT_EQ(f1.borrow().tag, JS_FUNCTION);
    EXPECT_TRUE(js_truthy(js_strict_eq(f1.borrow(), f2.borrow())));
    EXPECT_EQ(text(JsOwned::from_value(js_call(f1.borrow(), 3, JS_NUM(1), JS_NUM(2), JS_NUM(3))).borrow()), "6");
    EXPECT_EQ(text(JsOwned::from_value(js_call(f1.borrow(), 1, JS_STR("a"))).borrow()), "aundefinedundefined");
    EXPECT_EQ(text(JsOwned::from_value(js_call(f1.borrow(), 5, JS_NUM(1), JS_NUM(1), JS_NUM(1), JS_NUM(9), JS_NUM(9))).borrow()), "3");
    EXPECT_EQ(js_obj_get_q(f1.borrow(), "length").as.num, 3);
    JsOwned g = JsOwned::from_borrowed(no_args);
    EXPECT_EQ(text(JsOwned::from_value(js_call(g.borrow(), 2, JS_NUM(1), JS_NUM(2))).borrow()), "none");
    // as a callback of a built-in
    JsOwned arr = call_static("JSON", "parse", {JS_STR("[1,2]")});
    JsOwned mapped = call(arr.borrow(), "map", {f1.borrow()});
    EXPECT_EQ(json(mapped.borrow()), "[\"11,2\",\"31,2\"]"); // (element, index, array)
    EXPECT_EQ(text(call(f1.borrow(), "call", {JS_NULL(), JS_NUM(1), JS_NUM(2), JS_NUM(3)}).borrow()), "6");
}

TEST(RuntimeFunction, CallApplyBindSetThis) {
    JsOwned self = JsOwned::from_value(js_native_fn(this_getter));
    JsOwned o = JsOwned::from_value(js_obj_new());
    EXPECT_EQ(call(self.borrow(), "call", {o.borrow()}).borrow().as.obj, o.borrow().as.obj);
    EXPECT_EQ(call(self.borrow(), "apply", {o.borrow(), JS_NULL()}).borrow().as.obj, o.borrow().as.obj);
    JsOwned bound = call(self.borrow(), "bind", {o.borrow()});
    EXPECT_EQ(JsOwned::from_value(js_call(bound.borrow(), 0)).borrow().as.obj, o.borrow().as.obj);
    // a bound function ignores a later call's this
    JsOwned other = JsOwned::from_value(js_obj_new());
    EXPECT_EQ(call(bound.borrow(), "call", {other.borrow()}).borrow().as.obj, o.borrow().as.obj);
    EXPECT_EQ(text(get(bound.borrow(), "name").borrow()), "bound ");
    // partial arguments; apply spreads any array-like
    JsOwned sum = JsOwned::from_value(js_native_fn(sum_args, "sum", 0));
    JsOwned part = call(sum.borrow(), "bind", {JS_NULL(), JS_NUM(10), JS_NUM(20)});
    EXPECT_EQ(JsOwned::from_value(js_call(part.borrow(), 1, JS_NUM(3))).borrow().as.num, 33);
    EXPECT_EQ(text(get(part.borrow(), "name").borrow()), "bound sum");
    JsOwned like = call_static("JSON", "parse", {JS_STR("{\"0\":1,\"1\":2,\"length\":2}")});
    EXPECT_EQ(call(sum.borrow(), "apply", {JS_NULL(), like.borrow()}).borrow().as.num, 3);
    // method calls set this to the receiver and restore it afterwards
    js_obj_set(o.ptr(), "me", self.clone().release());
    JsValue before = js_rt_this;
    EXPECT_EQ(JsOwned::from_value(js_qor_cm0(o.borrow(), JS_STR("me"))).borrow().as.obj, o.borrow().as.obj);
    EXPECT_EQ(js_rt_this.tag, before.tag);
    // callbacks with a thisArg
    JsOwned arr = call_static("JSON", "parse", {JS_STR("[1]")});
    JsOwned thises = call(arr.borrow(), "map", {self.borrow(), o.borrow()});
    EXPECT_EQ(JsOwned::from_value(js_obj_get(thises.borrow(), JS_NUM(0))).borrow().as.obj, o.borrow().as.obj);
}

TEST(RuntimeFunction, ConstructLinksPrototypeAndHonoursReturnedObjects) {
    // compiled constructor
    JsOwned p = JsOwned::from_value(js_construct(Point, js_obj_new(), 2, JS_NUM(1), JS_NUM(2)));
    EXPECT_EQ(json(p.borrow()), "{\"x\":1,\"y\":2}");
    JsOwned point_fn = JsOwned::from_borrowed(Point);
    EXPECT_TRUE(js_truthy(js_instanceof(p.borrow(), point_fn.borrow())));
    JsValue* proto = js_fn_get_or_create_proto(point_fn.borrow().as.func);
    EXPECT_EQ(js_obj_get_q(p.borrow(), "__proto__").as.obj, proto->as.obj);
    EXPECT_EQ(js_obj_get_q(*proto, "constructor").as.obj, point_fn.borrow().as.obj);
    // methods added to F.prototype are visible through instances
    JsValue pv = *proto;
    js_obj_set(&pv, "describe", js_native_fn(this_getter));
    EXPECT_EQ(JsOwned::from_value(js_qor_cm0(p.borrow(), JS_STR("describe"))).borrow().as.obj, p.borrow().as.obj);
    // a constructor returning an object replaces the new object
    JsOwned r = JsOwned::from_value(js_construct(ReturnsObject, js_obj_new(), 0));
    EXPECT_EQ(json(r.borrow()), "{\"other\":true}");
    // native function value as constructor
    JsOwned nf = JsOwned::from_value(js_native_fn(this_getter));
    JsOwned inst = JsOwned::from_value(js_construct(nf.borrow(), js_obj_new(), 0));
    EXPECT_TRUE(js_truthy(js_instanceof(inst.borrow(), nf.borrow())));
    // built-in constructors: under their C++ names and as values
    JsOwned e = JsOwned::from_value(js_construct(TypeError, js_obj_new(), 1, JS_STR("bad")));
    EXPECT_EQ(text(e.borrow()), "TypeError: bad");
    EXPECT_TRUE(js_truthy(js_instanceof(e.borrow(), Error)));
    JsOwned arr = JsOwned::from_value(js_construct(Array, js_obj_new(), 1, JS_NUM(3)));
    EXPECT_EQ(js_obj_get_q(arr.borrow(), "length").as.num, 3);
    JsOwned arr2 = Array(num(1), num(2));
    EXPECT_EQ(json(arr2.borrow()), "[1,2]");
    JsOwned m = JsOwned::from_value(js_construct(Map, js_obj_new(), 0));
    EXPECT_EQ(text(js_obj_get_q(m.borrow(), "size")), "0");
    EXPECT_EQ(thrown([] { Map(); }), "TypeError: Constructor Map requires 'new'");
    EXPECT_EQ(thrown([] { js_construct(Symbol, js_obj_new(), 0); }), "TypeError: Symbol is not a constructor");
    EXPECT_EQ(thrown([] { js_construct(JS_NUM(1), js_obj_new(), 0); }), "TypeError: 1 is not a constructor");
    JsOwned parse_int = global("parseInt");
    EXPECT_EQ(thrown([&] { js_construct(parse_int.borrow(), js_obj_new(), 0); }), "TypeError: parseInt is not a constructor");
    // direct calls of globals
    JsOwned e2 = Error(str("direct"));
    EXPECT_EQ(text(js_obj_get_q(e2.borrow(), "message")), "direct");
    JsOwned s1 = Symbol(str("d"));
    EXPECT_EQ(text(call(s1.borrow(), "toString").borrow()), "Symbol(d)");
    JsOwned sym_iter = get(JsOwned::from_value(js_clone_value(Symbol)).borrow(), "iterator");
    EXPECT_EQ(sym_iter.borrow().tag, JS_SYMBOL);
}

TEST(RuntimeFunction, SubclassingThroughPrototypesAndReflectConstruct) {
    // function MyError(m) { var e = Reflect.construct(Error, [m], MyError); e.name = 'MyError'; return e; }
    struct My {
        static JsValue ctor(int argc, JsValue* argv) {
            JsOwned args = JsOwned::from_value(js_arr_new());
            js_obj_set_key(args.ptr(), JS_NUM(0), js_clone_value(argc ? argv[0] : JsValue()));
            JsOwned refl = JsOwned::from_value(js_clone_value(Reflect));
            JsValue e = js_qor_cm3(refl.borrow(), JS_STR("construct"), Error, args.borrow(), js_rt_callee);
            js_obj_set(&e, "name", JS_STR("MyError"));
            return e;
        }
    };
    JsOwned my = JsOwned::from_value(js_native_fn(My::ctor, "MyError", 1));
    JsValue* proto = js_fn_get_or_create_proto(my.borrow().as.func);
    JsOwned errproto = get(JsOwned::from_value(js_clone_value(Error)).borrow(), "prototype");
    js_obj_set(proto, "__proto__", errproto.clone().release());
    JsOwned e = JsOwned::from_value(js_construct(my.borrow(), js_obj_new(), 1, JS_STR("oops")));
    EXPECT_TRUE(js_truthy(js_instanceof(e.borrow(), my.borrow())));
    EXPECT_TRUE(js_truthy(js_instanceof(e.borrow(), Error)));
    EXPECT_EQ(text(e.borrow()), "MyError: oops");
    EXPECT_EQ(text(js_obj_get_q(e.borrow(), "stack")), "Error: oops\n    at <anonymous>");
}

TEST(RuntimeFunction, NotAFunctionErrors) {
    JsOwned o = JsOwned::from_value(js_obj_new());
    EXPECT_EQ(thrown([&] { js_qor_cm0(o.borrow(), JS_STR("nope")); }), "TypeError: object.nope is not a function");
    EXPECT_EQ(thrown([] { js_call(JS_UNDEFINED(), 0); }), "TypeError: undefined is not a function");
    EXPECT_EQ(thrown([] { js_call(JS_STR("s"), 0); }), "TypeError: \"s\" is not a function");
}

TEST(RuntimeFunction, ClosureSlotsPerNativeFunction) {
    struct Inner {
        static JsValue f(int, JsValue*) { return js_closure_get(f, 1); }
    };
    JsValue caps[] = {JS_NUM(1), JS_STR("second")};
    js_closure_set(Inner::f, 2, caps);
    JsOwned fn = JsOwned::from_value(js_native_fn(Inner::f));
    EXPECT_EQ(text(JsOwned::from_value(js_call(fn.borrow(), 0)).borrow()), "second");
    JsValue caps2[] = {JS_NUM(3), JS_NUM(4)};
    js_closure_set(Inner::f, 2, caps2);
    EXPECT_EQ(text(JsOwned::from_value(js_call(fn.borrow(), 0)).borrow()), "4");
    EXPECT_EQ(js_closure_get(Inner::f, 7).tag, JS_UNDEFINED);
}

TEST(RuntimeFunction, FunctionProperties) {
    JsOwned f = JsOwned::from_value(js_native_fn(sum_args, "total", 2));
    EXPECT_EQ(text(get(f.borrow(), "name").borrow()), "total");
    EXPECT_EQ(js_obj_get_q(f.borrow(), "length").as.num, 2);
    EXPECT_EQ(text(call(f.borrow(), "toString").borrow()), "function total() { [native code] }");
    JsOwned anon = JsOwned::from_value(js_native_fn(sum_args));
    EXPECT_EQ(text(get(anon.borrow(), "name").borrow()), "");
    JsOwned proto = get(anon.borrow(), "prototype");
    EXPECT_EQ(proto.borrow().tag, JS_OBJECT);
    js_obj_set(f.ptr(), "prototype", JS_NUM(5));
    EXPECT_EQ(js_obj_get_q(f.borrow(), "prototype").as.num, 5);
    JsOwned keys = call_static("Object", "getOwnPropertyNames", {anon.borrow()});
    EXPECT_EQ(json(keys.borrow()), "[\"length\",\"name\",\"prototype\"]");
}

} // namespace
