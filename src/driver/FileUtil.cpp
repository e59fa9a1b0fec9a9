#include "driver/FileUtil.h"

#include "driver/Platform.h"

#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Reads a whole stream; false when reading failed part of the way.
template <typename Buffer>
bool readWholeStream(std::ifstream& in, Buffer& out) {
    char block[64 * 1024];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        out.insert(out.end(), block, block + in.gcount());
    }
    return !in.bad();
}

}  // namespace

std::string readFileToString(const std::string& path) {
    // A folder opens like a file on some systems and then reads as empty text.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        throw std::runtime_error("zelm: cannot open file: " + path);
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    std::string text;
    if (!in || !readWholeStream(in, text)) {
        throw std::runtime_error("zelm: cannot open file: " + path);
    }
    return text;
}

std::vector<unsigned char> readFileToBytes(const fs::path& path) {
    std::error_code ec;
    std::vector<unsigned char> bytes;
    std::ifstream in;
    if (!fs::is_directory(path, ec)) in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open() || !readWholeStream(in, bytes)) {
        throw std::runtime_error("cannot read " + path.generic_string());
    }
    return bytes;
}

fs::path absolutePath(const fs::path& path) {
    if (path.is_absolute()) return path;
    return (fs::current_path() / path).lexically_normal();
}

std::string absoluteGenericPath(const std::string& path) {
    return absolutePath(path).generic_string();
}

fs::path temporaryUnitPath(const std::string& stem, const std::string& key) {
    const std::string name =
        stem + std::to_string(currentProcessId()) + "_" + std::to_string(std::hash<std::string>{}(key)) + ".cc";
    return tempFolder() / name;
}

void writeTemporaryUnit(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("zelm: cannot write " + path.generic_string());
}
