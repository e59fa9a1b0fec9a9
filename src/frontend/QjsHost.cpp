// The embedded engine: its owner, the loading of the parser and transform
// scripts, and the two per-module bridges (transform and parse).
#include "frontend/QjsHost.h"

#include "driver/FileUtil.h"
#include "frontend/ModuleResolver.h"

#include <quickjs.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// The engine's stack budget for running the scripts. The bundled engine
// release defaults to 256 KiB, with which the transform script already runs
// out of stack on seven nested callbacks. The engine may use half of the
// creating thread's stack (the driver runs its flows on a large one), and
// never less than 1 MiB, the default of current releases.
size_t engineStackBudget() {
    constexpr size_t kMinimum = size_t(1) << 20;
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        if (pthread_attr_getstack(&attr, &base, &size) != 0) size = 0;
        pthread_attr_destroy(&attr);
    }
    return std::max(size / 2, kMinimum);
}

// Defines globalThis and a silent console for scripts that expect them.
const char kShim[] =
    "if (typeof globalThis==='undefined'){var globalThis=this;}"
    "if(typeof console==='undefined'){var console={log:function(){},error:function(){},warn:function(){},"
    "info:function(){},debug:function(){}};} ";

// Installed after the transform script: two of its steps cost time that grows
// with the square of the program, and these replace them by steps that give
// the same result in linear time.
// - Turning a let or const into var (a class declaration becomes a let
//   first) walks every statement of the enclosing scope, once per
//   declaration, and a var walks its whole function or program the same way,
//   only to rename or convert a function declaration (a "hoisted" binding)
//   that has one of the declared names. When no hoisted binding of those
//   names was ever made in this module (the set below records every name one
//   is registered or renamed under), the walk can do nothing and is skipped.
// - A new unique name tries _name, _name2, _name3 ... from the start each
//   time, so the k-th helper of one name costs k tries. The names before the
//   first one not yet in the program's references can never be chosen (that
//   table only grows, and is replaced when the program is crawled again), so
//   the search starts there; the rest of the search is the transform's own.
// __zelmTransformStart empties the set before each module.
const char kTransformHooks[] = R"JS((function () {
  if (typeof Babel === 'undefined' || !Babel.packages || !Babel.packages.traverse) return;
  var traverse = Babel.packages.traverse, Scope = traverse.Scope, NodePath = traverse.NodePath;
  if (!Scope || !NodePath || typeof Scope.prototype.registerBinding !== 'function' ||
      typeof Scope.prototype.rename !== 'function' || typeof NodePath.prototype.traverse !== 'function') return;
  var hoisted = Object.create(null);
  var registerBinding = Scope.prototype.registerBinding;
  Scope.prototype.registerBinding = function (kind, path) {
    if (kind === 'hoisted') {
      var ids = path.getOuterBindingIdentifiers(true);
      for (var name in ids) hoisted[name] = true;
    }
    return registerBinding.apply(this, arguments);
  };
  var rename = Scope.prototype.rename;
  Scope.prototype.rename = function (oldName) {
    var binding = this.getBinding(oldName);
    var result = rename.apply(this, arguments);
    if (binding && binding.kind === 'hoisted') hoisted[binding.identifier.name] = true;
    return result;
  };
  var pathTraverse = NodePath.prototype.traverse;
  NodePath.prototype.traverse = function (visitor, state) {
    if (state && Array.isArray(state.names) && Object.keys(state).length === 1) {
      var names = state.names, i;
      for (i = 0; i < names.length; i++) if (hoisted[names[i]] === true) break;
      if (i === names.length) return;
    }
    return pathTraverse.apply(this, arguments);
  };
  var toIdentifier = Babel.packages.types && Babel.packages.types.toIdentifier;
  var generateUid = Scope.prototype.generateUid;
  if (typeof toIdentifier === 'function' && typeof generateUid === 'function' && typeof WeakMap === 'function') {
    var firstFree = new WeakMap();
    var candidate = function (name, i) {
      return '_' + name + (i >= 11 ? String(i - 1) : i >= 9 ? String(i - 9) : i >= 1 ? String(i + 1) : '');
    };
    Scope.prototype.generateUid = function (name) {
      if (name === undefined) name = 'temp';
      name = toIdentifier(name).replace(/^_+/, '').replace(/\d+$/g, '');
      var program = this.getProgramParent(), references = program.references;
      var starts = firstFree.get(references);
      if (!starts) { starts = Object.create(null); firstFree.set(references, starts); }
      var first = starts[name] || 0;
      while (references[candidate(name, first)]) first++;
      starts[name] = first;
      var i = first, uid;
      do { uid = candidate(name, i); i++; }
      while (this.hasLabel(uid) || this.hasBinding(uid) || this.hasGlobal(uid) || this.hasReference(uid));
      program.references[uid] = true;
      program.uids[uid] = true;
      return uid;
    };
  }
  globalThis.__zelmTransformStart = function () { hoisted = Object.create(null); };
})();
)JS";

// The text of the pending exception, which is taken and released.
// "exception" stands in when the thrown value cannot be turned into text.
std::string takeExceptionText(JSContext* ctx) {
    JSValue exception = JS_GetException(ctx);
    std::string text = "exception";
    const char* str = JS_ToCStringLen2(ctx, nullptr, exception, 0);
    if (str != nullptr) {
        text = str;
        JS_FreeCString(ctx, str);
    } else {
        // The failed conversion left its own exception pending; drop it.
        JS_FreeValue(ctx, JS_GetException(ctx));
    }
    JS_FreeValue(ctx, exception);
    return text;
}

// A string result as UTF-8 text (released); empty when it cannot be converted.
// The length is taken from the engine, so a NUL character in the text (which
// the transform keeps, for example inside a comment) does not cut it short.
std::string takeStringResult(JSContext* ctx, JSValue value) {
    std::string text;
    size_t length = 0;
    const char* str = JS_ToCStringLen2(ctx, &length, value, 0);
    if (str != nullptr) {
        text.assign(str, length);
        JS_FreeCString(ctx, str);
    } else {
        JS_FreeValue(ctx, JS_GetException(ctx));
    }
    JS_FreeValue(ctx, value);
    return text;
}

bool isSwitchOn(const char* value) {
    return value != nullptr && value[0] != '\0' && std::string(value) != "0";
}

// Reads a script from the current folder, else from `folder`.
std::string findScript(const std::string& name, const std::string& folder) {
    try {
        return readFileToString(name);
    } catch (const std::exception&) {
    }
    try {
        return readFileToString((std::filesystem::path(folder) / name).generic_string());
    } catch (const std::exception&) {
    }
    throw std::runtime_error(name + " not found in CWD or " + folder + " \u2014 run make deps.");
}

}  // namespace

QjsGuard::QjsGuard() {
    rt = JS_NewRuntime();
    ctx = nullptr;
    if (rt != nullptr) {
        JS_SetMaxStackSize(rt, engineStackBudget());
        ctx = JS_NewContext(rt);
    }
}

QjsGuard::~QjsGuard() {
    if (ctx != nullptr) JS_FreeContext(ctx);
    if (rt != nullptr) JS_FreeRuntime(rt);
}

namespace {

// Releases the result of evaluating a script; an exception becomes the
// error "zelm: <fileName>: <exception text>".
void finishScript(JSContext* ctx, JSValue result, const char* fileName) {
    if (JS_IsException(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error(std::string("zelm: ") + fileName + ": " + takeExceptionText(ctx));
    }
    JS_FreeValue(ctx, result);
}

// A hash of the bytecode that this engine makes of a small script: another
// engine release, or a change of its bytecode, changes it.
unsigned long long engineFingerprint(JSContext* ctx) {
    static const char kProbe[] = "(function (a, b) { var s = 'x' + a; for (var k in b) s += b[k]; return [s, 1.5]; })";
    JSValue function = JS_Eval(ctx, kProbe, sizeof kProbe - 1, "<probe>", JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(function)) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return 0;
    }
    size_t size = 0;
    uint8_t* bytes = JS_WriteObject(ctx, &size, function, JS_WRITE_OBJ_BYTECODE);
    JS_FreeValue(ctx, function);
    if (bytes == nullptr) return 0;
    const unsigned long long hash = contentHash(std::string(reinterpret_cast<const char*>(bytes), size));
    js_free(ctx, bytes);
    return hash;
}

// The first line of a bytecode file: the format, the engine and the script
// it was compiled from.
std::string bytecodeHeader(JSContext* ctx, const std::string& text) {
    char line[96];
    std::snprintf(line, sizeof line, "zelm script bytecode 1 %016llx %016llx %zu\n", engineFingerprint(ctx),
                  static_cast<unsigned long long>(contentHash(text)), text.size());
    return line;
}

// The file at `path` when it holds bytecode that this engine compiled from
// exactly `text` (after bytecodeHeader), or "" when there is none.
std::string readBytecodeFor(JSContext* ctx, const std::string& path, const std::string& text) {
    std::string file;
    try {
        file = readFileToString(path);
    } catch (const std::exception&) {
        return std::string();
    }
    const std::string header = bytecodeHeader(ctx, text);
    if (file.size() <= header.size() || file.compare(0, header.size(), header) != 0) return std::string();
    return file;
}

// Evaluates a script found by findScript. When the executable folder holds
// its bytecode, compiled from the very same text, that is run instead of
// compiling the text again; it runs the same code, so nothing else changes.
void evalFoundScript(JSContext* ctx, const std::string& text, const char* fileName, const std::string& folder) {
    const std::string file = readBytecodeFor(ctx, scriptBytecodePath(folder, fileName), text);
    if (!file.empty()) {
        const size_t start = file.find('\n') + 1;
        JSValue function = JS_ReadObject(ctx, reinterpret_cast<const uint8_t*>(file.data()) + start,
                                         file.size() - start, JS_READ_OBJ_BYTECODE);
        if (!JS_IsException(function)) {
            finishScript(ctx, JS_EvalFunction(ctx, function), fileName);
            return;
        }
        JS_FreeValue(ctx, JS_GetException(ctx));  // unreadable: compile the text instead
    }
    qjsEvalScript(ctx, text, fileName);
}

}  // namespace

void qjsEvalScript(JSContext* ctx, const std::string& source, const char* fileName) {
    finishScript(ctx, JS_Eval(ctx, source.c_str(), source.size(), fileName, 0), fileName);
}

void bootstrapQjs(JSContext* ctx, const std::string& folder) {
    evalFoundScript(ctx, findScript("esprima.js", folder), "esprima.js", folder);
    qjsEvalScript(ctx, kShim, "<shim>");
    evalFoundScript(ctx, findScript("babel.min.js", folder), "babel.min.js", folder);
    qjsEvalScript(ctx, kTransformHooks, "<transform hooks>");
}

std::string scriptBytecodePath(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / (name + ".bytecode")).generic_string();
}

bool isScriptBytecodeCurrent(JSContext* ctx, const std::string& path, const std::string& text) {
    return !readBytecodeFor(ctx, path, text).empty();
}

void writeScriptBytecode(JSContext* ctx, const std::string& text, const char* fileName, const std::string& path) {
    JSValue function = JS_Eval(ctx, text.c_str(), text.size(), fileName, JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(function)) {
        JS_FreeValue(ctx, function);
        throw std::runtime_error(std::string("zelm: ") + fileName + ": " + takeExceptionText(ctx));
    }
    size_t size = 0;
    uint8_t* bytes = JS_WriteObject(ctx, &size, function, JS_WRITE_OBJ_BYTECODE);
    JS_FreeValue(ctx, function);
    if (bytes == nullptr) throw std::runtime_error(std::string("zelm: cannot compile ") + fileName + " to bytecode");
    const std::string file = bytecodeHeader(ctx, text) + std::string(reinterpret_cast<const char*>(bytes), size);
    js_free(ctx, bytes);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << file;
        out.close();
        if (!out) throw std::runtime_error("zelm: cannot write " + temporary);
    }
    std::filesystem::rename(temporary, path);
}

std::string jsSourceLiteral(const std::string& source) {
    return nlohmann::json(source).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

namespace {

// The source literal of a module; a source that is not UTF-8 is reported
// with the module's path before the JSON library's own text.
std::string moduleSourceLiteral(const std::string& source, const std::string& fileName) {
    try {
        return jsSourceLiteral(source);
    } catch (const nlohmann::json::type_error& e) {
        throw std::runtime_error("zelm: " + fileName + " is not valid UTF-8: " + e.what());
    }
}

}  // namespace

void checkJsonText(JSContext* ctx, const std::string& text, const std::string& fileName) {
    JSValue value = JS_ParseJSON(ctx, text.c_str(), text.size(), fileName.c_str());
    if (JS_IsException(value))
        throw std::runtime_error("zelm: " + fileName + " is not valid JSON: " + takeExceptionText(ctx));
    JS_FreeValue(ctx, value);
}

std::string babelTransformSource(JSContext* ctx, const std::string& source, const std::string& fileName) {
    if (isSwitchOn(std::getenv("QOR_NO_BABEL"))) {
        return source;
    }
    // Loose mode, except for iteration: spread iterates its operand (loose spread treats every operand as
    // an array, [...set] would become [].concat(set)), and leaving a for-of early closes its iterator.
    // A file is read as Node reads it: a script (sloppy code: octal escapes such as "\033[1m", a var
    // beside a function of the same name) unless it imports or exports, which makes it a module.
    // A file that reads or assigns a property through `super` (super.x, super.x = v, super[k]) rather than
    // only calling through it (super.m()) keeps super's own lookup: loose mode reads Parent.prototype.x
    // without the instance (a getter sees the prototype as `this`) and assigns to the parent's prototype.
    // Calls stay Parent.prototype.m.call(this), which is what they mean. A template literal converts each
    // value as String() does ("".concat(x), which the generator knows), not as + does (valueOf first).
    // Regular expressions keep the flags s, u and y, named groups and \p{...} as written: the runtime's
    // engine has them, and the rewritten patterns lose the flags and names that .flags, .source and
    // printing show.
    const std::string call =
        "(function(){var s=" + moduleSourceLiteral(source, fileName) +
        "; if (typeof Babel==='undefined') return s; if (typeof __zelmTransformStart==='function') __zelmTransformStart(); "
        "var superProps=/\\bsuper\\s*(\\[|\\.\\s*[A-Za-z_$][\\w$]*(?![\\w$])(?!\\s*\\())/.test(s); "
        "try { return Babel.transform(s,{ sourceType:'unambiguous', presets:[['env',{targets:{ie:'11'},loose:true,exclude:['transform-dotall-regex','transform-unicode-regex','transform-named-capturing-groups-regex','transform-sticky-regex','transform-unicode-property-regex']}]], assumptions:{iterableIsArray:false,skipForOfIteratorClosing:false,ignoreToPrimitiveHint:false,enumerableModuleMeta:false,constantSuper:!superProps}, compact:false, retainLines:true }).code; } catch(e){ throw e; }})()";
    JSValue result = JS_Eval(ctx, call.c_str(), call.size(), "<babel>", 0);
    if (JS_IsException(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: Babel transform failed for " + fileName + ": " + takeExceptionText(ctx));
    }
    if (!JS_IsString(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: internal error: Babel.transform did not return a string for " + fileName);
    }
    return takeStringResult(ctx, result);
}

std::string ModuleResolver::parseScriptToAstJson(JSContext* ctx, const std::string& source, const std::string& fileName) {
    // Identifiers, statements and declarations carry their line, for the code generator's warnings.
    const std::string call = "JSON.stringify(esprima.parseScript(" + moduleSourceLiteral(source, fileName) +
                             ", {}, function (n, m) { if (n.type === 'Identifier' || /(Statement|Declaration)$/.test(n.type)) n.line = m.start.line; }))";
    JSValue result = JS_Eval(ctx, call.c_str(), call.size(), "<parse>", 0);
    if (JS_IsException(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: parse error in " + fileName + ": " + takeExceptionText(ctx));
    }
    if (!JS_IsString(result)) {
        JS_FreeValue(ctx, result);
        throw std::runtime_error("zelm: internal error: JSON.stringify did not return a string");
    }
    return takeStringResult(ctx, result);
}
