// Golden tests of function lowering: compiled functions (whole text, hoisted
// nested declarations, forward declarations) and native functions (prologue,
// arguments object, nested declarations with captures, implicit return).
#include "codegen_test_util.h"

#include <set>
#include <string>
#include <vector>

namespace {

// The prologue lines every native function writes for `arguments`.
const std::string kArguments =
    "    JsOwned arguments = JsOwned::from_value(js_obj_new());\n"
    "    { char __ak[24]; for (int __ai = 0; __ai < argc; ++__ai) {\n"
    "        snprintf(__ak, 24, \"%d\", __ai);\n"
    "        js_obj_set(arguments.ptr(), __ak, js_clone_value(argv[__ai])); }\n"
    "      js_obj_set(arguments.ptr(), \"length\", JS_NUM((double)argc)); }\n";

const std::string kNoParams = "    (void)argc;\n    (void)argv;\n";

std::string param(const std::string& name, int j) {
    return "    JsOwned " + name + " = argc > " + std::to_string(j) + " ? JsOwned::from_value(js_clone_value(argv[" +
           std::to_string(j) + "])) : JsOwned();\n";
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
         "    (void)a;\n"
         "    (void)b;\n"
         "    return JsOwned::from_value(js_add(a.borrow(), b.borrow()));\n"
         "}\n"},
        {"function add(a, b) { return a + b; }", "mod_m",
         "static JsOwned mod_m_add(JsOwned a, JsOwned b) {\n"
         "    (void)a;\n"
         "    (void)b;\n"
         "    return JsOwned::from_value(js_add(a.borrow(), b.borrow()));\n"
         "}\n"},
        {"function f() {}", "", "JsOwned f() {\n    return JsOwned();\n}\n"},
        // only the last statement is looked at: returns inside an if still get the implicit return
        {"function f(q) { if (q) { return 1; } else { return 2; } }", "",
         "JsOwned f(JsOwned q) {\n"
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
         "    (void)int_js;\n"
         "    (void)_Sp_js;\n"
         "    (void)rest;\n"
         "    return _Sp_js.clone();\n"
         "}\n"},
        {"function $f(a) { var b = a; return b; }", "mod_m",
         "static JsOwned mod_m__Sf_js(JsOwned a) {\n"
         "    (void)a;\n"
         "    JsOwned b = js_clone_value(a.borrow());\n"
         "    return b.clone();\n"
         "}\n"},
        // nested declarations are hoisted first, in source order, and the body calls the last one of a name
        {"function outer(x) { function inner(y) { return y; } function inner(z) { return z; } return inner(x); }", "",
         "static JsOwned outer__n0_inner(JsOwned y) {\n"
         "    (void)y;\n"
         "    return y.clone();\n"
         "}\n"
         "static JsOwned outer__n1_inner(JsOwned z) {\n"
         "    (void)z;\n"
         "    return z.clone();\n"
         "}\n"
         "JsOwned outer(JsOwned x) {\n"
         "    (void)x;\n"
         "    return JsOwned::from_value(js_clone_value(outer__n1_inner(JsOwned::from_borrowed(x.borrow())).borrow()));\n"
         "}\n"},
        // an earlier nested function does not see a later sibling's mapping
        {"function o(x) { function p() { return q(); } function q() { return p(); } }", "mod_m",
         "static JsOwned mod_m_o__n0_p() {\n"
         "    return JsOwned::from_value(js_clone_value(q().borrow()));\n"
         "}\n"
         "static JsOwned mod_m_o__n1_q() {\n"
         "    return JsOwned::from_value(js_clone_value(mod_m_o__n0_p().borrow()));\n"
         "}\n"
         "static JsOwned mod_m_o(JsOwned x) {\n"
         "    (void)x;\n"
         "    return JsOwned();\n"
         "}\n"},
    };
    for (const CompiledCase& c : cases) {
        SCOPED_TRACE(c.js);
        std::vector<Module> modules{zelm_test::makeModule("/t/main.js", c.js)};
        CEmitter e;
        CEmitterTestAccess a(e);
        a.use(modules);
        EXPECT_EQ(c.expected, a.function(modules[0].ast.children.at(0), 0, c.prefix));
        EXPECT_TRUE(a.nameRemap().empty());
        EXPECT_TRUE(a.ownedLocals().empty());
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
    EXPECT_EQ((std::vector<std::string>{"static JsOwned mod_m_outer__n0_inner(JsOwned b, JsOwned c);",
                                        "static JsOwned mod_m_outer(JsOwned a);", "JsOwned last();"}),
              a.compiledFnDecls());
}

TEST(CodegenFunc, HoistedNamesGetTheirEarlierMappingBack) {
    std::vector<Module> modules{
        zelm_test::makeModule("/t/m.js", "function outer() { function helper() {} function fresh() {} helper(); }")};
    CEmitter e;
    CEmitterTestAccess a(e);
    a.use(modules);
    a.nameRemap()["helper"] = "mod_m_helper";
    a.ownedLocals() = {"x"};
    a.inNativeFnBody() = 1;
    const std::string text = a.function(modules[0].ast.children[0], 0, "mod_m");
    EXPECT_EQ("static JsOwned mod_m_outer__n0_helper() {\n"
              "    return JsOwned();\n"
              "}\n"
              "static JsOwned mod_m_outer__n1_fresh() {\n"
              "    return JsOwned();\n"
              "}\n"
              "static JsOwned mod_m_outer() {\n"
              "    mod_m_outer__n0_helper().borrow();\n"
              "    return JsOwned();\n"
              "}\n",
              text);
    EXPECT_EQ((std::map<std::string, std::string>{{"helper", "mod_m_helper"}}), a.nameRemap());
    EXPECT_EQ((std::set<std::string>{"x"}), a.ownedLocals());
    EXPECT_EQ(1, a.inNativeFnBody());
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
        "static JsValue __qor_fe_1(int argc, JsValue* argv) {\n" + param("a", 0) + param("b", 1) + kArguments +
        "    return js_clone_value(a.borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_2(int argc, JsValue* argv) {\n" + kNoParams + kArguments +
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_3(int argc, JsValue* argv) {\n" + param("_Sx_js", 0) + param("int_js", 1) +
        // a default is taken for a missing or undefined argument and may read earlier parameters
        "    JsOwned y = (argc > 2 && argv[2].tag != JS_UNDEFINED) ? JsOwned::from_value(js_clone_value(argv[2])) : "
        "JsOwned::from_value(js_clone_value(_Sx_js.borrow()));\n"
        "    JsOwned r = JsOwned::from_value(js_arr_new());\n"
        "    { int __ri = 0; char __rk[24];\n"
        "      for (int __rj = 3; __rj < argc; ++__rj) {\n"
        "        snprintf(__rk, 24, \"%d\", __ri++);\n"
        "        js_obj_set(r.ptr(), __rk, js_clone_value(argv[__rj])); }\n"
        "      snprintf(__rk, 24, \"%d\", __ri);\n"
        "      js_obj_set(r.ptr(), \"length\", JS_NUM(__ri)); }\n" +
        kArguments +
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_4(int argc, JsValue* argv) {\n" + param("x", 0) + kArguments +
        "    return js_clone_value(JsOwned::from_value(js_add(x.borrow(), JsOwned::from_value(JS_NUM(1)).borrow())).borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_5(int argc, JsValue* argv) {\n" + param("n", 0) + kArguments +
        "    if (js_truthy(n.borrow())) {\n"
        "        return js_clone_value(n.borrow());\n"
        "    }\n"
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_6(int argc, JsValue* argv) {\n" + param("_u3c_anon_u3e__js", 0) + kArguments +
        "    return js_clone_value(JS_UNDEFINED());\n"
        "}\n\n"
        "static JsValue __qor_fe_7(int argc, JsValue* argv) {\n" + kNoParams + kArguments +
        "    return js_clone_value(JsOwned::from_value(JS_NUM(1)).borrow());\n"
        "}\n\n";
    EXPECT_EQ(expected, a.pendingFeBodies());
    // the pass empties the queue and the numbering
    EXPECT_EQ(0, a.feUidCounter());
    EXPECT_EQ("", a.pendingFeBodies());
}

TEST(CodegenNative, NestedDeclarationsCaptureParametersOfTheirEnclosingFunction) {
    std::vector<Module> modules{zelm_test::makeModule(
        "/t/main.js",
        // f captures a; g names f as a local and does not see f's parameter x
        "function outer(a, b) { function f(x) { return a; } function g() { return x; } return g(); }")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    acc.ownedLocals() = {"top"};
    const std::string expected =
        "static JsValue __qor_fe_1_nd0_f(int argc, JsValue* argv) {\n" + param("x", 0) + kArguments +
        "    JsOwned a = JsOwned::from_value(js_closure_get(__qor_fe_1_nd0_f, 0));\n"
        "    return js_clone_value(a.borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_1_nd1_g(int argc, JsValue* argv) {\n" + kNoParams + kArguments +
        "    return js_clone_value(JsOwned::from_value(js_clone_value(x)).borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_1(int argc, JsValue* argv) {\n" + param("a", 0) + param("b", 1) + kArguments +
        "    { JsValue __caps[] = {a.borrow()};\n"
        "      js_closure_set(__qor_fe_1_nd0_f, 1, __caps); }\n"
        "    JsOwned f = JsOwned::from_value(js_native_fn(__qor_fe_1_nd0_f, \"f\", 1));\n"
        "    JsOwned g = JsOwned::from_value(js_native_fn(__qor_fe_1_nd1_g, \"g\", 0));\n"
        "    return js_clone_value(JsOwned::from_value(js_call(g.borrow(), 0)).borrow());\n"
        "}\n\n";
    EXPECT_EQ(expected, acc.nativeFunction(modules[0].ast.children[0], "__qor_fe_1"));
    EXPECT_EQ((std::map<std::string, std::vector<std::string>>{{"__qor_fe_1_nd0_f", {"a"}}}), acc.closureCaptures());
    EXPECT_EQ((std::set<std::string>{"top"}), acc.ownedLocals());
    EXPECT_EQ(0, acc.inNativeFnBody());
}

TEST(CodegenNative, CapturesPassThroughTwoLevels) {
    std::vector<Module> modules{zelm_test::makeModule(
        "/t/main.js", "function outer(a) { function mid() { function inner() { return a; } return inner(); } return mid(); }")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    // mid declares its captured a before it passes a on to inner
    const std::string expected =
        "static JsValue __qor_fe_1_nd0_mid_nd0_inner(int argc, JsValue* argv) {\n" + kNoParams + kArguments +
        "    JsOwned a = JsOwned::from_value(js_closure_get(__qor_fe_1_nd0_mid_nd0_inner, 0));\n"
        "    return js_clone_value(a.borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_1_nd0_mid(int argc, JsValue* argv) {\n" + kNoParams + kArguments +
        "    JsOwned a = JsOwned::from_value(js_closure_get(__qor_fe_1_nd0_mid, 0));\n"
        "    { JsValue __caps[] = {a.borrow()};\n"
        "      js_closure_set(__qor_fe_1_nd0_mid_nd0_inner, 1, __caps); }\n"
        "    JsOwned inner = JsOwned::from_value(js_native_fn(__qor_fe_1_nd0_mid_nd0_inner, \"inner\", 0));\n"
        "    return js_clone_value(JsOwned::from_value(js_call(inner.borrow(), 0)).borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_1(int argc, JsValue* argv) {\n" + param("a", 0) + kArguments +
        "    { JsValue __caps[] = {a.borrow()};\n"
        "      js_closure_set(__qor_fe_1_nd0_mid, 1, __caps); }\n"
        "    JsOwned mid = JsOwned::from_value(js_native_fn(__qor_fe_1_nd0_mid, \"mid\", 0));\n"
        "    return js_clone_value(JsOwned::from_value(js_call(mid.borrow(), 0)).borrow());\n"
        "}\n\n";
    EXPECT_EQ(expected, acc.nativeFunction(modules[0].ast.children[0], "__qor_fe_1"));
}

TEST(CodegenNative, PropertyNamesAreCapturedToo) {
    std::vector<Module> modules{
        zelm_test::makeModule("/t/main.js", "function outer(k) { function f() { return {k: 1}; } return f; }")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    acc.nativeFunction(modules[0].ast.children[0], "__qor_fe_1");
    EXPECT_EQ((std::map<std::string, std::vector<std::string>>{{"__qor_fe_1_nd0_f", {"k"}}}), acc.closureCaptures());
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
        "static JsValue __qor_fe_1(int argc, JsValue* argv) {\n" + kNoParams + kArguments +
        "    return js_clone_value(JsOwned::from_value(js_clone_value(mod_dep_count)).borrow());\n"
        "}\n\n"
        "static JsValue __qor_fe_2(int argc, JsValue* argv) {\n" + kNoParams + kArguments +
        "    return js_clone_value(f.borrow());\n"
        "}\n\n";
    EXPECT_EQ(expected, acc.pendingFeBodies());
}
