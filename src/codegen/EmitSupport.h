// Small helpers shared by the code generator's sources (not part of CEmitter's interface).
#pragma once

#include "frontend/ASTNode.h"

#include <string>
#include <utility>

namespace emit_support {

// The source line of a node, when the parser recorded one (identifiers, statements, declarations); else 0.
inline int lineOf(const ASTNode& node) {
    if (!node.json.is_object()) return 0;
    auto it = node.json.find("line");
    return it != node.json.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// Indent of a statement at `level`: four spaces per level.
inline std::string ind(int level) { return std::string(static_cast<size_t>(level) * 4, ' '); }

// The string property `key` of a node's JSON, or `fallback`.
inline std::string jsonString(const ASTNode& node, const char* key, const std::string& fallback = "") {
    if (node.json.is_object()) {
        auto it = node.json.find(key);
        if (it != node.json.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

// Whether the boolean property `key` of a node's JSON is true ("computed", "prefix").
inline bool jsonTrue(const ASTNode& node, const char* key) {
    if (!node.json.is_object()) return false;
    auto it = node.json.find(key);
    return it != node.json.end() && it->is_boolean() && it->get<bool>();
}

// A node's "name", or "" (identName gives "<anon>" instead).
inline std::string jsonName(const ASTNode& node) { return jsonString(node, "name"); }

// A runtime operation `JsValue fn(JsValue, JsValue)` on two borrowed values: the binary operators,
// js_obj_get and js_delete (CEmitter-expr.cpp).
bool isValuePairOp(const std::string& fn);

// Puts a field back to its value at construction when the scope ends, also
// when an emitter throws half way.
template <typename T>
class Restore {
public:
    explicit Restore(T& field) : field_(field), saved_(field) {}
    Restore(T& field, T value) : field_(field), saved_(field) { field_ = std::move(value); }
    ~Restore() { field_ = std::move(saved_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& field_;
    T saved_;
};

// A function node: its statements, parameters and names are its own.
inline bool isFunctionNode(const ASTNode& node) {
    return node.type == "FunctionDeclaration" || node.type == "FunctionExpression" ||
           node.type == "ArrowFunctionExpression";
}

}  // namespace emit_support
