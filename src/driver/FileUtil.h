// Whole-file reading and the temporary units shared by the engine host and
// the driver flows.
#pragma once

#include <cstdint>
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

// Writes a generated unit to a new file at `path` that only this user can
// read and write. The temporary units have predictable names in a shared
// folder, so the file is made in a way that can never follow a link or write
// into a file somebody else made: a leftover regular file of this user (from
// an earlier failed build) is removed first, then the file is created
// exclusively, without following links, with mode 0600. Throws
// std::runtime_error naming the path when that cannot be done; a file that
// was created but could not be written completely is removed.
void writeTemporaryUnit(const std::filesystem::path& path, const std::string& text);

// Throws std::runtime_error when the executable path `output` names one of
// the program's `sources` (the same file, whatever the spelling, a link
// included), before anything is written: the build would replace the
// source with the executable. Also when its folder does not exist or it is
// a folder, which would otherwise surface only as a linker failure.
void ensureOutputIsNotSource(const std::string& output, const std::vector<std::string>& sources);

// A stable 64-bit hash of `text` (FNV-1a style), for telling whether a file
// that something was built from has changed.
std::uint64_t contentHash(const std::string& text);
