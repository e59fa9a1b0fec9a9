// Names: identifiers, string literals and what a name stands for.
#include "codegen_test_util.h"

#include <regex>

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

// JavaScript names in, C++ names out.
TEST(CodegenNames, SanitizeName) {
    const std::pair<const char*, const char*> cases[] = {
        // names C++ takes and nothing of the unit uses keep their text
        {"x", "x"},
        {"INT", "INT"},           // reserved words are case-sensitive
        {"_this", "_this"},
        {"_Animal", "_Animal"},
        {"log", "log"},           // the unit's headers declare no math functions
        {"Main", "Main"},
        {"logger", "logger"},
        {"model", "model"},
        {"JSONParser", "JSONParser"},
        {"Jsx", "Jsx"},
        {"", ""},
        // reserved words of C++
        {"int", "int_js"},
        {"co_await", "co__await_js"},
        {"this", "this_js"},
        // macros and declarations of the unit's headers, and its main
        {"NULL", "NULL_js"},
        {"errno", "errno_js"},
        {"EOF", "EOF_js"},
        {"FILE", "FILE_js"},
        {"size_t", "size__t_js"},
        {"ENOENT", "ENOENT_js"},
        {"index", "index_js"},
        {"free", "free_js"},
        {"std", "std_js"},
        {"main", "main_js"},
        {"argv", "argv_js"},
        {"undefined", "undefined_js"},  // the runtime's own: a declared one is renamed
        {"Map", "Map_js"},
        // the runtime's and the generator's names, by shape
        {"__LINE__", "____LINE_____js"},
        {"JsValue", "JsValue_js"},
        {"JsOwned", "JsOwned_js"},
        {"js_add", "js__add_js"},
        {"JS_UNDEFINED", "JS__UNDEFINED_js"},
        {"qor_g_console", "qor__g__console_js"},
        {"__v", "____v_js"},
        {"__ev_0_1", "____ev__0__1_js"},
        {"a__n0_b", "a____n0__b_js"},
        {"mod_util_clamp", "mod__util__clamp_js"},
        {"mod1_x", "mod1__x_js"},
        {"int_js", "int__js_js"},     // ends like a renamed name
        // characters C++ does not take, each escaped one way
        {"$", "_S_js"},
        {"$_", "_S___js"},
        {"_$", "___S_js"},
        {"int$", "int_S_js"},
        {"$el", "_Sel_js"},
        {"\xCF\x80", "_u3c0__js"},            // pi
        {"\xCE\xA9", "_u3a9__js"},            // capital omega
        {"caf\xC3\xA9", "caf_ue9__js"},
        {"\xF0\x9D\x91\xA5", "_u1d465__js"},  // a letter outside the basic plane
        {"a\xE9", "a_xe9_js"},                 // a byte that is not UTF-8
        {"a-b", "a_u2d_b_js"},
        {"1a", "_u31_a_js"},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        EXPECT_EQ(CEmitter::sanitizeName(c.first), c.second) << c.first;
        EXPECT_TRUE(seen.insert(c.second).second) << "two names give " << c.second;
    }
}

// Names that differ only in characters C++ does not take stay apart.
TEST(CodegenNames, SanitizeNameIsInjective) {
    const char* pieces[] = {"", "_", "$", "a", "S", "u", "x", "js", "_js", "\xCF\x80", "3c0", "_u", "__", "e9"};
    std::map<std::string, std::string> byCxx;
    for (const char* a : pieces)
        for (const char* b : pieces)
            for (const char* c : pieces) {
                std::string js = std::string(a) + b + c;
                if (js.empty()) continue;
                auto [it, fresh] = byCxx.emplace(CEmitter::sanitizeName(js), js);
                EXPECT_TRUE(fresh || it->second == js) << it->second << " and " << js << " give " << it->first;
            }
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
    // built-ins the runtime supplies under their own names
    EXPECT_EQ(e.resolve("Map"), "Map");
    EXPECT_EQ(e.resolve("undefined"), "undefined");
    t.nameRemap()["Math"] = "mod_m_Math";
    t.nameRemap()["x"] = "mod_m_x";
    EXPECT_EQ(e.resolve("Math"), "mod_m_Math");
    EXPECT_EQ(e.resolve("x"), "mod_m_x");
}

// Every global that js_globals.h supplies by C++ name is the runtime's when the
// program does not declare it, and renamed when it does. A global added there
// without running scripts/gen-reserved-names.sh fails here.
TEST(CodegenNames, RuntimeGlobalsOfTheHeaderAreKnown) {
    std::ifstream in(std::string(ZELM_SOURCE_DIR) + "/src/js_globals.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::regex global("inline constexpr (JsGlobalRef|JsValue) ([A-Za-z_][A-Za-z0-9_]*)");
    CEmitter e;
    int count = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), global), end; it != end; ++it, ++count) {
        const std::string name = (*it)[2];
        EXPECT_EQ(e.resolve(name), name);
        EXPECT_EQ(CEmitter::sanitizeName(name), name + "_js");
    }
    EXPECT_GT(count, 30);
}

}  // namespace
