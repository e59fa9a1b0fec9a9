// Names: identifiers, string literals and what a name stands for.
#include "codegen_test_util.h"

namespace {

ASTNode node(const std::string& type, nlohmann::json json) {
    ASTNode n;
    n.type = type;
    json["type"] = type;
    n.json = json;
    return n;
}

TEST(CodegenNames, IdentNameReadsOnlyStringNames) {
    EXPECT_EQ(CEmitter::identName(node("Identifier", {{"name", "foo"}})), "foo");
    EXPECT_EQ(CEmitter::identName(node("Identifier", {{"name", 7}})), "<anon>");
    EXPECT_EQ(CEmitter::identName(node("MemberExpression", {{"computed", false}})), "<anon>");
    EXPECT_EQ(CEmitter::identName(node("Literal", {{"value", "x"}})), "<anon>");
    ASTNode notObject;
    notObject.json = nlohmann::json::array();
    EXPECT_EQ(CEmitter::identName(notObject), "<anon>");
}

TEST(CodegenNames, SanitizeName) {
    const std::pair<const char*, const char*> cases[] = {
        {"x", "x"},
        {"int", "int_js"},
        {"int$", "int_"},       // not a reserved word after the replacement
        {"INT", "INT"},         // reserved words are case-sensitive
        {"$el", "_el"},
        {"caf\xC3\xA9", "caf__"}, // each byte of a multi-byte character
        {"a-b", "a_b"},
        {"", ""},
        {"co_await", "co_await_js"},
        {"xor_eq", "xor_eq_js"},
        {"this", "this_js"},
        // names the unit's headers or its main already use at file scope
        {"main", "main_js"},
        {"argv", "argv_js"},
        {"index", "index_js"},
        {"stdout", "stdout_js"},
        {"remove", "remove_js"},
        {"std", "std_js"},
        {"log", "log"},         // the unit's headers declare no math functions
        {"module", "module"},   // the runtime's module object, read by module.exports
        {"free", "free_js"},
        {"Main", "Main"},
        {"logger", "logger"},
    };
    for (const auto& c : cases) EXPECT_EQ(CEmitter::sanitizeName(c.first), c.second) << c.first;
}

TEST(CodegenNames, KeywordTableHasAllWords) {
    const char* words[] = {"alignas", "char8_t", "concept", "consteval", "constinit", "requires", "wchar_t", "xor"};
    for (const char* w : words) EXPECT_TRUE(CEmitter::isCxxKeyword(w)) << w;
    EXPECT_FALSE(CEmitter::isCxxKeyword("main"));
    EXPECT_FALSE(CEmitter::isCxxKeyword("in"));
    EXPECT_FALSE(CEmitter::isCxxKeyword("Int"));
}

TEST(CodegenNames, EscapeStringChangesExactlyFiveBytes) {
    EXPECT_EQ(CEmitter::escapeString("a\"b\\c\td\ne\rf\xC3\xA9"), "a\\\"b\\\\c\\td\\ne\\rf\xC3\xA9");
    std::string raw("\f\0x", 3);
    EXPECT_EQ(CEmitter::escapeString(raw), raw);
}

TEST(CodegenNames, ResolveRemapThenGlobalsThenSanitize) {
    CEmitter e;
    CEmitterTestAccess t(e);
    EXPECT_EQ(e.resolve("globalThis"), "qor_g_globalThis");
    EXPECT_EQ(e.resolve("global"), "qor_g_globalThis");
    EXPECT_EQ(e.resolve("Math"), "qor_g_Math");
    EXPECT_EQ(e.resolve("console"), "qor_g_console");
    EXPECT_EQ(e.resolve("window"), "window");
    EXPECT_EQ(e.resolve("new"), "new_js");
    t.nameRemap()["Math"] = "mod_m_Math";
    t.nameRemap()["x"] = "mod_m_x";
    EXPECT_EQ(e.resolve("Math"), "mod_m_Math");
    EXPECT_EQ(e.resolve("x"), "mod_m_x");
}

}  // namespace
