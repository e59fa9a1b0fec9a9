// Host C++ compiler invocation and the executable folder.
#pragma once

#include "driver/ToolchainCommand.h"

#include <filesystem>
#include <string>

// The folder of the running executable, with '/' separators.
std::string binDir(const char* argv0);

// The host C++ compiler: CXX when it is set and not empty, else "g++".
std::string hostCompilerCommand();

// Compiles `generatedSource` (whose whole text is `generatedText`) with the
// runtime library into `outputPath`. Throws std::runtime_error on failure.
void invokeCompiler(const std::string& exeDir,
                    const std::string& compilerCommand,
                    const std::filesystem::path& generatedSource,
                    const std::string& outputPath,
                    const std::string& generatedText,
                    bool forceGui,
                    const std::filesystem::path& assetTableFile,
                    const std::string& extraFlags);

// Runs the libuv and OpenSSL probes, and the flag queries of the libraries
// the features use.
PkgConfigAnswers askPkgConfig(const ToolchainFeatures& features, const ToolchainEnvironment& env);

// A command's standard output, trailing CR/LF removed.
std::string readPipe(const std::string& command);
// flattenFlagsForShell(readPipe(command)).
std::string readPkgCfgLine(const std::string& command);
// Tabs, CR and LF become spaces; runs of spaces collapse; ends are trimmed.
std::string flattenFlagsForShell(std::string flags);
