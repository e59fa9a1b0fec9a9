// The npm bundle tool runner. Both command lines are POSIX shell text: every
// argument of the tool is one single-quoted word, and the Node.js command
// (ZELM_NODE) is written as set, so it may carry its own quoting or options.
#include "packaging/NpmBundle.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qor_npm_bundle {

namespace {

std::string absoluteGeneric(const fs::path& p) {
    return (p.is_absolute() ? p : (fs::current_path() / p).lexically_normal()).generic_string();
}

// Runs a command line through the shell after the tool's own buffered output.
int runShell(const std::string& command) {
    std::cout.flush();
    std::fflush(stdout);
    return std::system(command.c_str());
}

}  // namespace

void run(const std::string& exeDir, const std::string& entry, const std::string& projectDir,
         const std::string& outFile, const std::string& platform) {
    const fs::path toolDir = fs::path(exeDir) / "tools" / "qor-npm-bundle";
    const fs::path script = toolDir / "bundle.mjs";
    const std::string scriptPath = absoluteGeneric(script);
    if (!fs::exists(script)) {
        throw std::runtime_error("zelm: missing npm bundle script at " + scriptPath +
                                 "\n  Expected tools/qor-npm-bundle beside the compiler binary.");
    }
    if (!fs::exists(toolDir / "node_modules" / "esbuild" / "package.json")) {
        throw std::runtime_error(
            "zelm: esbuild not installed.\n  From the compiler repo root run:  make tools-deps\n  Then retry.");
    }

    const char* nodeEnv = std::getenv("ZELM_NODE");
    const std::string node = (nodeEnv != nullptr && nodeEnv[0] != '\0') ? std::string(nodeEnv) : std::string("node");
    if (runShell(node + " --version >/dev/null 2>&1") != 0) {
        throw std::runtime_error("zelm: '" + node +
                                 "' failed (install Node.js or set ZELM_NODE to the node binary). Required for npm "
                                 "dependency bundling.");
    }

    const std::string command = node + " " + shSingleQuote(scriptPath) + " " + shSingleQuote(entry) + " " +
                                shSingleQuote(projectDir) + " " + shSingleQuote(outFile) + " " +
                                shSingleQuote(platform);
    if (runShell(command) != 0) {
        throw std::runtime_error(
            "zelm: npm dependency bundling failed (esbuild). Check stderr and project imports/package.json.");
    }
}

std::string shSingleQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace qor_npm_bundle
