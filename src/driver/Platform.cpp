/*
 * Provides the process id, the temp folder, elapsed milliseconds, and a way to run a function on a
 * thread with a large stack. runWithLargeStack hands a FlowCall to runFlowCall on a new thread,
 * joins it, then returns the stored result or rethrows the stored exception.
 */
#include "driver/Platform.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>

namespace {

// Reserved address space only: pages are committed as the stack grows.
constexpr size_t kLargeStackBytes = size_t(1) << 30;

struct FlowCall {
    const std::function<int()>* flow;
    int result = 1;
    std::exception_ptr error;
};

void* runFlowCall(void* arg) {
    FlowCall* call = static_cast<FlowCall*>(arg);
    try {
        call->result = (*call->flow)();
    } catch (...) {
        // An exception cannot cross the thread boundary, so it is kept here and rethrown by
        // runWithLargeStack after the join.
        call->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

unsigned long currentProcessId() {
    return static_cast<unsigned long>(::getpid());
}

std::filesystem::path tempFolder() {
    return std::filesystem::temp_directory_path();
}

long long elapsedMilliseconds(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Integer division truncates: 2,999,999 ns gives 2.
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000);
}

int runWithLargeStack(const std::function<int()>& flow) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return flow();
    FlowCall call{&flow, 1, nullptr};
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kLargeStackBytes) == 0 &&
                         pthread_create(&thread, &attr, runFlowCall, &call) == 0;
    pthread_attr_destroy(&attr);
    // On failure, flow runs on the calling thread with its default stack.
    if (!started) return flow();
    pthread_join(thread, nullptr);
    if (call.error) std::rethrow_exception(call.error);
    return call.result;
}
