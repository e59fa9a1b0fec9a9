// Stand-ins for the host compiler invocation until the native build lands.
#include "driver/Toolchain.h"

#include <stdexcept>

namespace {
// Each entry point below calls this, so every compile or pkg-config query ends with this one
// message; [[noreturn]] lets the non-void functions end without a return statement.
[[noreturn]] void nativeBuildMissing() {
    throw std::runtime_error("zelm: native build is not built yet");
}
}  // namespace

// Throws before using any argument.
void invokeCompiler(const std::string&, const std::string&, const std::filesystem::path&, const std::string&,
                    const std::string&, bool, const std::filesystem::path&, const std::string&) {
    nativeBuildMissing();
}

std::string readPipe(const std::string&) {
    nativeBuildMissing();
}

std::string readPkgCfgLine(const std::string&) {
    nativeBuildMissing();
}

std::string flattenFlagsForShell(std::string) {
    nativeBuildMissing();
}
