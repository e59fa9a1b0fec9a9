// What the ahead-of-time part of a program may not do: the hybrid build's
// checks on the module graph, and the dynamic-import pre-scan that every
// build runs on each module's raw text.
#include "frontend/ModuleResolver.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string npmContaminationMessage(const std::string& specifier, const std::string& modulePath) {
    return "\u274C Zelm Build Error: NPM Contamination\nYou attempted to import \"" + specifier +
           "\" inside an AOT file (" + modulePath +
           ").\nThe Fix: The AOT core only supports relative local files (e.g., ./math.js). "
           "Move all NPM dependencies to your src/island.js file.";
}

std::string dynamicExecutionMessage(const std::string& modulePath) {
    return "\u274C Zelm Build Error: Dynamic Execution\nYou used a dynamic execution command in an AOT file (" +
           modulePath +
           "). Ahead-Of-Time compilers cannot guess what code will run at runtime.\n"
           "The Fix: Move this logic to the QuickJS island, or rewrite it using static logic.";
}

std::string nameOf(const ASTNode& node) {
    auto it = node.json.find("name");
    return (it != node.json.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

bool isIdentifierNamed(const ASTNode& node, const char* name) {
    return node.type == "Identifier" && nameOf(node) == name;
}

bool isRelativeSpecifier(const std::string& spec) {
    return (spec.size() > 1 && spec.compare(0, 2, "./") == 0) || spec.compare(0, 3, "../") == 0;
}

// ASCII letters, digits, '_' and '$': the bytes that join "import" to a longer word.
bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool isSpaceByte(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isQuoteByte(unsigned char c) {
    return c == '\'' || c == '"' || c == '`';
}

}  // namespace

void ModuleResolver::validateHybridAotGraph(const std::vector<Module>& modules) {
    for (const Module& module : modules) {
        std::vector<std::string> specifiers;
        scanRequires(module.ast, specifiers);
        for (const std::string& spec : specifiers) {
            if (isRelativeSpecifier(spec) || isBuiltin(spec)) continue;
            throw std::runtime_error(npmContaminationMessage(spec, module.path));
        }
        scanHybridAotDynamicExecution(module.ast, module.path);
    }
}

void ModuleResolver::scanHybridAotDynamicExecution(const ASTNode& node, const std::string& modulePath) {
    if (node.type == "CallExpression" && !node.children.empty()) {
        const ASTNode& callee = node.children[0];
        if (isIdentifierNamed(callee, "eval")) {
            throw std::runtime_error(dynamicExecutionMessage(modulePath));
        }
        // obj.eval(...) and obj[eval](...); obj["eval"](...) has a Literal key and passes.
        if (callee.type == "MemberExpression" && callee.children.size() >= 2 &&
            isIdentifierNamed(callee.children[1], "eval")) {
            throw std::runtime_error(dynamicExecutionMessage(modulePath));
        }
    } else if (node.type == "ImportExpression") {
        bool literalSource = false;
        if (!node.children.empty() && node.children[0].type == "Literal") {
            auto value = node.children[0].json.find("value");
            literalSource = value != node.children[0].json.end() && value->is_string();
        }
        if (!literalSource) {
            throw std::runtime_error(dynamicExecutionMessage(modulePath));
        }
    }
    for (const ASTNode& child : node.children) {
        scanHybridAotDynamicExecution(child, modulePath);
    }
}

// One forward pass over the bytes: comments and quoted texts are skipped, and
// every "import" word followed by "(" must be followed by a quote. Regular
// expression literals are not recognised. Allocates nothing unless it fails.
void ModuleResolver::roughValidateDynamicImportSource(const std::string& source, const std::string& modulePath) {
    auto fail = [&modulePath]() { throw std::runtime_error(dynamicExecutionMessage(modulePath)); };

    const char* text = source.data();
    const size_t n = source.size();
    bool inLineComment = false;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (inLineComment) {
            if (c == '\n') inLineComment = false;
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            inLineComment = true;
            i += 2;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t close = source.find("*/", i + 2);
            if (close == std::string::npos) return;
            i = close + 2;
            continue;
        }
        if (isQuoteByte(c)) {
            // A backslash escapes the byte after it, so an odd run of
            // backslashes escapes the quote that follows it.
            size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(text[j]) != c) {
                j += text[j] == '\\' ? 2 : 1;
            }
            if (j >= n) return;
            i = j + 1;
            continue;
        }

        // The word test: "import" standing alone, then optional white space.
        if (c == 'i' && i + 6 < n && source.compare(i, 6, "import") == 0 &&
            (i == 0 || !isWordByte(static_cast<unsigned char>(text[i - 1]))) &&
            !isWordByte(static_cast<unsigned char>(text[i + 6]))) {
            size_t k = i + 6;
            while (k < n && isSpaceByte(static_cast<unsigned char>(text[k]))) ++k;
            if (k < n && text[k] == '(') {
                ++k;
                while (k < n && isSpaceByte(static_cast<unsigned char>(text[k]))) ++k;
                if (k >= n || !isQuoteByte(static_cast<unsigned char>(text[k]))) fail();
            }
        }
        ++i;
    }
}
