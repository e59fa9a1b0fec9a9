// The executable folder and the host compiler command. The host compiler
// invocation lives beside them.
#include "driver/Toolchain.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

std::string binDir(const char* argv0) {
    // The running executable, as the kernel knows it.
    std::vector<char> buffer(32768, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), 32767);
    if (length > 0) {
        return fs::path(std::string(buffer.data(), static_cast<size_t>(length))).parent_path().generic_string();
    }
    // Otherwise argument 0.
    std::string arg = argv0 != nullptr ? argv0 : "";
    if (!arg.empty() && arg[0] == '/') {
        return fs::path(arg).parent_path().generic_string();
    }
    arg = arg.substr(0, 259);
    return fs::absolute(fs::current_path() / arg).parent_path().generic_string();
}

std::string hostCompilerCommand() {
    const char* cxx = std::getenv("CXX");
    return (cxx != nullptr && cxx[0] != '\0') ? std::string(cxx) : std::string("g++");
}
