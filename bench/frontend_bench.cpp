// Times the front end: engine start and script loading, the whole module
// graph, and the phases of one module (transform, parse, JSON, tree).
//
//   build/zelm_frontend_bench <entry.js> [repeats]     (run from the checkout root)
//
// Build: cmake --build build --target zelm_frontend_bench
#include "driver/FileUtil.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"

#include <nlohmann/json.hpp>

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

        const std::string source = readFileToString(entry);
        start = std::chrono::steady_clock::now();
        const std::string transformed = babelTransformSource(guard.ctx, source, entry);
        const double transform = millisSince(start);
        start = std::chrono::steady_clock::now();
        const std::string astJson = ModuleResolver::parseScriptToAstJson(guard.ctx, transformed, entry);
        const double parse = millisSince(start);
        start = std::chrono::steady_clock::now();
        const nlohmann::json tree = nlohmann::json::parse(astJson);
        const double jsonParse = millisSince(start);
        start = std::chrono::steady_clock::now();
        const ASTNode ast = Parser::parseNode(tree);
        const double build = millisSince(start);
        std::printf("       entry: transform %.1f ms, parse %.1f ms, JSON %.1f ms, tree %.1f ms (%zu -> %zu bytes, %zu bytes of JSON)\n",
                    transform, parse, jsonParse, build, source.size(), transformed.size(), astJson.size());
    }
    return 0;
}
