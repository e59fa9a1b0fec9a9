// The pieces of a project build: the configuration, the React test, the HTML
// literal and its placeholder, the embedded script units, whole-file bytes,
// the program started by "run", and the npm bundle tool runner.
#include "TestSupport.h"

#include "driver/EmbeddedScript.h"
#include "driver/FileUtil.h"
#include "driver/ProjectSupport.h"
#include "driver/RunProgram.h"
#include "packaging/NpmBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using zelm_test::TempDir;

namespace {

// Both the JSON parse and the conversion run inside the try block, so either failure is returned
// as its what() text; "" means the configuration was accepted.
std::string configError(const std::string& json) {
    try {
        projectConfigFromJson(nlohmann::json::parse(json));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Copies each char as one byte, so a char above 127 keeps its bit pattern; for example '\xff'
// becomes 255.
std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Unknown keys, including one holding an array with null, are ignored and every field keeps its
// default. A bundleHtml array also causes no error.
TEST(ProjectConfig, DefaultsAndValues) {
    const ProjectConfig defaults = projectConfigFromJson(nlohmann::json::parse("{\"unknown\": [1, null]}"));
    EXPECT_EQ(defaults.publicDir, "public");
    EXPECT_EQ(defaults.entry, "src/main.js");
    EXPECT_FALSE(defaults.bundleDependencies);
    EXPECT_EQ(defaults.bundlePlatform, "neutral");
    EXPECT_FALSE(defaults.controlPlane);
    EXPECT_FALSE(defaults.hybrid);
    EXPECT_EQ(defaults.quickjsIsland, "");

    const ProjectConfig set = projectConfigFromJson(nlohmann::json::parse(
        R"({"publicDir": "www", "entry": "app.js", "bundleDependencies": true, "bundlePlatform": "node",
            "controlPlane": true, "hybrid": true, "quickjsIsland": "src/island.js",
            "bundleHtml": ["not read"]})"));
    EXPECT_EQ(set.publicDir, "www");
    EXPECT_EQ(set.entry, "app.js");
    EXPECT_TRUE(set.bundleDependencies);
    EXPECT_EQ(set.bundlePlatform, "node");
    EXPECT_TRUE(set.controlPlane);
    EXPECT_TRUE(set.hybrid);
    EXPECT_EQ(set.quickjsIsland, "src/island.js");
}

// Errors come straight from nlohmann::json. Code 302 marks a key of the wrong type, and 306 marks
// a root that is not an object, because value() cannot read from an array or a string.
TEST(ProjectConfig, TypeErrors) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"bundlePlatform": 5})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"entry": null})", "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"hybrid": "yes"})", "[json.exception.type_error.302] type must be boolean, but is string"},
        {R"({"bundleDependencies": 1})", "[json.exception.type_error.302] type must be boolean, but is number"},
        // The first ill-typed key in reading order is the one reported.
        {R"({"quickjsIsland": 1, "publicDir": false})",
         "[json.exception.type_error.302] type must be string, but is boolean"},
        {R"([1, 2])", "[json.exception.type_error.306] cannot use value() with array"},
        {R"("text")", "[json.exception.type_error.306] cannot use value() with string"},
    };
    for (const auto& c : cases) EXPECT_EQ(configError(c.json), c.error) << c.json;

    TempDir dir;
    const std::string file = dir.write("zelm.config.json", "{ \"entry\": ");
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the parse_error.101 prefix for the truncated file.
    EXPECT_EQ(errorOf([&] { readProjectConfig(file); }).rfind("[json.exception.parse_error.101]", 0), 0u);
}

// True when "react" or "react-dom" is a key of a dependencies, devDependencies or peerDependencies
// object. Arrays, strings, a top-level "react" key and a non-object root give false. A missing
// file or a folder with that name gives false rather than an error, but malformed JSON throws.
TEST(ProjectConfig, ReactTest) {
    const struct {
        const char* package;
        bool react;
    } cases[] = {
        {R"({"peerDependencies": {"react-dom": "^18"}})", true},
        {R"({"devDependencies": {"react": "^18"}})", true},
        {R"({"dependencies": {"left-pad": "1", "react-dom": "18"}})", true},
        {R"({"dependencies": ["react"]})", false},
        {R"({"dependencies": {"preact": "10"}, "react": {}})", false},
        {R"({"peerDependencies": "react"})", false},
        {R"(["react"])", false},
        {R"({})", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string file = dir.write("package.json", c.package);
        EXPECT_EQ(packageLooksReactProject(file), c.react) << c.package;
    }
    EXPECT_FALSE(packageLooksReactProject(dir.file("missing/package.json")));
    fs::create_directories(dir.path() / "folder" / "package.json");
    EXPECT_FALSE(packageLooksReactProject(dir.file("folder/package.json")));
    const std::string bad = dir.write("package.json", "{\"dependencies\": {");
    EXPECT_EQ(errorOf([&] { packageLooksReactProject(bad); }).rfind("[json.exception.parse_error.101]", 0), 0u);
}

// With no candidate the result is an empty path. A .js file wins over a .ts file, and a .jsx file
// wins over both.
TEST(ProjectConfig, FrontendFileOrder) {
    TempDir dir;
    EXPECT_EQ(findFrontendFile(dir.path()), fs::path());
    dir.write("src/frontend.ts", "");
    dir.write("src/frontend.js", "");
    EXPECT_EQ(findFrontendFile(dir.path()), dir.path() / "src" / "frontend.js");
    dir.write("src/frontend.jsx", "");
    EXPECT_EQ(findFrontendFile(dir.path()), dir.path() / "src" / "frontend.jsx");
}

// The text is wrapped in double quotes. Double quote, backslash, tab, CR and LF are escaped with a
// backslash, and every other byte, including NUL, is copied through unchanged.
TEST(HtmlPlaceholder, StringLiteral) {
    const struct {
        std::string html;
        std::string literal;
    } cases[] = {
        {"", "\"\""},
        {"<p class=\"a\">\tx\r\n</p>\\", "\"<p class=\\\"a\\\">\\tx\\r\\n</p>\\\\\""},
        // Other control bytes and bytes above 127 are copied as they are.
        {std::string("\x01\x7f\xc3\xa9'\0z", 7), std::string("\"\x01\x7f\xc3\xa9'\0z\"", 9)},
    };
    for (const auto& c : cases) EXPECT_EQ(htmlStringLiteral(c.html), c.literal) << c.html;
    // Each of the 100000 newlines becomes the two characters \n, giving 200000 characters, plus
    // the two surrounding quotes, for 200002.
    const std::string big = htmlStringLiteral(std::string(100000, '\n'));
    EXPECT_EQ(big.size(), 200002u);  // one literal, never split
    EXPECT_EQ(big.find('\n'), std::string::npos);
}

// Every occurrence is replaced in one left-to-right pass, and the result is true when any
// occurrence was found. A near-miss name leaves the source untouched and returns false.
TEST(HtmlPlaceholder, Substitution) {
    const struct {
        std::string source;
        std::string literal;
        bool replaced;
        std::string result;
    } cases[] = {
        {"a(__ZELM_BUNDLE_HTML__);", "\"x\"", true, "a(\"x\");"},
        {"__ZELM_BUNDLE_HTML__+__ZELM_BUNDLE_HTML__", "\"y\"", true, "\"y\"+\"y\""},
        // An inserted literal holding the placeholder is not searched again.
        {"[__ZELM_BUNDLE_HTML__]", "\"__ZELM_BUNDLE_HTML__\"", true, "[\"__ZELM_BUNDLE_HTML__\"]"},
        {"x = __ZELM_BUNDLE_HTM__;", "\"z\"", false, "x = __ZELM_BUNDLE_HTM__;"},
    };
    for (const auto& c : cases) {
        std::string source = c.source;
        EXPECT_EQ(substituteHtmlPlaceholder(source, c.literal), c.replaced) << c.source;
        EXPECT_EQ(source, c.result) << c.source;
    }
}

// The path is wrapped in double quotes, and only a double quote or a backslash is escaped; spaces
// stay as they are.
TEST(HtmlPlaceholder, QuotedPathInMessages) {
    EXPECT_EQ(quotePathForMessage("/p/a b/app"), "\"/p/a b/app\"");
    EXPECT_EQ(quotePathForMessage("/p/a\"b\\c"), "\"/p/a\\\"b\\\\c\"");
}

// The byte array opens with the name and a brace. Non-empty data starts on a new line, with twenty
// lowercase hex bytes per line, each followed by a comma. A 0x00 terminator and the closing brace
// follow, then the length prefix, the count and the suffix. The count excludes the terminator: 21
// bytes give one full line, a line with one byte, and 21.
TEST(EmbeddedScript, ByteArrayLayout) {
    const std::string start = "static const unsigned char qor_control_bundle[] = {";
    const std::string len = "0x00\n};\nstatic const size_t qor_control_bundle_len = ";
    auto text = [](const std::vector<unsigned char>& bytes) {
        return byteArrayText("qor_control_bundle", "static const size_t qor_control_bundle_len = ", ";\n", bytes);
    };
    EXPECT_EQ(text({}), start + len + "0;\n");
    EXPECT_EQ(text(bytesOf("abc")), start + "\n0x61,0x62,0x63," + len + "3;\n");
    EXPECT_EQ(text({0xAB, 0x0A, 0x00, 0xFF}), start + "\n0xab,0x0a,0x00,0xff," + len + "4;\n");

    std::string line20;
    for (int i = 0; i < 20; ++i) line20 += "0x41,";
    EXPECT_EQ(text(std::vector<unsigned char>(20, 'A')), start + "\n" + line20 + len + "20;\n");
    EXPECT_EQ(text(std::vector<unsigned char>(21, 'A')), start + "\n" + line20 + "\n0x41," + len + "21;\n");
    EXPECT_EQ(text(std::vector<unsigned char>(40, 'A')), start + "\n" + line20 + "\n" + line20 + len + "40;\n");
}

TEST(EmbeddedScript, ControlPlaneUnit) {
    // The unit turns on the QuickJS, libuv, Node I/O and control-plane switches. It embeds the
    // script as bytes, and main runs the embedded bundle before entering the endless event loop.
    EXPECT_EQ(controlPlaneUnit(bytesOf("abc")),
              "/* zelm generated: control plane (QuickJS + native I/O) */\n"
              "#define QOR_RUNTIME_QUICKJS 1\n"
              "#define QOR_RUNTIME_UV 1\n"
              "#define QOR_HAVE_UV 1\n"
              "#define QOR_RUNTIME_NODE_IO 1\n"
              "#define QOR_QJS_CONTROL_PLANE 1\n"
              "#include \"runtime/qor_runtime.h\"\n"
              "#include <stddef.h>\n"
              "static const unsigned char qor_control_bundle[] = {\n"
              "0x61,0x62,0x63,0x00\n"
              "};\n"
              "static const size_t qor_control_bundle_len = 3;\n"
              "int main() {\n"
              "  qor_control_plane_run_embedded(qor_control_bundle, qor_control_bundle_len);\n"
              "  qor_uv_run_loop_forever();\n"
              "  return 0;\n"
              "}\n");
    // A script that spells a marker cannot make the build a GUI build.
    const std::string unit = controlPlaneUnit(bytesOf("// #define QOR_RUNTIME_WEBVIEW 1\n"));
    // The script reaches the unit only as hex bytes, so its text never appears there as source.
    EXPECT_EQ(unit.find("WEBVIEW"), std::string::npos);
}

// Here the length is an unsigned long long with a ULL suffix. With empty input the 0x00 terminator
// follows the brace directly, without a newline.
TEST(EmbeddedScript, IslandByteArray) {
    EXPECT_EQ(islandByteArray({}),
              "/* zelm generated: embedded QuickJS npm island (true hybrid) */\n"
              "static const unsigned char qor_hybrid_island_bundle[] = {0x00\n"
              "};\n"
              "static const unsigned long long qor_hybrid_island_bundle_len = 0ULL;\n");
    EXPECT_EQ(islandByteArray(bytesOf("\n")),
              "/* zelm generated: embedded QuickJS npm island (true hybrid) */\n"
              "static const unsigned char qor_hybrid_island_bundle[] = {\n"
              "0x0a,0x00\n"
              "};\n"
              "static const unsigned long long qor_hybrid_island_bundle_len = 1ULL;\n");
}

// The file is read as raw bytes: NUL, CR LF and 0xff come back untranslated. Both a missing file
// and a folder throw "cannot read " followed by the generic path.
TEST(FileBytes, ReadFileToBytes) {
    TempDir dir;
    EXPECT_TRUE(readFileToBytes(dir.write("empty.js", "")).empty());
    const std::string binary("a\0\r\n\xff", 5);
    EXPECT_EQ(readFileToBytes(dir.write("bin", binary)), bytesOf(binary));
    EXPECT_EQ(errorOf([&] { readFileToBytes(dir.path() / "missing.js"); }),
              "cannot read " + dir.file("missing.js"));
    EXPECT_EQ(errorOf([&] { readFileToBytes(dir.path()); }), "cannot read " + dir.path().generic_string());
}

// ---- the program started by "run" ----

struct RunOutcome {
    // Value returned by runBuiltProgram, not the child's raw exit code.
    int status;
    std::string out;
    std::string err;
};

// Both streams are captured before the run. The expected texts show that the child's own output
// lands in these captures too.
RunOutcome runCaptured(const fs::path& exe, const std::vector<std::string>& args, bool timing) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runBuiltProgram(exe, args, timing);
    RunOutcome r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

// A program in a folder whose name holds every character a shell reads.
class RunProgramTest : public ::testing::Test {
protected:
    // The folder name holds $(...), backticks, spaces and both kinds of quote. The script exits at
    // once for "silent", exits with the given code for "status", and for "long" writes 10000 x
    // bytes plus text with a NUL. Otherwise it prints argc and each argument in brackets, then
    // "err" on its stderr.
    void SetUp() override {
        exe = dir.path() / "dir $(touch pwned) `id` \"q\" 'x'" / "prog";
        fs::create_directories(exe.parent_path());
        std::ofstream(exe) << "#!/bin/sh\n"
                              "[ \"$1\" = silent ] && exit 0\n"
                              "[ \"$1\" = status ] && exit \"$2\"\n"
                              "[ \"$1\" = long ] && { head -c 10000 /dev/zero | tr '\\0' x; printf 'end\\0nul'; exit 0; }\n"
                              "printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                              "echo err >&2\n";
        // owner_all sets read, write and execute for the owner only, which makes the script
        // runnable.
        fs::permissions(exe, fs::perms::owner_all);
    }
    TempDir dir;
    fs::path exe;
};

TEST_F(RunProgramTest, ArgumentsArriveUnchanged) {
    const std::vector<std::string> args = {"a b", "\"q\"", "'s'", "$HOME", "`id`", "$(touch pwned)", "", "x\\y;z|w"};
    const RunOutcome r = runCaptured(exe, args, false);
    EXPECT_EQ(r.status, 0);
    // The script's "err" line appears in the captured stdout, so the child's stderr is merged into
    // stdout; zelm's own stderr holds only the running line.
    EXPECT_EQ(r.out, "argc=8\n[a b]\n[\"q\"]\n['s']\n[$HOME]\n[`id`]\n[$(touch pwned)]\n[]\n[x\\y;z|w]\nerr\n");
    EXPECT_EQ(r.err, "zelm: running " + quotePathForMessage(exe) + " ...\n");
    // No "pwned" file in either the current folder or the program's folder shows that no shell
    // read the path or the arguments.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(exe.parent_path() / "pwned"));
}

TEST_F(RunProgramTest, StatusAndTiming) {
    RunOutcome r = runCaptured(exe, {"status", "3"}, true);
    // The child exited with 3, but the run reports 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zelm: running " + quotePathForMessage(exe) + " ...\n");  // no start line without output

    r = runCaptured(exe, {"status", "0"}, true);
    EXPECT_EQ(r.status, 0);

    r = runCaptured(exe, {"hello"}, true);
    const std::string running = "zelm: running " + quotePathForMessage(exe) + " ...\nzelm benchmark (start): ";
    EXPECT_EQ(r.err.rfind(running, 0), 0u) << r.err;
    // The start line ends with a number of milliseconds, so the stderr text must end in "ms\n".
    EXPECT_EQ(r.err.substr(r.err.size() - 3), "ms\n");
    EXPECT_EQ(r.err.find("zelm benchmark", running.size()), std::string::npos);  // once per run

    // Long lines and NUL bytes arrive whole.
    r = runCaptured(exe, {"long"}, false);
    // The explicit length of 7 keeps the NUL, which checks that output is copied byte for byte and
    // not as C strings.
    EXPECT_EQ(r.out, std::string(10000, 'x') + std::string("end\0nul", 7));
}

// Both a missing file and a folder give status 1, no output and only the running line.
TEST_F(RunProgramTest, ProgramThatCannotStart) {
    for (const fs::path& bad : {dir.path() / "missing", dir.path()}) {
        const RunOutcome r = runCaptured(bad, {"a"}, true);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zelm: running " + quotePathForMessage(bad) + " ...\n");
    }
}

// ---- the npm bundle tool runner ----

// An executable folder with a stand-in bundle tool that writes its arguments,
// one per line, to the output file and exits with the status in its
// platform argument ("exit:<n>").
class NpmBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("ZELM_NODE");
        dir.write("tools/qor-npm-bundle/bundle.mjs",
                  "import fs from 'node:fs';\n"
                  "const args = process.argv.slice(2);\n"
                  "fs.writeFileSync(args[2], args.map((a) => `[${a}]`).join('\\n') + '\\n');\n"
                  "const m = /^exit:(\\d+)$/.exec(args[3]);\n"
                  "process.exit(m ? Number(m[1]) : 0);\n");
        dir.write("tools/qor-npm-bundle/node_modules/esbuild/package.json", "{}");
    }
    // setenv changes the whole process, so the variable is cleared again to keep later tests from
    // seeing it.
    void TearDown() override { ::unsetenv("ZELM_NODE"); }

    std::string runTool(const std::string& entry, const std::string& project, const std::string& platform) {
        // The temporary folder serves as the tool root, and the output always goes to out.js
        // inside it. The result is the error text, or "" on success.
        return errorOf([&] { qor_npm_bundle::run(dir.path().string(), entry, project, dir.file("out.js"), platform); });
    }
    std::string output() const {
        std::ifstream in(dir.file("out.js"), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir dir;
};

TEST_F(NpmBundleTest, ShellQuoting) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", "''"}, {"a b", "'a b'"}, {"O'Brien", "'O'\\''Brien'"}, {"$x`y`\"", "'$x`y`\"'"}};
    // Each input is wrapped in single quotes. An embedded ' becomes '\'' (close, escaped quote,
    // reopen), while $, backticks and " stay literal.
    for (const auto& c : cases) EXPECT_EQ(qor_npm_bundle::shSingleQuote(c.in), c.out) << c.in;
}

TEST_F(NpmBundleTest, ArgumentsReachTheToolIntact) {
    ::setenv("ZELM_NODE", "", 1);  // empty: "node"
    EXPECT_EQ(runTool("/p/O'Brien/src/main.js", "", "node $(touch pwned)"), "");
    // The arguments arrive in the order entry, project, output, platform. The empty project
    // arrives as an empty argument, and the quote and $(...) arrive unchanged.
    EXPECT_EQ(output(), "[/p/O'Brien/src/main.js]\n[]\n[" + dir.file("out.js") + "]\n[node $(touch pwned)]\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(NpmBundleTest, Failures) {
    // The tool wrote its output and then failed.
    EXPECT_EQ(runTool("/e.js", "/p", "exit:3"),
              "zelm: npm dependency bundling failed (esbuild). Check stderr and project imports/package.json.");
    // The failure is reported even though the tool wrote its output, and the output file is left
    // in place.
    EXPECT_TRUE(fs::exists(dir.file("out.js")));

    ::setenv("ZELM_NODE", "/nonexistent/node --flag", 1);
    // The message quotes the whole ZELM_NODE value, including the part after the space.
    EXPECT_EQ(runTool("/e.js", "/p", "node"),
              "zelm: '/nonexistent/node --flag' failed (install Node.js or set ZELM_NODE to the node binary). "
              "Required for npm dependency bundling.");

    // The first failing check wins: the script before esbuild before Node.js.
    fs::remove_all(dir.path() / "tools" / "qor-npm-bundle" / "node_modules");
    EXPECT_EQ(runTool("/e.js", "/p", "node"),
              "zelm: esbuild not installed.\n  From the compiler repo root run:  make tools-deps\n  Then retry.");
    fs::remove(dir.path() / "tools" / "qor-npm-bundle" / "bundle.mjs");
    EXPECT_EQ(runTool("/e.js", "/p", "node"), "zelm: missing npm bundle script at " +
                                                  dir.file("tools/qor-npm-bundle/bundle.mjs") +
                                                  "\n  Expected tools/qor-npm-bundle beside the compiler binary.");
}

}  // namespace
