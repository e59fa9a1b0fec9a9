#include "packaging/EmbedGen.h"

#include <stdexcept>

namespace qor_embed_gen {

std::vector<EmbedFile> listPublicRecursive(const std::filesystem::path&) { return {}; }

std::string mimeForExtension(const std::filesystem::path&) { return "application/octet-stream"; }

void emitCpp(const std::vector<EmbedFile>&, const std::filesystem::path&) {
    throw std::runtime_error("zelm: asset tables are not built yet");
}

}  // namespace qor_embed_gen
