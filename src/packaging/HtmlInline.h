// HTML dependency inlining: the public index.html with its local stylesheets
// and scripts put inline, bounded by the publish root (the public folder).
#pragma once

#include <filesystem>
#include <string>

namespace qor_bundle {

// The inlined HTML text of `htmlPath`; both paths are canonical.
std::string inlineHtmlDeps(const std::filesystem::path& htmlPath, const std::filesystem::path& publishRoot);

// The file a reference names inside the publish root, or an empty path when
// the reference is not to be inlined.
std::filesystem::path publicChild(const std::filesystem::path& publishRoot, const std::filesystem::path& htmlDir,
                                  const std::string& ref);

// Whether `p` lies inside the publish root.
bool pathUnderPublishRoot(const std::filesystem::path& publishRoot, const std::filesystem::path& p);

// A file's whole content as bytes.
std::string readAll(const std::filesystem::path& p);

}  // namespace qor_bundle
