// The code generator: turns the module list into one C++ translation unit
// that calls the runtime library (docs/runtime-interface.md).
//
// Expression text comes in four forms:
//   plain    emitExpr      ownership depends on the node kind
//   value    emitValue     a borrowed JsValue, valid to the end of the full expression
//   fresh    emitOwned     a fresh JsValue that the receiver adopts or disposes
//   argument emitCallArg   a JsOwned, passed by value to a compiled function
//
// The implementation is split by concern; each banner names its source file.
#pragma once

#include "codegen/ScopeAnalysis.h"
#include "frontend/ASTNode.h"
#include "frontend/ModuleResolver.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

class CEmitter {
    friend class CEmitterTestAccess; // tests/unit/codegen_test_util.h

public:
    CEmitter();
    ~CEmitter();

    // ---- translation unit (CEmitter.cpp) ----
    // The whole unit for `modules` (dependencies first, the entry last).
    std::string emitModules(const std::vector<Module>& modules, bool hybrid);

    // ---- names (CEmitter-names.cpp) ----
    static std::string identName(const ASTNode& node);
    static bool isCxxKeyword(const std::string& word);
    static std::string sanitizeName(const std::string& name);
    static std::string escapeString(const std::string& text);
    std::string resolve(const std::string& name) const;
    // Whether `name` resolves to a global the unit holds in a static of its globals block (console, Object, ...).
    bool isRuntimeGlobalStatic(const std::string& name) const;

    // ---- calls (CEmitter-call.cpp) ----
    // The argument of createServer([options][, handler]) that is the handler: the only one, a
    // function written first, else the second (null without arguments).
    static const ASTNode* createServerHandlerArg(const std::vector<const ASTNode*>& args);

private:
    // ---- translation unit (CEmitter.cpp) ----
    void clearModuleScopes();
    void emitQorGlobalsBootstrap(std::ostringstream& out, int level);
    void scanLoweringSubtree(const ASTNode& node);
    void collectHttpCreateServerHandlerIds(const ASTNode& node);
    void scanFeUidsSubtree(const ASTNode& node);
    void collectDirectMethods(const ASTNode& node);
    void pruneDirectMethods();
    void collectBareRequireRuntimeFlags(const ASTNode& program);
    void scanAssignedNames(const ASTNode& node, std::set<std::string>& names);
    void emitPendingHttpThunkDecls(std::ostringstream& out);
    void emitPendingHttpThunkBodies(std::ostringstream& out);
    // Makes `module` the current name context: clears the module scope,
    // sets currentModulePath and rebuilds the module's compile-time name
    // mappings (a dependency's own top-level names and imports, or the
    // entry's imports with its top-level names owned).
    void enterModuleScope(const Module& module);
    bool isEntryModule(const Module& module) const;
    // Chooses the C++ prefix of every module: its own prefix, unless the
    // names it would give could meet those of another module (two files
    // with one prefix, or one prefix that extends another).
    void assignModulePrefixes();

    // ---- diagnostics (CEmitter-diag.cpp) ----
    void diagUnsupported(const std::string& feature, const std::string& detail);

    // ---- hybrid AOT dispatcher (CEmitter-hybrid.cpp) ----
    void emitHybridAotDispatch(const Module& entry, std::ostringstream& out);

    // ---- dependency modules and require (CEmitter-require.cpp) ----
    static bool isRequireCall(const ASTNode& node);
    static std::string requireArg(const ASTNode& call);
    static bool isRelativeRequire(const std::string& spec);
    static bool isModuleExprProp(const ASTNode& node, const std::string& objectName, const std::string& propertyName);
    static bool isModuleExportsDotProp(const ASTNode& node);
    const Module* findModule(const std::string& path) const;
    void emitBareRequireExpr(const std::string& spec, std::ostringstream& out);
    void resolveRequireDecl(const ASTNode& declarator, const std::string& basePath);
    void emitDepModule(const Module& module, std::ostringstream& out);
    void emitModuleVarInit(const ASTNode& declarator, std::ostringstream& out);
    // The name mappings of a dependency module (its functions, variables and compile-time imports).
    void mapDepModuleNames(const Module& module);
    // The C++ prefix of a module's generated names.
    const std::string& prefixOf(const Module& module) const;
    // The C++ name of a top-level name of a dependency module: prefix, "_", the
    // sanitized name (renamed where it would meet the module's own _init,
    // _exports or _module).
    std::string moduleSymbol(const Module& module, const std::string& jsName) const;
    static std::string prefixedName(const std::string& prefix, const std::string& jsName);
    // The compiled function that the resolver's export symbol `symbol` of `module` names, as
    // its C++ name; empty when it names anything else (a variable, a reassigned function).
    std::string compiledExport(const Module& module, const std::string& symbol) const;
    // The compiled function that require() of `module` yields (key "default") or that is its
    // module.exports property `key`, as its C++ name; empty when the value is anything else
    // or is only known at run time.
    std::string compiledImport(const Module& module, const std::string& key) const;
    // Whether `local`, declared from require() of `required` (key "default" for the whole
    // module), is bound at compile time to the compiled function that the module exports.
    bool isCompiledImport(const Module* required, const std::string& key, const std::string& local) const;
    // Whether the unit keeps the entry's module object: the entry names module or
    // exports, or a module requires the entry.
    bool entryNeedsModuleObject() const;
    bool programReadsRequireMain() const;
    bool readsRequireMain = false; // programReadsRequireMain(), for the unit being written
    // The module.exports value of a required module, fresh: "js_obj_get_q(P_module, \"exports\")".
    std::string moduleExportsValue(const Module& module) const;
    // The statements that make a module's exports object and module object.
    void emitModuleObjectInit(const Module& module, std::ostringstream& out);
    bool emitModuleThis(const Module& module, std::ostringstream& out);

    // ---- variable declarations (CEmitter-decl.cpp) ----
    void emitVarDecl(const ASTNode& node, std::ostringstream& out, int indent, bool declare, bool terminate);

    // ---- compiled and native functions (CEmitter-func.cpp) ----
    static bool functionAstHasBindingId(const ASTNode& node);
    static void extractFunctionSignature(const ASTNode& node, std::string& name,
                                         std::vector<std::string>& params, const ASTNode*& body);
    void emitFunction(const ASTNode& node, std::ostringstream& out, int indent, const std::string& prefix);
    void emitPendingFeBodies(std::ostringstream& out);
    // The function value of a native function: "js_native_fn(f)" (with the
    // function's own name and length when it has a name), or, for a function
    // that captures variables, "js_closure(f, name, length, cells...)".
    std::string nativeFnValue(const ASTNode& fn, const std::string& nativeName) const;
    std::string queueFeNative(const ASTNode& node);
    void emitNativeFeFunction(const ASTNode& node, const std::string& name, std::ostringstream& out);

    // ---- scopes: hoisting, captured variables, undeclared names (CEmitter-scope.cpp) ----
    // "JsVar " for a name that lives in a cell of the current function, else "JsOwned ".
    std::string localType(const std::string& name) const;
    // The function-level names of `fs` not declared yet, then its function declarations' values.
    void emitFunctionEntry(const FunctionScope& fs, std::ostringstream& out, int indent);
    // The values of the function declarations standing directly in a block.
    void emitBlockFunctions(const ASTNode& block, std::ostringstream& out, int indent);
    // `name = <fresh value>;` for a name declared before (a local, an entry or a module static).
    void emitNameStore(const std::string& name, const std::string& fresh, std::ostringstream& out, int indent);
    // Whether `name` is declared at this point: an owned binding or a module-level static of this module.
    bool isDeclaredName(const std::string& name) const;
    bool isModuleStaticName(const std::string& name) const;
    // Whether `name` is a module-level name of the current module held in a
    // static (a variable, or a function declared in a block), not a compiled function.
    bool isModuleLevelValue(const std::string& name) const;
    // An Identifier that names no declared variable: a global-object property.
    bool isGlobalRef(const ASTNode& identifier) const;
    std::string globalKey(const ASTNode& identifier) const;
    // The compiled function that an identifier names, or null.
    struct CompiledFn {
        std::string jsName;
        size_t arity;
        bool readsThis = false; // called directly through JsUnbound_, which makes `this` undefined
    };
    const CompiledFn* compiledFnOf(const std::string& name) const;
    // A borrowed value of a name that is not an owned binding (a static, a compiled function, a global).
    std::string unownedValue(const ASTNode& identifier) const;
    // __filename (or with `folder` __dirname) of the module being written.
    std::string moduleFileVar(bool folder) const;
    // `require` read as a value where the program declares no name of its own for it.
    bool isRuntimeRequire(const std::string& name) const { return name == "require" && !nameRemap.count(name); }
    void warnUndeclared(const Module& module);

    // ---- statements and loops (CEmitter-stmt.cpp) ----
    void emitStmt(const ASTNode& node, std::ostringstream& out, int indent);
    void emitBlock(const ASTNode& node, std::ostringstream& out, int indent);
    void emitFor(const ASTNode& node, std::ostringstream& out, int indent);
    void emitForIn(const ASTNode& node, std::ostringstream& out, int indent);
    void emitForOf(const ASTNode& node, std::ostringstream& out, int indent);
    void emitBodyStmts(const ASTNode& node, std::ostringstream& out, int indent);
    // Whether an expression's plain form is a fresh value that a statement must dispose.
    void emitExpressionStmt(const ASTNode& expr, std::ostringstream& out, int indent);
    void emitDiscardedExpr(const ASTNode& expr, std::ostringstream& out);
    void emitReturn(const ASTNode& node, std::ostringstream& out, int indent);
    void emitTry(const ASTNode& node, std::ostringstream& out, int indent);
    void emitCatchClause(const ASTNode& clause, std::ostringstream& out, int indent);
    void emitSwitch(const ASTNode& node, std::ostringstream& out, int indent);
    void emitLabeled(const ASTNode& node, std::ostringstream& out, int indent);
    void emitJump(const ASTNode& node, std::ostringstream& out, int indent);
    std::vector<size_t> takeLoopLabels();
    void emitLoopBody(const ASTNode* body, std::ostringstream& out, int indent, const std::vector<size_t>& labels);
    void emitLoopStmts(const ASTNode& body, std::ostringstream& out, int indent, const std::vector<size_t>& labels);
    std::string emitLoopVariable(const ASTNode& left, const std::string& value, std::ostringstream& out, int indent);

    // ---- value ownership forms (CEmitter-value.cpp) ----
    bool isOwnedBinding(const std::string& name) const;
    bool producesOwnedValue(const ASTNode& node) const;
    bool nodeReturnsJsOwned(const ASTNode& node) const;
    void emitValue(const ASTNode& node, std::ostringstream& out);
    void emitOwned(const ASTNode& node, std::ostringstream& out);
    void emitCallArg(const ASTNode& node, std::ostringstream& out);
    void collectEntryConstants(const ASTNode& program);
    // The constant initialiser a name read inside a function stands for, or null.
    const ASTNode* moduleConstant(const ASTNode& identifier) const;
    bool emitConstantName(const ASTNode& identifier, std::ostringstream& out);
    // Whether the plain form of `node` is a fresh value that its receiver must
    // adopt or dispose: the fresh-value kinds, calls that do not yield a
    // JsOwned, and stores into properties.
    bool isFreshPlainForm(const ASTNode& node) const;
    // Whether evaluating `node` can be left out: a literal or a function value.
    static bool isConstantArg(const ASTNode& node);
    static bool onlyReads(const ASTNode& node);
    // One argument of a runtime or compiled-function call written by emitOrderedCall:
    // an expression node, or fixed text (which, when `reads` is set, reads mutable
    // state and is therefore ordered like an expression).
    struct CallPiece {
        CallPiece(const ASTNode* expr) : node(expr) {}
        explicit CallPiece(std::string fixed, bool readsState = false) : text(std::move(fixed)), reads(readsState) {}
        const ASTNode* node = nullptr;
        std::string text;
        bool reads = false;
    };
    // fn "(" pieces ")", the nodes in value form (argument form when `compiled`).
    // C++ leaves the order of arguments open, JavaScript evaluates them left to
    // right: when that could make a difference, the earlier ones are evaluated
    // into temporaries first, inside a lambda.
    void emitOrderedCall(const std::string& fn, const std::vector<CallPiece>& pieces, bool compiled,
                         std::ostringstream& out);
    // The values of a call's JsOrdered in order (receiver, key, arguments), each one lent when a variable
    // holds it for the whole call (`this`, or a local of this function that no closure captures and no
    // later one of `pieces` assigns), else fresh (or, when `compiled`, a JsOwned).
    bool canLend(const ASTNode& node, const std::vector<const ASTNode*>& later) const;
    void emitCallSlots(const std::vector<const ASTNode*>& pieces, bool compiled, std::ostringstream& out);
    // Argument positions 0 .. k-1 of a built-in call: the argument, or undefined.
    static std::vector<CallPiece> slotPieces(const std::vector<const ASTNode*>& args, size_t k);

    // ---- expressions and operators (CEmitter-expr.cpp) ----
    void emitExpr(const ASTNode& node, std::ostringstream& out);
    void emitMemberExpr(const ASTNode& node, std::ostringstream& out);
    std::string processMemberRead(const ASTNode& node) const;
    // The built-in module an object of a call or read denotes: a module-level name bound to a built-in
    // require, or the global `process` / `console`; "" for a parameter or local of that spelling.
    std::string builtinModuleOf(const ASTNode& object) const;
    bool isSiteRead(const ASTNode& node) const;
    void emitSiteRead(const char* fn, const ASTNode& node, std::ostringstream& out);
    // The object of a member read, borrowed when it is itself a site read (see emitReadBase).
    void emitReadBase(const ASTNode& object, std::ostringstream& out);
    // An operand that evaluating runs no code: a literal, `this`, a variable that is not a global.
    bool isQuietOperand(const ASTNode& node) const;
    void emitObjectExpr(const ASTNode& node, std::ostringstream& out);
    void emitArrayExpr(const ASTNode& node, std::ostringstream& out);
    void emitTemplateLiteral(const ASTNode& node, std::ostringstream& out);
    void emitBinary(const ASTNode& node, std::ostringstream& out);
    void emitLogical(const ASTNode& node, std::ostringstream& out);
    void emitCondition(const ASTNode& node, std::ostringstream& out);
    void emitConditional(const ASTNode& node, void (CEmitter::*branch)(const ASTNode&, std::ostringstream&),
                         std::ostringstream& out);
    // Whether an expression always yields a boolean: comparisons, equality, !, in, instanceof, boolean
    // literals, and &&, || and ?: over such expressions.
    bool isBoolValued(const ASTNode& node) const;
    // A comparison or equality as a C++ bool (no value is made), or false when `node` is none.
    bool emitBoolComparison(const ASTNode& node, std::ostringstream& out);
    // === and !== with the runtime's function `fn` (value or bool form), lending a property read beside an
    // operand that runs nothing; false when the operands do not fit.
    bool emitPeekedEquality(const ASTNode& node, const char* fn, std::ostringstream& out);
    void emitUnary(const ASTNode& node, std::ostringstream& out);
    // discard: a statement whose value is dropped; a member target is then stored by plain statements.
    void emitUpdate(const ASTNode& node, std::ostringstream& out, bool discard = false);
    void emitAssignment(const ASTNode& node, std::ostringstream& out, bool discard = false);
    void emitLiteral(const ASTNode& node, std::ostringstream& out);
    void emitNewExpr(const ASTNode& node, std::ostringstream& out);
    // What an assignment stores into; decides its plain and value forms.
    enum class AssignShape { Malformed, OwnedName, OtherName, GlobalName, Member, Unsupported };
    AssignShape assignShape(const ASTNode& node) const;
    // Property stores and updates: the object held for the whole lambda.
    void emitHeldObject(const ASTNode& object, std::ostringstream& out, bool named);
    void emitStoreRef(const ASTNode& target, std::ostringstream& out);
    void emitMemberAssignment(const ASTNode& node, const std::string& fn, std::ostringstream& out,
                              bool discard = false);
    void emitMemberUpdate(const ASTNode& node, const std::string& fn, std::ostringstream& out, bool discard = false);
    // An expression evaluated for its effects only (its value released).
    void emitDiscarded(const ASTNode& node, std::ostringstream& out);

    // ---- calls and the built-in module table (CEmitter-call.cpp) ----
    void emitCallImpl(const ASTNode& node, std::ostringstream& out, bool wantValue);
    static bool isConsoleMember(const ASTNode& node, const std::string& name);
    void emitQorMemberCall(const ASTNode& receiver, const std::string& method,
                           const std::vector<const ASTNode*>& arguments, std::ostringstream& out);
    void emitBuiltinMethodCall(const std::string& module, const std::string& method,
                               const std::vector<const ASTNode*>& arguments, const ASTNode& callee,
                               std::ostringstream& out);
    // The method call form; `key`, when not null, is a computed method key
    // evaluated at run time in place of the name `method`.
    bool isTemplateConcat(const ASTNode& call) const;
    const char* mathIntrinsic(const ASTNode& call) const;
    void emitTemplateConcat(const ASTNode& call, std::ostringstream& out);
    void emitMethodCall(const ASTNode& receiver, const std::string& method, const ASTNode* key,
                        const std::vector<const ASTNode*>& arguments, std::ostringstream& out);
    // Function(...) and new Function(...) with at least one argument: built by the engine.
    void emitFunctionConstruct(const std::vector<const ASTNode*>& arguments, std::ostringstream& out);
    // A require() call used as a value rather than as a declarator's initialiser.
    void emitRequireValue(const ASTNode& call, std::ostringstream& out);
    bool isRequireValueCall(const ASTNode& node) const;
    // Whether a call through `name` must go through js_call: the name holds a
    // function value (an owned binding, or a module static it is mapped to).
    bool isFunctionValueName(const std::string& name) const;

    // ---- state, in this order ----
    std::map<std::string, std::string> nameRemap;      // JS name -> C++ name in the current module
    std::map<std::string, std::string> requireAliases; // local name -> non-relative module specifier
    std::set<std::string> requireBoundNames;           // names destructured from a non-relative require
    const std::vector<Module>* moduleList = nullptr;   // borrowed during emitModules
    std::string currentModulePath;
    std::set<std::string> ownedLocals;                 // JS names held in JsOwned variables (unsanitized)
    std::set<std::string> moduleOwnedNames;            // entry top-level names (static JsOwned)
    bool hybridMode = false;
    bool needsQuickJs = false;
    bool needsUv = false;
    bool needsNodeIo = false;
    bool needsWebview = false;
    int tmpCounter = 0;                                // numbers generated temporaries, per module
    int siteCounter = 0;                               // member and method call sites of the unit (__qor_site)
    std::string nextSite() { return "__qor_site + " + std::to_string(siteCounter++); }
    std::map<int, std::string> siteTexts; // method call sites: the callee as Node's messages show it
    std::string calleeText(const ASTNode& node) const;
    std::string memberText(const std::string& object, const ASTNode& key) const;
    CallPiece calleeTextPiece(const ASTNode& callee) const;
    std::map<std::string, int> sitesOfBodies;           // function text (sites numbered from 0) -> its first site
    std::string shareSitesOfCopies(const std::string& text, const std::string& name, int firstSite);
    std::set<std::string> httpHandlerIds;
    int feUidCounter = 0;
    std::map<const ASTNode*, int> feUids;              // function node -> native function number
    std::vector<const ASTNode*> pendingFeNodes;        // in number order
    // Plain functions stored under a property name (o.m = function, { m: function }): a method call of that
    // name compares the function it finds with these and enters the one it is by its `this`-taking entry.
    std::map<std::string, std::vector<int>> directMethods;
    std::map<int, size_t> directFes;                   // the functions that have such an entry: their parameters
    std::string directList(const std::string& method) const;
    std::string directParams(int uid) const;           // "JsValue __qor_this_in, JsValue __a0, ..."
    static bool isPlainFunction(const FunctionScope* fs);
    std::set<std::string> calledMethods;               // names of o.m(...) calls, while collecting
    bool directEntry = false;                          // writing the body of such an entry
    int inNativeFnBody = 0;
    // The C++ text of `this`: a native function that reads it copies it once, on entry, into a local
    // (the compiler then keeps it in a register across calls); elsewhere it is read where it stands.
    const char* thisText = "__qor_this";
    // The first line of a function that reads `this` (copied into __qor_self), else nothing.
    std::string thisEntry(const FunctionScope& fs) const;
    std::set<std::string> reportedUnsupported;         // "feature|detail|where"
    int statementLine = 0;                             // line of the statement being written, for reports

    // Scopes of every module (filled before any text is written), the scope
    // of the function being written, and the compiled functions by C++ symbol.
    ScopeAnalysis scopes;
    const FunctionScope* currentFn = nullptr;
    std::map<std::string, CompiledFn> compiledFns;

    // Module of each numbered function node, so that its native function is
    // written in that module's own name context.
    std::map<const ASTNode*, const Module*> feModules;
    // One declaration line per compiled function, in definition order; the
    // unit writes them all before the first definition, so that functions
    // can call functions defined later (mutual recursion, helpers).
    std::vector<std::string> compiledFnDecls;
    // The entry module's top-level names while its native functions are written.
    std::set<std::string> entryOwnedNames;
    // Top-level names of the entry that hold one constant for as long as any function can read them, and
    // the expression each is initialised with (see collectEntryConstants).
    std::map<std::string, const ASTNode*> entryConstants;
    const ASTNode* entryProgram = nullptr;
    // The C++ names that nameRemap maps to in the current module and that hold a
    // value (module statics, module and exports objects), as opposed to compiled functions.
    std::set<std::string> valueStatics;
    // The C++ prefix of each module (assignModulePrefixes).
    std::map<const Module*, std::string> cxxPrefixes;

    // ---- statement and loop emission state (CEmitter-stmt.cpp) ----
    // An enclosing labelled statement. Its C++ labels are "__break_" / "__continue_"
    // and cName, which carries a number from tmpCounter so that a label name
    // reused in one function stays unique; each is written only when used.
    struct JumpTarget {
        std::string label;         // JS label
        std::string cName;         // sanitized label, "_", number
        bool breakUsed = false;    // some `break label` was written
        bool continueUsed = false; // some `continue label` was written
    };
    std::vector<JumpTarget> jumpTargets;   // innermost last; emptied for each function body
    // A try statement whose finally block may itself return, break or continue: its protected part
    // leaves through the finally block by `goto __fin_K`, telling in __fc_K how it left.
    struct FinallyRoute {
        std::string k;
        size_t jumpDepth;                           // jumpTargets below this index are outside the statement
        bool returns = false;                       // some return left through it
        std::vector<std::pair<size_t, bool>> jumps; // labelled jumps that left through it: target, is break
    };
    std::vector<FinallyRoute> finallyRoutes;        // innermost last; emptied for each function body
    void emitRoutedReturn(const std::string& owned, bool local, std::ostringstream& out, int indent);
    void emitLabelJump(size_t target, bool isBreak, std::ostringstream& out, int indent);
    void emitEscapingTry(const ASTNode& node, const ASTNode* handler, const ASTNode& finalizer,
                         std::ostringstream& out, int indent);
    std::vector<size_t> pendingLoopLabels; // labels (jumpTargets indexes) of the loop about to be written
};
