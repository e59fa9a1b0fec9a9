// Times the front end: engine start and script loading, then the transform
// and parse of each module of an entry file's graph.
//
//   bench/frontend_bench <entry.js> [repeats]     (run from the checkout root)
//
// Build: cmake --build build --target zelm_frontend_bench
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
double millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <entry.js> [repeats]\n", argv[0]);
        return 2;
    }
    const std::string entry = std::filesystem::absolute(argv[1]).lexically_normal().generic_string();
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        QjsGuard guard;
        const double engine = millisSince(start);
        start = std::chrono::steady_clock::now();
        bootstrapQjs(guard.ctx, std::filesystem::current_path().generic_string());
        const double scripts = millisSince(start);
        start = std::chrono::steady_clock::now();
        const std::vector<Module> modules = ModuleResolver::resolve(entry, guard.ctx);
        const double resolve = millisSince(start);
        std::printf("run %d: engine %.1f ms, scripts %.1f ms, resolve %.1f ms (%zu modules)\n", r, engine, scripts,
                    resolve, modules.size());
    }
    return 0;
}
