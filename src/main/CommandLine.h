// The command line: usage text and version.
#pragma once

#include <string>

// The version shown by --version and in the usage banner.
constexpr const char* kZelmVersion = "1.0.0";

// Writes the usage text to standard error; `programName` is argument 0 as received.
void printUsage(const char* programName);

// True when `message` holds one of the words that earn the tips block.
bool messageWantsTips(const std::string& message);

// Writes the tips block that follows a parse failure to standard error.
void printParseTips();
