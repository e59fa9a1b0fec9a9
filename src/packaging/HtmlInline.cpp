#include "packaging/HtmlInline.h"

#include <stdexcept>

namespace qor_bundle {

std::string inlineHtmlDeps(const std::filesystem::path&, const std::filesystem::path&) {
    throw std::runtime_error("zelm: HTML inlining is not built yet");
}

std::filesystem::path publicChild(const std::filesystem::path&, const std::filesystem::path&, const std::string&) {
    return {};
}

bool pathUnderPublishRoot(const std::filesystem::path&, const std::filesystem::path&) { return false; }

std::string readAll(const std::filesystem::path& p) { throw std::runtime_error("cannot read: " + p.string()); }

}  // namespace qor_bundle
