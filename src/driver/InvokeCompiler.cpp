// Turns one generated C++ unit into an executable: reads its feature markers,
// asks pkg-config about libuv and OpenSSL, runs the host C++ compiler once and
// signs the result when signing is configured.
//
// The command line has this shape (pieces in brackets depend on the unit):
//
//   'g++' -std=c++17 -O2 -Wall -Wextra -I'<src>' [openssl cflags] [-I'<quickjs>'] <unit passes>
//     -o '<out>' '<unit.cc>' '<runtime sources>'... ['<engine objects>'...]
//     '<src>/runtime/lib/libqor_rt.a' [libuv cflags -DQOR_HAVE_UV=1] [defines]
//     <libraries> [extra flags] [libuv libs] [openssl libs] 2>&1
//
// The compiler's output goes to a log beside the unit. A successful build drops both; a failed one keeps
// them and is reported in one line that names the compiler's first error.
//
// Every path and program is one single-quoted shell word, so no character of
// a file or folder name can change what the command does; the user's extra
// flags and pkg-config's answers are shell text by intent.
#include "codegen/UnitSplit.h"
#include "driver/Prebuilt.h"
#include "driver/FileUtil.h"
#include "driver/Toolchain.h"
#include "driver/ToolchainCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* kNullDevice = "/dev/null";

// Generated text per unit before a program is compiled as several units.
constexpr size_t kDefaultUnitBytes = 40 * 1024;

constexpr const char* kNeedsLibuvMessage =
    "zelm: require('http'|'net'|\xE2\x80\xA6) needs libuv \xE2\x80\x94 install libuv development packages "
    "(pkg-config libuv).";
constexpr const char* kGuiNeedsWebkitMessage =
    "zelm: this program needs the GUI runtime (web view and native window), which needs WebKitGTK 4.1 "
    "\xE2\x80\x94 install its development packages (pkg-config webkit2gtk-4.1; on Debian: libwebkit2gtk-4.1-dev).";

// A variable that holds a value counts only when set and not empty.
std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool contains(const std::string& text, const char* marker) {
    return text.find(marker) != std::string::npos;
}

std::string canonicalGeneric(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    if (ec) canonical = path.lexically_normal();
    return canonical.generic_string();
}

// " <text>" when the text is not empty.
void appendFlags(std::string& command, const std::string& flags) {
    if (!flags.empty()) command += " " + flags;
}

// Libraries of the compiler kind. Windows system libraries have no place on
// Linux; the engine and libuv get the Linux libraries they need instead, and
// GUI builds WebKitGTK's flags from pkg-config.
std::string libraryPieces(CompilerKind kind, const ToolchainFeatures& features, const PkgConfigAnswers& pkg,
                          bool libuvInUse) {
    if (kind == CompilerKind::ClStyle) return std::string();
    std::string pieces;
    if (features.gui) appendFlags(pieces, pkg.webkitFlags);
    if (libuvInUse) pieces += " -lpthread -ldl";
    if (features.engine) pieces += " -lm -ldl";
    pieces += " -static-libgcc -static-libstdc++ -Wl,-Bstatic -lpthread -Wl,-Bdynamic";
    return pieces;
}

// Runs `command` through the shell, after the tool's own buffered output.
int runCommand(const std::string& command) {
    std::cout.flush();
    std::fflush(stdout);
    return std::system(command.c_str());
}

// Runs `command` (which ends in " 2>&1") with its output in a log beside
// `unit`. Success drops the log; a failure keeps unit and log and comes back
// as the message that reports it.
std::optional<std::string> runLogged(const std::string& command, const std::string& unit) {
    const std::string log = unit + ".log";
    const std::string suffix = " 2>&1";
    std::string logged = command;
    if (logged.size() >= suffix.size() && logged.compare(logged.size() - suffix.size(), suffix.size(), suffix) == 0)
        logged.resize(logged.size() - suffix.size());
    logged += " > " + shellQuote(log) + " 2>&1";
    writeTemporaryUnit(log, ""); // made as the unit is: our own new file, so the redirection follows no link
    if (runCommand(logged) != 0) {
        std::string output;
        try {
            output = readFileToString(log);
        } catch (const std::exception&) { // no log to show: the failure is still reported
        }
        return compilerFailureMessage(output, unit, log);
    }
    std::error_code ec;
    fs::remove(log, ec);
    return std::nullopt;
}

// Unit k (from 1) of a split program: "<unit stem>_<k>.cc" beside the whole unit.
fs::path splitUnitPath(const fs::path& unit, size_t k) {
    fs::path path = unit;
    path.replace_filename(unit.stem().string() + "_" + std::to_string(k) + unit.extension().string());
    return path;
}

void removeUnitFiles(const std::string& unit, const std::string& object) {
    std::error_code ec;
    fs::remove(unit, ec);
    fs::remove(object, ec);
}

// How many units a generated text of `size` bytes is compiled as: one up to
// the split size (ZELM_UNIT_BYTES when set, for tests and measurements),
// else one per split size, at most one per processor (at least two).
size_t hostUnitCount(size_t size) {
    size_t unitBytes = kDefaultUnitBytes;
    const std::string setting = envValue("ZELM_UNIT_BYTES");
    if (!setting.empty()) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(setting.c_str(), &end, 10);
        if (end != nullptr && *end == '\0' && value > 0) unitBytes = static_cast<size_t>(value);
    }
    if (size <= unitBytes) return 1;
    const size_t cores = std::max<size_t>(2, std::thread::hardware_concurrency());
    return std::min(cores, (size + unitBytes - 1) / unitBytes);
}

// Writes the units (each our own new file) and compiles them into their
// objects at once, one process each. When any fails, every file of the
// split is removed except the failing unit and its log, and the first failure
// is thrown as the compiler's error.
void compileUnits(const CompileJob& job, const ToolchainFeatures& features, const PkgConfigAnswers& pkg,
                  const ToolchainEnvironment& env, const std::vector<std::string>& units,
                  const std::vector<std::string>& paths) {
    std::vector<std::string> commands;
    // Files of ours so far: the units before `made`, and unit `made` itself when `unitMade`.
    size_t made = 0;
    bool unitMade = false;
    try {
        for (; made < units.size(); ++made) {
            unitMade = false;
            writeTemporaryUnit(paths[made], units[made]);
            unitMade = true;
            writeTemporaryUnit(job.unitObjects[made], ""); // the compiler writes into our own file
            commands.push_back(
                buildUnitCompileCommand(job, features, pkg, env, paths[made], job.unitObjects[made]));
        }
    } catch (...) {
        for (size_t k = 0; k < made; ++k) removeUnitFiles(paths[k], job.unitObjects[k]);
        std::error_code ec;
        if (unitMade) fs::remove(paths[made], ec);
        throw;
    }
    std::vector<std::optional<std::string>> failures(units.size());
    std::vector<std::thread> workers;
    std::cout.flush();
    std::fflush(stdout);
    for (size_t k = 0; k < units.size(); ++k)
        workers.emplace_back([&, k] {
            try {
                failures[k] = runLogged(commands[k], paths[k]);
            } catch (const std::exception& e) { // the log could not be made
                failures[k] = e.what();
            }
        });
    for (std::thread& worker : workers) worker.join();
    const auto failed = std::find_if(failures.begin(), failures.end(), [](const auto& f) { return f.has_value(); });
    if (failed == failures.end()) return;
    const size_t kept = static_cast<size_t>(failed - failures.begin());
    for (size_t k = 0; k < units.size(); ++k) {
        std::error_code ec;
        if (k == kept) fs::remove(job.unitObjects[k], ec);
        else removeUnitFiles(paths[k], job.unitObjects[k]);
    }
    throw std::runtime_error(**failed);
}

}  // namespace

PkgConfigAnswers askPkgConfig(const ToolchainFeatures& features, const ToolchainEnvironment& env) {
    PkgConfigAnswers pkg;
    pkg.libuvFound = runCommand(libuvProbeCommand()) == 0;
    if (isLibuvInUse(features, pkg, env)) {
        pkg.libuvCflags = readPkgCfgLine(kLibuvCflagsQuery);
        pkg.libuvLibs = readPkgCfgLine(kLibuvLibsQuery);
    }
    pkg.opensslFound = runCommand(opensslProbeCommand()) == 0;
    if (isOpensslAvailable(features, pkg, env)) {
        pkg.opensslCflags = readPkgCfgLine(kOpensslCflagsQuery);
        pkg.opensslLibs = readPkgCfgLine(kOpensslLibsQuery);
    }
    if (features.gui) {
        pkg.webkitFound = runCommand(webkitProbeCommand()) == 0;
        if (pkg.webkitFound) pkg.webkitFlags = readPkgCfgLine(kWebkitFlagsQuery);
    }
    return pkg;
}

const char* const kEngineObjects[6] = {"quickjs.o",    "dtoa.o",  "libregexp.o",
                                       "libunicode.o", "cutils.o", "quickjs-libc.o"};

ToolchainFeatures detectToolchainFeatures(const std::string& text, bool forceGui) {
    ToolchainFeatures f;
    f.engine = contains(text, "#define QOR_RUNTIME_QUICKJS") || contains(text, "qor_quickjs_");
    f.eventLoop = contains(text, "#define QOR_RUNTIME_UV") || contains(text, "qor_uv_");
    f.nodeIo = contains(text, "QOR_RUNTIME_NODE_IO");
    f.controlPlane = contains(text, "QOR_QJS_CONTROL_PLANE") || contains(text, "qor_control_plane_run_embedded");
    f.hybrid = contains(text, "QOR_HYBRID") || contains(text, "qor_hybrid_boot_island");
    f.gui = forceGui || contains(text, "#define QOR_RUNTIME_WEBVIEW");
    return f;
}

CompilerKind detectCompilerKind(const std::string& command) {
    const bool cl = contains(command, "cl") && !contains(command, "clang") && !contains(command, "g++");
    return cl ? CompilerKind::ClStyle : CompilerKind::Gnu;
}

ToolchainEnvironment ToolchainEnvironment::fromProcess() {
    ToolchainEnvironment env;
    env.libuvPath = envValue("LIBUV_PATH");
    env.opensslPath = envValue("OPENSSL_PATH");
    env.signToolPath = envValue("SIGNTOOL_PATH");
    if (const char* thumbprint = std::getenv("SIGN_CERT_THUMBPRINT")) env.signThumbprint = std::string(thumbprint);
    env.signTimestampUrl = envValue("ZELM_SIGN_TIMESTAMP_URL");
    if (env.signTimestampUrl.empty()) env.signTimestampUrl = kDefaultSignTimestampUrl;
    return env;
}

bool isLibuvAvailable(const PkgConfigAnswers& pkg, const ToolchainEnvironment& env) {
    return pkg.libuvFound || !env.libuvPath.empty();
}

bool isLibuvInUse(const ToolchainFeatures& features, const PkgConfigAnswers& pkg, const ToolchainEnvironment& env) {
    return features.eventLoop && isLibuvAvailable(pkg, env);
}

bool isOpensslAvailable(const ToolchainFeatures& features, const PkgConfigAnswers& pkg,
                        const ToolchainEnvironment& env) {
    return features.nodeIo && (pkg.opensslFound || !env.opensslPath.empty());
}

std::string libuvProbeCommand() {
    return std::string("pkg-config --exists libuv >") + kNullDevice + " 2>&1";
}

std::string opensslProbeCommand() {
    return std::string("pkg-config --exists openssl >") + kNullDevice + " 2>&1";
}

std::string webkitProbeCommand() {
    return std::string("pkg-config --exists webkit2gtk-4.1 >") + kNullDevice + " 2>&1";
}

ToolchainLayout ToolchainLayout::fromExeDir(const std::string& exeDir) {
    ToolchainLayout layout;
    layout.runtimeRoot = canonicalGeneric(fs::path(exeDir) / "src");
    layout.engineHeaders = canonicalGeneric(fs::path(exeDir) / "vendor" / "quickjs");
    layout.engineObjects = canonicalGeneric(fs::path(exeDir) / "vendor" / "quickjs" / "obj");
    return layout;
}

std::string ToolchainLayout::runtimeArchive() const {
    return runtimeRoot + "/runtime/lib/libqor_rt.a";
}

std::vector<std::string> selectRuntimeSources(const ToolchainFeatures& f, const std::string& exeDir,
                                              const std::string& assetTableFile) {
    const std::string root = ToolchainLayout::fromExeDir(exeDir).runtimeRoot;
    const fs::path runtimeDir = fs::path(exeDir) / "src" / "runtime";
    auto row = [&](const char* name) { return root + "/runtime/" + name; };
    auto platformRow = [&](const char* name) { return root + "/runtime/" + kGuiPlatformFolder + "/" + name; };

    std::vector<std::string> sources;
    if (f.engine) sources.push_back(row("qor_quickjs_fallback.cpp"));
    if (f.engine || f.eventLoop) sources.push_back(row("qor_event_loop.cpp"));
    sources.push_back(row("qor_node_io.cpp"));
    if (f.controlPlane || f.hybrid) {
        sources.push_back(row("qor_qjs_node_bridge.cpp"));
        sources.push_back(row("qor_zelm_qjs.cpp"));
    }
    if (f.hybrid) sources.push_back(row("qor_hybrid_runtime.cpp"));
    if (f.gui) {
        sources.push_back(canonicalGeneric(runtimeDir / kGuiPlatformFolder / kGuiWebviewSource));
        std::error_code ec;
        if (!assetTableFile.empty() && fs::exists(assetTableFile, ec)) {
            sources.push_back(fs::path(assetTableFile).generic_string());
        } else {
            sources.push_back(canonicalGeneric(runtimeDir / "qor_embed_stub.cpp"));
        }
    } else {
        sources.push_back(canonicalGeneric(runtimeDir / "qor_webview_stub.cpp"));
    }
    sources.push_back(row("qor_zelm_native_core.cpp"));
    sources.push_back(f.gui ? platformRow(kGuiNativeSource) : row("qor_zelm_native_gui_stub.cpp"));
    return sources;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

namespace {

// Optimisation passes left out of the build of a program: they cost g++ much time on the generated unit
// (long functions of calls into the runtime, each with its clean-ups) and gain its code little. Only the
// build command carries them; the prebuilt runtime objects and the precompiled header keep the options
// they are matched on (compileFlags), which g++ accepts alongside these.
constexpr const char* kUnitPassOptions = " -fno-gcse -fno-tree-pre -fno-schedule-insns2 -fno-tree-vrp -fno-ipa-cp";

// The pass options for compilers that take g++'s options; cl-style compilers get none.
const char* unitPassOptions(const std::string& compilerCommand) {
    return detectCompilerKind(compilerCommand) == CompilerKind::Gnu ? kUnitPassOptions : "";
}

// The two halves of compileFlags: the options and include folders that come
// before the sources, and the libuv compile flags and defines after them.
struct FlagPieces {
    std::string options;
    std::string defines;
};

FlagPieces flagPieces(const CompileJob& job, const ToolchainFeatures& f, const PkgConfigAnswers& pkg,
                      const ToolchainEnvironment& env) {
    const bool libuvInUse = isLibuvInUse(f, pkg, env);
    const bool opensslAvailable = isOpensslAvailable(f, pkg, env);
    const ToolchainLayout layout = ToolchainLayout::fromExeDir(job.exeDir);
    FlagPieces pieces;
    pieces.options = "-std=c++17 -O2 -Wall -Wextra";
    if (!job.precompiledHeaderDir.empty()) pieces.options += " -I" + shellQuote(job.precompiledHeaderDir);
    pieces.options += " -I" + shellQuote(layout.runtimeRoot);
    if (opensslAvailable) appendFlags(pieces.options, pkg.opensslCflags);
    if (f.engine) pieces.options += " -I" + shellQuote(layout.engineHeaders);

    if (libuvInUse) {
        // pkg-config without libuv link flags: LIBUV_PATH names the installation.
        const bool fromPath = pkg.libuvLibs.empty() && !env.libuvPath.empty();
        appendFlags(pieces.defines, fromPath ? "-I" + shellQuote(env.libuvPath + "/include") : pkg.libuvCflags);
        pieces.defines += " -DQOR_HAVE_UV=1";
    }
    if (f.nodeIo) {
        pieces.defines += " -DQOR_RUNTIME_NODE_IO=1";
        if (opensslAvailable) pieces.defines += " -DQOR_HAVE_OPENSSL=1";
    }
    if (f.controlPlane || f.hybrid) {
        pieces.defines += " -DQOR_QJS_CONTROL_PLANE=1";
        if (f.hybrid) pieces.defines += " -DQOR_HYBRID=1";
    }
    if (f.engine) pieces.defines += " -DQOR_RUNTIME_QUICKJS=1";
    return pieces;
}

}  // namespace

std::string compileFlags(const CompileJob& job, const ToolchainFeatures& f, const PkgConfigAnswers& pkg,
                         const ToolchainEnvironment& env) {
    const FlagPieces pieces = flagPieces(job, f, pkg, env);
    return pieces.options + pieces.defines;
}

std::string buildCompilerCommand(const CompileJob& job, const ToolchainFeatures& f, const PkgConfigAnswers& pkg,
                                 const ToolchainEnvironment& env) {
    if (f.gui && !pkg.webkitFound) throw std::runtime_error(kGuiNeedsWebkitMessage);
    const bool libuvAvailable = isLibuvAvailable(pkg, env);
    const bool libuvInUse = isLibuvInUse(f, pkg, env);
    const bool opensslAvailable = isOpensslAvailable(f, pkg, env);
    if (f.nodeIo && !libuvAvailable) throw std::runtime_error(kNeedsLibuvMessage);

    const ToolchainLayout layout = ToolchainLayout::fromExeDir(job.exeDir);
    const FlagPieces pieces = flagPieces(job, f, pkg, env);
    std::string cmd = shellQuote(job.compilerCommand) + " " + pieces.options + unitPassOptions(job.compilerCommand);
    cmd += " -o " + shellQuote(job.outputPath);
    if (job.unitObjects.empty()) {
        cmd += " " + shellQuote(fs::path(job.generatedSource).generic_string());
    } else {
        for (const std::string& object : job.unitObjects) cmd += " " + shellQuote(object);
    }
    for (const std::string& source : selectRuntimeSources(f, job.exeDir, job.assetTableFile)) {
        const auto prebuilt = job.prebuiltObjects.find(source);
        cmd += " " + shellQuote(prebuilt != job.prebuiltObjects.end() ? prebuilt->second : source);
    }
    if (f.engine) {
        for (const char* object : kEngineObjects) {
            cmd += " " + shellQuote((fs::path(layout.engineObjects) / object).generic_string());
        }
    }
    cmd += " " + shellQuote(layout.runtimeArchive());
    cmd += pieces.defines;

    cmd += libraryPieces(detectCompilerKind(job.compilerCommand), f, pkg, libuvInUse);
    appendFlags(cmd, flattenFlagsForShell(job.extraFlags));
    if (libuvInUse) {
        const bool fromPath = pkg.libuvLibs.empty() && !env.libuvPath.empty();
        appendFlags(cmd, fromPath ? "-L" + shellQuote(env.libuvPath + "/lib") + " -luv" : pkg.libuvLibs);
    }
    if (opensslAvailable) appendFlags(cmd, pkg.opensslLibs);
    cmd += " 2>&1";
    return cmd;
}

std::string buildUnitCompileCommand(const CompileJob& job, const ToolchainFeatures& f, const PkgConfigAnswers& pkg,
                                    const ToolchainEnvironment& env, const std::string& source,
                                    const std::string& object) {
    const FlagPieces pieces = flagPieces(job, f, pkg, env);
    std::string cmd = shellQuote(job.compilerCommand) + " " + pieces.options + unitPassOptions(job.compilerCommand);
    cmd += " -c -o " + shellQuote(object) + " " + shellQuote(source) + pieces.defines;
    appendFlags(cmd, flattenFlagsForShell(job.extraFlags));
    return cmd + " 2>&1";
}

std::optional<std::string> buildSigningCommand(const ToolchainEnvironment& env, const std::string& outputPath) {
    if (env.signToolPath.empty() || !env.signThumbprint) return std::nullopt;
    return shellQuote(env.signToolPath) + " sign /sha1 " + shellQuote(*env.signThumbprint) + " /tr " +
           shellQuote(env.signTimestampUrl) + " /td sha256 /fd sha256 " + shellQuote(outputPath);
}

void invokeCompiler(const std::string& exeDir, const std::string& compilerCommand,
                    const std::filesystem::path& generatedSource, const std::string& outputPath,
                    const std::string& generatedText, bool forceGui, const std::filesystem::path& assetTableFile,
                    const std::string& extraFlags) {
    const ToolchainFeatures features = detectToolchainFeatures(generatedText, forceGui);
    const ToolchainEnvironment env = ToolchainEnvironment::fromProcess();
    const PkgConfigAnswers pkg = askPkgConfig(features, env);

    CompileJob job;
    job.exeDir = exeDir;
    job.compilerCommand = compilerCommand;
    job.generatedSource = generatedSource.generic_string();
    job.outputPath = outputPath;
    job.assetTableFile = assetTableFile.generic_string();
    job.extraFlags = extraFlags;
    // What `make` compiled already. The user's own flags might change how a
    // runtime source compiles, so with them every source is compiled anew;
    // the compiler itself checks that the precompiled header suits them.
    const std::string runtimeRoot = ToolchainLayout::fromExeDir(exeDir).runtimeRoot;
    if (flattenFlagsForShell(extraFlags).empty() && !features.gui) {
        job.prebuiltObjects = findPrebuiltObjects(runtimeRoot, compilerCommand, compileFlags(job, features, pkg, env),
                                                  selectRuntimeSources(features, exeDir, job.assetTableFile));
    }
    job.precompiledHeaderDir = findPrecompiledHeaderDir(runtimeRoot, compilerCommand);
    // A build that cannot be made here stops before anything is compiled.
    (void)buildCompilerCommand(job, features, pkg, env);

    const std::string archive = ToolchainLayout::fromExeDir(exeDir).runtimeArchive();
    std::error_code ec;
    if (!fs::exists(archive, ec)) {
        throw std::runtime_error("zelm: runtime library not found: " + archive + "\n(run make in " + exeDir +
                                 " to build it)");
    }

    // A large program is compiled as several units at once, then linked.
    const std::vector<std::string> units = splitUnit(generatedText, hostUnitCount(generatedText.size()));
    std::vector<std::string> unitPaths;
    if (units.size() > 1) {
        for (size_t k = 0; k < units.size(); ++k) {
            unitPaths.push_back(splitUnitPath(generatedSource, k + 1).generic_string());
            job.unitObjects.push_back(unitPaths.back() + ".o");
        }
        compileUnits(job, features, pkg, env, units, unitPaths);
    }
    std::optional<std::string> failure;
    try {
        failure = runLogged(buildCompilerCommand(job, features, pkg, env), generatedSource.generic_string());
    } catch (...) {
        for (size_t k = 0; k < unitPaths.size(); ++k) removeUnitFiles(unitPaths[k], job.unitObjects[k]);
        throw;
    }
    for (size_t k = 0; k < unitPaths.size(); ++k) removeUnitFiles(unitPaths[k], job.unitObjects[k]);
    if (failure) throw std::runtime_error(*failure);

    // A failing signing tool leaves the build successful.
    if (const auto signing = buildSigningCommand(env, outputPath)) (void)runCommand(*signing);
}

std::string compilerFailureMessage(const std::string& compilerOutput, const std::string& unitPath,
                                   const std::string& logPath) {
    // "<file>:<line>:<column>: error: <message>" (GNU style), else the first line that says error (a link
    // error), else the first line.
    std::string first, any, firstLine;
    size_t pos = 0;
    while (pos < compilerOutput.size()) {
        size_t end = compilerOutput.find('\n', pos);
        if (end == std::string::npos) end = compilerOutput.size();
        std::string line = compilerOutput.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (firstLine.empty()) firstLine = line;
        size_t at = line.find(": error: ");
        size_t skip = 9;
        if (at == std::string::npos) {
            at = line.find(": fatal error: ");
            skip = 15;
        }
        // a position: the text before ends in ":<digits>"
        size_t digits = at == std::string::npos ? 0 : at;
        while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
        if (at != std::string::npos && digits < at && digits > 0 && line[digits - 1] == ':') {
            first = line.substr(0, at) + ": " + line.substr(at + skip);
            break;
        }
        if (any.empty() && (line.find("error") != std::string::npos || line.find("undefined reference") != std::string::npos))
            any = line;
    }
    if (first.empty()) first = !any.empty() ? any : firstLine;
    std::string msg = "zelm: C++ compiler failed";
    if (!first.empty()) msg += ": " + first;
    return msg + " (generated unit kept at " + unitPath + ", compiler output in " + logPath + ")";
}

std::string readPipe(const std::string& command) {
    std::cout.flush();
    std::fflush(stdout);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::cerr << "zelm: warning: popen failed for: " << command << "\n";
        return std::string();
    }
    std::string output;
    char block[2048];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, n);
    (void)::pclose(pipe);
    while (!output.empty() && (output.back() == '\r' || output.back() == '\n')) output.pop_back();
    return output;
}

std::string readPkgCfgLine(const std::string& command) {
    return flattenFlagsForShell(readPipe(command));
}

std::string flattenFlagsForShell(std::string flags) {
    std::string flat;
    flat.reserve(flags.size());
    for (char c : flags) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        if (c == ' ' && (flat.empty() || flat.back() == ' ')) continue;
        flat += c;
    }
    if (!flat.empty() && flat.back() == ' ') flat.pop_back();
    return flat;
}
