// Variable declarations: one declarator becomes JsOwned variables of the
// generated code (names, object and array patterns with defaults and rests,
// relative and package require()).
//
//   let x;                    =>   JsOwned x = js_undefined();
//   const {a, b: c = 5} = o;  =>   JsOwned __dp_0 = JsOwned::from_value(<fresh o>);
//                                  JsOwned a = JsOwned::from_value(js_obj_get_q(__dp_0.borrow(), "a"));
//                                  JsOwned c = JsOwned::from_value(js_obj_get_q(__dp_0.borrow(), "b"));
//                                  if (c.borrow().tag == JS_UNDEFINED) { c = JsOwned::from_value(JS_NUM(5)); }
#include "codegen/CEmitter.h"

namespace {

// Four spaces per level, with a negative level treated as zero: level 2 gives 8 spaces, and level
// -1 gives an empty string.
std::string indentOf(int level) { return std::string(static_cast<size_t>(level > 0 ? level : 0) * 4, ' '); }

}  // namespace

// Picks a lowering by target shape (object pattern, array pattern, single name), then by
// initializer (relative require, package require, ordinary value, none). With terminate false,
// bindings that use `end` get no semicolon, but temporaries and default checks still end in ";\n".
void CEmitter::emitVarDecl(const ASTNode& node, std::ostringstream& out, int indent, bool declare, bool terminate) {
    // A node that is not a declarator, or has no target, writes nothing.
    if (node.type != "VariableDeclarator" || node.children.empty()) return;
    const std::string ind = indentOf(indent);
    const char* end = terminate ? ";\n" : "";
    // The start of a binding of x: a declaration, or an assignment when x is already owned.
    auto decl = [&](const std::string& x) {
        // With declare false nothing is written, not even indentation, so the binding continues
        // the caller's text as a bare assignment.
        if (!declare) return;
        out << ind;
        // A name already in ownedLocals gets no type, so it is reassigned instead of being defined
        // a second time in the same C++ scope.
        if (!ownedLocals.count(x)) out << localType(x);
    };
    const ASTNode& target = node.children[0];
    const ASTNode* init = node.children.size() > 1 ? &node.children[1] : nullptr;
    bool require = init && isRequireCall(*init);
    std::string spec = require ? requireArg(*init) : "";
    bool relative = require && isRelativeRequire(spec);
    // required is null unless the require is relative and a module was found. In that case
    // writeInitCall writes nothing and exportsValue falls back to JS_UNDEFINED().
    const Module* required = relative ? findModule(ModuleResolver::resolvePath(currentModulePath, spec)) : nullptr;
    // Requiring the entry (a cycle back to it) reads its module.exports: the entry has no
    // init function and nothing of it is bound at compile time.
    const bool requiresEntry = required && isEntryModule(*required);
    auto writeInitCall = [&]() {
        if (required && !requiresEntry)
            out << ind << prefixOf(*required) << "_init();"
                << " /* execute module: " << escapeString(spec) << " */\n";
    };
    // module.exports of the required module, fresh.
    const std::string exportsValue = required ? moduleExportsValue(*required) : "JS_UNDEFINED()";

    if (target.type == "ObjectPattern") {
        if (require && relative) {
            // Compiled functions were bound to their symbols before emission; the other
            // names read the module's exports once.
            writeInitCall();
            std::vector<std::pair<std::string, std::string>> reads;  // local, key
            for (const auto& prop : target.children) {
                if (prop.children.empty()) continue;
                std::string key = identName(prop.children[0]);
                std::string local = prop.children.size() > 1 ? identName(prop.children[1]) : key;
                // Names that isCompiledImport accepts, and `<anon>` locals, are left out. For
                // example, with `const {f, g: h} = require('./m')` and f compiled, reads holds
                // only ("h", "g").
                if (local != "<anon>" && !isCompiledImport(required, key, local)) reads.push_back({local, key});
            }
            // Every name was bound at compile time, so only a marker comment is emitted. No
            // exports temporary is created.
            if (reads.empty()) {
                out << ind << "/* require('" << escapeString(spec) << "') resolved at compile time */\n";
                return;
            }
            // The exports are read once into __rq_N. Each local then takes its own value through
            // js_obj_get on that temporary.
            std::string t = "__rq_" + std::to_string(tmpCounter++);
            out << ind << "JsOwned " << t << " = JsOwned::from_value(" << exportsValue << ");\n";
            for (const auto& r : reads) {
                decl(r.first);
                out << sanitizeName(r.first) << " = JsOwned::from_value(js_obj_get(" << t << ".borrow(), JS_STR(\""
                    << escapeString(r.second) << "\")))" << end;
                ownedLocals.insert(r.first);
            }
            return;
        }
        if (require) {
            // For a package require, the require expression is written again inside each property
            // read, so it appears once per destructured name.
            for (const auto& prop : target.children) {
                if (prop.children.empty()) continue;
                std::string key = identName(prop.children[0]);
                std::string local = prop.children.size() > 1 ? identName(prop.children[1]) : key;
                decl(local);
                out << sanitizeName(local) << " = JsOwned::from_value(js_obj_get(";
                emitBareRequireExpr(spec, out);
                out << ", JS_STR(\"" << escapeString(key) << "\")))" << end;
            }
            return;
        }
        if (init) {
            // __dp_N holds the source so every property reads the same evaluated value. tmpCounter
            // keeps temporaries unique across the output.
            std::string t = "__dp_" + std::to_string(tmpCounter++);
            out << ind << "JsOwned " << t << " = JsOwned::from_value(";
            emitOwned(*init, out);
            out << ");\n";
            for (const auto& prop : target.children) {
                if (prop.type == "RestElement") {
                    // A rest element with no argument binds nothing.
                    if (prop.children.empty()) continue;
                    std::string r = identName(prop.children[0]);
                    decl(r);
                    out << sanitizeName(r) << " = JsOwned::from_value(js_clone_value(" << t << ".borrow()))" << end;
                    ownedLocals.insert(r);
                    continue;
                }
                if (prop.children.empty()) continue;
                std::string key = identName(prop.children[0]);
                // Shorthand `{a}` has a single child, so the key and the value node are the same
                // identifier.
                const ASTNode& value = prop.children.size() > 1 ? prop.children[1] : prop.children[0];
                const ASTNode* dflt = nullptr;
                std::string local;
                // For `{b: c = 5}`, the value is an AssignmentPattern: the local is c and the
                // default is 5.
                if (value.type == "AssignmentPattern" && value.children.size() >= 2) {
                    local = identName(value.children[0]);
                    dflt = &value.children[1];
                } else {
                    local = identName(value);
                }
                decl(local);
                std::string cn = sanitizeName(local);
                out << cn << " = JsOwned::from_value(js_obj_get_q(" << t << ".borrow(), \"" << escapeString(key)
                    << "\"))" << end;
                ownedLocals.insert(local);
                // The default expression is emitted inside the check, so it runs only when the
                // read value is undefined.
                if (dflt) {
                    out << ind << "if (" << cn << ".borrow().tag == JS_UNDEFINED) { " << cn << " = JsOwned::from_value(";
                    emitOwned(*dflt, out);
                    out << "); }\n";
                }
            }
            return;
        }
        // With no initializer, each named property becomes a local set to undefined.
        for (const auto& prop : target.children) {
            if (prop.children.empty()) continue;
            // A renamed property takes its second child as the local; shorthand takes its only
            // child.
            std::string local = prop.children.size() > 1 ? identName(prop.children[1]) : identName(prop.children[0]);
            decl(local);
            out << sanitizeName(local) << " = JsOwned::from_value(JS_UNDEFINED())" << end;
            ownedLocals.insert(local);
        }
        return;
    }

    if (target.type == "ArrayPattern") {
        // Without an initializer only plain identifiers are bound; defaults and rests are skipped.
        if (!init) {
            for (const auto& el : target.children) {
                if (el.type != "Identifier") continue;
                std::string n = identName(el);
                decl(n);
                out << sanitizeName(n) << " = JsOwned::from_value(JS_UNDEFINED())" << end;
                ownedLocals.insert(n);
            }
            return;
        }
        // __ap_N holds the evaluated array so every index is read from one value.
        std::string t = "__ap_" + std::to_string(tmpCounter++);
        out << ind << "JsOwned " << t << " = JsOwned::from_value(";
        emitOwned(*init, out);
        out << ");\n";
        // i is the index each element reads. It advances after every child, including ones that
        // bind nothing.
        unsigned i = 0;
        for (const auto& el : target.children) {
            // The rest copies source indexes i to length-1 into a new array starting at key "0",
            // then sets its length. For `[a, ...r] = [1, 2, 3]`, i is 1 and __rn is 3, so indexes
            // 1 and 2 become keys "0" and "1", and length becomes 2.
            if (el.type == "RestElement" && !el.children.empty()) {
                std::string r = identName(el.children[0]);
                std::string cr = sanitizeName(r);
                // This line decides between declaring and reassigning from ownedLocals alone,
                // without going through decl.
                out << ind << (ownedLocals.count(r) ? "" : localType(r)) << cr
                    << " = JsOwned::from_value(js_arr_new());\n";
                out << ind << "{ int __rn = (int)js_to_num(js_obj_get_q(" << t
                    << ".borrow(), \"length\")), __ri = 0; char __rk[24];\n";
                out << ind << "  for (int __rj = " << i << "; __rj < __rn; ++__rj) {\n";
                out << ind << "    snprintf(__rk, 24, \"%d\", __ri++);\n";
                out << ind << "    js_obj_set(" << cr << ".ptr(), __rk, js_obj_get(" << t
                    << ".borrow(), JS_NUM(__rj))); }\n";
                out << ind << "  js_obj_set(" << cr << ".ptr(), \"length\", JS_NUM(__ri)); }\n";
                ownedLocals.insert(r);
                // Nothing after a rest element is bound.
                break;
            }
            if (el.type == "Identifier") {
                std::string n = identName(el);
                decl(n);
                out << sanitizeName(n) << " = JsOwned::from_value(js_obj_get(" << t << ".borrow(), JS_NUM(" << i
                    << ")))" << end;
                ownedLocals.insert(n);
            } else if (el.type == "AssignmentPattern" && el.children.size() >= 2) {
                std::string n = identName(el.children[0]);
                std::string cn = sanitizeName(n);
                decl(n);
                out << cn << " = JsOwned::from_value(js_obj_get(" << t << ".borrow(), JS_NUM(" << i << ")));\n";
                ownedLocals.insert(n);
                // As in the object case, the default runs only when the element read is undefined.
                out << ind << "if (" << cn << ".borrow().tag == JS_UNDEFINED) { " << cn << " = JsOwned::from_value(";
                emitOwned(el.children[1], out);
                out << "); }\n";
            }
            ++i;
        }
        return;
    }

    // A single name.
    std::string n = identName(target);
    std::string cn = sanitizeName(n);
    if (require && relative) {
        writeInitCall();
        // The key "default" stands for a whole-module import. When it was bound at compile time,
        // no local is emitted.
        if (isCompiledImport(required, "default", n)) {
            out << ind << "/* require('" << escapeString(spec) << "') resolved at compile time */\n";
            return;
        }
        decl(n);
        // The local receives a fresh copy of module.exports, after the init call above has run the
        // module.
        out << cn << " = JsOwned::from_value(" << exportsValue << ")" << end;
        ownedLocals.insert(n);
        return;
    }
    if (require) {
        decl(n);
        // A package require result is wrapped with from_borrowed, unlike the fresh values that the
        // other branches wrap with from_value.
        out << cn << " = JsOwned::from_borrowed(";
        emitBareRequireExpr(spec, out);
        out << ")" << end;
        ownedLocals.insert(n);
        return;
    }
    // A module-level static is updated in place through js_assign on the name resolve gives. It is
    // kept out of ownedLocals.
    if (isModuleStaticName(n)) {
        // A var in a block of a module's top level: the module's static.
        out << ind << "js_assign(&" << resolve(n) << ", ";
        if (init)
            emitOwned(*init, out);
        else
            out << "js_undefined()";
        out << ")" << end;
        return;
    }
    // Plain case: the type is written only when declaring a name not yet owned. The initializer
    // text from emitOwned is assigned directly, with no from_value wrapper.
    out << ind;
    if (declare && !ownedLocals.count(n)) out << localType(n);
    out << cn << " = ";
    if (init) {
        emitOwned(*init, out);
    } else {
        out << "js_undefined()";
    }
    out << end;
    // Recording the name makes a later declaration of it in this emitter reassign instead of
    // redeclare.
    ownedLocals.insert(n);
}
