// The engine host: finding and loading the scripts, the transform switch,
// the source literal and the messages of the two bridges.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <quickjs.h>

using zelm_test::engine;
using zelm_test::ScopedCwd;
using zelm_test::TempDir;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // The name pointer is stored as given, not copied, so `name` must outlive this object; every
    // use here passes a string literal. A null `value` means the variable is unset for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // If the variable was set, the comma expression records its old text and marks it as
        // present, so the destructor can tell "was empty" apart from "was absent".
        if (const char* old = std::getenv(name)) saved_ = old, hadValue_ = true;
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    // Restores the variable exactly as it was: the saved text if it existed before, otherwise it
    // is removed, even if the scope set it.
    ~ScopedEnv() {
        if (hadValue_) ::setenv(name_, saved_.c_str(), 1); else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string saved_;
    bool hadValue_ = false;
};

// Runs `action` and returns the `what()` text of any std::exception it throws, or the sentinel
// "<no error>" if it returns normally; other thrown types are not caught here.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Evaluates an expression in `ctx` and returns its string conversion.
std::string evalToString(JSContext* ctx, const std::string& expr) {
    // Flags 0 evaluates `expr` as a global script, so declarations it makes stay in `ctx` for
    // later calls.
    JSValue v = JS_Eval(ctx, expr.c_str(), expr.size(), "<test>", 0);
    const char* s = JS_ToCString(ctx, v);
    // A conversion that yields no C string is reported as "<null>" rather than crashing; the C
    // string is freed before the value it came from.
    std::string out = s ? s : "<null>";
    if (s) JS_FreeCString(ctx, s);
    JS_FreeValue(ctx, v);
    return out;
}

// Fake scripts: a parser that reports where it was loaded from, and a
// transform that marks its output.
const char kFakeParser[] =
    "var esprima = { parseScript: function (s) { return { type: 'Program', body: [], from: '%s', src: s }; } };";
// Puts `from` in place of the first "%s"; `from` lands inside single quotes unescaped, so it must
// not contain a quote.
std::string fakeParser(const char* from) {
    std::string text = kFakeParser;
    return text.replace(text.find("%s"), 2, from);
}
const char kFakeTransform[] = "var Babel = { transform: function (s, o) { return { code: '/*t*/' + s }; } };";

// One engine serves every case while the variable changes between them, so the switch has to be
// read on each call. Only unset, empty and exactly "0" leave the transform on; "1", "00" and "no"
// all turn it off.
TEST(EngineHost, TransformSwitchIsReadOnEveryCall) {
    const std::string source = "let a = 1;";
    struct Case { const char* value; bool transformed; };
    const Case cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"00", false}, {"no", false}};
    for (const Case& c : cases) {
        ScopedEnv env("QOR_NO_BABEL", c.value);
        const std::string out = babelTransformSource(engine(), source, "a.js");
        if (c.transformed) {
            EXPECT_NE(out, source) << "QOR_NO_BABEL=" << (c.value ? c.value : "<unset>");
            // The real transform rewrites `let` to `var`, which shows it actually ran.
            EXPECT_NE(out.find("var a = 1"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, source) << "QOR_NO_BABEL=" << c.value;
        }
    }
}

TEST(EngineHost, SwitchedOffTransformAcceptsAnyBytes) {
    ScopedEnv env("QOR_NO_BABEL", "1");
    // 0xFF can never appear in UTF-8; with the transform off the bytes come back untouched, with
    // no encoding check at this step.
    const std::string notUtf8 = "var s = '\xff';";
    EXPECT_EQ(babelTransformSource(engine(), notUtf8, "a.js"), notUtf8);
}

TEST(EngineHost, SourceLiteralReachesTheScriptsByteForByte) {
    // The cases cover quotes and backslashes, control characters, the U+2028 and U+2029
    // separators, multibyte characters and an embedded NUL. The NUL case passes its length, 12,
    // because a plain char pointer would stop at the NUL.
    const std::string sources[] = {
        "a \"quoted\" \\ back\\slash",
        std::string("ctl \x01\x1f\t\r\n end"),
        "line\xe2\x80\xa8para\xe2\x80\xa9sep",
        "caf\xc3\xa9 \xf0\x9f\x98\x80",
        std::string("nul \0 inside", 12),
    };
    for (const std::string& s : sources) {
        const std::string literal = jsSourceLiteral(s);
        // The literal must stay on one line, so newlines and the two separators have to be
        // escaped.
        EXPECT_EQ(literal.find('\n'), std::string::npos);
        EXPECT_EQ(literal.front(), '"');
        // The engine reads the literal back as exactly the source.
        const std::string check = "(" + literal + ") === " + nlohmann::json(s).dump();
        // The check compares the literal against the JSON encoding of the same bytes using
        // JavaScript's ===, so any lost or altered byte makes the result "false".
        EXPECT_EQ(evalToString(engine(), check), "true") << literal;
    }
    EXPECT_EQ(jsSourceLiteral("\xc3\xa9"), "\"\xc3\xa9\"");  // non-ASCII stays unescaped
}

// In "var s = '" nine bytes come before 0xC3, so 0xC3 is at index 9. The byte after it, 0x28, is
// not a continuation byte, and the error names index 10. The message is the same whether the
// transform runs ("0") or not ("1").
TEST(EngineHost, InvalidUtf8NamesTheFileThenGivesTheJsonError) {
    const std::string bad = "var s = '\xc3\x28';";
    for (const char* off : {"0", "1"}) {
        ScopedEnv env("QOR_NO_BABEL", off);
        const std::string message = messageOf([&] {
            ModuleResolver::parseScriptToAstJson(engine(), babelTransformSource(engine(), bad, "a.js"), "a.js");
        });
        EXPECT_EQ(message, "zelm: a.js is not valid UTF-8: [json.exception.type_error.316] invalid UTF-8 byte at "
                           "index 10: 0x28")
            << off;
    }
}

TEST(EngineHost, TransformAndParseMessages) {
    ScopedEnv env("QOR_NO_BABEL", nullptr);
    // rfind(prefix, 0) == 0 checks only the start of the message, because the syntax error text
    // after it is not fixed here.
    EXPECT_EQ(messageOf([] { babelTransformSource(engine(), "var = 1;", "/p/m.js"); })
                  .rfind("zelm: Babel transform failed for /p/m.js: SyntaxError: ", 0),
              0u);
    EXPECT_EQ(messageOf([] { ModuleResolver::parseScriptToAstJson(engine(), "var = 1;", "/p/m.js"); }),
              "zelm: parse error in /p/m.js: Error: Line 1: Unexpected token =");
    EXPECT_EQ(messageOf([] { qjsEvalScript(engine(), "throw new TypeError('boom')", "<shim>"); }),
              "zelm: <shim>: TypeError: boom");
    // When even the thrown value's toString throws, the message falls back to the word
    // "exception".
    EXPECT_EQ(messageOf([] { qjsEvalScript(engine(), "throw {toString: function () { throw 1; }}", "x.js"); }),
              "zelm: x.js: exception");
    // The context stays usable after a failure.
    EXPECT_EQ(evalToString(engine(), "1 + 1"), "2");
}

// Calls through super stay direct calls of the parent's method; a file that reads or stores a property
// through super has it looked up from the instance.
TEST(EngineHost, SuperPropertiesKeepTheirReceiver) {
    // The output is searched for the `_superProp` helper. Plain `super.m(...)` calls, even with a
    // space or a newline before the parenthesis, must not use it; a getter, a store, a computed
    // key and a read of an unknown name all must.
    ScopedEnv env("QOR_NO_BABEL", nullptr);
    const std::string head = "class A { m() { return 1; } } class B extends A { ";
    struct Case { const char* body; bool lookedUp; };
    const Case cases[] = {
        {"m() { return super.m(); } }", false},
        {"m() { return super.m (1) + super.m\n(2); } }", false},
        {"get v() { return super.v; } }", true},
        {"m(x) { super.k = x; } }", true},
        {"m(k) { return super[k]; } }", true},
        {"m() { return super.mm; } }", true},
    };
    for (const Case& c : cases) {
        const std::string out = babelTransformSource(engine(), head + c.body, "a.js");
        EXPECT_EQ(out.find("_superProp") != std::string::npos, c.lookedUp) << c.body << "\n" << out;
    }
}

TEST(EngineHost, TransformKeepsTextAfterNul) {
    ScopedEnv env("QOR_NO_BABEL", nullptr);
    // The explicit length, 28, keeps the bytes after the NUL that a char-pointer constructor would
    // cut off, so the test shows the transform does not stop at the NUL.
    const std::string source("var a = 1; // x\0y\nvar b = 2;\n", 28);
    const std::string out = babelTransformSource(engine(), source, "a.js");
    EXPECT_NE(out.find("var b = 2;"), std::string::npos) << out;
}

// Only the parser has a copy in the current folder; the transform exists only next to the
// executable, so each script is looked up separately.
TEST(EngineHost, CurrentFolderWinsOverExecutableFolder) {
    TempDir cwd, exe;
    cwd.write("esprima.js", fakeParser("cwd"));
    exe.write("esprima.js", fakeParser("exe"));
    exe.write("babel.min.js", kFakeTransform);
    QjsGuard guard;
    {
        ScopedCwd in(cwd.path());
        // The current folder matters only while bootstrap runs; the scripts stay loaded in the
        // context after ScopedCwd restores it.
        bootstrapQjs(guard.ctx, exe.path().generic_string());
    }
    const std::string json = ModuleResolver::parseScriptToAstJson(guard.ctx, "x", "a.js");
    EXPECT_NE(json.find("\"from\":\"cwd\""), std::string::npos) << json;
    ScopedEnv env("QOR_NO_BABEL", nullptr);
    EXPECT_EQ(babelTransformSource(guard.ctx, "x", "a.js"), "/*t*/x");
}

// The parser is looked for first, so with both scripts missing its name is the one reported. The
// message ends with an em dash (U+2014) and a hint.
TEST(EngineHost, MissingScripts) {
    TempDir cwd, exe;
    const std::string folder = exe.path().generic_string();
    ScopedCwd in(cwd.path());
    {
        QjsGuard guard;
        EXPECT_EQ(messageOf([&] { bootstrapQjs(guard.ctx, folder); }),
                  "esprima.js not found in CWD or " + folder + " \u2014 run make deps.");
    }
    {
        // Only the transform script is missing: the parser and shim are already loaded.
        exe.write("esprima.js", fakeParser("exe"));
        QjsGuard guard;
        EXPECT_EQ(messageOf([&] { bootstrapQjs(guard.ctx, folder); }),
                  "babel.min.js not found in CWD or " + folder + " \u2014 run make deps.");
        // A failed bootstrap leaves what it already loaded in place: `esprima` is an object and
        // the console shim is present.
        EXPECT_EQ(evalToString(guard.ctx, "typeof esprima + ' ' + typeof console.log"), "object function");
    }
}

// A transform script that defines no `Babel` global makes the transform a pass-through instead of
// an error.
TEST(EngineHost, TransformScriptWithoutBabelLeavesSourcesUnchanged) {
    TempDir exe;
    exe.write("esprima.js", fakeParser("exe"));
    exe.write("babel.min.js", "var notBabel = 1;");
    TempDir cwd;
    ScopedCwd in(cwd.path());
    QjsGuard guard;
    bootstrapQjs(guard.ctx, exe.path().generic_string());
    ScopedEnv env("QOR_NO_BABEL", nullptr);
    EXPECT_EQ(babelTransformSource(guard.ctx, "let x = `t`;", "a.js"), "let x = `t`;");
}

// Both fake scripts return non-strings. The transform returns {} with no code, and the parser
// returns undefined, which JSON.stringify does not turn into a string; each case gets its own
// internal-error message.
TEST(EngineHost, ScriptErrorsAndNonStringResults) {
    TempDir exe;
    exe.write("esprima.js", "var esprima = { parseScript: function () { return undefined; } };");
    exe.write("babel.min.js", "var Babel = { transform: function () { return {}; } };");
    TempDir cwd;
    ScopedCwd in(cwd.path());
    QjsGuard guard;
    bootstrapQjs(guard.ctx, exe.path().generic_string());
    ScopedEnv env("QOR_NO_BABEL", nullptr);
    EXPECT_EQ(messageOf([&] { babelTransformSource(guard.ctx, "x", "/p/a.js"); }),
              "zelm: internal error: Babel.transform did not return a string for /p/a.js");
    EXPECT_EQ(messageOf([&] { ModuleResolver::parseScriptToAstJson(guard.ctx, "x", "/p/a.js"); }),
              "zelm: internal error: JSON.stringify did not return a string");

    // A parser script that throws while loading reports its file name and the JS error, in the
    // same form as qjsEvalScript.
    exe.write("esprima.js", "throw new Error('broken parser');");
    QjsGuard broken;
    EXPECT_EQ(messageOf([&] { bootstrapQjs(broken.ctx, exe.path().generic_string()); }),
              "zelm: esprima.js: Error: broken parser");
}

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EngineHost, BytecodeStandsInOnlyForTheTextItWasMadeFrom) {
    TempDir cwd, exe;
    const std::string folder = exe.path().generic_string();
    const std::string parser = fakeParser("text");
    exe.write("esprima.js", parser);
    exe.write("babel.min.js", kFakeTransform);
    // The bytecode file sits beside the script, named after it with ".bytecode" appended.
    const std::string bytecode = scriptBytecodePath(folder, "esprima.js");
    EXPECT_EQ(bytecode, folder + "/esprima.js.bytecode");
    {
        QjsGuard g;
        writeScriptBytecode(g.ctx, parser, "esprima.js", bytecode);
        writeScriptBytecode(g.ctx, fakeParser("bytecode"), "esprima.js", exe.file("other"));
    }
    {
        QjsGuard g;
        // The cache is current only for text identical to what it was made from; one extra space
        // makes it stale.
        EXPECT_TRUE(isScriptBytecodeCurrent(g.ctx, bytecode, parser));
        EXPECT_FALSE(isScriptBytecodeCurrent(g.ctx, bytecode, parser + " "));
    }
    // Another parser's code under the first line that names the real text:
    // what runs shows which of the two was loaded.
    const std::string real = fileText(bytecode);
    const std::string other = fileText(exe.file("other"));
    // The header is the real file's first line, newline included; what follows is code compiled
    // from the "bytecode" parser. Loading this splice shows whether the header alone decides if
    // the cache is used.
    const std::string header = real.substr(0, real.find('\n') + 1);
    exe.write("esprima.js.bytecode", header + other.substr(other.find('\n') + 1));
    auto loadedFrom = [&]() {
        QjsGuard guard;
        bootstrapQjs(guard.ctx, folder);
        const std::string json = ModuleResolver::parseScriptToAstJson(guard.ctx, "x", "a.js");
        const size_t at = json.find("\"from\":\"");
        // 8 is the length of `"from":"`, so the substring is the quoted value after it. If the key
        // is absent, the whole JSON is returned so a failure shows it.
        return at == std::string::npos ? json : json.substr(at + 8, json.find('"', at + 8) - at - 8);
    };
    // The current folder is empty here, so both scripts are found beside the executable and the
    // bytecode there applies.
    ScopedCwd in(cwd.path());
    EXPECT_EQ(loadedFrom(), "bytecode");
    // A script found with other text (here the copy in the current folder) is compiled.
    cwd.write("esprima.js", parser + " ");
    EXPECT_EQ(loadedFrom(), "text");
    std::filesystem::remove(cwd.file("esprima.js"));
    // Bytecode the engine cannot read: the text is compiled.
    exe.write("esprima.js.bytecode", header + "not bytecode");
    EXPECT_EQ(loadedFrom(), "text");
    // A script that fails keeps its message.
    const std::string throwing = "throw new Error('broken parser');";
    exe.write("esprima.js", throwing);
    {
        QjsGuard g;
        // Bytecode made from a throwing script still produces the script's own error message when
        // it runs.
        writeScriptBytecode(g.ctx, throwing, "esprima.js", bytecode);
    }
    QjsGuard guard;
    EXPECT_EQ(messageOf([&] { bootstrapQjs(guard.ctx, folder); }), "zelm: esprima.js: Error: broken parser");
}

}  // namespace
