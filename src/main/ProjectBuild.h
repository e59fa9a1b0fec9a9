// The project build (and "run"): builds the project described by
// zelm.config.json into one executable.
#pragma once

#include "driver/DriverOptions.h"

#include <string>

// Returns the exit status. A failure escapes as a standard exception carrying
// the whole message; `programName` is argument 0 as received.
int runProjectBuild(const DriverOptions& opts, const std::string& exeDir, const char* programName);
