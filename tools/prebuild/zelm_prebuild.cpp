// Builds once, for the installation in the given folder, what every compile
// would otherwise redo: the runtime sources of the common feature sets as
// objects, the precompiled runtime header, and the bytecode of esprima.js
// and babel.min.js. Run by `make`; whatever is up to date is left alone.
//
//   zelm_prebuild <installation folder> [parallel compiles]
#include "driver/FileUtil.h"
#include "driver/Platform.h"
#include "driver/Prebuilt.h"
#include "frontend/QjsHost.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

int prebuild(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: zelm_prebuild <installation folder> [parallel compiles]\n";
        return 2;
    }
    const std::string folder = argv[1];
    const int jobs = argc > 2 ? std::atoi(argv[2]) : 2;
    const char* cxx = std::getenv("CXX");
    const std::string compiler = (cxx != nullptr && cxx[0] != '\0') ? cxx : "g++";
    bool ok = prebuildAll(folder, compiler, jobs);

    QjsGuard guard;
    for (const char* name : {"esprima.js", "babel.min.js"}) {
        const std::string text = readFileToString(folder + "/" + name);
        const std::string path = scriptBytecodePath(folder, name);
        if (isScriptBytecodeCurrent(guard.ctx, path, text)) continue;
        std::cout << "zelm_prebuild: " << path << "\n";
        try {
            writeScriptBytecode(guard.ctx, text, name, path);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return runWithLargeStack([argc, argv]() { return prebuild(argc, argv); });
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
