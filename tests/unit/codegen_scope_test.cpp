// Scopes: what the analysis finds (hoisted names, cells, captures, the
// arguments object, undeclared names) and the generated text that rests on
// it (global lookups, calls of compiled functions with any number of
// arguments, compiled functions as values, the warning for undeclared names).
#include "codegen_test_util.h"

#include <string>
#include <vector>

namespace {

using zelm_test::emitProgram;
using zelm_test::parseProgram;

// The function node of `fn` among the statements of `program`: a declaration
// named fn, or a function expression assigned to a variable named fn.
const ASTNode* findFunction(const ASTNode& node, const std::string& fn) {
    if ((node.type == "FunctionDeclaration" || node.type == "FunctionExpression") && !node.children.empty() &&
        CEmitter::identName(node.children[0]) == fn)
        return &node;
    if (node.type == "VariableDeclarator" && node.children.size() == 2 &&
        CEmitter::identName(node.children[0]) == fn)
        return &node.children[1];
    for (const ASTNode& c : node.children)
        if (const ASTNode* f = findFunction(c, fn)) return f;
    return nullptr;
}

std::vector<std::string> sorted(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

TEST(ScopeAnalysis, HoistingCellsAndCaptures) {
    ASTNode program = parseProgram(
        "var top = 1;\n"
        "function outer(a, b) {\n"
        "  if (a) { var v = 1; for (var i = 0; i < 2; i++) {} }\n"
        "  let direct = 2;\n"
        "  { let nested = 3; }\n"
        "  function mid() {\n"
        "    return function inner() { return b + v + top + inner; };\n"
        "  }\n"
        "  later();\n"
        "  function later() { return a; }\n"
        "  return mid;\n"
        "}\n");
    ScopeAnalysis scopes;
    scopes.analyzeModule(program);
    const FunctionScope* top = scopes.function(program);
    ASSERT_NE(nullptr, top);
    EXPECT_TRUE(top->isProgram);
    EXPECT_EQ((std::vector<std::string>{"top", "outer"}), top->hoisted);

    const FunctionScope* outer = scopes.function(*findFunction(program, "outer"));
    ASSERT_NE(nullptr, outer);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), outer->params);
    // vars anywhere in the body, the body's own let, its functions; not a nested block's let
    EXPECT_EQ((std::vector<std::string>{"v", "i", "direct", "mid", "later"}), outer->hoisted);
    EXPECT_EQ(2u, outer->functions.size());
    // the names inner functions capture live in cells; a module-level name never does
    EXPECT_EQ((std::vector<std::string>{"a", "b", "v"}), sorted(outer->cells));
    EXPECT_TRUE(outer->captures.empty());

    const FunctionScope* mid = scopes.function(*findFunction(program, "mid"));
    const FunctionScope* inner = scopes.function(*findFunction(program, "inner"));
    ASSERT_TRUE(mid && inner);
    // mid passes on what inner reaches, in the order inner first uses it
    EXPECT_EQ((std::vector<std::string>{"b", "v"}), mid->captures);
    EXPECT_EQ((std::vector<std::string>{"b", "v"}), inner->captures);
    EXPECT_EQ("inner", inner->selfName);
    EXPECT_TRUE(inner->readsSelf);
    EXPECT_TRUE(scopes.undeclared().empty());
}

TEST(ScopeAnalysis, ArgumentsStrictnessAndBlockFunctions) {
    ASTNode program = parseProgram(
        "function a() { return arguments.length; }\n"
        "function b(arguments) { return arguments; }\n"
        "function c() { return () => arguments[0]; }\n"
        "function d() { 'use strict'; return function () { x = 1; }; }\n"
        "if (ok) { function e() {} }\n");
    ScopeAnalysis scopes;
    scopes.analyzeModule(program);
    const FunctionScope* a = scopes.function(*findFunction(program, "a"));
    const FunctionScope* b = scopes.function(*findFunction(program, "b"));
    const FunctionScope* c = scopes.function(*findFunction(program, "c"));
    const FunctionScope* d = scopes.function(*findFunction(program, "d"));
    ASSERT_TRUE(a && b && c && d);
    EXPECT_TRUE(a->readsArguments);
    EXPECT_FALSE(b->readsArguments);  // a parameter of that name
    EXPECT_TRUE(c->readsArguments);   // an arrow reads its enclosing function's
    EXPECT_EQ((std::vector<std::string>{"arguments"}), sorted(c->cells));
    EXPECT_TRUE(d->strict);
    const ASTNode& inD = d->node->children.back().children.back().children[0];
    ASSERT_NE(nullptr, scopes.function(inD));
    EXPECT_TRUE(scopes.function(inD)->strict);  // inherited
    EXPECT_FALSE(scopes.function(program)->strict);
    // a block's function declarations are made where the block starts; the name is the module's
    const ASTNode& block = program.children[4].children[1];
    ASSERT_NE(nullptr, scopes.blockFunctions(block));
    EXPECT_EQ(1u, scopes.blockFunctions(block)->size());
    const auto& hoisted = scopes.function(program)->hoisted;
    EXPECT_NE(hoisted.end(), std::find(hoisted.begin(), hoisted.end(), "e"));
    // undeclared: x and ok; typeof of a name is marked as such
    std::vector<std::string> names;
    for (const UndeclaredRef& r : scopes.undeclared()) names.push_back(r.name);
    EXPECT_EQ((std::vector<std::string>{"x", "ok"}), names);
}

// A nested function that calls itself reaches itself as the callee (no cell
// holding it in a cycle), unless something reassigns its name.
TEST(ScopeAnalysis, RecursiveNestedFunctionsReachThemselvesAsTheCallee) {
    ASTNode program = parseProgram(
        "function o() {\n"
        "  function fib(k) { return k < 2 ? k : fib(k - 1) + fib(k - 2); }\n"
        "  function once() { once = null; return once; }\n"
        "  return [fib, once];\n"
        "}\n");
    ScopeAnalysis scopes;
    scopes.analyzeModule(program);
    const FunctionScope* o = scopes.function(*findFunction(program, "o"));
    const FunctionScope* fib = scopes.function(*findFunction(program, "fib"));
    const FunctionScope* once = scopes.function(*findFunction(program, "once"));
    ASSERT_TRUE(o && fib && once);
    EXPECT_TRUE(fib->readsSelf);
    EXPECT_EQ("fib", fib->selfName);
    EXPECT_TRUE(fib->captures.empty());
    EXPECT_FALSE(once->readsSelf);
    EXPECT_EQ((std::vector<std::string>{"once"}), once->captures);
    EXPECT_EQ((std::vector<std::string>{"once"}), sorted(o->cells));
}

TEST(ScopeAnalysis, RuntimeNamesAndWellKnownGlobals) {
    ASTNode program = parseProgram("console.log(typeof window, Math.max(1), new Map(), parseInt('1'), require, undefined);");
    ScopeAnalysis scopes;
    scopes.analyzeModule(program);
    ASSERT_EQ(1u, scopes.undeclared().size());
    EXPECT_EQ("window", scopes.undeclared()[0].name);
    EXPECT_TRUE(scopes.undeclared()[0].underTypeof);
    EXPECT_TRUE(ScopeAnalysis::isWellKnownGlobal("Promise"));
    EXPECT_FALSE(ScopeAnalysis::isWellKnownGlobal("conut"));
}

// ---------------------------------------------------------------------------
// Generated text

TEST(CodegenScope, UndeclaredNamesAreReadFromTheGlobalObject) {
    const std::string unit = emitProgram({{"main.js",
                                           "if (typeof define === 'function') define([]);\n"
                                           "counter = 1;\n"
                                           "counter++;\n"
                                           "console.log(counter, missing(2));\n"
                                           "function f() { 'use strict'; strictName = 2; }\n"}});
    for (const char* text : {
             "js_global_typeof(JS_STR(\"define\"))",
             "js_call_as(\"define\", JsOwned::from_value(js_global_get(JS_STR(\"define\"))).borrow(), 1, ",
             "js_global_set(JS_STR(\"counter\"), JS_NUM(1), 0)",
             "JsValue __gv = js_global_get(JS_STR(\"counter\")); JsValue __gr = js_postinc(&__gv); "
             "js_dispose_value(js_global_set(JS_STR(\"counter\"), __gv, 0)); return __gr;",
             "js_call_as(\"missing\", JsOwned::from_value(js_global_get(JS_STR(\"missing\"))).borrow(), 1, "
             "JsOwned::from_value(JS_NUM(2)).borrow())",
             "js_global_set(JS_STR(\"strictName\"), JS_NUM(2), 1)",
         })
        EXPECT_NE(std::string::npos, unit.find(text)) << text << "\n" << unit;
}

TEST(CodegenScope, WarningNamesModuleLineAndName) {
    auto dir = zelm_test::writeTempFiles({{"main.js", "var ok = 1;\nconsole.log(typeof window, ok);\nconsole.log(conut, window, self);\nconut = 2;\n"}});
    auto modules = ModuleResolver::resolve((dir / "main.js").generic_string(), zelm_test::engine());
    CEmitter e;
    testing::internal::CaptureStderr();
    e.emitModules(modules, false);
    const std::string err = testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(dir);
    // one warning per name, at its first use; typeof and names every host knows give none
    EXPECT_EQ("zelm: warning (" + modules.back().path +
                  ":3): `conut` is not declared; it is looked up on the global object at run time\n",
              err);
}

TEST(CodegenScope, CompiledFunctionsTakeAnyNumberOfArguments) {
    const std::string unit = emitProgram({{"main.js",
                                           "function two(a, b) { return b; }\n"
                                           "var n = 0;\n"
                                           "two(1);\n"
                                           "two(1, 2, 3);\n"
                                           "two(1, 2, n++);\n"
                                           "[two].map(two);\n"}});
    for (const char* text : {
             // a missing argument is undefined
             "two(JsOwned::from_value(JS_NUM(1)), JsOwned())",
             // a constant extra argument is left out; one with an effect is evaluated, in order
             "two(JsOwned::from_value(JS_NUM(1)), JsOwned::from_value(JS_NUM(2)))",
             "js_call_ordered(two, JsOrdered<3>{{JsOwned::from_value(JS_NUM(1)), JsOwned::from_value(JS_NUM(2)), "
             "JsOwned::from_value(js_clone_value(js_postinc(n.ptr())))}})",
             // as a value: one function value, named
             "js_fn_value(two, \"two\")",
         })
        EXPECT_NE(std::string::npos, unit.find(text)) << text << "\n" << unit;
}

// A function that reads `arguments` is a value, made as one that is told its callee (arguments.callee).
TEST(CodegenScope, FunctionsThatReadArgumentsAreValues) {
    const std::string unit = emitProgram({{"main.js",
                                           "function count() { return arguments.length; }\n"
                                           "console.log(count(1, 2));\n"}});
    EXPECT_NE(std::string::npos, unit.find("static JsOwned count;")) << unit;
    EXPECT_NE(std::string::npos, unit.find("count = JsOwned::from_value(js_native_fn(__qor_fe_1, \"count\", 0));"));
    EXPECT_NE(std::string::npos, unit.find("js_call_as(\"count\", count.borrow(), 2, JsOwned::from_value(JS_NUM(1)).borrow(), "
                                           "JsOwned::from_value(JS_NUM(2)).borrow())"));
    EXPECT_NE(std::string::npos, unit.find("JsOwned arguments = JsOwned::from_value(js_arguments_new(argc, argv));"));
}

// A top-level constant is read as its value inside functions, and only where nothing can tell the two apart.
TEST(CodegenScope, TopLevelConstantsReadAsValues) {
    struct Case {
        const char* js;
        const char* expected;
    };
    const Case cases[] = {
        {"var A = 4, B = A | 3; function f() { return A + B; }",
         "js_add(JS_NUM(4), js_bitor(JS_NUM(4), JsOwned::from_value(JS_NUM(3)).borrow()))"},
        {"const S = 'x'; function f() { return -S; }", "js_neg(JS_STR(\"x\"))"},
        // assigned again somewhere: a variable
        {"var A = 4; function f() { A = 5; return -A; }", "js_neg(A.borrow())"},
        {"var A = 4; function g(A) { A++; } function f() { return -A; }", "js_neg(A.borrow())"},
        // declared after code that could call f, or initialised by code: a variable
        {"f(); var A = 4; function f() { return -A; }", "js_neg(A.borrow())"},
        {"var B = [], A = 4; function f() { return -A; }", "js_neg(A.borrow())"},
        // the top level itself reads the variable; a parameter of the same name is the parameter
        {"var A = 4; console.log(-A); function f() { return 1; }", "js_neg(A.borrow())"},
        {"var A = 4; function f(A) { return -A; }", "js_neg(A.borrow())"},
    };
    for (const Case& c : cases) {
        const std::string unit = emitProgram({{"main.js", c.js}});
        EXPECT_NE(std::string::npos, unit.find(c.expected)) << c.js << "\n" << unit;
    }
}

}  // namespace
