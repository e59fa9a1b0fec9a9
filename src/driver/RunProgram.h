// Starts a built program for "run" and copies its output while it runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Writes "zelm: running <path> ..." to standard error, starts `executable`
// with `args` (each reaching the program unchanged as one argument; no shell
// is involved) and its error stream joined to its output, and copies that
// output to standard output chunk by chunk: a chunk ends after a line feed,
// after 4095 bytes or at the end. With `timing`, "zelm benchmark (start): <ms>ms"
// goes to standard error before the first chunk. Returns 0 when the program
// ended with status 0, else 1 (also when it could not be started).
int runBuiltProgram(const std::filesystem::path& executable, const std::vector<std::string>& args, bool timing);
