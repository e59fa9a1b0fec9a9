// Helpers for golden tests of generated C++: parse JavaScript with the real
// engine scripts, then drive single emitters of CEmitter or whole units.
#pragma once

#include "codegen/CEmitter.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zelm_test {

// The Program node of `js`; with `transform` the source goes through Babel first.
inline ASTNode parseProgram(const std::string& js, bool transform = false) {
    std::string src = transform ? babelTransformSource(engine(), js, "test.js") : js;
    std::string text = ModuleResolver::parseScriptToAstJson(engine(), src, "test.js");
    return Parser::parseNode(nlohmann::json::parse(text));
}

// A module record as the resolver would build it (prefix from the path, exports extracted).
inline Module makeModule(const std::string& path, const std::string& js, bool transform = false) {
    Module m;
    m.path = path;
    m.prefix = ModuleResolver::basePrefix(path);
    m.ast = parseProgram(js, transform);
    ModuleResolver::extractExports(m.ast, m);
    return m;
}

// Writes `files` (name -> text) into a fresh temporary folder and returns it.
inline std::filesystem::path writeTempFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("zelm_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& f : files) {
        auto p = dir / f.first;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << f.second;
    }
    return dir;
}

// Whole unit for the program `files` (the first file is the entry), resolved from disk like the driver does.
inline std::string emitProgram(const std::vector<std::pair<std::string, std::string>>& files, bool hybrid = false) {
    auto dir = writeTempFiles(files);
    auto modules = ModuleResolver::resolve((dir / files.front().first).generic_string(), engine());
    CEmitter e;
    std::string unit = e.emitModules(modules, hybrid);
    std::filesystem::remove_all(dir);
    return unit;
}

// RAII switch of an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) { had_ = true; old_ = old; }
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    ~ScopedEnv() { if (had_) ::setenv(name_.c_str(), old_.c_str(), 1); else ::unsetenv(name_.c_str()); }
private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace zelm_test

// Friend of CEmitter: runs single emitters on fragments. `use` makes the
// last module of `modules` the current (entry) module, numbers its function
// nodes as the pre-pass does, and leaves the scope sets empty; tests then
// add owned names as they need.
class CEmitterTestAccess {
public:
    explicit CEmitterTestAccess(CEmitter& e) : e_(e) {}

    // Names that no scope of the fragments declares stand for names declared
    // elsewhere in a program, unless `globals` makes them global lookups.
    void use(const std::vector<Module>& modules, bool globals = false) {
        e_.moduleList = &modules;
        e_.currentModulePath = modules.back().path;
        e_.scopes.clear();
        for (const auto& m : modules) e_.scopes.analyzeModule(m.ast, globals);
        for (const auto& m : modules) e_.scanFeUidsSubtree(m.ast);
    }
    std::set<std::string>& ownedLocals() { return e_.ownedLocals; }
    std::set<std::string>& moduleOwnedNames() { return e_.moduleOwnedNames; }
    std::set<std::string>& requireBoundNames() { return e_.requireBoundNames; }
    std::map<std::string, std::string>& requireAliases() { return e_.requireAliases; }
    std::map<std::string, std::string>& nameRemap() { return e_.nameRemap; }
    int& tmpCounter() { return e_.tmpCounter; }
    int& inNativeFnBody() { return e_.inNativeFnBody; }
    std::set<std::string>& httpHandlerIds() { return e_.httpHandlerIds; }
    // Makes `m` (one of the modules passed to use) the module being emitted.
    void setCurrentModule(const Module& m) { e_.currentModulePath = m.path; }
    bool needsQuickJs() const { return e_.needsQuickJs; }
    bool needsUv() const { return e_.needsUv; }
    bool needsNodeIo() const { return e_.needsNodeIo; }
    CEmitter& emitter() { return e_; }
    std::vector<std::string>& compiledFnDecls() { return e_.compiledFnDecls; }
    std::map<const ASTNode*, const Module*>& feModules() { return e_.feModules; }
    int& feUidCounter() { return e_.feUidCounter; }
    std::set<std::string>& entryOwnedNames() { return e_.entryOwnedNames; }
    static bool functionAstHasBindingId(const ASTNode& n) { return CEmitter::functionAstHasBindingId(n); }
    static void extractFunctionSignature(const ASTNode& n, std::string& name, std::vector<std::string>& params,
                                         const ASTNode*& body) {
        CEmitter::extractFunctionSignature(n, name, params, body);
    }

    std::string expr(const ASTNode& n) { std::ostringstream o; e_.emitExpr(n, o); return o.str(); }
    std::string value(const ASTNode& n) { std::ostringstream o; e_.emitValue(n, o); return o.str(); }
    std::string owned(const ASTNode& n) { std::ostringstream o; e_.emitOwned(n, o); return o.str(); }
    std::string callArg(const ASTNode& n) { std::ostringstream o; e_.emitCallArg(n, o); return o.str(); }
    bool isJsOwnedCall(const ASTNode& n) const { return e_.nodeReturnsJsOwned(n); }
    bool producesOwnedValue(const ASTNode& n) const { return e_.producesOwnedValue(n); }
    std::string stmt(const ASTNode& n, int indent = 1) { std::ostringstream o; e_.emitStmt(n, o, indent); return o.str(); }
    std::string varDecl(const ASTNode& n, int indent, bool declare, bool terminate) {
        std::ostringstream o; e_.emitVarDecl(n, o, indent, declare, terminate); return o.str();
    }
    std::string function(const ASTNode& n, int indent = 0, const std::string& prefix = "") {
        std::ostringstream o; e_.emitFunction(n, o, indent, prefix); return o.str();
    }
    std::string nativeFunction(const ASTNode& n, const std::string& name) {
        std::ostringstream o; e_.emitNativeFeFunction(n, name, o); return o.str();
    }
    std::string pendingFeBodies() { std::ostringstream o; e_.emitPendingFeBodies(o); return o.str(); }

    // Unit assembly, require and the dispatcher.
    std::string& currentModulePath() { return e_.currentModulePath; }
    std::set<std::string>& reportedUnsupported() { return e_.reportedUnsupported; }
    bool needsWebview() const { return e_.needsWebview; }
    void enterModuleScope(const Module& m) { e_.enterModuleScope(m); }
    void diagUnsupported(const std::string& f, const std::string& d) { e_.diagUnsupported(f, d); }
    void scanLowering(const ASTNode& n) { e_.scanLoweringSubtree(n); }
    std::set<std::string> assignedNames(const ASTNode& n) { std::set<std::string> s; e_.scanAssignedNames(n, s); return s; }
    void resolveRequireDecl(const ASTNode& d, const std::string& base) { e_.resolveRequireDecl(d, base); }
    std::string bareRequire(const std::string& spec) { std::ostringstream o; e_.emitBareRequireExpr(spec, o); return o.str(); }
    std::string depModule(const Module& m) { std::ostringstream o; e_.emitDepModule(m, o); return o.str(); }
    std::string moduleVarInit(const ASTNode& d) { std::ostringstream o; e_.emitModuleVarInit(d, o); return o.str(); }
    std::string aotDispatch(const Module& m) { std::ostringstream o; e_.emitHybridAotDispatch(m, o); return o.str(); }
    static std::string requireArg(const ASTNode& call) { return CEmitter::requireArg(call); }
    static bool isRelativeRequire(const std::string& s) { return CEmitter::isRelativeRequire(s); }
    static bool isRequireCall(const ASTNode& n) { return CEmitter::isRequireCall(n); }
    static bool isModuleExprProp(const ASTNode& n, const std::string& o, const std::string& p) {
        return CEmitter::isModuleExprProp(n, o, p);
    }
    static bool isModuleExportsDotProp(const ASTNode& n) { return CEmitter::isModuleExportsDotProp(n); }

private:
    CEmitter& e_;
};

// The first statement of a parsed program, and the expression of an expression statement.
inline const ASTNode& firstStmt(const ASTNode& program) { return program.children.at(0); }
inline const ASTNode& firstExpr(const ASTNode& program) { return program.children.at(0).children.at(0); }

namespace zelm_test {

// One expression fragment in a fresh emitter: `js` (its first statement an
// expression statement) is the entry module "/t/main.js", placed after the
// modules `deps`; `owned` are the owned bindings of the current scope.
class Fragment {
public:
    explicit Fragment(const std::string& js, const std::set<std::string>& owned = {},
                      std::vector<Module> deps = {})
        : modules_(std::move(deps)), access_(emitter_) {
        modules_.push_back(makeModule("/t/main.js", js));
        access_.use(modules_);
        access_.ownedLocals() = owned;
    }
    Fragment(const Fragment&) = delete;
    Fragment& operator=(const Fragment&) = delete;

    const ASTNode& node() const { return firstExpr(modules_.back().ast); }
    std::vector<Module>& modules() { return modules_; }
    CEmitterTestAccess& access() { return access_; }
    std::string plain() { return access_.expr(node()); }
    std::string value() { return access_.value(node()); }
    std::string fresh() { return access_.owned(node()); }
    std::string callArg() { return access_.callArg(node()); }

private:
    CEmitter emitter_;
    std::vector<Module> modules_;
    CEmitterTestAccess access_;
};

}  // namespace zelm_test
