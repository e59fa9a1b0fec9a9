// Golden tests of function lowering: compiled functions (whole text, hoisted
// names and nested declarations, forward declarations) and native functions
// (prologue, cells of captured variables, the arguments object, implicit return).
#include "codegen_test_util.h"

#include <set>
#include <string>
#include <vector>

namespace {

const std::string kNoParams = "    (void)argc;\n    (void)argv;\n";

std::string param(const std::string& name, int j) {
    return "    JsOwned " + name + " = argc > " + std::to_string(j) + " ? JsOwned::from_value(js_clone_value(argv[" +
           std::to_string(j) + "])) : JsOwned();\n";
}
// A parameter that is never assigned nor captured, read from the caller's argument.
std::string borrowed(const std::string& name, int j) {
    return "    JsArg " + name + "(argc > " + std::to_string(j) + " ? argv[" + std::to_string(j) + "] : JsValue());\n";
}

// The native functions that one module's code makes, as written.
std::string nativeBodiesOf(const char* js) {
    std::vector<Module> modules{zelm_test::makeModule("/t/main.js", js)};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    return acc.pendingFeBodies();
}

struct CompiledCase {
    const char* js;
    const char* prefix;
    std::string expected;
};

}  // namespace

TEST(CodegenFunc, SignatureOfFunctionNodes) {
    struct Row {
        const char* js;
        bool bindingId;
        const char* name;
        std::vector<std::string> params;
        const char* bodyType;
    };
    const Row rows[] = {
        {"function add(a, b) { return a + b; }", true, "add", {"a", "b"}, "BlockStatement"},
        {"(function (a) {});", false, "", {"a"}, "BlockStatement"},
        {"(function fact(n) {});", true, "fact", {"n"}, "BlockStatement"},
        {"((a, b) => a + b);", false, "", {"a", "b"}, "BinaryExpression"},
        // an arrow whose body is a bare identifier: the identifier is the body, not a parameter
        {"(x => x);", false, "", {"x"}, "Identifier"},
        {"(function (a = 1, ...rest) {});", false, "", {"a", "rest"}, "BlockStatement"},
        {"(function ({a}, [b]) {});", false, "", {"<anon>", "<anon>"}, "BlockStatement"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.js);
        ASTNode program = zelm_test::parseProgram(r.js);
        const ASTNode& first = program.children.at(0);
        const ASTNode& fn = first.type == "ExpressionStatement" ? first.children.at(0) : first;
        EXPECT_EQ(r.bindingId, CEmitterTestAccess::functionAstHasBindingId(fn));
        std::string name = "stale";
        std::vector<std::string> params{"stale"};
        const ASTNode* body = nullptr;
        CEmitterTestAccess::extractFunctionSignature(fn, name, params, body);
        EXPECT_EQ(r.name, name);
        EXPECT_EQ(r.params, params);
        ASSERT_NE(nullptr, body);
        EXPECT_EQ(r.bodyType, body->type);
    }
}

TEST(CodegenFunc, CompiledFunctions) {
    const CompiledCase cases[] = {
        {"function add(a, b) { return a + b; }", "",
         "JsOwned add(JsOwned a, JsOwned b) {\n"
         "    js_stack_check();\n"
         "    (void)a;\n"
         "    (void)b;\n"
         "    return JsOwned::from_value(js_add(a.borrow(), b.borrow()));\n"
         "}\n"},
        {"function add(a, b) { return a + b; }", "mod_m",
         "static JsOwned mod_m_add(JsOwned a, JsOwned b) {\n"
         "    js_stack_check();\n"
         "    (void)a;\n"
         "    (void)b;\n"
         "    return JsOwned::from_value(js_add(a.borrow(), b.borrow()));\n"
         "}\n"},
        {"function f() {}", "", "JsOwned f() {\n    js_stack_check();\n    return JsOwned();\n}\n"},
        // only the last statement is looked at: returns inside an if still get the implicit return
        {"function f(q) { if (q) { return 1; } else { return 2; } }", "",
         "JsOwned f(JsOwned q) {\n"
         "    js_stack_check();\n"
         "    (void)q;\n"
         "    if (js_truthy(q.borrow())) {\n"
         "        return JsOwned::from_value(JS_NUM(1));\n"
         "    }\n"
         "    else {\n"
         "        return JsOwned::from_value(JS_NUM(2));\n"
         "    }\n"
         "    return JsOwned();\n"
         "}\n"},
        // defaults and rests are plain parameters; sanitized names everywhere, after the
        // module prefix in a dependency module
        {"function char(int, $p = 1, ...rest) { return $p; }", "",
         "JsOwned char_js(JsOwned int_js, JsOwned _Sp_js, JsOwned rest) {\n"
         "    js_stack_check();\n"
         "    (void)int_js;\n"
         "    (void)_Sp_js;\n"
         "    (void)rest;\n"
         "    return _Sp_js.clone();\n"
         "}\n"},
        // every var of the body is declared where the function starts; `var b;` again changes nothing
        {"function $f(a) { if (a) { var b = a; } var b; return b; }", "mod_m",
         "static JsOwned mod_m__Sf_js(JsOwned a) {\n"
         "    js_stack_check();\n"
         "    (void)a;\n"
         "    JsOwned b;\n"
         "    if (js_truthy(a.borrow())) {\n"
         "        b = js_clone_value(a.borrow());\n"
         "    }\n"
         "    return b.clone();\n"
         "}\n"},
        // nested declarations are function values, made before the first statement, callable before their text
        {"function outer(x) { var r = inner(x); function inner(y) { return y; } return r; }", "",
         "JsOwned outer(JsOwned x) {\n"
         "    js_stack_check();\n"
         "    (void)x;\n"
         "    JsOwned r;\n"
         "    JsOwned inner;\n"
         "    inner = js_plain_fn(__qor_fe_1, \"inner\", 1);\n"
         "    r = js_call_as(\"inner\", inner.borrow(), 1, x.borrow());\n"
         "    return r.clone();\n"
         "}\n"},
        // a parameter and a local that an inner function captures live in cells
        {"function counter(start) { var n = 0; function next() { n++; return start + n; } return next; }", "",
         "JsOwned counter(JsOwned __pv0) {\n"
         "    js_stack_check();\n"
         "    JsVar start = std::move(__pv0);\n"
         "    JsVar n;\n"
         "    JsOwned next;\n"
         "    next = js_closure(__qor_fe_1, \"next\", 0, n.box(), start.box());\n"
         "    n = JS_NUM(0);\n"
         "    return next.clone();\n"
         "}\n"},
    };
    for (const CompiledCase& c : cases) {
        SCOPED_TRACE(c.js);
        std::vector<Module> modules{zelm_test::makeModule("/t/main.js", c.js)};
        CEmitter e;
        CEmitterTestAccess a(e);
        a.use(modules);
        a.inNativeFnBody() = 1;
        EXPECT_EQ(c.expected, a.function(modules[0].ast.children.at(0), 0, c.prefix));
        EXPECT_TRUE(a.nameRemap().empty());
        EXPECT_TRUE(a.ownedLocals().empty());
        EXPECT_EQ(1, a.inNativeFnBody());
    }
}

TEST(CodegenFunc, DeclarationsOfEveryCompiledFunction) {
    std::vector<Module> modules{zelm_test::makeModule(
        "/t/m.js", "function outer(a) { function inner(b, c) {} return a; } function last() {}")};
    CEmitter e;
    CEmitterTestAccess a(e);
    a.use(modules);
    a.function(modules[0].ast.children[0], 0, "mod_m");
    a.function(modules[0].ast.children[1], 0, "");
    EXPECT_EQ((std::vector<std::string>{"static JsOwned mod_m_outer(JsOwned a);", "JsOwned last();"}),
              a.compiledFnDecls());
}

// ---------------------------------------------------------------------------
// Native functions

TEST(CodegenNative, FunctionValuesInNumberOrder) {
    std::vector<Module> modules{zelm_test::makeModule(
        "/t/main.js",
        "(function (a, b) { return a; });"
        "(function () {});"
        "(function ($x, int, y = $x, ...r) {});"
        "(x => x + 1);"
        "(function fact(n) { if (n) { return n; } });"
        "(function ({a}) {});"
        "(() => { return 1; });")};
    CEmitter e;
    CEmitterTestAccess a(e);
    a.use(modules);
    const std::string expected =
        "static JsValue __qor_fe_1(int argc, JsValue* argv) {\n" + borrowed("a", 0) + borrowed("b", 1) +
        "    return js_clone_value(a.borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_2(int argc, JsValue* argv) {\n" + kNoParams +
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_3(int argc, JsValue* argv) {\n" + borrowed("_Sx_js", 0) + borrowed("int_js", 1) +
        // a default is taken for a missing or undefined argument and may read earlier parameters
        "    JsOwned y = (argc > 2 && argv[2].tag != JS_UNDEFINED) ? JsOwned::from_value(js_clone_value(argv[2])) : "
        "JsOwned::from_value(js_clone_value(_Sx_js.borrow()));\n"
        "    JsOwned r = JsOwned::from_value(js_arr_new());\n"
        "    { int __ri = 0; char __rk[24];\n"
        "      for (int __rj = 3; __rj < argc; ++__rj) {\n"
        "        snprintf(__rk, 24, \"%d\", __ri++);\n"
        "        js_obj_set(r.ptr(), __rk, js_clone_value(argv[__rj])); }\n"
        "      snprintf(__rk, 24, \"%d\", __ri);\n"
        "      js_obj_set(r.ptr(), \"length\", JS_NUM(__ri)); }\n"
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_4(int argc, JsValue* argv) {\n" + borrowed("x", 0) +
        "    return js_add(x.borrow(), JsOwned::from_value(JS_NUM(1)).borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_5(int argc, JsValue* argv) {\n" + borrowed("n", 0) +
        "    if (js_truthy(n.borrow())) {\n"
        "        return js_clone_value(n.borrow());\n"
        "    }\n"
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_6(int argc, JsValue* argv) {\n" + param("_u3c_anon_u3e__js", 0) +
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_7(int argc, JsValue* argv) {\n" + kNoParams +
        "    return JS_NUM(1);\n"
        "}\n\n";
    EXPECT_EQ(expected, a.pendingFeBodies());
    // the pass empties the queue and the numbering
    EXPECT_EQ(0, a.feUidCounter());
    EXPECT_EQ("", a.pendingFeBodies());
}

// A closure gets the cells of the variables it captures from its own
// function value; a function between passes on what an inner one captures.
TEST(CodegenNative, ClosuresShareCellsWithTheirEnclosingFunction) {
    std::vector<Module> modules{zelm_test::makeModule(
        "/t/main.js",
        "var mk = function (a) { var n = 0; function inc() { n++; return function () { return a + n; }; } return inc; };")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    const std::string expected =
        "static JsValue __qor_fe_1(int argc, JsValue* argv) {\n"
        "    JsVar a = argc > 0 ? JsOwned::from_value(js_clone_value(argv[0])) : JsOwned();\n"
        "    JsVar n;\n"
        "    JsOwned inc;\n"
        "    inc = js_closure(__qor_fe_2, \"inc\", 0, n.box(), a.box());\n"
        "    n = JS_NUM(0);\n"
        "    return js_clone_value(inc.borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_2(int argc, JsValue* argv) {\n" + kNoParams +
        "    JsBox** __env = js_closure_env();\n"
        "    JsVar n = JsVar::share(__env[0]);\n"
        "    JsVar a = JsVar::share(__env[1]);\n"
        "    js_postinc(n.ptr());\n"
        "    return js_closure(__qor_fe_3, \"\", 0, a.box(), n.box());\n"
        "}\n\n"
        "static JsValue __qor_fe_3(int argc, JsValue* argv) {\n" + kNoParams +
        "    JsBox** __env = js_closure_env();\n"
        "    JsVar a = JsVar::share(__env[0]);\n"
        "    JsVar n = JsVar::share(__env[1]);\n"
        "    return js_add(a.borrow(), n.borrow());\n"
        "}\n\n";
    EXPECT_EQ(expected, acc.pendingFeBodies());
}

// The arguments object exists only in functions that read it (an arrow reads its
// enclosing function's); a named function expression reads its own name from the callee.
// A parameter is read in place unless something could replace the value while the function runs:
// an assignment of any form in the function's own code, a function declaration of the same name, a
// closure that captures it, or the function's arguments object. Only parameters before the first default
// qualify (general calls hold the arguments within the function's length).
TEST(CodegenNative, ParametersReadInPlaceUnlessAssigned) {
    struct Case {
        const char* js;
        bool inPlace;
    } cases[] = {
        {"(function (a) { return a.x + a.y; });", true},
        {"(function (a) { a.x = 1; a[0]++; return a; });", true},
        {"(function (a) { var f = function (a) { a = 1; }; return a; });", true},
        {"(function (a) { a = 1; return a; });", false},
        {"(function (a) { a += 1; });", false},
        {"(function (a) { a++; });", false},
        {"(function (a) { var a = 2; });", false},
        {"(function (a) { for (a in {}) {} });", false},
        {"(function (a) { for (a of []) {} });", false},
        {"(function (a) { [a] = [1]; });", false},
        {"(function (a) { function a() {} return a; });", false},
        {"(function (a) { return () => a; });", false},
        {"(function (a) { return arguments.length + a; });", false},
        {"(function (a, a) { return a; });", false},
        {"(function (b = 1, a) { return a; });", false},
    };
    for (const Case& c : cases) {
        const std::string text = nativeBodiesOf(c.js);
        EXPECT_EQ(c.inPlace, text.find("    JsArg a(argc > 0 ? argv[0] : JsValue());\n") != std::string::npos)
            << c.js << "\n" << text;
    }
}

// A call lends `this` and the function's own locals that no closure captures and no later value of the
// same call assigns; everything else (member reads, captured and module variables, `arguments`) is counted.
TEST(CodegenNative, CallsLendThisAndUncapturedLocals) {
    struct Case {
        const char* js;
        const char* text;
    } cases[] = {
        {"(function (o, x) { o.m(x); });", "{{js_lend(o.borrow()), js_lend(x.borrow())}}, \"m\""},
        {"(function () { this.m(this); });", "{{js_lend(__qor_self), js_lend(__qor_self)}}"},
        {"(function (o, x) { o[x](x); });", "js_qor_mcall_key(JsOrdered<3>{{js_lend(o.borrow()), js_lend(x.borrow()), js_lend(x.borrow())}}, \"o[x]\")"},
        {"(function (o, x) { o.m(x, x = 1); });", "{{js_lend(o.borrow()), js_clone_value(x.borrow()), "},
        {"(function (o, x) { o.m(x, [x] = [1]); });", "{{js_lend(o.borrow()), js_clone_value(x.borrow()), "},
        {"(function (o) { o.m(o++); });", "{{js_clone_value(o.borrow()), "},
        {"(function (o, x) { o.m(x); return () => x; });", "{{js_lend(o.borrow()), js_clone_value(x.borrow())}}"},
        {"(function (o) { o.m(o.p); });", "{{js_lend(o.borrow()), js_get_s(o.borrow(), \"p\""},
        {"(function (o) { o.m(arguments); });", "{{js_lend(o.borrow()), js_clone_value(arguments.borrow())}}"},
        {"var g = {}; (function () { g.m(); });", "{{js_clone_value(g)}}"},
        {"(function (F, x) { return new F(x); });", "js_new(JsOrdered<2>{{js_lend(F.borrow()), js_lend(x.borrow())}}, \"F\")"},
    };
    for (const Case& c : cases) {
        const std::string text = nativeBodiesOf(c.js);
        EXPECT_NE(std::string::npos, text.find(c.text)) << c.js << "\n" << text;
    }
}

// `this` is copied into a local once, on entry, by a function whose own code reads it (in sloppy code,
// undefined and null becoming the global object); an inner function's `this` is its own. At a module's top
// level `this` is its first exports object; a compiled function that reads `this`, called directly, runs
// with `this` undefined.
TEST(CodegenNative, ThisCopiedOnEntryOnlyWhenRead) {
    const std::string sloppy = "    const JsSelf __qor_self(js_sloppy_this(js_rt_this));\n";
    std::string text = nativeBodiesOf("(function () { return function () { return this.x; }; });");
    const size_t first = text.find(sloppy);
    ASSERT_NE(std::string::npos, first) << text;
    EXPECT_EQ(std::string::npos, text.find(sloppy, first + 1)) << text;
    EXPECT_NE(std::string::npos, text.find("js_get_s(__qor_self, \"x\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("__qor_this")) << text;

    text = nativeBodiesOf("(function () { 'use strict'; return this; });");
    EXPECT_NE(std::string::npos, text.find("    const JsSelf __qor_self(js_rt_this);\n")) << text;

    const std::string unit = zelm_test::emitProgram(
        {{"main.js", "function Plain() { return this; }\nconsole.log(this === module.exports, Plain(1));\n"}});
    EXPECT_NE(std::string::npos,
              unit.find("    JsOwned __qor_self_hold = JsOwned::from_value(js_clone_value(mod_main_exports));\n"
                        "    const JsSelf __qor_self(__qor_self_hold.borrow());\n"))
        << unit;
    EXPECT_NE(std::string::npos, unit.find("JsOwned Plain() {\n    js_stack_check();\n"
                                           "    const JsSelf __qor_self(js_sloppy_this(js_rt_this));\n"))
        << unit;
    EXPECT_NE(std::string::npos, unit.find("JsUnbound_<Plain>::call(")) << unit;
}

TEST(CodegenNative, ArgumentsAndOwnNameOnlyWhenRead) {
    std::vector<Module> modules{zelm_test::makeModule(
        "/t/main.js",
        "(function () { return arguments.length; });"
        "(function fact(n) { return n ? n * fact(n - 1) : 1; });"
        "(function (a) { return () => arguments[0]; });")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    const std::string text = acc.pendingFeBodies();
    const std::string args = "arguments = JsOwned::from_value(js_arguments_new(argc, argv));\n";
    EXPECT_NE(std::string::npos,
              text.find("static JsValue __qor_fe_1(int argc, JsValue* argv) {\n    JsOwned " + args +
                        "    return js_get_s(arguments.borrow(), \"length\", __qor_site + 0);\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find(borrowed("n", 0) + "    JsOwned fact = JsOwned::from_borrowed(js_rt_callee);\n"))
        << text;
    // the arrow's enclosing function keeps its arguments object in a cell
    EXPECT_NE(std::string::npos, text.find(param("a", 0) + "    JsVar " + args)) << text;
    EXPECT_NE(std::string::npos, text.find("js_closure(__qor_fe_4, \"\", 0, arguments.box())")) << text;
    size_t made = 0;
    for (size_t p = text.find("js_arguments_new"); p != std::string::npos; p = text.find("js_arguments_new", p + 1)) ++made;
    EXPECT_EQ(2u, made);
}

TEST(CodegenNative, UnnumberedFunctionIsAnInternalError) {
    ASTNode program = zelm_test::parseProgram("(function () {});");
    CEmitter e;
    CEmitterTestAccess acc(e);
    try {
        acc.expr(program.children.at(0).children.at(0));
        FAIL() << "expected the internal error";
    } catch (const std::runtime_error& err) {
        EXPECT_STREQ("CEmitter: FunctionExpression not covered by scanFeUids (internal)", err.what());
    }
}

// Each native function is written in its own module's name context.
TEST(CodegenNative, FunctionsOfDependencyModulesUseTheirModuleNames) {
    std::vector<Module> modules{
        zelm_test::makeModule("/t/dep.js", "var count = 0;\nmodule.exports = function () { return count; };"),
        zelm_test::makeModule("/t/main.js", "var f = require('./dep');\nvar g = function () { return f; };")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    acc.feModules()[&modules[0].ast.children[1].children[0].children[1]] = &modules[0];
    acc.feModules()[&modules[1].ast.children[1].children[0].children[1]] = &modules[1];
    acc.entryOwnedNames() = {"f", "g"};
    acc.ownedLocals() = {"leftover"};
    const std::string expected =
        "static JsValue __qor_fe_1(int argc, JsValue* argv) {\n" + kNoParams +
        "    return js_clone_value(mod_dep_count);\n"
        "}\n\n"
        "static JsValue __qor_fe_2(int argc, JsValue* argv) {\n" + kNoParams +
        "    return js_clone_value(f.borrow());\n"
        "}\n\n";
    EXPECT_EQ(expected, acc.pendingFeBodies());
}

// A plain function stored under a name that some call calls by that name gets a second entry taking `this`
// and its parameters, which the call enters when it finds that function; its own entry passes on those of
// a general call. Functions that need more than `this` and their parameters keep one entry.
TEST(CodegenNative, MethodsCalledByNameHaveADirectEntry) {
    const std::string unit = zelm_test::emitProgram({{"main.js",
        "var o = { k: 1, m: function (a, b = 2) { return this.k + a + b; } };\n"
        "o.m(1);\n"}});
    EXPECT_NE(std::string::npos, unit.find("static JsValue __qor_fe_1_t(JsValue __qor_this_in, JsValue __a0, JsValue __a1);\n"))
        << unit;
    EXPECT_NE(std::string::npos,
              unit.find("static JsValue __qor_fe_1(int argc, JsValue* argv) {\n"
                        "    return __qor_fe_1_t(js_sloppy_this(js_rt_this), argc > 0 ? argv[0] : JsValue(), "
                        "argc > 1 ? argv[1] : JsValue());\n"
                        "}\n"
                        "static JsValue __qor_fe_1_t(JsValue __qor_this_in, JsValue __a0, JsValue __a1) {\n"
                        "    const JsSelf __qor_self(__qor_this_in);\n"
                        "    JsArg a(__a0);\n"
                        "    JsOwned b = JsOwned::from_value(js_clone_value(__a1));\n"))
        << unit;
    EXPECT_NE(std::string::npos,
              unit.find("js_qor_mcall_s<JsDirect<__qor_fe_1, __qor_fe_1_t>>(JsOrdered<2>{{js_clone_value(o.borrow()), "
                        "JS_NUM(1)}}, \"m\", "))
        << unit;

    // A default, as written without the transform: undefined whether passed so or not passed.
    std::vector<Module> raw{zelm_test::makeModule("/t/main.js", "var o = { m: function (a = 5) { return a; } }; o.m();")};
    const std::string untransformed = CEmitter().emitModules(raw, false);
    EXPECT_NE(std::string::npos,
              untransformed.find("    JsOwned a = (__a0.tag != JS_UNDEFINED) ? JsOwned::from_value(js_clone_value(__a0)) "
                                 ": JsOwned::from_value(JS_NUM(5));\n"))
        << untransformed;

    // Every plain function of the name is listed, in number order; `this` unread is passed on all the same.
    const std::string two = zelm_test::emitProgram({{"main.js",
        "function A() {} A.prototype.run = function () { 'use strict'; return 1; };\n"
        "var B = { run() { return this; } };\n"
        "[new A(), B].forEach(function (x) { x.run(); });\n"}});
    EXPECT_NE(std::string::npos, two.find("js_qor_mcall_s<JsDirect<__qor_fe_1, __qor_fe_1_t>, JsDirect<__qor_fe_2, "
                                          "__qor_fe_2_t>>(JsOrdered<1>{{js_lend(x.borrow())}}, \"run\", "))
        << two;
    EXPECT_NE(std::string::npos, two.find("    return __qor_fe_1_t(js_rt_this);\n}\n"
                                          "static JsValue __qor_fe_1_t(JsValue __qor_this_in) {\n"
                                          "    (void)__qor_this_in;\n"))
        << two;

    struct Case {
        const char* js;
        const char* why;
    } single[] = {
        {"var o = { m: function () {} }; o['m']();", "called by a computed key only"},
        {"var o = { m: function () {} }; o.n();", "not called by its name"},
        {"function mk() { var n = 1; return { m: function () { return n++; } }; } mk().m();", "captures a variable"},
        {"var o = { m: function () { return arguments.length; } }; o.m();", "reads arguments"},
        {"var o = { m: function (...xs) { return xs; } }; o.m();", "rest parameter"},
        {"var o = { m: function f() { return f; } }; o.m();", "reads its own value"},
        {"var o = { get m() { return function () {}; } }; o.m();", "an accessor"},
        {"var o = {}; o.m += function () {}; o.m();", "not stored by ="},
    };
    for (const Case& c : single) {
        const std::string text = zelm_test::emitProgram({{"main.js", c.js}});
        EXPECT_EQ(std::string::npos, text.find("_t(")) << c.why << "\n" << text;
        EXPECT_EQ(std::string::npos, text.find("JsDirect<")) << c.why << "\n" << text;
    }
}
