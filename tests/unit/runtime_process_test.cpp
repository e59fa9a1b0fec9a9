// Process-level behaviour of a program in the shape of generated code, run as a child process:
// uncaught errors print like Node (stack text, no "Uncaught") and end with status 1.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// Exit status, captured stdout and captured stderr of one probe run.
struct ProbeRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the probe binary with the mode as its argument. stdout is read through the popen pipe, and
// stderr is redirected to a per-mode file in the test temp dir because popen captures only one
// stream.
ProbeRun run_probe(const std::string& mode) {
    std::string errfile = testing::TempDir() + "probe_err_" + mode + ".txt";
    std::string cmd = std::string(QOR_RUNTIME_PROBE) + " " + mode + " 2>" + errfile;
    ProbeRun r{};
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    // A normal exit gives its exit code. A death by signal maps to 128 plus the signal number, so
    // a crash cannot pass as status 1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The error file is read after pclose has waited for the child. If it cannot be opened, err
    // stays empty.
    if (FILE* f = fopen(errfile.c_str(), "r")) {
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.err.append(buf.data(), n);
        fclose(f);
    }
    return r;
}

TEST(RuntimeProcess, UncaughtErrorsPrintTheStackAndExitWithStatus1) {
    struct Case {
        const char* mode;
        const char* err;
    };
    const Case cases[] = {
        {"type-error", "TypeError: Cannot read properties of undefined (reading 'x')\n    at <anonymous>\n"},
        {"error-object", "Error: boom\n    at <anonymous>\n"},
        {"thrown-string", "plain text\n"},
        {"runtime-error", "from a throw statement\n"},
        {"noexcept", "RangeError: in finally\n    at <anonymous>\n"},
        {"deep-compiled", "RangeError: Maximum call stack size exceeded\n    at <anonymous>\n"},
    };
    for (const Case& c : cases) {
        ProbeRun r = run_probe(c.mode);
        EXPECT_EQ(r.status, 1) << c.mode;
        EXPECT_EQ(r.out, "before\n") << c.mode; // output written before the error is kept
        EXPECT_EQ(r.err, c.err) << c.mode;
    }
}

// Errors caught by the program, stack overflow included, let it print the message and go on to
// "after" with status 0.
TEST(RuntimeProcess, CaughtErrorsAndStackOverflowContinue) {
    ProbeRun ok = run_probe("ok");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "before\nafter\n");
    ProbeRun caught = run_probe("caught");
    EXPECT_EQ(caught.status, 0);
    EXPECT_EQ(caught.out, "before\nCannot read properties of null (reading 'y')\nafter\n");
    ProbeRun deep = run_probe("stack-overflow");
    EXPECT_EQ(deep.status, 0);
    EXPECT_EQ(deep.out, "before\nMaximum call stack size exceeded\nafter\n");
    ProbeRun checked = run_probe("deep-checked");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "before\nMaximum call stack size exceeded\nafter\n");
}

} // namespace
