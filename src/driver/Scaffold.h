// Project scaffolding: turns a folder into a ready-to-build project.
#pragma once

#include <filesystem>

// Scaffolds `dir` (relative or absolute, as given). Throws a standard
// exception carrying the whole message on failure.
void cmdInit(const std::filesystem::path& dir);
