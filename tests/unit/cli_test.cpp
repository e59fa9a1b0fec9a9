// The zelm command as users run it: usage, version, option errors, and how
// failures of the single-file flow are reported.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using zelm_test::TempDir;

namespace {

struct RunResult {
    bool exited = false;  // false when the process died from a signal
    int status = -1;
    std::string out;
    std::string err;
};

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `exe` with `args` in folder `cwd`; `env` is prepended to the command
// (for example "QOR_NO_BABEL=1").
RunResult runZelm(const std::vector<std::string>& args, const std::string& cwd = ZELM_SOURCE_DIR,
                  const std::string& env = "", const std::string& exe = ZELM_SOURCE_DIR "/zelm") {
    TempDir tmp;
    const std::string errFile = tmp.file("stderr");
    std::string command = "cd " + shellQuote(cwd) + " && " + env + " " + shellQuote(exe);
    for (const std::string& arg : args) command += " " + shellQuote(arg);
    command += " 2>" + shellQuote(errFile);
    RunResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.exited = WIFEXITED(raw);
    result.status = result.exited ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile, std::ios::binary);
    std::ostringstream text;
    text << err.rdbuf();
    result.err = text.str();
    return result;
}

std::string usageText(const std::string& name) {
    return "Zelm 1.0.0 \u2014 JavaScript-to-native compiler\n\n"
           "Usage:\n"
           "  " + name + " -compile <input.js> [-o out] [-cflags \"extra\"]\n"
           "  " + name + " -init [<dir>] [--build]\n"
           "  " + name + " -build [<dir>] [-o app] [--no-inline-html] [--time]\n"
           "  " + name + " run [<dir>] [--time] [-- args...]\n"
           "  " + name + " --print-c <input.js>\n"
           "  " + name + " --version\n"
           "  " + name + " --help\n\n"
           "Tip: run with --print-c to inspect the generated C++ for any input.\n"
           "Tip: unsupported JS features? Move them to src/island.js (full JS).\n";
}

const char kTips[] =
    "\nTips:\n"
    "  \u2022 Run with --print-c to inspect the generated C++.\n"
    "  \u2022 Move unsupported code to src/island.js for full JS support.\n"
    "  \u2022 Set ZELM_STRICT_UNSUPPORTED=1 to turn warnings into errors.\n";

TEST(CommandLine, UsageAndVersion) {
    const std::string usage = usageText("zelm");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{}, 1, "", usage},
        {{"-h"}, 0, "", usage},
        {{"--help", "--bogus"}, 0, "", usage},
        {{"--version"}, 0, "zelm 1.0.0\n", ""},
        {{"-version"}, 0, "zelm 1.0.0\n", ""},
        {{"--version", "--bogus"}, 0, "zelm 1.0.0\n", ""},
        {{"--bogus", "--version"}, 1, "", "zelm: unknown flag: --bogus\n" + usage},
        {{"--build"}, 1, "", "zelm: unknown flag: --build\n" + usage},
        {{"-"}, 1, "", "zelm: unknown flag: -\n" + usage},
        {{"-init", "x", "--build"}, 1, "", "zelm: unknown flag: --build\n" + usage},
        {{"-o"}, 1, "", "zelm: -o requires a filename argument\n"},
        {{"--output"}, 1, "", "zelm: -o requires a filename argument\n"},
        {{"a.js", "-cflags"}, 1, "", "zelm: -cflags requires a flags argument\n"},
        {{"run", "init"}, 1, "", "zelm: run init requires <dir>\n"},
        {{"-build", "init"}, 1, "", "zelm: -build init requires <dir>\n"},
        // "-o" is left for the next round after a build keyword.
        {{"build", "-o"}, 1, "", "zelm: -o requires a filename argument\n"},
        // Values that look like options are taken as values.
        {{"-o", "-x", "-cflags", "-O2"}, 1, "", "zelm: missing input.\n" + usage},
        {{"-compile"}, 1, "", "zelm: missing input.\n" + usage},
        // Nothing after "--" is parsed.
        {{"--time", "--", "--bogus", "-o"}, 1, "", "zelm: missing input.\n" + usage},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        const RunResult r = runZelm(c.args);
        EXPECT_TRUE(r.exited) << joined;
        EXPECT_EQ(r.status, c.status) << joined;
        EXPECT_EQ(r.out, c.out) << joined;
        EXPECT_EQ(r.err, c.err) << joined;
    }
}

TEST(CommandLine, ProgramNameInUsage) {
    TempDir dir;
    for (const char* name : {"zelm_bin", "zelmc"}) {
        const std::filesystem::path exe = dir.path() / name;
        std::filesystem::copy_file(ZELM_SOURCE_DIR "/zelm", exe);
        const RunResult r = runZelm({"-h"}, dir.path().string(), "", exe.string());
        EXPECT_EQ(r.err, usageText(std::string(name) == "zelm_bin" ? "zelm" : name));
    }
}

TEST(CommandLine, InputErrors) {
    TempDir p;
    p.write("bad.js", "var x = ;\n");
    p.write("ok.js", "var x = 1;\n");
    const std::string cwd = p.path().string();

    // A missing file: the message alone.
    RunResult r = runZelm({"nope.js"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelm: cannot open: " + p.file("nope.js") + "\n");
    EXPECT_EQ(r.out, "");

    // A relative input is made absolute with ".." resolved.
    r = runZelm({"../" + p.path().filename().string() + "/sub/../nope.js"}, cwd);
    EXPECT_EQ(r.err, "zelm: cannot open: " + p.file("nope.js") + "\n");

    // A syntax error: the message, then the tips block.
    r = runZelm({"--print-c", "bad.js"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("zelm: Babel transform failed for " + p.file("bad.js") + ": SyntaxError: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::string(kTips).size()), kTips);
    r = runZelm({"bad.js"}, cwd, "QOR_NO_BABEL=1");
    EXPECT_EQ(r.err, "zelm: parse error in " + p.file("bad.js") + ": Error: Line 1: Unexpected token ;\n" + kTips);

    // A folder, and a source that is not UTF-8.
    r = runZelm({"."}, cwd);
    EXPECT_EQ(r.err, "zelm: cannot open: " + p.path().generic_string() + "/\n");
    p.write("latin1.js", "var s = \"\xff\";\n");
    for (const char* env : {"", "QOR_NO_BABEL=1"}) {
        r = runZelm({"latin1.js"}, cwd, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[json.exception.type_error.316] invalid UTF-8 byte at index 9: 0xFF\n") << env;
    }

    // Of two inputs only the later one counts.
    r = runZelm({"bad.js", "nope.js"}, cwd);
    EXPECT_EQ(r.err, "zelm: cannot open: " + p.file("nope.js") + "\n");
}

TEST(CommandLine, ScriptsMissingBesideTheExecutable) {
    TempDir dir;
    const std::filesystem::path exe = dir.path() / "zelm";
    std::filesystem::copy_file(ZELM_SOURCE_DIR "/zelm", exe);
    dir.write("a.js", "var x = 1;\n");
    const RunResult r = runZelm({"a.js"}, dir.path().string(), "", exe.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "esprima.js not found in CWD or " + dir.path().generic_string() + " \u2014 run make deps.\n");
}

TEST(CommandLine, DeepNestingEndsInAMessage) {
    TempDir p;
    const int depth = 10000;
    p.write("array.js", "var x = " + std::string(depth, '[') + std::string(depth, ']') + ";\n");
    p.write("parens.js", "var x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\n");
    std::string chain = "var x = 1";
    for (int i = 0; i < depth; ++i) chain += "+1";
    p.write("chain.js", chain + ";\n");
    for (const char* file : {"array.js", "parens.js", "chain.js"}) {
        for (const char* env : {"", "QOR_NO_BABEL=1"}) {
            const RunResult r = runZelm({file}, p.path().string(), env);
            EXPECT_TRUE(r.exited) << file << " " << env;
            // Either a result or a message, never a crash.
            if (r.status != 0) {
                EXPECT_EQ(r.status, 1) << file << " " << env;
                EXPECT_NE(r.err.find("zelm"), std::string::npos) << file << " " << env << ": " << r.err;
            }
        }
    }
}

}  // namespace
