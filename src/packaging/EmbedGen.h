// The embedded asset table: the public folder as a generated C++ source with
// a C-linkage lookup function, qor_embed_lookup.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// One public file to embed.
struct EmbedFile {
    std::string relPath;              // relative to the public folder, '/' separators
    std::filesystem::path fullPath;   // as the directory walk reached it
};

namespace qor_embed_gen {

// Every file under `publicDir`, sorted by relPath.
std::vector<EmbedFile> listPublicRecursive(const std::filesystem::path& publicDir);

// The MIME type for a file path, by its lower-case extension.
std::string mimeForExtension(const std::filesystem::path& p);

// Writes the asset table source for `files` to `outPath`.
void emitCpp(const std::vector<EmbedFile>& files, const std::filesystem::path& outPath);

}  // namespace qor_embed_gen
