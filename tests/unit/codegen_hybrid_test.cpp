// The AOT dispatcher: which entry functions it serves and how it calls them.
#include "codegen_test_util.h"

namespace {

using zelm_test::makeModule;

// Builds a single-module program at /p/main.js, gives it to a fresh emitter and returns only the
// dispatcher text written for that module. Each call starts from a new CEmitter, so no state
// carries from one case into the next.
std::string dispatcherOf(const std::string& js) {
    // QOR_NO_BABEL is set to "1" through a guard object that lives until this function returns, so
    // every dispatcher below is made with that variable set.
    zelm_test::ScopedEnv noBabel("QOR_NO_BABEL", "1");
    std::vector<Module> mods = {makeModule("/p/main.js", js)};
    CEmitter e;
    CEmitterTestAccess t(e);
    // The modules are handed to the emitter through use before aotDispatch asks for any output
    // from them.
    t.use(mods);
    // mods holds one module, so back() is the main module.
    return t.aotDispatch(mods.back());
}

TEST(CodegenHybrid, NoFunctions) {
    // With no function to serve, the dispatcher still rejects a null or empty name, marks json
    // unused and answers undefined for every name.
    EXPECT_EQ(dispatcherOf("var x = 1;\nconsole.log(x);\n"),
              "static JsValue __zelm_hybrid_call_aot(const char* name, const char* json) {\n"
              "    if (!name || !*name) return JS_UNDEFINED();\n"
              "    (void)json;\n"
              "    return JS_UNDEFINED();\n"
              "}\n"
              "\n");
}

TEST(CodegenHybrid, OnlyParameterlessFunctions) {
    // No served function takes a parameter, so no payload is made from json. A declaration is
    // called by its C name, and a function value held in a const goes through js_call with a count
    // of 0.
    EXPECT_EQ(dispatcherOf("function ping() { return 1; }\nconst fe = function () {};\n"),
              "static JsValue __zelm_hybrid_call_aot(const char* name, const char* json) {\n"
              "    if (!name || !*name) return JS_UNDEFINED();\n"
              "    (void)json;\n"
              "    if (strcmp(name, \"ping\") == 0) {\n"
              "        JsOwned __ret = ping();\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              "    if (strcmp(name, \"fe\") == 0) {\n"
              "        JsOwned __ret = JsOwned::from_value(js_call(fe.borrow(), 0));\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              "    return JS_UNDEFINED();\n"
              "}\n"
              "\n");
}

TEST(CodegenHybrid, RecordsAndCallForms) {
    // The golden text serves greet, pair, main, arrow, _v and named. It leaves out _hidden (an
    // underscore declaration, though _v as a var is kept), swapped (assigned again), plain (not a
    // function) and nested (declared in a block). json is wrapped once as the string __payload. A
    // declaration gets a clone for its first parameter and an empty JsOwned for each further one;
    // for example, pair takes three. A function value is lent the payload with a count of 1, and
    // main is called as main_js.
    EXPECT_EQ(dispatcherOf("function greet(who) { return who; }\n"
                           "function _hidden(x) { return x; }\n"
                           "function swapped(x) { return x; }\n"
                           "swapped = null;\n"
                           "function pair(a, b = 1, ...more) { return a; }\n"
                           "function main() {}\n"
                           "const arrow = () => 42;\n"
                           "var _v = function (x) {}, plain = 3;\n"
                           "let named = function inner(q) {};\n"
                           "if (true) { function nested() {} }\n"),
              "static JsValue __zelm_hybrid_call_aot(const char* name, const char* json) {\n"
              "    if (!name || !*name) return JS_UNDEFINED();\n"
              "    JsOwned __payload = JsOwned::from_value(js_str(json ? json : \"\"));\n"
              "    if (strcmp(name, \"greet\") == 0) {\n"
              "        JsOwned __ret = greet(__payload.clone());\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              "    if (strcmp(name, \"pair\") == 0) {\n"
              "        JsOwned __ret = pair(__payload.clone(), JsOwned(), JsOwned());\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              "    if (strcmp(name, \"main\") == 0) {\n"
              "        JsOwned __ret = main_js();\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              // an arrow with an expression body counts its body as a parameter
              "    if (strcmp(name, \"arrow\") == 0) {\n"
              "        JsOwned __ret = JsOwned::from_value(js_call(arrow.borrow(), 1, __payload.borrow()));\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              "    if (strcmp(name, \"_v\") == 0) {\n"
              "        JsOwned __ret = JsOwned::from_value(js_call(_v.borrow(), 1, __payload.borrow()));\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              "    if (strcmp(name, \"named\") == 0) {\n"
              "        JsOwned __ret = JsOwned::from_value(js_call(named.borrow(), 1, __payload.borrow()));\n"
              "        return js_clone_value(__ret.borrow());\n"
              "    }\n"
              "    return JS_UNDEFINED();\n"
              "}\n"
              "\n");
}

}  // namespace

// Past 64 functions the branches go into parts of 64, each a function that
// the dispatcher tries in order; a program whose functions take no argument
// still hands each part an (empty) payload.
TEST(CodegenHybrid, ManyFunctionsInParts) {
    std::string js;
    // This makes 65 parameterless declarations, f0 to f64, one more than a part of 64 holds, so
    // f64 sits alone in a second part.
    for (int i = 0; i < 65; ++i) js += "function f" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
    const std::string text = dispatcherOf(js);
    // This is the seam between parts. A part reports a match by writing *__result and returning
    // true, and returns false after its last branch. Part 1 ends with f63 and part 2 opens with
    // f64.
    const std::string branch = "    if (strcmp(name, \"f63\") == 0) {\n"
                               "        JsOwned __ret = f63();\n"
                               "        *__result = js_clone_value(__ret.borrow());\n"
                               "        return true;\n"
                               "    }\n"
                               "    return false;\n"
                               "}\n"
                               "\n"
                               "static bool __zelm_hybrid_call_aot_2(const char* name, const JsOwned& __payload, "
                               "JsValue* __result) {\n"
                               "    if (strcmp(name, \"f64\") == 0) {\n";
    // rfind from position 0 only matches at the start, so the text must begin with part 1, whose
    // first branch is f0.
    EXPECT_EQ(text.rfind("static bool __zelm_hybrid_call_aot_1(const char* name, const JsOwned& __payload, "
                         "JsValue* __result) {\n    if (strcmp(name, \"f0\") == 0) {\n", 0), 0u) << text;
    EXPECT_NE(text.find(branch), std::string::npos) << text;
    // The dispatcher comes after its parts and ends the text. It tries each part in number order
    // and returns the result of the first one that matches. With no parameters anywhere, json
    // stays unused and __payload stays an empty JsOwned, yet it is still passed to each part.
    const std::string dispatcher = "static JsValue __zelm_hybrid_call_aot(const char* name, const char* json) {\n"
                                   "    if (!name || !*name) return JS_UNDEFINED();\n"
                                   "    (void)json;\n"
                                   "    JsOwned __payload;\n"
                                   "    JsValue __result;\n"
                                   "    if (__zelm_hybrid_call_aot_1(name, __payload, &__result)) return __result;\n"
                                   "    if (__zelm_hybrid_call_aot_2(name, __payload, &__result)) return __result;\n"
                                   "    return JS_UNDEFINED();\n"
                                   "}\n"
                                   "\n";
    // Without this ASSERT, substr would throw out_of_range if the text were shorter than the
    // expected dispatcher.
    ASSERT_GE(text.size(), dispatcher.size());
    EXPECT_EQ(text.substr(text.size() - dispatcher.size()), dispatcher);
}
