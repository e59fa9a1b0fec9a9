#include "driver/Prebuilt.h"

#include "driver/FileUtil.h"
#include "driver/Toolchain.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The runtime header that every generated unit includes first.
constexpr const char* kPrecompiledHeader = "js_value.hpp";

std::string keyOf(const std::string& compiler, const std::string& flags) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(contentHash(compiler + "\n" + flags)));
    return hex;
}

std::string rowFolder(const std::string& runtimeRoot, const std::string& compiler, const std::string& flags) {
    return runtimeRoot + "/runtime/lib/rows/" + keyOf(compiler, flags);
}

std::string headerFolder(const std::string& runtimeRoot, const std::string& compiler) {
    return runtimeRoot + "/runtime/lib/pch/" + keyOf(compiler, "");
}

std::string flagsText(const std::string& compiler, const std::string& flags) {
    return compiler + "\n" + flags + "\n";
}

// Whether `folder` was built by `compiler` with exactly `flags`.
bool isBuiltWith(const std::string& folder, const std::string& compiler, const std::string& flags) {
    try {
        return readFileToString(folder + "/flags") == flagsText(compiler, flags);
    } catch (const std::exception&) {
        return false;
    }
}

bool modifiedTime(const std::string& path, timespec& time) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    time = info.st_mtim;
    return true;
}

bool isNewer(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The file names of a make-style dependency list ("target: a b", lines
// continued by a backslash), with escaped blanks kept in their names.
std::vector<std::string> dependencyNames(const std::string& text) {
    std::vector<std::string> names;
    const size_t colon = text.find(": ");
    if (colon == std::string::npos) return names;
    std::string name;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\n')) {
            if (text[i + 1] == ' ') name += ' ';
            ++i;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty()) names.push_back(name);
    return names;
}

// Writes `text` to `path` when the file does not hold it already.
void writeIfChanged(const std::string& path, const std::string& text) {
    try {
        if (readFileToString(path) == text) return;
    } catch (const std::exception&) {
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Compile {
    std::string output;
    std::string command;  // writes output + ".tmp" and output + ".d"
};

// Runs the compiles, up to `jobs` at once; each finished output gets its
// final name. Returns false when one failed.
bool runCompiles(const std::vector<Compile>& compiles, int jobs) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex printing;
    auto worker = [&]() {
        for (size_t i = next++; i < compiles.size(); i = next++) {
            const Compile& c = compiles[i];
            {
                std::lock_guard<std::mutex> lock(printing);
                std::cout << "zelm_prebuild: " << c.output << "\n" << std::flush;
            }
            // The old output stays until the new one replaces it in one rename: a program being compiled
            // meanwhile links either (an object older than its sources is not taken up).
            std::error_code ec;
            if (std::system(c.command.c_str()) != 0) {
                ok = false;
                continue;
            }
            fs::rename(c.output + ".tmp", c.output, ec);
            if (ec) ok = false;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::max(1, jobs); ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    return ok;
}

}  // namespace

bool isUpToDate(const std::string& output) {
    timespec built;
    if (!modifiedTime(output, built)) return false;
    std::string list;
    try {
        list = readFileToString(output + ".d");
    } catch (const std::exception&) {
        return false;
    }
    const std::vector<std::string> names = dependencyNames(list);
    if (names.empty()) return false;
    for (const std::string& name : names) {
        timespec changed;
        if (!modifiedTime(name, changed) || isNewer(changed, built)) return false;
    }
    return true;
}

std::map<std::string, std::string> findPrebuiltObjects(const std::string& runtimeRoot, const std::string& compiler,
                                                       const std::string& flags,
                                                       const std::vector<std::string>& sources) {
    std::map<std::string, std::string> objects;
    const std::string folder = rowFolder(runtimeRoot, compiler, flags);
    if (!isBuiltWith(folder, compiler, flags)) return objects;
    for (const std::string& source : sources) {
        const std::string object = folder + "/" + fs::path(source).stem().string() + ".o";
        if (isUpToDate(object)) objects[source] = object;
    }
    return objects;
}

std::string findPrecompiledHeaderDir(const std::string& runtimeRoot, const std::string& compiler) {
    const std::string folder = headerFolder(runtimeRoot, compiler);
    return isUpToDate(folder + "/" + kPrecompiledHeader + ".gch") ? folder : std::string();
}

bool prebuildAll(const std::string& exeDir, const std::string& compiler, int jobs) {
    const std::string root = ToolchainLayout::fromExeDir(exeDir).runtimeRoot;
    const ToolchainEnvironment env = ToolchainEnvironment::fromProcess();
    const std::string quotedCompiler = shellQuote(compiler);
    std::vector<Compile> compiles;
    std::set<std::string> folders;
    auto add = [&](const std::string& folder, const std::string& flags, const std::string& output,
                   const std::string& what) {
        folders.insert(folder);
        fs::create_directories(folder);
        writeIfChanged(folder + "/flags", flagsText(compiler, flags));
        if (isUpToDate(output)) return;
        compiles.push_back({output, quotedCompiler + " " + flags + " -MMD -MF " + shellQuote(output + ".d") + " " +
                                        what + " -o " + shellQuote(output + ".tmp")});
    };

    // The runtime header, with the options of a unit that uses no feature.
    CompileJob plain;
    plain.exeDir = exeDir;
    plain.compilerCommand = compiler;
    const std::string headerFlags = compileFlags(plain, ToolchainFeatures{}, PkgConfigAnswers{}, env);
    const std::string pch = headerFolder(root, compiler);
    add(pch, headerFlags, pch + "/" + kPrecompiledHeader + ".gch",
        "-x c++-header " + shellQuote(root + "/" + kPrecompiledHeader));

    // The runtime sources of programs without the engine: timers and node
    // I/O, each with and without. Engine, control-plane and hybrid builds
    // compile their sources each time.
    std::set<std::string> planned;
    for (int mask = 0; mask < 4; ++mask) {
        ToolchainFeatures features;
        features.eventLoop = (mask & 1) != 0;
        features.nodeIo = (mask & 2) != 0;
        const PkgConfigAnswers pkg = askPkgConfig(features, env);
        if (features.nodeIo && !isLibuvAvailable(pkg, env)) continue;
        const std::string flags = compileFlags(plain, features, pkg, env);
        const std::string folder = rowFolder(root, compiler, flags);
        for (const std::string& source : selectRuntimeSources(features, exeDir, "")) {
            const std::string object = folder + "/" + fs::path(source).stem().string() + ".o";
            std::error_code ec;
            if (!fs::exists(source, ec) || !planned.insert(object).second) continue;
            add(folder, flags, object, "-c " + shellQuote(source));
        }
    }
    // Folders of earlier flags or compilers are of no further use.
    for (const char* kind : {"rows", "pch"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root + "/runtime/lib/" + kind, ec)) {
            if (!folders.count(entry.path().generic_string())) fs::remove_all(entry.path(), ec);
        }
    }
    return runCompiles(compiles, jobs);
}
