// The project build: from a project folder and its zelm.config.json to one
// executable, in this order: the build folder, optional scaffolding, the
// configuration, the public folder, the React frontend bundle, the asset
// table, the entry source with the inlined HTML in place of its placeholder,
// the entry copy, optional dependency bundling, the unit of the build kind,
// the host compile and, for "run", the program itself.
#include "main/ProjectBuild.h"

#include "codegen/CEmitter.h"
#include "driver/EmbeddedScript.h"
#include "driver/FileUtil.h"
#include "driver/Platform.h"
#include "driver/ProjectSupport.h"
#include "driver/RunProgram.h"
#include "driver/Scaffold.h"
#include "driver/Toolchain.h"
#include "frontend/ModuleResolver.h"
#include "frontend/QjsHost.h"
#include "packaging/EmbedGen.h"
#include "packaging/HtmlInline.h"
#include "packaging/NpmBundle.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

enum class BuildKind { Plain, ControlPlane, Hybrid };

// The project folder made absolute, without a trailing separator, so that
// its last component is the folder's own name ("." gives the current folder).
fs::path projectFolder(const std::string& projectDir) {
    fs::path dir = absolutePath(projectDir.empty() ? "." : projectDir).lexically_normal();
    if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
    return dir;
}

std::string missingConfigMessage(const fs::path& projectDir, const char* programName) {
    const std::string dir = projectDir.generic_string();
    const std::string program = programName != nullptr ? programName : "";
    return "missing zelm.config.json in " + dir + "\n  create a project with:  " + program + " -init " + dir +
           "\n  or in one step:        " + program + " -build init " + dir;
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironmentVariable() { ::unsetenv(name_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* name_;
};

void writeTextFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("zelm: cannot write " + path.generic_string());
}

// The translated unit of a plain or hybrid build; nothing when the engine
// cannot be created (already reported).
std::optional<std::string> translateEntry(const std::string& exeDir, const fs::path& entryPath,
                                          const fs::path& currentEntry, bool hybrid,
                                          std::vector<std::string>& sources) {
    QjsGuard guard;
    if (guard.rt == nullptr || guard.ctx == nullptr) {
        std::cerr << "zelm: could not allocate QuickJS\n";
        return std::nullopt;
    }
    bootstrapQjs(guard.ctx, exeDir);
    // The text is the build folder's copy, but relative requires resolve
    // against the entry's own folder, as they do when Node runs the entry.
    const std::vector<Module> modules =
        ModuleResolver::resolve(entryPath.generic_string(), guard.ctx, currentEntry.generic_string());
    if (hybrid) ModuleResolver::validateHybridAotGraph(modules);
    for (const Module& module : modules) sources.push_back(module.path);
    return CEmitter().emitModules(modules, hybrid);
}

}  // namespace

int runProjectBuild(const DriverOptions& opts, const std::string& exeDir, const char* programName) {
    const auto buildStart = std::chrono::steady_clock::now();
    const fs::path projectDir = projectFolder(opts.projectDir);
    const fs::path buildDir = projectDir / ".zelm-build";
    fs::create_directories(buildDir);

    if (opts.initThenBuild) cmdInit(projectDir);

    const fs::path configFile = projectDir / "zelm.config.json";
    if (!fs::exists(configFile)) throw std::runtime_error(missingConfigMessage(projectDir, programName));
    const ProjectConfig config = readProjectConfig(configFile);
    if (config.controlPlane && config.hybrid) {
        throw std::runtime_error("zelm: config: \"controlPlane\" and \"hybrid\" cannot both be true.");
    }
    if (config.hybrid && config.quickjsIsland.empty()) {
        throw std::runtime_error(
            "zelm: hybrid builds require \"quickjsIsland\" (path to island entry .js) in zelm.config.json.");
    }
    const BuildKind kind =
        config.controlPlane ? BuildKind::ControlPlane : config.hybrid ? BuildKind::Hybrid : BuildKind::Plain;

    const fs::path publicDir = (projectDir / config.publicDir).lexically_normal();
    const fs::path entryPath = (projectDir / config.entry).lexically_normal();
    if (!fs::exists(entryPath)) throw std::runtime_error("zelm: entry file not found: " + entryPath.generic_string());
    fs::create_directories(publicDir);

    if (packageLooksReactProject(projectDir / "package.json")) {
        const fs::path frontend = findFrontendFile(projectDir);
        if (!frontend.empty()) {
            const fs::path bundle = publicDir / "app.bundle.js";
            qor_npm_bundle::run(exeDir, frontend.generic_string(), projectDir.generic_string(),
                                bundle.generic_string(), "browser");
            std::cerr << "zelm: built React frontend bundle " << quotePathForMessage(bundle) << "\n";
        }
    }

    const std::vector<EmbedFile> publicFiles = qor_embed_gen::listPublicRecursive(publicDir);
    if (!publicFiles.empty()) qor_embed_gen::emitCpp(publicFiles, buildDir / "qor_assets.cpp");

    std::string source = readFileToString(entryPath.generic_string());
    std::string html;
    const fs::path indexHtml = publicDir / "index.html";
    if (!opts.noInlineHtml && fs::exists(indexHtml)) {
        html = qor_bundle::inlineHtmlDeps(fs::canonical(indexHtml), fs::canonical(publicDir));
    }
    if (!html.empty() && !substituteHtmlPlaceholder(source, htmlStringLiteral(html))) {
        throw std::runtime_error(std::string("src/main.js must contain placeholder ") + kHtmlPlaceholder);
    }

    fs::path currentEntry = buildDir / "main.entry.js";
    writeTextFile(currentEntry, source);
    if (config.bundleDependencies) {
        const fs::path bundled = buildDir / "main.bundled.js";
        // The tool reads the copy, but the entry's relative imports resolve
        // against its own folder, as they do when Node runs the entry.
        const ScopedEnvironmentVariable resolveDir("ZELM_BUNDLE_RESOLVE_DIR", entryPath.parent_path().string());
        qor_npm_bundle::run(exeDir, currentEntry.generic_string(), projectDir.generic_string(),
                            bundled.generic_string(), config.bundlePlatform);
        currentEntry = bundled;
    }

    // The files of the program, which the executable must not replace.
    std::vector<std::string> sources{entryPath.generic_string()};
    std::string unit;
    if (kind == BuildKind::ControlPlane) {
        unit = controlPlaneUnit(readFileToBytes(currentEntry));
    } else {
        fs::path islandBundle;
        if (kind == BuildKind::Hybrid) {
            const fs::path island = fs::weakly_canonical(projectDir / config.quickjsIsland);
            if (!fs::exists(island)) {
                throw std::runtime_error("zelm: hybrid: quickjsIsland file not found: " + island.generic_string());
            }
            sources.push_back(island.generic_string());
            islandBundle = buildDir / "island.bundled.js";
            qor_npm_bundle::run(exeDir, island.generic_string(), projectDir.generic_string(),
                                islandBundle.generic_string(), config.bundlePlatform);
        }
        std::optional<std::string> translated =
            translateEntry(exeDir, entryPath, currentEntry, kind == BuildKind::Hybrid, sources);
        if (!translated) return 1;
        unit = kind == BuildKind::Hybrid ? islandByteArray(readFileToBytes(islandBundle)) + *translated
                                         : std::move(*translated);
    }

    const fs::path executable = opts.output.empty()
                                    ? buildDir / (projectDir.filename().string() + "_app.bin")
                                    : absolutePath(opts.output);
    ensureOutputIsNotSource(executable.generic_string(), sources);
    const fs::path unitPath = temporaryUnitPath("zelm_build_", executable.generic_string());
    writeTemporaryUnit(unitPath, unit);

    const fs::path assetsCandidate = buildDir / "qor_assets.cpp";
    const fs::path assetTable = fs::exists(assetsCandidate) ? assetsCandidate : fs::path();
    if (!html.empty() && assetTable.empty() && kind == BuildKind::Plain) {
        throw std::runtime_error("expected embedded assets after bundling.");
    }
    invokeCompiler(exeDir, hostCompilerCommand(), fs::weakly_canonical(unitPath), executable.generic_string(), unit,
                   kind == BuildKind::Plain, assetTable.generic_string(), opts.cflags);

    std::error_code ec;
    fs::remove(unitPath, ec);
    const long long buildMs = elapsedMilliseconds(buildStart);
    std::cerr << "zelm: built " << quotePathForMessage(executable) << "\n";
    if (opts.timing) std::cerr << "zelm benchmark (build): " << buildMs << "ms\n";

    if (!opts.runMode) return 0;
    return runBuiltProgram(executable, opts.runArgs, opts.timing);
}
