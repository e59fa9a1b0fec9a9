// Times the translation of one program by phase: engine start and script
// loading, then for the entry module the transform, the parse, reading the
// tree JSON, building the tree, and generating the C++ of the whole graph.
// Each phase shows processor time (steady on a busy machine) and wall time.
//
//   build/zelm_frontend_bench <entry.js> [repeats]     (run from the checkout root)
//
// Build: cmake --build build --target zelm_frontend_bench
#include "codegen/CEmitter.h"
#include "driver/FileUtil.h"
#include "driver/Platform.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"
#include "frontend/TreeJson.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One phase: processor and wall time since construction.
struct Phase {
    double cpu = cpuSeconds();
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    void report(const char* name) const {
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        std::printf("  %-10s %8.3f s cpu %8.3f s wall\n", name, cpuSeconds() - cpu, w);
    }
};

int benchMain(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <entry.js> [repeats]\n", argv[0]);
        return 2;
    }
    const std::string entry = std::filesystem::absolute(argv[1]).lexically_normal().generic_string();
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
    for (int r = 0; r < repeats; ++r) {
        std::printf("run %d\n", r);
        Phase phase;
        QjsGuard guard;
        bootstrapQjs(guard.ctx, std::filesystem::current_path().generic_string());
        phase.report("scripts");

        const std::string source = readFileToString(entry);
        phase = Phase();
        const std::string transformed = babelTransformSource(guard.ctx, source, entry);
        phase.report("transform");
        phase = Phase();
        const std::string astJson = ModuleResolver::parseScriptToAstJson(guard.ctx, transformed, entry);
        phase.report("parse");
        phase = Phase();
        auto tree = std::make_shared<const nlohmann::json>(readTreeJson(astJson, ModuleResolver::kMaxTreeJsonDepth));
        phase.report("json");
        phase = Phase();
        const ASTNode ast = Parser::parseDocument(tree);
        phase.report("tree");
        std::printf("  (%zu -> %zu bytes, %zu bytes of JSON)\n", source.size(), transformed.size(), astJson.size());

        phase = Phase();
        const std::vector<Module> modules = ModuleResolver::resolve(entry, guard.ctx);
        phase.report("resolve");
        phase = Phase();
        const std::string unit = CEmitter().emitModules(modules, false);
        phase.report("generate");
        std::printf("  (%zu modules, %zu bytes of C++)\n", modules.size(), unit.size());
    }
    return 0;
}

}  // namespace

// Deep inputs need the large stack that the compiler itself runs on.
int main(int argc, char** argv) {
    return runWithLargeStack([argc, argv]() { return benchMain(argc, argv); });
}
