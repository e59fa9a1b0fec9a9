// Shared helpers of the unit tests: a temporary folder, one bootstrapped
// engine per test process, and a compact rendering of syntax trees.
#pragma once

#include "frontend/ASTNode.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace zelm_test {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("zelm_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `rel` inside the folder, with '/' separators.
    std::string file(const std::string& rel) const { return (path_ / rel).generic_string(); }
    // Writes `text` to `rel` (creating folders) and returns its path.
    std::string write(const std::string& rel, const std::string& text) const {
        const std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << text;
        return p.generic_string();
    }

private:
    std::filesystem::path path_;
};

// The whole content of a file as bytes (empty when it cannot be read).
inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Switches the current folder for the lifetime of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// One engine per test process with the checkout's esprima.js and babel.min.js.
inline JSContext* engine() {
    static QjsGuard guard;
    static bool loaded = false;
    if (!loaded) {
        bootstrapQjs(guard.ctx, ZELM_SOURCE_DIR);
        loaded = true;
    }
    return guard.ctx;
}

// The syntax tree of `source` as the parser gives it (no transform).
inline ASTNode parseJs(const std::string& source) {
    const std::string text = ModuleResolver::parseScriptToAstJson(engine(), source, "<test>");
    return Parser::parseNode(nlohmann::json::parse(text));
}

// "Type(child child ...)", or just "Type" for a node without children.
inline std::string shape(const ASTNode& node) {
    std::string out = node.type;
    if (node.children.empty()) return out;
    out += "(";
    for (size_t i = 0; i < node.children.size(); ++i) {
        if (i) out += " ";
        out += shape(node.children[i]);
    }
    return out + ")";
}

// The first top-level statement of `source`, or its expression when it is an
// expression statement.
inline ASTNode firstStatement(const std::string& source) {
    ASTNode program = parseJs(source);
    if (program.children.empty()) throw std::runtime_error("no statement in: " + source);
    ASTNode stmt = program.children[0];
    if (stmt.type == "ExpressionStatement" && stmt.children.size() == 1) return stmt.children[0];
    return stmt;
}

}  // namespace zelm_test
