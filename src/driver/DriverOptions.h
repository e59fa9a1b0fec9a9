// The parsed command line, read by the single-file flow and the project build.
#pragma once

#include <string>
#include <vector>

struct DriverOptions {
    bool compile = false;        // "-compile": build an executable from the input file
    bool printC = false;         // "--print-c" (forced on when compile is false)
    bool initMode = false;       // "-init", or "init" before any build keyword
    bool buildMode = false;      // "-build", "build", "run", or "init" after a build keyword
    bool runMode = false;        // "run": start the executable after the build
    bool initThenBuild = false;  // a build keyword followed by "init" and a folder
    bool timing = false;         // "--time", "--benchmark"
    bool noInlineHtml = false;   // "--no-inline-html"
    std::string initDir;         // folder to scaffold ("." by default)
    std::string projectDir;      // project folder of a build ("." by default)
    std::string input;           // input file of the single-file flow
    std::string output;          // "-o" / "--output"
    std::string cflags;          // "-cflags": extra host compiler flags
    std::vector<std::string> runArgs;  // everything after "--"
};
