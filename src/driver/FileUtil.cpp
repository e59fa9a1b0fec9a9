#include "driver/FileUtil.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

std::string readFileToString(const std::string& path) {
    // A folder opens like a file on some systems and then reads as empty text.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw std::runtime_error("zelm: cannot open file: " + path);
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        throw std::runtime_error("zelm: cannot open file: " + path);
    }
    std::string text;
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw std::runtime_error("zelm: cannot open file: " + path);
    }
    return text;
}
