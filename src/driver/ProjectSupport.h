// The pieces of a project build that stand on their own: the project
// configuration (zelm.config.json), the React test, the HTML string literal
// and its placeholder, and paths as the build's messages show them.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

// zelm.config.json; keys not listed are ignored.
struct ProjectConfig {
    std::string publicDir = "public";     // public folder, embedded as the asset table
    std::string entry = "src/main.js";    // entry script
    bool bundleDependencies = false;      // bundle the entry's npm imports first
    std::string bundlePlatform = "neutral";  // platform of dependency and island bundling
    bool controlPlane = false;            // the entry runs in the embedded engine
    bool hybrid = false;                  // translated entry plus an island
    std::string quickjsIsland;            // island entry file (hybrid builds)
};

// Reads the keys in a fixed order with their defaults; a key of another type
// (null included) throws the JSON library's type error, and so does a top
// level that is not an object.
ProjectConfig projectConfigFromJson(const nlohmann::json& json);

// Parses `file` and reads it; JSON parse and type errors pass through.
ProjectConfig readProjectConfig(const std::filesystem::path& file);

// Whether package.json at `packageJson` names "react" or "react-dom" in an
// object-valued "dependencies", "devDependencies" or "peerDependencies". A
// missing or unopenable file is no React project; invalid JSON throws the
// JSON library's parse error.
bool packageLooksReactProject(const std::filesystem::path& packageJson);

// The first of src/frontend.jsx, .tsx, .js and .ts in the project folder that
// exists, or an empty path.
std::filesystem::path findFrontendFile(const std::filesystem::path& projectDir);

// The text that the inlined HTML takes the place of in the entry source.
constexpr const char* kHtmlPlaceholder = "__ZELM_BUNDLE_HTML__";

// `html` as one double-quoted literal valid in JavaScript and C++: backslash,
// double quote, line feed, carriage return and tab escaped, every other byte
// copied.
std::string htmlStringLiteral(const std::string& html);

// Replaces every placeholder in `source` by `literal`, never searching an
// inserted literal again. Returns false when there was none.
bool substituteHtmlPlaceholder(std::string& source, const std::string& literal);

// The path in double quotes, with each double quote and backslash in it
// preceded by a backslash.
std::string quotePathForMessage(const std::filesystem::path& path);
