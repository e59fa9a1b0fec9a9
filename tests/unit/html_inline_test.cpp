// Inlining of the public index.html: the tag and attribute scanners against
// the regular expressions they stand for, the sweeps over a small public
// folder, the containment of references, and large inputs.
#include "TestSupport.h"

#include "packaging/HtmlInline.h"
#include "packaging/HtmlScan.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace fs = std::filesystem;
using zelm_test::TempDir;

namespace {

// The link pattern has no word boundary, so <linked> matches with attribute text "ed". The
// character class of its open form also excludes '*' and '?', so an open link tag containing
// either character matches only when self-closed. The script open form needs \b, so <scripts> and
// <scriptx> do not match. Both patterns are built once and ignore case.
const std::regex& tagRegex(qor_bundle::TagKind kind) {
    static const std::regex linkRe(R"(<\s*link([^>]*?)\/\s*>|<\s*link([^>*?]*)>)",
                                   std::regex::ECMAScript | std::regex::icase);
    static const std::regex scriptRe(R"(<\s*script([^>]*?)\/\s*>|<\s*script\b([^>]*)>)",
                                     std::regex::ECMAScript | std::regex::icase);
    return kind == qor_bundle::TagKind::Link ? linkRe : scriptRe;
}

// Every match as "begin-end:group:attrs", the same for both matchers.
std::string regexMatches(const std::string& text, qor_bundle::TagKind kind) {
    std::string out;
    // sregex_iterator resumes after each match, so the matches listed never overlap.
    for (std::sregex_iterator it(text.begin(), text.end(), tagRegex(kind)), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Group 1 is the self-closing alternative and group 2 the open one. Exactly one of them
        // takes part in any match, and the number is written as the scanner's form "1" or "2".
        const int group = m[1].matched ? 1 : 2;
        out += std::to_string(m.position(0)) + "-" + std::to_string(m.position(0) + m.length(0)) + ":" +
               std::to_string(group) + ":" + m[group].str() + "|";
    }
    return out;
}

// Writes the same format from TagScanner: begin and end are the byte offsets of the whole tag, and
// attrBegin..attrEnd is the attribute text. Any difference in position, form or captured text
// shows up as a string mismatch.
std::string scannerMatches(const std::string& text, qor_bundle::TagKind kind) {
    std::string out;
    qor_bundle::TagScanner scanner(text, kind);
    qor_bundle::TagMatch m;
    while (scanner.next(m)) {
        out += std::to_string(m.begin) + "-" + std::to_string(m.end) + ":" + (m.selfClosing ? "1" : "2") + ":" +
               text.substr(m.attrBegin, m.attrEnd - m.attrBegin) + "|";
    }
    return out;
}

// Finds the first occurrence of name= followed by a quoted, non-empty value. The two quotes may be
// of different kinds, and the value stops at either kind. There is no boundary before the name, so
// data-src="b.js" is found before src.
std::string regexAttr(const std::string& text, bool href) {
    static const std::regex hrefAttr(R"(href\s*=\s*["']([^"']+)["'])", std::regex::ECMAScript | std::regex::icase);
    static const std::regex srcAttr(R"(src\s*=\s*["']([^"']+)["'])", std::regex::ECMAScript | std::regex::icase);
    std::smatch m;
    return std::regex_search(text, m, href ? hrefAttr : srcAttr) ? "=" + m[1].str() : "none";
}

// On success, b..e delimit the value inside text.
std::string scannerAttr(const std::string& text, const char* name) {
    size_t b, e;
    return qor_bundle::findQuotedAttr(text, 0, text.size(), name, b, e) ? "=" + text.substr(b, e - b) : "none";
}

// The quoted value must be exactly stylesheet, in any case. Unquoted rel=stylesheet and
// "stylesheet alternate" do not count.
bool regexRel(const std::string& text) {
    static const std::regex re(R"(rel\s*=\s*["']stylesheet["'])", std::regex::ECMAScript | std::regex::icase);
    return std::regex_search(text, re);
}

// Random text made of the pieces the patterns care about.
std::string randomMarkup(std::mt19937& rng) {
    // Pieces include case variants, both quote kinds, the '*' and '?' that the link pattern
    // excludes, the name data- that puts a prefix before src and href, and whitespace such as \v
    // and \f that ECMAScript \s matches.
    static const char* const pieces[] = {
        "<",      ">",    "/",     " ",     "\n",   "\t",  "link",   "LiNk", "script", "SCRIPT", "s", "_",
        "*",      "?",    "=",     "\"",    "'",    "a",   "href",   "HREF", "src",    "rel",    "x.js",
        "data-",  "stylesheet",    "StyleSheet",    "-",   "\xc3\xa9", "\v", "\f",     "\r",     "0"};
    std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
    // Strings of up to 40 pieces keep each regex run short while still allowing several tags in
    // one string.
    std::uniform_int_distribution<int> length(0, 40);
    std::string out;
    for (int n = length(rng); n > 0; --n) out += pieces[pick(rng)];
    return out;
}

// The scanner, findQuotedAttr and hasStylesheetRel must agree exactly with the patterns, first on
// fixed edge cases and then on 20000 random strings. ASSERT stops at the first string that
// differs.
TEST(HtmlScan, AgreesWithTheRegularExpressions) {
    const std::vector<std::string> fixed = {
        "<link rel=\"stylesheet\" href=\"a.css\"/>",
        "<link rel=\"stylesheet\" href=\"a.css\">",
        "< LINK\nhref='a.css' / >",
        "<link title=\"a?\" href=\"a.css\"><link href=\"b.css\"/>",
        "<link title=\"a*\" href=\"a.css\" / >",
        "<linked><link/><link>",
        "<script src=\"a.js\"></script><scripts/><scriptx src=\"b.js\"><script\tdefer>",
        "<script src=\"a.js\"",
        "<script/ src=x>",
        "<script data-src=\"b.js\" src=\"a.js\">",
    };
    for (const std::string& text : fixed) {
        for (auto kind : {qor_bundle::TagKind::Link, qor_bundle::TagKind::Script}) {
            EXPECT_EQ(scannerMatches(text, kind), regexMatches(text, kind)) << text;
        }
    }
    // A fixed seed produces the same strings on every run, so a failing input can be reproduced.
    std::mt19937 rng(20240607);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomMarkup(rng);
        for (auto kind : {qor_bundle::TagKind::Link, qor_bundle::TagKind::Script}) {
            ASSERT_EQ(scannerMatches(text, kind), regexMatches(text, kind)) << text;
        }
        ASSERT_EQ(scannerAttr(text, "href"), regexAttr(text, true)) << text;
        ASSERT_EQ(scannerAttr(text, "src"), regexAttr(text, false)) << text;
        // hasStylesheetRel is checked over the full range from 0 to the size of the text.
        ASSERT_EQ(qor_bundle::hasStylesheetRel(text, 0, text.size()), regexRel(text)) << text;
    }
}

// A public folder with a few files, a folder, and links that lead out of it.
class HtmlInlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.write("public/style.css", "h1{}\n");
        tmp.write("public/app.js", "run();\n");
        tmp.write("public/sub/a.js", "a();");
        tmp.write("public/http:/x.js", "url();");
        // These two files contain tags themselves, to show that inserted text is scanned again.
        tmp.write("public/with-script.css", "p{}<script src=\"sub/a.js\"></script>");
        tmp.write("public/twice.css", "<link rel=\"stylesheet\" href=\"style.css\"><link rel=\"stylesheet\" "
                                      "href=\"style.css\">");
        // secret.js lies outside public and is reached only through the two links.
        tmp.write("secret.js", "secret();");
        fs::create_directories(root() / "dir");
        fs::create_symlink(tmp.path() / "secret.js", root() / "out.js");
        fs::create_symlink(tmp.path(), root() / "outdir");
    }

    fs::path root() const { return tmp.path() / "public"; }

    // Each call overwrites index.html and inlines it against the public root, so one case never
    // sees another's input.
    std::string inlineHtml(const std::string& html) {
        tmp.write("public/index.html", html);
        return qor_bundle::inlineHtmlDeps(root() / "index.html", root());
    }

    TempDir tmp;
};

TEST_F(HtmlInlineTest, Sweeps) {
    // Inlined text is wrapped in style or script tags after a comment naming the file's last path
    // component, so sub/a.js is labelled a.js.
    const std::string style = "<style>/* style.css */\nh1{}\n</style>";
    const std::string app = "<script>/* app.js */\nrun();\n</script>";
    struct Case {
        std::string html;
        std::string expected;
    };
    // An open script tag is replaced by the inlined block, so the tag's own </script> stays and
    // appears twice. The self-closing form leaves only the block. HTML comments get no special
    // treatment, so a tag inside one is inlined too.
    const std::vector<Case> cases = {
        {"<link rel=\"stylesheet\" href=\"style.css\"/>", style},
        {"<head><link rel=\"stylesheet\" href=\"style.css\"></head>", "<head>" + style + "</head>"},
        {"<link HREF='style.css' media=\"x\" REL=\"StyleSheet\">", style},
        {"<link rel=\"stylesheet\"\n  href=\"style.css\"\n/>", style},
        // Not a stylesheet reference, or one the open form cannot take.
        {"<link rel=\"preload\" href=\"style.css\">", "<link rel=\"preload\" href=\"style.css\">"},
        {"<link rel=stylesheet href=\"style.css\">", "<link rel=stylesheet href=\"style.css\">"},
        {"<link rel=\"stylesheet alternate\" href=\"style.css\">", "<link rel=\"stylesheet alternate\" href=\"style.css\">"},
        {"<link rel=\"stylesheet\" title=\"why?\" href=\"style.css\">", "<link rel=\"stylesheet\" title=\"why?\" href=\"style.css\">"},
        {"<link rel=\"stylesheet\" title=\"*\" href=\"style.css\">", "<link rel=\"stylesheet\" title=\"*\" href=\"style.css\">"},
        {"<link rel=\"stylesheet\" title=\"why?\" href=\"style.css\"/>", style},
        // Script tags: only the tag is replaced; its attributes are dropped.
        {"<script src=\"app.js\"></script>", app + "</script>"},
        {"<script type=\"module\" defer async src=\"app.js\"></script>", app + "</script>"},
        {"<script src=\"app.js\" />", app},
        {"<script data-src=\"sub/a.js\" src=\"app.js\"></script>", "<script>/* a.js */\na();</script></script>"},
        {"<!-- <script src='app.js'></script> -->", "<!-- " + app + "</script> -->"},
        {"<script src=\"app.js\"></script><script src=\"app.js\"></script>", app + "</script>" + app + "</script>"},
        {"<script>inline()</script><style>p{}</style>", "<script>inline()</script><style>p{}</style>"},
        {"<scripts src=\"app.js\">", "<scripts src=\"app.js\">"},
        // References that are never inlined.
        {"<script src=\"/app.js\"></script>", "<script src=\"/app.js\"></script>"},
        {"<script src=\"//app.js\"></script>", "<script src=\"//app.js\"></script>"},
        {"<script src=\"app.js?v=1\"></script>", "<script src=\"app.js?v=1\"></script>"},
        {"<script src=\"app.js#top\"></script>", "<script src=\"app.js#top\"></script>"},
        {"<script src=\"http://x.js\"></script>", "<script src=\"http://x.js\"></script>"},
        {"<script src=\"../public/app.js\"></script>", "<script src=\"../public/app.js\"></script>"},
        {"<script src=\"sub/../../public/app.js\"></script>", "<script src=\"sub/../../public/app.js\"></script>"},
        {"<script src=\"missing.js\"></script>", "<script src=\"missing.js\"></script>"},
        {"<script src=\"out.js\"></script>", "<script src=\"out.js\"></script>"},
        {"<script src=\"outdir/secret.js\"></script>", "<script src=\"outdir/secret.js\"></script>"},
        {"<script src=\"%61pp.js\"></script>", "<script src=\"%61pp.js\"></script>"},
        // Every link before any script; inserted text is searched again.
        {"<script src=\"app.js\"></script><link rel=\"stylesheet\" href=\"with-script.css\">",
         app + "</script><style>/* with-script.css */\np{}<script>/* a.js */\na();</script></script></style>"},
        {"<link rel=\"stylesheet\" href=\"twice.css\">", "<style>/* twice.css */\n" + style + style + "</style>"},
        {"<script src=\"sub/./a.js\"></script>", "<script>/* a.js */\na();</script></script>"},
    };
    // References that are absolute, protocol-relative, carry a query or fragment, use a scheme or
    // percent escapes, leave public (even if they come back in), are missing, or lead out through
    // a link are all left as written. Every link is inlined before any script, and inserted text
    // is scanned again.
    for (const Case& c : cases) EXPECT_EQ(inlineHtml(c.html), c.expected) << c.html;
}

// CRLF line ends, a NUL byte, non-UTF-8 bytes and near-miss tag names all pass through byte for
// byte.
TEST_F(HtmlInlineTest, TextWithoutTagsComesBackUnchanged) {
    std::string html = "<!DOCTYPE html>\r\n<p>caf\xc3\xa9 \x01\xff</p>\r\n";
    // std::string(1, '\0') is needed because a string literal would end at the NUL.
    html += std::string(1, '\0') + "<scrip><lin>";
    EXPECT_EQ(inlineHtml(html), html);
}

// A folder reference passes the containment check, so reading it throws runtime_error instead of
// leaving the tag as written. A missing index.html fails with the same message form.
TEST_F(HtmlInlineTest, Failures) {
    // A reference to a folder inside the publish root passes and cannot be read.
    try {
        inlineHtml("<script src=\"dir\"></script>");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read: " + (root() / "dir").string());
    }
    try {
        qor_bundle::inlineHtmlDeps(root() / "none.html", root());
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read: " + (root() / "none.html").string());
    }
}

// Inlined text that leads back to its own file, whether directly or through another file, is an
// error. The message names index.html and the chain from the repeated file.
TEST_F(HtmlInlineTest, FileLeadingBackToItselfIsAnError) {
    tmp.write("public/self.css", "x<link rel=\"stylesheet\" href=\"self.css\">");
    tmp.write("public/b.js", "<script src=\"c.js\"></script>");
    tmp.write("public/c.js", "<script src=\"b.js\"></script>");
    struct Case {
        std::string html;
        std::string chain;
    };
    const std::vector<Case> cases = {
        {"<link rel=\"stylesheet\" href=\"self.css\">", "self.css leads back to itself (self.css -> self.css)"},
        {"<script src=\"b.js\"></script>", "b.js leads back to itself (b.js -> c.js -> b.js)"},
    };
    for (const Case& c : cases) {
        try {
            inlineHtml(c.html);
            ADD_FAILURE() << "expected an error for " << c.html;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "zelm: cannot inline " + (root() / "index.html").string() + ": " + c.chain);
        }
    }
}

// publicChild resolves ref against the HTML file's folder and returns the target only if it exists
// and stays inside public. Every other case gives an empty path. ".." is accepted while it stays
// inside (sub with ../style.css), but ../public/style.css from the root is rejected even though it
// ends inside, and an empty ref is rejected.
TEST_F(HtmlInlineTest, ReferencesResolveInsideThePublishRoot) {
    const fs::path sub = root() / "sub";
    struct Case {
        fs::path htmlDir;
        std::string ref;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {root(), "style.css", root() / "style.css"},
        {root(), "./sub/../app.js", root() / "app.js"},
        {sub, "a.js", sub / "a.js"},
        {sub, "../style.css", root() / "style.css"},
        {root(), "dir", root() / "dir"},
        {root(), "", {}},
        {root(), "/style.css", {}},
        {root(), "../public/style.css", {}},
        {sub, "../../public/style.css", {}},
        {root(), "http://x.js", {}},
        {root(), "out.js", {}},
        {root(), "outdir/secret.js", {}},
        {root(), "missing.css", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor_bundle::publicChild(root(), c.htmlDir, c.ref), c.expected) << c.htmlDir << " " << c.ref;
    }
}

TEST_F(HtmlInlineTest, ContainmentTest) {
    fs::create_directories(tmp.path() / "public2");
    struct Case {
        fs::path path;
        bool inside;
    };
    const std::vector<Case> cases = {
        {root(), true},
        {root() / "style.css", true},
        {root() / "missing" / "deeper.js", true},
        {root() / "..name", true},
        {root() / "sub" / ".." / ".." / "secret.js", false},
        {tmp.path(), false},
        {tmp.path() / "public2" / "x.js", false},
        {root() / "out.js", false},
        {root() / "outdir" / "public" / "style.css", true},  // through the link, back inside
        {root() / "outdir" / "secret.js", false},
        {"relative/missing.js", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qor_bundle::pathUnderPublishRoot(root(), c.path), c.inside) << c.path;
}

// The scanners do not recurse per character: a script of several megabytes
// and a tag with a long attribute text are inlined in one pass each.
TEST_F(HtmlInlineTest, LargeInputs) {
    // big.js starts with a<b, so a '<' inside inlined script text must not be taken as the start
    // of a tag.
    const std::string big(6 << 20, 'x');
    tmp.write("public/big.js", "if(a<b)" + big);
    const std::string attrs = "data-x=\"" + std::string(1 << 20, 'y') + "\" src=\"app.js\"";
    // The final <link has no '>' anywhere in its millions of bytes, so it stays as written.
    const std::string html = "<script src=\"big.js\"></script><script " + attrs + "></script><link " + big;
    const std::string out = inlineHtml(html);
    // The second script tag is found by the src that follows the 1 MiB data-x value. It is inlined
    // and its attributes are dropped.
    EXPECT_EQ(out, "<script>/* big.js */\nif(a<b)" + big + "</script></script><script>/* app.js */\nrun();\n"
                   "</script></script><link " + big);
}

}  // namespace
