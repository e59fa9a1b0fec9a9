/*
 * Translates one JavaScript input and the module graph it resolves to into a C++ unit, then prints
 * that unit, compiles it into an executable, or both. runSingleFile fills in the defaults, creates
 * the QuickJS engine and hands its context to translateAndBuild. translateAndBuild bootstraps the
 * engine before resolving any module, because resolution runs inside it. Any exception from
 * translation or compilation is caught in runSingleFile and becomes a printed message, optional
 * tips and status 1.
 */
#include "main/SingleFile.h"

#include "codegen/CEmitter.h"
#include "driver/FileUtil.h"
#include "driver/Toolchain.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"
#include "main/CommandLine.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int translateAndBuild(DriverOptions& opts, const std::string& exeDir, JSContext* ctx) {
    bootstrapQjs(ctx, exeDir);
    const std::vector<Module> modules = ModuleResolver::resolve(absoluteGenericPath(opts.input), ctx);
    if (opts.compile) {
        std::vector<std::string> sources;
        for (const Module& module : modules) sources.push_back(module.path);
        // The output path is checked against every resolved module path before any C++ is written,
        // so a build cannot overwrite one of its own inputs.
        ensureOutputIsNotSource(opts.output, sources);
    }
    const std::string unit = CEmitter().emitModules(modules, false);

    if (opts.printC) {
        std::cout << unit;
        std::cout.flush();
    }
    if (!opts.compile) return 0;

    const fs::path unitPath = temporaryUnitPath("zelm_compile_", opts.output);
    writeTemporaryUnit(unitPath, unit);

    const auto start = std::chrono::steady_clock::now();
    invokeCompiler(exeDir, hostCompilerCommand(), fs::weakly_canonical(unitPath), opts.output, unit, false, fs::path(),
                   opts.cflags);
    std::error_code ec;
    // Removal errors go into `ec` and are ignored, so a leftover temporary unit never turns a
    // finished compile into a failure.
    fs::remove(unitPath, ec);
    std::cerr << "zelm: compiled -> " << opts.output << "\n";
    if (opts.timing) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Whole nanoseconds divided by 1000000 truncate to milliseconds, so 2,499,999 ns prints as
        // 2ms.
        std::cerr << "zelm benchmark (compile): "
                  << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000 << "ms\n";
    }
    return 0;
}

}  // namespace

int runSingleFile(DriverOptions& opts, const std::string& exeDir, const char* programName) {
    if (opts.input.empty()) {
        std::cerr << "zelm: missing input.\n";
        printUsage(programName);
        return 1;
    }
    // Without -compile, printing is forced on, so a bare input prints its C++ even without
    // --print-c.
    if (!opts.compile) {
        opts.printC = true;
    } else if (opts.output.empty()) {
        // Only the stem is kept, so "src/app.js" gives "app.out" in the current folder, not in
        // src.
        opts.output = fs::path(opts.input).stem().string() + ".out";
    }

    QjsGuard guard;
    if (guard.rt == nullptr || guard.ctx == nullptr) {
        std::cerr << "zelm: QuickJS unavailable\n";
        return 1;
    }
    try {
        return translateAndBuild(opts, exeDir, guard.ctx);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        std::cerr << message << "\n";
        if (messageWantsTips(message)) printParseTips();
        return 1;
    }
}
