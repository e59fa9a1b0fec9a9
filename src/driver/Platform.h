// The few operating-system services the driver needs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

// The id of the running process (for unique temporary names).
unsigned long currentProcessId();

// The system's folder for temporary files.
std::filesystem::path tempFolder();

// Whole milliseconds of the monotonic clock since `start` (truncated).
long long elapsedMilliseconds(std::chrono::steady_clock::time_point start);

// Runs `flow` on a thread with a very large stack and returns its result;
// the caller waits, so the program stays single-threaded in effect. The
// syntax tree, the JSON values and the code generator are recursive, so deep
// inputs need far more stack than the default. Falls back to the calling
// thread when such a thread cannot be created.
int runWithLargeStack(const std::function<int()>& flow);
