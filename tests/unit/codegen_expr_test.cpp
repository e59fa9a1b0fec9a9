// Golden tests of expression and operator text: each row is a JavaScript
// fragment, the names that are owned bindings, and the exact C++ written.
#include "codegen_test_util.h"

#include <string>
#include <vector>

namespace {

using zelm_test::Fragment;
using zelm_test::makeModule;

// A golden row. Names in owned are emitted as JsOwned bindings read through .borrow(); any other
// name is written bare. expected is the exact plain text.
struct Row {
    const char* js;
    std::set<std::string> owned;
    const char* expected;
};

// Each row gets its own Fragment, so per-fragment counters such as the site offset in __qor_site +
// 0 start again at zero for every row. A failure prints the JavaScript source.
void expectPlain(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        Fragment f(r.js, r.owned);
        EXPECT_EQ(f.plain(), r.expected) << r.js;
    }
}

// A node built from parser-shaped JSON, for shapes the parser never produces.
ASTNode nodeFromJson(const char* json) { return Parser::parseNode(nlohmann::json::parse(json)); }

// C++-compatible numeric texts are copied as written. 0o17 and 0b101 are written as 15 and 5.
// 9007199254740993 is above 2^53, so ".0" makes it a double literal. 1e400 overflows a double, so
// it is written as 1e308 * 10.0, which is infinity. Each regex literal gets its own static
// JsRegExpSite.
TEST(CodegenExpr, Literals) {
    expectPlain({
        {"42", {}, "JS_NUM(42)"},
        {"0x1F", {}, "JS_NUM(0x1F)"},
        {"1.5e-3", {}, "JS_NUM(1.5e-3)"},
        {".5", {}, "JS_NUM(.5)"},
        {"0xFFFFFFFFFFFFFFFF", {}, "JS_NUM(0xFFFFFFFFFFFFFFFF)"},
        // Source texts that C++ reads differently (or not at all) are written from the value.
        {"017", {}, "JS_NUM(15)"},
        {"08", {}, "JS_NUM(8)"},
        {"0o17", {}, "JS_NUM(15)"},
        {"0b101", {}, "JS_NUM(5)"},
        // large integers keep their digits: the host compiler rounds them exactly
        {"9007199254740993", {}, "JS_NUM(9007199254740993.0)"},
        {"123456789012345680000", {}, "JS_NUM(123456789012345680000.0)"},
        {"0x1FFFFFFFFFFFFFFFF", {}, "JS_NUM(36893488147419103232.0)"},
        {"1e400", {}, "JS_NUM((1e308 * 10.0))"},
        {"'a\"b\\\\\\tc\\nd\\r'", {}, "JS_STR(\"a\\\"b\\\\\\tc\\nd\\r\")"},
        {"'été'", {}, "JS_STR(\"été\")"},
        {"true", {}, "JS_BOOL(1)"},
        {"false", {}, "JS_BOOL(0)"},
        {"null", {}, "JS_NULL()"},
        // a new RegExp per evaluation, on the pattern its site compiled once
        {"/ab+c/g", {}, "([&](){ static JsRegExpSite __rx; return js_regexp(&__rx, \"ab+c\", \"g\"); })()"},
        {"/\\d+\"\\//", {}, "([&](){ static JsRegExpSite __rx; return js_regexp(&__rx, \"\\\\d+\\\"\\\\/\", \"\"); })()"},
    });
}

// A Literal node with raw text but no value key becomes JS_UNDEFINED(). The emitter is given its
// module list through use before expr is called, as in every direct use in these tests.
TEST(CodegenExpr, LiteralWithoutValueIsUndefined) {
    std::vector<Module> mods{makeModule("/t/main.js", "1")};
    CEmitter e;
    CEmitterTestAccess a(e);
    a.use(mods);
    EXPECT_EQ(a.expr(nodeFromJson(R"({"type":"Literal","raw":"1"})")), "JS_UNDEFINED()");
}

// An owned name reads through .borrow(), and a '$' in it becomes _S with a _js suffix (x$1 gives
// x_S1_js). console and globalThis map to qor_g_ names unless an owned binding of that name
// exists.
TEST(CodegenExpr, Identifiers) {
    expectPlain({
        {"x", {"x"}, "x.borrow()"},
        {"y", {"x"}, "y"},
        {"x$1", {"x$1"}, "x_S1_js.borrow()"},
        {"console", {}, "qor_g_console"},
        {"console", {"console"}, "console.borrow()"},  // an owned binding hides the runtime global
        {"globalThis", {}, "qor_g_globalThis"},
    });
    // nameRemap swaps the C++ name written for a name that is not owned.
    Fragment remapped("g");
    remapped.access().nameRemap()["g"] = "mod_m_g";
    EXPECT_EQ(remapped.plain(), "mod_m_g");

    // An Identifier whose name is not a string still yields a fixed fallback name, cloned and
    // wrapped as any unowned read is.
    ASTNode nameless = nodeFromJson(R"({"type":"Identifier","name":7})");
    EXPECT_EQ(remapped.access().value(nameless), "JsOwned::from_value(js_clone_value(_u3c_anon_u3e__js)).borrow()");
}

// The value, fresh and argument forms around the plain form of each node kind.
TEST(CodegenExpr, OwnershipForms) {
    // value is a borrowed JsValue. When the plain text is a fresh reference, that value is kept
    // alive by a temporary JsOwned::from_value. fresh is a reference the caller owns; a borrowed
    // plain text gets js_clone_value. arg is a JsOwned for a compiled call: from_borrowed for name
    // reads, from_value for fresh text.
    struct FormRow {
        const char* js;
        std::set<std::string> owned;
        const char* value;
        const char* fresh;
        const char* arg;
    };
    const std::vector<FormRow> rows = {
        {"x", {"x"}, "x.borrow()", "js_clone_value(x.borrow())", "JsOwned::from_borrowed(x.borrow())"},
        {"x", {}, "JsOwned::from_value(js_clone_value(x)).borrow()", "js_clone_value(x)",
         "JsOwned::from_borrowed(x)"},
        {"'s'", {}, "JsOwned::from_value(JS_STR(\"s\")).borrow()", "JS_STR(\"s\")",
         "JsOwned::from_value(JS_STR(\"s\"))"},
        {"a + b", {"a", "b"}, "JsOwned::from_value(js_add(a.borrow(), b.borrow())).borrow()",
         "js_add(a.borrow(), b.borrow())", "JsOwned::from_value(js_add(a.borrow(), b.borrow()))"},
        {"o.k", {"o"}, "JsOwned::from_value(js_get_s(o.borrow(), \"k\", __qor_site + 0)).borrow()",
         "js_get_s(o.borrow(), \"k\", __qor_site + 0)", "JsOwned::from_value(js_get_s(o.borrow(), \"k\", __qor_site + 0))"},
        // A direct call of a compiled function yields a JsOwned.
        {"f(a)", {"a"}, "f(JsOwned::from_borrowed(a.borrow())).borrow()",
         "js_clone_value(f(JsOwned::from_borrowed(a.borrow())).borrow())", "f(JsOwned::from_borrowed(a.borrow()))"},
        {"Number(a)", {"a"}, "JsOwned::from_value(JS_NUM(js_to_num(a.borrow()))).borrow()",
         "JS_NUM(js_to_num(a.borrow()))", "JsOwned::from_value(JS_NUM(js_to_num(a.borrow())))"},
        // Calls through a function value and method calls yield fresh values in every form.
        {"g(a)", {"a", "g"}, "JsOwned::from_value(js_call_as(\"g\", g.borrow(), 1, a.borrow())).borrow()",
         "js_call_as(\"g\", g.borrow(), 1, a.borrow())", "JsOwned::from_value(js_call_as(\"g\", g.borrow(), 1, a.borrow()))"},
        {"o.m()", {"o"},
         "JsOwned::from_value(js_qor_mcall_s(JsOrdered<1>{{js_clone_value(o.borrow())}}, \"m\", __qor_site + 0)).borrow()",
         "js_qor_mcall_s(JsOrdered<1>{{js_clone_value(o.borrow())}}, \"m\", __qor_site + 0)",
         "JsOwned::from_value(js_qor_mcall_s(JsOrdered<1>{{js_clone_value(o.borrow())}}, \"m\", __qor_site + 0))"},
        {"x = 1", {"x"}, "(x = JS_NUM(1)).borrow()", "js_clone_value((x = JS_NUM(1)).borrow())",
         "JsOwned::from_value(js_clone_value((x = JS_NUM(1)).borrow()))"},
        {"g = 1", {}, "js_assign(&g, JS_NUM(1))", "js_clone_value(js_assign(&g, JS_NUM(1)))",
         "JsOwned::from_value(js_clone_value(js_assign(&g, JS_NUM(1))))"},
        // A store into a property yields the stored value, fresh.
        {"o.k = 1", {"o"},
         "JsOwned::from_value(JsStoreRef(js_clone_value(o.borrow())).name(\"k\").set(JS_NUM(1)).put()).borrow()",
         "JsStoreRef(js_clone_value(o.borrow())).name(\"k\").set(JS_NUM(1)).put()",
         "JsOwned::from_value(JsStoreRef(js_clone_value(o.borrow())).name(\"k\").set(JS_NUM(1)).put())"},
        {"this", {}, "__qor_this", "js_clone_value(__qor_this)", "JsOwned::from_value(js_clone_value(__qor_this))"},
        {"i++", {"i"}, "js_postinc(i.ptr())", "js_clone_value(js_postinc(i.ptr()))",
         "JsOwned::from_value(js_clone_value(js_postinc(i.ptr())))"},
        {"(function () {})", {}, "JsOwned::from_value(js_plain_fn(__qor_fe_1)).borrow()", "js_plain_fn(__qor_fe_1)",
         "JsOwned::from_value(js_plain_fn(__qor_fe_1))"},
        // a named function carries its name and its length (parameters before a default or rest)
        {"(function named(a, b, c = 1, ...d) {})", {}, "JsOwned::from_value(js_plain_fn(__qor_fe_1, \"named\", 2)).borrow()",
         "js_plain_fn(__qor_fe_1, \"named\", 2)", "JsOwned::from_value(js_plain_fn(__qor_fe_1, \"named\", 2))"},
        {"c ? a : 1", {"a", "c"}, "JsOwned::from_value((js_truthy(c.borrow()) ? js_clone_value(a.borrow()) : JS_NUM(1))).borrow()",
         "(js_truthy(c.borrow()) ? js_clone_value(a.borrow()) : JS_NUM(1))",
         "JsOwned::from_value((js_truthy(c.borrow()) ? js_clone_value(a.borrow()) : JS_NUM(1)))"},
    };
    for (const FormRow& r : rows) {
        // Three fragments from one source keep the forms apart, so no site or __qor_fe counter is
        // shared between them.
        Fragment v(r.js, r.owned), o(r.js, r.owned), a(r.js, r.owned);
        EXPECT_EQ(v.value(), r.value) << r.js;
        EXPECT_EQ(o.fresh(), r.fresh) << r.js;
        EXPECT_EQ(a.callArg(), r.arg) << r.js;
    }
}

// True means the plain text is already a new reference. A bare name, a direct call (its JsOwned is
// borrowed), an assignment, an update and this all lend instead, which matches the clone added to
// their fresh forms above.
TEST(CodegenExpr, FreshValueKinds) {
    for (const char* js : {"1", "a + b", "!a", "a && b", "({})", "[]", "`t`", "o.k", "new F()", "a ? b : c",
                           "(a, b)", "(function () {})", "(() => 1)"}) {
        Fragment f(js);
        EXPECT_TRUE(f.access().producesOwnedValue(f.node())) << js;
    }
    for (const char* js : {"a", "f()", "a = 1", "a++", "this"}) {
        Fragment f(js);
        EXPECT_FALSE(f.access().producesOwnedValue(f.node())) << js;
    }
}

TEST(CodegenExpr, PropertyReads) {
    expectPlain({
        {"o.k", {"o"}, "js_get_s(o.borrow(), \"k\", __qor_site + 0)"},
        {"o[k]", {"o", "k"}, "js_obj_get(o.borrow(), k.borrow())"},
        {"o['k']", {"o"}, "js_obj_get(o.borrow(), JsOwned::from_value(JS_STR(\"k\")).borrow())"},
        // The inner read of a chain is lent to the outer one (js_peek_s); a key that runs code is not.
        {"o.a.b", {"o"}, "js_get_s(js_peek_s(o.borrow(), \"a\", __qor_site + 0, JsOwned()), \"b\", __qor_site + 1)"},
        {"o.a[i]", {"o", "i"}, "js_obj_get(js_peek_s(o.borrow(), \"a\", __qor_site + 0, JsOwned()), i.borrow())"},
        {"o.a[f()]", {"o", "f"},
         "js_pair_ordered(js_obj_get, JsOrdered<2>{{js_get_s(o.borrow(), \"a\", __qor_site + 0), js_call_as(\"f\", f.borrow(), 0)}})"},
        {"f().a.b", {"f"},
         "js_get_s(js_peek_s(JsOwned::from_value(js_call_as(\"f\", f.borrow(), 0)).borrow(), \"a\", __qor_site + 0, JsOwned()), \"b\", __qor_site + 1)"},
        {"process.env.HOME", {}, "js_process_env_get(JS_STR(\"HOME\"))"},
        {"process.env[k]", {"k"},
         "js_obj_get(js_peek_s(JsOwned::from_value(js_clone_value(qor_g_process)).borrow(), \"env\", __qor_site + 0, JsOwned()), k.borrow())"},
        {"process.argv", {}, "js_process_get_argv()"},
        {"process.cwd", {}, "js_process_cwd()"},
    });
    // === and !== lend the property beside an operand that runs nothing; otherwise it is read in full.
    expectPlain({
        {"o.k === null", {"o"},
         "js_strict_eq(js_peek_s(o.borrow(), \"k\", __qor_site + 0, JsOwned()), JsOwned::from_value(JS_NULL()).borrow())"},
        {"x !== this.k", {"x"}, "js_strict_neq(x.borrow(), js_peek_s(__qor_this, \"k\", __qor_site + 0, JsOwned()))"},
        {"o.a.b === x", {"o", "x"},
         "js_strict_eq(js_peek_s(js_peek_s(o.borrow(), \"a\", __qor_site + 0, JsOwned()), \"b\", "
         "__qor_site + 1, JsOwned()), x.borrow())"},
        {"o.k === p.k", {"o", "p"},
         "js_pair_ordered(js_strict_eq, JsOrdered<2>{{js_get_s(o.borrow(), \"k\", __qor_site + 0), "
         "js_get_s(p.borrow(), \"k\", __qor_site + 1)}})"},
        {"o.k == null", {"o"},
         "js_eq(JsOwned::from_value(js_get_s(o.borrow(), \"k\", __qor_site + 0)).borrow(), JsOwned::from_value(JS_NULL()).borrow())"},
        {"f().k === 1", {"f"},
         "js_strict_eq(JsOwned::from_value(js_get_s(JsOwned::from_value(js_call_as(\"f\", f.borrow(), 0)).borrow(), \"k\", "
         "__qor_site + 0)).borrow(), JsOwned::from_value(JS_NUM(1)).borrow())"},
    });
    // A name bound to require('process') at the top level reads as process does; a parameter of that
    // name is its own value.
    Fragment alias("p.env.HOME + p.argv", {});
    // requireAliases makes the local p read as process. Both reads are direct runtime calls, and
    // because each may run code, the addition orders them.
    alias.access().requireAliases()["p"] = "process";
    EXPECT_EQ(alias.plain(),
              "js_pair_ordered(js_add, JsOrdered<2>{{js_process_env_get(JS_STR(\"HOME\")), js_process_get_argv()}})");
}

// `module` and `exports` are each module's own values: its module object and
// exports variable, read and written like any other module static.
TEST(CodegenExpr, ModuleAndExportsAreValuesOfEachModule) {
    // The expected text is built from the prefix of whichever module is entered, so module reads
    // that module's own _module static. The dep module is at the front and /t/main.js at the back.
    for (const char* path : {"/t/dep.js", "/t/main.js"}) {
        Fragment read("module.exports", {}, {makeModule("/t/dep.js", "module.exports = 1;")});
        const Module& m = std::string(path) == "/t/dep.js" ? read.modules().front() : read.modules().back();
        read.access().enterModuleScope(m);
        const std::string p = m.prefix;
        EXPECT_EQ(read.plain(),
                  "js_get_s(JsOwned::from_value(js_clone_value(" + p + "_module)).borrow(), \"exports\", __qor_site + 0)");
    }
    // A store to module.exports clones the module object into a JsStoreRef. In the dep module the
    // prefix is mod_dep.
    Fragment store("module.exports = x", {}, {makeModule("/t/dep.js", "module.exports = 1;")});
    store.access().enterModuleScope(store.modules().front());
    // x is marked owned so that its value is borrowed and cloned for the store.
    store.access().ownedLocals() = {"x"};
    EXPECT_EQ(store.plain(),
              "JsStoreRef(js_clone_value(mod_dep_module)).name(\"exports\").set(js_clone_value(x.borrow())).put()");

    // exports is read like any unowned static, through a cloned temporary, and assigning to it
    // replaces the static with js_assign.
    Fragment exportsVar("typeof exports", {}, {makeModule("/t/dep.js", "")});
    exportsVar.access().enterModuleScope(exportsVar.modules().front());
    EXPECT_EQ(exportsVar.plain(), "js_typeof(JsOwned::from_value(js_clone_value(mod_dep_exports)).borrow())");
    Fragment rebind("exports = 1", {}, {makeModule("/t/dep.js", "")});
    rebind.access().enterModuleScope(rebind.modules().front());
    EXPECT_EQ(rebind.plain(), "js_assign(&mod_dep_exports, JS_NUM(1))");
}

// A numeric key is written as its property name: 1.5 gives "1.5" and 0x10 gives "16". A computed
// key splits into key() then val(), so the key runs first. An accessor with a static key gets the
// name "get v" or "set v" and a length of 0 or 1. A computed getter gets neither, and the method m
// is named "m" with length 0.
TEST(CodegenExpr, ObjectLiterals) {
    expectPlain({
        {"({})", {}, "js_obj_new()"},
        {"({a: 1, 'b \"c\"': x, 1.5: 2, 0x10: 3})", {"x"},
         "JsObjLit().put(\"a\", JS_NUM(1)).put(\"b \\\"c\\\"\", js_clone_value(x.borrow())).put(\"1.5\", JS_NUM(2))"
         ".put(\"16\", JS_NUM(3)).done()"},
        // A computed key is evaluated before its value.
        {"({[k]: 1, [k + 'x']: 2})", {"k"},
         "JsObjLit().key(js_clone_value(k.borrow())).val(JS_NUM(1))"
         ".key(js_add(k.borrow(), JsOwned::from_value(JS_STR(\"x\")).borrow())).val(JS_NUM(2)).done()"},
        {"({get v() { return 1; }, set v(x) {}, get [k]() {}, m() {}})", {"k"},
         "JsObjLit().key(JS_STR(\"v\")).get(js_plain_fn(__qor_fe_1, \"get v\", 0)).key(JS_STR(\"v\")).set(js_plain_fn(__qor_fe_2, \"set v\", 1))"
         ".key(js_clone_value(k.borrow())).get(js_plain_fn(__qor_fe_3)).put(\"m\", js_plain_fn(__qor_fe_4, \"m\", 0)).done()"},
    });
}

// A spread element copies the cloned source into the builder before the later properties, so a
// later key overrides a spread one.
TEST(CodegenExpr, ObjectSpread) {
    // The parser of the toolchain does not read object spread; the node is built by hand.
    std::vector<Module> mods{makeModule("/t/main.js", "1")};
    CEmitter e;
    CEmitterTestAccess a(e);
    a.use(mods);
    a.ownedLocals() = {"o"};
    ASTNode obj = nodeFromJson(R"({"type":"ObjectExpression","properties":[
        {"type":"SpreadElement","argument":{"type":"Identifier","name":"o"}},
        {"type":"Property","kind":"init","computed":false,
         "key":{"type":"Identifier","name":"c"},"value":{"type":"Literal","value":3,"raw":"3"}}]})");
    EXPECT_EQ(a.expr(obj), "JsObjLit().spread(js_clone_value(o.borrow())).put(\"c\", JS_NUM(3)).done()");
}

// With no holes or spreads, the elements go to js_arr_of through a JsOrdered of their count,
// keeping left-to-right order. A hole or a spread switches to the JsArrLit builder.
TEST(CodegenExpr, ArrayLiterals) {
    expectPlain({
        {"[]", {}, "js_arr_new()"},
        {"[1, x]", {"x"},
         "js_arr_of(JsOrdered<2>{{JS_NUM(1), js_clone_value(x.borrow())}})"},
        // A hole keeps its index empty and counts in the length, as in JavaScript.
        {"[1, , 2]", {}, "JsArrLit().push(JS_NUM(1)).hole().push(JS_NUM(2)).done()"},
        {"[1, ...xs, , 2]", {"xs"},
         "JsArrLit().push(JS_NUM(1)).spread(js_clone_value(xs.borrow())).hole().push(JS_NUM(2)).done()"},
        {"[...a, ...b]", {"a", "b"},
         "JsArrLit().spread(js_clone_value(a.borrow())).spread(js_clone_value(b.borrow())).done()"},
    });
}

// Up to sixteen values go in one braced initialiser; a longer literal (a table of data, thousands of
// values in some libraries) is built one value at a time, which the host compiler handles in linear time.
TEST(CodegenExpr, LongArrayLiterals) {
    // literal(n) gives "[0, 1, ..., n-1]".
    auto literal = [](int n) {
        std::string js = "[";
        for (int i = 0; i < n; ++i) js += (i ? ", " : "") + std::to_string(i);
        return js + "]";
    };
    // This is the boundary: 16 elements still fit one JsOrdered<16>, and 17 become 17 pushes on a
    // builder.
    std::string ordered = "js_arr_of(JsOrdered<16>{{";
    for (int i = 0; i < 16; ++i) ordered += (i ? ", JS_NUM(" : "JS_NUM(") + std::to_string(i) + ")";
    EXPECT_EQ(Fragment(literal(16), {}).plain(), ordered + "}})");
    std::string built = "JsArrLit()";
    for (int i = 0; i < 17; ++i) built += ".push(JS_NUM(" + std::to_string(i) + "))";
    EXPECT_EQ(Fragment(literal(17), {}).plain(), built + ".done()");
}

// A borrowed piece uses add, and a fresh piece (o.k) uses take so the builder releases it. A
// direct call f() is borrowed from its JsOwned.
TEST(CodegenExpr, TemplateLiterals) {
    expectPlain({
        {"`a${x}b`", {"x"}, "JsTplLit().lit(\"a\").add(x.borrow()).lit(\"b\").done()"},
        // A fresh piece is adopted by the builder.
        {"`${x}${f()}${o.k}`", {"x", "o"},
         "JsTplLit().add(x.borrow()).add(f().borrow()).take(js_get_s(o.borrow(), \"k\", __qor_site + 0)).done()"},
        {"``", {}, "JsTplLit().done()"},
        {"`\"\n`", {}, "JsTplLit().lit(\"\\\"\\n\").done()"},
    });
    // A TemplateLiteral with no quasis at all becomes the empty string, not an empty builder.
    std::vector<Module> mods{makeModule("/t/main.js", "1")};
    CEmitter e;
    CEmitterTestAccess a(e);
    a.use(mods);
    EXPECT_EQ(a.expr(nodeFromJson(R"({"type":"TemplateLiteral","quasis":[],"expressions":[]})")), "JS_STR(\"\")");
}

// The condition is tested with js_truthy and each branch is cloned or fresh, so both arms yield an
// owned value. In a sequence, earlier elements are cast to void, and a fresh one is wrapped in
// JsOwned so it is released.
TEST(CodegenExpr, ConditionalSequenceThis) {
    expectPlain({
        // Each branch is evaluated only when chosen, and both are fresh.
        {"c ? f() : {}", {"c"},
         "(js_truthy(c.borrow()) ? js_clone_value(f().borrow()) : js_obj_new())"},
        // Earlier elements are evaluated and released; the last is the value.
        {"(a = 1, o.m, b)", {"a", "b", "o"},
         "((void)(a = JS_NUM(1)), (void)JsOwned::from_value(js_get_s(o.borrow(), \"m\", __qor_site + 0)), js_clone_value(b.borrow()))"},
        {"this", {}, "__qor_this"},
    });
}

// The callee and the arguments go into one JsOrdered, so they are evaluated left to right. The
// second argument is the callee's source text ("lib.Foo", "this"). new Function with arguments
// builds owned and borrowed arrays in a lambda for qor_quickjs_function_construct. With none, it
// takes the generic js_new path.
TEST(CodegenExpr, New) {
    expectPlain({
        // The callee, then the arguments, in order.
        {"new F(a)", {"F", "a"}, "js_new(JsOrdered<2>{{js_clone_value(F.borrow()), js_clone_value(a.borrow())}}, \"F\")"},
        {"new Point(1, 2)", {}, "js_new(JsOrdered<3>{{js_clone_value(Point), JS_NUM(1), JS_NUM(2)}}, \"Point\")"},
        {"new Map", {}, "js_new(JsOrdered<1>{{js_clone_value(Map)}}, \"Map\")"},
        {"new lib.Foo()", {"lib"}, "js_new(JsOrdered<1>{{js_get_s(lib.borrow(), \"Foo\", __qor_site + 0)}}, \"lib.Foo\")"},
        {"new this(x)", {"x"}, "js_new(JsOrdered<2>{{js_lend(__qor_this), js_clone_value(x.borrow())}}, \"this\")"},
        {"new Function('a', b)", {"b"},
         "([&](){ JsOwned __fnv_0[2] = {JsOwned::from_value(JS_STR(\"a\")), JsOwned::from_borrowed(b.borrow())}; "
         "const JsValue __fna_0[2] = {__fnv_0[0].borrow(), __fnv_0[1].borrow()}; "
         "return qor_quickjs_function_construct((int)2, __fna_0); })()"},
        {"new Function()", {}, "js_new(JsOrdered<1>{{js_clone_value(Function)}}, \"Function\")"},
    });
    // The remap changes the C++ name, but the label keeps the source name F.
    Fragment g("new F(1)");
    g.access().nameRemap()["F"] = "mod_m_F";
    EXPECT_EQ(g.plain(), "js_new(JsOrdered<2>{{js_clone_value(mod_m_F), JS_NUM(1)}}, \"F\")");
}

// With 30 arguments, both arrays are sized 30, the last string is the final initialiser and the
// count is passed as 30. The fragment also marks that QuickJS is needed.
TEST(CodegenExpr, NewFunctionPassesEveryArgument) {
    std::string js = "new Function(";
    for (int i = 0; i < 30; ++i) js += (i ? ", 'p" : "'p") + std::to_string(i) + "'";
    js += ")";
    Fragment f(js);
    std::string text = f.plain();
    EXPECT_NE(text.find("JsOwned __fnv_0[30] = {"), std::string::npos);
    EXPECT_NE(text.find("JsOwned::from_value(JS_STR(\"p29\"))}"), std::string::npos);
    EXPECT_NE(text.find("return qor_quickjs_function_construct((int)30, __fna_0); })()"), std::string::npos);
    EXPECT_TRUE(f.access().needsQuickJs());
}

// Every operator maps to one runtime function taking both operands borrowed. A literal, or a name
// that is not owned, is first put into a JsOwned temporary so it can be lent.
TEST(CodegenExpr, BinaryOperators) {
    const std::vector<std::pair<const char*, const char*>> ops = {
        {"+", "js_add"},        {"-", "js_sub"},          {"*", "js_mul"},      {"/", "js_div"},
        {"%", "js_mod"},        {"==", "js_eq"},          {"!=", "js_neq"},     {"===", "js_strict_eq"},
        {"!==", "js_strict_neq"}, {"<", "js_lt"},          {"<=", "js_lte"},     {">", "js_gt"},
        {">=", "js_gte"},       {"&", "js_bitand"},       {"|", "js_bitor"},    {"^", "js_bitxor"},
        {"<<", "js_shl"},       {">>", "js_sar"},         {">>>", "js_shr"},    {"in", "js_in"},
        {"instanceof", "js_instanceof"},
    };
    for (const auto& op : ops) {
        Fragment f(std::string("a ") + op.first + " b", {"a", "b"});
        EXPECT_EQ(f.plain(), std::string(op.second) + "(a.borrow(), b.borrow())") << op.first;
    }
    expectPlain({
        {"1 << 40", {}, "js_shl(JsOwned::from_value(JS_NUM(1)).borrow(), JsOwned::from_value(JS_NUM(40)).borrow())"},
        {"x === 1", {}, "js_strict_eq(JsOwned::from_value(js_clone_value(x)).borrow(), JsOwned::from_value(JS_NUM(1)).borrow())"},
    });
}

// A BinaryExpression with no operator key is emitted as addition: "a - b" with operator erased
// gives js_add.
TEST(CodegenExpr, BinaryWithoutOperatorIsAddition) {
    Fragment f("a - b", {"a", "b"});
    ASTNode bin = f.node();
    bin.json.erase("operator");
    EXPECT_EQ(f.access().expr(bin), "js_add(a.borrow(), b.borrow())");
}

// && and || hold the cloned left value and test it. The held value is returned, or dropped before
// the right side runs. When both operands give C++ bools (the _b comparisons, js_strict_equals),
// the result is built once by js_mk_bool. With only the left one boolean, a fixed JS_BOOL(0) for
// && or JS_BOOL(1) for || is returned. The call in the last row moves a into the temporary
// __ev_0_0 first.
TEST(CodegenExpr, LogicalOperatorsShortCircuit) {
    expectPlain({
        {"a && f()", {"a"},
         "(js_hold_truthy(js_clone_value(a.borrow())) ? (js_held_drop(), js_clone_value(f().borrow())) : js_held())"},
        {"a || {}", {"a"},
         "(js_hold_truthy(js_clone_value(a.borrow())) ? js_held() : (js_held_drop(), js_obj_new()))"},
        {"a && (b || c)", {"a", "b", "c"},
         "(js_hold_truthy(js_clone_value(a.borrow())) ? (js_held_drop(), (js_hold_truthy(js_clone_value(b.borrow())) ? js_held() : (js_held_drop(), js_clone_value(c.borrow())))) : js_held())"},
    });
    // Over operands that yield booleans: C++ bools, the value made once at the end; with only the left one
    // boolean, it decides alone and the right one keeps its own value.
    expectPlain({
        {"a < b || c === 1", {"a", "b", "c"},
         "js_mk_bool((js_lt_b(a.borrow(), b.borrow()) || js_strict_equals(c.borrow(), JsOwned::from_value(JS_NUM(1)).borrow())))"},
        {"!(a in o) && !b", {"a", "o", "b"}, "js_mk_bool((!js_truthy_take(js_in(a.borrow(), o.borrow())) && !js_truthy(b.borrow())))"},
        {"a != b && (c ? d >= 1 : true)", {"a", "b", "c", "d"},
         "js_mk_bool((!js_loose_equals(a.borrow(), b.borrow()) && (js_truthy(c.borrow()) ? js_gte_b(d.borrow(), "
         "JsOwned::from_value(JS_NUM(1)).borrow()) : js_truthy(JsOwned::from_value(JS_BOOL(1)).borrow()))))"},
        {"a > b && f()", {"a", "b"}, "(js_gt_b(a.borrow(), b.borrow()) ? js_clone_value(f().borrow()) : JS_BOOL(0))"},
        {"a !== b || 0", {"a", "b"}, "(!js_strict_equals(a.borrow(), b.borrow()) ? JS_BOOL(1) : JS_NUM(0))"},
        {"!(a <= f())", {"a"},
         "js_mk_bool(!([&](){ JsOwned __ev_0_0 = JsOwned::from_borrowed(a.borrow()); return js_lte_b(__ev_0_0.borrow(), f().borrow()); })())"},
    });
    // The parser of the toolchain does not read ??; it reaches the emitter as a LogicalExpression.
    Fragment f("a || b", {"a", "b"});
    ASTNode nullish = f.node();
    nullish.json["operator"] = "??";
    EXPECT_EQ(f.access().expr(nullish),
              "(js_hold_nullish(js_clone_value(a.borrow())) ? (js_held_drop(), js_clone_value(b.borrow())) : js_held())");
}

// delete on a bare name is JS_BOOL(1) and evaluates nothing. delete o.k passes the name as JS_STR.
// void clones the call result so that the runtime receives an owned value.
TEST(CodegenExpr, UnaryOperators) {
    expectPlain({
        {"!a", {"a"}, "js_not(a.borrow())"},
        {"-a", {"a"}, "js_neg(a.borrow())"},
        {"+a", {"a"}, "js_pos(a.borrow())"},
        {"~a", {"a"}, "js_bitnot(a.borrow())"},
        {"typeof a", {"a"}, "js_typeof(a.borrow())"},
        {"void 0", {}, "js_void(JS_NUM(0))"},
        {"void f()", {}, "js_void(js_clone_value(f().borrow()))"},
        {"delete o.k", {"o"}, "js_delete(o.borrow(), JS_STR(\"k\"))"},
        {"delete o[k]", {"o", "k"}, "js_delete(o.borrow(), k.borrow())"},
        {"delete x", {"x"}, "JS_BOOL(1)"},
    });
}

// An owned target is assigned through JsOwned, and a compound form wraps the operator result in
// from_value. An unowned target uses js_assign(&g, ...), and its compound form reads g through a
// cloned temporary. In x = y = 1, the inner assignment yields y borrowed, which is cloned for x.
TEST(CodegenExpr, Assignments) {
    expectPlain({
        {"x = y", {"x", "y"}, "x = js_clone_value(y.borrow())"},
        {"x += 1", {"x"}, "x = JsOwned::from_value(js_add(x.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()))"},
        // The right side of a compound assignment is lent, never leaked.
        {"x -= o.k", {"x", "o"}, "x = JsOwned::from_value(js_sub(x.borrow(), JsOwned::from_value(js_get_s(o.borrow(), \"k\", __qor_site + 0)).borrow()))"},
        {"x **= 2", {"x"}, "x = JsOwned::from_value(js_pow(x.borrow(), JsOwned::from_value(JS_NUM(2)).borrow()))"},
        {"x |= y", {"x", "y"}, "x = JsOwned::from_value(js_bitor(x.borrow(), y.borrow()))"},
        {"x &= y", {"x", "y"}, "x = JsOwned::from_value(js_bitand(x.borrow(), y.borrow()))"},
        {"x ^= y", {"x", "y"}, "x = JsOwned::from_value(js_bitxor(x.borrow(), y.borrow()))"},
        {"x <<= y", {"x", "y"}, "x = JsOwned::from_value(js_shl(x.borrow(), y.borrow()))"},
        {"x >>= y", {"x", "y"}, "x = JsOwned::from_value(js_sar(x.borrow(), y.borrow()))"},
        {"x >>>= y", {"x", "y"}, "x = JsOwned::from_value(js_shr(x.borrow(), y.borrow()))"},
        // A name that is not an owned binding holds a counted reference: js_assign replaces it.
        {"g = y", {"y"}, "js_assign(&g, js_clone_value(y.borrow()))"},
        {"g *= y", {"y"}, "js_assign(&g, js_mul(JsOwned::from_value(js_clone_value(g)).borrow(), y.borrow()))"},
        {"x = y = 1", {"x", "y"}, "x = js_clone_value((y = JS_NUM(1)).borrow())"},
    });
    // The remapped name is the one passed to js_assign.
    Fragment remapped("g = 1");
    remapped.access().nameRemap()["g"] = "mod_m_g";
    EXPECT_EQ(remapped.plain(), "js_assign(&mod_m_g, JS_NUM(1))");
}

// C++ leaves the order of function arguments open; JavaScript evaluates left to
// right. Where an operand changes state and another is not a constant, the
// earlier operands are evaluated into temporaries first.
TEST(CodegenExpr, EvaluationOrder) {
    // In i + (i = 5), i is cloned before the assignment runs: with i = 2 the sum is 2 + 5 = 7. A
    // constant beside a call stays in place (1 + f()), and so does a second operand that is a
    // plain owned read (a.x * i). A named operand beside a call (a + f()) still goes through
    // js_pair_ordered.
    expectPlain({
        {"f() + g()", {},
         "js_pair_ordered(js_add, JsOrdered<2>{{js_clone_value(f().borrow()), js_clone_value(g().borrow())}})"},
        {"i + (i = 5)", {"i"},
         "js_pair_ordered(js_add, JsOrdered<2>{{js_clone_value(i.borrow()), js_clone_value((i = JS_NUM(5)).borrow())}})"},
        {"x -= f()", {"x"},
         "x = JsOwned::from_value(js_pair_ordered(js_sub, JsOrdered<2>{{js_clone_value(x.borrow()), js_clone_value(f().borrow())}}))"},
        {"o[k()]", {"o"},
         "js_pair_ordered(js_obj_get, JsOrdered<2>{{js_clone_value(o.borrow()), js_clone_value(k().borrow())}})"},
        {"o.k += f()", {"o"},
         "JsStoreRef(js_clone_value(o.borrow())).name(\"k\").get().apply(js_add, js_clone_value(f().borrow())).put()"},
        // Constants and plain reads stay in place.
        {"a + f()", {"a"}, "js_pair_ordered(js_add, JsOrdered<2>{{js_clone_value(a.borrow()), js_clone_value(f().borrow())}})"},
        {"1 + f()", {}, "js_add(JsOwned::from_value(JS_NUM(1)).borrow(), f().borrow())"},
        {"f() - -1", {}, "js_sub(f().borrow(), JsOwned::from_value(js_neg(JsOwned::from_value(JS_NUM(1)).borrow())).borrow())"},
        // Two property reads are evaluated in order: either may run a getter.
        {"a.x * b[i]", {"a", "b", "i"},
         "js_pair_ordered(js_mul, JsOrdered<2>{{js_get_s(a.borrow(), \"x\", __qor_site + 0), js_obj_get(b.borrow(), i.borrow())}})"},
        {"a.x * i", {"a", "i"}, "js_mul(JsOwned::from_value(js_get_s(a.borrow(), \"x\", __qor_site + 0)).borrow(), i.borrow())"},
    });
}

// A store used as a value: the object, the key, the current value (compound forms) and the right side in
// order, each held by the builder until the store.
TEST(CodegenExpr, PropertyStores) {
    // JsStoreRef holds a clone of the object, then the name or key, then the value, and put
    // returns the stored value. A compound form reads the current value with get() before apply.
    // In a.b.c the inner read is a full js_get_s, which the store ref takes over.
    expectPlain({
        {"o.k = v", {"o", "v"}, "JsStoreRef(js_clone_value(o.borrow())).name(\"k\").set(js_clone_value(v.borrow())).put()"},
        {"o[k] = v", {"o", "k", "v"},
         "JsStoreRef(js_clone_value(o.borrow())).key(js_clone_value(k.borrow())).set(js_clone_value(v.borrow())).put()"},
        {"g.k = 1", {}, "JsStoreRef(js_clone_value(g)).name(\"k\").set(JS_NUM(1)).put()"},
        {"o.k += 1", {"o"}, "JsStoreRef(js_clone_value(o.borrow())).name(\"k\").get().apply(js_add, JS_NUM(1)).put()"},
        {"o[f()] |= 4", {"o"},
         "JsStoreRef(js_clone_value(o.borrow())).key(js_clone_value(f().borrow())).get().apply(js_bitor, JS_NUM(4)).put()"},
        {"a.b.c = 1", {"a"}, "JsStoreRef(js_get_s(a.borrow(), \"b\", __qor_site + 0)).name(\"c\").set(JS_NUM(1)).put()"},
    });
}

// An owned binding is stepped through ptr(), an unowned one through its address, and a property
// through a store ref's step with the runtime step function.
TEST(CodegenExpr, Updates) {
    expectPlain({
        {"i++", {"i"}, "js_postinc(i.ptr())"},
        {"++i", {"i"}, "js_preinc(i.ptr())"},
        {"i--", {"i"}, "js_postdec(i.ptr())"},
        {"--g", {}, "js_predec(&g)"},
        {"o.n++", {"o"}, "JsStoreRef(js_clone_value(o.borrow())).name(\"n\").get().step(js_postinc).put()"},
        {"--o[k]", {"o", "k"},
         "JsStoreRef(js_clone_value(o.borrow())).key(js_clone_value(k.borrow())).get().step(js_predec).put()"},
        {"this.n--", {}, "JsStoreRef(js_clone_value(__qor_this)).name(\"n\").get().step(js_postdec).put()"},
    });
    Fragment remapped("g++");
    remapped.access().nameRemap()["g"] = "mod_m_g";
    EXPECT_EQ(remapped.plain(), "js_postinc(&mod_m_g)");

    // An UpdateExpression with no prefix key is emitted as the prefix form: i++ becomes js_preinc.
    Fragment noPrefix("i++", {"i"});
    ASTNode update = noPrefix.node();
    update.json.erase("prefix");
    EXPECT_EQ(noPrefix.access().expr(update), "js_preinc(i.ptr())");
}

// With strict mode unset, each unsupported node becomes JS_UNDEFINED() with a comment naming its
// node type. The report adds a Where line with the module path. A destructuring assignment target
// is reported as ArrayPattern.
TEST(CodegenExpr, UnsupportedExpressionsAreStubs) {
    zelm_test::ScopedEnv strict("ZELM_STRICT_UNSUPPORTED", nullptr);
    testing::internal::CaptureStderr();
    Fragment cls("(class A {})");
    EXPECT_EQ(cls.plain(), "JS_UNDEFINED() /* unsupported: ClassExpression */");
    Fragment pattern("[a, b] = c", {"c"});
    EXPECT_EQ(pattern.plain(), "JS_UNDEFINED() /* unsupported: ArrayPattern */");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Feature: ClassExpression\nWhere: /t/main.js\nDetail: Expression lowers to JS_UNDEFINED() stub.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Feature: ArrayPattern\n"), std::string::npos) << err;
}

// The template piece before the class is emitted without error, and the class expression raises
// the build error at once. The error text carries the Where line and has no trailing newline.
TEST(CodegenExpr, UnsupportedExpressionInStrictModeThrows) {
    zelm_test::ScopedEnv strict("ZELM_STRICT_UNSUPPORTED", "1");
    Fragment f("x = `a` + (class {})");
    try {
        f.plain();
        FAIL() << "expected the build error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\xE2\x9D\x8C Zelm Build Error: Unimplemented JavaScript Feature\n"
                  "Feature: ClassExpression\n"
                  "Where: /t/main.js\n"
                  "Detail: Expression lowers to JS_UNDEFINED() stub.\n"
                  "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript.");
    }
}

}  // namespace
