// The hybrid build's graph checks and the dynamic-import pre-scan.
#include "TestSupport.h"

#include <gtest/gtest.h>

using zelm_test::engine;
using zelm_test::TempDir;

namespace {

// The expected dynamic-execution text comes in two halves so that the module path can sit inside
// the parentheses. The tests compare whole strings, so any change of wording in the resolver must
// be copied here.
const char kDynamic[] = "\u274C Zelm Build Error: Dynamic Execution\nYou used a dynamic execution command in an AOT file (";
const char kDynamicTail[] =
    "). Ahead-Of-Time compilers cannot guess what code will run at runtime.\n"
    "The Fix: Move this logic to the QuickJS island, or rewrite it using static logic.";

// For example, dynamicMessage("/p/m.js") yields the prefix, then /p/m.js, then the tail starting
// with ")."; this is the exact text the checks throw.
std::string dynamicMessage(const std::string& path) {
    return kDynamic + path + kDynamicTail;
}

// The specifier appears in double quotes and the module path in parentheses. This is the text
// expected when a require names a package rather than a relative file.
std::string npmMessage(const std::string& spec, const std::string& path) {
    return "\u274C Zelm Build Error: NPM Contamination\nYou attempted to import \"" + spec + "\" inside an AOT file (" +
           path +
           ").\nThe Fix: The AOT core only supports relative local files (e.g., ./math.js). Move all NPM dependencies "
           "to your src/island.js file.";
}

// The message of the first error, or "" when `action` passes.
std::string errorOf(const std::function<void()>& action) {
    // Only errors derived from std::exception are caught and turned into their what() text; any
    // other thrown type escapes and fails the test.
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A module list with one module parsed from `source` (no transform, so the
// syntax stays as written).
std::vector<Module> oneModule(const std::string& source, const std::string& path = "/p/m.js") {
    // The path defaults to "/p/m.js", which is the path that the expected messages in these tests
    // name.
    Module m;
    m.path = path;
    m.prefix = "mod_m";
    m.ast = zelm_test::parseJs(source);
    return {m};
}

// Each specifier is wrapped in a one-module program and checked on its own. "fs", "child_process"
// and anything starting with "./" or "../" pass. "node:fs", the subpath "fs/promises", a bare "."
// or "..", the empty string, an absolute path and ".x" are rejected with the NPM message.
TEST(HybridChecks, RequireSpecifiers) {
    const std::pair<const char*, bool> cases[] = {
        {"fs", true},      {"child_process", true}, {"./x", true},    {"../x", true},   {"./", true},
        {"lodash", false}, {"node:fs", false},      {"fs/promises", false}, {"..", false}, {".", false},
        {"", false},       {"/abs/x", false},       {".x", false},
    };
    for (const auto& [spec, passes] : cases) {
        // Dumping the specifier as JSON gives a double-quoted, escaped string literal, so the
        // empty case becomes require("") and still parses.
        const std::string source = std::string("require(") + nlohmann::json(spec).dump() + ");";
        const std::string error = errorOf([&] { ModuleResolver::validateHybridAotGraph(oneModule(source)); });
        EXPECT_EQ(error, passes ? "" : npmMessage(spec, "/p/m.js")) << "specifier: " << spec;
    }
}

// A call to eval is rejected whether it is bare, a member (obj.eval, a.b.eval) or a computed
// access by identifier (obj[eval]), even when nested in a function and an if. A string key, the
// Function constructor, an alias variable, the comma form and names that only contain "eval" all
// pass.
TEST(HybridChecks, DynamicExecution) {
    const std::pair<const char*, bool> cases[] = {
        {"eval('1')", false},
        {"obj.eval('1')", false},
        {"obj[eval]('1')", false},
        {"a.b.eval()", false},
        {"obj['eval']('1')", true},
        {"new Function('return 1')()", true},
        {"Function('x')", true},
        {"var e = eval; e('1')", true},
        {"(0, eval)('1')", true},
        {"function f() { if (x) { return eval(y); } }", false},
        {"var eval2 = 1; evaluate()", true},
    };
    for (const auto& [source, passes] : cases) {
        const std::string error = errorOf([&] { ModuleResolver::validateHybridAotGraph(oneModule(source)); });
        EXPECT_EQ(error, passes ? "" : dynamicMessage("/p/m.js")) << source;
    }
}

// Only a string Literal source passes. An identifier, a template, a number, a null literal or a
// missing source all fail. The last case wraps the node in a Program to show that the scan
// descends through statements.
TEST(HybridChecks, ImportExpressions) {
    // The parser does not produce import(); the nodes come from hand-made JSON.
    const std::pair<const char*, bool> cases[] = {
        {R"({"type":"ImportExpression","source":{"type":"Literal","value":"./x.js"}})", true},
        {R"({"type":"ImportExpression","source":{"type":"Identifier","name":"x"}})", false},
        {R"({"type":"ImportExpression","source":{"type":"TemplateLiteral","quasis":[],"expressions":[]}})", false},
        {R"({"type":"ImportExpression","source":{"type":"Literal","value":3}})", false},
        {R"({"type":"ImportExpression"})", false},
        {R"({"type":"Program","body":[{"type":"ExpressionStatement","expression":
            {"type":"ImportExpression","source":{"type":"Literal","value":null}}}]})", false},
    };
    for (const auto& [json, passes] : cases) {
        const ASTNode node = Parser::parseNode(nlohmann::json::parse(json));
        const std::string error = errorOf([&] { ModuleResolver::scanHybridAotDynamicExecution(node, "/p/i.js"); });
        EXPECT_EQ(error, passes ? "" : dynamicMessage("/p/i.js")) << json;
    }
}

// The expected error names dep.js's eval rather than main.js's lodash require, so dep.js comes
// before main.js in the resolved list and the first module checked decides the message.
TEST(HybridChecks, FirstViolationInListOrderWins) {
    TempDir p;
    const std::string entry = p.write("main.js", "require('./dep'); require('lodash');");
    p.write("dep.js", "eval('1');");
    const std::vector<Module> modules = ModuleResolver::resolve(entry, engine());
    EXPECT_EQ(errorOf([&] { ModuleResolver::validateHybridAotGraph(modules); }), dynamicMessage(p.file("dep.js")));

    // Within a module, its requires are checked before eval.
    EXPECT_EQ(errorOf([] { ModuleResolver::validateHybridAotGraph(oneModule("eval(1); require('pkg');")); }),
              npmMessage("pkg", "/p/m.js"));
}

// One pre-scan input and whether it must come back without an error.
struct ScanCase {
    const char* source;
    bool passes;
};

// The pre-scan finds the word import followed, after any whitespace, by "(" and passes only when a
// quote or backtick comes next. Comments and string literals are skipped, and an unterminated one
// swallows the rest of the text. A preceding identifier byte such as a letter, digit, _ or $ stops
// the match, but "." does not. Escaped backslashes end a string normally.
const ScanCase kScanCases[] = {
    {"", true},
    {"import", true},
    {"import(", false},
    {"import (", false},
    {"import(x)", false},
    {"import()", false},
    {"import('./a.js')", true},
    {"import(\"./a.js\")", true},
    {"import(`./${x}.js`)", true},  // the hybrid check rejects it later
    {"import \n\t(\r\n  './a.js')", true},
    {"import \n ( \n x)", false},
    {"import x from './a.js';", true},
    {"import {a} from 'b'", true},
    {"obj.import(x)", false},
    {"obj.import('x')", true},
    {"reimport(x)", true},
    {"_import(x)", true},
    {"$import(x)", true},
    {"import_(x)", true},
    {"import1(x)", true},
    {"x = 1; // import(x)\nimport('a')", true},
    {"// import(x)", true},
    {"//", true},
    {"/* import(x) */ y", true},
    {"/*/ import(x) */", true},
    {"/* never closed import(x)", true},
    {"'import(x)'", true},
    {"\"it\\\"s import(x)\"", true},
    {"'\\\\' + import(x)", false},
    {"`import(${x})`", true},
    {"'never closed import(x)", true},
    {"a / import(x)", false},
    {"/import(x)/", false},  // regular expressions are not recognised
    {"caf\xc3\xa9import(x)", false},  // non-ASCII bytes are not word bytes
    {"x; import\n", true},
    {"import(\n", false},
};

TEST(DynamicImportPreScan, Cases) {
    for (const ScanCase& c : kScanCases) {
        const std::string error = errorOf([&] { ModuleResolver::roughValidateDynamicImportSource(c.source, "/p/s.js"); });
        EXPECT_EQ(error, c.passes ? "" : dynamicMessage("/p/s.js")) << "source: " << c.source;
    }
}

// dep.js cannot be parsed, yet resolve reports the dynamic-import message for it, so the text scan
// happens during resolution ahead of parsing.
TEST(DynamicImportPreScan, RunsBeforeTheParseInEveryFlow) {
    TempDir p;
    const std::string entry = p.write("main.js", "require('./dep');");
    // Broken syntax, but the pre-scan reports first.
    const std::string dep = p.write("dep.js", "var = import(name);");
    EXPECT_EQ(errorOf([&] { ModuleResolver::resolve(entry, engine()); }), dynamicMessage(dep));
}

}  // namespace
