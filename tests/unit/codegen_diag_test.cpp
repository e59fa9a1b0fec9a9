// Diagnostics: the unsupported-feature report, and no warning about async code.
#include "codegen_test_util.h"

namespace {

using zelm_test::ScopedEnv;

// Exact stderr text of one warning for ClassExpression with the stub detail, ending in a newline.
// It has no Where line, unlike the reports made while emitting a fragment of /t/main.js in the
// expression tests.
const std::string kWarning =
    "\xE2\x9A\xA0\xEF\xB8\x8F Zelm Build Warning: Unimplemented JavaScript Feature\nFeature: ClassExpression\n"
    "Detail: Expression lowers to JS_UNDEFINED() stub.\n"
    "The Fix: Move this logic to src/island.js, or rewrite using supported static JavaScript.\n";

// Async functions, await and Promise keep their meaning: translating them warns about nothing.
TEST(CodegenDiag, AsyncCodeIsNotWarnedAbout) {
    // Capture starts before emission, so any report made while the whole program is translated
    // lands in the text that must stay empty.
    testing::internal::CaptureStderr();
    std::string unit = zelm_test::emitProgram(
        {{"main.js", "async function f() { await Promise.resolve(1); return typeof Promise; }\n"
                     "const g = async () => { for await (const x of [f()]) console.log(x); };\n"
                     "g().then(() => new Promise((r) => r(2)));\n"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The entry point in the output shows translation ran to the end, so the empty stderr does not
    // come from stopping early.
    EXPECT_NE(unit.find("int main("), std::string::npos);
}

// Reports are keyed by feature and detail together: the repeated pair prints nothing, and the same
// feature with a new detail prints a second warning.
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
    // Two keys are recorded, because the duplicate call added none.
    EXPECT_EQ(t.reportedUnsupported().size(), 2u);
}

TEST(CodegenDiag, StrictModeSwitch) {
    struct Case {
        const char* value;
        bool strict;
    };
    // Only unset, empty and "0" leave strict mode off. Any other text turns it on, even "00" and
    // "false", so the value is compared as text rather than read as a number or a boolean.
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"false", true}};
    for (const auto& c : cases) {
        // The variable is set before the emitter is built, so each case starts from an emitter
        // that has made no report.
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
        // A null pointer cannot be streamed as text, so the unset case gets a hand-made label.
        const char* label = c.value ? c.value : "(unset)";
        if (c.strict) {
            // In strict mode the message is the warning's body under an error heading, without the
            // final newline, and nothing reaches stderr.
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

// The same emitter follows the variable as it stands at each report: a first report under "0"
// warns, and a later one under "1" throws.
TEST(CodegenDiag, StrictModeIsReadAtFirstReport) {
    CEmitter e;
    CEmitterTestAccess t(e);
    {
        ScopedEnv env("ZELM_STRICT_UNSUPPORTED", "0");
        testing::internal::CaptureStderr();
        t.diagUnsupported("A", "d");
        // The warning is thrown away, but the capture still has to end before the next step.
        testing::internal::GetCapturedStderr();
    }
    ScopedEnv env("ZELM_STRICT_UNSUPPORTED", "1");
    // The key B is new, so the record of earlier reports cannot silence this one.
    EXPECT_THROW(t.diagUnsupported("B", "d"), std::runtime_error);
}

}  // namespace
