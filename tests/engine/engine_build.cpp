// Builds the programs of the engine tests as a project build does (the driver's control-plane unit and island
// byte array, the code generator's hybrid unit, the compiler's own toolchain invocation), without a project
// folder or the npm bundle tool:
//
//   engine_build control <script.js> <out>          the control-plane unit that embeds the script
//   engine_build hybrid <main.js> <island.js> <out> the island byte array in front of the hybrid unit of main.js
//
// The checkout is the installed layout, so the runtime, the engine objects, esprima.js and babel.min.js are
// found under ZELM_SOURCE_DIR.
#include "codegen/CEmitter.h"
#include "driver/EmbeddedScript.h"
#include "driver/FileUtil.h"
#include "driver/Toolchain.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string hybridUnit(const std::string& entry, const std::vector<unsigned char>& island) {
    QjsGuard guard;
    if (!guard.ctx) throw std::runtime_error("QuickJS unavailable");
    bootstrapQjs(guard.ctx, ZELM_SOURCE_DIR);
    std::vector<Module> modules = ModuleResolver::resolve(fs::absolute(entry).lexically_normal().generic_string(), guard.ctx);
    ModuleResolver::validateHybridAotGraph(modules);
    return islandByteArray(island) + CEmitter().emitModules(modules, true);
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        std::string unit, out;
        if (mode == "control" && argc == 4) {
            unit = controlPlaneUnit(readFileToBytes(argv[2]));
            out = argv[3];
        } else if (mode == "hybrid" && argc == 5) {
            unit = hybridUnit(argv[2], readFileToBytes(argv[3]));
            out = argv[4];
        } else {
            std::cerr << "usage: engine_build control <script.js> <out> | hybrid <main.js> <island.js> <out>\n";
            return 2;
        }
        fs::path source = fs::temp_directory_path() / ("zelm_engine_" + std::to_string(::getpid()) + ".cc");
        std::ofstream(source, std::ios::binary) << unit;
        const char* cxx = std::getenv("CXX");
        try {
            invokeCompiler(ZELM_SOURCE_DIR, cxx && *cxx ? cxx : "g++", fs::weakly_canonical(source), out, unit, false,
                           fs::path(), "");
        } catch (...) {
            fs::remove(source);
            throw;
        }
        fs::remove(source);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
