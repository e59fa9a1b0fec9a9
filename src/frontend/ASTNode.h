// Syntax tree of one module, built from the parser's JSON.
//
// Every node keeps two views: `children`, chosen per node type by a fixed
// table (absent and null children leave no entry, so positions shift), and
// `json`, the parser's complete object for the node, from which scalar
// properties ("name", "value", "operator", "computed", ...) are read.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct ASTNode {
    std::string type;              // the JSON "type", or "<unknown>"
    nlohmann::json json;           // full copy of the node's JSON object
    std::vector<ASTNode> children; // ordered child nodes (see Parser)
};

class Parser {
public:
    // Builds the node for `value` and its whole subtree. Throws
    // std::runtime_error when `value` is not a JSON object.
    static ASTNode parseNode(const nlohmann::json& value);

    // Appends parseNode of every object element of the array at `key`.
    static void appendArray(const nlohmann::json& value, const char* key, ASTNode& node);
    // Appends parseNode of the object at `key`, if it is one.
    static void appendObject(const nlohmann::json& value, const char* key, ASTNode& node);
};
