// Variable declarations: each declarator form as whole lines.
#include "codegen_test_util.h"

namespace {

// The path of a module that /p/main.js requires as `spec`.
std::string depPath(const std::string& spec) { return ModuleResolver::resolvePath("/p/main.js", spec); }

using zelm_test::makeModule;

// Each test reloads the modules but reads and writes the emitter's state through `t`, and that
// state (owned locals, name remap, temp counter) carries over between loads within one test, so a
// later declaration sees names bound by an earlier one.
class CodegenDecl : public ::testing::Test {
protected:
    // Keeps QOR_NO_BABEL set to "1" while each test of the fixture runs.
    zelm_test::ScopedEnv noBabel{"QOR_NO_BABEL", "1"};

    // The modules a declaration may require: util (an object literal export
    // holding a compiled function), greet (a compiled function as the whole
    // export), and the entry holding `js`.
    void load(const std::string& js) {
        // Cleared first so that mods.back() is always the entry just loaded and no module from an
        // earlier load remains.
        mods.clear();
        // depPath resolves the path the way the entry's require('./util') resolves, so the entry's
        // requires match these modules; `half` is a plain number, which ObjectPatternFromRequire
        // reads at run time.
        mods.push_back(makeModule(depPath("./util"), "function twice(x) { return 2 * x; }\n"
                                                     "module.exports = { twice: twice, half: 0.5 };\n"));
        mods.push_back(makeModule(depPath("./greet"), "function greet(who) { return who; }\nmodule.exports = greet;\n"));
        // The entry goes last because decls and the tests read it as mods.back().
        mods.push_back(makeModule("/p/main.js", js));
        // Gives the emitter all three modules, so requires in the entry can be matched against
        // util and greet.
        t.use(mods);
    }
    // Every declarator of the entry's first statement, declared and terminated.
    std::string decls(const std::string& js, int indent = 1) {
        load(js);
        std::string out;
        // Each child of the first statement is one declarator; the third flag writes the JsOwned
        // type and the fourth adds the indent and ";\n", with indent 1 giving four spaces.
        for (const auto& d : mods.back().ast.children.at(0).children) out += t.varDecl(d, indent, true, true);
        return out;
    }

    std::vector<Module> mods;
    CEmitter e;
    // Declared after `e` so that `e` is constructed before the wrapper that refers to it, since
    // members are initialised in declaration order.
    CEmitterTestAccess t{e};
};

TEST_F(CodegenDecl, NameForms) {
    EXPECT_EQ(decls("let x;"), "    JsOwned x = js_undefined();\n");
    EXPECT_EQ(t.ownedLocals(), std::set<std::string>{"x"});
    // A second declaration of an owned name is an assignment.
    EXPECT_EQ(decls("var x = 2;"), "    x = JS_NUM(2);\n");
    // With indent 2 the line starts with eight spaces; `x` is still owned from the first line, so
    // `y` clones it through borrow().
    EXPECT_EQ(decls("var y = x;", 2), "        JsOwned y = js_clone_value(x.borrow());\n");
    // The emitted names are escaped ($a becomes _Sa_js, int becomes int_js), while ownedLocals
    // keeps the names as written in the JS.
    EXPECT_EQ(decls("let $a = 1, int = 2;"), "    JsOwned _Sa_js = JS_NUM(1);\n    JsOwned int_js = JS_NUM(2);\n");
    EXPECT_TRUE(t.ownedLocals().count("$a") && t.ownedLocals().count("int"));
}

TEST_F(CodegenDecl, ForLoopInitialiserDeclaresOnce) {
    load("for (var i = 0, j; ;) {}");
    const ASTNode& decl = mods.back().ast.children.at(0).children.at(0);
    // The first declarator carries the type and the second only its name, with no terminator, so
    // joined by a comma they form one C declaration that fits a for header.
    std::string out = t.varDecl(decl.children.at(0), 0, true, false) + ", " + t.varDecl(decl.children.at(1), 0, false, false);
    EXPECT_EQ(out, "JsOwned i = JS_NUM(0), j = js_undefined()");
}

TEST_F(CodegenDecl, RequireNameForms) {
    // A relative require of a compiled module runs its init first, then copies its module.exports.
    EXPECT_EQ(decls("const u = require('./util');"),
              "    mod_util_init(); /* execute module: ./util */\n"
              "    JsOwned u = JsOwned::from_value(js_obj_get_q(mod_util_module, \"exports\"));\n");
    // A relative path that resolves to no module yields undefined.
    EXPECT_EQ(decls("const n = require('./nowhere');"), "    JsOwned n = JsOwned::from_value(JS_UNDEFINED());\n");
    EXPECT_EQ(decls("const fs = require('fs');"), "    JsOwned fs = JsOwned::from_borrowed(js_node_require(JS_STR(\"fs\")));\n");
    // At the entry's top level the name is a static of the unit: assigned, not declared.
    load("const fs = require('fs');");
    // Adding fs to ownedLocals stands for the unit's static already existing, so the same
    // declarator is written as an assignment.
    t.ownedLocals().insert("fs");
    EXPECT_EQ(t.varDecl(mods.back().ast.children.at(0).children.at(0), 1, true, true),
              "    fs = JsOwned::from_borrowed(js_node_require(JS_STR(\"fs\")));\n");
}

TEST_F(CodegenDecl, RequireOfTheEntryReadsModuleExports) {
    // The entry requires itself from inside f; no init call is written for it, unlike for util and
    // greet.
    load("function f() { const me = require('./main'); const {a, b: c} = require('./main'); }\nmodule.exports = f;");
    const ASTNode& body = mods.back().ast.children.at(0).children.back();
    std::string out;
    for (const auto& stmt : body.children) {
        // Resolution runs before each varDecl; here it remaps nothing (nameRemap stays empty), so
        // every bound name becomes a real local.
        t.resolveRequireDecl(stmt.children.at(0), "/p/main.js");
        out += t.varDecl(stmt.children.at(0), 1, true, true);
    }
    // The object pattern reads through one temporary, and `b: c` binds the local c to property
    // "b".
    EXPECT_EQ(out,
              "    JsOwned me = JsOwned::from_value(js_obj_get_q(mod_main_module, \"exports\"));\n"
              "    JsOwned __rq_0 = JsOwned::from_value(js_obj_get_q(mod_main_module, \"exports\"));\n"
              "    JsOwned a = JsOwned::from_value(js_obj_get(__rq_0.borrow(), JS_STR(\"a\")));\n"
              "    JsOwned c = JsOwned::from_value(js_obj_get(__rq_0.borrow(), JS_STR(\"b\")));\n");
    EXPECT_TRUE(t.nameRemap().empty());
    EXPECT_EQ(t.ownedLocals(), (std::set<std::string>{"a", "c", "me"}));
}

TEST_F(CodegenDecl, RequireOfCompiledDefaultExportDeclaresNothing) {
    load("const g = require('./greet');");
    const ASTNode& d = mods.back().ast.children.at(0).children.at(0);
    // greet's whole export is a compiled function, so `g` needs no local: only the init call and a
    // marker comment are written, and ownedLocals stays empty.
    t.resolveRequireDecl(d, "/p/main.js");
    EXPECT_EQ(t.varDecl(d, 1, true, true),
              "    mod_greet_init(); /* execute module: ./greet */\n"
              "    /* require('./greet') resolved at compile time */\n");
    EXPECT_TRUE(t.ownedLocals().empty());
}

TEST_F(CodegenDecl, ObjectPatternFromRequire) {
    // A compiled function of the exported object literal is bound at compile time; other
    // values are read from module.exports when the require runs.
    auto patternDecl = [&](const std::string& js) {
        load(js);
        const ASTNode& d = mods.back().ast.children.at(0).children.at(0);
        t.resolveRequireDecl(d, "/p/main.js");
        return t.varDecl(d, 1, true, true);
    };
    // `twice` is written nowhere and goes to nameRemap instead; `h` and `other` are fetched from
    // the temporary, `other` although util's export literal has no such key.
    EXPECT_EQ(patternDecl("const {twice, half: h, other} = require('./util');"),
              "    mod_util_init(); /* execute module: ./util */\n"
              "    JsOwned __rq_0 = JsOwned::from_value(js_obj_get_q(mod_util_module, \"exports\"));\n"
              "    JsOwned h = JsOwned::from_value(js_obj_get(__rq_0.borrow(), JS_STR(\"half\")));\n"
              "    JsOwned other = JsOwned::from_value(js_obj_get(__rq_0.borrow(), JS_STR(\"other\")));\n");
    EXPECT_EQ(t.nameRemap(), (std::map<std::string, std::string>{{"twice", "mod_util_twice"}}));
    // When every bound name resolves at compile time, no temporary is made at all.
    EXPECT_EQ(patternDecl("const {twice} = require('./util');"),
              "    mod_util_init(); /* execute module: ./util */\n"
              "    /* require('./util') resolved at compile time */\n");
    // The whole export is a function: its property greet is whatever the function holds.
    EXPECT_EQ(patternDecl("const {greet} = require('./greet');"),
              "    mod_greet_init(); /* execute module: ./greet */\n"
              "    JsOwned __rq_1 = JsOwned::from_value(js_obj_get_q(mod_greet_module, \"exports\"));\n"
              "    JsOwned greet = JsOwned::from_value(js_obj_get(__rq_1.borrow(), JS_STR(\"greet\")));\n");
    // Cleared so that the check after the fs pattern sees only names that pattern added.
    t.ownedLocals().clear();
    // A builtin's pattern calls js_node_require again for each bound name and uses no temporary.
    EXPECT_EQ(decls("const {readFileSync, existsSync: exists} = require('fs');"),
              "    JsOwned readFileSync = JsOwned::from_value(js_obj_get(js_node_require(JS_STR(\"fs\")), JS_STR(\"readFileSync\")));\n"
              "    JsOwned exists = JsOwned::from_value(js_obj_get(js_node_require(JS_STR(\"fs\")), JS_STR(\"existsSync\")));\n");
    // Neither name is owned through ownedLocals (only through requireBoundNames at top level).
    EXPECT_TRUE(t.ownedLocals().empty());

    testing::internal::CaptureStderr();
    // Both bound names come from the same unknown package, and the expected stderr holds the
    // warning twice, once per name.
    std::string out = decls("const {a, b} = require('pkg');");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "    JsOwned a = JsOwned::from_value(js_obj_get(js_node_require_from(JS_STR(\"pkg\"), \"/p/main.js\"), "
              "JS_STR(\"a\")));\n"
              "    JsOwned b = JsOwned::from_value(js_obj_get(js_node_require_from(JS_STR(\"pkg\"), \"/p/main.js\"), "
              "JS_STR(\"b\")));\n");
    const std::string warn =
        "zelm: warning: require('pkg') is not a known Node.js builtin and was not resolved to a file \xE2\x80\x94 "
        "it fails with MODULE_NOT_FOUND when the program reaches it.\n";
    EXPECT_EQ(err, warn + warn);
}

TEST_F(CodegenDecl, ObjectPatternWithDefaults) {
    // Starting the counter at 3 shows that the pattern's temporary takes its number from it
    // (__dp_3) and advances it by one (to 4).
    t.tmpCounter() = 3;
    // A default is applied after the read: c is replaced only when the fetched value is undefined.
    EXPECT_EQ(decls("const {a, b: c = 5, $d} = obj;"),
              "    JsOwned __dp_3 = JsOwned::from_value(js_clone_value(obj));\n"
              "    JsOwned a = JsOwned::from_value(js_obj_get_q(__dp_3.borrow(), \"a\"));\n"
              "    JsOwned c = JsOwned::from_value(js_obj_get_q(__dp_3.borrow(), \"b\"));\n"
              "    if (c.borrow().tag == JS_UNDEFINED) { c = JsOwned::from_value(JS_NUM(5)); }\n"
              "    JsOwned _Sd_js = JsOwned::from_value(js_obj_get_q(__dp_3.borrow(), \"$d\"));\n");
    EXPECT_EQ(t.tmpCounter(), 4);
    EXPECT_EQ(t.ownedLocals(), (std::set<std::string>{"$d", "a", "c"}));
    // Bound again by a later pattern: assigned.
    EXPECT_EQ(decls("var {a} = obj;"),
              "    JsOwned __dp_4 = JsOwned::from_value(js_clone_value(obj));\n"
              "    a = JsOwned::from_value(js_obj_get_q(__dp_4.borrow(), \"a\"));\n");
}

TEST_F(CodegenDecl, ArrayPatterns) {
    EXPECT_EQ(decls("const [x, , y] = arr;"),
              "    JsOwned __ap_0 = JsOwned::from_value(js_clone_value(arr));\n"
              "    JsOwned x = JsOwned::from_value(js_obj_get(__ap_0.borrow(), JS_NUM(0)));\n"
              "    JsOwned y = JsOwned::from_value(js_obj_get(__ap_0.borrow(), JS_NUM(1)));\n");
    // rest copies source elements from index 2 up to the source's length into keys 0, 1, … and
    // then sets its length; a source of length 5 copies indices 2, 3 and 4 into keys 0 to 2 and
    // sets length 3.
    EXPECT_EQ(decls("const [a = 1, [n], ...rest] = arr;"),
              "    JsOwned __ap_1 = JsOwned::from_value(js_clone_value(arr));\n"
              "    JsOwned a = JsOwned::from_value(js_obj_get(__ap_1.borrow(), JS_NUM(0)));\n"
              "    if (a.borrow().tag == JS_UNDEFINED) { a = JsOwned::from_value(JS_NUM(1)); }\n"
              "    JsOwned rest = JsOwned::from_value(js_arr_new());\n"
              "    { int __rn = (int)js_to_num(js_obj_get_q(__ap_1.borrow(), \"length\")), __ri = 0; char __rk[24];\n"
              "      for (int __rj = 2; __rj < __rn; ++__rj) {\n"
              "        snprintf(__rk, 24, \"%d\", __ri++);\n"
              "        js_obj_set(rest.ptr(), __rk, js_obj_get(__ap_1.borrow(), JS_NUM(__rj))); }\n"
              "      js_obj_set(rest.ptr(), \"length\", JS_NUM(__ri)); }\n");
    EXPECT_EQ(t.ownedLocals(), (std::set<std::string>{"a", "rest", "x", "y"}));
}

TEST_F(CodegenDecl, NonDeclaratorsWriteNothing) {
    // A statement that is not a declarator writes nothing, and neither does a declarator node with
    // no children.
    load("x = 1;");
    EXPECT_EQ(t.varDecl(mods.back().ast.children.at(0), 1, true, true), "");
    ASTNode empty;
    empty.type = "VariableDeclarator";
    EXPECT_EQ(t.varDecl(empty, 1, true, true), "");
}

}  // namespace
