// Which names each function declares, captures and reads, found once per
// module before any text is written.
//
// Every function node (declaration, expression, arrow) and every module's
// Program gets a FunctionScope: its parameters, the names it declares at
// function level (`var` anywhere in its body, function declarations, and the
// let/const/class declarations of its body's own statement list, all hoisted
// to its start), the function declarations it creates on entry, the names of
// its own that inner functions capture (these live in shared cells), and the
// names of enclosing functions it reaches through its environment. Module
// level names are never captured: they are file-scope statics of the unit.
// A name that no scope declares and that the runtime does not supply is a
// property of the global object, looked up at run time.
#pragma once

#include "frontend/ASTNode.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FunctionScope {
    const ASTNode* node = nullptr;         // the function node, or the module's Program
    const FunctionScope* parent = nullptr; // the enclosing function; null for a Program
    bool isProgram = false;
    bool isArrow = false;
    bool strict = false;                   // a "use strict" directive of this function or an enclosing one
    std::vector<std::string> params;       // the names its parameters bind, in order
    std::vector<std::string> hoisted;      // other function-level names, first declaration first
    std::vector<const ASTNode*> functions; // declarations standing directly in its body, created on entry
    std::set<std::string> cells;           // its own names that an inner function captures
    std::vector<std::string> captures;     // names of enclosing functions it reaches, in slot order
    std::set<std::string> assigned;        // names its own code assigns (not inner functions'), or its
                                           // function declarations bind
    bool readsArguments = false;           // its own `arguments` is read (by it or by an inner arrow)
    std::string selfName;                  // a named function expression's own name
    bool readsSelf = false;                // ... read inside it
    bool readsThis = false;                // its own code reads `this`

    bool isCell(const std::string& name) const { return cells.count(name) > 0; }
};

// A reference to a name that no scope declares.
struct UndeclaredRef {
    std::string name;
    const ASTNode* node;
    bool underTypeof; // the operand of typeof, which never throws
};

class ScopeAnalysis {
public:
    void clear();
    // Adds the functions of one module (its Program node and everything below it).
    // Without `globals`, names that no scope declares count as declared
    // elsewhere (for fragments of a program).
    void analyzeModule(const ASTNode& program, bool globals = true);

    // The scope of a function node or Program; null for a node not analysed.
    const FunctionScope* function(const ASTNode& node) const;
    // Whether an Identifier node is a reference to an undeclared (global) name.
    bool isGlobalRef(const ASTNode& identifier) const { return globalRefs_.count(&identifier) > 0; }
    // Whether an Identifier node reads a variable or parameter of the function it stands in (not of an
    // enclosing function or the module, not `arguments`): the only code that can assign it is that
    // function's own, unless an inner function captures it (FunctionScope::isCell).
    bool isOwnLocalRef(const ASTNode& identifier) const { return ownLocalRefs_.count(&identifier) > 0; }
    // The names that one node assigns (=, op=, ++, --, a var with an initialiser, a for-in/of head).
    static void namesAssignedBy(const ASTNode& node, std::vector<std::string>& names);
    // Whether a node or anything below it assigns the name.
    static bool assigns(const ASTNode& node, const std::string& name);
    // Function declarations standing directly in a block (not a function body)
    // that the block creates before its first statement.
    const std::vector<const ASTNode*>* blockFunctions(const ASTNode& block) const;
    // The name an anonymous function expression or arrow takes from where it
    // stands (`var f = function () {}`, `f = () => 1`, `{ f: function () {} }`), or "".
    std::string inferredName(const ASTNode& fn) const;
    // The Program whose module-level name an Identifier node refers to (reads and assignment targets),
    // or null for any other reference.
    const ASTNode* moduleLevelOf(const ASTNode& identifier) const {
        auto it = moduleRefs_.find(&identifier);
        return it == moduleRefs_.end() ? nullptr : it->second;
    }
    // How many places of the last analysed module assign a name (any binding of that spelling): =, op=,
    // ++, --, a declarator with an initialiser, a for-in/of head.
    int assignCount(const std::string& name) const {
        auto it = assignCounts_.find(name);
        return it == assignCounts_.end() ? 0 : it->second;
    }
    // Undeclared references of the last analysed module, in source order.
    const std::vector<UndeclaredRef>& undeclared() const { return undeclared_; }

    // JavaScript names that the runtime library supplies under a C++ name (or
    // that module code and the call forms handle themselves): never global
    // lookups.
    static bool isRuntimeName(const std::string& name);
    // A built-in that the runtime supplies under its own C++ name (js_globals.h): Map, parseInt, ...
    static bool isRuntimeValueName(const std::string& name);
    // Names every JavaScript host provides or feature-tests (window, Promise,
    // typed arrays, ...): looked up at run time without a compile-time warning.
    static bool isWellKnownGlobal(const std::string& name);

private:
    struct Decl {
        std::string name;
        FunctionScope* owner;
        bool moduleLevel;
        bool isArguments;
        bool isSelf;
        const ASTNode* function = nullptr; // the function declaration that binds the name
    };
    struct Frame {
        std::map<std::string, Decl*> names;
        FunctionScope* fn;
    };

    FunctionScope& newScope(const ASTNode& node, FunctionScope* parent);
    void collectFunctionLevel(const ASTNode& node, const ASTNode& container, FunctionScope& fs, bool direct,
                              std::map<std::string, const ASTNode*>& declared);
    void collectAssigned(const ASTNode& node);
    void declare(Frame& frame, const std::string& name, FunctionScope* owner, bool moduleLevel,
                 bool isArguments = false, bool isSelf = false);
    void walkFunction(const ASTNode& fn);
    void walk(const ASTNode& node);
    void walkStatements(const ASTNode& container);
    void walkPattern(const ASTNode& pattern, bool binding);
    void resolve(const ASTNode& identifier, bool underTypeof);
    void nameAnonymous(const ASTNode& value, const std::string& name);
    void pushBlockFrame(const ASTNode& container);

    std::deque<FunctionScope> scopes_;
    std::map<const ASTNode*, FunctionScope*> byNode_;
    std::deque<Decl> decls_;
    std::vector<Frame> frames_;
    FunctionScope* current_ = nullptr;
    bool globals_ = true;
    std::set<const ASTNode*> globalRefs_;
    std::set<const ASTNode*> ownLocalRefs_;
    std::map<const ASTNode*, std::vector<const ASTNode*>> blockFunctions_;
    std::vector<UndeclaredRef> undeclared_;
    std::map<const ASTNode*, std::string> inferredNames_;
    std::set<std::string> assignedNames_; // names assigned anywhere in the module being analysed
    std::map<std::string, int> assignCounts_;
    std::map<const ASTNode*, const ASTNode*> moduleRefs_;
};
