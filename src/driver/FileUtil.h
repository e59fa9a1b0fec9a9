// Whole-file reading shared by the engine host and the driver flows.
#pragma once

#include <string>

// The complete contents of the file at `path`, read in binary mode.
// Throws std::runtime_error "zelm: cannot open file: <path>" when the file
// cannot be opened or read.
std::string readFileToString(const std::string& path);
