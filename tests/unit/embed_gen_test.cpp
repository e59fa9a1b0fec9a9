// The embedded asset table: the listing of the public folder, MIME types, the
// generated source text, and lookups in a table compiled with the host compiler.
#include "TestSupport.h"

#include "packaging/EmbedGen.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;
using zelm_test::readBytes;
using zelm_test::TempDir;

namespace {

// Keeps only the relative paths, so a whole listing can be compared in one EXPECT_EQ.
std::vector<std::string> relPaths(const std::vector<EmbedFile>& files) {
    std::vector<std::string> out;
    for (const EmbedFile& f : files) out.push_back(f.relPath);
    return out;
}

TEST(EmbedGen, MimeTypes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "text/html; charset=utf-8"},
        {"old.HTM", "text/html; charset=utf-8"},
        {"css/site.css", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"mod.mjs", "text/javascript; charset=utf-8"},
        {"data.json", "application/json; charset=utf-8"},
        {"IMAGE.PNG", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.Jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"app.svg", "image/svg+xml"},
        {"f.woff2", "font/woff2"},
        {"f.woff", "font/woff"},
        {"f.ttf", "font/ttf"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {".gitignore", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"name.", "application/octet-stream"},
        {"dir.css/file", "application/octet-stream"},
        {"x.h\xc3\xa9ml", "application/octet-stream"},
    };
    // The file name goes into the failure message so the failing entry can be identified.
    for (const auto& c : cases) EXPECT_EQ(qor_embed_gen::mimeForExtension(c.first), c.second) << c.first;
}

TEST(EmbedGen, ListsRegularFilesSortedByPath) {
    TempDir tmp;
    const fs::path pub = tmp.path() / "public";
    // Each file holds its own name as content. Writing a/b also creates a folder named a.
    for (const char* name : {"a.txt", "B.txt", "a.b", "a/b", "a..b.txt", "sub/deep/x.css", "\xc3\xa9.txt"}) {
        tmp.write(std::string("public/") + name, name);
    }
    tmp.write("outside.txt", "out");
    fs::create_directories(pub / "emptydir");
    fs::create_symlink("a.txt", pub / "alias.txt");                     // counts as its target
    fs::create_symlink(tmp.path() / "outside.txt", pub / "out.txt");  // climbs out: left out
    // A link to a target that does not exist; it does not appear in the listing.
    fs::create_symlink("nowhere", pub / "broken");
    fs::create_symlink(pub / "sub", pub / "linkdir");  // not entered
    const std::vector<EmbedFile> files = qor_embed_gen::listPublicRecursive(pub);
    // a..b.txt does not appear, so a name containing ".." is not listed. Order is by bytes: 'B'
    // sorts before 'a', and '.' sorts before '/', so a.b and a.txt come before a/b. The link
    // alias.txt appears as a second a.txt, and the file under sub is listed once because linkdir
    // is not entered.
    EXPECT_EQ(relPaths(files), (std::vector<std::string>{"B.txt", "a.b", "a.txt", "a.txt", "a/b", "sub/deep/x.css",
                                                         "\xc3\xa9.txt"}));
    // For a nested file, fullPath is the public folder joined with every component of the relative
    // path.
    for (const EmbedFile& f : files) {
        if (f.relPath == "sub/deep/x.css") EXPECT_EQ(f.fullPath, pub / "sub" / "deep" / "x.css");
    }
    // A missing root raises filesystem_error instead of returning an empty listing.
    EXPECT_THROW(qor_embed_gen::listPublicRecursive(tmp.path() / "missing"), fs::filesystem_error);
}

// Checks the generated source up to the start of the lookup function, and that the file ends with
// "}\n".
TEST(EmbedGen, GeneratedText) {
    TempDir tmp;
    // Each relPath is separate from the file actually read, which is the path returned by
    // tmp.write. This lets an odd relPath point at a plain file on disk.
    const std::vector<EmbedFile> files = {
        {"404.html", tmp.write("404.html", "0123456789abcdef")},
        {"empty.txt", tmp.write("empty.txt", "")},
        {"a-b.js", tmp.write("a-b.js", std::string("0123456789abcdef\n"))},
        {"a_b.js", tmp.write("a_b.js", "\xff")},
        {"q\"b\\s\n.css", tmp.write("q.css", "{}")},
    };
    const fs::path out = tmp.path() / "qor_assets.cpp";
    qor_embed_gen::emitCpp(files, out);
    // Each character of relPath outside letters, digits and '_' becomes '_', and a name starting
    // with a digit gets a leading '_' (404.html gives _404_html). a-b.js and a_b.js both map to
    // a_b_js, so the later one gets _2. Bytes are written sixteen per line. An empty file gets a
    // MIME string, no blob and a NULL row with length 0. Rows keep input order, and paths in rows
    // are escaped as C strings.
    const std::string expected =
        "#include \"runtime/qor_embed.h\"\n"
        "#include <string.h>\n"
        "\n"
        "static const char qor_emb_mime__404_html[] = \"text/html; charset=utf-8\";\n"
        "static const unsigned char qor_emb_blob__404_html[] = {\n"
        "  0x30,0x31,0x32,0x33,0x34,0x35,0x36,0x37,0x38,0x39,0x61,0x62,0x63,0x64,0x65,0x66\n"
        "};\n"
        "\n"
        "static const char qor_emb_mime_empty_txt[] = \"text/plain; charset=utf-8\";\n"
        "static const char qor_emb_mime_a_b_js[] = \"text/javascript; charset=utf-8\";\n"
        "static const unsigned char qor_emb_blob_a_b_js[] = {\n"
        "  0x30,0x31,0x32,0x33,0x34,0x35,0x36,0x37,0x38,0x39,0x61,0x62,0x63,0x64,0x65,0x66,\n"
        "  0x0a\n"
        "};\n"
        "\n"
        "static const char qor_emb_mime_a_b_js_2[] = \"text/javascript; charset=utf-8\";\n"
        "static const unsigned char qor_emb_blob_a_b_js_2[] = {\n"
        "  0xff\n"
        "};\n"
        "\n"
        "static const char qor_emb_mime_q_b_s__css[] = \"text/css; charset=utf-8\";\n"
        "static const unsigned char qor_emb_blob_q_b_s__css[] = {\n"
        "  0x7b,0x7d\n"
        "};\n"
        "\n"
        "typedef struct QORembRow {\n"
        "    const char *path;\n"
        "    const unsigned char *data;\n"
        "    size_t len;\n"
        "    const char *mime;\n"
        "} QORembRow;\n"
        "\n"
        "static const QORembRow qor_emb_rows[] = {\n"
        "    { \"404.html\" , qor_emb_blob__404_html , (size_t)16 , qor_emb_mime__404_html },\n"
        "    { \"empty.txt\" , NULL , (size_t)0 , qor_emb_mime_empty_txt },\n"
        "    { \"a-b.js\" , qor_emb_blob_a_b_js , (size_t)17 , qor_emb_mime_a_b_js },\n"
        "    { \"a_b.js\" , qor_emb_blob_a_b_js_2 , (size_t)1 , qor_emb_mime_a_b_js_2 },\n"
        "    { \"q\\\"b\\\\s\\n.css\" , qor_emb_blob_q_b_s__css , (size_t)2 , qor_emb_mime_q_b_s__css },\n"
        "};\n"
        "\n"
        // The lookup function; what it finds is checked by compiling a table.
        "extern \"C\" int qor_embed_lookup(const char *path_in,\n"
        "    const unsigned char **out_data, size_t *out_len,\n"
        "    const char **out_mime) {\n";
    // Only the prefix is compared; how the lookup function behaves is checked by
    // LookupsInACompiledTable.
    const std::string text = readBytes(out);
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

// Each failure throws runtime_error with the path in its message. The first is an input file that
// cannot be opened. The second is an output inside a folder that does not exist, which emitCpp
// does not create.
TEST(EmbedGen, Failures) {
    TempDir tmp;
    const fs::path missing = tmp.path() / "missing.txt";
    try {
        qor_embed_gen::emitCpp({{"missing.txt", missing}}, tmp.path() / "out.cpp");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + missing.string());
    }
    const fs::path unwritable = tmp.path() / "no" / "out.cpp";
    try {
        // An empty listing still tries to open the output, so the write error is raised with no
        // input read at all.
        qor_embed_gen::emitCpp({}, unwritable);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "emitCpp: cannot write " + unwritable.string());
    }
}

// The listing of a small public folder compiled with a probe that looks up
// each line of requests.txt.
TEST(EmbedGen, LookupsInACompiledTable) {
    // Builds a table from a real listing and compiles it with a probe, using g++ with warnings
    // treated as errors. Then it compares the probe's printed result for each request line.
    TempDir tmp;
    const fs::path pub = tmp.path() / "public";
    tmp.write("public/index.html", "<p>hi</p>");
    tmp.write("public/empty.txt", "");
    tmp.write("public/css/site.css", "p{}");
    tmp.write("public/a..b.txt", "dots");
    // A name with a quote and a backslash checks that the row's C string escaping reads back as
    // the same path.
    tmp.write("public/q\"b\\s.txt", "odd");
    tmp.write("public/404.html", "nf");
    qor_embed_gen::emitCpp(qor_embed_gen::listPublicRecursive(pub), tmp.path() / "qor_assets.cpp");
    // Before each lookup, the outputs are set to sentinels (data null, len 99, mime "untouched")
    // so that a miss shows which outputs the function wrote. The first line checks that a null
    // path and a null mime pointer each make the lookup return 0.
    tmp.write("probe.cpp", R"cpp(
#include "runtime/qor_embed.h"
#include <stdio.h>
#include <string.h>
int main() {
    const unsigned char* data = 0;
    size_t len = 99;
    const char* mime = 0;
    printf("null arguments: %d %d\n", qor_embed_lookup(0, &data, &len, &mime),
           qor_embed_lookup("index.html", &data, &len, 0));
    char line[512];
    FILE* in = fopen("requests.txt", "r");
    while (fgets(line, sizeof line, in)) {
        line[strcspn(line, "\n")] = 0;
        data = 0;
        len = 99;
        mime = "untouched";
        if (qor_embed_lookup(line, &data, &len, &mime)) {
            printf("%s -> %s %zu [%.*s] %s\n", line, data ? "data" : "null", len, (int)len, (const char*)data, mime);
        } else {
            printf("%s -> miss %zu %s %s\n", line, len, mime, data ? "data" : "null");
        }
    }
    return 0;
}
)cpp");
    // Each line is one request, and the last, empty line asks for an empty path.
    tmp.write("requests.txt",
              "/index.html\n//index.html\nindex.html\n./index.html\nindex.html?x=1\nINDEX.HTML\n"
              "css/site.css\ncss\\site.css\nempty.txt\na..b.txt\nq\"b\\s.txt\n404.html\nmissing\n\n");
    // The probe runs inside the temporary folder so it finds requests.txt by a relative path. 2>&1
    // puts compiler errors into the captured output.
    const std::string command = "cd '" + tmp.path().string() + "' && g++ -std=c++17 -Wall -Wextra -Werror -I'" +
                                ZELM_SOURCE_DIR + "/src' probe.cpp qor_assets.cpp -o probe 2>&1 && ./probe";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose returns the shell's status, so a compile error or a probe failure fails here with the
    // output shown.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    // Leading slashes are stripped, so /index.html and //index.html both hit. Matching is exact
    // and case-sensitive. A ./ prefix, a query string and a backslash separator all miss. a..b.txt
    // was never listed, so it misses. An empty file hits with a non-null data pointer and length
    // 0. A miss leaves len and mime as they were and data null.
    EXPECT_EQ(output,
              "null arguments: 0 0\n"
              "/index.html -> data 9 [<p>hi</p>] text/html; charset=utf-8\n"
              "//index.html -> data 9 [<p>hi</p>] text/html; charset=utf-8\n"
              "index.html -> data 9 [<p>hi</p>] text/html; charset=utf-8\n"
              "./index.html -> miss 99 untouched null\n"
              "index.html?x=1 -> miss 99 untouched null\n"
              "INDEX.HTML -> miss 99 untouched null\n"
              "css/site.css -> data 3 [p{}] text/css; charset=utf-8\n"
              "css\\site.css -> miss 99 untouched null\n"
              "empty.txt -> data 0 [] text/plain; charset=utf-8\n"
              "a..b.txt -> miss 99 untouched null\n"
              "q\"b\\s.txt -> data 3 [odd] text/plain; charset=utf-8\n"
              "404.html -> data 2 [nf] text/html; charset=utf-8\n"
              "missing -> miss 99 untouched null\n"
              " -> miss 99 untouched null\n");
}

}  // namespace
