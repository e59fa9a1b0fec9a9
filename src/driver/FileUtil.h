// Whole-file reading and the temporary units shared by the engine host and
// the driver flows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The complete contents of the file at `path`, read in binary mode.
// Throws std::runtime_error "zelm: cannot open file: <path>" when the file
// cannot be opened or read.
std::string readFileToString(const std::string& path);

// The complete contents of the file at `path` as bytes, read in binary mode.
// Throws std::runtime_error "cannot read <path with '/' separators>" when the
// file cannot be opened or read.
std::vector<unsigned char> readFileToBytes(const std::filesystem::path& path);

// A relative path joined to the current folder with "." and ".." resolved;
// an absolute path unchanged.
std::filesystem::path absolutePath(const std::filesystem::path& path);
// absolutePath written with '/' separators.
std::string absoluteGenericPath(const std::string& path);

// "<stem><pid>_<hash of key>.cc" in the system temporary folder: the same
// name for the same process and key.
std::filesystem::path temporaryUnitPath(const std::string& stem, const std::string& key);

// Writes a generated unit to its temporary file, replacing an older one.
// Throws std::runtime_error when the file cannot be written.
void writeTemporaryUnit(const std::filesystem::path& path, const std::string& text);
