// Pieces of every host compile that `make` builds once: the runtime sources
// of the common feature sets compiled to objects, and the runtime header
// precompiled. invokeCompiler uses each only while it is up to date, that
// is when no file it was built from (its dependency list) is newer.
//
//   <runtime root>/runtime/lib/rows/<key>/<source>.o   with <source>.d
//   <runtime root>/runtime/lib/rows/<key>/flags        compiler and flags
//   <runtime root>/runtime/lib/pch/<key>/js_value.hpp.gch   with .d and flags
//
// The key is a hash of the compiler command and the compile flags; the
// flags file repeats them in full and must match.
#pragma once

#include "driver/ToolchainCommand.h"

#include <map>
#include <string>
#include <vector>

// The runtime sources of `sources` that have an up-to-date object compiled by
// `compiler` with exactly `flags`: source -> object.
std::map<std::string, std::string> findPrebuiltObjects(const std::string& runtimeRoot, const std::string& compiler,
                                                       const std::string& flags,
                                                       const std::vector<std::string>& sources);

// The folder with an up-to-date precompiled runtime header for `compiler`,
// or "" when there is none. The host compiler checks that it suits the
// command's options and otherwise reads the header itself.
std::string findPrecompiledHeaderDir(const std::string& runtimeRoot, const std::string& compiler);

// Whether `output` exists and none of the files that `output`.d names is
// newer than it.
bool isUpToDate(const std::string& output);

// Builds what is missing or out of date for the installation in `exeDir`,
// running up to `jobs` compiles at once; says what it does on standard
// output. Returns false when a compile failed.
bool prebuildAll(const std::string& exeDir, const std::string& compiler, int jobs);
