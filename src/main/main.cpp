// The zelm command: parses the command line, then runs exactly one flow
// (project scaffolding, project build, or single-file compile).
#include "driver/DriverOptions.h"
#include "driver/Platform.h"
#include "driver/Scaffold.h"
#include "driver/Toolchain.h"
#include "main/CommandLine.h"
#include "main/ProjectBuild.h"
#include "main/SingleFile.h"

#include <malloc.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

// Outcome of parsing: run a flow, or end at once with a status.
struct ParseResult {
    // When `done` is true, the program ends with `status` and runs no flow.
    bool done = false;
    int status = 0;
};

bool beginsWithDash(const std::string& arg) {
    return !arg.empty() && arg[0] == '-';
}

// Walks the arguments once, left to right. Flags that take a value consume the next argument with
// ++i. A word without a dash becomes the input, and a later one replaces an earlier one. "--" ends
// parsing.
ParseResult parseArguments(int argc, char** argv, DriverOptions& opts) {
    const char* programName = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasNext = i + 1 < argc;
        // Returns at once, so any arguments after it, even bad ones, are never examined.
        if (arg == "--version" || arg == "-version") {
            std::cout << "zelm " << kZelmVersion << "\n";
            return {true, 0};
        } else if (arg == "-compile") {
            opts.compile = true;
        } else if (arg == "-h" || arg == "--help") {
            printUsage(programName);
            return {true, 0};
        } else if (arg == "--print-c") {
            opts.printC = true;
        } else if (arg == "-init" || (arg == "init" && !opts.buildMode)) {
            opts.initMode = true;
            // A following argument that starts with a dash is left to be parsed as a flag, so
            // "-init -o x" initialises "." and still reads -o.
            if (hasNext && !beginsWithDash(argv[i + 1])) {
                opts.initDir = argv[++i];
            } else {
                opts.initDir = ".";
            }
        } else if (arg == "-build" || arg == "build" || arg == "run" || arg == "init") {
            opts.buildMode = true;
            if (arg == "run") opts.runMode = true;
            if (!hasNext) {
                opts.projectDir = ".";
            } else if (std::strcmp(argv[i + 1], "init") == 0) {
                // When i + 2 reaches argc, "init" is the last argument and no directory follows
                // it.
                if (i + 2 >= argc) {
                    std::cerr << "zelm: " << arg << " init requires <dir>\n";
                    return {true, 1};
                }
                opts.projectDir = argv[i + 2];
                opts.initThenBuild = true;
                i += 2;
            } else if (beginsWithDash(argv[i + 1])) {
                opts.projectDir = ".";
            } else {
                opts.projectDir = argv[++i];
            }
        } else if (arg == "--time" || arg == "--benchmark") {
            opts.timing = true;
        } else if (arg == "--") {
            // Every later argument goes to the program unchanged, including ones that start with a
            // dash.
            for (++i; i < argc; ++i) opts.runArgs.push_back(argv[i]);
            break;
        } else if (arg == "--no-inline-html") {
            opts.noInlineHtml = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!hasNext) {
                std::cerr << "zelm: -o requires a filename argument\n";
                return {true, 1};
            }
            opts.output = argv[++i];
        } else if (arg == "-cflags") {
            if (!hasNext) {
                std::cerr << "zelm: -cflags requires a flags argument\n";
                return {true, 1};
            }
            opts.cflags = argv[++i];
        } else if (beginsWithDash(arg)) {
            std::cerr << "zelm: unknown flag: " << arg << "\n";
            printUsage(programName);
            return {true, 1};
        } else {
            opts.input = arg;
        }
    }
    return {false, 0};
}

// Runs one flow in a fixed order. Init wins over build, which wins over the single-file flow. Init
// and build errors are caught here, while runSingleFile reports its own.
int runZelm(int argc, char** argv) {
    if (argc < 2) {
        // With argc of 0 there is no argv[0], so a null name is passed and printUsage turns it
        // into an empty string.
        printUsage(argc > 0 ? argv[0] : nullptr);
        return 1;
    }
    DriverOptions opts;
    const ParseResult parsed = parseArguments(argc, argv, opts);
    if (parsed.done) return parsed.status;

    if (opts.initMode) {
        try {
            cmdInit(opts.initDir);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    // Computed only after init mode has returned, because scaffolding does not use it.
    const std::string exeDir = binDir(argv[0]);
    if (opts.buildMode) {
        try {
            return runProjectBuild(opts, exeDir, argv[0]);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    return runSingleFile(opts, exeDir, argv[0]);
}

}  // namespace

void printUsage(const char* programName) {
    std::string name = programName != nullptr ? programName : "";
    const size_t slash = name.rfind('/');
    // Keeps the part after the last '/', so "/opt/x/zelm_bin" becomes "zelm_bin" and then "zelm"
    // below.
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name == "zelm_bin") name = "zelm";
    std::cerr << "Zelm " << kZelmVersion << " \u2014 JavaScript-to-native compiler\n\n"
              << "Usage:\n"
              << "  " << name << " -compile <input.js> [-o out] [-cflags \"extra\"]\n"
              << "  " << name << " -init [<dir>] [--build]\n"
              << "  " << name << " -build [<dir>] [-o app] [--no-inline-html] [--time]\n"
              << "  " << name << " run [<dir>] [--time] [-- args...]\n"
              << "  " << name << " --print-c <input.js>\n"
              << "  " << name << " --version\n"
              << "  " << name << " --help\n\n"
              << "Tip: run with --print-c to inspect the generated C++ for any input.\n"
              << "Tip: unsupported JS features? Move them to src/island.js (full JS).\n";
}

bool messageWantsTips(const std::string& message) {
    // A plain, case-sensitive substring search, so "Unexpected token" matches but "unexpected"
    // does not.
    for (const char* word : {"parse error", "Unexpected", "Unimplemented", "SyntaxError"}) {
        if (message.find(word) != std::string::npos) return true;
    }
    return false;
}

void printParseTips() {
    std::cerr << "\nTips:\n"
              << "  \u2022 Run with --print-c to inspect the generated C++.\n"
              << "  \u2022 Move unsupported code to src/island.js for full JS support.\n"
              << "  \u2022 Set ZELM_STRICT_UNSUPPORTED=1 to turn warnings into errors.\n";
}

int main(int argc, char** argv) {
    // The engine grows its heap in many small steps while it loads the
    // scripts; asking the system for more at a time saves most of those calls.
    mallopt(M_TOP_PAD, 64 << 20);
    try {
        // The whole command runs inside runWithLargeStack, and its return value is the exit
        // status.
        return runWithLargeStack([argc, argv]() { return runZelm(argc, argv); });
    } catch (const std::exception& e) {
        // Only errors no flow catches land here (for example while parsing).
        std::cerr << e.what() << "\n";
        return 1;
    }
}
