// Golden tests of statement and loop lowering: JavaScript in, the exact C++
// lines out, at indent level 1 with chosen owned names.
#include "codegen_test_util.h"

#include <set>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* js;
    const char* expected;
};

struct Emitted {
    std::string text;
    std::set<std::string> ownedAfter;
    // Counter value after all statements are emitted. Loop temporaries, labels, switch indexes and
    // finalizers draw their suffixes from it, so a test can count how many were taken.
    int tmpCounterAfter = 0;
};

// Every top-level statement of `js` through emitStmt at level 1.
Emitted emitStatements(const std::string& js, const std::set<std::string>& owned, int native = 0) {
    // The vector has to outlive every call on `a`, because `use` keeps a pointer to it rather than
    // a copy.
    std::vector<Module> modules{zelm_test::makeModule("/t/main.js", js)};
    // A fresh emitter on each call makes suffixes start at 0, which is why every table row can
    // expect `__fio0`, `__fin_0` or `__swc0` on its own.
    CEmitter e;
    CEmitterTestAccess a(e);
    // `use` clears and re-analyses the scopes, so owned names can only be set after it.
    a.use(modules);
    a.ownedLocals() = owned;
    // A nonzero value selects native-body forms. In ReturnForms, for example, `return;` becomes
    // `return JS_UNDEFINED();` instead of `return JsOwned();`.
    a.inNativeFnBody() = native;
    Emitted r;
    // Statements are emitted in source order into one string. The owned set and the counter carry
    // over from one statement to the next, which is how two finalizers in one source get 0 and 1.
    for (const ASTNode& s : modules.back().ast.children) r.text += a.stmt(s, 1);
    // Read after the last statement, so the value shows what names scoped to a loop header or
    // catch handler left behind.
    r.ownedAfter = a.ownedLocals();
    r.tmpCounterAfter = a.tmpCounter();
    return r;
}

// Runs each row through its own emitter; the owned set and native flag are shared by all rows of
// one table.
void expectTable(const std::vector<Case>& cases, const std::set<std::string>& owned, int native = 0) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.js);
        // The golden text comes first, so a failure reports expected and actual the right way
        // round.
        EXPECT_EQ(c.expected, emitStatements(c.js, owned, native).text);
    }
}

// A node of the given type with no children or fields, used to see what emitStmt writes when the
// parts it needs are absent.
ASTNode bareNode(const std::string& type) {
    return Parser::parseNode(nlohmann::json{{"type", type}});
}

}  // namespace

// Owned: a, c, o.  b, d, e and f are compiled functions; g is a dependency static.
TEST(CodegenStmt, SimpleStatements) {
    // Golden forms shown here: an `else if` becomes a nested `else` block, calls to compiled
    // functions end in `.borrow()`, `throw` clones its operand, and `var` without an initialiser
    // gets `js_undefined()`.
    expectTable({
        {"if (a) b(); else if (c) { d(); } else e();", R"(    if (js_truthy(a.borrow())) {
        b().borrow();
    }
    else {
        if (js_truthy(c.borrow())) {
            d().borrow();
        }
        else {
            e().borrow();
        }
    }
)"},
        {"if (a) {}", "    if (js_truthy(a.borrow())) {\n    }\n"},
        {"while (a) b();", "    while (js_truthy(a.borrow())) {\n        b().borrow();\n    }\n"},
        {"do { b(); } while (a);", "    do {\n        b().borrow();\n    }\n    while (js_truthy(a.borrow()));\n"},
        {"throw a;", "    js_throw(js_clone_value(a.borrow()));\n"},
        // a nested block has no braces of its own
        {"{ b(); { d(); } }", "    b().borrow();\n    d().borrow();\n"},
        {";", ""},
        {"var x = 1, y;", "    JsOwned x = JS_NUM(1);\n    JsOwned y = js_undefined();\n"},
    }, {"a", "c", "o"});
}

TEST(CodegenStmt, ExpressionStatementsDisposeFreshResults) {
    // A result that is a fresh JsValue is bound to `__v` and passed to js_dispose_value inside its
    // own block. An owned target gets plain `=`, while the static `g` goes through js_assign with
    // a clone. A comma sequence becomes one statement per operand, and `?:` becomes an if/else.
    expectTable({
        // a direct call of a compiled function yields a JsOwned temporary
        {"b(a);", "    b(JsOwned::from_borrowed(a.borrow())).borrow();\n"},
        {"a(1);", "    { JsValue __v = js_call_as(\"a\", a.borrow(), 1, JsOwned::from_value(JS_NUM(1)).borrow()); js_dispose_value(&__v); }\n"},
        {"console.log(a);", "    { JsValue __v = js_console_log(1, a.borrow()); js_dispose_value(&__v); }\n"},
        {"a + 1;", "    { JsValue __v = js_add(a.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()); js_dispose_value(&__v); }\n"},
        {"'use strict';", "    { JsValue __v = JS_STR(\"use strict\"); js_dispose_value(&__v); }\n"},
        {"o.k = a;",
         "    { JsValue __o = o.borrow(); JsValue __sv = js_clone_value(a.borrow()); js_set_s(&__o, \"k\", __sv, __qor_site + 0); }\n"},
        {"a = 1;", "    a = JS_NUM(1);\n"},
        {"g = a;", "    js_assign(&g, js_clone_value(a.borrow()));\n"},
        {"a++;", "    js_postinc(a.ptr());\n"},
        {"b(), c(a), a = 2;",
         "    b().borrow();\n    { JsValue __v = js_call_as(\"c\", c.borrow(), 1, a.borrow()); js_dispose_value(&__v); }\n"
         "    a = JS_NUM(2);\n"},
        {"a ? b() : c();", R"(    if (js_truthy(a.borrow())) {
        b().borrow();
    } else {
        { JsValue __v = js_call_as("c", c.borrow(), 0); js_dispose_value(&__v); }
    }
)"},
    }, {"a", "c", "o"});
}

// The return statement of `function f() { <body> }` with `a` owned.
std::string emitReturnOf(const std::string& body, int native) {
    // Index path: children[0] is the declaration of f, its last child is the body, and that body's
    // first child is the statement returned. So `body` must begin with the statement under test.
    std::vector<Module> modules{zelm_test::makeModule("/t/main.js", "function f() { " + body + " }")};
    CEmitter e;
    CEmitterTestAccess a(e);
    a.use(modules);
    // Only `a` is owned, so `g` is read as a plain value (`js_clone_value(g)`) and `b` as a
    // compiled function.
    a.ownedLocals() = {"a"};
    a.inNativeFnBody() = native;
    // Default indent 1 gives the four leading spaces seen in the goldens.
    return a.stmt(modules[0].ast.children[0].children.back().children[0]);
}

TEST(CodegenStmt, ReturnForms) {
    // In compiled bodies the result is always a JsOwned. An owned local is `clone()`d, a borrowed
    // static or call result is cloned and adopted, and a fresh value is adopted with from_value
    // alone.
    const std::vector<Case> compiled = {
        {"return;", "    return JsOwned();\n"},
        {"return a + 1;", "    return JsOwned::from_value(js_add(a.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()));\n"},
        {"return a;", "    return a.clone();\n"},
        {"return g;", "    return JsOwned::from_value(js_clone_value(g));\n"},
        {"return b(a);", "    return JsOwned::from_value(js_clone_value(b(JsOwned::from_borrowed(a.borrow())).borrow()));\n"},
        // a call through a value yields a fresh value: adopted, not cloned
        {"return a();", "    return JsOwned::from_value(js_call_as(\"a\", a.borrow(), 0));\n"},
    };
    // Native bodies return a bare JsValue: values are cloned, and fresh results such as js_add are
    // returned unwrapped.
    const std::vector<Case> native = {
        {"return;", "    return JS_UNDEFINED();\n"},
        {"return a;", "    return js_clone_value(a.borrow());\n"},
        {"return g;", "    return js_clone_value(g);\n"},
        {"return a + 1;",
         "    return js_add(a.borrow(), JsOwned::from_value(JS_NUM(1)).borrow());\n"},
    };
    // The same helper serves both tables; only the native flag differs.
    for (const Case& c : compiled) {
        SCOPED_TRACE(c.js);
        EXPECT_EQ(c.expected, emitReturnOf(c.js, 0));
    }
    for (const Case& c : native) {
        SCOPED_TRACE(c.js);
        EXPECT_EQ(c.expected, emitReturnOf(c.js, 1));
    }
}

TEST(CodegenStmt, TryCatchFinally) {
    // No owned names: `e` is introduced by the handler itself. The finally block becomes a lambda
    // held by a guard whose destructor runs it on a normal exit. When an exception escapes, the
    // guard is disarmed, the lambda is called directly and the exception is rethrown, so the
    // finalizer runs exactly once either way.
    expectTable({
        {"try { b(); } catch (e) { d(e); }", R"(    try {
        b().borrow();
    }
    catch (const std::exception& __qor_ex) {
        JsOwned e = JsOwned::from_value(js_catch_value(__qor_ex));
        d(JsOwned::from_borrowed(e.borrow())).borrow();
    }
)"},
        // two finalizers in one module take the numbers 0 and 1
        {"try { b(); } catch (e) { d(e); } finally { f(); } try { b(); } finally { d(); }", R"(    {
        auto __fin_0 = [&]() {
            f().borrow();
        };
        struct __FinGuard_0 {
            decltype(__fin_0)& fn;
            bool armed;
            ~__FinGuard_0() noexcept(false) { if (armed) fn(); }
        } __fg_0{__fin_0, true};
        try {
            try {
                b().borrow();
            }
            catch (const std::exception& __qor_ex) {
                JsOwned e = JsOwned::from_value(js_catch_value(__qor_ex));
                d(JsOwned::from_borrowed(e.borrow())).borrow();
            }
        } catch (...) { __fg_0.armed = false; __fin_0(); throw; }
    }
    {
        auto __fin_1 = [&]() {
            d().borrow();
        };
        struct __FinGuard_1 {
            decltype(__fin_1)& fn;
            bool armed;
            ~__FinGuard_1() noexcept(false) { if (armed) fn(); }
        } __fg_1{__fin_1, true};
        try {
            b().borrow();
        } catch (...) { __fg_1.armed = false; __fin_1(); throw; }
    }
)"},
        // a pattern parameter binds nothing, but the handler's block still runs
        {"try { b(); } catch ({ message }) { d(); }", R"(    try {
        b().borrow();
    }
    catch (const std::exception& __qor_ex) {
        d().borrow();
    }
)"},
    }, {});
}

// A finally block that may itself leave (here by continue) overrides how the protected part ended: the
// protected part goes to it, telling how it ended, and the block's end makes that exit (return, break).
TEST(CodegenStmt, FinallyThatMayLeaveIsReachedByGoto) {
    // Whole-program emission is used because this form needs a function body to return from.
    // Declaring a, b and c makes them compiled functions.
    const std::string unit = zelm_test::emitProgram(
        {{"main.js", "function w(x) { while (x) { try { if (a()) break; return b(); } finally { if (c()) continue; } } }\n"
                     "function a() {} function b() {} function c() {}\nw(1);\n"}});
    // Trace of `__fc_0`: it is set to 3 before the body, so a `break` out of the one-shot for
    // reports 3. Falling off the end sets 0, an exception sets 1, and `return` stores its value in
    // `__fv_0`, sets 2 and jumps to `__fin_0`. A `continue` reaches `++__fi_0`, and the second
    // pass records 4. After the finally body, the recorded 1, 2 or 3 is replayed.
    EXPECT_NE(std::string::npos, unit.find(R"(    while (js_truthy(x.borrow())) {
        {
            int __fc_0 = 0;
            std::exception_ptr __fx_0;
            JsOwned __fv_0;
            try {
                for (int __fi_0 = 0;; ++__fi_0) {
                    if (__fi_0) { __fc_0 = 4; break; }
                    __fc_0 = 3;
                    {
                        if (js_truthy_take(js_clone_value(a().borrow()))) {
                            break;
                        }
                        { __fv_0 = JsOwned::from_value(js_clone_value(b().borrow())); __fc_0 = 2; goto __fin_0; }
                    }
                    __fc_0 = 0;
                    break;
                }
            } catch (...) { __fx_0 = std::current_exception(); __fc_0 = 1; }
            __fin_0: ;
            if (js_truthy_take(js_clone_value(c().borrow()))) {
                continue;
            }
            if (__fc_0 == 1) std::rethrow_exception(__fx_0);
            if (__fc_0 == 2)
                return __fv_0;
            if (__fc_0 == 3) break;
        }
    }
)")) << unit;
}

// `a` is owned before and reused as a catch parameter; `e` is introduced only by its handler.
TEST(CodegenStmt, CatchParameterEndsWithItsHandler) {
    Emitted r = emitStatements("try { b(); } catch (e) { d(e); } try { b(); } catch (a) { d(a); }", {"a"});
    // After both handlers `e` is gone and `a` is still owned.
    EXPECT_EQ((std::set<std::string>{"a"}), r.ownedAfter);
}

TEST(CodegenStmt, Switch) {
    // The discriminant is cloned once into `__sw`, and the tests are checked in source order with
    // js_strict_eq. `__swc0` starts at the default clause's position (2 in the first row), or at
    // -1 when there is none, so no C++ case matches. Each clause becomes a braced C++ case
    // numbered by position, with no break added, which keeps fallthrough.
    expectTable({
        // fallthrough, break, and a default clause in the middle that is taken when no test matches
        {"switch (a) { case 1: b(); case 2: d(); break; default: e(); case 3: f(); }", R"(    {
        JsOwned __sw = JsOwned::from_value(js_clone_value(a.borrow()));
        int __swc0 = 2;
        if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()))) __swc0 = 0;
        else if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(2)).borrow()))) __swc0 = 1;
        else if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(3)).borrow()))) __swc0 = 3;
        switch (__swc0) {
        case 0: {
            b().borrow();
        }
        case 1: {
            d().borrow();
            break;
        }
        case 2: {
            e().borrow();
        }
        case 3: {
            f().borrow();
        }
        }
    }
)"},
        {"switch (a) { default: b(); }", R"(    {
        JsOwned __sw = JsOwned::from_value(js_clone_value(a.borrow()));
        int __swc0 = 0;
        switch (__swc0) {
        case 0: {
            b().borrow();
        }
        }
    }
)"},
        {"switch (a) {}", "    {\n        JsOwned __sw = JsOwned::from_value(js_clone_value(a.borrow()));\n    }\n"},
        // an empty case falls into the next one
        {"switch (a) { case 1: case 2: b(); }", R"(    {
        JsOwned __sw = JsOwned::from_value(js_clone_value(a.borrow()));
        int __swc0 = -1;
        if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()))) __swc0 = 0;
        else if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(2)).borrow()))) __swc0 = 1;
        switch (__swc0) {
        case 0: {
        }
        case 1: {
            b().borrow();
        }
        }
    }
)"},
        // continue reaches the loop through the C++ switch; break leaves only the switch
        {"while (a) { switch (a) { case 1: continue; case 2: break; } b(); }", R"(    while (js_truthy(a.borrow())) {
        {
            JsOwned __sw = JsOwned::from_value(js_clone_value(a.borrow()));
            int __swc0 = -1;
            if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()))) __swc0 = 0;
            else if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(2)).borrow()))) __swc0 = 1;
            switch (__swc0) {
            case 0: {
                continue;
            }
            case 1: {
                break;
            }
            }
        }
        b().borrow();
    }
)"},
    }, {"a"});
}

TEST(CodegenStmt, Labels) {
    // A label gets C++ labels only when a jump names it: `__break_<name>_<n>` after the labelled
    // block and `__continue_<name>_<n>` at the end of the loop body. Labels share the counter with
    // loop temporaries, hence `__swc1` after `x_0` and the 0–3 interleave in the k/v row. The
    // goldens also show `$x` written as `_Sx_js` and `int` as `int_js`.
    expectTable({
        {"outer: for (var i = 0; i < 3; i++) { for (;;) { if (a) continue outer; if (c) break outer; } }", R"(    {
        for (JsOwned i = JS_NUM(0); js_lt_b(i.borrow(), JsOwned::from_value(JS_NUM(3)).borrow()); js_postinc(i.ptr())) {
            {
                for (; ; ) {
                    if (js_truthy(a.borrow())) {
                        goto __continue_outer_0;
                    }
                    if (js_truthy(c.borrow())) {
                        goto __break_outer_0;
                    }
                }
            }
            __continue_outer_0: ;
        }
    }
    __break_outer_0: ;
)"},
        // braces keep the goto from crossing the declaration of x
        {"blk: { b(); if (a) break blk; var x = 1; }", R"(    {
        b().borrow();
        if (js_truthy(a.borrow())) {
            goto __break_blk_0;
        }
        JsOwned x = JS_NUM(1);
    }
    __break_blk_0: ;
)"},
        // no jump, no label line
        {"l: while (a) { b(); }", R"(    {
        while (js_truthy(a.borrow())) {
            {
                b().borrow();
            }
        }
    }
)"},
        {"x: while (a) { switch (a) { case 1: break x; default: continue x; } }", R"(    {
        while (js_truthy(a.borrow())) {
            {
                {
                    JsOwned __sw = JsOwned::from_value(js_clone_value(a.borrow()));
                    int __swc1 = 1;
                    if (js_truthy(js_strict_eq(__sw.borrow(), JsOwned::from_value(JS_NUM(1)).borrow()))) __swc1 = 0;
                    switch (__swc1) {
                    case 0: {
                        goto __break_x_0;
                    }
                    case 1: {
                        goto __continue_x_0;
                    }
                    }
                }
            }
            __continue_x_0: ;
        }
    }
    __break_x_0: ;
)"},
        // both labels name the loop
        {"p: q: do { if (a) continue p; continue q; } while (c);", R"(    {
        {
            do {
                {
                    if (js_truthy(a.borrow())) {
                        goto __continue_p_0;
                    }
                    goto __continue_q_1;
                }
                __continue_p_0: ;
                __continue_q_1: ;
            }
            while (js_truthy(c.borrow()));
        }
    }
)"},
        {"k: for (var p in a) { if (p) continue k; } v: for (var q of a) { break v; }", R"(    {
        {
            JsOwned __fio1 = JsOwned::from_value(js_clone_value(a.borrow()));
            int __fii1_n = js_obj_key_count(__fio1.borrow());
            for (int __fii1 = 0; __fii1 < __fii1_n; ++__fii1) {
                JsOwned p = JsOwned::from_value(js_obj_key_at(__fio1.borrow(), __fii1));
                {
                    if (js_truthy(p.borrow())) {
                        goto __continue_k_0;
                    }
                }
                __continue_k_0: ;
            }
        }
    }
    {
        {
            JsOwned __foa3 = JsOwned::from_value(js_clone_value(a.borrow()));
            int __foi3_n = (int)js_to_num(js_obj_get_q(__foa3.borrow(), "length"));
            for (int __foi3 = 0; __foi3 < __foi3_n; ++__foi3) {
                JsOwned q = JsOwned::from_value(js_obj_get(__foa3.borrow(), JS_NUM(__foi3)));
                {
                    goto __break_v_2;
                }
            }
        }
    }
    __break_v_2: ;
)"},
        // a label reused in one function gets a second C++ label
        {"l: while (a) { break l; } l: while (a) { break l; }", R"(    {
        while (js_truthy(a.borrow())) {
            {
                goto __break_l_0;
            }
        }
    }
    __break_l_0: ;
    {
        while (js_truthy(a.borrow())) {
            {
                goto __break_l_1;
            }
        }
    }
    __break_l_1: ;
)"},
        {"$x: { break $x; } int: { break int; }",
         "    {\n        goto __break__Sx_js_0;\n    }\n    __break__Sx_js_0: ;\n"
         "    {\n        goto __break_int_js_1;\n    }\n    __break_int_js_1: ;\n"},
    }, {"a", "c"});
}

// The variable is unset for this test so the unsupported statement is reported as a warning
// instead of throwing. `a` is neither owned nor declared, so it is read as `js_clone_value(a)`.
TEST(CodegenStmt, UnsupportedStatementsAreStubbedAndReportedOnce) {
    zelm_test::ScopedEnv lenient("ZELM_STRICT_UNSUPPORTED", nullptr);
    std::vector<Module> modules{zelm_test::makeModule("/t/main.js", "if (a) { g(); function f() {} function g() {} } class A {}")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    // `f` and `g` are owned, so the hoisted function values are assigned to them with plain `=`.
    acc.ownedLocals() = {"f", "g"};
    // Capture starts before emission so the warning printed during emitStmt is collected.
    testing::internal::CaptureStderr();
    std::string text;
    // Each top-level statement is emitted: the if with its hoisted functions, then the class,
    // which becomes a comment stub.
    for (const ASTNode& s : modules[0].ast.children) text += acc.stmt(s, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // functions declared in a block get their values before its first statement
    EXPECT_EQ(R"(    if (js_truthy(JsOwned::from_value(js_clone_value(a)).borrow())) {
        f = js_plain_fn(__qor_fe_1, "f", 0);
        g = js_plain_fn(__qor_fe_2, "g", 0);
        { JsValue __v = js_call_as("g", g.borrow(), 0); js_dispose_value(&__v); }
    }
    /* unsupported stmt: ClassDeclaration */
)", text);
    // The warning names the feature and the module path with a line number, and ends with a
    // newline.
    EXPECT_EQ(
        "\u26A0\uFE0F Zelm Build Warning: Unimplemented JavaScript Feature\nFeature: ClassDeclaration\n"
        "Where: /t/main.js:1\n"
        "Detail: Statement is emitted as no-op stub.\n"
        "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript.\n",
        err);
}

TEST(CodegenStmt, StrictModeThrowsBeforeTheStub) {
    // With the variable set to "1", emitStmt must throw std::runtime_error instead of writing the
    // stub.
    zelm_test::ScopedEnv strict("ZELM_STRICT_UNSUPPORTED", "1");
    std::vector<Module> modules{zelm_test::makeModule("/t/main.js", "class A {}")};
    CEmitter e;
    CEmitterTestAccess acc(e);
    acc.use(modules);
    try {
        acc.stmt(modules[0].ast.children[0]);
        // Reached only if no exception was thrown.
        FAIL() << "expected the build error";
    } catch (const std::runtime_error& err) {
        // The message has the same fields as the warning, with an error mark and no trailing
        // newline.
        EXPECT_EQ(std::string("\u274C Zelm Build Error: Unimplemented JavaScript Feature\nFeature: ClassDeclaration\n"
                              "Where: /t/main.js:1\n"
                              "Detail: Statement is emitted as no-op stub.\n"
                              "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript."),
                  err.what());
    }
}

TEST(CodegenStmt, MalformedNodesWriteCommentsOnly) {
    // Here `js` holds a node type name rather than source. Most control statements write a
    // malformed comment. `for` and `throw` still write a runnable form with empty slots or
    // undefined, and labelled, expression and variable statements write nothing.
    const Case cases[] = {
        {"TryStatement", "    /* malformed TryStatement */\n"},
        {"SwitchStatement", "    /* malformed SwitchStatement */\n"},
        {"ForInStatement", "    /* malformed ForInStatement */\n"},
        {"ForOfStatement", "    /* malformed ForOfStatement */\n"},
        {"IfStatement", "    /* malformed IfStatement */\n"},
        {"WhileStatement", "    /* malformed WhileStatement */\n"},
        {"DoWhileStatement", "    /* malformed DoWhileStatement */\n"},
        {"ForStatement", "    for (; ; ) {}\n"},
        {"ThrowStatement", "    js_throw(JS_UNDEFINED());\n"},
        {"LabeledStatement", ""},
        {"ExpressionStatement", ""},
        {"VariableDeclaration", ""},
    };
    // One emitter serves every row, and `use` is never called on it.
    CEmitter e;
    CEmitterTestAccess acc(e);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.js);
        EXPECT_EQ(c.expected, acc.stmt(bareNode(c.js)));
    }
}

// ---------------------------------------------------------------------------
// Loops

TEST(CodegenLoop, ForStatementShapes) {
    // Declarations whose names are all new share the init slot as JsOwned. If some of the names
    // are already owned, they become plain assignments, unparenthesised, while an expression
    // sequence is parenthesised. Several updates are joined by commas inside parentheses. `i < 3`
    // uses js_lt_b, not js_truthy.
    expectTable({
        {"for (;;) {}", "    for (; ; ) {\n    }\n"},
        {"for (var i = 0;;);", "    for (JsOwned i = JS_NUM(0); ; ) {\n    }\n"},
        // an expression initialiser stays in the init slot
        {"for (a = 0; a < c; a++) b();", R"(    for (a = JS_NUM(0); js_lt_b(a.borrow(), c.borrow()); js_postinc(a.ptr())) {
        b().borrow();
    }
)"},
        {"for (; a;) b();", "    for (; js_truthy(a.borrow()); ) {\n        b().borrow();\n    }\n"},
        {"for (;; a++) {}", "    for (; ; js_postinc(a.ptr())) {\n    }\n"},
        {"for (var i = 0, n = 3; i < n; i++, n--) {}",
         "    for (JsOwned i = JS_NUM(0), n = JS_NUM(3); js_lt_b(i.borrow(), n.borrow()); "
         "(js_postinc(i.ptr()), js_postdec(n.ptr()))) {\n    }\n"},
        {"for (a = 1, c = 2; ; ) {}", "    for ((a = JS_NUM(1), c = JS_NUM(2)); ; ) {\n    }\n"},
        {"for (var a = 0, c = 1; ; ) {}", "    for (a = JS_NUM(0), c = JS_NUM(1); ; ) {\n    }\n"},
        // a declared before, j not: the declarations cannot share the header and precede the loop
        {"for (var a = 0, j = 1; a < j; ) {}", R"(    a = JS_NUM(0);
    JsOwned j = JS_NUM(1);
    for (; js_lt_b(a.borrow(), j.borrow()); ) {
    }
)"},
        // a pattern writes whole statements, so it precedes the loop
        {"for (var {x} = a; ; ) {}",
         "    JsOwned __dp_0 = JsOwned::from_value(js_clone_value(a.borrow()));\n"
         "    JsOwned x = JsOwned::from_value(js_obj_get_q(__dp_0.borrow(), \"x\"));\n    for (; ; ) {\n    }\n"},
        // a fresh update result is disposed
        {"for (;; a(c)) {}",
         "    for (; ; ([&](){ JsValue __v = js_call_as(\"a\", a.borrow(), 1, c.borrow()); js_dispose_value(&__v); })()) {\n    }\n"},
        // each loop declares its own i; the variable ends with its loop
        {"for (var i = 0; ; ) {} for (var i = 1; ; ) {} var i = 2;",
         "    for (JsOwned i = JS_NUM(0); ; ) {\n    }\n    for (JsOwned i = JS_NUM(1); ; ) {\n    }\n"
         "    JsOwned i = JS_NUM(2);\n"},
    }, {"a", "c"});
}

TEST(CodegenLoop, ForInAndForOf) {
    // For-in clones the object into `__fio<n>` and fixes the key count before iterating by index.
    // For-of reads "length" once, converts it to int and fetches elements by numeric index. A
    // `var` header variable is declared inside the body, once per iteration.
    expectTable({
        {"for (var k in o) b(k);", R"(    {
        JsOwned __fio0 = JsOwned::from_value(js_clone_value(o.borrow()));
        int __fii0_n = js_obj_key_count(__fio0.borrow());
        for (int __fii0 = 0; __fii0 < __fii0_n; ++__fii0) {
            JsOwned k = JsOwned::from_value(js_obj_key_at(__fio0.borrow(), __fii0));
            b(JsOwned::from_borrowed(k.borrow())).borrow();
        }
    }
)"},
        // a nested loop takes the next number
        {"for (var x of o) for (var y in x) { b(y); }", R"(    {
        JsOwned __foa0 = JsOwned::from_value(js_clone_value(o.borrow()));
        int __foi0_n = (int)js_to_num(js_obj_get_q(__foa0.borrow(), "length"));
        for (int __foi0 = 0; __foi0 < __foi0_n; ++__foi0) {
            JsOwned x = JsOwned::from_value(js_obj_get(__foa0.borrow(), JS_NUM(__foi0)));
            {
                JsOwned __fio1 = JsOwned::from_value(js_clone_value(x.borrow()));
                int __fii1_n = js_obj_key_count(__fio1.borrow());
                for (int __fii1 = 0; __fii1 < __fii1_n; ++__fii1) {
                    JsOwned y = JsOwned::from_value(js_obj_key_at(__fio1.borrow(), __fii1));
                    b(JsOwned::from_borrowed(y.borrow())).borrow();
                }
            }
        }
    }
)"},
        {"for (var $k in o) {} for (var int of o) {}", R"(    {
        JsOwned __fio0 = JsOwned::from_value(js_clone_value(o.borrow()));
        int __fii0_n = js_obj_key_count(__fio0.borrow());
        for (int __fii0 = 0; __fii0 < __fii0_n; ++__fii0) {
            JsOwned _Sk_js = JsOwned::from_value(js_obj_key_at(__fio0.borrow(), __fii0));
        }
    }
    {
        JsOwned __foa1 = JsOwned::from_value(js_clone_value(o.borrow()));
        int __foi1_n = (int)js_to_num(js_obj_get_q(__foa1.borrow(), "length"));
        for (int __foi1 = 0; __foi1 < __foi1_n; ++__foi1) {
            JsOwned int_js = JsOwned::from_value(js_obj_get(__foa1.borrow(), JS_NUM(__foi1)));
        }
    }
)"},
        // an owned variable is reassigned, a static gets js_assign, a member target has no variable line
        {"for (c in o) {} for (g of o) {} for (o.k in o) {}", R"(    {
        JsOwned __fio0 = JsOwned::from_value(js_clone_value(o.borrow()));
        int __fii0_n = js_obj_key_count(__fio0.borrow());
        for (int __fii0 = 0; __fii0 < __fii0_n; ++__fii0) {
            c = JsOwned::from_value(js_obj_key_at(__fio0.borrow(), __fii0));
        }
    }
    {
        JsOwned __foa1 = JsOwned::from_value(js_clone_value(o.borrow()));
        int __foi1_n = (int)js_to_num(js_obj_get_q(__foa1.borrow(), "length"));
        for (int __foi1 = 0; __foi1 < __foi1_n; ++__foi1) {
            js_assign(&g, js_obj_get(__foa1.borrow(), JS_NUM(__foi1)));
        }
    }
    {
        JsOwned __fio2 = JsOwned::from_value(js_clone_value(o.borrow()));
        int __fii2_n = js_obj_key_count(__fio2.borrow());
        for (int __fii2 = 0; __fii2 < __fii2_n; ++__fii2) {
        }
    }
)"},
    }, {"c", "o"});
}

TEST(CodegenLoop, HeaderVariablesEndWithTheirLoop) {
    // Four loops: `i`, `k` and `v` are declared by headers, and `c` is owned before.
    Emitted r = emitStatements("for (var i = 0; ; ) {} for (var k in o) {} for (var v of o) {} for (c of o) {}", {"c", "o"});
    // Only the names owned on entry remain; the header variables ended with their loops.
    EXPECT_EQ((std::set<std::string>{"c", "o"}), r.ownedAfter);
    // The for-in and the two for-of loops take one number each, as `__fio0`, `__foa1` and
    // `__foa2`. The plain for takes none, so the counter ends at 3.
    EXPECT_EQ(3, r.tmpCounterAfter);
    // a name owned before the loop stays owned after it
    r = emitStatements("for (var o of o) {}", {"o"});
    // The header `var o` shadows nothing away: `o` is still owned after the loop.
    EXPECT_EQ((std::set<std::string>{"o"}), r.ownedAfter);
}
