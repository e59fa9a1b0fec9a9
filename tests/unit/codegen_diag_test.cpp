// Diagnostics: async warnings and the unsupported-feature report.
#include "codegen_test_util.h"

namespace {

using zelm_test::ScopedEnv;

const std::string kWarning =
    "\xE2\x9A\xA0\xEF\xB8\x8F Zelm Build Warning: Unimplemented JavaScript Feature\nFeature: ClassExpression\n"
    "Detail: Expression lowers to JS_UNDEFINED() stub.\n"
    "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript.\n";

ASTNode node(const std::string& type, std::vector<ASTNode> children = {}, nlohmann::json json = nlohmann::json::object()) {
    ASTNode n;
    n.type = type;
    json["type"] = type;
    n.json = json;
    n.children = std::move(children);
    return n;
}

ASTNode ident(const std::string& name) { return node("Identifier", {}, {{"name", name}}); }

std::string warnAsync(const ASTNode& n, const std::string& path) {
    CEmitter e;
    CEmitterTestAccess t(e);
    testing::internal::CaptureStderr();
    t.warnAsync(n, path);
    return testing::internal::GetCapturedStderr();
}

TEST(CodegenDiag, AsyncWarningsStopAtTheFirstMatch) {
    // An async function holding an await and a Promise: one warning only.
    ASTNode fn = node("AsyncFunctionDeclaration",
                      {ident("f"), node("BlockStatement", {node("ExpressionStatement",
                                                                 {node("AwaitExpression", {ident("Promise")})})})});
    EXPECT_EQ(warnAsync(fn, "/p/a.js"),
              "zelm: warning (/p/a.js): `AsyncFunctionDeclaration` is not statically compiled (use "
              "QuickJS-supported patterns or refactor).\n");

    ASTNode typeofPromise = node("UnaryExpression", {ident("Promise")}, {{"operator", "typeof"}});
    EXPECT_EQ(warnAsync(typeofPromise, "m.js"),
              "zelm: warning (m.js): Promise/async detection at runtime is limited to QuickJS-hosted code.\n");

    // No deduplication: each occurrence warns; the walk covers all children.
    ASTNode twice = node("Program", {node("ExpressionStatement", {node("AwaitExpression", {ident("x")})}),
                                     node("ExpressionStatement", {ident("Promise")})});
    EXPECT_EQ(warnAsync(twice, "/p/./b.js"),
              "zelm: warning (/p/./b.js): async code (await / Promise chaining) is only supported via QuickJS "
              "runtime islands in this toolchain; static compilation skips async semantics.\n"
              "zelm: warning (/p/./b.js): Promise/global async requires the embedded QuickJS + libuv path; static "
              "codegen has no Promises.\n");

    EXPECT_EQ(warnAsync(node("Program", {ident("promise")}), "a.js"), "");
}

TEST(CodegenDiag, UnsupportedReportedOncePerFeatureAndDetail) {
    ScopedEnv strict("ZELM_STRICT_UNSUPPORTED", nullptr);
    CEmitter e;
    CEmitterTestAccess t(e);
    testing::internal::CaptureStderr();
    t.diagUnsupported("ClassExpression", "Expression lowers to JS_UNDEFINED() stub.");
    t.diagUnsupported("ClassExpression", "Expression lowers to JS_UNDEFINED() stub.");
    t.diagUnsupported("ClassExpression", "Statement is emitted as no-op stub.");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, kWarning +
                       "\xE2\x9A\xA0\xEF\xB8\x8F Zelm Build Warning: Unimplemented JavaScript Feature\n"
                       "Feature: ClassExpression\nDetail: Statement is emitted as no-op stub.\n"
                       "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript.\n");
    EXPECT_EQ(t.reportedUnsupported().size(), 2u);
}

TEST(CodegenDiag, StrictModeSwitch) {
    struct Case {
        const char* value;
        bool strict;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"false", true}};
    for (const auto& c : cases) {
        ScopedEnv env("ZELM_STRICT_UNSUPPORTED", c.value);
        CEmitter e;
        CEmitterTestAccess t(e);
        testing::internal::CaptureStderr();
        std::string thrown;
        try {
            t.diagUnsupported("ClassExpression", "Expression lowers to JS_UNDEFINED() stub.");
        } catch (const std::runtime_error& ex) {
            thrown = ex.what();
        }
        std::string err = testing::internal::GetCapturedStderr();
        const char* label = c.value ? c.value : "(unset)";
        if (c.strict) {
            EXPECT_EQ(thrown,
                      "\xE2\x9D\x8C Zelm Build Error: Unimplemented JavaScript Feature\nFeature: ClassExpression\n"
                      "Detail: Expression lowers to JS_UNDEFINED() stub.\n"
                      "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript.")
                << label;
            EXPECT_EQ(err, "") << label;
            // The key was recorded before the throw: a second report is silent.
            EXPECT_NO_THROW(t.diagUnsupported("ClassExpression", "Expression lowers to JS_UNDEFINED() stub."));
        } else {
            EXPECT_EQ(thrown, "") << label;
            EXPECT_EQ(err, kWarning) << label;
        }
    }
}

TEST(CodegenDiag, StrictModeIsReadAtFirstReport) {
    CEmitter e;
    CEmitterTestAccess t(e);
    {
        ScopedEnv env("ZELM_STRICT_UNSUPPORTED", "0");
        testing::internal::CaptureStderr();
        t.diagUnsupported("A", "d");
        testing::internal::GetCapturedStderr();
    }
    ScopedEnv env("ZELM_STRICT_UNSUPPORTED", "1");
    EXPECT_THROW(t.diagUnsupported("B", "d"), std::runtime_error);
}

}  // namespace
