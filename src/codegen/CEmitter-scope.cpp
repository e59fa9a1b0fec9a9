// Scopes in the generated text: hoisted declarations at the start of a
// function, the values of function declarations, variables that live in
// cells (JsVar) because inner functions capture them, compiled functions used
// as values, and names that no scope declares (properties of the global
// object, looked up at run time).
//
//   function f() { g(); var n = 0; function g() { n++; } }
//   =>  JsVar n;                                    (captured by g: a cell)
//       g = js_closure(__qor_fe_1, "g", 0, n.box());
//       ... n = JS_NUM(0); ...
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <algorithm>
#include <cstdio>

namespace {

using emit_support::ind;
using emit_support::lineOf;


}  // namespace

std::string CEmitter::localType(const std::string& name) const {
    return currentFn && currentFn->isCell(name) ? "JsVar " : "JsOwned ";
}

bool CEmitter::isModuleLevelValue(const std::string& name) const {
    const Module* m = findModule(currentModulePath);
    const FunctionScope* fs = m ? scopes.function(m->ast) : nullptr;
    if (!fs || compiledFnOf(name)) return false;
    return std::find(fs->hoisted.begin(), fs->hoisted.end(), name) != fs->hoisted.end();
}

// In a module's top-level code, a module-level name that a dependency module keeps in a static.
bool CEmitter::isModuleStaticName(const std::string& name) const {
    return currentFn && currentFn->isProgram && !isOwnedBinding(name) && nameRemap.count(name) &&
           isModuleLevelValue(name);
}

bool CEmitter::isDeclaredName(const std::string& name) const {
    return isOwnedBinding(name) || isModuleStaticName(name);
}

bool CEmitter::isGlobalRef(const ASTNode& identifier) const {
    if (!scopes.isGlobalRef(identifier)) return false;
    const std::string n = identName(identifier);
    return !isOwnedBinding(n) && !nameRemap.count(n);
}

std::string CEmitter::globalKey(const ASTNode& identifier) const {
    return "JS_STR(\"" + escapeString(identName(identifier)) + "\")";
}

const CEmitter::CompiledFn* CEmitter::compiledFnOf(const std::string& name) const {
    if (isOwnedBinding(name)) return nullptr;
    auto it = compiledFns.find(resolve(name));
    return it == compiledFns.end() ? nullptr : &it->second;
}

// A compiled function: its function value (borrowed, it lives for the whole
// run); a global: its value read from the global object, lent to the end of
// the full expression; anything else: the resolved name.
std::string CEmitter::unownedValue(const ASTNode& identifier) const {
    const std::string n = identName(identifier);
    if (isGlobalRef(identifier)) return "JsOwned::from_value(js_global_get(" + globalKey(identifier) + ")).borrow()";
    if (isRuntimeRequire(n)) return "js_node_require_value()";
    if (const CompiledFn* fn = compiledFnOf(n))
        return "js_fn_value(" + resolve(n) + ", \"" + escapeString(fn->jsName) + "\")";
    return resolve(n);
}

void CEmitter::emitNameStore(const std::string& name, const std::string& fresh, std::ostringstream& out,
                             int indent) {
    out << ind(indent);
    if (isOwnedBinding(name))
        out << sanitizeName(name) << " = " << fresh << ";\n";
    else if (isModuleStaticName(name))
        out << "js_assign(&" << resolve(name) << ", " << fresh << ");\n";
    else
        out << "js_dispose_value(js_global_set(JS_STR(\"" << escapeString(name) << "\"), " << fresh << ", "
            << (currentFn && currentFn->strict ? 1 : 0) << "));\n";
}

//   var a; let b; function g() {}   =>   JsOwned a;
//                                        JsOwned b;
//                                        JsOwned g;
//                                        g = js_native_fn(__qor_fe_3, "g", 0);
void CEmitter::emitFunctionEntry(const FunctionScope& fs, std::ostringstream& out, int indent) {
    for (const std::string& n : fs.hoisted) {
        if (!ownedLocals.insert(n).second) continue;
        out << ind(indent) << localType(n) << sanitizeName(n) << ";\n";
    }
    for (const ASTNode* fn : fs.functions) {
        auto num = feUids.find(fn);
        if (fn->children.empty() || num == feUids.end()) continue;
        emitNameStore(identName(fn->children[0]), nativeFnValue(*fn, "__qor_fe_" + std::to_string(num->second)), out,
                      indent);
    }
}

void CEmitter::emitBlockFunctions(const ASTNode& block, std::ostringstream& out, int indent) {
    const std::vector<const ASTNode*>* fns = scopes.blockFunctions(block);
    if (!fns) return;
    for (const ASTNode* fn : *fns) {
        auto num = feUids.find(fn);
        if (fn->children.empty() || num == feUids.end()) continue;
        emitNameStore(identName(fn->children[0]), nativeFnValue(*fn, "__qor_fe_" + std::to_string(num->second)), out,
                      indent);
    }
}

// One warning per undeclared name of a module, at its first use outside
// typeof, unless every host knows the name (window, Promise, ...):
//   zelm: warning (src/app.js:12): `conut` is not declared; it is looked up on the global object at run time
void CEmitter::warnUndeclared(const Module& module) {
    std::set<std::string> warned;
    for (const UndeclaredRef& ref : scopes.undeclared()) {
        if (ref.underTypeof || ScopeAnalysis::isWellKnownGlobal(ref.name) || !warned.insert(ref.name).second)
            continue;
        int line = lineOf(*ref.node);
        std::string where = module.path + (line > 0 ? ":" + std::to_string(line) : "");
        std::fprintf(stderr,
                     "zelm: warning (%s): `%s` is not declared; it is looked up on the global object at run time\n",
                     where.c_str(), ref.name.c_str());
    }
}
