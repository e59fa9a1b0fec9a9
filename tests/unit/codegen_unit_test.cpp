// Whole-unit golden tests: each folder under tests/golden holds a program
// (main.js is the entry; other .js files are its modules), an optional
// "flags" file ("hybrid": a hybrid build; "babel": run the transform) and
// expected.cc, the generated unit. The folder where the program is written
// appears as "/project" in the unit's text.
//
// UPDATE_GOLDEN=1 rewrites expected.cc from the current output: review the diff.
#include "codegen_test_util.h"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

// All golden folders and expected.cc files are found under this root, which is built from the
// ZELM_SOURCE_DIR macro and not from the working directory.
const fs::path kGoldenDir = fs::path(ZELM_SOURCE_DIR) / "tests" / "golden";

// True when the variable is set to any non-empty text other than exactly "0". UPDATE_GOLDEN=1 or
// UPDATE_GOLDEN=yes turn it on. Unset, empty or "0" leave it off, and "00" counts as on.
bool envOn(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string and no
// error, which is why ExpectedUnitCompiles asserts that its text is not empty.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only subfolders that hold a main.js become cases. If the golden root does not exist, no cases
// are returned and directory_iterator is never constructed on it.
std::vector<std::string> goldenCases() {
    std::vector<std::string> cases;
    if (fs::is_directory(kGoldenDir)) {
        for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
            if (entry.is_directory() && fs::exists(entry.path() / "main.js"))
                cases.push_back(entry.path().filename().string());
        }
    }
    // directory_iterator gives no fixed order, so sorting keeps test names and their order the
    // same from run to run.
    std::sort(cases.begin(), cases.end());
    return cases;
}

// One golden program held in memory, plus the two build switches read from its flags file.
struct GoldenCase {
    // Each pair is a path relative to the case folder, with forward slashes, and that file's
    // contents. main.js is always element zero and the other files follow in sorted order.
    std::vector<std::pair<std::string, std::string>> files;  // entry first
    bool hybrid = false;
    bool babel = false;
};

// Walks the case folder recursively and keeps every regular file ending in ".js", with its path
// relative to the folder (for example lib/util.js). Puts main.js first and the rest sorted, then
// reads flags as whitespace-separated words.
GoldenCase loadCase(const std::string& name) {
    GoldenCase c;
    fs::path dir = kGoldenDir / name;
    std::vector<std::string> others;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // The extension test is case-sensitive, so expected.cc, flags, folders and a file named
        // X.JS are all skipped.
        if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
        std::string rel = fs::relative(entry.path(), dir).generic_string();
        if (rel != "main.js") others.push_back(rel);
    }
    std::sort(others.begin(), others.end());
    c.files.push_back({"main.js", readFile(dir / "main.js")});
    for (const auto& rel : others) c.files.push_back({rel, readFile(dir / rel)});
    // A missing flags file is read as empty text, which gives a plain build that is not hybrid and
    // has the transform off.
    std::istringstream flags(fs::exists(dir / "flags") ? readFile(dir / "flags") : "");
    for (std::string word; flags >> word;) {
        // An unknown word fails the test but the loop goes on, so every bad word is reported and
        // the known words still take effect.
        if (word == "hybrid") c.hybrid = true;
        else if (word == "babel") c.babel = true;
        else ADD_FAILURE() << name << ": unknown flag " << word;
    }
    return c;
}

// Writes the case to a fresh temporary folder, resolves modules starting from its main.js and
// emits the unit. Then it deletes the folder and replaces the folder's path in the text with
// /project, so expected.cc does not depend on where the files were written.
std::string generate(const GoldenCase& c) {
    // QOR_NO_BABEL is set to "1" unless the case has the babel flag, in which case nullptr is
    // passed for the value.
    zelm_test::ScopedEnv transform("QOR_NO_BABEL", c.babel ? nullptr : "1");
    fs::path dir = zelm_test::writeTempFiles(c.files);
    // generic_string uses forward slashes, which matches the "/main.js" joined below and the form
    // searched for in the unit.
    std::string root = dir.generic_string();
    auto modules = ModuleResolver::resolve(root + "/main.js", zelm_test::engine());
    CEmitter e;
    std::string unit = e.emitModules(modules, c.hybrid);
    // Only the emitted text is needed from here on, so the folder is removed before the path is
    // replaced.
    fs::remove_all(dir);
    // Every occurrence is replaced. For example, a temporary path /tmp/x followed by /lib.js in
    // the unit ends up as /project/lib.js.
    for (size_t at = unit.find(root); at != std::string::npos; at = unit.find(root, at))
        unit.replace(at, root.size(), "/project");
    return unit;
}

// Each instance is named by one golden case folder.
class CodegenGolden : public ::testing::TestWithParam<std::string> {};

// Compares the generated unit with expected.cc byte for byte. With UPDATE_GOLDEN on, it overwrites
// expected.cc and returns without comparing, so the test passes.
TEST_P(CodegenGolden, Unit) {
    GoldenCase c = loadCase(GetParam());
    std::string unit = generate(c);
    fs::path expectedPath = kGoldenDir / GetParam() / "expected.cc";
    if (envOn("UPDATE_GOLDEN")) {
        std::ofstream(expectedPath, std::ios::binary) << unit;
        return;
    }
    // A missing expected.cc stops the test with a hint for creating it, instead of showing up as a
    // mismatch against an empty string.
    ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath << " is missing: run with UPDATE_GOLDEN=1 and review it";
    EXPECT_EQ(unit, readFile(expectedPath));
}

// The expected unit compiles against the runtime headers.
TEST_P(CodegenGolden, ExpectedUnitCompiles) {
    // Syntax-checks each stored expected.cc against the headers in src, so golden text that no
    // longer compiles is caught even while Unit still passes.
    fs::path src = fs::path(ZELM_SOURCE_DIR) / "src";
    // If any of the three headers that the unit includes is absent from src, the test is skipped
    // and not failed.
    for (const char* header : {"js_value.hpp", "js_node.h", "js_globals.h"}) {
        if (!fs::exists(src / header)) GTEST_SKIP() << "runtime header src/" << header << " is not there yet";
    }
    // The case is loaded only for its hybrid flag; none of its JavaScript is used here.
    GoldenCase c = loadCase(GetParam());
    std::string unit = readFile(kGoldenDir / GetParam() / "expected.cc");
    // Keeps an unreadable or empty expected.cc from passing as a trivially valid translation unit.
    ASSERT_FALSE(unit.empty());
    if (c.hybrid) {
        if (!fs::exists(src / "runtime" / "qor_runtime.h"))
            GTEST_SKIP() << "runtime header src/runtime/qor_runtime.h is not there yet";
        // The island byte array that the driver puts in front of a hybrid unit.
        unit = "static const unsigned char qor_hybrid_island_bundle[] = {0x00\n};\n"
               "static const unsigned long long qor_hybrid_island_bundle_len = 0ULL;\n" + unit;
    }
    // The unit gets its own temporary folder so that log.txt can sit beside it and both are
    // removed together.
    fs::path dir = zelm_test::writeTempFiles({{"unit.cc", unit}});
    // A non-empty CXX variable chooses the compiler; otherwise g++ is used.
    std::string cxx = std::getenv("CXX") && *std::getenv("CXX") ? std::getenv("CXX") : "g++";
    // -fsyntax-only parses and type-checks the unit without writing an object file. Both stdout
    // and stderr go to log.txt so the diagnostics can be attached on failure.
    std::string cmd = cxx + " -std=c++17 -fsyntax-only -I \"" + src.string() + "\" \"" + (dir / "unit.cc").string() +
                      "\" > \"" + (dir / "log.txt").string() + "\" 2>&1";
    // Any nonzero status from the shell fails the test with the log attached, whether the cause is
    // a compile error or a compiler that could not be run.
    int status = std::system(cmd.c_str());
    std::string log = readFile(dir / "log.txt");
    fs::remove_all(dir);
    EXPECT_EQ(status, 0) << log;
}

// ---- layout rules on small programs ----

std::string unitOf(const std::vector<std::pair<std::string, std::string>>& files, bool hybrid = false) {
    // The small layout programs never run the transform, so their expected text depends only on
    // the emitter.
    zelm_test::ScopedEnv noBabel("QOR_NO_BABEL", "1");
    return zelm_test::emitProgram(files, hybrid);
}

// The globals block that ends the head of every unit in these tests. Its last line is the marker
// that headOf cuts at.
const char* const kGlobals =
    "static JsValue qor_g_console;\n"
    "static JsValue qor_g_process;\n"
    "static JsValue qor_g_Buffer;\n"
    "static JsValue qor_g_globalThis;\n"
    "static JsValue qor_g_Zelm;\n"
    "static JsValue qor_g_Math;\n"
    "static JsValue qor_g_JSON;\n"
    "static JsValue qor_g_Object;\n"
    "static JsValue __qor_this __attribute__((unused));\n";

// The banner and includes that follow any runtime guards at the top of a unit.
const char* const kIncludes =
    "/* Generated by Zelm \xE2\x80\x94 JS-to-C++ compiler */\n"
    "#include \"js_value.hpp\"\n"
    "#include \"js_node.h\"\n"
    "#include \"js_globals.h\"\n"
    "#include <stdexcept>\n"
    "\n";

// The unit up to the end of its globals block.
std::string headOf(const std::string& unit) {
    // Cuts just after the first occurrence of this suffix, which ends the __qor_this line. If the
    // suffix is absent, the whole unit is returned, so the comparison fails and shows the full
    // text.
    const std::string last = "__attribute__((unused));\n";
    size_t end = unit.find(last);
    return end == std::string::npos ? unit : unit.substr(0, end + last.size());
}

// Each program must yield exactly this head, in order: runtime guards, includes, forward
// declarations of function expressions, then the globals.
TEST(CodegenUnitLayout, HeadGuardsAndNativeDeclarations) {
    struct Case {
        const char* js;
        std::string head;
    };
    // Each guard defines its macro only when it is not already defined, so a value set earlier in
    // the build is kept.
    const std::string uv = "#ifndef QOR_RUNTIME_UV\n#define QOR_RUNTIME_UV 1\n#endif\n";
    const std::string io = "#ifndef QOR_RUNTIME_NODE_IO\n#define QOR_RUNTIME_NODE_IO 1\n#endif\n";
    const std::string qjs = "#ifndef QOR_RUNTIME_QUICKJS\n#define QOR_RUNTIME_QUICKJS 1\n#endif\n";
    const std::string web = "#ifndef QOR_RUNTIME_WEBVIEW\n#define QOR_RUNTIME_WEBVIEW 1\n#endif\n";
    // Function expressions and arrows are numbered from 1 in source order. Their declaration block
    // is followed by three newlines before the globals, where a program without declarations gets
    // one extra newline after the includes. Requiring events needs both the uv and node io guards,
    // uv first.
    const Case cases[] = {
        // no function expression: no declarations and no empty line for them
        {"var x = 1;", std::string(kIncludes) + "\n" + kGlobals},
        {"var f = function () {}; var g = () => 1;",
         std::string(kIncludes) +
             "static JsValue __qor_fe_1(int argc, JsValue* argv);\n"
             "static JsValue __qor_fe_2(int argc, JsValue* argv);\n\n\n" + kGlobals},
        {"window.open('<p>hi</p>');", web + "\n" + kIncludes + "\n" + kGlobals},
        // a property named setTimeout still asks for the event loop
        {"var o = { setTimeout: 1 };", uv + "\n" + kIncludes + "\n" + kGlobals},
        {"const e = require('events');", uv + io + "\n" + kIncludes + "\n" + kGlobals},
        {"eval('1'); new Function('return 1');", qjs + "\n" + kIncludes + "\n" + kGlobals},
    };
    // Only the head is compared, so the rest of each unit may change without affecting this test.
    for (const auto& c : cases) EXPECT_EQ(headOf(unitOf({{"main.js", c.js}})), c.head) << c.js;
}

// The line of main before "return 0;".
std::string lineBeforeReturn(const std::string& unit) {
    // Looks for main's closing return. The line before it is the last statement main runs.
    size_t end = unit.find("    return 0;\n}\n");
    // If there is no return, or the return is at offset zero, the result is an empty string, which
    // fails every comparison below.
    if (end == std::string::npos || end == 0) return "";
    // The search starts at end-2 to skip the newline that ends the wanted line at end-1. If no
    // earlier newline exists, npos+1 wraps to 0 and the text from the start of the unit is
    // returned. The result keeps its trailing newline.
    size_t start = unit.rfind('\n', end - 2);
    return unit.substr(start + 1, end - start - 1);
}

// How main finishes depends on the program. Plain code gets js_run_jobs. A timer name, even one
// used only as a property key, gets qor_uv_run_loop_until_idle. Requiring an event-loop module
// gets qor_uv_run_loop_forever.
TEST(CodegenUnitLayout, EventLoopCallEndsMain) {
    const std::pair<const char*, const char*> cases[] = {
        {"var x = 1;", "    js_run_jobs();\n"},
        {"var o = { setTimeout: 1 };", "    qor_uv_run_loop_until_idle();\n"},
        {"setImmediate(f);", "    qor_uv_run_loop_until_idle();\n"},
        {"const e = require('events');", "    qor_uv_run_loop_forever();\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(lineBeforeReturn(unitOf({{"main.js", c.first}})), c.second) << c.first;
    // A dependency module's top-level require of an event-loop module counts for the whole unit.
    std::string unit = unitOf({{"main.js", "require('./dep');"}, {"dep.js", "const n = require('net');"}});
    // Only dep.js requires net, yet the head of the whole unit gets both guards and main ends with
    // the forever loop.
    EXPECT_EQ(headOf(unit),
              "#ifndef QOR_RUNTIME_UV\n#define QOR_RUNTIME_UV 1\n#endif\n"
              "#ifndef QOR_RUNTIME_NODE_IO\n#define QOR_RUNTIME_NODE_IO 1\n#endif\n\n" + std::string(kIncludes) + "\n" + kGlobals);
    EXPECT_EQ(lineBeforeReturn(unit), "    qor_uv_run_loop_forever();\n");
}

// Emitting twice from one CEmitter with the same modules must give identical text, so no state
// kept between calls may change the output. The test relies on the require-forms golden folder.
TEST(CodegenUnitLayout, SecondCallOnOneEmitterGivesTheSameText) {
    zelm_test::ScopedEnv noBabel("QOR_NO_BABEL", "1");
    GoldenCase c = loadCase("require-forms");
    fs::path dir = zelm_test::writeTempFiles(c.files);
    auto modules = ModuleResolver::resolve(dir.generic_string() + "/main.js", zelm_test::engine());
    CEmitter e;
    std::string first = e.emitModules(modules, false);
    std::string second = e.emitModules(modules, false);
    fs::remove_all(dir);
    EXPECT_EQ(first, second);
}

// gtest parameter names allow only letters, digits and underscores, so every other character
// becomes '_'; for example, require-forms becomes require_forms.
std::string caseName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

// The case list is read from disk when the test binary registers its tests.
INSTANTIATE_TEST_SUITE_P(Golden, CodegenGolden, ::testing::ValuesIn(goldenCases()), caseName);
// With no golden folders the suite has no instances, and this macro stops gtest from reporting
// that as an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CodegenGolden);

}  // namespace
