// Module graph: order, cycles, prefixes, exports, and the path rules.
#include "TestSupport.h"

#include <gtest/gtest.h>

using zelm_test::engine;
using zelm_test::TempDir;

namespace {

// "relative/path:prefix" for each module, in list order, paths relative to `root`.
std::string listing(const std::vector<Module>& modules, const TempDir& root) {
    // The root with a trailing slash is removed as a prefix so the listing shows relative paths;
    // paths outside the root stay whole.
    const std::string base = root.path().generic_string() + "/";
    std::string out;
    for (const Module& m : modules) {
        std::string path = m.path;
        if (path.rfind(base, 0) == 0) path = path.substr(base.size());
        out += (out.empty() ? "" : " ") + path + ":" + m.prefix;
    }
    return out;
}

std::string exportsOf(const Module& m) {
    std::string out;
    // Pairs are joined in the container's iteration order; the expected strings in kExportCases
    // are sorted by name.
    for (const auto& [name, symbol] : m.exports) out += (out.empty() ? "" : " ") + name + "=" + symbol;
    return out;
}

std::string functionsOf(const Module& m) {
    std::string out;
    for (const std::string& symbol : m.functionSymbols) out += (out.empty() ? "" : " ") + symbol;
    return out;
}

// Returns the `what()` text of a thrown std::exception, or "<no error>" if the action returns
// normally.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Both files have the base prefix mod_util. lib/util is required first, so it keeps mod_util and
// ./util becomes mod_util_1. The entry comes last, after its dependencies.
TEST(ModuleGraph, DependenciesFirstAndNumberedPrefixes) {
    TempDir p;
    const std::string entry = p.write("main.js", "var a = require('./lib/util'); var b = require('./util');");
    p.write("lib/util.js", "module.exports = 1;");
    p.write("util.js", "module.exports = 2;");
    EXPECT_EQ(listing(ModuleResolver::resolve(entry, engine()), p),
              "lib/util.js:mod_util util.js:mod_util_1 main.js:mod_main");
}

TEST(ModuleGraph, PrefixesStayDistinct) {
    TempDir p;
    // Two files named util take mod_util and mod_util_1, so util_1.js and
    // util-1.js (base prefix mod_util_1 too) are numbered on.
    const std::string entry = p.write("main.js",
                                      "require('./a/util'); require('./b/util'); require('./util_1'); require('./util-1');");
    p.write("a/util.js", "");
    p.write("b/util.js", "");
    p.write("util_1.js", "");
    p.write("util-1.js", "");
    // Trace: a/util takes mod_util and b/util takes mod_util_1. util_1.js has base mod_util_1,
    // which is taken, so it becomes mod_util_1_1. util-1.js has the same base, and with _1 also
    // taken it becomes mod_util_1_2.
    EXPECT_EQ(listing(ModuleResolver::resolve(entry, engine()), p),
              "a/util.js:mod_util b/util.js:mod_util_1 util_1.js:mod_util_1_1 util-1.js:mod_util_1_2 main.js:mod_main");

    TempDir q;
    const std::string entry2 = q.write("main.js", "require('./util_1'); require('./a/util'); require('./b/util');");
    q.write("a/util.js", "");
    q.write("b/util.js", "");
    q.write("util_1.js", "");
    // Trace: util_1 comes first and takes mod_util_1, and a/util takes mod_util. For b/util both
    // mod_util and mod_util_1 are taken, so numbering goes on to mod_util_2.
    EXPECT_EQ(listing(ModuleResolver::resolve(entry2, engine()), q),
              "util_1.js:mod_util_1 a/util.js:mod_util b/util.js:mod_util_2 main.js:mod_main");
}

TEST(ModuleGraph, PostOrderCyclesAndSharedModules) {
    TempDir p;
    // main -> a -> (b, c), main -> c (already done), b -> main (cycle, cut).
    const std::string entry = p.write("main.js", "require('./a'); require('./c');");
    p.write("a.js", "require('./b'); require('./c');");
    p.write("b.js", "require('./main');");
    p.write("c.js", "");
    // b requires main while main is still being resolved, so that edge is dropped and b is listed
    // first. c is listed once, at the point where a first needs it.
    EXPECT_EQ(listing(ModuleResolver::resolve(entry, engine()), p), "b.js:mod_b c.js:mod_c a.js:mod_a main.js:mod_main");

    // Across folders too: each file is parsed once and the cycle is cut where it closes.
    TempDir q;
    const std::string a = q.write("src/a.js", "require('../lib/b');");
    q.write("lib/b.js", "require('./../src/a');");
    // "./../src/a" from lib/ normalizes to the same path as the entry, so the cycle is recognized
    // and src/a.js is not loaded a second time.
    EXPECT_EQ(listing(ModuleResolver::resolve(a, engine()), q), "lib/b.js:mod_b src/a.js:mod_a");
}

TEST(ModuleGraph, WhichRequiresAreFollowed) {
    TempDir p;
    const std::string entry = p.write("main.js",
                                      "var fs = require('fs'); var n = 'x'; require(n); require('./' + n);"
                                      "require('a.js'); require('./a'); require('./a.js');"
                                      "function later() { return require('./nested'); }"
                                      "require(42);");
    p.write("a.js", "");
    p.write("nested.js", "");
    // `fs` is a builtin, and `n`, `'./' + n` and 42 are not string literals, so none of them add a
    // module. Three spellings of a.js make one entry. A require inside a function body is still
    // followed.
    EXPECT_EQ(listing(ModuleResolver::resolve(entry, engine()), p),
              "a.js:mod_a nested.js:mod_nested main.js:mod_main");
}

TEST(ModuleGraph, OneFileReachedAlongTwoChainsIsOneModule) {
    TempDir p;
    const std::string entry = p.write("main.js", "require('./lib/x'); require('./lib/y');");
    p.write("lib/x.js", "require('../lib/y'); require('./y.js');");
    p.write("lib/y.js", "");
    // "../lib/y" from lib/ and "./y.js" name the same file as "./lib/y" from main, so it appears
    // once, before both files that need it.
    EXPECT_EQ(listing(ModuleResolver::resolve(entry, engine()), p), "lib/y.js:mod_y lib/x.js:mod_x main.js:mod_main");
}

// A "#!" first line (also after a byte order mark) is skipped as Node skips it; anywhere else it is an error.
TEST(ModuleGraph, HashbangLine) {
    TempDir p;
    p.write("dep.js", "\xEF\xBB\xBF#!/usr/bin/env node\nmodule.exports = 1;\n");
    const std::string entry = p.write("main.js", "#!/usr/bin/env node\nrequire('./dep');\n");
    const std::vector<Module> modules = ModuleResolver::resolve(entry, engine());
    ASSERT_EQ(modules.size(), 2u);
    // The test only checks that a "#!" on the second line causes some error, not what the error
    // says.
    EXPECT_NE(messageOf([&] { ModuleResolver::resolve(p.write("late.js", "\n#!/usr/bin/env node\n"), engine()); }),
              "<no error>");
}

TEST(ModuleGraph, EmptyEntry) {
    TempDir p;
    const std::vector<Module> modules = ModuleResolver::resolve(p.write("e.js", ""), engine());
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].ast.type, "Program");
    // The transform may add a "use strict" directive; nothing else.
    for (const ASTNode& stmt : modules[0].ast.children) EXPECT_TRUE(stmt.json.contains("directive"));
    EXPECT_TRUE(modules[0].exports.empty());
    EXPECT_TRUE(modules[0].functionSymbols.empty());
}

TEST(ModuleGraph, Failures) {
    TempDir p;
    const std::string entry = p.write("main.js", "require('./missing'); require('./data.json');");
    // The missing module is reported first, so data.json is never reached in this entry.
    EXPECT_EQ(messageOf([&] { ModuleResolver::resolve(entry, engine()); }),
              "zelm: cannot open: " + p.file("missing.js"));
    // A .json file is data: one that is not JSON stops the build.
    const std::string json = p.write("j.js", "require('./data.json');");
    p.write("data.json", "{ key: 1 }");
    // The message from the engine's JSON parser follows the file name; unquoted keys are rejected.
    EXPECT_EQ(messageOf([&] { ModuleResolver::resolve(json, engine()); }),
              "zelm: " + p.file("data.json") + " is not valid JSON: SyntaxError: expecting property name");
    EXPECT_EQ(messageOf([&] { ModuleResolver::resolve(p.file("nope.js"), engine()); }),
              "zelm: cannot open: " + p.file("nope.js"));
    // A folder given as the entry fails like a missing file.
    EXPECT_EQ(messageOf([&] { ModuleResolver::resolve(p.path().generic_string(), engine()); }),
              "zelm: cannot open: " + p.path().generic_string());
    // A parse error names the module it is in.
    const std::string bad = p.write("bad.js", "require('./worse');");
    p.write("worse.js", "var = ;");
    // An error in a dependency names the dependency's path, not the module that required it.
    EXPECT_EQ(messageOf([&] { ModuleResolver::resolve(bad, engine()); })
                  .rfind("zelm: Babel transform failed for " + p.file("worse.js") + ": SyntaxError", 0),
              0u);
}

TEST(ModuleGraph, ModeratelyNestedCodeParses) {
    // Callbacks nested 20 deep pass the transform and the parser.
    std::string source;
    for (int i = 0; i < 20; ++i) source += "setTimeout(function () { var x" + std::to_string(i) + " = 1;\n";
    for (int i = 0; i < 20; ++i) source += "});\n";
    TempDir p;
    EXPECT_EQ(ModuleResolver::resolve(p.write("n.js", source), engine()).size(), 1u);
}

TEST(ModuleGraph, DeepTreesBuildUpToTheLimit) {
    // Operator chains nest without brackets: 3,000 terms make a tree 3,000
    // levels deep, which builds; a chain deeper than the JSON limit is refused.
    auto chain = [](size_t terms) {
        std::string source = "var x = 1";
        for (size_t i = 0; i < terms; ++i) source += "+1";
        return source + ";";
    };
    TempDir p;
    ::setenv("QOR_NO_BABEL", "1", 1);
    // "1+1+..." is left-associative, so each "+1" adds one BinaryExpression level along the left
    // child: 3000 terms make depth 3000.
    const std::vector<Module> modules = ModuleResolver::resolve(p.write("chain.js", chain(3000)), engine());
    // With kMaxTreeJsonDepth operators, the Program, declaration and declarator levels push the
    // JSON past the limit, so this build is refused.
    const std::string deep = p.write("deep.js", chain(ModuleResolver::kMaxTreeJsonDepth));
    const std::string message = messageOf([&] { ModuleResolver::resolve(deep, engine()); });
    ::unsetenv("QOR_NO_BABEL");
    size_t depth = 0;
    // Path: the Program's first statement, then the VariableDeclaration's first declarator, then
    // the declarator's second child.
    const ASTNode* node = &modules[0].ast.children[0].children[0].children[1];  // the declarator's init
    for (; node->type == "BinaryExpression"; node = &node->children[0]) ++depth;
    EXPECT_EQ(depth, 3000u);
    EXPECT_EQ(message, "zelm: cannot build the syntax tree of " + deep + ": it is nested too deeply");
}

// One bracket-depth case: the source text and the maximum depth expected for it.
struct NestingCase {
    const char* source;
    size_t depth;
};

// Brackets count where they are code: not in comments, strings, template
// text or regular expressions; a ${ substitution counts as a bracket.
const NestingCase kNestingCases[] = {
    {"a(b[c{d}])", 3},
    {"f('(((' + \"[[[\" + x)", 1},
    {"// ((((\n/* [[[ */ f()", 1},
    {"var r = /[(]\\(/; g(r)", 1},
    {"a = b / c; d(e / f)", 1},  // divisions, not a regular expression from one to the next
    {"return /((/.test(x)", 1},
    {"if (a) { b } /((/.test(c)", 1},
    {"`a((${ b({c}) }d((`", 3},
    {"`x${`y${[z]}`}`", 3},
    {"f(a)) + g[[b]", 2},  // a stray closing bracket does not go below zero
};

// Each case uses a limit of 1000, far above its depth, so the real maximum is returned.
TEST(ModuleGraph, SourceNestingDepth) {
    for (const NestingCase& c : kNestingCases) {
        EXPECT_EQ(ModuleResolver::sourceNestingDepth(c.source, 1000), c.depth) << c.source;
    }
    // The scan stops just past the limit.
    EXPECT_EQ(ModuleResolver::sourceNestingDepth(std::string(100000, '['), 1000), 1001u);
    // Reaching the limit exactly is not over it: 1000 nested braces report 1000.
    EXPECT_EQ(ModuleResolver::sourceNestingDepth(std::string(1000, '{') + std::string(1000, '}'), 1000), 1000u);
}

// One exports case: the module's source and the export and function-symbol listings expected for
// it.
struct ExportCase {
    const char* source;
    const char* exports;    // name=symbol pairs, sorted by name
    const char* functions;  // function symbols, sorted
};

// Symbols are the module prefix mod_m (from m.js) plus the local name. Rules the cases pin down:
// an identifier export also adds `default`; a function expression exports nothing; a later
// whole-object assignment drops earlier properties; top-level function declarations are exported
// only when module.exports is never assigned; the last value for a key wins; numeric keys are
// dropped; `exports.k` and module['exports'] are ignored; code inside a block is ignored.
const ExportCase kExportCases[] = {
    {"module.exports = { a, b: c, 'd': e, f() {} };", "a=mod_m_a b=mod_m_c d=mod_m_e f=mod_m_f", ""},
    {"module.exports = api;", "api=mod_m_api default=mod_m_api", ""},
    {"function f() {} module.exports = function () {};", "", "mod_m_f"},
    {"module.exports = {}; module.exports.k = v; module.exports.j = 1;", "j=mod_m_j k=mod_m_v", ""},
    {"module.exports.k = v; module.exports = {};", "", ""},
    {"function f() {} function g() {}", "f=mod_m_f g=mod_m_g", "mod_m_f mod_m_g"},
    {"module.exports.k = a; module.exports.k = b;", "k=mod_m_b", ""},
    {"module.exports['s'] = x; module.exports[0] = y;", "s=mod_m_x", ""},
    {"exports.k = v; module['exports'] = { z };", "", ""},
    {"module.exports = { 1: a, [k]: v };", "k=mod_m_v", ""},
    {"function f() {} module.exports = { g: f };", "g=mod_m_f", "mod_m_f"},
    {"if (x) { module.exports = { a }; function h() {} }", "", ""},
};

TEST(ModuleGraph, Exports) {
    ::setenv("QOR_NO_BABEL", "1", 1);  // keep the shapes as written
    for (const ExportCase& c : kExportCases) {
        TempDir p;
        const std::vector<Module> modules = ModuleResolver::resolve(p.write("m.js", c.source), engine());
        ASSERT_EQ(modules.size(), 1u);
        EXPECT_EQ(exportsOf(modules[0]), c.exports) << c.source;
        EXPECT_EQ(functionsOf(modules[0]), c.functions) << c.source;
    }
    ::unsetenv("QOR_NO_BABEL");
}

TEST(ModuleGraph, BasePrefix) {
    // Each character outside [A-Za-z0-9_] becomes '_' and only a final ".js" is dropped. A
    // backslash is not a folder separator, so it becomes '_'. The two bytes of é become two
    // underscores. A dot in a folder name does not count as an extension, and a trailing slash
    // leaves an empty name, giving "mod_".
    const std::pair<const char*, const char*> cases[] = {
        {"/p/my-lib.min.js", "mod_my_lib_min"}, {"/p/Makefile", "mod_Makefile"}, {"/p/.js", "mod_"},
        {"C:\\p\\a.js", "mod_C__p_a"},          {"/p/caf\xc3\xa9.js", "mod_caf__"}, {"rel", "mod_rel"},
        {"/p.d/x", "mod_x"},                    {"/p/a.b/", "mod_"},
    };
    for (const auto& [path, prefix] : cases) EXPECT_EQ(ModuleResolver::basePrefix(path), prefix) << path;
}

TEST(ModuleGraph, ResolvePath) {
    struct Case { const char* from; const char* spec; const char* expected; };
    // Without files on disk, ".js" is added unless the path already ends in lowercase ".js", so
    // "b.JS" and "data.json" gain it. Double slashes, "." and ".." are normalized, and a relative
    // `from` gives a relative result.
    const Case cases[] = {
        {"/p/src/main.js", "./lib/x", "/p/src/lib/x.js"},
        {"/p/src/main.js", "../y.js", "/p/y.js"},
        {"/p/src/main.js", "./data.json", "/p/src/data.json.js"},
        {"/p/src/main.js", "./a//b.JS", "/p/src/a/b.JS.js"},
        {"/p/./src/../main.js", "./a.js", "/p/a.js"},
        {"/p/lib/x.js", "../p/a", "/p/p/a.js"},
        {"main.js", "./a", "a.js"},
        {"/main.js", "./a", "/a.js"},
        {"/p/m.js", "./.js", "/p/.js"},
    };
    for (const Case& c : cases) EXPECT_EQ(ModuleResolver::resolvePath(c.from, c.spec), c.expected) << c.spec;
}

// Where the files exist, a specifier finds them as Node's require does.
TEST(ModuleGraph, ResolvePathLooksAtTheFiles) {
    TempDir p;
    const std::string from = p.write("main.js", "");
    // both.js and a both/ folder exist together: "./both" picks the file and "./both/" the
    // folder's index. package.json "main" is followed, with or without "./". Unreadable JSON falls
    // back to index.js. A name with no match gets ".js" as before.
    const std::pair<const char*, const char*> files[] = {
        {"plain", ""},          {"both.js", ""},          {"both/index.js", ""},
        {"data.json", "{}"},    {"dir/index.js", ""},     {"jdir/index.json", "{}"},
        {"pkg/lib/entry.js", ""}, {"pkg/package.json", "{ \"main\": \"lib/entry\" }"},
        {"pkgdir/out/index.js", ""}, {"pkgdir/package.json", "{ \"main\": \"./out\" }"},
        {"badpkg/index.js", ""}, {"badpkg/package.json", "not json"},
    };
    for (const auto& [file, text] : files) p.write(file, text);
    const std::pair<const char*, const char*> cases[] = {
        {"./plain", "plain"},           {"./both", "both.js"},         {"./both/", "both/index.js"},
        {"./data", "data.json"},        {"./data.json", "data.json"},   {"./dir", "dir/index.js"},
        {"./jdir", "jdir/index.json"},  {"./pkg", "pkg/lib/entry.js"}, {"./pkgdir", "pkgdir/out/index.js"},
        {"./badpkg", "badpkg/index.js"}, {"./none", "none.js"},         {"./none.json", "none.json.js"},
    };
    for (const auto& [spec, file] : cases) EXPECT_EQ(ModuleResolver::resolvePath(from, spec), p.file(file)) << spec;
}

TEST(ModuleGraph, IsBuiltin) {
    // Names match exactly and case-sensitively: no "node:" prefix, no subpaths, no dash spelling.
    for (const char* name : {"fs", "path", "os", "process", "buffer", "electron", "events", "util", "assert", "url",
                             "child_process", "stream", "crypto", "http", "https", "net", "tls"}) {
        EXPECT_TRUE(ModuleResolver::isBuiltin(name)) << name;
    }
    for (const char* name : {"FS", "node:fs", "fs/promises", "child-process", "", "f", "fss", "zlib"}) {
        EXPECT_FALSE(ModuleResolver::isBuiltin(name)) << name;
    }
    // The NUL string has length 3, so the whole length is compared and it does not match "fs".
    EXPECT_FALSE(ModuleResolver::isBuiltin(std::string("fs\0", 3)));
}

TEST(ModuleGraph, ScanRequiresIsPreOrder) {
    std::vector<std::string> found;
    // 'a' is found before the require nested in its own argument list. A non-literal argument and
    // a template literal are skipped.
    ModuleResolver::scanRequires(zelm_test::parseJs("require('a', require('b')); f(require('c')); require(d); require(`t`);"), found);
    EXPECT_EQ(found, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
