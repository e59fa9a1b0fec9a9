// Builds the programs of the engine tests as a project build does, with the compiler's own toolchain
// invocation:
//
//   engine_build control <script.js> <out>          the control-plane unit that embeds the script
//   engine_build hybrid <main.js> <island.js> <out> the island byte array in front of the hybrid unit of main.js
//
// The checkout is the installed layout, so the runtime, the engine objects, esprima.js and babel.min.js are
// found under ZELM_SOURCE_DIR.
#include "codegen/CEmitter.h"
#include "driver/Toolchain.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The byte array text: 20 items to a line, a terminating 0x00, then the length line.
std::string byteArray(const std::string& name, const std::string& lengthStart, const std::string& lengthEnd,
                      const std::vector<unsigned char>& bytes) {
    std::string text = "static const unsigned char " + name + "[] = {";
    char item[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ",";
        if (i % 20 == 0) text += "\n";
        std::snprintf(item, sizeof item, "0x%02x", bytes[i]);
        text += item;
    }
    if (!bytes.empty()) text += ",";
    return text + "0x00\n};\n" + lengthStart + std::to_string(bytes.size()) + lengthEnd;
}

std::string controlPlaneUnit(const std::vector<unsigned char>& script) {
    return "/* zelm generated: control plane (QuickJS + native I/O) */\n"
           "#define QOR_RUNTIME_QUICKJS 1\n"
           "#define QOR_RUNTIME_UV 1\n"
           "#define QOR_HAVE_UV 1\n"
           "#define QOR_RUNTIME_NODE_IO 1\n"
           "#define QOR_QJS_CONTROL_PLANE 1\n"
           "#include \"runtime/qor_runtime.h\"\n"
           "#include <stddef.h>\n" +
           byteArray("qor_control_bundle", "static const size_t qor_control_bundle_len = ", ";\n", script) +
           "int main() {\n"
           "  qor_control_plane_run_embedded(qor_control_bundle, qor_control_bundle_len);\n"
           "  qor_uv_run_loop_forever();\n"
           "  return 0;\n}\n";
}

std::string hybridUnit(const std::string& entry, const std::vector<unsigned char>& island) {
    QjsGuard guard;
    if (!guard.ctx) throw std::runtime_error("QuickJS unavailable");
    bootstrapQjs(guard.ctx, ZELM_SOURCE_DIR);
    std::vector<Module> modules = ModuleResolver::resolve(fs::absolute(entry).lexically_normal().generic_string(), guard.ctx);
    ModuleResolver::validateHybridAotGraph(modules);
    return "/* zelm generated: embedded QuickJS npm island (true hybrid) */\n" +
           byteArray("qor_hybrid_island_bundle", "static const unsigned long long qor_hybrid_island_bundle_len = ",
                     "ULL;\n", island) +
           CEmitter().emitModules(modules, true);
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        std::string unit, out;
        if (mode == "control" && argc == 4) {
            unit = controlPlaneUnit(readBytes(argv[2]));
            out = argv[3];
        } else if (mode == "hybrid" && argc == 5) {
            unit = hybridUnit(argv[2], readBytes(argv[3]));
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
