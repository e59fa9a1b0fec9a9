// Syntax tree model: which children each node type gets, in which order.
#include "TestSupport.h"

#include "frontend/TreeJson.h"

#include <gtest/gtest.h>

using nlohmann::json;
using zelm_test::firstStatement;
using zelm_test::shape;

namespace {

// A JavaScript source paired with the shape its parsed tree must render to. shape() writes a node
// as its type, followed by its children in parentheses, so "ArrayExpression(Literal Literal)"
// means exactly two child nodes.
struct ShapeCase {
    // Parsed by the shared engine through firstStatement, which unwraps an expression statement,
    // so "-a" is compared as the UnaryExpression itself.
    const char* source;
    const char* expected;  // shape of the first statement (or its expression)
};

// Trees as the real parser produces them for small sources.
const ShapeCase kShapeCases[] = {
    // Elisions and holes leave no child.
    {"[1, , 2]", "ArrayExpression(Literal Literal)"},
    {"[, , ]", "ArrayExpression"},
    // Template chunks and expressions interleave.
    {"`a${x}b`", "TemplateLiteral(TemplateElement Identifier TemplateElement)"},
    {"`plain`", "TemplateLiteral(TemplateElement)"},
    {"`${a}${b}`", "TemplateLiteral(TemplateElement Identifier TemplateElement Identifier TemplateElement)"},
    // Optional children are left out, so positions shift.
    {"(function f(a, b) {})", "FunctionExpression(Identifier Identifier Identifier BlockStatement)"},
    {"(function (a) {})", "FunctionExpression(Identifier BlockStatement)"},
    {"function g() {}", "FunctionDeclaration(Identifier BlockStatement)"},
    {"try { a } catch (e) { b }",
     "TryStatement(BlockStatement(ExpressionStatement(Identifier)) CatchClause(Identifier BlockStatement(ExpressionStatement(Identifier))))"},
    {"try { } finally { }", "TryStatement(BlockStatement BlockStatement)"},
    {"if (a) b;", "IfStatement(Identifier ExpressionStatement(Identifier))"},
    {"if (a) b; else c;", "IfStatement(Identifier ExpressionStatement(Identifier) ExpressionStatement(Identifier))"},
    {"for (;;) x;", "ForStatement(ExpressionStatement(Identifier))"},
    {"for (var i = 0; i < n; i++) {}",
     "ForStatement(VariableDeclaration(VariableDeclarator(Identifier Literal)) BinaryExpression(Identifier Identifier) UpdateExpression(Identifier) BlockStatement)"},
    {"var a;", "VariableDeclaration(VariableDeclarator(Identifier))"},
    {"var a = 1, b = c;", "VariableDeclaration(VariableDeclarator(Identifier Literal) VariableDeclarator(Identifier Identifier))"},
    {"switch (x) { case 1: a; break; default: b; }",
     "SwitchStatement(Identifier SwitchCase(Literal ExpressionStatement(Identifier) BreakStatement) SwitchCase(ExpressionStatement(Identifier)))"},
    {"l: for (;;) { break l; continue; }",
     "LabeledStatement(Identifier ForStatement(BlockStatement(BreakStatement(Identifier) ContinueStatement)))"},
    {"(function () { return; })", "FunctionExpression(BlockStatement(ReturnStatement))"},
    {"do x; while (y)", "DoWhileStatement(ExpressionStatement(Identifier) Identifier)"},
    {"while (a) ;", "WhileStatement(Identifier EmptyStatement)"},
    {"throw e", "ThrowStatement(Identifier)"},
    {"a.b(c, ...d)", "CallExpression(MemberExpression(Identifier Identifier) Identifier SpreadElement(Identifier))"},
    {"a[0] = b || c", "AssignmentExpression(MemberExpression(Identifier Literal) LogicalExpression(Identifier Identifier))"},
    {"-a", "UnaryExpression(Identifier)"},
    {"a ? b : c", "ConditionalExpression(Identifier Identifier Identifier)"},
    {"a, b", "SequenceExpression(Identifier Identifier)"},
    {"this", "ThisExpression"},
    {"({ a: 1, b })", "ObjectExpression(Property(Identifier Literal) Property(Identifier Identifier))"},
    {"var { a, b: [c, , d = 1, ...e] } = f;",
     "VariableDeclaration(VariableDeclarator(ObjectPattern(Property(Identifier Identifier) Property(Identifier ArrayPattern(Identifier AssignmentPattern(Identifier Literal) RestElement(Identifier)))) Identifier))"},
    {"for (const k of xs) ;", "ForOfStatement(VariableDeclaration(VariableDeclarator(Identifier)) Identifier EmptyStatement)"},
    {"for (k in o) ;", "ForInStatement(Identifier Identifier EmptyStatement)"},
    {"(a, b) => a", "ArrowFunctionExpression(Identifier Identifier Identifier)"},
    {"() => {}", "ArrowFunctionExpression(BlockStatement)"},
    {"class A extends B { m() {} }",
     "ClassDeclaration(Identifier Identifier ClassBody(MethodDefinition(Identifier FunctionExpression(BlockStatement))))"},
    {"(class {})", "ClassExpression(ClassBody)"},
    // Types outside the table take the fallback keys.
    {"new A(1)", "NewExpression(Identifier Literal)"},
    {"(async function () { await x; })",
     "FunctionExpression(BlockStatement(ExpressionStatement(AwaitExpression(Identifier))))"},
};

// Only child types and their order are compared; names, operators and literal values stay in each
// node's json. EXPECT_EQ lets the loop continue, so every failing source in the table is reported,
// not just the first.
TEST(SyntaxTree, ChildrenFollowTheChildKeyTable) {
    for (const ShapeCase& c : kShapeCases) {
        EXPECT_EQ(shape(firstStatement(c.source)), c.expected) << "source: " << c.source;
    }
}

// Children hold only nodes, but each node keeps its whole parser JSON. In f(x, 'y'), children[0]
// is the callee f and children[1] is x, so children[2] is 'y', whose raw text keeps its quotes.
TEST(SyntaxTree, NodesKeepTheirWholeJson) {
    const ASTNode call = firstStatement("f(x, 'y')");
    EXPECT_EQ(call.json["callee"]["name"], "f");
    EXPECT_EQ(call.json["arguments"][1]["value"], "y");
    EXPECT_EQ(call.children[2].json["raw"], "'y'");
    const ASTNode update = firstStatement("++i");
    EXPECT_EQ(update.json["operator"], "++");
    EXPECT_EQ(update.json["prefix"], true);
    const ASTNode member = firstStatement("a[b]");
    EXPECT_EQ(member.json["computed"], true);
}

// Hand-written JSON given straight to Parser::parseNode without the engine. The expected
// "<unknown>" is the type that parseNode gives a node whose type is missing or not a string.
struct JsonCase {
    const char* json;
    const char* expected;
};

// Hand-made JSON: the kinds of values a child key may hold, and unknown types.
const JsonCase kJsonCases[] = {
    // No "type", or a "type" that is not a string: fallback keys in their fixed order.
    {R"({"params":[{"type":"P"}],"id":{"type":"I"},"body":{"type":"B"}})", "<unknown>(B I P)"},
    {R"({"type":7,"left":{"type":"L"},"right":{"type":"R"}})", "<unknown>(L R)"},
    {R"({"type":"Custom","right":{"type":"R"},"callee":{"type":"C"},"arguments":[{"type":"A1"},null,{"type":"A2"}],
         "expression":{"type":"E"},"declarations":[{"type":"D"}],"body":[{"type":"B1"},5],"argument":{"type":"G"},
         "consequent":{"type":"S"},"alternate":null,"left":"str","init":{"type":"N"},"id":{"type":"I"},"params":[]})",
     "Custom(B1 D E G S C A1 A2 R N I)"},
    // A key of the wrong kind is not a child.
    {R"({"type":"VariableDeclarator","id":[{"type":"X"}],"init":5})", "VariableDeclarator"},
    {R"({"type":"Program","body":{"type":"X"}})", "Program"},
    {R"({"type":"IfStatement","test":true,"consequent":"s","alternate":{"type":"A"}})", "IfStatement(A)"},
    // A catch clause without a parameter.
    {R"({"type":"CatchClause","param":null,"body":{"type":"BlockStatement","body":[]}})", "CatchClause(BlockStatement)"},
    // Identifiers and literals never have children.
    {R"({"type":"Identifier","name":"x","body":{"type":"B"}})", "Identifier"},
    {R"({"type":"Literal","value":1,"argument":{"type":"B"}})", "Literal"},
    // Expressions beyond the number of quasis are not visited; non-objects skipped.
    {R"({"type":"TemplateLiteral","quasis":[{"type":"Q0"}],"expressions":[{"type":"E0"},{"type":"E1"}]})",
     "TemplateLiteral(Q0 E0)"},
    {R"({"type":"TemplateLiteral","quasis":[null,{"type":"Q1"},{"type":"Q2"}],"expressions":[{"type":"E0"},3]})",
     "TemplateLiteral(E0 Q1 Q2)"},
    {R"({"type":"TemplateLiteral","quasis":{"type":"Q"},"expressions":[{"type":"E0"}]})", "TemplateLiteral"},
};

// The "Custom" case shows the fallback order as body, declarations, expression, argument,
// consequent, callee, arguments, right, init, id. Along the way the 5 in body, the null in
// arguments, the null alternate and the string left are skipped, and the empty params adds
// nothing. The template cases show quasi i followed by expression i for each quasi: with quasis
// [null,Q1,Q2] this gives E0 Q1 Q2, and a non-array quasis gives no children at all.
TEST(SyntaxTree, HandMadeJson) {
    for (const JsonCase& c : kJsonCases) {
        EXPECT_EQ(shape(Parser::parseNode(json::parse(c.json))), c.expected) << "json: " << c.json;
    }
}

// Any root that is not an object must raise a runtime_error whose message ends with the JSON
// library's type name for the value.
TEST(SyntaxTree, RootMustBeAnObject) {
    const std::pair<json, const char*> cases[] = {
        {json::array(), "array"}, {json(nullptr), "null"}, {json("s"), "string"},
        {json(1.5), "number"},    {json(true), "boolean"},
    };
    for (const auto& [value, typeName] : cases) {
        try {
            Parser::parseNode(value);
            // Reached only when parseNode returns normally, so a missing throw is reported with
            // the case's type name instead of passing.
            ADD_FAILURE() << "no error for " << typeName;
        } catch (const std::runtime_error& e) {
            // The whole message is compared, so both the fixed prefix and the type name are
            // checked.
            EXPECT_EQ(std::string(e.what()), std::string("Parser::parseNode: expected JSON object, got ") + typeName);
        }
    }
}

// Changing the copy's json and its first child's json leaves the original's values as "f", so an
// ASTNode copy shares no JSON with its source at either level.
TEST(SyntaxTree, CopiesAreIndependent) {
    const ASTNode original = firstStatement("f(x)");
    ASTNode copy = original;
    copy.json["callee"]["name"] = "g";
    copy.children[0].json["name"] = "g";
    EXPECT_EQ(original.json["callee"]["name"], "f");
    EXPECT_EQ(original.children[0].json["name"], "f");
}

TEST(TreeJson, ReadsAsTheJsonLibraryDoes) {
    // Numbers keep the library's types: unsigned, signed, or floating point
    // when they do not fit; keys end up sorted; escapes decode.
    const std::string text =
        R"( {"z":[0,-1,1.5,1e+21,18446744073709551615,18446744073709551616,-9223372036854775809],)"
        R"("a":{"t":true,"f":false,"n":null,"e":{},"l":[]},"s":"q\"\\\/\b\f\n\r\t\u00e9\u20ac cafÃ©"} )";
    // The reference is the library's own reading of the same text, not hand-written values.
    const json expected = json::parse(text);
    // A limit of 100 is far above the three levels of nesting in the text.
    const json read = readTreeJson(text, 100);
    EXPECT_EQ(read.dump(), expected.dump());
    // dump() prints 0 the same whether it is stored as signed or unsigned, so each number's type
    // is compared on its own. 18446744073709551615 fits unsigned, while 18446744073709551616 and
    // -9223372036854775809 overflow to floating point.
    for (size_t i = 0; i < expected["z"].size(); ++i) EXPECT_EQ(read["z"][i].type(), expected["z"][i].type()) << i;
}

TEST(TreeJson, LoneSurrogatesAreKept) {
    const std::pair<const char*, std::string> cases[] = {
        {R"("\ud800")", "\xed\xa0\x80"},
        {R"("a\udc00b")", "a\xed\xb0\x80" "b"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a pair is one character
        {R"("\ud800\u0041")", "\xed\xa0\x80" "A"},
        {R"("\udbff\ud800\udc00")", "\xed\xaf\xbf\xf0\x90\x80\x80"},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(readTreeJson(text, 10).get<std::string>(), bytes) << text;
}

TEST(TreeJson, DepthLimitAndMalformedText) {
    // The text nests four containers (array, array, object, array): a limit of 4 accepts it and a
    // limit of 3 throws TreeJsonTooDeep, so a depth equal to the limit is allowed.
    EXPECT_EQ(readTreeJson("[[{\"a\":[1]}]]", 4).dump(), "[[{\"a\":[1]}]]");
    EXPECT_THROW(readTreeJson("[[{\"a\":[1]}]]", 3), TreeJsonTooDeep);
    // Deep documents take no stack.
    EXPECT_THROW(readTreeJson(std::string(200000, '['), 199999), TreeJsonTooDeep);
    for (const char* bad : {"", "{\"a\":}", "[1,]", "[1 2]", "{\"a\" 1}", "\"\\x\"", "\"\x01\"", "tru", "01", "1.", "[1]x",
                            "\"\\u12g4\""}) {
        // Matching std::runtime_error lets any error type derived from it pass.
        EXPECT_THROW(readTreeJson(bad, 10), std::runtime_error) << bad;
    }
}

}  // namespace
