// The embedded QuickJS engine and the two scripts that run inside it:
// the parser ("esprima.js") and the transform ("babel.min.js").
#pragma once

#include <string>

struct JSRuntime;
struct JSContext;

// Scoped owner of one engine runtime and one context. Either handle is null
// when its creation failed; the caller tests both.
class QjsGuard {
public:
    QjsGuard();
    ~QjsGuard();
    QjsGuard(const QjsGuard&) = delete;
    QjsGuard& operator=(const QjsGuard&) = delete;

    JSRuntime* rt = nullptr;
    JSContext* ctx = nullptr;
};

// Loads the parser script, the compatibility shim and the transform script.
// Each script is looked for in the current folder first, then in `folder`.
void bootstrapQjs(JSContext* ctx, const std::string& folder);

// The scripts' compiled forms, which `make` writes beside the executable:
// "<folder>/<name>.bytecode", a header naming the engine and the script text
// it was compiled from, then the engine's bytecode. bootstrapQjs runs it in
// place of compiling a script found (in either place) with exactly that text.
std::string scriptBytecodePath(const std::string& folder, const std::string& name);
bool isScriptBytecodeCurrent(JSContext* ctx, const std::string& path, const std::string& text);
void writeScriptBytecode(JSContext* ctx, const std::string& text, const char* fileName, const std::string& path);

// Evaluates `source` as a global script; an engine exception becomes a
// std::runtime_error "zelm: <fileName>: <exception text>".
void qjsEvalScript(JSContext* ctx, const std::string& source, const char* fileName);

// Runs the transform on one module's source, or returns it unchanged when
// QOR_NO_BABEL is on. `fileName` is used in messages only.
// Throws "zelm: <file> is not valid JSON: <message>" unless text is JSON as JSON.parse reads it.
void checkJsonText(JSContext* ctx, const std::string& text, const std::string& fileName);
std::string babelTransformSource(JSContext* ctx, const std::string& source, const std::string& fileName);

// The source text as a double-quoted, single-line JavaScript string literal
// (non-ASCII UTF-8 passes unescaped; invalid UTF-8 throws the JSON library's error).
std::string jsSourceLiteral(const std::string& source);
