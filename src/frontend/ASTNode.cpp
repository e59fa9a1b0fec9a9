// Builds ASTNode trees from the parser's JSON.
//
// The child-key table below is the contract with every consumer of the tree:
// consumers find children by position and type, so the order of the keys in
// each row is the order of the children.
#include "frontend/ASTNode.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

using Document = std::shared_ptr<const json>;

// A static null value gives a default-constructed NodeJson something to point at for the whole
// run, so value_ is never null.
const json& nullJson() {
    static const json value;
    return value;
}

// How one child key is read.
enum class KeyKind {
    Object,   // the key holds one child object
    Array,    // the key holds an array of child objects
};

struct ChildKey {
    const char* key;
    KeyKind kind;
};

// How the children of one node type are chosen.
enum class RowKind {
    Keys,      // the listed keys, in order
    None,      // no children at all
    Template,  // quasis and expressions interleaved
};

// With RowKind::Keys, keys are read in order; None and Template rows leave keys empty.
struct Row {
    RowKind kind;
    std::vector<ChildKey> keys;
};

// Short aliases keep each table row on one line.
constexpr KeyKind O = KeyKind::Object;
constexpr KeyKind A = KeyKind::Array;

// Types listed together share one row; BinaryExpression, LogicalExpression and
// AssignmentExpression each get left, then right.
struct TableEntry {
    std::vector<const char*> types;
    Row row;
};

// The child-key table. Each node type appears in exactly one row.
const std::vector<TableEntry>& childKeyTable() {
    // A child is appended only for a key that holds a value of the listed kind, so an absent or
    // null key leaves no gap: a VariableDeclarator without init has one child, the id, and an
    // IfStatement without alternate has two.
    static const std::vector<TableEntry> table = {
        {{"Program"}, {RowKind::Keys, {{"body", A}}}},
        {{"VariableDeclaration"}, {RowKind::Keys, {{"declarations", A}}}},
        {{"VariableDeclarator"}, {RowKind::Keys, {{"id", O}, {"init", O}}}},
        {{"ExpressionStatement"}, {RowKind::Keys, {{"expression", O}}}},
        {{"CallExpression"}, {RowKind::Keys, {{"callee", O}, {"arguments", A}}}},
        {{"MemberExpression"}, {RowKind::Keys, {{"object", O}, {"property", O}}}},
        {{"BinaryExpression", "LogicalExpression", "AssignmentExpression"},
         {RowKind::Keys, {{"left", O}, {"right", O}}}},
        {{"UnaryExpression", "UpdateExpression"}, {RowKind::Keys, {{"argument", O}}}},
        {{"FunctionDeclaration", "FunctionExpression"},
         {RowKind::Keys, {{"id", O}, {"params", A}, {"body", O}}}},
        {{"ConditionalExpression"},
         {RowKind::Keys, {{"test", O}, {"consequent", O}, {"alternate", O}}}},
        {{"SequenceExpression"}, {RowKind::Keys, {{"expressions", A}}}},
        {{"ThisExpression"}, {RowKind::None, {}}},
        {{"TryStatement"}, {RowKind::Keys, {{"block", O}, {"handler", O}, {"finalizer", O}}}},
        {{"CatchClause"}, {RowKind::Keys, {{"param", O}, {"body", O}}}},
        {{"ThrowStatement"}, {RowKind::Keys, {{"argument", O}}}},
        {{"SwitchStatement"}, {RowKind::Keys, {{"discriminant", O}, {"cases", A}}}},
        {{"SwitchCase"}, {RowKind::Keys, {{"test", O}, {"consequent", A}}}},
        {{"DoWhileStatement"}, {RowKind::Keys, {{"body", O}, {"test", O}}}},
        {{"BreakStatement", "ContinueStatement"}, {RowKind::Keys, {{"label", O}}}},
        {{"LabeledStatement"}, {RowKind::Keys, {{"label", O}, {"body", O}}}},
        {{"EmptyStatement"}, {RowKind::None, {}}},
        {{"BlockStatement"}, {RowKind::Keys, {{"body", A}}}},
        {{"ReturnStatement"}, {RowKind::Keys, {{"argument", O}}}},
        {{"IfStatement"}, {RowKind::Keys, {{"test", O}, {"consequent", O}, {"alternate", O}}}},
        {{"WhileStatement"}, {RowKind::Keys, {{"test", O}, {"body", O}}}},
        {{"ForStatement"}, {RowKind::Keys, {{"init", O}, {"test", O}, {"update", O}, {"body", O}}}},
        {{"ObjectExpression", "ObjectPattern"}, {RowKind::Keys, {{"properties", A}}}},
        {{"Property"}, {RowKind::Keys, {{"key", O}, {"value", O}}}},
        {{"ArrayExpression"}, {RowKind::Keys, {{"elements", A}}}},
        {{"SpreadElement"}, {RowKind::Keys, {{"argument", O}}}},
        {{"ArrayPattern"}, {RowKind::Keys, {{"elements", A}}}},
        {{"RestElement"}, {RowKind::Keys, {{"argument", O}}}},
        {{"AssignmentPattern"}, {RowKind::Keys, {{"left", O}, {"right", O}}}},
        {{"ForOfStatement", "ForInStatement"},
         {RowKind::Keys, {{"left", O}, {"right", O}, {"body", O}}}},
        {{"ArrowFunctionExpression"}, {RowKind::Keys, {{"params", A}, {"body", O}}}},
        {{"TemplateLiteral"}, {RowKind::Template, {}}},
        {{"TemplateElement"}, {RowKind::None, {}}},
        {{"ClassDeclaration", "ClassExpression"},
         {RowKind::Keys, {{"id", O}, {"superClass", O}, {"body", O}}}},
        {{"ClassBody"}, {RowKind::Keys, {{"body", A}}}},
        {{"MethodDefinition"}, {RowKind::Keys, {{"key", O}, {"value", O}}}},
        {{"ImportExpression"}, {RowKind::Keys, {{"source", O}}}},
        {{"Identifier", "Literal"}, {RowKind::None, {}}},
    };
    return table;
}

// Node type -> its row, built once from the table.
const Row* findRow(const std::string& type) {
    // The index is built on the first call and holds pointers into the static table, which
    // outlives it.
    static const std::unordered_map<std::string, const Row*> index = [] {
        std::unordered_map<std::string, const Row*> map;
        for (const TableEntry& entry : childKeyTable()) {
            for (const char* type : entry.types) {
                map.emplace(type, &entry.row);  // the first row naming a type wins
            }
        }
        return map;
    }();
    auto it = index.find(type);
    return it == index.end() ? nullptr : it->second;
}

// Keys tried, in order, for node types the table does not name.
const char* const kFallbackKeys[] = {
    "body", "declarations", "expression", "argument", "consequent", "alternate", "callee",
    "arguments", "left", "right", "init", "id", "params",
};

ASTNode buildNode(const Document& document, const json& value);

// Quasi i is followed by expression i: `a${x}b${y}c`, with three quasis and two expressions, gives
// a, x, b, y, c. Expressions beyond the last quasi are dropped, and a missing or non-array list
// reads as empty.
void appendTemplateChildren(const Document& document, const json& value, ASTNode& node) {
    static const json kEmptyArray = json::array();
    auto quasisIt = value.find("quasis");
    auto exprsIt = value.find("expressions");
    const json& quasis = (quasisIt != value.end() && quasisIt->is_array()) ? *quasisIt : kEmptyArray;
    const json& exprs = (exprsIt != value.end() && exprsIt->is_array()) ? *exprsIt : kEmptyArray;
    for (size_t i = 0; i < quasis.size(); ++i) {
        // Entries that are not objects are skipped, which shifts the positions of the later
        // children.
        if (quasis[i].is_object()) {
            node.children.push_back(buildNode(document, quasis[i]));
        }
        if (i < exprs.size() && exprs[i].is_object()) {
            node.children.push_back(buildNode(document, exprs[i]));
        }
    }
}

// The node for `value`, an object inside `document`, and its subtree.
ASTNode buildNode(const Document& document, const json& value) {
    ASTNode node;
    // Each node keeps a reference to the shared document, so the JSON it points at lives as long
    // as any node of the tree.
    node.json = NodeJson(document, value);
    auto typeIt = value.find("type");
    // A missing or non-string type becomes "<unknown>", which has no row, so the fallback keys
    // apply.
    node.type = (typeIt != value.end() && typeIt->is_string()) ? typeIt->get<std::string>() : "<unknown>";

    const Row* row = findRow(node.type);
    if (row == nullptr) {
        for (const char* key : kFallbackKeys) {
            auto it = value.find(key);
            if (it == value.end()) continue;
            if (it->is_array()) {
                Parser::appendArray(document, value, key, node);
            } else if (it->is_object()) {
                Parser::appendObject(document, value, key, node);
            }
        }
        return node;
    }
    switch (row->kind) {
    case RowKind::None:
        break;
    case RowKind::Template:
        appendTemplateChildren(document, value, node);
        break;
    case RowKind::Keys:
        for (const ChildKey& key : row->keys) {
            if (key.kind == KeyKind::Array) {
                Parser::appendArray(document, value, key.key, node);
            } else {
                Parser::appendObject(document, value, key.key, node);
            }
        }
        break;
    }
    return node;
}

}  // namespace

// No document is held; reads see a null JSON value.
NodeJson::NodeJson() : value_(&nullJson()) {}

NodeJson::NodeJson(std::shared_ptr<const json> document, const json& value)
    : document_(std::move(document)), value_(&value) {}

// The value becomes a new document that only this node holds; value_ must be taken from own before
// the move empties it.
NodeJson& NodeJson::operator=(json value) {
    auto own = std::make_shared<json>(std::move(value));
    value_ = own.get();
    document_ = std::move(own);
    return *this;
}

// Copy-on-write: a node viewing a subtree, or a document that other nodes still reference (every
// node of one tree holds one), first copies its own value into a private document through
// operator=. Children built earlier keep pointing into the old document, so edits here never reach
// them.
json& NodeJson::edit() {
    // Our own copy is the whole document, and no other node shares it.
    if (!document_ || value_ != document_.get() || document_.use_count() != 1) {
        *this = json(*value_);
    }
    return const_cast<json&>(*value_);
}

// Copies `value` into a new document, so the tree does not depend on the caller's json staying
// alive.
ASTNode Parser::parseNode(const json& value) {
    return parseDocument(std::make_shared<const json>(value));
}

// Only an object can be a node; an array at the top, for example, throws with "array" in the
// message.
ASTNode Parser::parseDocument(std::shared_ptr<const json> document) {
    if (!document->is_object()) {
        throw std::runtime_error(std::string("Parser::parseNode: expected JSON object, got ") + document->type_name());
    }
    return buildNode(document, *document);
}

// Elements that are not objects, such as null holes in an ArrayExpression's elements, add no
// child.
void Parser::appendArray(const Document& document, const json& value, const char* key, ASTNode& node) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_array()) return;
    for (const json& element : *it) {
        if (element.is_object()) {
            node.children.push_back(buildNode(document, element));
        }
    }
}

// An absent or null value, as for an omitted init or alternate, adds nothing.
void Parser::appendObject(const Document& document, const json& value, const char* key, ASTNode& node) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_object()) return;
    node.children.push_back(buildNode(document, *it));
}
