// Diagnostics: warnings about asynchronous code (which the generated program
// does not run with JavaScript semantics) and the report of a construct that
// is replaced by a stub, a build error in strict mode.
#include "codegen/CEmitter.h"
#include "codegen/EmitSupport.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

using emit_support::jsonString;

// A switch held in an environment variable is on when it is set, not empty
// and not exactly "0".
bool envSwitchOn(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

}  // namespace

void CEmitter::warnAsyncSubtree(const ASTNode& node, const std::string& modulePath) {
    const char* path = modulePath.c_str();
    if (node.type == "AwaitExpression") {
        std::fprintf(stderr,
                     "zelm: warning (%s): async code (await / Promise chaining) is only supported via QuickJS runtime "
                     "islands in this toolchain; static compilation skips async semantics.\n",
                     path);
        return;
    }
    if (node.type == "AsyncFunctionExpression" || node.type == "AsyncFunctionDeclaration" ||
        node.type == "AsyncArrowFunctionExpression") {
        std::fprintf(stderr,
                     "zelm: warning (%s): `%s` is not statically compiled (use QuickJS-supported patterns or "
                     "refactor).\n",
                     path, node.type.c_str());
        return;
    }
    if (node.type == "Identifier" && jsonString(node, "name") == "Promise") {
        std::fprintf(stderr,
                     "zelm: warning (%s): Promise/global async requires the embedded QuickJS + libuv path; static "
                     "codegen has no Promises.\n",
                     path);
        return;
    }
    if (node.type == "UnaryExpression" && jsonString(node, "operator") == "typeof" && !node.children.empty() &&
        node.children[0].type == "Identifier" && jsonString(node.children[0], "name") == "Promise") {
        std::fprintf(stderr,
                     "zelm: warning (%s): Promise/async detection at runtime is limited to QuickJS-hosted code.\n",
                     path);
        return;
    }
    for (const auto& child : node.children) warnAsyncSubtree(child, modulePath);
}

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
