// Diagnostics: the report of a construct that is replaced by a stub, a build
// error in strict mode.
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// A switch held in an environment variable is on when it is set, not empty
// and not exactly "0".
bool envSwitchOn(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

}  // namespace

void CEmitter::diagUnsupported(const std::string& feature, const std::string& detail) {
    std::string key = feature + "|" + detail;
    if (reportedUnsupported.count(key)) return;
    reportedUnsupported.insert(key);
    const char* fix = "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript.";
    if (envSwitchOn("ZELM_STRICT_UNSUPPORTED")) {
        throw std::runtime_error("\xE2\x9D\x8C Zelm Build Error: Unimplemented JavaScript Feature\nFeature: " + feature +
                                 "\nDetail: " + detail + "\n" + fix);
    }
    std::fprintf(stderr,
                 "\xE2\x9A\xA0\xEF\xB8\x8F Zelm Build Warning: Unimplemented JavaScript Feature\nFeature: %s\nDetail: "
                 "%s\n%s\n",
                 feature.c_str(), detail.c_str(), fix);
}
