// Functions: compiled functions as values, native functions, `this` through call/apply/bind and
// method calls, js_construct with every kind of constructor, instanceof, closures and errors.
#include "runtime_test_util.h"

namespace {

using namespace rt_test;

// Compiled functions as the code generator writes them.
JsOwned add3(JsOwned a, JsOwned b, JsOwned c) {
    // Adds a and b, then adds c to that sum; each step goes through js_add, so missing arguments
    // arrive as undefined and strings concatenate, as in "a" + undefined + undefined.
    return JsOwned::from_value(js_add(JsOwned::from_value(js_add(a.borrow(), b.borrow())).borrow(), c.borrow()));
}
// Takes no parameters, so any arguments passed through js_call are dropped and the result is
// always "none".
JsOwned no_args() { return JsOwned::from_value(js_str("none")); }
// Sets x and y on the current this, then returns a default JsOwned, so under js_construct the
// object that this refers to becomes the result.
JsOwned Point(JsOwned x, JsOwned y) { // function Point(x, y) { this.x = x; this.y = y; }
    // Copies the this value into a local because js_obj_set needs a pointer; the stored values are
    // clones so the object holds its own references apart from the owned parameters.
    JsValue self = js_rt_this;
    js_obj_set(&self, "x", js_clone_value(x.borrow()));
    js_obj_set(&self, "y", js_clone_value(y.borrow()));
    return JsOwned();
}
// Returns a freshly parsed object; when run through js_construct this returned object replaces the
// one the runtime made for this.
JsOwned ReturnsObject() { return JsOwned::from_value(call_static("JSON", "parse", {JS_STR("{\"other\":true}")}).release()); }

// Returns a clone of whatever this the caller set, so tests can compare the result's object
// pointer against the expected receiver.
JsValue this_getter(int, JsValue*) { return js_clone_value(js_rt_this); }
// Ignores this and its arguments; its fixed "own" result shows when an own property has shadowed
// an inherited method.
JsValue no_this(int, JsValue*) { return js_str("own"); }
// Converts each argument with js_to_num and adds them; with no arguments the sum stays 0.
JsValue sum_args(int argc, JsValue* argv) {
    double s = 0;
    for (int i = 0; i < argc; ++i) s += js_to_num(argv[i]);
    return JS_NUM(s);
}

// Converting the same function pointer by cloning it and by borrowing it gives strictly equal
// values, and length reports the three declared parameters.
TEST(RuntimeFunction, CompiledFunctionIsOneValueCallableWithAnyArgumentCount) {
    JsOwned f1 = JsOwned::from_value(js_clone_value(add3));
    JsOwned f2 = JsOwned::from_borrowed(add3);
    EXPECT_EQ(f1.borrow().tag, JS_FUNCTION);
    EXPECT_TRUE(js_truthy(js_strict_eq(f1.borrow(), f2.borrow())));
    EXPECT_EQ(text(JsOwned::from_value(js_call(f1.borrow(), 3, JS_NUM(1), JS_NUM(2), JS_NUM(3))).borrow()), "6");
    EXPECT_EQ(text(JsOwned::from_value(js_call(f1.borrow(), 1, JS_STR("a"))).borrow()), "aundefinedundefined");
    // The two extra arguments are dropped, so only 1 + 1 + 1 is added, giving 3.
    EXPECT_EQ(text(JsOwned::from_value(js_call(f1.borrow(), 5, JS_NUM(1), JS_NUM(1), JS_NUM(1), JS_NUM(9), JS_NUM(9))).borrow()), "3");
    EXPECT_EQ(js_obj_get_q(f1.borrow(), "length").as.num, 3);
    JsOwned g = JsOwned::from_borrowed(no_args);
    EXPECT_EQ(text(JsOwned::from_value(js_call(g.borrow(), 2, JS_NUM(1), JS_NUM(2))).borrow()), "none");
    // as a callback of a built-in
    JsOwned arr = call_static("JSON", "parse", {JS_STR("[1,2]")});
    JsOwned mapped = call(arr.borrow(), "map", {f1.borrow()});
    // map passes (element, index, array): 1 + 0 gives 1, then 1 + [1,2] concatenates to "11,2";
    // for the second element 2 + 1 is 3, giving "31,2".
    EXPECT_EQ(json(mapped.borrow()), "[\"11,2\",\"31,2\"]"); // (element, index, array)
    // call's first argument is the this value, so only the remaining three numbers reach add3's
    // parameters.
    EXPECT_EQ(text(call(f1.borrow(), "call", {JS_NULL(), JS_NUM(1), JS_NUM(2), JS_NUM(3)}).borrow()), "6");
}

TEST(RuntimeFunction, CallApplyBindSetThis) {
    JsOwned self = JsOwned::from_value(js_native_fn(this_getter));
    JsOwned o = JsOwned::from_value(js_obj_new());
    // call and apply both pass their first argument as this; apply with a null argument list calls
    // with no arguments.
    EXPECT_EQ(call(self.borrow(), "call", {o.borrow()}).borrow().as.obj, o.borrow().as.obj);
    EXPECT_EQ(call(self.borrow(), "apply", {o.borrow(), JS_NULL()}).borrow().as.obj, o.borrow().as.obj);
    JsOwned bound = call(self.borrow(), "bind", {o.borrow()});
    EXPECT_EQ(JsOwned::from_value(js_call(bound.borrow(), 0)).borrow().as.obj, o.borrow().as.obj);
    // a bound function ignores a later call's this
    JsOwned other = JsOwned::from_value(js_obj_new());
    EXPECT_EQ(call(bound.borrow(), "call", {other.borrow()}).borrow().as.obj, o.borrow().as.obj);
    // A bound function's name is "bound " plus the target's name, which is empty for a native
    // function made without one.
    EXPECT_EQ(text(get(bound.borrow(), "name").borrow()), "bound ");
    // partial arguments; apply spreads any array-like
    JsOwned sum = JsOwned::from_value(js_native_fn(sum_args, "sum", 0));
    // bind's extra arguments are placed before those of each later call, so 10 + 20 + 3 gives 33.
    JsOwned part = call(sum.borrow(), "bind", {JS_NULL(), JS_NUM(10), JS_NUM(20)});
    EXPECT_EQ(JsOwned::from_value(js_call(part.borrow(), 1, JS_NUM(3))).borrow().as.num, 33);
    EXPECT_EQ(text(get(part.borrow(), "name").borrow()), "bound sum");
    JsOwned like = call_static("JSON", "parse", {JS_STR("{\"0\":1,\"1\":2,\"length\":2}")});
    // apply reads length and the indexed keys of an array-like object, giving 1 + 2 = 3.
    EXPECT_EQ(call(sum.borrow(), "apply", {JS_NULL(), like.borrow()}).borrow().as.num, 3);
    // method calls set this to the receiver and restore it afterwards
    js_obj_set(o.ptr(), "me", self.clone().release());
    JsValue before = js_rt_this;
    // Looks up "me" on o and calls it with o as this; afterwards only the tag of js_rt_this is
    // checked against the saved value.
    EXPECT_EQ(JsOwned::from_value(js_qor_cm0(o.borrow(), JS_STR("me"))).borrow().as.obj, o.borrow().as.obj);
    EXPECT_EQ(js_rt_this.tag, before.tag);
    // callbacks with a thisArg
    JsOwned arr = call_static("JSON", "parse", {JS_STR("[1]")});
    // map's second argument becomes this for each callback call, so element 0 of the result is o
    // itself.
    JsOwned thises = call(arr.borrow(), "map", {self.borrow(), o.borrow()});
    EXPECT_EQ(JsOwned::from_value(js_obj_get(thises.borrow(), JS_NUM(0))).borrow().as.obj, o.borrow().as.obj);
}

TEST(RuntimeFunction, ConstructLinksPrototypeAndHonoursReturnedObjects) {
    // compiled constructor
    JsOwned p = JsOwned::from_value(js_construct(Point, js_obj_new(), 2, JS_NUM(1), JS_NUM(2)));
    EXPECT_EQ(json(p.borrow()), "{\"x\":1,\"y\":2}");
    JsOwned point_fn = JsOwned::from_borrowed(Point);
    EXPECT_TRUE(js_truthy(js_instanceof(p.borrow(), point_fn.borrow())));
    // The prototype is created on first request; the instance's __proto__ is that same object and
    // its constructor points back at Point.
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
    // A single numeric argument to the Array constructor sets length 3, while calling Array
    // directly with two values builds [1,2].
    JsOwned arr = JsOwned::from_value(js_construct(Array, js_obj_new(), 1, JS_NUM(3)));
    EXPECT_EQ(js_obj_get_q(arr.borrow(), "length").as.num, 3);
    JsOwned arr2 = Array(num(1), num(2));
    EXPECT_EQ(json(arr2.borrow()), "[1,2]");
    JsOwned m = JsOwned::from_value(js_construct(Map, js_obj_new(), 0));
    EXPECT_EQ(text(js_obj_get_q(m.borrow(), "size")), "0");
    // Map refuses a call without new, Symbol refuses to be constructed, and non-function values or
    // plain functions like parseInt report "is not a constructor" with their text.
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
    // Symbol used as a value has a well-known iterator property holding a symbol.
    JsOwned sym_iter = get(JsOwned::from_value(js_clone_value(Symbol)).borrow(), "iterator");
    EXPECT_EQ(sym_iter.borrow().tag, JS_SYMBOL);
}

TEST(RuntimeFunction, SubclassingThroughPrototypesAndReflectConstruct) {
    // function MyError(m) { var e = Reflect.construct(Error, [m], MyError); e.name = 'MyError'; return e; }
    struct My {
        // Builds a one-element argument array (undefined when no argument was given) and calls
        // Reflect.construct with js_rt_callee as the new target, so the error takes its prototype
        // from MyError's prototype; the returned object then replaces the constructed one.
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
    // Chains MyError.prototype to Error.prototype so an instance is instanceof both and inherits
    // Error's toString, which reads the overwritten name.
    js_obj_set(proto, "__proto__", errproto.clone().release());
    JsOwned e = JsOwned::from_value(js_construct(my.borrow(), js_obj_new(), 1, JS_STR("oops")));
    EXPECT_TRUE(js_truthy(js_instanceof(e.borrow(), my.borrow())));
    EXPECT_TRUE(js_truthy(js_instanceof(e.borrow(), Error)));
    EXPECT_EQ(text(e.borrow()), "MyError: oops");
    // The stack text was fixed when Error built the object, before name was changed, so it still
    // begins with "Error".
    EXPECT_EQ(text(js_obj_get_q(e.borrow(), "stack")), "Error: oops\n    at <anonymous>");
}

TEST(RuntimeFunction, NotAFunctionErrors) {
    JsOwned o = JsOwned::from_value(js_obj_new());
    // The message names the receiver's kind and the property looked up; a string callee is shown
    // quoted.
    EXPECT_EQ(thrown([&] { js_qor_cm0(o.borrow(), JS_STR("nope")); }), "TypeError: object.nope is not a function");
    EXPECT_EQ(thrown([] { js_call(JS_UNDEFINED(), 0); }), "TypeError: undefined is not a function");
    EXPECT_EQ(thrown([] { js_call(JS_STR("s"), 0); }), "TypeError: \"s\" is not a function");
}

// A closure reads and writes its captured variables through the cells of its own function value.
JsValue bump(int, JsValue*) {
    // Shares the first cell of the running closure's environment, so the pre-increment writes into
    // the captured variable itself rather than into a copy.
    JsVar n = JsVar::share(js_closure_env()[0]);
    return js_clone_value(js_preinc(n.ptr()));
}

TEST(RuntimeFunction, ClosuresShareCellsPerFunctionValue) {
    JsOwned::from_value(js_closure(bump, "bump", 0)); // the name's atom lives on
    // The baseline is taken after the name's one-time allocation, so the final check counts only
    // blocks made inside the scope below.
    long base = live_blocks();
    {
        JsVar a = JS_NUM(0), b = JS_NUM(100);
        // fa and fa2 box the same cell of a, while fb has b's cell, so a reaches 2 after two calls
        // and b reaches 101 after one.
        JsOwned fa = JsOwned::from_value(js_closure(bump, "bump", 0, a.box()));
        JsOwned fa2 = JsOwned::from_value(js_closure(bump, "", 0, a.box()));
        JsOwned fb = JsOwned::from_value(js_closure(bump, "bump", 0, b.box()));
        js_call(fa.borrow(), 0);
        js_call(fa2.borrow(), 0); // the same variable through another value
        js_call(fb.borrow(), 0);
        EXPECT_EQ(a.borrow().as.num, 2);
        EXPECT_EQ(b.borrow().as.num, 101);
        a = JS_NUM(10); // the declaring function's assignment is seen by its closures
        EXPECT_EQ(JsOwned::from_value(js_call(fa.borrow(), 0)).borrow().as.num, 11);
        EXPECT_EQ(text(get(fa.borrow(), "name").borrow()), "bump");
        // a new cell for a loop's next iteration: closures made before keep the old one
        a.renew();
        a = JS_NUM(50);
        EXPECT_EQ(JsOwned::from_value(js_call(fa.borrow(), 0)).borrow().as.num, 12);
        // a cell outlives the function that made it
        JsOwned kept = [] {
            JsVar local = JS_NUM(0);
            return JsOwned::from_value(js_closure(bump, "", 0, local.box()));
        }();
        js_call(kept.borrow(), 0);
        EXPECT_EQ(JsOwned::from_value(js_call(kept.borrow(), 0)).borrow().as.num, 2);
    }
    // Once the scope ends every closure and cell is released, so the live block count returns to
    // the baseline.
    EXPECT_EQ(live_blocks(), base);
}

TEST(RuntimeFunction, ArgumentsObject) {
    JsValue argv[] = {JS_NUM(1), JS_STR("two")};
    JsOwned args = JsOwned::from_value(js_arguments_new(2, argv));
    EXPECT_EQ(js_obj_get_q(args.borrow(), "length").as.num, 2);
    EXPECT_EQ(text(JsOwned::from_value(js_obj_get(args.borrow(), JS_NUM(1))).borrow()), "two");
    // Object.keys lists only the indexes, so length is not an enumerable key; Array.from and
    // Array.prototype.slice.call both accept the object as array-like.
    EXPECT_EQ(json(call_static("Object", "keys", {args.borrow()}).borrow()), "[\"0\",\"1\"]");
    EXPECT_EQ(json(call_static("Array", "from", {args.borrow()}).borrow()), "[1,\"two\"]");
    JsOwned slice = JsOwned::from_value(qor_get(JsOwned::from_value(qor_get(global("Array").borrow(), "prototype")).borrow(), "slice"));
    EXPECT_EQ(json(call(slice.borrow(), "call", {args.borrow(), JS_NUM(1)}).borrow()), "[\"two\"]");
}

TEST(RuntimeFunction, UndeclaredNamesAreGlobalObjectProperties) {
    // Reading an undeclared global throws a ReferenceError, while typeof on it gives "undefined"
    // without throwing.
    EXPECT_EQ(thrown([] { js_global_get(JS_STR("noSuchGlobal")); }), "ReferenceError: noSuchGlobal is not defined");
    EXPECT_EQ(text(JsOwned::from_value(js_global_typeof(JS_STR("noSuchGlobal"))).borrow()), "undefined");
    EXPECT_EQ(text(JsOwned::from_value(js_global_typeof(JS_STR("Math"))).borrow()), "object");
    // With the last argument set to 1 a store to an undeclared name throws; with 0 it creates the
    // global and returns the stored value.
    EXPECT_EQ(thrown([] { js_global_set(JS_STR("strictGlobal"), JS_NUM(1), 1); }),
              "ReferenceError: strictGlobal is not defined");
    JsOwned r = JsOwned::from_value(js_global_set(JS_STR("madeGlobal"), JS_NUM(7), 0));
    EXPECT_EQ(r.borrow().as.num, 7);
    EXPECT_EQ(JsOwned::from_value(js_global_get(JS_STR("madeGlobal"))).borrow().as.num, 7);
    EXPECT_EQ(global("madeGlobal").borrow().as.num, 7);
    // a strict store into an existing global is fine
    JsOwned again = JsOwned::from_value(js_global_set(JS_STR("madeGlobal"), JS_NUM(8), 1));
    EXPECT_EQ(global("madeGlobal").borrow().as.num, 8);
    // inherited from Object.prototype through the global object, as in Node
    EXPECT_EQ(text(JsOwned::from_value(js_global_typeof(JS_STR("toString"))).borrow()), "function");
}

// Method calls find methods on the receiver first and remember where its prototype holds them;
// what they remember never hides a change.
TEST(RuntimeFunction, MethodLookupFollowsChanges) {
    JsOwned proto = JsOwned::from_value(js_obj_new());
    js_obj_set(proto.ptr(), "m", js_native_fn(this_getter));
    JsOwned o = JsOwned::from_value(js_obj_new());
    js_obj_set(o.ptr(), "__proto__", proto.clone().release());
    js_obj_set(o.ptr(), "tag", JS_STR("o"));
    // Three calls in a row exercise repeated lookup of the same inherited method; this_getter's
    // object converts to "[object Object]".
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text(JsOwned::from_value(js_qor_cm0(o.borrow(), JS_STR("m"))).borrow()), "[object Object]");
    // The replacement on the prototype must be seen at once: sum_args gives 2 + 3 = 5.
    js_obj_set(proto.ptr(), "m", js_native_fn(sum_args)); // replaced on the prototype
    EXPECT_EQ(JsOwned::from_value(js_qor_cm2(o.borrow(), JS_STR("m"), JS_NUM(2), JS_NUM(3))).borrow().as.num, 5);
    js_obj_set(o.ptr(), "m", js_native_fn(no_this)); // an own property shadows it
    EXPECT_EQ(text(JsOwned::from_value(js_qor_cm0(o.borrow(), JS_STR("m"))).borrow()), "own");
    // After deleting m from the prototype, a fresh object inheriting from it finds m nowhere and
    // the call throws; o still has its own m.
    JsOwned d = JsOwned::from_value(js_delete(proto.borrow(), JS_STR("m")));
    JsOwned o2 = JsOwned::from_value(js_obj_new());
    js_obj_set(o2.ptr(), "__proto__", proto.clone().release());
    EXPECT_EQ(thrown([&] { js_qor_cm0(o2.borrow(), JS_STR("m")); }), "TypeError: object.m is not a function");
}

TEST(RuntimeFunction, CompiledFunctionValuesCarryTheirName) {
    // js_fn_value attaches the given name, and the result is strictly equal to the value converted
    // from the same pointer.
    JsValue f = js_fn_value(add3, "add3");
    EXPECT_EQ(text(get(f, "name").borrow()), "add3");
    EXPECT_EQ(js_obj_get_q(f, "length").as.num, 3);
    EXPECT_TRUE(js_truthy(js_strict_eq(f, JsOwned::from_borrowed(add3).borrow())));
}

TEST(RuntimeFunction, FunctionProperties) {
    JsOwned f = JsOwned::from_value(js_native_fn(sum_args, "total", 2));
    EXPECT_EQ(text(get(f.borrow(), "name").borrow()), "total");
    EXPECT_EQ(js_obj_get_q(f.borrow(), "length").as.num, 2);
    // A native function converts to the native-code form using its name.
    EXPECT_EQ(text(call(f.borrow(), "toString").borrow()), "function total() { [native code] }");
    JsOwned anon = JsOwned::from_value(js_native_fn(sum_args));
    EXPECT_EQ(text(get(anon.borrow(), "name").borrow()), "");
    JsOwned proto = get(anon.borrow(), "prototype");
    EXPECT_EQ(proto.borrow().tag, JS_OBJECT);
    // prototype is an ordinary writable property that may hold a non-object; own property names
    // list length, name, then prototype.
    js_obj_set(f.ptr(), "prototype", JS_NUM(5));
    EXPECT_EQ(js_obj_get_q(f.borrow(), "prototype").as.num, 5);
    JsOwned keys = call_static("Object", "getOwnPropertyNames", {anon.borrow()});
    EXPECT_EQ(json(keys.borrow()), "[\"length\",\"name\",\"prototype\"]");
}

} // namespace
