// Walks the relative require() graph from the entry file into Module records.
#include "frontend/ModuleResolver.h"

#include "frontend/QjsHost.h"
#include "frontend/TreeJson.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The built-in module names; the list ends with a null entry.
const char* const builtins[] = {
    "fs", "path", "os", "process", "buffer", "electron", "events", "util", "assert",
    "url", "child_process", "stream", "crypto", "http", "https", "net", "tls", nullptr,
};

// A string property of a node's JSON, or "" when absent or not a string.
std::string stringProp(const ASTNode& node, const char* key) {
    auto it = node.json.find(key);
    if (it == node.json.end() || !it->is_string()) return std::string();
    return it->get<std::string>();
}

bool isRelativeSpecifier(const std::string& spec) {
    return (spec.size() >= 2 && spec.compare(0, 2, "./") == 0) || spec.compare(0, 3, "../") == 0;
}

// Whether some module already holds `prefix`, judged from the counts: a base
// prefix B is held once its count is at least 1, and B + "_" + k for
// 1 <= k < count(B).
bool isPrefixTaken(const std::map<std::string, int>& counts, const std::string& prefix) {
    auto it = counts.find(prefix);
    if (it != counts.end() && it->second >= 1) return true;
    const size_t underscore = prefix.rfind('_');
    if (underscore == std::string::npos) return false;
    const std::string digits = prefix.substr(underscore + 1);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    it = counts.find(prefix.substr(0, underscore));
    return it != counts.end() && std::stoi(digits) < it->second;
}

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A MemberExpression whose object is named "module" and whose property is named "exports".
bool isModuleExports(const ASTNode& node) {
    return node.type == "MemberExpression" && node.children.size() >= 2 &&
           stringProp(node.children[0], "name") == "module" &&
           stringProp(node.children[1], "name") == "exports";
}

std::string symbolFor(const Module& module, const std::string& localName) {
    return module.prefix + "_" + localName;
}

}  // namespace

namespace {

// A script may start (after a byte order mark) with a "#!" line naming its interpreter, which Node skips:
// it becomes a comment, so that the lines keep their numbers.
size_t byteOrderMarkLength(const std::string& text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; }

void stripHashbang(std::string& source) {
    const size_t at = byteOrderMarkLength(source);
    if (source.compare(at, 2, "#!") == 0) source.replace(at, 2, "//");
}

bool isJsonModule(const std::string& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0;
}

// A required .json file is its value, as Node reads it: the text (without a byte order mark) given to
// JSON.parse when the module runs. It is checked here, so that a file that is not JSON stops the build.
std::string jsonModuleSource(JSContext* ctx, std::string text, const std::string& path) {
    text.erase(0, byteOrderMarkLength(text));
    checkJsonText(ctx, text, path);
    const std::string literal = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "module.exports = JSON.parse(" + literal + ");\n";
}

}  // namespace

std::vector<Module> ModuleResolver::resolve(const std::string& entry, JSContext* ctx, const std::string& entrySource) {
    ModuleResolver resolver;
    resolver.ctx = ctx;
    resolver.entryPath = entry;
    resolver.entrySourcePath = entrySource;
    resolver.visit(entry);
    return std::move(resolver.modules);
}

void ModuleResolver::visit(const std::string& path) {
    if (visited.count(path) != 0) return;
    visited.insert(path);

    Module module;
    module.path = path;

    // The first module with a base prefix takes it as is, later ones get "_1",
    // "_2", ...; a candidate that another module already holds (util_1.js
    // beside two files named util.js) is skipped, so prefixes stay distinct.
    const std::string base = basePrefix(path);
    int& count = prefixCounts[base];
    for (;;) {
        std::string candidate = count == 0 ? base : base + "_" + std::to_string(count);
        const bool taken = isPrefixTaken(prefixCounts, candidate);
        ++count;
        if (!taken) {
            module.prefix = std::move(candidate);
            break;
        }
    }

    module.ast = parseFile(path == entryPath && !entrySourcePath.empty() ? entrySourcePath : path);

    std::vector<std::string> specifiers;
    scanRequires(module.ast, specifiers);
    for (const std::string& spec : specifiers) {
        if (isRelativeSpecifier(spec)) {
            visit(resolvePath(path, spec));
        }
    }

    extractExports(module.ast, module);
    modules.push_back(std::move(module));
}

ASTNode ModuleResolver::parseFile(const std::string& path) {
    // A folder opens like a file on some systems and then reads as empty text.
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, ec)) {
        in.open(path, std::ios::in | std::ios::binary);
    }
    if (!in.is_open()) {
        throw std::runtime_error("zelm: cannot open: " + path);
    }
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::runtime_error("zelm: cannot open: " + path);
    }

    const std::string tooDeep = "zelm: cannot build the syntax tree of " + path + ": it is nested too deeply";
    if (sourceNestingDepth(source, kMaxNestingDepth) > kMaxNestingDepth) throw std::runtime_error(tooDeep);
    if (isJsonModule(path)) source = jsonModuleSource(ctx, source, path);
    else stripHashbang(source);
    roughValidateDynamicImportSource(source, path);
    const std::string transformed = babelTransformSource(ctx, source, path);
    const std::string astJson = parseScriptToAstJson(ctx, transformed, path);
    try {
        return Parser::parseDocument(std::make_shared<const nlohmann::json>(readTreeJson(astJson, kMaxTreeJsonDepth)));
    } catch (const TreeJsonTooDeep&) {
        throw std::runtime_error(tooDeep);
    }
}

namespace {

bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
}

// Words after which a '/' begins a regular expression, not a division.
bool isKeywordBeforeExpression(const std::string& word) {
    static const char* const words[] = {"return", "typeof", "instanceof", "in",    "of",    "new",   "delete",
                                        "void",   "throw",  "case",       "do",    "else",  "yield", "await"};
    for (const char* w : words) {
        if (word == w) return true;
    }
    return false;
}

// The scan behind ModuleResolver::sourceNestingDepth. It needs no exact
// tokens, only to keep brackets inside strings, comments, template text and
// regular expressions from counting.
class NestingScan {
public:
    NestingScan(const std::string& text, size_t limit) : s_(text), n_(text.size()), limit_(limit) {}

    size_t run() {
        while (i_ < n_ && deepest_ <= limit_) step();
        return deepest_;
    }

private:
    void step() {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i_;
        } else if (c == '/' && at(i_ + 1) == '/') {
            while (i_ < n_ && s_[i_] != '\n') ++i_;
        } else if (c == '/' && at(i_ + 1) == '*') {
            const size_t close = s_.find("*/", i_ + 2);
            i_ = close == std::string::npos ? n_ : close + 2;
        } else if (c == '\'' || c == '"') {
            skipQuoted(static_cast<char>(c));
            regexAllowed_ = false;
        } else if (c == '`') {
            ++i_;
            templateText();
        } else if (c == '/') {
            ++i_;
            if (regexAllowed_) skipRegex();
            regexAllowed_ = !regexAllowed_;
        } else if (c == '(' || c == '[' || c == '{') {
            open(static_cast<char>(c));
            ++i_;
        } else if (c == ')' || c == ']' || c == '}') {
            ++i_;
            const char top = stack_.empty() ? '\0' : stack_.back();
            if (!stack_.empty()) stack_.pop_back();
            if (top == '`') {
                templateText();  // the '}' ended a ${...} substitution
            } else {
                regexAllowed_ = c == '}';
            }
        } else if (isWordByte(c)) {
            const size_t start = i_;
            while (i_ < n_ && isWordByte(static_cast<unsigned char>(s_[i_]))) ++i_;
            regexAllowed_ = isKeywordBeforeExpression(s_.substr(start, i_ - start));
        } else {
            ++i_;  // an operator or other punctuation
            regexAllowed_ = true;
        }
    }

    char at(size_t k) const { return k < n_ ? s_[k] : '\0'; }

    void open(char c) {
        stack_.push_back(c);
        if (stack_.size() > deepest_) deepest_ = stack_.size();
        regexAllowed_ = true;
    }

    // A quoted string; a line end also ends it.
    void skipQuoted(char quote) {
        ++i_;
        while (i_ < n_ && s_[i_] != quote && s_[i_] != '\n') i_ += s_[i_] == '\\' ? 2 : 1;
        ++i_;
    }

    // A regular expression literal after its opening '/', flags included.
    void skipRegex() {
        bool inClass = false;
        while (i_ < n_ && s_[i_] != '\n') {
            const char c = s_[i_];
            if (c == '\\') {
                i_ += 2;
                continue;
            }
            ++i_;
            if (c == '[') inClass = true;
            if (c == ']') inClass = false;
            if (c == '/' && !inClass) break;
        }
        while (i_ < n_ && isWordByte(static_cast<unsigned char>(s_[i_]))) ++i_;
    }

    // Template text up to its closing '`' or the next "${".
    void templateText() {
        while (i_ < n_) {
            const char c = s_[i_];
            if (c == '\\') {
                i_ += 2;
            } else if (c == '`') {
                ++i_;
                regexAllowed_ = false;
                return;
            } else if (c == '$' && at(i_ + 1) == '{') {
                i_ += 2;
                open('`');
                return;
            } else {
                ++i_;
            }
        }
    }

    const std::string& s_;
    const size_t n_;
    const size_t limit_;
    size_t i_ = 0;
    size_t deepest_ = 0;
    bool regexAllowed_ = true;
    std::vector<char> stack_;  // open brackets; '`' for a ${ substitution
};

}  // namespace

size_t ModuleResolver::sourceNestingDepth(const std::string& source, size_t limit) {
    return NestingScan(source, limit).run();
}

std::string ModuleResolver::basePrefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    std::string prefix = "mod_";
    for (unsigned char c : name) {
        prefix += isAsciiAlnum(c) ? static_cast<char>(c) : '_';
    }
    return prefix;
}

// The path is normalised lexically ("." and ".." segments and doubled
// separators go, as Node's path.resolve does), so that one file reached along
// different require chains is one module with one state, and a require cycle
// leads back to the very path string it started from and is cut there.
namespace {

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The file itself, or with ".js" or ".json" added.
std::optional<std::string> moduleFile(const std::string& path) {
    for (const char* ext : {"", ".js", ".json"})
        if (isFile(path + ext)) return path + ext;
    return std::nullopt;
}

// A folder's index.js or index.json.
std::optional<std::string> moduleIndex(const std::string& folder) {
    for (const char* index : {"/index.js", "/index.json"})
        if (isFile(folder + index)) return folder + index;
    return std::nullopt;
}

// A folder: the file its package.json names as "main", else its index.js or index.json.
std::optional<std::string> moduleFolder(const std::string& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    std::ifstream in(folder + "/package.json", std::ios::in | std::ios::binary);
    if (in.is_open()) {
        const nlohmann::json package = nlohmann::json::parse(in, nullptr, false);
        const auto main = package.is_object() ? package.find("main") : package.end();
        if (main != package.end() && main->is_string() && !main->get<std::string>().empty()) {
            const std::string target =
                std::filesystem::path(folder + "/" + main->get<std::string>()).lexically_normal().generic_string();
            if (auto file = moduleFile(target)) return file;
            if (auto index = moduleIndex(target)) return index;
        }
    }
    return moduleIndex(folder);
}

}  // namespace

// As Node looks for a relative module: the file, the file with ".js" or ".json" added, then the folder (its
// package.json "main", its index.js or index.json). Nothing found: the name with ".js" added (unless it ends
// with ".js"), which the error for the missing file then names.
std::string ModuleResolver::resolvePath(const std::string& from, const std::string& specifier) {
    const size_t slash = from.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : from.substr(0, slash);
    std::string result = std::filesystem::path(folder + "/" + specifier).lexically_normal().generic_string();
    const bool asFolder = !result.empty() && result.back() == '/';
    if (asFolder) result.pop_back();
    if (!asFolder)
        if (auto file = moduleFile(result)) return *file;
    if (auto index = moduleFolder(result)) return *index;
    const bool hasJsExtension = result.size() > 2 && result.compare(result.size() - 3, 3, ".js") == 0;
    if (!hasJsExtension) result += ".js";
    return result;
}

void ModuleResolver::scanRequires(const ASTNode& node, std::vector<std::string>& out) {
    if (node.type == "CallExpression" && node.children.size() >= 2) {
        const ASTNode& callee = node.children[0];
        const ASTNode& arg = node.children[1];
        if (callee.type == "Identifier" && stringProp(callee, "name") == "require" && arg.type == "Literal") {
            auto value = arg.json.find("value");
            if (value != arg.json.end() && value->is_string()) {
                out.push_back(value->get<std::string>());
            }
        }
    }
    for (const ASTNode& child : node.children) {
        scanRequires(child, out);
    }
}

void ModuleResolver::extractExports(const ASTNode& program, Module& module) {
    // Top-level function declarations are exported under their own names.
    for (const ASTNode& stmt : program.children) {
        if (stmt.type != "FunctionDeclaration" || stmt.children.empty()) continue;
        const std::string name = stringProp(stmt.children[0], "name");
        if (name.empty()) continue;
        const std::string symbol = symbolFor(module, name);
        module.exports[name] = symbol;
        module.functionSymbols.insert(symbol);
    }

    // module.exports = ... replaces them; module.exports.k = ... adds one.
    for (const ASTNode& stmt : program.children) {
        if (stmt.type != "ExpressionStatement" || stmt.children.empty()) continue;
        const ASTNode& assign = stmt.children[0];
        if (assign.type != "AssignmentExpression" || assign.children.size() < 2) continue;
        const ASTNode& lhs = assign.children[0];
        const ASTNode& rhs = assign.children[1];
        if (isModuleExports(lhs)) {
            module.exports.clear();
            applyRhsExports(rhs, module);
        } else if (lhs.type == "MemberExpression" && lhs.children.size() >= 2 && isModuleExports(lhs.children[0])) {
            const std::string key = propKey(lhs.children[1]);
            if (key.empty()) continue;
            std::string local = rhs.type == "Identifier" ? stringProp(rhs, "name") : std::string();
            if (local.empty()) local = key;
            module.exports[key] = symbolFor(module, local);
        }
    }
}

void ModuleResolver::applyRhsExports(const ASTNode& value, Module& module) {
    if (value.type == "ObjectExpression") {
        for (const ASTNode& prop : value.children) {
            if (prop.type != "Property" || prop.children.empty()) continue;
            const ASTNode& keyNode = prop.children[0];
            std::string key;
            if (keyNode.type == "Identifier") {
                key = stringProp(keyNode, "name");
            } else if (keyNode.type == "Literal") {
                key = stringProp(keyNode, "value");
            }
            if (key.empty()) continue;
            std::string local;
            if (prop.children.size() >= 2 && prop.children[1].type == "Identifier") {
                local = stringProp(prop.children[1], "name");
            }
            if (local.empty()) local = key;
            module.exports[key] = symbolFor(module, local);
        }
    } else if (value.type == "Identifier") {
        const std::string name = stringProp(value, "name");
        if (name.empty()) return;
        const std::string symbol = symbolFor(module, name);
        module.exports["default"] = symbol;
        module.exports[name] = symbol;
    }
}

std::string ModuleResolver::propKey(const ASTNode& node) {
    if (node.type == "Identifier") return stringProp(node, "name");
    if (node.type == "Literal") return stringProp(node, "value");
    return std::string();
}

bool ModuleResolver::isBuiltin(const std::string& specifier) {
    for (const char* const* name = builtins; *name != nullptr; ++name) {
        if (specifier.size() == std::strlen(*name) && specifier.compare(*name) == 0) return true;
    }
    return false;
}
