/*
 * Runs a built program as a child process with its output and error streams joined on one pipe,
 * and relays what it writes to this process's standard output. runBuiltProgram creates the pipe,
 * spawnWithOutput starts the child on its write end, and the parent reads the other end until end
 * of file, passing the bytes through ChunkCopier, which cuts them into chunks and writes each one
 * as it ends. Only after the pipe is drained does the parent reap the child and turn its status
 * into 0 or 1.
 */
#include "driver/RunProgram.h"

#include "driver/Platform.h"
#include "driver/ProjectSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

extern char** environ;

namespace {

// With this limit, 10000 bytes with no line feed leave as chunks of 4095, 4095 and 1810 bytes; the
// last comes from finish.
constexpr size_t kChunkBytes = 4095;

// The chunks of one output stream, written to standard output as they end.
class ChunkCopier {
public:
    ChunkCopier(bool timing, std::chrono::steady_clock::time_point start) : timing_(timing), start_(start) {}

    void feed(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            chunk_ += data[i];
            if (data[i] == '\n' || chunk_.size() == kChunkBytes) flush();
        }
    }

    void finish() {
        if (!chunk_.empty()) flush();
    }

private:
    void flush() {
        // The benchmark line is written once, before the first chunk, so a program that writes
        // nothing gets none.
        if (timing_ && !started_) {
            std::cerr << "zelm benchmark (start): " << elapsedMilliseconds(start_) << "ms\n";
            std::cerr.flush();
        }
        started_ = true;
        std::fwrite(chunk_.data(), 1, chunk_.size(), stdout);
        // Flushing each chunk shows it while the program still runs, instead of when the stdio
        // buffer fills.
        std::fflush(stdout);
        chunk_.clear();
    }

    bool timing_;
    std::chrono::steady_clock::time_point start_;
    bool started_ = false;
    std::string chunk_;
};

// Starts the program with both output streams on `outFd`; -1 when it cannot
// be started.
pid_t spawnWithOutput(const std::string& path, const std::vector<std::string>& args, int outFd, int readFd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // The child's copy of the read end is closed, so the child holds only the write end.
    posix_spawn_file_actions_addclose(&actions, readFd);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

int runBuiltProgram(const std::filesystem::path& executable, const std::vector<std::string>& args, bool timing) {
    std::cerr << "zelm: running " << quotePathForMessage(executable) << " ...\n";
    std::cerr.flush();
    const auto start = std::chrono::steady_clock::now();

    int fds[2];
    // O_CLOEXEC keeps both ends out of any other spawned program; the dup2 copies onto descriptors
    // 1 and 2 do not carry that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
    // Output this process has already buffered is written before any relayed output from the
    // child.
    std::cout.flush();
    std::fflush(stdout);
    const pid_t pid = spawnWithOutput(executable.string(), args, fds[1], fds[0]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return 1;
    }

    ChunkCopier copier(timing, start);
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fds[0], block, sizeof block);
        if (n > 0) {
            copier.feed(block, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    copier.finish();
    ::close(fds[0]);

    int status = 0;
    // waitpid is retried after signals; any other failure counts as a failed run.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    // A program killed by a signal, or one that exits with a nonzero status, gives 1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
