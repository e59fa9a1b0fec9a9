// Scope analysis: declarations per function, captured names, undeclared names.
//
// Two walks per function. The first collects what the function declares at
// function level (hoisting); the second walks the code with a stack of
// frames (function level, blocks, catch clauses, the self name of a named
// function expression) and resolves every reference. A reference that finds
// its declaration in an enclosing function marks that name as a cell of the
// declaring function and as a capture of every function in between.
#include "codegen/ScopeAnalysis.h"
#include "codegen/EmitSupport.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Reads the string "name" property and returns "" when the JSON is not an object, lacks the key or
// holds a non-string, so callers test for emptiness rather than presence.
std::string nameOf(const ASTNode& node) {
    if (node.json.is_object()) {
        auto it = node.json.find("name");
        if (it != node.json.end() && it->is_string()) return it->get<std::string>();
    }
    return "";
}

// Only a real JSON `true` counts: a missing key, non-object JSON or a truthy non-boolean such as 1
// all give false.
bool jsonFlag(const ASTNode& node, const char* key) {
    if (!node.json.is_object()) return false;
    auto it = node.json.find(key);
    return it != node.json.end() && it->is_boolean() && it->get<bool>();
}

// Gives "" for anything but a string, so comparisons against "kind", "operator", "directive" or a
// literal's "value" quietly fail on a number or a missing key.
std::string jsonText(const ASTNode& node, const char* key) {
    if (!node.json.is_object()) return "";
    auto it = node.json.find(key);
    return it != node.json.end() && it->is_string() ? it->get<std::string>() : "";
}

// Used to ask whether a function or class carries a name node, which decides whether its
// children[0] is that name or already a parameter or heritage expression.
bool jsonHasObject(const ASTNode& node, const char* key) {
    if (!node.json.is_object()) return false;
    auto it = node.json.find(key);
    return it != node.json.end() && it->is_object();
}

using emit_support::isFunctionNode;

// The parts of a function node: its own name node (declarations and named
// expressions), its parameter nodes and its body.
struct FunctionParts {
    const ASTNode* id = nullptr;
    std::vector<const ASTNode*> params;
    const ASTNode* body = nullptr;
};

// Splits the children by position. An arrow has no id and its last child is the body. Other
// functions take the id first when present and the last child as body only if it is a
// BlockStatement. Example: `function f(a, b) {}` with children [f, a, b, Block] gives id f, params
// [a, b], body Block; `x => x + 1` gives params [x] and the BinaryExpression as body.
FunctionParts partsOf(const ASTNode& fn) {
    FunctionParts p;
    size_t start = 0, end = fn.children.size();
    if (fn.type == "ArrowFunctionExpression") {
        if (end > 0) p.body = &fn.children[--end];
    } else {
        // A FunctionDeclaration whose JSON is not an object is taken to have its name node first;
        // the expression kinds need the id shown in the JSON.
        bool hasId = fn.type == "FunctionDeclaration" ? jsonHasObject(fn, "id") || !fn.json.is_object()
                                                      : jsonHasObject(fn, "id");
        if (hasId && !fn.children.empty()) p.id = &fn.children[start++];
        // When the last child is not a block, every remaining child is a parameter and body stays
        // null.
        if (end > start && fn.children[end - 1].type == "BlockStatement") p.body = &fn.children[--end];
    }
    for (size_t i = start; i < end; ++i) p.params.push_back(&fn.children[i]);
    return p;
}

// The names a binding pattern binds.
void boundNames(const ASTNode& pattern, std::vector<std::string>& out) {
    // Recurses to the identifiers a pattern binds; other node types add nothing. Example: `{a, b:
    // [c = 1, ...d]}` yields a, c, d, since only the target of a default or rest element is
    // followed, never its default value.
    const std::string& t = pattern.type;
    if (t == "Identifier") {
        std::string n = nameOf(pattern);
        if (!n.empty()) out.push_back(n);
    } else if (t == "ObjectPattern") {
        for (const ASTNode& prop : pattern.children) {
            if (prop.type == "RestElement") {
                boundNames(prop, out);
            } else if (prop.type == "Property" && !prop.children.empty()) {
                // The last child is the value pattern; the key (first child) binds nothing, so
                // `{k: v}` binds only v.
                boundNames(prop.children.back(), out);
            }
        }
    } else if (t == "ArrayPattern") {
        for (const ASTNode& e : pattern.children) boundNames(e, out);
    } else if ((t == "AssignmentPattern" || t == "RestElement") && !pattern.children.empty()) {
        boundNames(pattern.children[0], out);
    }
}

// Linear search, so the list keeps first-seen order with no duplicates.
void addUnique(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// The names that a function's own code assigns (not the code of functions inside it) and that its
// body's function declarations bind.
void collectOwnAssigned(const ASTNode& node, std::set<std::string>& out) {
    // Unlike ScopeAnalysis::assigns, this stops at nested function nodes. A nested declaration's
    // own name still counts, because declaring it binds that name in this function.
    std::vector<std::string> names;
    ScopeAnalysis::namesAssignedBy(node, names);
    out.insert(names.begin(), names.end());
    for (const ASTNode& c : node.children) {
        if (isFunctionNode(c)) {
            // children[0] of a declaration is its name node.
            if (c.type == "FunctionDeclaration" && !c.children.empty()) {
                std::vector<std::string> id;
                boundNames(c.children[0], id);
                out.insert(id.begin(), id.end());
            }
            continue;
        }
        collectOwnAssigned(c, out);
    }
}

bool isStrictDirective(const ASTNode& stmt) {
    return stmt.type == "ExpressionStatement" && jsonText(stmt, "directive") == "use strict";
}

// Scans only the directive prologue. It stops at the first statement that is not an
// ExpressionStatement carrying a "directive" key, so a "use strict" after other code has no
// effect. Example: ["use asm"; "use strict"; x()] gives true.
bool bodyIsStrict(const ASTNode& body) {
    for (const ASTNode& s : body.children) {
        if (s.type != "ExpressionStatement" || !s.json.is_object() || !s.json.contains("directive")) break;
        if (isStrictDirective(s)) return true;
    }
    return false;
}

// std::binary_search with strcmp order, so each array passed in must be sorted bytewise. An entry
// out of order may go unfound.
bool inSortedList(const char* const* begin, const char* const* end, const std::string& name) {
    auto less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    return std::binary_search(begin, end, name.c_str(), less);
}

// Names the runtime supplies besides the built-ins of js_globals.h (the generated list below), sorted
// bytewise for binary search.
constexpr const char* kRuntimeNames[] = {
    "Buffer",  "JSON",   "Math",    "Object",     "Zelm",   "__dirname", "__filename", "console",
    "eval",    "exports", "global", "globalThis", "module", "process",   "require",
};

// The built-ins that the runtime supplies under their own names (generated from js_globals.h), sorted.
constexpr const char* kRuntimeValueNames[] = {
#include "codegen/RuntimeGlobals.inc"
};

// Kept in bytewise order, with upper case before lower case, for inSortedList; isWellKnownGlobal
// consults it.
constexpr const char* kWellKnownGlobals[] = {
    "AbortController", "AggregateError", "ArrayBuffer", "Atomics", "BigInt", "BigInt64Array", "BigUint64Array",
    "DataView", "FinalizationRegistry", "Float32Array", "Float64Array", "Int16Array", "Int32Array", "Int8Array",
    "Intl", "Iterator", "Promise", "Proxy", "SharedArrayBuffer", "TextDecoder", "TextEncoder", "URL",
    "URLSearchParams", "Uint16Array", "Uint32Array", "Uint8Array", "Uint8ClampedArray", "WeakRef", "WebAssembly",
    "clearImmediate", "define", "document", "escape", "fetch", "location", "navigator", "performance",
    "queueMicrotask", "self", "setImmediate", "structuredClone", "unescape", "window",
};

}  // namespace

// The names that one node assigns (=, op=, ++, --, a var with an initialiser, a for-in/of head).
void ScopeAnalysis::namesAssignedBy(const ASTNode& node, std::vector<std::string>& names) {
    // Chooses the assigned target: the first child of an assignment, update or for-in/of head, and
    // of a VariableDeclarator only when it has an initialiser. So `var x;` assigns nothing, while
    // `var x = 1` assigns x.
    const std::string& t = node.type;
    const ASTNode* target = nullptr;
    if ((t == "AssignmentExpression" || t == "UpdateExpression") && !node.children.empty())
        target = &node.children[0];
    else if (t == "VariableDeclarator" && node.children.size() > 1)
        target = &node.children[0];
    else if ((t == "ForInStatement" || t == "ForOfStatement") && !node.children.empty())
        target = &node.children[0];
    if (!target) return;
    if (target->type == "VariableDeclaration") {
        // A declaration in a for-in/of head lists every declarator's names: `for (const [a, b] of
        // xs)` gives a and b.
        for (const ASTNode& d : target->children)
            if (!d.children.empty()) boundNames(d.children[0], names);
    } else {
        boundNames(*target, names);
    }
}

// Searches the whole subtree, nested functions included, and stops at the first match.
bool ScopeAnalysis::assigns(const ASTNode& node, const std::string& name) {
    std::vector<std::string> names;
    namesAssignedBy(node, names);
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    for (const ASTNode& c : node.children)
        if (assigns(c, name)) return true;
    return false;
}

// Covers both the hand-written list and the generated value list.
bool ScopeAnalysis::isRuntimeName(const std::string& name) {
    return inSortedList(std::begin(kRuntimeNames), std::end(kRuntimeNames), name) || isRuntimeValueName(name);
}

bool ScopeAnalysis::isRuntimeValueName(const std::string& name) {
    return inSortedList(std::begin(kRuntimeValueNames), std::end(kRuntimeValueNames), name);
}

bool ScopeAnalysis::isWellKnownGlobal(const std::string& name) {
    return inSortedList(std::begin(kWellKnownGlobals), std::end(kWellKnownGlobals), name);
}

// Drops every analysis result. analyzeModule resets assignedNames_ and assignCounts_ itself.
void ScopeAnalysis::clear() {
    scopes_.clear();
    // byNode_ maps nodes to scopes held in scopes_, so the two are cleared together.
    byNode_.clear();
    decls_.clear();
    frames_.clear();
    current_ = nullptr;
    globalRefs_.clear();
    ownLocalRefs_.clear();
    moduleRefs_.clear();
    blockFunctions_.clear();
    undeclared_.clear();
    inferredNames_.clear();
}

// Null for any node that was not analysed as a function or Program.
const FunctionScope* ScopeAnalysis::function(const ASTNode& node) const {
    auto it = byNode_.find(&node);
    return it == byNode_.end() ? nullptr : it->second;
}

// An empty string means no name was inferred for that function node.
std::string ScopeAnalysis::inferredName(const ASTNode& fn) const {
    auto it = inferredNames_.find(&fn);
    return it == inferredNames_.end() ? std::string() : it->second;
}

// Null when the block declares no functions. The pointer refers into blockFunctions_ itself.
const std::vector<const ASTNode*>* ScopeAnalysis::blockFunctions(const ASTNode& block) const {
    auto it = blockFunctions_.find(&block);
    return it == blockFunctions_.end() ? nullptr : &it->second;
}

// Registers the scope under its node so function() can find it after the walk. The parent is null
// only for the Program.
FunctionScope& ScopeAnalysis::newScope(const ASTNode& node, FunctionScope* parent) {
    scopes_.emplace_back();
    FunctionScope& fs = scopes_.back();
    fs.node = &node;
    fs.parent = parent;
    byNode_[&node] = &fs;
    return fs;
}

// A second declaration of the same name in one frame replaces the map entry, so the newest Decl
// wins; the frame stores a pointer to the Decl kept in decls_.
void ScopeAnalysis::declare(Frame& frame, const std::string& name, FunctionScope* owner, bool moduleLevel,
                            bool isArguments, bool isSelf) {
    decls_.push_back({name, owner, moduleLevel, isArguments, isSelf});
    frame.names[name] = &decls_.back();
}

// Function-level declarations below `node`, which stands in `container` (a
// function body, a Program, a block or a switch case). `direct` is set while
// `node` is a statement of the function body itself.
void ScopeAnalysis::collectFunctionLevel(const ASTNode& node, const ASTNode& container, FunctionScope& fs,
                                         bool direct, std::map<std::string, const ASTNode*>& declared) {
    // Never descends into nested function or class bodies. A FunctionDeclaration's name is always
    // hoisted to function level and recorded in `declared`. Declarations directly in the body go
    // into fs.functions; nested ones are filed under their container so the emitter can place them
    // at that block's start.
    const std::string& t = node.type;
    if (t == "FunctionDeclaration") {
        FunctionParts p = partsOf(node);
        if (p.id) {
            addUnique(fs.hoisted, nameOf(*p.id));
            declared[nameOf(*p.id)] = &node;
        }
        if (direct)
            fs.functions.push_back(&node);
        else
            blockFunctions_[&container].push_back(&node);
        return;
    }
    if (t == "FunctionExpression" || t == "ArrowFunctionExpression" || t == "ClassExpression") return;
    if (t == "ClassDeclaration") {
        // Only a class directly in the body is hoisted here; one inside a nested block is declared
        // by pushBlockFrame instead.
        if (direct && jsonHasObject(node, "id") && !node.children.empty()) addUnique(fs.hoisted, nameOf(node.children[0]));
        return;
    }
    if (t == "VariableDeclaration") {
        std::string kind = jsonText(node, "kind");
        // A `var` anywhere is function-level; let and const only when they stand directly in the
        // body, where they share the function frame. Example: the body `{ let x; var y; }` hoists
        // only y.
        if (kind == "var" || direct) {
            std::vector<std::string> names;
            for (const ASTNode& d : node.children)
                if (d.type == "VariableDeclarator" && !d.children.empty()) boundNames(d.children[0], names);
            for (const std::string& n : names) addUnique(fs.hoisted, n);
        }
        return;  // initialisers hold no declarations of this function
    }
    // Statements with statement lists of their own are new containers.
    if (t == "BlockStatement" || t == "SwitchCase") {
        for (const ASTNode& c : node.children) collectFunctionLevel(c, node, fs, false, declared);
        return;
    }
    // Other statements (if, try, loops, labels) keep the current container. `if (c) function f()
    // {}` with no braces is filed under the enclosing container with direct false.
    for (const ASTNode& c : node.children) collectFunctionLevel(c, container, fs, false, declared);
}

// Names that something assigns (=, op=, ++, --, a var with an initialiser, a for-in/of head).
void ScopeAnalysis::collectAssigned(const ASTNode& node) {
    std::vector<std::string> names;
    namesAssignedBy(node, names);
    assignedNames_.insert(names.begin(), names.end());
    for (const std::string& n : names) ++assignCounts_[n];
    for (const ASTNode& c : node.children) collectAssigned(c);
}

// ---------------------------------------------------------------------------
// The walk

void ScopeAnalysis::analyzeModule(const ASTNode& program, bool globals) {
    // Assignments are collected first because resolve consults assignedNames_ during the walk.
    // Hoisted names are declared with moduleLevel set, so references to them land in moduleRefs_
    // and never become cells.
    globals_ = globals;
    undeclared_.clear();
    frames_.clear();
    assignedNames_.clear();
    assignCounts_.clear();
    collectAssigned(program);
    FunctionScope& fs = newScope(program, nullptr);
    fs.isProgram = true;
    std::map<std::string, const ASTNode*> declared;
    for (const ASTNode& stmt : program.children) collectFunctionLevel(stmt, program, fs, true, declared);
    frames_.push_back({{}, &fs});
    for (const std::string& n : fs.hoisted) declare(frames_.back(), n, &fs, true);
    current_ = &fs;
    // The statements are walked directly rather than through walkStatements, so top-level let and
    // const, already in the Program frame, stay module-level.
    for (const ASTNode& stmt : program.children) walk(stmt);
    // Only the frames and the current scope go; scopes and result maps remain for the emitter.
    frames_.clear();
    current_ = nullptr;
}

// Order matters here: the self-name frame goes below the function frame so parameters and locals
// shadow it. Then arguments, parameters and hoisted names are declared before anything is walked,
// and current_ and the frame depth are restored at the end.
void ScopeAnalysis::walkFunction(const ASTNode& fn) {
    FunctionScope* outer = current_;
    FunctionScope& fs = newScope(fn, outer);
    fs.isArrow = fn.type == "ArrowFunctionExpression";
    FunctionParts p = partsOf(fn);
    // Strictness is inherited from an enclosing non-Program function, or taken from the function's
    // own directive prologue.
    fs.strict = (outer && !outer->isProgram && outer->strict) || (p.body && p.body->type == "BlockStatement" &&
                                                                  bodyIsStrict(*p.body));
    size_t depth = frames_.size();
    // A named function expression sees its own name, unless its parameters or
    // locals use the name.
    if (fn.type == "FunctionExpression" && p.id) {
        fs.selfName = nameOf(*p.id);
        // A separate frame, so a parameter or local of the same name shadows the self name.
        frames_.push_back({{}, &fs});
        declare(frames_.back(), fs.selfName, &fs, false, false, true);
    }
    for (const ASTNode* param : p.params) {
        std::vector<std::string> names;
        boundNames(*param, names);
        for (const std::string& n : names) addUnique(fs.params, n);
    }
    std::map<std::string, const ASTNode*> declared;
    if (p.body && p.body->type == "BlockStatement")
        for (const ASTNode& stmt : p.body->children) collectFunctionLevel(stmt, *p.body, fs, true, declared);
    frames_.push_back({{}, &fs});
    Frame& frame = frames_.back();
    collectOwnAssigned(fn, fs.assigned);
    // Arrows declare no `arguments`, so a reference inside one resolves to the enclosing
    // function's, which then reads arguments and gains a cell.
    if (!fs.isArrow) declare(frame, "arguments", &fs, false, true);
    // Parameters are declared after `arguments`, so a parameter named arguments replaces it in the
    // frame.
    for (const std::string& n : fs.params) declare(frame, n, &fs, false);
    std::vector<std::string> hoisted;
    // Hoisted names that are also parameters are dropped, so `function f(x) { var x; }` keeps x
    // once, as a parameter.
    for (const std::string& n : fs.hoisted)
        if (std::find(fs.params.begin(), fs.params.end(), n) == fs.params.end()) hoisted.push_back(n);
    fs.hoisted = hoisted;
    for (const std::string& n : fs.hoisted) {
        declare(frame, n, &fs, false);
        auto fn = declared.find(n);
        // Links the Decl to its FunctionDeclaration node, which enables the self-call case in
        // resolve.
        if (fn != declared.end()) frame.names[n]->function = fn->second;
    }

    current_ = &fs;
    // Parameter names are not resolved, but defaults and computed keys are walked inside the new
    // function's scope.
    for (const ASTNode* param : p.params) walkPattern(*param, true);
    if (p.body && p.body->type == "BlockStatement") {
        for (const ASTNode& stmt : p.body->children) walk(stmt);
    } else if (p.body) {
        walk(*p.body);
    }
    current_ = outer;
    // The resize also pops the self-name frame.
    frames_.resize(depth);
}

// A block frame with the let, const and class names that stand directly in `container`.
void ScopeAnalysis::pushBlockFrame(const ASTNode& container) {
    // The frame belongs to the current function. Its lexical names are declared before any
    // statement is walked, so a reference earlier in the block still finds the block binding. All
    // cases of a switch share one frame.
    frames_.push_back({{}, current_});
    Frame& frame = frames_.back();
    auto declareLexical = [&](const ASTNode& stmt) {
        if (stmt.type == "VariableDeclaration" && jsonText(stmt, "kind") != "var") {
            std::vector<std::string> names;
            for (const ASTNode& d : stmt.children)
                if (d.type == "VariableDeclarator" && !d.children.empty()) boundNames(d.children[0], names);
            for (const std::string& n : names) declare(frame, n, current_, false);
        } else if (stmt.type == "ClassDeclaration" && jsonHasObject(stmt, "id") && !stmt.children.empty()) {
            declare(frame, nameOf(stmt.children[0]), current_, false);
        }
    };
    if (container.type == "SwitchStatement") {
        for (const ASTNode& c : container.children)
            if (c.type == "SwitchCase")
                for (const ASTNode& s : c.children) declareLexical(s);
    } else {
        for (const ASTNode& s : container.children) declareLexical(s);
    }
    // Block names of a module's top level are still module-level names when
    // nothing encloses them but the Program.
}

void ScopeAnalysis::walkStatements(const ASTNode& container) {
    size_t depth = frames_.size();
    pushBlockFrame(container);
    for (const ASTNode& c : container.children) walk(c);
    frames_.resize(depth);
}

// The defaults and computed keys of a pattern are expressions. The names of
// a binding pattern are declarations (already in their frames); those of an
// assignment target are references.
void ScopeAnalysis::walkPattern(const ASTNode& pattern, bool binding) {
    const std::string& t = pattern.type;
    if (t == "Identifier") {
        if (!binding) resolve(pattern, false);
    } else if (t == "ObjectPattern") {
        for (const ASTNode& prop : pattern.children) {
            if (prop.type == "Property" && !prop.children.empty()) {
                // A computed key is children[0] and is code; the value pattern is the last child.
                if (jsonFlag(prop, "computed") && prop.children.size() > 1) walk(prop.children[0]);
                walkPattern(prop.children.back(), binding);
            } else {
                // Rest elements and any other child of an object pattern.
                walkPattern(prop, binding);
            }
        }
    } else if (t == "ArrayPattern") {
        for (const ASTNode& e : pattern.children) walkPattern(e, binding);
    } else if (t == "RestElement" && !pattern.children.empty()) {
        walkPattern(pattern.children[0], binding);
    } else if (t == "AssignmentPattern" && pattern.children.size() >= 2) {
        walkPattern(pattern.children[0], binding);
        walk(pattern.children[1]);
    } else if (!binding) {
        walk(pattern);
    }
}

void ScopeAnalysis::walk(const ASTNode& node) {
    const std::string& t = node.type;
    if (t == "Identifier") {
        resolve(node, false);
        return;
    }
    if (isFunctionNode(node)) {
        walkFunction(node);
        return;
    }
    if (t == "MemberExpression") {
        // In a non-computed `a.b`, only `a` is walked; `b` is a property name, not a reference.
        if (!node.children.empty()) walk(node.children[0]);
        if (node.children.size() > 1 && jsonFlag(node, "computed")) walk(node.children[1]);
        return;
    }
    if (t == "Property" && node.children.size() > 1 && !jsonFlag(node, "computed")) {
        // { k: function () {} } is named k; an accessor { get k() {} } is named "get k".
        const ASTNode& key = node.children[0];
        // A literal key gives a name only when its value is a string, so `{ 1: function () {} }`
        // infers nothing. Example: `{ get size() {} }` gives "get size".
        std::string name = key.type == "Identifier" ? nameOf(key) : jsonText(key, "value");
        const std::string kind = jsonText(node, "kind");
        if (!name.empty() && (kind == "get" || kind == "set")) name = kind + " " + name;
        nameAnonymous(node.children[1], name);
    }
    // Falls through from the naming step above. A non-computed key is not walked, so the key of
    // `{a: 1}` is never resolved.
    if (t == "Property" || t == "MethodDefinition") {
        if (node.children.size() > 1 && jsonFlag(node, "computed")) walk(node.children[0]);
        if (!node.children.empty()) walk(node.children.back());
        return;
    }
    if (t == "LabeledStatement") {
        // children[0] is the label, which is not a variable.
        if (node.children.size() > 1) walk(node.children[1]);
        return;
    }
    if (t == "ThisExpression") {
        // Recorded on the innermost scope, arrows included.
        if (current_) current_->readsThis = true;
        return;
    }
    if (t == "BreakStatement" || t == "ContinueStatement" || t == "Literal" ||
        t == "TemplateElement" || t == "MetaProperty") {
        return;
    }
    // `typeof x` resolves x with underTypeof set, so an undeclared x is recorded with that flag.
    if (t == "UnaryExpression" && jsonText(node, "operator") == "typeof" && !node.children.empty() &&
        node.children[0].type == "Identifier") {
        resolve(node.children[0], true);
        return;
    }
    if (t == "VariableDeclaration") {
        for (const ASTNode& d : node.children) {
            if (d.type != "VariableDeclarator" || d.children.empty()) continue;
            walkPattern(d.children[0], true);
            if (d.children.size() > 1) {
                // Only a plain identifier names the value: `var f = () => 1` gives "f", while a
                // destructuring declarator names nothing.
                if (d.children[0].type == "Identifier") nameAnonymous(d.children[1], nameOf(d.children[0]));
                walk(d.children[1]);
            }
        }
        return;
    }
    if (t == "AssignmentExpression") {
        // Only plain `=` names the value, so `x = () => 1` names it x, while `x ||= () => 1` does
        // not.
        if (node.children.size() > 1 && node.children[0].type == "Identifier" && jsonText(node, "operator") == "=")
            nameAnonymous(node.children[1], nameOf(node.children[0]));
        if (!node.children.empty()) walkPattern(node.children[0], false);
        if (node.children.size() > 1) walk(node.children[1]);
        return;
    }
    if (t == "BlockStatement") {
        walkStatements(node);
        return;
    }
    if (t == "SwitchStatement") {
        // The discriminant is walked outside the case frame. Each case's children, test included,
        // are walked inside it.
        if (node.children.empty()) return;
        walk(node.children[0]);
        size_t depth = frames_.size();
        pushBlockFrame(node);
        for (size_t i = 1; i < node.children.size(); ++i)
            for (const ASTNode& c : node.children[i].children) walk(c);
        frames_.resize(depth);
        return;
    }
    if (t == "ForStatement" || t == "ForInStatement" || t == "ForOfStatement") {
        // A let or const of the header is a binding of the loop.
        size_t depth = frames_.size();
        // A header frame: let and const of the header are declared here so the test, update and
        // body see them. A var head is already hoisted at function level.
        frames_.push_back({{}, current_});
        if (!node.children.empty() && node.children[0].type == "VariableDeclaration" &&
            jsonText(node.children[0], "kind") != "var") {
            std::vector<std::string> names;
            for (const ASTNode& d : node.children[0].children)
                if (d.type == "VariableDeclarator" && !d.children.empty()) boundNames(d.children[0], names);
            for (const std::string& n : names) declare(frames_.back(), n, current_, false);
        }
        for (size_t i = 0; i < node.children.size(); ++i) {
            const ASTNode& c = node.children[i];
            // A for-in/of head that is not a declaration is an assignment target: in `for (x of
            // xs)` x is a reference.
            if (i == 0 && t != "ForStatement" && c.type != "VariableDeclaration")
                walkPattern(c, false);
            else
                walk(c);
        }
        frames_.resize(depth);
        return;
    }
    if (t == "CatchClause") {
        size_t depth = frames_.size();
        // The catch parameter's names live in their own frame. The body block is then walked
        // through walkStatements with a frame of its own above it.
        frames_.push_back({{}, current_});
        const ASTNode* body = nullptr;
        for (const ASTNode& c : node.children) {
            // The body is recognised as the last child being a BlockStatement; any other child is
            // the parameter pattern.
            if (c.type == "BlockStatement" && &c == &node.children.back()) {
                body = &c;
                continue;
            }
            std::vector<std::string> names;
            boundNames(c, names);
            for (const std::string& n : names) declare(frames_.back(), n, current_, false);
            walkPattern(c, true);
        }
        if (body) walk(*body);
        frames_.resize(depth);
        return;
    }
    if (t == "ClassDeclaration" || t == "ClassExpression") {
        // The name is a declaration; the heritage and the methods are code.
        size_t i = jsonHasObject(node, "id") ? 1 : 0;
        for (; i < node.children.size(); ++i) walk(node.children[i]);
        return;
    }
    for (const ASTNode& c : node.children) walk(c);
}

void ScopeAnalysis::nameAnonymous(const ASTNode& value, const std::string& name) {
    // Only arrows and unnamed function expressions take an inferred name; named expressions keep
    // their own, and an empty name records nothing.
    bool anonymous = value.type == "ArrowFunctionExpression" ||
                     (value.type == "FunctionExpression" && !jsonHasObject(value, "id"));
    if (anonymous && !name.empty()) inferredNames_[&value] = name;
}

// Frames are searched innermost first and the first match wins. A module-level hit is recorded in
// moduleRefs_. A hit in an enclosing function marks a cell there and a capture in each function
// between. Example: in `function a() { let v; function b() { return () => v; } }`, v becomes a
// cell of a and a capture of the arrow and of b.
void ScopeAnalysis::resolve(const ASTNode& identifier, bool underTypeof) {
    const std::string name = nameOf(identifier);
    if (name.empty()) return;
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
        auto it = frame->names.find(name);
        if (it == frame->names.end()) continue;
        Decl* d = it->second;
        if (d->moduleLevel) {
            moduleRefs_[&identifier] = d->owner->node;
            return;
        }
        FunctionScope* owner = d->owner;
        if (d->isArguments) owner->readsArguments = true;
        if (d->isSelf) owner->readsSelf = true;
        // A declared function that calls itself, by a name nothing reassigns, reaches
        // itself as the function being called: no cell that would hold it in a cycle.
        if (d->function && d->function == current_->node && !assignedNames_.count(name)) {
            current_->selfName = name;
            current_->readsSelf = true;
            return;
        }
        // Counts a reference to a function's own parameter or local from its own code. The
        // arguments object, the self name and Program-owned block names are left out.
        if (owner == current_ && !d->isArguments && !d->isSelf && !owner->isProgram) ownLocalRefs_.insert(&identifier);
        if (owner != current_) {
            owner->cells.insert(name);
            // Climbs the parent chain from the referencing function up to, but not including, the
            // owner.
            for (FunctionScope* f = current_; f && f != owner; f = const_cast<FunctionScope*>(f->parent))
                addUnique(f->captures, name);
        }
        return;
    }
    // Runtime names are ignored before the globals_ check, so they are never recorded, even when
    // globals_ is set.
    if (isRuntimeName(name) || !globals_) return;
    // Unresolved names are recorded only when analyzeModule was called with globals set.
    globalRefs_.insert(&identifier);
    undeclared_.push_back({name, &identifier, underTypeof});
}
