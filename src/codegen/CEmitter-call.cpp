// Calls: console output, window.open, the built-in module table, method
// calls (with `this` set for the call), immediately invoked functions, the
// conversions, eval and Function, timers, require() as a value, calls of
// function values and direct calls of compiled functions.
#include "codegen/CEmitter.h"

namespace {

constexpr int kAllArguments = -1;  // the count, then every argument (path.join)
constexpr int kHandler = -2;       // createServer: the handler forms

struct BuiltinMethod {
    const char* module;
    const char* method;
    const char* fn;
    int slots;  // argument positions, or kAllArguments / kHandler
};

constexpr BuiltinMethod kBuiltinMethods[] = {
    {"fs", "readFileSync", "js_fs_readFileSync", 2},
    {"fs", "writeFileSync", "js_fs_writeFileSync", 3},
    {"fs", "existsSync", "js_fs_existsSync", 1},
    {"fs", "readdirSync", "js_fs_readdirSync", 1},
    {"path", "join", "js_path_join", kAllArguments},
    {"path", "resolve", "js_path_resolve", 1},
    {"path", "dirname", "js_path_dirname", 1},
    {"path", "basename", "js_path_basename", 2},
    {"path", "extname", "js_path_extname", 1},
    {"os", "platform", "js_os_platform", 0},
    {"os", "homedir", "js_os_homedir", 0},
    {"os", "tmpdir", "js_os_tmpdir", 0},
    {"process", "cwd", "js_process_cwd", 0},
    {"process", "exit", "js_process_exit", 1},
    {"http", "createServer", "js_http_createServer", kHandler},
    {"net", "createServer", "js_net_createServer", kHandler},
    {"crypto", "randomBytes", "js_crypto_randomBytes", 2},
    {"crypto", "createHash", "js_crypto_createHash", 1},
};

// Modules whose require keeps the program's event loop running.
constexpr const char* kEventLoopModules[] = {"http", "https", "net", "stream", "events", "crypto"};

bool isComputedMember(const ASTNode& node) {
    if (!node.json.is_object()) return false;
    auto it = node.json.find("computed");
    return it != node.json.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool CEmitter::isConsoleMember(const ASTNode& node, const std::string& name) {
    return node.type == "MemberExpression" && node.children.size() >= 2 &&
           identName(node.children[0]) == "console" && identName(node.children[1]) == name;
}

const ASTNode* CEmitter::createServerHandlerArg(const std::vector<const ASTNode*>& args) {
    if (args.empty()) return nullptr;
    if (args.size() == 1 || args[0]->type == "FunctionExpression" || args[0]->type == "ArrowFunctionExpression")
        return args[0];
    return args[1];
}

// Argument positions 0 .. k-1: the argument, or undefined where there is none;
// later arguments are neither evaluated nor passed.
std::vector<CEmitter::CallPiece> CEmitter::slotPieces(const std::vector<const ASTNode*>& args, size_t k) {
    std::vector<CallPiece> pieces;
    for (size_t i = 0; i < k; ++i) {
        if (i < args.size())
            pieces.push_back({args[i]});
        else
            pieces.push_back(CallPiece("JS_UNDEFINED()"));
    }
    return pieces;
}

// ---- which callees are values ----

bool CEmitter::isFunctionValueName(const std::string& name) const {
    if (isOwnedBinding(name)) return true;
    auto it = nameRemap.find(name);
    return it != nameRemap.end() && (valueStatics.count(it->second) > 0 || isModuleLevelValue(name));
}

// ---- require() as a value ----

bool CEmitter::isRequireValueCall(const ASTNode& node) const {
    return isRequireCall(node) && !isOwnedBinding("require") && !nameRemap.count("require");
}

// require('./m') => (mod_m_init(), js_obj_get_q(mod_m_module, "exports"))   require('fs') => js_clone_value(js_node_require(JS_STR("fs")))
void CEmitter::emitRequireValue(const ASTNode& call, std::ostringstream& out) {
    std::string specifier = requireArg(call);
    if (isRelativeRequire(specifier)) {
        const Module* m = findModule(ModuleResolver::resolvePath(currentModulePath, specifier));
        if (!m)
            out << "JS_UNDEFINED()";
        else if (isEntryModule(*m))
            out << moduleExportsValue(*m);
        else
            out << "(" << prefixOf(*m) << "_init(), " << moduleExportsValue(*m) << ")";
        return;
    }
    for (const char* name : kEventLoopModules) {
        if (specifier == name) {
            needsUv = true;
            needsNodeIo = true;
        }
    }
    out << "js_clone_value(";
    emitBareRequireExpr(specifier, out);
    out << ")";
}

// ---- the call dispatch ----

void CEmitter::emitCallImpl(const ASTNode& node, std::ostringstream& out, bool wantValue) {
    if (node.children.empty()) {
        out << "JS_UNDEFINED()";
        return;
    }
    const ASTNode& callee = node.children[0];
    std::vector<const ASTNode*> args;
    for (size_t i = 1; i < node.children.size(); ++i) args.push_back(&node.children[i]);
    const size_t n = args.size();
    auto writeFirst = [&]() {
        if (args.empty())
            out << "JS_UNDEFINED()";
        else
            emitValue(*args[0], out);
    };
    // The callee (or a count) followed by every argument.
    auto callPieces = [&](std::vector<CallPiece> lead) {
        for (const ASTNode* a : args) lead.push_back({a});
        return lead;
    };
    const CallPiece count(std::to_string(n));

    // console.log(a, b)  =>  js_console_log(2, <a>, <b>)
    if ((isConsoleMember(callee, "log") || isConsoleMember(callee, "error")) &&
        builtinModuleOf(callee.children[0]) == "console") {
        emitOrderedCall(identName(callee.children[1]) == "log" ? "js_console_log" : "js_console_error",
                        callPieces({count}), false, out);
        return;
    }

    if (isTemplateConcat(node)) {
        emitTemplateConcat(node, out);
        return;
    }
    if (const char* op = mathIntrinsic(node)) {
        // Math.sqrt(x)  =>  js_math1(qor_g_Math, JS_MATH_SQRT, "sqrt", __qor_site + K, <x>)
        out << "js_math1(qor_g_Math, " << op << ", \"" << identName(callee.children[1]) << "\", " << nextSite()
            << ", ";
        emitValue(node.children[1], out);
        out << ")";
        return;
    }

    if (callee.type == "MemberExpression" && callee.children.size() >= 2) {
        const ASTNode& object = callee.children[0];
        const ASTNode& property = callee.children[1];
        std::string o = identName(object);
        std::string m = identName(property);
        if ((o == "window" || o == "globalThis" || o == "global") && m == "open") {
            emitOrderedCall("js_window_open", slotPieces(args, 4), false, out);
            return;
        }
        // o[k](...) looks the method up by the key's value; o["m"](...) is o.m(...).
        const ASTNode* key = nullptr;
        if (isComputedMember(callee)) {
            const auto value = property.json.is_object() ? property.json.find("value") : property.json.end();
            if (property.type == "Literal" && value != property.json.end() && value->is_string()) {
                m = value->get<std::string>();
            } else {
                key = &property;
                m = "<anon>";
            }
        }
        const std::string module = builtinModuleOf(object);
        // EventEmitter.call(this), fn.apply(...), fn.bind(...) of a module that is a function: the module
        // is the `this` of call, apply and bind, as in any method call.
        const bool functionMethod = m == "call" || m == "apply" || m == "bind";
        if (key || module.empty() || module == "console" || functionMethod)
            emitMethodCall(object, m, key, args, out);
        else
            emitBuiltinMethodCall(module, m, args, callee, out);
        return;
    }

    // (function (x) {...})(a)  =>  the native function called with the arguments, its result held in a JsOwned
    if (callee.type == "FunctionExpression" || callee.type == "ArrowFunctionExpression") {
        std::string fn = queueFeNative(callee);
        const FunctionScope* fs = scopes.function(callee);
        const bool ownThis = callee.type == "FunctionExpression" && fs && (fs->readsThis || fs->readsArguments);
        if (fs && (!fs->captures.empty() || fs->readsSelf || ownThis)) {
            // A closure reads its cells (and its own name) from the function value it is called through, and
            // a function that reads `this` or `arguments` is told its own (undefined, its value as callee):
            //   (function () { return n; })()  =>  JsOwned::from_value(js_call(JsOwned::from_value(js_closure(...)).borrow(), 0))
            out << "JsOwned::from_value(";
            emitOrderedCall("js_call", callPieces({CallPiece("JsOwned::from_value(" + nativeFnValue(callee, fn) +
                                                             ").borrow()"),
                                                   count}),
                            false, out);
            out << ")";
            if (wantValue) out << ".borrow()";
            return;
        }
        if (n == 0) {
            out << "JsOwned::from_value(" << fn << "(0, nullptr))";
        } else {
            out << "([&](){ JsOwned __iife_v[" << n << "] = {";
            for (size_t i = 0; i < n; ++i) {
                if (i) out << ", ";
                emitCallArg(*args[i], out);
            }
            out << "}; JsValue __iife_a[" << n << "] = {";
            for (size_t i = 0; i < n; ++i) out << (i ? ", " : "") << "__iife_v[" << i << "].borrow()";
            out << "}; return JsOwned::from_value(" << fn << "(" << n << ", __iife_a)); })()";
        }
        if (wantValue) out << ".borrow()";
        return;
    }

    if (callee.type != "Identifier") {
        // f()(x), (0, m.f)(x), (c ? f : g)(x)  =>  js_call_as("f(...)", <callee>, 1, <x>)
        emitOrderedCall("js_call_as", callPieces({calleeTextPiece(callee), {&callee}, count}), false, out);
        return;
    }

    std::string id = identName(callee);
    if (id == "String") {
        out << "js_string_of(";
        writeFirst();
        out << ")";
        return;
    }
    if (id == "Number") {
        out << "JS_NUM(js_to_num(";
        writeFirst();
        out << "))";
        return;
    }
    if (id == "Boolean") {
        out << "JS_BOOL(js_truthy(";
        writeFirst();
        out << "))";
        return;
    }
    if (id == "eval") {
        needsQuickJs = true;
        out << "qor_quickjs_eval_from_jsvalue(";
        writeFirst();
        out << ", \"eval\")";
        return;
    }
    if (id == "Function") {
        needsQuickJs = true;
        emitFunctionConstruct(args, out);
        return;
    }
    if (id == "setTimeout" || id == "setInterval") {
        needsUv = true;
        // setTimeout(f, ms, a, b): the callback's arguments follow the two slots.
        std::vector<CallPiece> pieces = slotPieces(args, std::max<size_t>(2, n));
        if (n < 2) pieces[1] = CallPiece("JS_NUM(0)");
        emitOrderedCall(id == "setTimeout" ? "qor_uv_set_timeout_ms" : "qor_uv_set_interval_ms", pieces, false, out);
        return;
    }
    if (id == "clearTimeout" || id == "clearInterval") {
        needsUv = true;
        out << "qor_uv_clear_timer(";
        writeFirst();
        out << ")";
        return;
    }
    if (isRequireValueCall(node)) {
        emitRequireValue(node, out);
        return;
    }
    if (isFunctionValueName(id) || isGlobalRef(callee) || isRuntimeGlobalStatic(id)) {
        // A function value: f(a) (f owned)  =>  js_call_as("f", f.borrow(), 1, <a>)
        // An undeclared name is read from the global object when the call runs; a
        // global the unit holds in a static (Object) is called through its value.
        CallPiece fn(isOwnedBinding(id) ? sanitizeName(id) + ".borrow()" : unownedValue(callee), true);
        emitOrderedCall("js_call_as", callPieces({calleeTextPiece(callee), fn, count}), false, out);
        return;
    }
    // A compiled function: f(a)  =>  f(<a as JsOwned>).borrow()
    // Missing arguments are undefined; extra ones are evaluated, in order, and dropped.
    const CompiledFn* compiled = compiledFnOf(id);
    // One that reads `this` is called with `this` undefined, as a plain call has it.
    const std::string target = compiled && compiled->readsThis ? "JsUnbound_<" + resolve(id) + ">::call" : resolve(id);
    if (compiled && n != compiled->arity) {
        std::vector<CallPiece> pieces;
        for (size_t i = 0; i < compiled->arity; ++i)
            pieces.push_back(i < n ? CallPiece(args[i]) : CallPiece("JsOwned()"));
        bool extraEffects = false;
        for (size_t i = compiled->arity; i < n; ++i) extraEffects = extraEffects || !isConstantArg(*args[i]);
        if (extraEffects) {
            // f(a, g())  with f(x)  =>  js_call_ordered(f, JsOrdered<2>{{<a>, <g()>}}): the extra ones are
            // evaluated, in order, and dropped.
            out << "js_call_ordered(" << target << ", JsOrdered<" << n << ">";
            emitCallSlots(args, true, out);
            out << ")";
        } else {
            emitOrderedCall(target, pieces, true, out);
        }
        if (wantValue) out << ".borrow()";
        return;
    }
    emitOrderedCall(target, callPieces({}), true, out);
    if (wantValue) out << ".borrow()";
}

// Function("a", "return a") and new Function(...): the engine builds the function from the texts.
//   =>  ([&](){ JsOwned __fnv_K[2] = {...}; const JsValue __fna_K[2] = {__fnv_K[0].borrow(), __fnv_K[1].borrow()};
//              return qor_quickjs_function_construct((int)2, __fna_K); })()
void CEmitter::emitFunctionConstruct(const std::vector<const ASTNode*>& arguments, std::ostringstream& out) {
    const size_t n = arguments.size();
    if (n == 0) {
        out << "qor_quickjs_function_construct((int)0, nullptr)";
        return;
    }
    const std::string k = std::to_string(tmpCounter++);
    out << "([&](){ JsOwned __fnv_" << k << "[" << n << "] = {";
    for (size_t i = 0; i < n; ++i) {
        if (i) out << ", ";
        emitCallArg(*arguments[i], out);
    }
    out << "}; const JsValue __fna_" << k << "[" << n << "] = {";
    for (size_t i = 0; i < n; ++i) out << (i ? ", " : "") << "__fnv_" << k << "[" << i << "].borrow()";
    out << "}; return qor_quickjs_function_construct((int)" << n << ", __fna_" << k << "); })()";
}

// ---- values of a call ----

// A value needs no reference of its own for a call when nothing the call runs can replace the variable
// that holds it: `this`, or a local of this function (not captured, so only this function's own code
// assigns it) that no later value of the same call assigns. Member reads, calls and the rest stay fresh:
// the callee could drop the last other reference.
bool CEmitter::canLend(const ASTNode& node, const std::vector<const ASTNode*>& later) const {
    if (node.type == "ThisExpression") return true;
    if (node.type != "Identifier" || !currentFn || currentFn->isProgram || !scopes.isOwnLocalRef(node)) return false;
    const std::string name = identName(node);
    if (currentFn->isCell(name) || !ownedLocals.count(name)) return false;
    for (const ASTNode* l : later)
        if (ScopeAnalysis::assigns(*l, name)) return false;
    return true;
}

//   o.m(x, a.b)  =>  {{js_lend(o.borrow()), js_lend(x.borrow()), <fresh a.b>}}
void CEmitter::emitCallSlots(const std::vector<const ASTNode*>& pieces, bool compiled, std::ostringstream& out) {
    out << "{{";
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out << ", ";
        const ASTNode& p = *pieces[i];
        if (canLend(p, std::vector<const ASTNode*>(pieces.begin() + (long)i + 1, pieces.end()))) {
            out << "js_lend(";
            emitValue(p, out);
            out << ")";
        } else if (compiled) {
            emitCallArg(p, out);
        } else {
            emitOwned(p, out);
        }
    }
    out << "}}";
}

// ---- Math ----

// Math.abs, ceil, floor, round, sqrt and trunc of one argument on the global Math: the operation's name
// (JS_MATH_SQRT), or null.
const char* CEmitter::mathIntrinsic(const ASTNode& call) const {
    static const std::pair<const char*, const char*> kOps[] = {
        {"abs", "JS_MATH_ABS"},     {"ceil", "JS_MATH_CEIL"}, {"floor", "JS_MATH_FLOOR"},
        {"round", "JS_MATH_ROUND"}, {"sqrt", "JS_MATH_SQRT"}, {"trunc", "JS_MATH_TRUNC"},
    };
    if (call.children.size() != 2 || call.children[1].type == "SpreadElement") return nullptr;
    const ASTNode& callee = call.children[0];
    if (callee.type != "MemberExpression" || callee.children.size() != 2 || isComputedMember(callee)) return nullptr;
    const ASTNode& object = callee.children[0];
    if (object.type != "Identifier" || identName(object) != "Math" || !isRuntimeGlobalStatic("Math") ||
        unownedValue(object) != "qor_g_Math")
        return nullptr;
    const std::string name = identName(callee.children[1]);
    for (const auto& [js, op] : kOps)
        if (name == js) return op;
    return nullptr;
}

// ---- template literals ----

namespace {

bool isStringLiteral(const ASTNode& node) {
    if (node.type != "Literal" || !node.json.is_object()) return false;
    const auto v = node.json.find("value");
    return v != node.json.end() && v->is_string();
}

}  // namespace

// Babel writes the template `a${x}b${y}` as "a".concat(x, "b").concat(y): a concat call on a string literal,
// or on such a call, with at most one argument that is not a string literal.
bool CEmitter::isTemplateConcat(const ASTNode& call) const {
    if (call.type != "CallExpression" || call.children.size() < 2) return false;
    const ASTNode& callee = call.children[0];
    if (callee.type != "MemberExpression" || callee.children.size() != 2 || isComputedMember(callee) ||
        identName(callee.children[1]) != "concat")
        return false;
    const ASTNode& receiver = callee.children[0];
    if (!isStringLiteral(receiver) && !isTemplateConcat(receiver)) return false;
    size_t expressions = 0;
    for (size_t i = 1; i < call.children.size(); ++i)
        if (!isStringLiteral(call.children[i])) ++expressions;
    return expressions <= 1;
}

// Each piece joins the text as a template converts it (String(x), toString before valueOf), one at a time:
//   "a".concat(x, "b")  =>  js_tpl(JsOwned::from_value(js_tpl(JsOwned::from_value(JS_STR("a")).borrow(),
//                           x.borrow())).borrow(), JsOwned::from_value(JS_STR("b")).borrow())
void CEmitter::emitTemplateConcat(const ASTNode& call, std::ostringstream& out) {
    CallPiece text(&call.children[0].children[0]);
    std::string step;
    for (size_t i = 1; i < call.children.size(); ++i) {
        std::ostringstream one;
        emitOrderedCall("js_tpl", {text, CallPiece(&call.children[i])}, false, one);
        step = one.str();
        text = CallPiece("JsOwned::from_value(" + step + ").borrow()", true);
    }
    out << step;
}

// ---- method calls ----

void CEmitter::emitQorMemberCall(const ASTNode& receiver, const std::string& method,
                                 const std::vector<const ASTNode*>& arguments, std::ostringstream& out) {
    emitMethodCall(receiver, method, nullptr, arguments, out);
}

// o.m(a)     =>  js_qor_mcall_s(JsOrdered<2>{{<fresh o>, <fresh a>}}, "m", __qor_site + K)
// this.m(x)  =>  js_qor_mcall_s(JsOrdered<2>{{js_lend(__qor_this), js_lend(x.borrow())}}, "m", __qor_site + K)
// o[k](a)    =>  js_qor_mcall_key(JsOrdered<3>{{<fresh o>, <fresh k>, <fresh a>}})
// f.call(t)  =>  js_qor_mcall_this1(JsOrdered<2>{{<fresh f>, <fresh t>}}, JS_STR("call"))
// The braced list evaluates receiver, key and arguments in order; the runtime sets `this` around the call.
void CEmitter::emitMethodCall(const ASTNode& receiver, const std::string& method, const ASTNode* key,
                              const std::vector<const ASTNode*>& arguments, std::ostringstream& out) {
    const size_t n = arguments.size();
    const bool thisFromFirst = !key && (method == "call" || method == "apply") && n >= 1;
    out << (key ? "js_qor_mcall_key" : thisFromFirst ? "js_qor_mcall_this1" : "js_qor_mcall_s");
    if (!key && !thisFromFirst) out << directList(method);
    out << "(JsOrdered<"
        << (1 + (key ? 1 : 0) + n) << ">";
    std::vector<const ASTNode*> pieces{&receiver};
    if (key) pieces.push_back(key);
    pieces.insert(pieces.end(), arguments.begin(), arguments.end());
    emitCallSlots(pieces, false, out);
    if (thisFromFirst)
        out << ", JS_STR(\"" << escapeString(method) << "\")";
    else if (key)
        out << ", \"" << escapeString(memberText(calleeText(receiver), *key)) << "\"";
    else {
        siteTexts[siteCounter] = calleeText(receiver) + "." + method;
        out << ", \"" << escapeString(method) << "\", " << nextSite();
    }
    out << ")";
}

// The functions a method call of this name compares the one it finds with: "<JsDirect<__qor_fe_8,
// __qor_fe_8_t>, ...>", or nothing when the program stores no plain function under the name, or more
// than a call site should try one by one.
std::string CEmitter::directList(const std::string& method) const {
    static constexpr size_t kMostTried = 8;
    auto it = directMethods.find(method);
    if (it == directMethods.end() || it->second.size() > kMostTried) return std::string();
    std::string list;
    for (int uid : it->second) {
        const std::string fe = "__qor_fe_" + std::to_string(uid);
        list += (list.empty() ? "<" : ", ") + std::string("JsDirect<") + fe + ", " + fe + "_t>";
    }
    return list + ">";
}

// An expression as V8 writes it in "x is not a function": names, `this`, member reads with names, numbers and
// strings as keys, calls as f(...); anything else is "(intermediate value)".
std::string CEmitter::calleeText(const ASTNode& node) const {
    const std::string& t = node.type;
    if (t == "Identifier") return identName(node);
    if (t == "ThisExpression") return "this";
    if (t == "CallExpression" && !node.children.empty()) return calleeText(node.children[0]) + "(...)";
    if (t == "Literal" && node.json.is_object()) {
        const auto regex = node.json.find("regex");
        if (regex != node.json.end() && regex->is_object())
            return "/" + regex->value("pattern", "") + "/" + regex->value("flags", "");
        const auto v = node.json.find("value");
        if (v != node.json.end()) {
            if (v->is_string()) {
                const std::string text = v->get<std::string>();
                if (text.find_first_of("\n\r\t") == std::string::npos) return "\"" + text + "\"";
            } else if (v->is_boolean()) {
                return v->get<bool>() ? "true" : "false";
            } else if (v->is_null()) {
                return "null";
            } else if (v->is_number()) {
                const double d = v->get<double>();
                if (d > -1e15 && d < 1e15 && d == (double)(long long)d) return std::to_string((long long)d);
                if (node.json.contains("raw") && node.json["raw"].is_string()) return node.json["raw"].get<std::string>();
            }
        }
    }
    if (t == "ArrayExpression") {
        std::string text = "[";
        for (size_t i = 0; i < node.children.size(); ++i) text += (i ? "," : "") + calleeText(node.children[i]);
        return text + "]";
    }
    if (t == "ObjectExpression") return node.children.empty() ? "{}" : "{(intermediate value)}";
    if (t == "MemberExpression" && node.children.size() == 2) {
        const std::string object = calleeText(node.children[0]);
        const ASTNode& property = node.children[1];
        if (!isComputedMember(node)) return object + "." + identName(property);
        return memberText(object, property);
    }
    return "(intermediate value)";
}

// o[k] with the object's text: a string key as o.k, any other as o[<key's text>].
std::string CEmitter::memberText(const std::string& object, const ASTNode& key) const {
    if (isStringLiteral(key)) return object + "." + key.json["value"].get<std::string>();
    return object + "[" + calleeText(key) + "]";
}

// The callee's text as a C++ string literal, the first argument of js_call_as.
CEmitter::CallPiece CEmitter::calleeTextPiece(const ASTNode& callee) const {
    return CallPiece("\"" + escapeString(calleeText(callee)) + "\"");
}

// ---- built-in modules ----

// fs.readFileSync(p)  =>  js_fs_readFileSync(<p>, JS_UNDEFINED())
// fs.statSync(p)      =>  js_call_as("fs.statSync", <fs.statSync looked up at run time>, 1, <p>)
// (a member the module lacks is named as written: "fs.readFile is not a function")
void CEmitter::emitBuiltinMethodCall(const std::string& module, const std::string& method,
                                     const std::vector<const ASTNode*>& arguments, const ASTNode& callee,
                                     std::ostringstream& out) {
    const size_t n = arguments.size();
    const BuiltinMethod* entry = nullptr;
    for (const BuiltinMethod& b : kBuiltinMethods)
        if (module == b.module && method == b.method) entry = &b;
    // A call with more arguments than the entry passes where they mean something (path.resolve of several
    // segments, readdirSync with its options: withFileTypes) goes to the module's own function, which
    // takes them all.
    if (entry && n > 1 && ((module == "path" && method == "resolve") || (module == "fs" && method == "readdirSync")))
        entry = nullptr;

    std::vector<CallPiece> all{CallPiece(std::to_string(n))};
    for (const ASTNode* a : arguments) all.push_back({a});
    if (!entry) {
        std::string lookup = "JsOwned::from_value(js_obj_get(js_node_require(JS_STR(\"" + escapeString(module) +
                             "\")), JS_STR(\"" + escapeString(method) + "\"))).borrow()";
        all.insert(all.begin(), CallPiece(lookup));
        all.insert(all.begin(), calleeTextPiece(callee));
        emitOrderedCall("js_call_as", all, false, out);
        return;
    }
    if (entry->slots == kAllArguments) {
        emitOrderedCall(entry->fn, all, false, out);
        return;
    }
    if (entry->slots == kHandler) {
        // createServer(h) passes the handler; createServer(options, h) passes both (the runtime takes a
        // function written first as the handler, as Node does). Later arguments are not passed.
        const ASTNode* handler = createServerHandlerArg(arguments);
        std::vector<CallPiece> pieces;
        for (size_t i = 0; i < (n > 1 && handler != arguments[0] ? 2 : 1); ++i) {
            const ASTNode* a = i < n ? arguments[i] : nullptr;
            if (a && a == handler && module == "http" && a->type == "Identifier" &&
                httpHandlerIds.count(identName(*a)) && !isOwnedBinding(identName(*a)))
                pieces.push_back(CallPiece("JsOwned::from_value(js_native_fn(__qor_http_th_" +
                                           sanitizeName(identName(*a)) + ")).borrow()"));
            else if (a && a == handler && a->type == "FunctionExpression")
                pieces.push_back(
                    CallPiece("JsOwned::from_value(" + nativeFnValue(*a, queueFeNative(*a)) + ").borrow()", true));
            else
                pieces.push_back(a ? CallPiece(a) : CallPiece("JS_UNDEFINED()"));
        }
        emitOrderedCall(entry->fn, pieces, false, out);
        return;
    }
    emitOrderedCall(entry->fn, slotPieces(arguments, entry->slots), false, out);
}
