// The module graph: the entry file and every file it reaches through
// relative require() calls, dependencies first and the entry last.
#pragma once

#include "frontend/ASTNode.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

struct JSContext;

struct Module {
    std::string path;                          // resolved path, the module's identity
    std::string prefix;                        // C++ prefix: "mod_" + base name, then "_1", "_2", ...
    ASTNode ast;                               // the "Program" node
    std::map<std::string, std::string> exports; // export name -> prefix + "_" + local name
    std::set<std::string> functionSymbols;     // prefix + "_" + name of each top-level function
};

class ModuleResolver {
public:
    // `entrySource`, when not empty, is the file that holds the entry's text
    // (a project build's copy of it); the entry keeps `entry` as its path, so
    // its relative requires resolve against the entry's own folder.
    static std::vector<Module> resolve(const std::string& entry, JSContext* ctx,
                                       const std::string& entrySource = std::string());

    void visit(const std::string& path);
    ASTNode parseFile(const std::string& path);

    static std::string basePrefix(const std::string& path);
    static std::string resolvePath(const std::string& from, const std::string& specifier);
    static void scanRequires(const ASTNode& node, std::vector<std::string>& out);
    static void extractExports(const ASTNode& program, Module& module);
    static void applyRhsExports(const ASTNode& value, Module& module);
    static std::string propKey(const ASTNode& node);
    static bool isBuiltin(const std::string& specifier);

    // Nesting deeper than this many brackets ({, [, ( and ${) is refused
    // before the transform runs, whose cost grows faster than the depth.
    static constexpr std::size_t kMaxNestingDepth = 1000;
    // Objects and arrays of the parser's JSON nested deeper than this are
    // refused too (long operator chains nest without brackets).
    static constexpr std::size_t kMaxTreeJsonDepth = 10000;
    // The deepest bracket nesting of `source`, from a scan that skips
    // comments, strings, template text and regular expression literals; the
    // scan stops once the depth exceeds `limit`.
    static std::size_t sourceNestingDepth(const std::string& source, std::size_t limit);

    // The parser bridge: the syntax tree of `source` as JSON text.
    static std::string parseScriptToAstJson(JSContext* ctx, const std::string& source, const std::string& fileName);

    // Hybrid-build checks and the dynamic-import pre-scan.
    static void validateHybridAotGraph(const std::vector<Module>& modules);
    static void scanHybridAotDynamicExecution(const ASTNode& node, const std::string& modulePath);
    static void roughValidateDynamicImportSource(const std::string& source, const std::string& modulePath);

private:
    JSContext* ctx = nullptr;
    std::string entryPath;
    std::string entrySourcePath;
    std::set<std::string> visited;
    std::vector<Module> modules;
    std::map<std::string, int> prefixCounts;
};
