// Syntax tree of one module, built from the parser's JSON.
//
// Every node keeps two views: `children`, chosen per node type by a fixed
// table (absent and null children leave no entry, so positions shift), and
// `json`, the parser's complete object for the node, from which scalar
// properties ("name", "value", "operator", "computed", ...) are read.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A node's JSON object. Building a tree copies no JSON: every node views its
// object inside the one document that the whole tree was built from, and
// copies of a tree share that document. Reading goes through const access;
// a node whose JSON is changed (non-const operator[], erase, assignment)
// first gets its own copy, so a change never shows in another node or tree.
// Read trees through const references: the non-const operator[] copies the
// node's JSON the first time it is used.
class NodeJson {
public:
    using json = nlohmann::json;
    using const_iterator = json::const_iterator;

    NodeJson();  // null, like a default-constructed JSON value
    NodeJson(std::shared_ptr<const json> document, const json& value);
    NodeJson& operator=(json value);

    const json& view() const { return *value_; }
    operator const json&() const { return *value_; }

    bool is_object() const { return value_->is_object(); }
    bool is_array() const { return value_->is_array(); }
    bool is_null() const { return value_->is_null(); }
    bool is_string() const { return value_->is_string(); }
    bool is_boolean() const { return value_->is_boolean(); }
    bool is_number() const { return value_->is_number(); }
    const char* type_name() const { return value_->type_name(); }
    bool contains(const std::string& key) const { return value_->contains(key); }
    const_iterator find(const std::string& key) const { return value_->find(key); }
    const_iterator begin() const { return value_->cbegin(); }
    const_iterator end() const { return value_->cend(); }
    std::size_t size() const { return value_->size(); }
    const json& at(const std::string& key) const { return value_->at(key); }
    const json& operator[](const char* key) const { return (*value_)[key]; }
    const json& operator[](const std::string& key) const { return (*value_)[key]; }
    std::string dump() const { return value_->dump(); }
    template <typename T>
    T get() const { return value_->get<T>(); }
    template <typename T>
    T value(const std::string& key, const T& fallback) const { return value_->value(key, fallback); }
    std::string value(const std::string& key, const char* fallback) const { return value_->value(key, fallback); }

    json& operator[](const char* key) { return edit()[key]; }
    json& operator[](const std::string& key) { return edit()[key]; }
    std::size_t erase(const std::string& key) { return edit().erase(key); }
    // This node's own copy of its JSON, made on first use.
    json& edit();

private:
    std::shared_ptr<const json> document_;
    const json* value_;
};

struct ASTNode {
    std::string type;              // the JSON "type", or "<unknown>"
    NodeJson json;                 // the node's whole JSON object, subtree included
    std::vector<ASTNode> children; // ordered child nodes (see Parser)
};

class Parser {
public:
    // Builds the node for `value` and its whole subtree (the tree keeps one
    // copy of `value`). Throws std::runtime_error when `value` is not a JSON
    // object.
    static ASTNode parseNode(const nlohmann::json& value);
    // The same for a document that the tree then shares.
    static ASTNode parseDocument(std::shared_ptr<const nlohmann::json> document);

    // Appends the node of every object element of the array at `key` of
    // `value`, which lies inside `document`.
    static void appendArray(const std::shared_ptr<const nlohmann::json>& document, const nlohmann::json& value,
                            const char* key, ASTNode& node);
    // Appends the node of the object at `key`, if it is one.
    static void appendObject(const std::shared_ptr<const nlohmann::json>& document, const nlohmann::json& value,
                             const char* key, ASTNode& node);
};
