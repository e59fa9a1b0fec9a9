// The zelm command as users run it: usage, version, option errors, and how
// failures of the single-file flow are reported.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
        EXPECT_EQ(r.err, "zelm: " + p.file("latin1.js") +
                             " is not valid UTF-8: [json.exception.type_error.316] invalid UTF-8 byte at index 9: 0xFF\n")
            << env;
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

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Inputs that used to destroy files or hang the compiler: each ends with its
// status and message, and every source stays as it was.
TEST(CommandLine, HostileInputs) {
    TempDir p;
    const std::string mainSource = "var lib = require('./lib');\nconsole.log(lib.x);\n";
    const std::string main = p.write("main.js", mainSource);
    const std::string lib = p.write("lib.js", "module.exports = { x: 1 };\n");
    std::filesystem::create_symlink("main.js", p.path() / "alias.js");
    std::filesystem::create_directories(p.path() / "sub");
    p.write("deep.js", "var x = 0;\n" + std::string(1001, '{') + " x++; " + std::string(1001, '}') + "\n");
    p.write("deep_template.js", "var s = `${" + std::string(1000, '[') + "1" + std::string(1000, ']') + "}`;\n");
    p.write("lone.js", "var s = '\\uD800' + \"x\\uDFFFy\";\n");
    const std::string tooDeep = ": it is nested too deeply\n";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;       // the whole standard error
        std::string outHolds;  // a text standard output must hold
    };
    auto overwrites = [&](const std::string& output, const std::string& source) {
        return "zelm: the output " + output + " is the source file " + source +
               "; writing the executable would destroy it (choose another -o)\n";
    };
    const Case cases[] = {
        // -o naming the input, a module it requires, a link to the input, or
        // the input spelled differently: refused before anything is written.
        {{"-compile", "main.js", "-o", "main.js"}, 1, overwrites("main.js", main), ""},
        {{"-compile", "main.js", "-o", "lib.js"}, 1, overwrites("lib.js", lib), ""},
        {{"-compile", "main.js", "-o", "alias.js"}, 1, overwrites("alias.js", main), ""},
        {{"-compile", "main.js", "--output", "sub/../main.js"}, 1, overwrites("sub/../main.js", main), ""},
        {{"-compile", "--print-c", "main.js", "-o", "main.js"}, 1, overwrites("main.js", main), ""},
        // an output in a folder that does not exist, or one that is a folder: said before the host compiler runs
        {{"-compile", "main.js", "-o", "nodir/app"}, 1,
         "zelm: cannot write the executable nodir/app: the folder nodir does not exist\n", ""},
        {{"-compile", "main.js", "-o", "sub"}, 1, "zelm: cannot write the executable sub: it is a folder\n", ""},
        // Nesting beyond the limit is refused before the transform runs; a
        // substitution inside a template counts like a bracket.
        {{"deep.js"}, 1, "zelm: cannot build the syntax tree of " + p.file("deep.js") + tooDeep, ""},
        {{"deep_template.js"}, 1, "zelm: cannot build the syntax tree of " + p.file("deep_template.js") + tooDeep,
         ""},
        // Lone surrogates reach the generated unit as their three-byte forms.
        {{"lone.js"}, 0, "", "\"\xed\xa0\x80\""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        const RunResult r = runZelm(c.args, p.path().string());
        EXPECT_EQ(r.status, c.status) << line << r.err;
        EXPECT_EQ(r.err, c.err) << line;
        EXPECT_NE(r.out.find(c.outHolds), std::string::npos) << line;
        if (c.status != 0) EXPECT_TRUE(r.out.empty()) << line;
        EXPECT_EQ(readAll(main), mainSource) << line;
        EXPECT_TRUE(std::filesystem::is_symlink(p.path() / "alias.js")) << line;
    }
}

// Runs ./zelm -compile with TMPDIR set to `tmpDir` and CXX to a compiler
// that always fails. `prepare` gets the process id before zelm starts, so
// that it can plant files under the temporary unit's name.
RunResult compileWithPid(const std::string& cwd, const std::string& input, const std::string& output,
                         const std::string& tmpDir, const std::function<void(pid_t)>& prepare) {
    TempDir io;
    const std::string outFile = io.file("stdout");
    const std::string errFile = io.file("stderr");
    int gate[2];
    if (::pipe(gate) != 0) return RunResult();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(gate[1]);
        char go;
        while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
        }
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::chdir(cwd.c_str()) != 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("TMPDIR", tmpDir.c_str(), 1);
        ::setenv("CXX", "false", 1);
        const char* exe = ZELM_SOURCE_DIR "/zelm";
        const char* argv[] = {exe, "-compile", input.c_str(), "-o", output.c_str(), nullptr};
        ::execv(exe, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(gate[0]);
    prepare(pid);
    if (::write(gate[1], "x", 1) != 1) ADD_FAILURE() << "could not start zelm";
    ::close(gate[1]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    RunResult result;
    result.exited = WIFEXITED(raw);
    result.status = result.exited ? WEXITSTATUS(raw) : -1;
    result.out = readAll(outFile);
    result.err = readAll(errFile);
    return result;
}

TEST(CommandLine, TemporaryUnitIsCreatedSafely) {
    TempDir p;
    p.write("a.js", "console.log(1);\n");
    const std::string tmp = p.path().string();
    auto unitName = [&](pid_t pid) {
        return p.file("zelm_compile_" + std::to_string(pid) + "_" + std::to_string(std::hash<std::string>{}("a.out")) +
                      ".cc");
    };
    auto refusal = [](const std::string& unit) {
        return "zelm: cannot create the temporary file " + unit +
               ": File exists (a file or link that zelm did not make has this name; remove it)\n";
    };

    // A link planted under the name, to a file of the user or to a file not
    // there yet: zelm stops, and neither file is written.
    const std::string victim = p.write("victim.txt", "precious\n");
    std::string unit;
    RunResult r = compileWithPid(tmp, "a.js", "a.out", tmp, [&](pid_t pid) {
        unit = unitName(pid);
        std::filesystem::create_symlink(victim, unit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal(unit));
    EXPECT_EQ(readAll(victim), "precious\n");
    EXPECT_TRUE(std::filesystem::is_symlink(unit));

    const std::string planted = p.file("planted.txt");
    r = compileWithPid(tmp, "a.js", "a.out", tmp, [&](pid_t pid) {
        unit = unitName(pid);
        std::filesystem::create_symlink(planted, unit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal(unit));
    EXPECT_FALSE(std::filesystem::exists(planted));

    // A leftover of an earlier failed build is replaced by a new file that
    // only the user can read (the failing compiler leaves it behind).
    r = compileWithPid(tmp, "a.js", "a.out", tmp, [&](pid_t pid) {
        unit = unitName(pid);
        p.write(std::filesystem::path(unit).filename().string(), "leftover");
        ::chmod(unit.c_str(), 0644);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("zelm: C++ compiler failed", 0), 0u) << r.err;
    EXPECT_NE(readAll(unit).find("int main("), std::string::npos);
    struct stat info;
    ASSERT_EQ(::lstat(unit.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A program built as several units (ZELM_UNIT_BYTES=1 splits any program):
// a dependency module's variables, closures, a class, a regular expression
// and an exception thrown in one unit and caught in another link and run as
// one program, and no file of the build is left. A unit that fails to
// compile is reported as the unit compiler's error, and only that unit and
// its log stay beside the whole unit.
TEST(CommandLine, ProgramBuiltAsSeveralUnits) {
    TempDir p;
    p.write("lib.js", "let calls = 0;\n"
                      "function twice(x) { calls++; return x * 2; }\n"
                      "function fail() { throw new Error('from lib ' + calls); }\n"
                      "module.exports = { twice, fail };\n");
    p.write("a.js", "const lib = require('./lib');\n"
                    "let count = 0;\n"
                    "function bump(n) { count += n; return count; }\n"
                    "class Box { constructor(v) { this.v = v; } get() { return this.v; } }\n"
                    "const make = (k) => () => bump(k);\n"
                    "try { lib.fail(); } catch (e) { console.log('caught', e.message); }\n"
                    "console.log(make(2)(), new Box(lib.twice(3)).get(), /b+/.exec('abbc')[0], count);\n");
    std::filesystem::create_directories(p.path() / "tmp");
    const std::string tmp = p.file("tmp");
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string env = "ZELM_UNIT_BYTES=1 TMPDIR=" + shellQuote(tmp);

    RunResult r = runZelm({"-compile", "a.js", "-o", "a.out"}, p.path().string(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(leftovers().empty());
    RunResult run = runZelm({}, p.path().string(), "", p.file("a.out"));
    EXPECT_EQ(run.out, "caught from lib 0\n2 6 bb 2\n");

    // A compiler that refuses the second unit.
    const std::string cxx = p.write("cxx.sh", "#!/bin/sh\n"
                                              "for a in \"$@\"; do case \"$a\" in *_2.cc)\n"
                                              "  echo \"$a:1:1: error: unit two refused\"; exit 1;; esac; done\n"
                                              "exec g++ \"$@\"\n");
    ::chmod(cxx.c_str(), 0755);
    r = runZelm({"-compile", "a.js", "-o", "b.out"}, p.path().string(), env + " CXX=" + shellQuote(cxx));
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> names = leftovers();
    ASSERT_EQ(names.size(), 3u) << r.err;
    const std::string stem = names[0].substr(0, names[0].size() - 3);
    EXPECT_EQ(names[1], stem + "_2.cc");
    EXPECT_EQ(names[2], stem + "_2.cc.log");
    const std::string unit = tmp + "/" + names[1];
    EXPECT_EQ(r.err, "zelm: C++ compiler failed: " + unit + ":1:1: unit two refused (generated unit kept at " + unit +
                         ", compiler output in " + unit + ".log)\n");
    EXPECT_FALSE(std::filesystem::exists(p.file("b.out")));
}

}  // namespace
