#include "driver/FileUtil.h"

#include "driver/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

[[noreturn]] void failTemporaryUnit(const std::string& path, int error, const char* hint) {
    std::string message = "zelm: cannot create the temporary file " + path + ": " + std::strerror(error);
    if (hint != nullptr) message += hint;
    throw std::runtime_error(message);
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
    const auto size = fs::file_size(path, ec);
    if (!ec) text.reserve(static_cast<size_t>(size));  // one allocation for the scripts' megabytes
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
    const std::string name = path.string();
    // Only a plain file of our own is a leftover of ours; a link or another
    // user's file under this name stays, and the exclusive create below fails.
    struct stat info;
    if (::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        ::unlink(name.c_str());
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        failTemporaryUnit(name, error,
                          error == EEXIST ? " (a file or link that zelm did not make has this name; remove it)"
                                          : nullptr);
    }
    size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(name.c_str());
        throw std::runtime_error("zelm: cannot write " + name + ": " + std::strerror(error));
    }
}

void ensureOutputIsNotSource(const std::string& output, const std::vector<std::string>& sources) {
    std::error_code ec;
    // A folder that is missing, or an output that is one, would only surface as a linker failure.
    const fs::path parent = fs::path(output).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
        throw std::runtime_error("zelm: cannot write the executable " + output + ": the folder " + parent.string() +
                                 " does not exist");
    if (fs::is_directory(output, ec))
        throw std::runtime_error("zelm: cannot write the executable " + output + ": it is a folder");
    if (!fs::exists(output, ec)) return;  // a source exists, so a missing output is none of them
    for (const std::string& source : sources) {
        if (fs::equivalent(output, source, ec)) {
            throw std::runtime_error("zelm: the output " + output + " is the source file " + source +
                                     "; writing the executable would destroy it (choose another -o)");
        }
    }
}

std::uint64_t contentHash(const std::string& text) {
    // FNV-1a over eight bytes at a time (the scripts are megabytes long),
    // then over the bytes that are left.
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t hash = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * kPrime;
        hash ^= hash >> 29;
    }
    for (; i < text.size(); ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * kPrime;
    return hash;
}
