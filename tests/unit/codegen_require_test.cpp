// Dependency modules and require(): the shared tests on require nodes,
// compile-time bindings and the text of one dependency module.
#include "codegen_test_util.h"

namespace {

// The path of a module that /p/main.js requires as `spec`.
std::string depPath(const std::string& spec) { return ModuleResolver::resolvePath("/p/main.js", spec); }

using zelm_test::makeModule;
using zelm_test::parseProgram;

class CodegenRequire : public ::testing::Test {
protected:
    // As a fixture member, noBabel is built before each test body and destroyed after it, so
    // QOR_NO_BABEL holds the value "1" for the length of one test.
    zelm_test::ScopedEnv noBabel{"QOR_NO_BABEL", "1"};
};

TEST_F(CodegenRequire, RequireArgSpecifierText) {
    // Each case pairs a call with the specifier text requireArg yields. Only the first argument
    // counts ('./a', 2 gives "./a"). Numbers and booleans print in JavaScript form: 1e21 gives
    // "1e+21" and 0x10 gives "16". A name, no argument, null, a regex, -1 (a unary minus, not a
    // literal) and a concatenation all give the empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"require('fs')", "fs"},     {"require('./a', 2)", "./a"}, {"require(7)", "7"},
        {"require(1.5)", "1.5"},     {"require(true)", "true"},    {"require(false)", "false"},
        {"require(x)", ""},          {"require()", ""},            {"require(null)", ""},
        {"require(/re/)", ""},       {"require(-1)", ""},          {"require('a' + 'b')", ""},
        {"require(1e21)", "1e+21"},  {"require(0x10)", "16"},
    };
    for (const auto& c : cases) {
        ASTNode p = parseProgram(c.first);
        // A call counts as require whatever its arguments are, including none or ones that yield
        // no text.
        EXPECT_TRUE(CEmitterTestAccess::isRequireCall(firstExpr(p))) << c.first;
        EXPECT_EQ(CEmitterTestAccess::requireArg(firstExpr(p)), c.second) << c.first;
    }
    // Only a call whose callee is the plain name require counts; another name or a member call
    // such as a.require does not.
    EXPECT_FALSE(CEmitterTestAccess::isRequireCall(firstExpr(parseProgram("req('fs')"))));
    EXPECT_FALSE(CEmitterTestAccess::isRequireCall(firstExpr(parseProgram("a.require('fs')"))));
}

TEST_F(CodegenRequire, RelativeSpecifiers) {
    // A specifier is relative only when it starts with ./ or ../. Bare "." and "..", a dotted name
    // such as ".a", an absolute path and the empty string are not.
    const std::pair<const char*, bool> cases[] = {
        {"./a", true}, {"../a", true}, {"./", true}, {".", false}, {"..", false},
        {"a", false},  {".a", false},  {"/abs", false}, {"", false}, {"../", true},
    };
    for (const auto& c : cases) EXPECT_EQ(CEmitterTestAccess::isRelativeRequire(c.first), c.second) << c.first;
}

TEST_F(CodegenRequire, ModuleExportsShapes) {
    // Each statement is an expression statement, so children[0] of s[i] is its expression, and
    // s[0] to s[4] follow the statements in source order.
    ASTNode p = parseProgram("module.exports; module.exports.k; module['exports']; module.exports['k']; exports.k;");
    const auto& s = p.children;
    // module.exports by itself matches the module/exports pair, but it is not a property taken
    // from module.exports.
    EXPECT_TRUE(CEmitterTestAccess::isModuleExprProp(s[0].children[0], "module", "exports"));
    EXPECT_FALSE(CEmitterTestAccess::isModuleExportsDotProp(s[0].children[0]));
    EXPECT_TRUE(CEmitterTestAccess::isModuleExportsDotProp(s[1].children[0]));
    // module['exports'] has a computed literal key, and isModuleExprProp does not accept it.
    EXPECT_FALSE(CEmitterTestAccess::isModuleExprProp(s[2].children[0], "module", "exports"));  // a literal key has no name
    // A computed key on module.exports still counts as a property of module.exports, unlike a
    // computed key on module itself.
    EXPECT_TRUE(CEmitterTestAccess::isModuleExportsDotProp(s[3].children[0]));
    // The bare name exports does not count as module.exports.
    EXPECT_FALSE(CEmitterTestAccess::isModuleExportsDotProp(s[4].children[0]));
}

TEST_F(CodegenRequire, BareRequireOfBuiltinAndOfUnknownPackage) {
    CEmitter e;
    CEmitterTestAccess t(e);
    // A builtin, with or without the node: prefix, becomes a plain js_node_require call on the
    // specifier as a JS string. Stderr is captured only after these lines, and the check at the
    // end expects exactly two warnings, both for the unknown package.
    EXPECT_EQ(t.bareRequire("fs"), "js_node_require(JS_STR(\"fs\"))");
    EXPECT_EQ(t.bareRequire("node:fs"), "js_node_require(JS_STR(\"node:fs\"))");
    // Any other package fails where the program reaches it, as in Node; the error
    // lists the requiring module and the modules that led to it.
    std::vector<Module> mods = {makeModule(depPath("./lib/a"), "require('left\"pad');"),
                                makeModule("/p/main.js", "require('./lib/a');")};
    // use() hands the emitter the module list. setCurrentModule makes ./lib/a the requirer, so the
    // chain runs from lib/a.js to main.js, which requires it, joined by an escaped newline.
    t.use(mods);
    t.setCurrentModule(mods[0]);
    testing::internal::CaptureStderr();
    // The quote in the specifier is escaped in the JS_STR literal. The chain is passed as a second
    // C string literal.
    EXPECT_EQ(t.bareRequire("left\"pad"), "js_node_require_from(JS_STR(\"left\\\"pad\"), \"/p/lib/a.js\\n/p/main.js\")");
    // A second identical call gives the same text and warns again: the captured stderr holds the
    // warning twice, so nothing suppresses a repeat.
    EXPECT_EQ(t.bareRequire("left\"pad"), "js_node_require_from(JS_STR(\"left\\\"pad\"), \"/p/lib/a.js\\n/p/main.js\")");
    const std::string warn =
        "zelm: warning: require('left\"pad') is not a known Node.js builtin and was not resolved to a file \xE2\x80\x94 "
        "it fails with MODULE_NOT_FOUND when the program reaches it.\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warn + warn);
}

// An entry that imports from three modules: functions, a compiled default
// export and an object literal export.
std::vector<Module> importGraph(const std::string& entryJs) {
    // The entry is pushed last, and the tests that use this graph read mods.back() as the entry.
    std::vector<Module> mods;
    mods.push_back(makeModule(depPath("./lib"), "function add(a, b) { return a + b; }\n"
                                             "function sub(a, b) { return a - b; }\n"
                                             "var answer = 42;\n"
                                             "module.exports = { add: add, sub: sub, answer: answer };\n"));
    mods.push_back(makeModule(depPath("./greet"), "function greet(who) { return who; }\nmodule.exports = greet;\n"));
    mods.push_back(makeModule(depPath("./obj"), "module.exports = { a: 1 };\n"));
    mods.push_back(makeModule("/p/main.js", entryJs));
    return mods;
}

// Only some bindings get a remap: the destructured add, the sub renamed to minus, and the
// whole-module g of ./greet, whose export is a compiled function. The key missing, answer with its
// default, the object export of ./obj and the unresolved ./nowhere get none.
TEST_F(CodegenRequire, CompileTimeBindingsOfRelativeImports) {
    auto mods = importGraph("const {add, sub: minus, missing, answer: k = 1} = require('./lib');\n"
                            "const g = require('./greet');\n"
                            "const o = require('./obj');\n"
                            "const nowhere = require('./nowhere');\n");
    CEmitter e;
    CEmitterTestAccess t(e);
    t.use(mods);
    // Each top-level statement is a declaration whose children.at(0) is its single declarator.
    // Resolution is done as from /p/main.js, so relative specifiers resolve under /p.
    for (const auto& d : mods.back().ast.children) t.resolveRequireDecl(d.children.at(0), "/p/main.js");
    std::map<std::string, std::string> expected = {
        {"add", "mod_lib_add"}, {"minus", "mod_lib_sub"}, {"g", "mod_greet_greet"}};
    EXPECT_EQ(t.nameRemap(), expected);
    // Relative imports touch neither requireAliases nor requireBoundNames; those maps hold only
    // what came from packages.
    EXPECT_TRUE(t.requireAliases().empty());
    EXPECT_TRUE(t.requireBoundNames().empty());
}

// Whole-module and destructured requires of a builtin land in different maps. A package that is
// not a builtin lands in neither.
TEST_F(CodegenRequire, PackageImportsAndEventLoopFlags) {
    auto mods = importGraph("const fs = require('fs');\n"
                            "const {readFileSync, existsSync: exists} = require('fs');\n"
                            "const pad = require('left-pad');\n");
    CEmitter e;
    CEmitterTestAccess t(e);
    t.use(mods);
    for (const auto& d : mods.back().ast.children) t.resolveRequireDecl(d.children.at(0), "/p/main.js");
    // Only built-in modules have a method table; any other package is a value.
    std::map<std::string, std::string> aliases = {{"fs", "fs"}};
    EXPECT_EQ(t.requireAliases(), aliases);
    // The bound names are kept under their local names, exists rather than existsSync, and the set
    // orders them.
    EXPECT_EQ(t.requireBoundNames(), (std::set<std::string>{"exists", "readFileSync"}));
    EXPECT_TRUE(t.nameRemap().empty());
    // Requiring fs alone does not set needsUv.
    EXPECT_FALSE(t.needsUv());

    // Each of these builtins sets needsUv, even in a new emitter that was never given a module
    // list through use().
    for (const char* spec : {"http", "https", "net", "stream", "events", "crypto"}) {
        ASTNode p = parseProgram(std::string("const x = require('") + spec + "');");
        CEmitter e2;
        CEmitterTestAccess t2(e2);
        t2.resolveRequireDecl(p.children.at(0).children.at(0), "/p/main.js");
        EXPECT_TRUE(t2.needsUv()) << spec;  // with needsNodeIo, seen in the unit's guards
    }
}

TEST_F(CodegenRequire, EmptyDependencyModule) {
    // The empty string as a module's source gives a module that declares and exports nothing.
    std::vector<Module> mods = {makeModule(depPath("./e"), ""), makeModule("/p/main.js", "")};
    CEmitter e;
    CEmitterTestAccess t(e);
    t.use(mods);
    // An empty dependency still gets the header comment and an init function. The static _done
    // flag makes repeated init calls return at once. The init builds fresh exports and module
    // objects and sets module.exports to a clone of exports. No static variables are emitted
    // because the module declares none.
    EXPECT_EQ(t.depModule(mods[0]),
              "/* === module: " + depPath("./e") + " === */\n"
              "\n"
              "static void mod_e_init(void) {\n"
              "    static int _done = 0; if (_done) return; _done = 1;\n"
              "    mod_e_exports = js_obj_new();\n"
              "    mod_e_module = js_obj_new();\n"
              "    js_obj_set(&mod_e_module, \"exports\", js_clone_value(mod_e_exports));\n"
              "}\n"
              "\n");
}

TEST_F(CodegenRequire, DependencyModuleDeclaratorsAndExports) {
    std::vector<Module> mods;
    mods.push_back(makeModule(depPath("./util"), "module.exports = { twice: 2 };\n"));
    mods.push_back(makeModule(depPath("./greet"), "function greet(who) { return who; }\nmodule.exports = greet;\n"));
    // The names here cover every declarator form: a whole builtin, a destructured builtin with a
    // rename, a whole relative module, a relative function export, a destructured relative key, a
    // var with and without an initialiser, a redeclared var, and four kinds of stores into
    // module.exports.
    mods.push_back(makeModule(depPath("./m"),
                              "const fs = require('fs');\n"
                              "const { join, sep: separator } = require('path');\n"
                              "const util = require('./util');\n"
                              "const greet = require('./greet');\n"
                              "const { twice } = require('./util');\n"
                              "var count = 0, label;\n"
                              "var count = 1;\n"
                              "module.exports = { count: count, helper: 5 };\n"
                              "module.exports.version = '1.0';\n"
                              "module.exports['name'] = label;\n"
                              "module.exports.extra = count;\n"));
    mods.push_back(makeModule("/p/main.js", ""));
    CEmitter e;
    CEmitterTestAccess t(e);
    t.use(mods);
    // There is one static per declared name in order of first declaration, so count, declared
    // twice, has one static. greet gets no static, because it is remapped to the other module's
    // function and leaves only a comment after mod_greet_init. ./util is initialised each time it
    // is required, and _done makes the repeat a no-op. A builtin result is wrapped with
    // from_borrowed, a dependency's exports with from_value. label, with no initialiser, gets no
    // assignment. Each js_get_s or js_set_s takes the next __qor_site index, 0 through 5. The
    // computed ['name'] store goes through js_obj_set_key and uses no site.
    EXPECT_EQ(t.depModule(mods[2]),
              "/* === module: " + depPath("./m") + " === */\n"
              "\n"
              "static JsValue mod_m_fs;\n"
              "static JsValue mod_m_join;\n"
              "static JsValue mod_m_separator;\n"
              "static JsValue mod_m_util;\n"
              "static JsValue mod_m_twice;\n"
              "static JsValue mod_m_count;\n"
              "static JsValue mod_m_label;\n"
              "\n"
              "static void mod_m_init(void) {\n"
              "    static int _done = 0; if (_done) return; _done = 1;\n"
              "    mod_m_exports = js_obj_new();\n"
              "    mod_m_module = js_obj_new();\n"
              "    js_obj_set(&mod_m_module, \"exports\", js_clone_value(mod_m_exports));\n"
              "    js_assign(&mod_m_fs, js_clone_value(js_node_require(JS_STR(\"fs\"))));\n"
              "    { JsOwned __rq = JsOwned::from_borrowed(js_node_require(JS_STR(\"path\")));\n"
              "      js_assign(&mod_m_join, js_obj_get(__rq.borrow(), JS_STR(\"join\")));\n"
              "      js_assign(&mod_m_separator, js_obj_get(__rq.borrow(), JS_STR(\"sep\"))); }\n"
              "    mod_util_init();\n"
              "    js_assign(&mod_m_util, js_obj_get_q(mod_util_module, \"exports\"));\n"
              "    mod_greet_init();\n"
              "    /* greet = require('./greet') resolved */\n"
              "    mod_util_init();\n"
              "    { JsOwned __rq = JsOwned::from_value(js_obj_get_q(mod_util_module, \"exports\"));\n"
              "      js_assign(&mod_m_twice, js_obj_get(__rq.borrow(), JS_STR(\"twice\"))); }\n"
              "    js_assign(&mod_m_count, JS_NUM(0));\n"
              "    js_assign(&mod_m_count, JS_NUM(1));\n"
              "    { JsValue __o = JsOwned::from_value(js_clone_value(mod_m_module)).borrow(); "
              "JsValue __sv = JsObjLit().put(\"count\", js_clone_value(mod_m_count)).put(\"helper\", JS_NUM(5)).done(); "
              "js_set_s(&__o, \"exports\", __sv, __qor_site + 0); }\n"
              "    { JsOwned __oh = JsOwned::from_value(js_get_s(JsOwned::from_value("
              "js_clone_value(mod_m_module)).borrow(), \"exports\", __qor_site + 1)); JsValue __o = __oh.borrow(); JsValue __sv = "
              "JS_STR(\"1.0\"); js_set_s(&__o, \"version\", __sv, __qor_site + 2); }\n"
              "    { JsOwned __oh = JsOwned::from_value(js_get_s(JsOwned::from_value("
              "js_clone_value(mod_m_module)).borrow(), \"exports\", __qor_site + 3)); JsValue __o = __oh.borrow(); JsOwned __kv = "
              "JsOwned::from_value(JS_STR(\"name\")); JsValue __sv = js_clone_value(mod_m_label); "
              "js_obj_set_key(&__o, __kv.borrow(), __sv); }\n"
              "    { JsOwned __oh = JsOwned::from_value(js_get_s(JsOwned::from_value("
              "js_clone_value(mod_m_module)).borrow(), \"exports\", __qor_site + 4)); JsValue __o = __oh.borrow(); JsValue __sv = "
              "js_clone_value(mod_m_count); js_set_s(&__o, \"extra\", __sv, __qor_site + 5); }\n"
              "}\n"
              "\n");
    // The module's names: its module object and exports variable, its own symbols, and the
    // compiled function that ./greet exports.
    std::map<std::string, std::string> names = {
        {"count", "mod_m_count"},   {"exports", "mod_m_exports"},     {"fs", "mod_m_fs"},
        {"greet", "mod_greet_greet"}, {"join", "mod_m_join"},         {"label", "mod_m_label"},
        {"module", "mod_m_module"}, {"separator", "mod_m_separator"}, {"twice", "mod_m_twice"},
        {"util", "mod_m_util"}};
    // The dependency's remap holds its own module and exports variables and every name it declares
    // with the mod_m_ prefix. The exception is greet, which points straight at the compiled
    // function of ./greet.
    EXPECT_EQ(t.nameRemap(), names);
    // A builtin imported whole is an alias in a dependency too. The destructured path names became
    // module statics instead of bound names.
    EXPECT_EQ(t.requireAliases(), (std::map<std::string, std::string>{{"fs", "fs"}}));
    EXPECT_TRUE(t.requireBoundNames().empty());
}

// Stores into module.exports are stores into the module object; the compiled
// function is used as its function value.
TEST_F(CodegenRequire, CompiledDefaultExportIsStoredAsFunctionValue) {
    std::vector<Module> mods = {makeModule(depPath("./greet"), "function greet(who) { return who; }\n"
                                                            "module.exports = greet;\n"),
                                makeModule("/p/main.js", "")};
    CEmitter e;
    CEmitterTestAccess t(e);
    t.use(mods);
    std::string text = t.depModule(mods[0]);
    // The text is cut at the init function, so the check ignores the header and any static
    // declarations above it.
    std::string init = text.substr(text.find("static void mod_greet_init"));
    // module.exports = greet stores a clone of the compiled function's value mod_greet_greet into
    // the module object. It uses site 0, the first site of this module.
    EXPECT_EQ(init,
              "static void mod_greet_init(void) {\n    static int _done = 0; if (_done) return; _done = 1;\n    mod_greet_exports = js_obj_new();\n    mod_greet_module = js_obj_new();\n    js_obj_set(&mod_greet_module, \"exports\", js_clone_value(mod_greet_exports));\n    { JsValue __o = JsOwned::from_value(js_clone_value(mod_greet_module)).borrow(); JsValue __sv = js_clone_value(mod_greet_greet); js_set_s(&__o, \"exports\", __sv, __qor_site + 0); }\n}\n\n");
}

TEST_F(CodegenRequire, EnterModuleScopeRebuildsEachModulesNames) {
    std::vector<Module> mods = {makeModule(depPath("./lib"), "function f() {}\nvar v = 1;\nmodule.exports = { f: f };\n"),
                                makeModule("/p/main.js", "const {f} = require('./lib');\nconst fs = require('fs');\n")};
    CEmitter e;
    CEmitterTestAccess t(e);
    t.use(mods);
    // A leftover owned local is planted so the next call can be seen to clear it.
    t.ownedLocals().insert("stale");
    t.enterModuleScope(mods[0]);
    EXPECT_EQ(t.currentModulePath(), depPath("./lib"));
    // Entering a module sets the current path and rebuilds the remap from that module alone: its
    // module and exports variables, its function f and its var v.
    EXPECT_EQ(t.nameRemap(), (std::map<std::string, std::string>{{"exports", "mod_lib_exports"},
                                                                  {"f", "mod_lib_f"},
                                                                  {"module", "mod_lib_module"},
                                                                  {"v", "mod_lib_v"}}));
    EXPECT_TRUE(t.ownedLocals().empty());
    EXPECT_TRUE(t.moduleOwnedNames().empty());

    // Entering the entry replaces the map rather than adding to it. The lib's v and exports drop
    // out, while the destructured f again points at the lib's compiled function. fs becomes an
    // alias, and the temporary counter restarts at 0.
    t.enterModuleScope(mods[1]);
    EXPECT_EQ(t.currentModulePath(), "/p/main.js");
    EXPECT_EQ(t.nameRemap(),
              (std::map<std::string, std::string>{
                  {"exports", "mod_main_exports"}, {"f", "mod_lib_f"}, {"module", "mod_main_module"}}));
    EXPECT_EQ(t.requireAliases(), (std::map<std::string, std::string>{{"fs", "fs"}}));
    EXPECT_EQ(t.tmpCounter(), 0);
}

// A dependency that requires the entry (a cycle back to it) reads the entry's
// module.exports as it stands: the entry has no init function.
TEST_F(CodegenRequire, RequireOfTheEntryFromADependency) {
    // ./main resolves to the entry. The entry has no init function, so the dependency calls no
    // mod_main_init and reads mod_main_module's exports at run time. Even port, a function in the
    // entry, gets a static that is filled from those exports rather than a remap to the function.
    std::vector<Module> mods = {makeModule(depPath("./dep"), "const app = require('./main');\n"
                                                           "const {port, host: h} = require('./main');\n"),
                                makeModule("/p/main.js", "function port() {}\nmodule.exports = { port: port };\n"
                                                         "require('./dep');\n")};
    CEmitter e;
    CEmitterTestAccess t(e);
    t.use(mods);
    EXPECT_EQ(t.depModule(mods[0]),
              "/* === module: " + depPath("./dep") + " === */\n"
              "\n"
              "static JsValue mod_dep_app;\n"
              "static JsValue mod_dep_port;\n"
              "static JsValue mod_dep_h;\n"
              "\n"
              "static void mod_dep_init(void) {\n"
              "    static int _done = 0; if (_done) return; _done = 1;\n"
              "    mod_dep_exports = js_obj_new();\n"
              "    mod_dep_module = js_obj_new();\n"
              "    js_obj_set(&mod_dep_module, \"exports\", js_clone_value(mod_dep_exports));\n"
              "    js_assign(&mod_dep_app, js_obj_get_q(mod_main_module, \"exports\"));\n"
              "    { JsOwned __rq = JsOwned::from_value(js_obj_get_q(mod_main_module, \"exports\"));\n"
              "      js_assign(&mod_dep_port, js_obj_get(__rq.borrow(), JS_STR(\"port\")));\n"
              "      js_assign(&mod_dep_h, js_obj_get(__rq.borrow(), JS_STR(\"host\"))); }\n"
              "}\n"
              "\n");
}

// __filename and __dirname are variables of each module, made from its absolute path; require.main is set
// to the entry's module object (made for it) only when some module reads it.
TEST_F(CodegenRequire, ModulePathsAndRequireMain) {
    // emitProgram compiles the listed files, with main.js as the entry, into one unit of generated
    // text.
    const std::string unit = zelm_test::emitProgram(
        {{"main.js", "require('./lib/w');\nif (require.main === module) console.log(__filename);\n"},
         {"lib/w.js", "module.exports = [__dirname, __filename];\n"}});
    // Because main.js reads require.main, the entry's module object is passed to js_node_set_main.
    EXPECT_NE(std::string::npos, unit.find("js_node_set_main(mod_main_module);")) << unit;
    // Each path appears as a string ending in the module's own path followed by an index. w.js
    // reads both names and appears with 0 and 1; main.js reads only __filename and appears with 0.
    EXPECT_NE(std::string::npos, unit.find("/main.js\", 0))")) << unit;
    EXPECT_NE(std::string::npos, unit.find("/lib/w.js\", 1))")) << unit;
    EXPECT_NE(std::string::npos, unit.find("/lib/w.js\", 0))")) << unit;
    // A program that reads module but never require.main emits no js_node_set_main.
    EXPECT_EQ(std::string::npos, zelm_test::emitProgram({{"main.js", "console.log(module.id);\n"}}).find("js_node_set_main"));
}

}  // namespace
