// The pure half of the host compiler invocation: from the generated text, the
// pkg-config answers and the environment to the exact command lines. Nothing
// here runs a program; invokeCompiler (InvokeCompiler.cpp) runs the probes and
// the commands built here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Runtime features the generated unit asks for, read from its feature markers.
struct ToolchainFeatures {
    bool engine = false;        // embedded QuickJS (eval, Function, islands)
    bool eventLoop = false;     // timers and the libuv loop
    bool nodeIo = false;        // http, net and the other node I/O modules
    bool controlPlane = false;  // the entry script runs in the engine
    bool hybrid = false;        // an island beside translated code
    bool gui = false;           // web view and native window
};

// Plain substring search over the whole text, comments and literals included.
ToolchainFeatures detectToolchainFeatures(const std::string& generatedText, bool forceGui);

enum class CompilerKind { Gnu, ClStyle };

// cl-style when the command holds "cl" but neither "clang" nor "g++".
CompilerKind detectCompilerKind(const std::string& compilerCommand);

// The environment variables that steer the build. A value is "unset" when the
// variable is missing or empty, except the thumbprint, which counts when set.
struct ToolchainEnvironment {
    std::string libuvPath;                       // LIBUV_PATH
    std::string opensslPath;                     // OPENSSL_PATH (a switch, never a path)
    std::string signToolPath;                    // SIGNTOOL_PATH
    std::optional<std::string> signThumbprint;   // SIGN_CERT_THUMBPRINT
    std::string signTimestampUrl;                // ZELM_SIGN_TIMESTAMP_URL or kDefaultSignTimestampUrl

    static ToolchainEnvironment fromProcess();
};

constexpr const char* kDefaultSignTimestampUrl = "http://timestamp.digicert.com";

// What pkg-config said; flag texts are flattened and empty when not asked.
struct PkgConfigAnswers {
    bool libuvFound = false;
    bool opensslFound = false;
    std::string libuvCflags;
    std::string libuvLibs;
    std::string opensslCflags;
    std::string opensslLibs;
    bool webkitFound = false;  // asked only for GUI builds
    std::string webkitFlags;   // --cflags and --libs together
};

bool isLibuvAvailable(const PkgConfigAnswers& pkg, const ToolchainEnvironment& env);
bool isLibuvInUse(const ToolchainFeatures& features, const PkgConfigAnswers& pkg, const ToolchainEnvironment& env);
bool isOpensslAvailable(const ToolchainFeatures& features, const PkgConfigAnswers& pkg,
                        const ToolchainEnvironment& env);

// The probes, and the flag queries asked only when their library is used.
std::string libuvProbeCommand();
std::string opensslProbeCommand();
std::string webkitProbeCommand();
constexpr const char* kLibuvCflagsQuery = "pkg-config --cflags libuv 2>/dev/null";
constexpr const char* kLibuvLibsQuery = "pkg-config --libs libuv 2>/dev/null";
constexpr const char* kOpensslCflagsQuery = "pkg-config --cflags openssl 2>/dev/null";
constexpr const char* kOpensslLibsQuery = "pkg-config --libs openssl 2>/dev/null";
constexpr const char* kWebkitFlagsQuery = "pkg-config --cflags --libs webkit2gtk-4.1 2>/dev/null";

// The web view and native window of GUI builds on this platform: WebKitGTK and GTK 3 on Linux, in
// <runtime>/linux (the WebView2 sources in <runtime>/windows belong to Windows builds).
constexpr const char* kGuiPlatformFolder = "linux";
constexpr const char* kGuiWebviewSource = "qor_webview_gtk.cpp";
constexpr const char* kGuiNativeSource = "qor_zelm_native_gtk.cpp";

// Folders under the executable folder, weakly canonical with '/' separators.
struct ToolchainLayout {
    std::string runtimeRoot;    // <exe>/src
    std::string engineHeaders;  // <exe>/vendor/quickjs
    std::string engineObjects;  // <exe>/vendor/quickjs/obj

    static ToolchainLayout fromExeDir(const std::string& exeDir);
    // The prebuilt runtime archive linked into every program.
    std::string runtimeArchive() const;
};

// The six engine objects in link order.
extern const char* const kEngineObjects[6];

// The runtime sources compiled with the program, in command-line order.
std::vector<std::string> selectRuntimeSources(const ToolchainFeatures& features, const std::string& exeDir,
                                              const std::string& assetTableFile);

// The inputs of one host compile.
struct CompileJob {
    std::string exeDir;
    std::string compilerCommand;
    std::string generatedSource;  // '/' separators
    std::string outputPath;
    std::string assetTableFile;   // empty when there is none
    std::string extraFlags;       // the user's own shell text
    // Runtime sources that `make` compiled already, with the same flags:
    // source path -> object path. Each is linked in place of its source.
    std::map<std::string, std::string> prebuiltObjects;
    // A folder holding the runtime header precompiled by `make`, searched
    // before the runtime source root; empty when there is none.
    std::string precompiledHeaderDir;
    // Objects of a program compiled as several units: when not empty, they
    // are linked in place of generatedSource.
    std::vector<std::string> unitObjects;
};

// The flags that compile every source of the command: the options with the
// include folders, then the libuv compile flags and the defines.
std::string compileFlags(const CompileJob& job, const ToolchainFeatures& features, const PkgConfigAnswers& pkg,
                         const ToolchainEnvironment& env);

// The command that compiles one unit of a split program (`source`) into
// `object`, with the flags of the whole command and the user's own.
std::string buildUnitCompileCommand(const CompileJob& job, const ToolchainFeatures& features,
                                    const PkgConfigAnswers& pkg, const ToolchainEnvironment& env,
                                    const std::string& source, const std::string& object);

// The whole host compiler command line. Throws std::runtime_error for builds
// that cannot be made here (node I/O without libuv, GUI builds without WebKitGTK).
std::string buildCompilerCommand(const CompileJob& job, const ToolchainFeatures& features,
                                 const PkgConfigAnswers& pkg, const ToolchainEnvironment& env);

// The signing command, or nothing when signing is not configured.
std::optional<std::string> buildSigningCommand(const ToolchainEnvironment& env, const std::string& outputPath);

// The one-line report of a failed host compile: the first error the compiler printed (its position in
// the unit and its message), where the unit was kept and where the whole output is.
std::string compilerFailureMessage(const std::string& compilerOutput, const std::string& unitPath,
                                   const std::string& logPath);

// `text` as one POSIX shell word: single quotes, each ' written as '\''.
std::string shellQuote(const std::string& text);
