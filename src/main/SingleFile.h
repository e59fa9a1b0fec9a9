// The single-file flow: translate one input file (and its relative require()
// graph) and print the C++ or build an executable from it.
#pragma once

#include "driver/DriverOptions.h"

#include <string>

// Returns the exit status; failures are reported here, never thrown.
// `programName` is argument 0 as received (for the usage text).
int runSingleFile(DriverOptions& opts, const std::string& exeDir, const char* programName);
