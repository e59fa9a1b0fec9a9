// The host compiler command line, built from markers, pkg-config answers and
// the environment without running a compiler.
#include "driver/Prebuilt.h"
#include "driver/Toolchain.h"
#include "driver/ToolchainCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fixed install folder that is never touched on disk. kRt ends in "/" so row names can be
// appended directly.
const std::string kExe = "/opt/zelm";
const std::string kSrc = "/opt/zelm/src";
const std::string kRt = "/opt/zelm/src/runtime/";

// The file names of the selected runtime sources, in order.
std::vector<std::string> sourceNames(const ToolchainFeatures& f, const std::string& assetTable = "") {
    std::vector<std::string> names;
    // Only the part after the last "/" is kept, so rows compare by file name whatever folder they
    // come from.
    for (const std::string& s : selectRuntimeSources(f, kExe, assetTable)) names.push_back(s.substr(s.rfind('/') + 1));
    return names;
}

// A job with fixed paths, so whole command lines can be compared as exact strings.
CompileJob job(const std::string& cxx = "g++") {
    CompileJob j;
    j.exeDir = kExe;
    j.compilerCommand = cxx;
    j.generatedSource = "/tmp/zelm_compile_1_2.cc";
    j.outputPath = "app.out";
    return j;
}

// The " -D..." defines of a command, in order.
std::vector<std::string> definesOf(const std::string& cmd) {
    std::vector<std::string> defines;
    // Each " -D" starts a define. The search resumes one past the match, so adjacent defines are
    // still found.
    for (size_t at = cmd.find(" -D"); at != std::string::npos; at = cmd.find(" -D", at + 1)) {
        const size_t end = cmd.find(' ', at + 1);
        // The slice runs from after the space to the next space. For " -DA=1 -o" it yields
        // "-DA=1". With no later space, npos makes substr run to the end.
        defines.push_back(cmd.substr(at + 1, end - at - 1));
    }
    return defines;
}

// Source text with the four defines that turn on the engine, event loop, node I/O and hybrid mode
// together.
ToolchainFeatures hybridUnit() {
    return detectToolchainFeatures(
        "#define QOR_RUNTIME_QUICKJS\n#define QOR_RUNTIME_UV\n#define QOR_RUNTIME_NODE_IO\n#define QOR_HYBRID\n", false);
}

}  // namespace

// Runs of space, tab, CR and LF collapse to one space and are trimmed at both ends. For example, "
// -a   -b  " becomes "-a -b".
TEST(Toolchain, FlattenFlagsForShell) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"-O3", "-O3"},
        {"\t-O3\t-march=native\n", "-O3 -march=native"},
        {"  -a   -b  ", "-a -b"},
        {"-a\r\n-b\r\n", "-a -b"},
        {"-a\v-b\f", "-a\v-b\f"},  // vertical tab and form feed stay
        {" \t\r\n ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(flattenFlagsForShell(c.in), c.out) << "input: " << c.in;
}

// The table pins the kind for each spelling. "cl" and "cl.exe" are ClStyle while "clang-cl" is
// Gnu, and of the two paths only the one with a "cluster" folder is ClStyle.
TEST(Toolchain, CompilerKind) {
    const struct {
        const char* cxx;
        CompilerKind kind;
    } cases[] = {
        {"g++", CompilerKind::Gnu},
        {"cl", CompilerKind::ClStyle},
        {"cl.exe", CompilerKind::ClStyle},
        {"clang++", CompilerKind::Gnu},
        {"clang-cl", CompilerKind::Gnu},
        {"/opt/cl/bin/g++", CompilerKind::Gnu},
        {"/usr/local/cluster/c++", CompilerKind::ClStyle},  // folder names count
        {"c++", CompilerKind::Gnu},
    };
    for (const auto& c : cases) EXPECT_EQ(detectCompilerKind(c.cxx), c.kind) << c.cxx;
}

TEST(Toolchain, MarkersAreFoundAnywhereInTheText) {
    // The markers sit inside a comment and string literals, so detection is a plain text search.
    // The "qor_uv_" prefix sets eventLoop, "QOR_HYBRID" sets hybrid, and "qor_quickjs_" sets
    // engine.
    const ToolchainFeatures f =
        detectToolchainFeatures("// calls qor_uv_ later\nconst char* s = \"QOR_HYBRID\";\nJS_STR(\"qor_quickjs_x\")", false);
    EXPECT_TRUE(f.eventLoop);
    EXPECT_TRUE(f.hybrid);
    EXPECT_TRUE(f.engine);
    EXPECT_FALSE(f.nodeIo);
    EXPECT_FALSE(f.controlPlane);
    EXPECT_FALSE(f.gui);
    // The second argument alone forces the GUI flag, even for empty text.
    EXPECT_TRUE(detectToolchainFeatures("", true).gui);
    EXPECT_TRUE(detectToolchainFeatures("#define QOR_RUNTIME_WEBVIEW 1", false).gui);
    EXPECT_TRUE(detectToolchainFeatures("qor_control_plane_run_embedded(x)", false).controlPlane);
    // Only the define counts for these two, not a mention.
    EXPECT_FALSE(detectToolchainFeatures("QOR_RUNTIME_QUICKJS QOR_RUNTIME_UV", false).engine);
    EXPECT_FALSE(detectToolchainFeatures("QOR_RUNTIME_QUICKJS QOR_RUNTIME_UV", false).eventLoop);
}

TEST(Toolchain, RuntimeSourceRows) {
    using V = std::vector<std::string>;
    // Empty features still select four rows: node I/O, the web view stub, the native core and its
    // GUI stub.
    EXPECT_EQ(sourceNames(ToolchainFeatures{}),
              (V{"qor_node_io.cpp", "qor_webview_stub.cpp", "qor_zelm_native_core.cpp",
                 "qor_zelm_native_gui_stub.cpp"}));
    EXPECT_EQ(sourceNames(hybridUnit()),
              (V{"qor_quickjs_fallback.cpp", "qor_event_loop.cpp", "qor_node_io.cpp", "qor_qjs_node_bridge.cpp",
                 "qor_zelm_qjs.cpp", "qor_hybrid_runtime.cpp", "qor_webview_stub.cpp", "qor_zelm_native_core.cpp",
                 "qor_zelm_native_gui_stub.cpp"}));
    // The control-plane define gives the same rows as the hybrid unit except the hybrid runtime
    // itself.
    const ToolchainFeatures controlPlane =
        detectToolchainFeatures("#define QOR_RUNTIME_QUICKJS\n#define QOR_QJS_CONTROL_PLANE\n", false);
    EXPECT_EQ(sourceNames(controlPlane),
              (V{"qor_quickjs_fallback.cpp", "qor_event_loop.cpp", "qor_node_io.cpp", "qor_qjs_node_bridge.cpp",
                 "qor_zelm_qjs.cpp", "qor_webview_stub.cpp", "qor_zelm_native_core.cpp",
                 "qor_zelm_native_gui_stub.cpp"}));
    ToolchainFeatures timers;
    timers.eventLoop = true;
    // The event loop alone puts its row first, ahead of the default rows.
    EXPECT_EQ(sourceNames(timers).front(), "qor_event_loop.cpp");

    // GUI rows, with the asset table only when it exists.
    ToolchainFeatures gui;
    gui.gui = true;
    // A table path that does not exist is ignored, and the GUI rows switch to the GTK web view,
    // the embed stub and native GTK.
    EXPECT_EQ(sourceNames(gui, "/nonexistent/qor_assets.cpp"),
              (V{"qor_node_io.cpp", "qor_webview_gtk.cpp", "qor_embed_stub.cpp", "qor_zelm_native_core.cpp",
                 "qor_zelm_native_gtk.cpp"}));
    const fs::path table = fs::temp_directory_path() / "zelm_toolchain_test_assets.cpp";
    std::ofstream(table) << "// assets\n";
    const std::vector<std::string> withTable = selectRuntimeSources(gui, kExe, table.string());
    // An existing table appears at index 2, the position held by the embed stub when there is no
    // table.
    EXPECT_EQ(withTable[2], table.generic_string());
    fs::remove(table);

    // Full paths: rows under the runtime source root, this platform's GUI rows in their folder.
    const std::vector<std::string> plain = selectRuntimeSources(ToolchainFeatures{}, kExe, "");
    EXPECT_EQ(plain[0], kRt + "qor_node_io.cpp");
    const std::vector<std::string> guiRows = selectRuntimeSources(gui, kExe, "");
    // GUI rows for this platform live in the "linux/" subfolder of the runtime root, while the
    // embed stub stays at the top level.
    EXPECT_EQ(guiRows[1], kRt + "linux/qor_webview_gtk.cpp");
    EXPECT_EQ(guiRows[2], kRt + "qor_embed_stub.cpp");
    EXPECT_EQ(guiRows[4], kRt + "linux/qor_zelm_native_gtk.cpp");
}

// The optimisation passes that a program's build leaves out (they cost g++ much on generated units).
const std::string kUnitPasses = " -fno-gcse -fno-tree-pre -fno-schedule-insns2 -fno-tree-vrp -fno-ipa-cp";

TEST(Toolchain, PlainProgramCommand) {
    // Every path is single-quoted. The archive follows the sources, static libgcc and libstdc++
    // with static pthread close the link, and "2>&1" merges the compiler's error output.
    const std::string cmd = buildCompilerCommand(job(), ToolchainFeatures{}, PkgConfigAnswers{}, ToolchainEnvironment{});
    EXPECT_EQ(cmd,
              "'g++' -std=c++17 -O2 -Wall -Wextra -I'/opt/zelm/src'" + kUnitPasses + " -o 'app.out' '/tmp/zelm_compile_1_2.cc'"
              " '" + kRt + "qor_node_io.cpp' '" + kRt + "qor_webview_stub.cpp' '" + kRt +
              "qor_zelm_native_core.cpp' '" + kRt + "qor_zelm_native_gui_stub.cpp' '" + kRt +
              "lib/libqor_rt.a' -static-libgcc -static-libstdc++ -Wl,-Bstatic -lpthread -Wl,-Bdynamic 2>&1");
    // With no features, the command carries no -D defines at all.
    EXPECT_TRUE(definesOf(cmd).empty());
}

TEST(Toolchain, PrebuiltObjectsAndPrecompiledHeaderInTheCommand) {
    CompileJob j = job();
    j.prebuiltObjects[kRt + "qor_node_io.cpp"] = "/opt/zelm/src/runtime/lib/rows/k/qor_node_io.o";
    j.prebuiltObjects[kRt + "qor_zelm_native_core.cpp"] = "/opt/zelm/src/runtime/lib/rows/k/qor_zelm_native_core.o";
    j.precompiledHeaderDir = "/opt/zelm/src/runtime/lib/pch/h";
    // A source with a prebuilt object is replaced by that object in the same position, while other
    // rows stay as sources. The header folder's -I comes before the source root's -I so it is
    // searched first.
    EXPECT_EQ(buildCompilerCommand(j, ToolchainFeatures{}, PkgConfigAnswers{}, ToolchainEnvironment{}),
              "'g++' -std=c++17 -O2 -Wall -Wextra -I'/opt/zelm/src/runtime/lib/pch/h' -I'/opt/zelm/src'" + kUnitPasses +
              " -o 'app.out' '/tmp/zelm_compile_1_2.cc'"
              " '" + kRt + "lib/rows/k/qor_node_io.o' '" + kRt + "qor_webview_stub.cpp' '" + kRt +
              "lib/rows/k/qor_zelm_native_core.o' '" + kRt + "qor_zelm_native_gui_stub.cpp' '" + kRt +
              "lib/libqor_rt.a' -static-libgcc -static-libstdc++ -Wl,-Bstatic -lpthread -Wl,-Bdynamic 2>&1");
    // The flags that compile the row sources are those of the command, less the passes that only the build
    // of a program leaves out.
    PkgConfigAnswers pkg;
    pkg.libuvFound = true;
    pkg.libuvCflags = "-I/uv";
    ToolchainFeatures timers;
    timers.eventLoop = true;
    // compileFlags keeps the standard, warnings, include paths, libuv's cflags and the libuv
    // define. It leaves out the unit passes, the output, the sources and the libraries.
    EXPECT_EQ(compileFlags(job(), timers, pkg, ToolchainEnvironment{}),
              "-std=c++17 -O2 -Wall -Wextra -I'/opt/zelm/src' -I/uv -DQOR_HAVE_UV=1");
}

TEST(Toolchain, HybridWithLibuvWithoutOpenssl) {
    PkgConfigAnswers pkg;
    pkg.libuvFound = true;
    pkg.libuvLibs = "-luv -lpthread -ldl -lrt";
    const std::string cmd = buildCompilerCommand(job(), hybridUnit(), pkg, ToolchainEnvironment{});
    // The expected define order is libuv, node I/O, control plane, hybrid, engine. The control
    // plane define is present even though the hybrid text never names it.
    EXPECT_EQ(definesOf(cmd), (std::vector<std::string>{"-DQOR_HAVE_UV=1", "-DQOR_RUNTIME_NODE_IO=1",
                                                         "-DQOR_QJS_CONTROL_PLANE=1", "-DQOR_HYBRID=1",
                                                         "-DQOR_RUNTIME_QUICKJS=1"}));
    // The engine's header folder is the last include, right before the unit passes.
    EXPECT_NE(cmd.find(" -I'/opt/zelm/vendor/quickjs'" + kUnitPasses + " -o "), std::string::npos);
    // Engine objects in link order after the sources, then the archive.
    const std::string objs = "'/opt/zelm/vendor/quickjs/obj/quickjs.o' '/opt/zelm/vendor/quickjs/obj/dtoa.o' "
                             "'/opt/zelm/vendor/quickjs/obj/libregexp.o' '/opt/zelm/vendor/quickjs/obj/libunicode.o' "
                             "'/opt/zelm/vendor/quickjs/obj/cutils.o' '/opt/zelm/vendor/quickjs/obj/quickjs-libc.o' '" +
                             kRt + "lib/libqor_rt.a' -DQOR_HAVE_UV=1";
    // The six engine objects follow the last row in fixed order, then the archive. A repeated
    // libuv define comes after them.
    EXPECT_NE(cmd.find("qor_zelm_native_gui_stub.cpp' " + objs), std::string::npos) << cmd;
    // OpenSSL was not found, so neither its define nor its libraries appear.
    EXPECT_EQ(cmd.find("OPENSSL"), std::string::npos);
    // Libraries: libuv's and the engine's Linux libraries, the static tail, then libuv's own link flags.
    const std::string tail = " -lpthread -ldl -lm -ldl -static-libgcc -static-libstdc++ -Wl,-Bstatic -lpthread "
                             "-Wl,-Bdynamic -luv -lpthread -ldl -lrt 2>&1";
    // libuv's own link flags come last, after the engine's libraries and the static tail, and
    // output redirection closes the line.
    EXPECT_EQ(cmd.substr(cmd.size() - tail.size()), tail);
}

TEST(Toolchain, ControlPlaneCommand) {
    const ToolchainFeatures f =
        detectToolchainFeatures("#define QOR_RUNTIME_QUICKJS\nqor_control_plane_run_embedded();\n", false);
    const std::string cmd = buildCompilerCommand(job(), f, PkgConfigAnswers{}, ToolchainEnvironment{});
    EXPECT_EQ(definesOf(cmd), (std::vector<std::string>{"-DQOR_QJS_CONTROL_PLANE=1", "-DQOR_RUNTIME_QUICKJS=1"}));
    EXPECT_NE(cmd.find("qor_zelm_qjs.cpp"), std::string::npos);
    // The control plane adds the engine bridge row but not the hybrid runtime row.
    EXPECT_EQ(cmd.find("qor_hybrid_runtime.cpp"), std::string::npos);
}

TEST(Toolchain, NodeIoWithoutLibuvFails) {
    ToolchainFeatures f;
    f.nodeIo = true;
    try {
        buildCompilerCommand(job(), f, PkgConfigAnswers{}, ToolchainEnvironment{});
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // The message is compared byte for byte, including its non-ASCII punctuation.
        EXPECT_STREQ(e.what(),
                     "zelm: require('http'|'net'|\xE2\x80\xA6) needs libuv \xE2\x80\x94 install libuv development "
                     "packages (pkg-config libuv).");
    }
    // Event-loop use without libuv is no failure: nothing of libuv is added.
    ToolchainFeatures timers;
    timers.eventLoop = true;
    // An event loop without libuv still builds. The command simply carries no libuv define or
    // library.
    const std::string cmd = buildCompilerCommand(job(), timers, PkgConfigAnswers{}, ToolchainEnvironment{});
    EXPECT_EQ(cmd.find("UV"), std::string::npos);
    EXPECT_EQ(cmd.find("-luv"), std::string::npos);
}

TEST(Toolchain, NodeIoWithLibuvButNoEventLoop) {
    ToolchainFeatures f;
    f.nodeIo = true;
    PkgConfigAnswers pkg;
    pkg.libuvFound = true;
    pkg.opensslFound = true;
    pkg.opensslLibs = "-lssl -lcrypto";
    const std::string cmd = buildCompilerCommand(job(), f, pkg, ToolchainEnvironment{});
    // Node I/O with libuv found adds its define. OpenSSL, being found, adds its own define after
    // that.
    EXPECT_EQ(definesOf(cmd), (std::vector<std::string>{"-DQOR_RUNTIME_NODE_IO=1", "-DQOR_HAVE_OPENSSL=1"}));
    // libuvLibs is empty, so no -luv appears even though libuv was found.
    EXPECT_EQ(cmd.find("-luv"), std::string::npos);
    // The OpenSSL link flags end the command, just before the output redirection.
    EXPECT_NE(cmd.find(" -lssl -lcrypto 2>&1"), std::string::npos);
}

TEST(Toolchain, OpensslPathIsOnlyASwitch) {
    ToolchainFeatures f;
    f.nodeIo = true;
    PkgConfigAnswers pkg;
    pkg.libuvFound = true;
    ToolchainEnvironment env;
    env.opensslPath = "/opt/ssl";
    // OPENSSL_PATH only switches the OpenSSL define on. The path and the ssl libraries themselves
    // stay out of the command.
    const std::string cmd = buildCompilerCommand(job(), f, pkg, env);
    EXPECT_NE(cmd.find(" -DQOR_HAVE_OPENSSL=1"), std::string::npos);
    EXPECT_EQ(cmd.find("/opt/ssl"), std::string::npos);
    EXPECT_EQ(cmd.find("-lssl"), std::string::npos);
    // Without node I/O, OpenSSL is never available.
    EXPECT_EQ(buildCompilerCommand(job(), ToolchainFeatures{}, pkg, env).find("OPENSSL"), std::string::npos);
}

TEST(Toolchain, LibuvPathReplacesPkgConfigFlags) {
    ToolchainFeatures f;
    f.eventLoop = true;
    PkgConfigAnswers pkg;
    pkg.libuvCflags = "-I/from/pkgconfig";
    ToolchainEnvironment env;
    env.libuvPath = "/opt/libuv";
    // LIBUV_PATH adds its include and lib folders with -luv and drops pkg-config's cflags.
    // libuvFound is false here.
    const std::string cmd = buildCompilerCommand(job(), f, pkg, env);
    EXPECT_NE(cmd.find(" -I'/opt/libuv/include' -DQOR_HAVE_UV=1"), std::string::npos) << cmd;
    EXPECT_NE(cmd.find(" -L'/opt/libuv/lib' -luv 2>&1"), std::string::npos) << cmd;
    EXPECT_EQ(cmd.find("/from/pkgconfig"), std::string::npos);
    // pkg-config's link flags win over LIBUV_PATH.
    pkg.libuvLibs = "-luv";
    // Once pkg-config supplies libuvLibs, those link flags are used and LIBUV_PATH appears
    // nowhere.
    EXPECT_EQ(buildCompilerCommand(job(), f, pkg, env).find("/opt/libuv"), std::string::npos);
}

TEST(Toolchain, ExtraFlagsAreFlattenedBeforeTheLinkFlags) {
    CompileJob j = job();
    j.extraFlags = "-O3\t-march=native\n";
    ToolchainFeatures f;
    f.eventLoop = true;
    PkgConfigAnswers pkg;
    pkg.libuvFound = true;
    pkg.libuvLibs = "-luv";
    const std::string cmd = buildCompilerCommand(j, f, pkg, ToolchainEnvironment{});
    // The extra flags are flattened to single spaces and placed after the static tail but before
    // the libuv libraries.
    EXPECT_NE(cmd.find("-Wl,-Bdynamic -O3 -march=native -luv 2>&1"), std::string::npos) << cmd;
    j.extraFlags = "";
    // An empty extraFlags leaves no stray space between the tail and the libuv libraries.
    EXPECT_NE(buildCompilerCommand(j, f, pkg, ToolchainEnvironment{}).find("-Wl,-Bdynamic -luv 2>&1"),
              std::string::npos);
}

TEST(Toolchain, ClStyleHasNoGnuLibraries) {
    // A cl-style compiler gets none of the GNU static-link flags, and its quoted name still comes
    // first.
    const std::string cmd = buildCompilerCommand(job("cl"), ToolchainFeatures{}, PkgConfigAnswers{}, ToolchainEnvironment{});
    EXPECT_EQ(cmd.find("-static"), std::string::npos);
    EXPECT_EQ(cmd.substr(0, 5), "'cl' ");
}

TEST(Toolchain, GuiBuildsLinkWebkitGtk) {
    const ToolchainFeatures gui = detectToolchainFeatures("", true);
    // GUI features without WebKitGTK found make the command build throw instead of producing a
    // command that would fail to link.
    try {
        buildCompilerCommand(job(), gui, PkgConfigAnswers{}, ToolchainEnvironment{});
        FAIL() << "expected an error without WebKitGTK";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "zelm: this program needs the GUI runtime (web view and native window), which needs WebKitGTK "
                     "4.1 \xE2\x80\x94 install its development packages (pkg-config webkit2gtk-4.1; on Debian: "
                     "libwebkit2gtk-4.1-dev).");
    }
    EXPECT_EQ(webkitProbeCommand(), "pkg-config --exists webkit2gtk-4.1 >/dev/null 2>&1");

    // pkg-config's answer is the GUI piece of the libraries, before the static tail; WEBVIEW2_SDK_PATH is a
    // Windows setting that Linux builds never read.
    ::setenv("WEBVIEW2_SDK_PATH", "/opt/webview2", 1);
    PkgConfigAnswers pkg;
    pkg.webkitFound = true;
    pkg.webkitFlags = "-pthread -I/usr/include/webkitgtk-4.1 -lwebkit2gtk-4.1 -lgtk-3";
    const std::string cmd = buildCompilerCommand(job(), gui, pkg, ToolchainEnvironment::fromProcess());
    ::unsetenv("WEBVIEW2_SDK_PATH");
    // pkg-config's WebKitGTK flags follow the archive and come before the static tail.
    EXPECT_NE(cmd.find("'" + kRt + "linux/qor_webview_gtk.cpp' '" + kRt + "qor_embed_stub.cpp' '" + kRt +
                       "qor_zelm_native_core.cpp' '" + kRt + "linux/qor_zelm_native_gtk.cpp' '" + kRt +
                       "lib/libqor_rt.a' -pthread -I/usr/include/webkitgtk-4.1 -lwebkit2gtk-4.1 -lgtk-3 "
                       "-static-libgcc"),
              std::string::npos)
        << cmd;
    EXPECT_EQ(cmd.find("windows"), std::string::npos) << cmd;
    EXPECT_EQ(cmd.find("webview2"), std::string::npos) << cmd;
    EXPECT_TRUE(definesOf(cmd).empty()) << cmd;
    // A build without a GUI never asks for WebKitGTK.
    EXPECT_EQ(buildCompilerCommand(job(), ToolchainFeatures{}, pkg, ToolchainEnvironment{}).find("webkit"),
              std::string::npos);
}

// A hostile name reaches the compiler as one word, whatever its characters.
TEST(Toolchain, HostilePathsAreOneShellWord) {
    const std::string hostile = "out dir/a\"b$(touch pwned)`id`\\c'd;e";
    // The whole name goes inside single quotes. Each embedded quote becomes '\'' , which closes
    // the quote, adds an escaped quote and reopens.
    EXPECT_EQ(shellQuote(hostile), "'out dir/a\"b$(touch pwned)`id`\\c'\\''d;e'");

    const fs::path dir = fs::temp_directory_path() / ("zelm_quote_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path argsFile = dir / "args";
    const std::string printer = (dir / "print-args").string();
    // The fake compiler script writes each argument it receives on its own line to the args file,
    // so the test can count how the shell split the command.
    std::ofstream(printer) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << shellQuote(argsFile.string())
                           << "\n";
    // Execute permission lets the shell run the script as the compiler.
    fs::permissions(printer, fs::perms::owner_all);

    CompileJob j = job(printer);
    j.outputPath = hostile;
    j.generatedSource = "/tmp/" + hostile + ".cc";
    // std::system runs the command through the shell, so this checks the quoting end to end.
    ASSERT_EQ(std::system(buildCompilerCommand(j, ToolchainFeatures{}, PkgConfigAnswers{}, ToolchainEnvironment{})
                              .c_str()),
              0);
    std::ifstream in(argsFile);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    const size_t o = std::find(args.begin(), args.end(), "-o") - args.begin();
    // The output and the generated source must follow "-o", so at least two arguments are needed
    // after it.
    ASSERT_LT(o + 2, args.size());
    EXPECT_EQ(args[o + 1], hostile);
    EXPECT_EQ(args[o + 2], "/tmp/" + hostile + ".cc");
    // No "pwned" file in the current folder shows that the command substitution inside the name
    // never ran.
    EXPECT_FALSE(fs::exists("pwned"));
    fs::remove_all(dir);
}

TEST(Toolchain, SigningCommand) {
    ToolchainEnvironment env;
    env.signToolPath = "/opt/sign tool";
    env.signTimestampUrl = kDefaultSignTimestampUrl;
    // With the thumbprint unset there is no command, even though a tool path is set.
    EXPECT_FALSE(buildSigningCommand(env, "app").has_value());  // thumbprint unset
    env.signThumbprint = "AB CD;rm -rf x";
    // The tool path, the thumbprint and the file are each single-quoted, so spaces and ";" stay
    // inside one argument.
    EXPECT_EQ(*buildSigningCommand(env, "my app"),
              "'/opt/sign tool' sign /sha1 'AB CD;rm -rf x' /tr 'http://timestamp.digicert.com' /td sha256 /fd "
              "sha256 'my app'");
    env.signThumbprint = "";  // set but empty still signs
    EXPECT_TRUE(buildSigningCommand(env, "app").has_value());
    env.signToolPath.clear();
    // An empty tool path means no signing command.
    EXPECT_FALSE(buildSigningCommand(env, "app").has_value());
}

TEST(Toolchain, SigningSettingsFromTheEnvironment) {
    ::setenv("SIGN_CERT_THUMBPRINT", "", 1);
    ::setenv("ZELM_SIGN_TIMESTAMP_URL", "", 1);
    ToolchainEnvironment env = ToolchainEnvironment::fromProcess();
    EXPECT_TRUE(env.signThumbprint.has_value());
    EXPECT_EQ(env.signTimestampUrl, kDefaultSignTimestampUrl);
    ::setenv("ZELM_SIGN_TIMESTAMP_URL", "http://ts.example", 1);
    ::unsetenv("SIGN_CERT_THUMBPRINT");
    env = ToolchainEnvironment::fromProcess();
    EXPECT_FALSE(env.signThumbprint.has_value());
    EXPECT_EQ(env.signTimestampUrl, "http://ts.example");
    ::unsetenv("ZELM_SIGN_TIMESTAMP_URL");
}

TEST(Toolchain, ReadPipeDropsOnlyTrailingLineEnds) {
    // Only trailing CR and LF characters are removed, repeatedly. The inner "\r\n" and the space
    // before the last line end stay.
    EXPECT_EQ(readPipe("printf 'a\\r\\nb \\r\\n\\r\\n'"), "a\r\nb ");
    // Output made only of line ends reduces to the empty string.
    EXPECT_EQ(readPipe("printf '\\n\\r\\n\\r'"), "");
    EXPECT_EQ(readPipe("true"), "");
    // readPkgCfgLine also flattens and trims, like flattenFlagsForShell.
    EXPECT_EQ(readPkgCfgLine("printf ' -I/x\\t-I/y  \\r\\n'"), "-I/x -I/y");
    // Output longer than one read block arrives whole.
    EXPECT_EQ(readPipe("head -c 5000 /dev/zero | tr '\\0' x").size(), 5000u);
}

// The whole call with a stand-in runtime: the host compiler really runs.
TEST(Toolchain, InvokeCompilerRunsTheHostCompiler) {
    const fs::path exe = fs::temp_directory_path() / ("zelm_invoke_test_" + std::to_string(::getpid()));
    const fs::path runtime = exe / "src" / "runtime";
    fs::create_directories(runtime / "lib");
    // Each row file holds only a comment, so it compiles to nothing, and the program's one
    // function must come from the archive.
    for (const char* row : {"qor_node_io.cpp", "qor_webview_stub.cpp", "qor_zelm_native_core.cpp",
                            "qor_zelm_native_gui_stub.cpp"}) {
        std::ofstream(runtime / row) << "// " << row << "\n";
    }
    const fs::path unit = exe / "unit.cc";
    const std::string text = "int qor_rt_answer();\nint main() { return qor_rt_answer() == 42 ? 0 : 1; }\n";
    std::ofstream(unit) << text;
    const std::string program = (exe / "prog").string();

    try {
        // With no libqor_rt.a under the runtime lib folder, the call fails before compiling and
        // names the missing library.
        invokeCompiler(exe.string(), "g++", unit, program, text, false, fs::path(), "");
        FAIL() << "expected the missing archive to be reported";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("zelm: runtime library not found: ", 0), 0u) << e.what();
    }

    const std::string archiveSource = (exe / "rt.c").string();
    std::ofstream(archiveSource) << "int qor_rt_answer() { return 42; }\n";
    const std::string object = (exe / "rt.o").string();
    // Builds a one-function archive at the expected path, so the next link can resolve
    // qor_rt_answer.
    ASSERT_EQ(std::system(("g++ -x c++ -c " + shellQuote(archiveSource) + " -o " + shellQuote(object) + " && ar rcs " +
                           shellQuote((runtime / "lib" / "libqor_rt.a").string()) + " " + shellQuote(object))
                              .c_str()),
              0);
    // The extra flags end in a newline and still work, because they are flattened first.
    invokeCompiler(exe.string(), "g++", unit, program, text, false, fs::path(), "-DUNUSED=1\n");
    // Exit status 0 means the program linked against the archive and got 42 back.
    EXPECT_EQ(std::system(shellQuote(program).c_str()), 0);

    // The rewritten unit uses an undeclared name, so the compiler itself fails this time.
    std::ofstream(unit) << "int main() { return undeclared; }\n";
    try {
        invokeCompiler(exe.string(), "g++", unit, program, text, false, fs::path(), "");
        FAIL() << "expected a compiler failure";
    } catch (const std::runtime_error& e) {
        // one line: the first error, the kept unit and the compiler's whole output beside it
        const std::string u = unit.generic_string();
        const std::string msg = e.what();
        // The whole failure must fit on one line, even though the compiler's output spans several.
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        EXPECT_EQ(msg.rfind("zelm: C++ compiler failed: " + u + ":1:", 0), 0u) << msg;
        EXPECT_NE(msg.find("(generated unit kept at " + u + ", compiler output in " + u + ".log)"), std::string::npos)
            << msg;
        // The full compiler output is kept in a ".log" file next to the unit.
        EXPECT_TRUE(fs::exists(u + ".log"));
    }
    fs::remove_all(exe);
}

TEST(Toolchain, CompilerFailureIsOneLineNamingTheFirstError) {
    const struct {
        const char* output;
        const char* first;
    } cases[] = {
        {"/t/u.cc: In function 'int main()':\n/t/u.cc:5:9: error: 'x' was not declared in this scope\n"
         "/t/u.cc:6:1: error: expected ';'\n",
         "/t/u.cc:5:9: 'x' was not declared in this scope"},
        {"/t/u.cc:1:10: fatal error: nope.h: No such file or directory\ncompilation terminated.\n",
         "/t/u.cc:1:10: nope.h: No such file or directory"},
        {"/usr/bin/ld: /tmp/ccX.o: in function `main':\nu.cc:(.text+0x5): undefined reference to `f()'\n"
         "collect2: error: ld returned 1 exit status\n",
         "u.cc:(.text+0x5): undefined reference to `f()'"},
        {"Segmentation fault\n", "Segmentation fault"},
    };
    // The first error line is kept without its "error:" or "fatal error:" label. For linker
    // output, the undefined-reference line is chosen. Output with no such line keeps its first
    // line as is.
    for (const auto& c : cases)
        EXPECT_EQ(compilerFailureMessage(c.output, "/t/u.cc", "/t/u.cc.log"),
                  std::string("zelm: C++ compiler failed: ") + c.first +
                      " (generated unit kept at /t/u.cc, compiler output in /t/u.cc.log)");
    // Empty compiler output leaves out the colon and the error part entirely.
    EXPECT_EQ(compilerFailureMessage("", "/t/u.cc", "/t/u.cc.log"),
              "zelm: C++ compiler failed (generated unit kept at /t/u.cc, compiler output in /t/u.cc.log)");
}

// `make` builds the runtime sources and the header once; a compile uses
// each while nothing it was built from has changed.
TEST(Toolchain, PrebuiltPiecesAreUsedWhileUpToDate) {
    const fs::path exe = fs::temp_directory_path() / ("zelm_prebuilt_test_" + std::to_string(::getpid()));
    const fs::path src = exe / "src";
    const fs::path runtime = src / "runtime";
    fs::create_directories(runtime / "lib");
    // js_value.hpp is the header that gets precompiled. row.h is included by every row, so
    // changing it affects all of their objects.
    std::ofstream(src / "js_value.hpp") << "#pragma once\ninline int qor_answer() { return 42; }\n";
    std::ofstream(src / "row.h") << "#pragma once\n";
    for (const char* row : {"qor_node_io.cpp", "qor_webview_stub.cpp", "qor_zelm_native_core.cpp",
                            "qor_zelm_native_gui_stub.cpp", "qor_event_loop.cpp"}) {
        // Each row defines a variable named after its own file stem, so each compiles to a
        // distinct object.
        std::ofstream(runtime / row) << "#include \"row.h\"\nint " << fs::path(row).stem().string() << "_x;\n";
    }
    const std::string root = ToolchainLayout::fromExeDir(exe.string()).runtimeRoot;
    // Five rows are built here, though the default features select only four of them.
    ASSERT_TRUE(prebuildAll(exe.string(), "g++", 4));

    CompileJob j = job();
    j.exeDir = exe.string();
    const std::string flags = compileFlags(j, ToolchainFeatures{}, PkgConfigAnswers{}, ToolchainEnvironment{});
    const std::vector<std::string> sources = selectRuntimeSources(ToolchainFeatures{}, exe.string(), "");
    // Objects are looked up by compiler and flags. Each selected source must have an object whose
    // stem matches its own.
    std::map<std::string, std::string> objects = findPrebuiltObjects(root, "g++", flags, sources);
    ASSERT_EQ(objects.size(), 4u);
    for (const auto& [source, object] : objects) {
        EXPECT_EQ(fs::path(object).stem(), fs::path(source).stem());
        EXPECT_TRUE(isUpToDate(object));
    }
    const std::string header = findPrecompiledHeaderDir(root, "g++");
    ASSERT_FALSE(header.empty());
    EXPECT_TRUE(fs::exists(header + "/js_value.hpp.gch"));

    // Other flags or another compiler: nothing fits.
    EXPECT_TRUE(findPrebuiltObjects(root, "g++", flags + " -DX=1", sources).empty());
    // Objects and the precompiled header are tied to the compiler that built them, so asking for
    // clang++ finds neither.
    EXPECT_TRUE(findPrebuiltObjects(root, "clang++", flags, sources).empty());
    EXPECT_TRUE(findPrecompiledHeaderDir(root, "clang++").empty());

    // A changed header makes every object built from it stale; a changed
    // source only its own object. The next run rebuilds what is stale.
    // (Every input two minutes old, every output one.)
    auto ageOutputs = [&]() {
        const auto now = fs::file_time_type::clock::now();
        for (const auto& entry : fs::recursive_directory_iterator(src)) {
            if (!entry.is_regular_file()) continue;
            const bool output = entry.path().generic_string().find("/runtime/lib/") != std::string::npos;
            fs::last_write_time(entry.path(), now - std::chrono::minutes(output ? 1 : 2));
        }
    };
    auto touch = [](const fs::path& path) { fs::last_write_time(path, fs::file_time_type::clock::now()); };
    // Touching row.h makes it newer than every object, so all four become stale.
    touch(src / "row.h");
    EXPECT_TRUE(findPrebuiltObjects(root, "g++", flags, sources).empty());
    ageOutputs();
    EXPECT_EQ(findPrebuiltObjects(root, "g++", flags, sources).size(), 4u);
    // Touching one source makes only its own object stale, leaving three.
    touch(runtime / "qor_node_io.cpp");
    objects = findPrebuiltObjects(root, "g++", flags, sources);
    EXPECT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects.count(root + "/runtime/qor_node_io.cpp"), 0u);
    // A newer js_value.hpp makes the precompiled header stale, so no header folder is found.
    touch(src / "js_value.hpp");
    EXPECT_TRUE(findPrecompiledHeaderDir(root, "g++").empty());
    // A second prebuildAll rebuilds what is stale, and all four objects and the header are found
    // again.
    ASSERT_TRUE(prebuildAll(exe.string(), "g++", 4));
    EXPECT_EQ(findPrebuiltObjects(root, "g++", flags, sources).size(), 4u);
    EXPECT_FALSE(findPrecompiledHeaderDir(root, "g++").empty());
    fs::remove_all(exe);
}
