// Golden tests of call text: console output, window.open, the built-in module
// table, method calls, immediately invoked functions, conversions, eval and
// Function, timers, require() as a value, function values and direct calls.
#include "codegen_test_util.h"

#include <string>
#include <vector>

namespace {

using zelm_test::Fragment;
using zelm_test::makeModule;

struct Row {
    const char* js;
    std::set<std::string> owned;
    std::string expected;
};

// Rows run with `aliases` as the require aliases (local name -> module specifier).
void expectPlain(const std::vector<Row>& rows, const std::map<std::string, std::string>& aliases = {}) {
    for (const Row& r : rows) {
        Fragment f(r.js, r.owned);
        f.access().requireAliases() = aliases;
        EXPECT_EQ(f.plain(), r.expected) << r.js;
    }
}

// A method call on an owned receiver `o` with the given argument texts (each an owned name); `form` names the
// helper (js_qor_mcall_this1 takes `this` from the first argument).
std::string methodCall(const std::string& method, const std::vector<std::string>& args,
                       const std::string& form = "js_qor_mcall_s") {
    std::string s = form + "(JsOrdered<" + std::to_string(args.size() + 1) + ">{{js_clone_value(o.borrow())";
    for (const std::string& a : args) s += ", js_clone_value(" + a + ".borrow())";
    if (form == "js_qor_mcall_this1") return s + "}}, JS_STR(\"" + method + "\"))";
    return s + "}}, \"" + method + "\", __qor_site + 0)";
}

TEST(CodegenCall, ConsoleAndWindow) {
    expectPlain({
        {"console.log()", {}, "js_console_log(0)"},
        {"console.log(a, 'b')", {"a"}, "js_console_log(2, a.borrow(), JsOwned::from_value(JS_STR(\"b\")).borrow())"},
        {"console.error(a)", {"a"}, "js_console_error(1, a.borrow())"},
        {"window.open(h)", {"h"}, "js_window_open(h.borrow(), JS_UNDEFINED(), JS_UNDEFINED(), JS_UNDEFINED())"},
        {"globalThis.open(a, b, c, d, e)", {"a", "b", "c", "d", "e"},
         "js_window_open(a.borrow(), b.borrow(), c.borrow(), d.borrow())"},
        // Other console methods are method calls on the console object.
        {"console.warn(a)", {"a"},
         "js_qor_mcall_s(JsOrdered<2>{{js_clone_value(qor_g_console), js_clone_value(a.borrow())}}, \"warn\", __qor_site + 0)"},
    });
}

TEST(CodegenCall, BuiltinModuleTable) {
    const std::map<std::string, std::string> aliases = {
        {"fs", "fs"}, {"f", "fs"}, {"path", "path"}, {"os", "os"}, {"crypto", "crypto"}, {"_", "lodash"}};
    expectPlain(
        {
            {"fs.readFileSync(p)", {"p"}, "js_fs_readFileSync(p.borrow(), JS_UNDEFINED())"},
            {"f.readFileSync(p, 'utf8', x)", {"p", "x"},
             "js_fs_readFileSync(p.borrow(), JsOwned::from_value(JS_STR(\"utf8\")).borrow())"},
            {"fs.writeFileSync(p, d)", {"p", "d"}, "js_fs_writeFileSync(p.borrow(), d.borrow(), JS_UNDEFINED())"},
            {"fs.existsSync(p)", {"p"}, "js_fs_existsSync(p.borrow())"},
            {"fs.readdirSync(p)", {"p"}, "js_fs_readdirSync(p.borrow())"},
            {"path.join(a, b, c)", {"a", "b", "c"}, "js_path_join(3, a.borrow(), b.borrow(), c.borrow())"},
            {"path.join()", {}, "js_path_join(0)"},
            {"path.resolve(p)", {"p"}, "js_path_resolve(p.borrow())"},
            {"path.dirname(p)", {"p"}, "js_path_dirname(p.borrow())"},
            {"path.basename(p, e)", {"p", "e"}, "js_path_basename(p.borrow(), e.borrow())"},
            {"path.extname(p)", {"p"}, "js_path_extname(p.borrow())"},
            {"os.platform(x)", {"x"}, "js_os_platform()"},
            {"os.homedir()", {}, "js_os_homedir()"},
            {"os.tmpdir()", {}, "js_os_tmpdir()"},
            {"crypto.randomBytes(n)", {"n"}, "js_crypto_randomBytes(n.borrow(), JS_UNDEFINED())"},
            {"crypto.createHash(a)", {"a"}, "js_crypto_createHash(a.borrow())"},
            // The process module needs no require; cwd takes no argument and evaluates none.
            {"process.exit(1)", {}, "js_process_exit(JsOwned::from_value(JS_NUM(1)).borrow())"},
            {"process.cwd(f())", {}, "js_process_cwd()"},
            // Outside the table: the method is looked up on the module object at run time (and named as
            // written when the module lacks it: "fs.nope is not a function").
            {"fs.statSync(p)", {"p"},
             "js_call_as(\"fs.statSync\", JsOwned::from_value(js_obj_get(js_node_require(JS_STR(\"fs\")), JS_STR(\"statSync\"))).borrow(), "
             "1, p.borrow())"},
            {"_.chunk(a, n)", {"a", "n"},
             "js_call_as(\"_.chunk\", JsOwned::from_value(js_obj_get(js_node_require(JS_STR(\"lodash\")), JS_STR(\"chunk\"))).borrow(), "
             "2, a.borrow(), n.borrow())"},
            // readdirSync with its options (withFileTypes) needs them.
            {"fs.readdirSync(p, o)", {"p", "o"},
             "js_call_as(\"fs.readdirSync\", JsOwned::from_value(js_obj_get(js_node_require(JS_STR(\"fs\")), JS_STR(\"readdirSync\"))).borrow(), "
             "2, p.borrow(), o.borrow())"},
            // path.resolve of several segments needs them all.
            {"path.resolve(d, p)", {"d", "p"},
             "js_call_as(\"path.resolve\", JsOwned::from_value(js_obj_get(js_node_require(JS_STR(\"path\")), JS_STR(\"resolve\"))).borrow(), "
             "2, d.borrow(), p.borrow())"},
        },
        aliases);
}

TEST(CodegenCall, CreateServerHandlers) {
    const std::map<std::string, std::string> aliases = {{"http", "http"}, {"web", "http"}, {"net", "net"}};
    {
        Fragment f("http.createServer(onRequest)");
        f.access().requireAliases() = aliases;
        f.access().httpHandlerIds() = {"onRequest"};
        EXPECT_EQ(f.plain(), "js_http_createServer(JsOwned::from_value(js_native_fn(__qor_http_th_onRequest)).borrow())");
    }
    // A handler without a thunk (another alias, a function value) is passed as a value.
    expectPlain(
        {
            {"web.createServer(onRequest)", {}, "js_http_createServer(JsOwned::from_value(js_clone_value(onRequest)).borrow())"},
            {"http.createServer(h)", {"h"}, "js_http_createServer(h.borrow())"},
            {"http.createServer(function (q, r) {})", {},
             "js_http_createServer(JsOwned::from_value(js_plain_fn(__qor_fe_1, \"\", 2)).borrow())"},
            {"http.createServer((q, r) => 1)", {},
             "js_http_createServer(JsOwned::from_value(js_plain_fn(__qor_fe_1, \"\", 2)).borrow())"},
            {"net.createServer(function (s) {}, x)", {},
             "js_net_createServer(JsOwned::from_value(js_plain_fn(__qor_fe_1, \"\", 1)).borrow())"},
            {"http.createServer()", {}, "js_http_createServer(JS_UNDEFINED())"},
            // An options object first: both are passed, the handler in its own form.
            {"http.createServer({}, function (q, r) {})", {},
             "js_http_createServer(JsOwned::from_value(js_obj_new()).borrow(), "
             "JsOwned::from_value(js_plain_fn(__qor_fe_1, \"\", 2)).borrow())"},
            {"net.createServer(o, (s) => 1, x)", {"o"},
             "js_net_createServer(o.borrow(), JsOwned::from_value(js_plain_fn(__qor_fe_1, \"\", 1)).borrow())"},
        },
        aliases);
    {
        Fragment f("http.createServer(opts, onRequest)", {"opts"});
        f.access().requireAliases() = aliases;
        f.access().httpHandlerIds() = {"opts", "onRequest"};
        EXPECT_EQ(f.plain(), "js_http_createServer(opts.borrow(), "
                             "JsOwned::from_value(js_native_fn(__qor_http_th_onRequest)).borrow())");
    }
}

TEST(CodegenCall, MethodCalls) {
    expectPlain({
        {"o.m()", {"o"}, methodCall("m", {})},
        {"o.m(a, b)", {"o", "a", "b"}, methodCall("m", {"a", "b"})},
        {"o.m(a, b, c, d, e, f, g, h)", {"o", "a", "b", "c", "d", "e", "f", "g", "h"},
         methodCall("m", {"a", "b", "c", "d", "e", "f", "g", "h"})},
        // call and apply run with `this` set to their first argument.
        {"o.call(a, b)", {"o", "a", "b"}, methodCall("call", {"a", "b"}, "js_qor_mcall_this1")},
        {"o.apply(a, b)", {"o", "a", "b"}, methodCall("apply", {"a", "b"}, "js_qor_mcall_this1")},
        {"o.call()", {"o"}, methodCall("call", {})},
        {"o['m'](a)", {"o", "a"}, methodCall("m", {"a"})},
        {"o[k](a)", {"o", "k", "a"},
         "js_qor_mcall_key(JsOrdered<3>{{js_clone_value(o.borrow()), js_clone_value(k.borrow()), js_clone_value(a.borrow())}}, \"o[k]\")"},
        {"o.a.m()", {"o"},
         "js_qor_mcall_s(JsOrdered<1>{{js_get_s(o.borrow(), \"a\", __qor_site + 0)}}, \"m\", __qor_site + 1)"},
    });
}

// Each method call site's callee, as V8 writes it in "x is not a function", is registered at the start of
// main; sites of a function written twice alike are shared, and so is their text.
TEST(CodegenCall, MethodSitesRegisterTheirCalleeText) {
    const std::string unit = zelm_test::emitProgram(
        {{"main.js", "var o = {a: {b: {}}, l: [1]}, k = 'b';\n"
                     "o.m(); o.a.b.c(); o.a['b'].d(); o.l[0].e(); o[k].f(); g().h(); 'str'.i(); (1 + 2).j();\n"
                     "function g() { return this ? o : o; }\n"
                     "[1, 2].forEach(function () { this.n(); }); [1, 2].forEach(function () { this.n(); });\n"}});
    EXPECT_NE(std::string::npos,
              unit.find("    js_site_texts(__qor_site, \"0\\to.m\\n3\\to.a.b.c\\n5\\to.a.b.d\\n7\\to.l[0].e\\n"
                        "8\\to[k].f\\n9\\tg(...).h\\n10\\t\\\"str\\\".i\\n11\\t(intermediate value).j\\n"
                        "12\\t[1,2].forEach\\n13\\t[1,2].forEach\\n14\\tthis.n\\n\");\n"))
        << unit;
    EXPECT_EQ(std::string::npos, zelm_test::emitProgram({{"main.js", "console.log(1);\n"}}).find("js_site_texts"));
}

TEST(CodegenCall, MethodCallWithManyArgumentsPassesThemAll) {
    std::string js = "o.m(";
    std::set<std::string> owned = {"o"};
    for (int i = 0; i < 10; ++i) {
        js += (i ? ", a" : "a") + std::to_string(i);
        owned.insert("a" + std::to_string(i));
    }
    Fragment f(js + ")", owned);
    std::string expected = "js_qor_mcall_s(JsOrdered<11>{{js_clone_value(o.borrow())";
    for (int i = 0; i < 10; ++i) expected += ", js_clone_value(a" + std::to_string(i) + ".borrow())";
    expected += "}}, \"m\", __qor_site + 0)";
    EXPECT_EQ(f.plain(), expected);
}

TEST(CodegenCall, ImmediatelyInvokedFunctions) {
    Fragment none("(function () { return 1; })()");
    EXPECT_EQ(none.plain(), "JsOwned::from_value(__qor_fe_1(0, nullptr)).borrow()");
    EXPECT_EQ(none.callArg(), "JsOwned::from_value(__qor_fe_1(0, nullptr))");

    Fragment arrow("(() => 1)()");
    EXPECT_EQ(arrow.plain(), "JsOwned::from_value(__qor_fe_1(0, nullptr)).borrow()");

    // The arguments are held until the call returns.
    Fragment args("(function (x, y) {})(a, {})", {"a"});
    EXPECT_EQ(args.plain(),
              "([&](){ JsOwned __iife_v[2] = {JsOwned::from_borrowed(a.borrow()), "
              "JsOwned::from_value(js_obj_new())}; "
              "JsValue __iife_a[2] = {__iife_v[0].borrow(), __iife_v[1].borrow()}; "
              "return JsOwned::from_value(__qor_fe_1(2, __iife_a)); })().borrow()");
}

TEST(CodegenCall, ConversionsEvalFunctionTimers) {
    expectPlain({
        {"String()", {},
         "js_string_of(JS_UNDEFINED())"},
        // A name of the table is converted even when it is an owned binding.
        {"String(a, f())", {"a", "String"},
         "js_string_of(a.borrow())"},
        {"Number(a)", {"a"}, "JS_NUM(js_to_num(a.borrow()))"},
        {"Boolean(a)", {"a"}, "JS_BOOL(js_truthy(a.borrow()))"},
        {"setTimeout(cb)", {"cb"}, "qor_uv_set_timeout_ms(cb.borrow(), JS_NUM(0))"},
        // The callback's arguments follow the delay.
        {"setInterval(cb, ms, x)", {"cb", "ms", "x"}, "qor_uv_set_interval_ms(cb.borrow(), ms.borrow(), x.borrow())"},
        {"setTimeout(cb, 1, f(), x)", {"cb", "x"},
         "([&](){ JsOwned __ev_0_0 = JsOwned::from_borrowed(cb.borrow()); JsOwned __ev_0_2 = f(); "
         "return qor_uv_set_timeout_ms(__ev_0_0.borrow(), "
         "JsOwned::from_value(JS_NUM(1)).borrow(), __ev_0_2.borrow(), x.borrow()); })()"},
        {"clearTimeout()", {}, "qor_uv_clear_timer(JS_UNDEFINED())"},
        {"clearInterval(t)", {"t"}, "qor_uv_clear_timer(t.borrow())"},
        {"Function()", {}, "qor_quickjs_function_construct((int)0, nullptr)"},
        {"Function(a, 'return a')", {"a"},
         "([&](){ JsOwned __fnv_0[2] = {JsOwned::from_borrowed(a.borrow()), JsOwned::from_value(JS_STR(\"return a\"))}; "
         "const JsValue __fna_0[2] = {__fnv_0[0].borrow(), __fnv_0[1].borrow()}; "
         "return qor_quickjs_function_construct((int)2, __fna_0); })()"},
    });
    Fragment ev("eval(s)", {"s"});
    EXPECT_EQ(ev.plain(), "qor_quickjs_eval_from_jsvalue(s.borrow(), \"eval\")");
    EXPECT_TRUE(ev.access().needsQuickJs());
    Fragment timer("setTimeout(cb, 5)", {"cb"});
    timer.plain();
    EXPECT_TRUE(timer.access().needsUv());
}

// Math's one-argument roundings and sqrt are computed in place while Math holds the built-ins; the other
// forms stay method calls.
TEST(CodegenCall, MathIntrinsics) {
    expectPlain({
        {"Math.floor(x / 2)", {"x"},
         "js_math1(qor_g_Math, JS_MATH_FLOOR, \"floor\", __qor_site + 0, JsOwned::from_value(js_div(x.borrow(), "
         "JsOwned::from_value(JS_NUM(2)).borrow())).borrow())"},
        {"Math.sqrt(x)", {"x"}, "js_math1(qor_g_Math, JS_MATH_SQRT, \"sqrt\", __qor_site + 0, x.borrow())"},
        {"Math.max(x, 1)", {"x"},
         "js_qor_mcall_s(JsOrdered<3>{{js_clone_value(qor_g_Math), js_clone_value(x.borrow()), JS_NUM(1)}}, \"max\", "
         "__qor_site + 0)"},
        // a Math of the program's own
        {"Math.floor(x)", {"x", "Math"},
         "js_qor_mcall_s(JsOrdered<2>{{js_clone_value(Math.borrow()), js_clone_value(x.borrow())}}, \"floor\", "
         "__qor_site + 0)"},
    });
}

TEST(CodegenCall, CallsThroughFunctionValues) {
    expectPlain({
        {"f(a, 1)", {"f", "a"}, "js_call_as(\"f\", f.borrow(), 2, a.borrow(), JsOwned::from_value(JS_NUM(1)).borrow())"},
        {"f()", {"f"}, "js_call_as(\"f\", f.borrow(), 0)"},
        // Callees that are neither names nor members are called as values.
        {"f()(a)", {"a"}, "([&](){ JsOwned __ev_0_1 = f(); return js_call_as(\"f(...)\", __ev_0_1.borrow(), 1, a.borrow()); })()"},
        {"(0, m.f)(a)", {"m", "a"},
         "js_call_as(\"(intermediate value)\", JsOwned::from_value(((void)JsOwned::from_value(JS_NUM(0)), js_get_s(m.borrow(), \"f\", __qor_site + 0))).borrow(), 1, a.borrow())"},
        {"(c ? f : g)()", {"c", "f", "g"},
         "js_call_as(\"(intermediate value)\", JsOwned::from_value((js_truthy(c.borrow()) ? js_clone_value(f.borrow()) : "
         "js_clone_value(g.borrow()))).borrow(), 0)"},
    });
    // module.exports(x) is a method call on the module's own module object, as in Node.
    Fragment exportsCall("module.exports(a)");
    exportsCall.access().enterModuleScope(exportsCall.modules().back());
    exportsCall.access().ownedLocals() = {"a"};
    EXPECT_EQ(exportsCall.plain(),
              "js_qor_mcall_s(JsOrdered<2>{{js_clone_value(mod_main_module), js_clone_value(a.borrow())}}, \"exports\", "
              "__qor_site + 0)");

    Fragment bound("readFile(p)", {"p"});
    bound.access().requireBoundNames() = {"readFile"};
    EXPECT_EQ(bound.plain(), "js_call_as(\"readFile\", readFile.borrow(), 1, p.borrow())");
    EXPECT_FALSE(bound.access().isJsOwnedCall(bound.node()));
}

TEST(CodegenCall, CallsThroughModuleNames) {
    // dep.js: a compiled function, a variable holding a function value, and the exports variable.
    Module dep = makeModule("/t/dep.js", "function add(a, b) { return a + b; } var helper = function () {};");
    struct Case {
        const char* target;
        const char* expected;
        bool jsOwned;
    };
    const std::vector<Case> cases = {
        {"mod_dep_add", "mod_dep_add(JsOwned::from_borrowed(x.borrow())).borrow()", true},
        {"mod_dep_helper", "js_call_as(\"g\", mod_dep_helper, 1, x.borrow())", false},
        {"mod_dep_exports", "js_call_as(\"g\", mod_dep_exports, 1, x.borrow())", false},
    };
    for (const Case& c : cases) {
        Fragment f("g(x)", {}, {dep});
        f.access().enterModuleScope(f.modules().front());
        f.access().ownedLocals() = {"x"};
        f.access().nameRemap()["g"] = c.target;
        EXPECT_EQ(f.plain(), c.expected) << c.target;
        EXPECT_EQ(f.access().isJsOwnedCall(f.node()), c.jsOwned) << c.target;
    }
}

TEST(CodegenCall, DirectCalls) {
    // A nested direct call is passed on as the JsOwned it returns.
    Fragment f("f(g(b), 'x')", {"b"});
    EXPECT_EQ(f.plain(), "f(g(JsOwned::from_borrowed(b.borrow())), JsOwned::from_value(JS_STR(\"x\"))).borrow()");
    EXPECT_EQ(f.callArg(), "f(g(JsOwned::from_borrowed(b.borrow())), JsOwned::from_value(JS_STR(\"x\")))");
    EXPECT_EQ(f.value(), f.plain());

    // Arguments are evaluated left to right: earlier ones are taken into temporaries first.
    Fragment ordered("f(a, g(b), h())", {"a", "b"});
    EXPECT_EQ(ordered.plain(),
              "js_call_ordered(f, JsOrdered<3>{{JsOwned::from_borrowed(a.borrow()), g(JsOwned::from_borrowed(b.borrow())), h()}}).borrow()");

    Fragment value("f(x, o.m)");
    EXPECT_EQ(value.plain(),
              "f(JsOwned::from_borrowed(x), JsOwned::from_value(js_get_s(JsOwned::from_value(js_clone_value(o)).borrow(), \"m\", __qor_site + 0))).borrow()");
}

TEST(CodegenCall, JsOwnedCalls) {
    struct Case {
        const char* js;
        std::set<std::string> owned;
        bool jsOwned;
    };
    const std::vector<Case> cases = {
        {"f(1)", {}, true},
        {"(function () {})()", {}, true},
        {"(() => 1)()", {}, true},
        {"f(1)", {"f"}, false},
        {"o.m()", {}, false},
        {"String(1)", {}, false},
        {"clearInterval(t)", {}, false},
        {"f()()", {}, false},
        {"require('fs')", {}, false},
    };
    for (const Case& c : cases) {
        Fragment f(c.js, c.owned);
        EXPECT_EQ(f.access().isJsOwnedCall(f.node()), c.jsOwned) << c.js;
    }
}

TEST(CodegenCall, RequireAsValue) {
    Module m = makeModule(ModuleResolver::resolvePath("/t/main.js", "./m"), "module.exports = 1;");
    Fragment rel("require('./m').x", {}, {m});
    EXPECT_EQ(rel.plain(),
              "js_get_s(JsOwned::from_value((mod_m_init(), js_obj_get_q(mod_m_module, \"exports\"))).borrow(), \"x\", __qor_site + 0)");

    Fragment missing("require('./nowhere')");
    EXPECT_EQ(missing.plain(), "JS_UNDEFINED()");

    Fragment builtin("require('events')");
    EXPECT_EQ(builtin.plain(), "js_clone_value(js_node_require(JS_STR(\"events\")))");
    EXPECT_TRUE(builtin.access().needsUv());
    EXPECT_TRUE(builtin.access().needsNodeIo());

    testing::internal::CaptureStderr();
    Fragment package("require('left-pad')");
    EXPECT_EQ(package.plain(), "js_clone_value(js_node_require_from(JS_STR(\"left-pad\"), \"/t/main.js\"))");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("require('left-pad') is not a known Node.js builtin"),
              std::string::npos);

    // A function of the program named require is called like any other.
    Fragment own("require('x')", {"require"});
    EXPECT_EQ(own.plain(), "js_call_as(\"require\", require.borrow(), 1, JsOwned::from_value(JS_STR(\"x\")).borrow())");
}

}  // namespace
