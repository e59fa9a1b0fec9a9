// Runs the npm bundle tool (tools/qor-npm-bundle/bundle.mjs, esbuild) under Node.js.
#pragma once

#include <string>

namespace qor_npm_bundle {

// Bundles `entry` (resolving packages from `projectDir`) into `outFile` for
// `platform`. Throws a standard exception carrying the whole message.
void run(const std::string& exeDir, const std::string& entry, const std::string& projectDir,
         const std::string& outFile, const std::string& platform);

// `s` quoted for a POSIX shell.
std::string shSingleQuote(const std::string& s);

}  // namespace qor_npm_bundle
