/*
 * Reads the project configuration from JSON, recognises React projects from package.json, finds
 * the frontend entry file, and prepares text for the build: the HTML page as one quoted literal
 * and paths quoted for messages. The functions share no state; the literal that htmlStringLiteral
 * returns is what substituteHtmlPlaceholder then writes over each placeholder in the entry source.
 */
#include "driver/ProjectSupport.h"

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Each field's own initializer is passed as the fallback, so a missing key keeps the ProjectConfig
// default; for example {"hybrid": true} still yields entry "src/main.js" and publicDir "public".
ProjectConfig projectConfigFromJson(const nlohmann::json& json) {
    ProjectConfig config;
    config.publicDir = json.value("publicDir", config.publicDir);
    config.entry = json.value("entry", config.entry);
    config.bundleDependencies = json.value("bundleDependencies", config.bundleDependencies);
    config.bundlePlatform = json.value("bundlePlatform", config.bundlePlatform);
    config.controlPlane = json.value("controlPlane", config.controlPlane);
    config.hybrid = json.value("hybrid", config.hybrid);
    config.quickjsIsland = json.value("quickjsIsland", config.quickjsIsland);
    return config;
}

ProjectConfig readProjectConfig(const fs::path& file) {
    std::ifstream in(file, std::ios::in | std::ios::binary);
    // Only an unopenable file is reported here; parse errors come from nlohmann::json::parse.
    if (!in) throw std::runtime_error("zelm: cannot open file: " + file.generic_string());
    return projectConfigFromJson(nlohmann::json::parse(in));
}

bool packageLooksReactProject(const fs::path& packageJson) {
    std::error_code ec;
    // The error_code overloads turn filesystem errors into false, and a directory is rejected
    // before any attempt to parse it.
    if (!fs::exists(packageJson, ec) || fs::is_directory(packageJson, ec)) return false;
    std::ifstream in(packageJson, std::ios::in | std::ios::binary);
    if (!in) return false;
    const nlohmann::json package = nlohmann::json::parse(in);
    if (!package.is_object()) return false;
    // The first section naming either package returns true; a section that is missing or is not an
    // object is skipped.
    for (const char* section : {"dependencies", "devDependencies", "peerDependencies"}) {
        const auto found = package.find(section);
        if (found == package.end() || !found->is_object()) continue;
        if (found->contains("react") || found->contains("react-dom")) return true;
    }
    return false;
}

fs::path findFrontendFile(const fs::path& projectDir) {
    // The order sets priority, so when both frontend.jsx and frontend.ts exist the .jsx file is
    // returned; an error while checking counts as absent.
    for (const char* name : {"frontend.jsx", "frontend.tsx", "frontend.js", "frontend.ts"}) {
        const fs::path candidate = projectDir / "src" / name;
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return fs::path();
}

std::string htmlStringLiteral(const std::string& html) {
    std::string literal;
    // The capacity is only an estimate: one eighth extra for escapes plus the two quotes.
    literal.reserve(html.size() + html.size() / 8 + 2);
    literal += '"';
    for (char c : html) {
        switch (c) {
            case '\\': literal += "\\\\"; break;
            case '"': literal += "\\\""; break;
            case '\n': literal += "\\n"; break;
            case '\r': literal += "\\r"; break;
            case '\t': literal += "\\t"; break;
            // Other control characters and non-ASCII bytes, such as UTF-8 sequences, are copied as
            // they are.
            default: literal += c; break;
        }
    }
    literal += '"';
    return literal;
}

bool substituteHtmlPlaceholder(std::string& source, const std::string& literal) {
    const std::string placeholder = kHtmlPlaceholder;
    bool replaced = false;
    // The next search starts after the inserted literal, so placeholder text inside the literal is
    // never replaced; for example, a match at 10 with a 30-byte literal resumes at 40.
    for (size_t at = source.find(placeholder); at != std::string::npos;
         at = source.find(placeholder, at + literal.size())) {
        source.replace(at, placeholder.size(), literal);
        replaced = true;
    }
    return replaced;
}

std::string quotePathForMessage(const fs::path& path) {
    std::string quoted = "\"";
    // For the path a"b this yields "a\"b".
    for (char c : path.string()) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
