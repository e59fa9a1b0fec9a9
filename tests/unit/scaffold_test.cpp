// Project scaffolding: the files written byte for byte, what happens to an
// existing project, and folders that cannot be created or written.
#include "TestSupport.h"

#include "driver/Scaffold.h"
#include "packaging/HtmlInline.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using zelm_test::ScopedCwd;
using zelm_test::readBytes;
using zelm_test::TempDir;

namespace {

// getline drops each newline, so a file that ends in "\n" yields no empty last element. The line
// counts below rely on this.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs cmdInit and returns what it wrote to standard error.
std::string scaffold(const fs::path& dir) {
    std::ostringstream err;
    // cerr is pointed at a local buffer and restored on both the normal and the throwing path.
    // Without the restore, a failing cmdInit would leave cerr writing into a destroyed stream.
    std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
    try {
        cmdInit(dir);
    } catch (...) {
        std::cerr.rdbuf(saved);
        throw;
    }
    std::cerr.rdbuf(saved);
    return err.str();
}

TEST(Scaffold, WritesTheProject) {
    TempDir tmp;
    // Neither "new" nor "demo" exists beforehand, so cmdInit must create the missing parent
    // folders.
    const fs::path dir = tmp.path() / "new" / "demo";
    // The message prints the path in generic form with forward slashes, followed by one newline.
    EXPECT_EQ(scaffold(dir), "zelm: scaffolded project in " + dir.generic_string() + "\n");

    // The config keys appear in alphabetical order with two-space indentation and a final newline,
    // byte for byte.
    EXPECT_EQ(readBytes(dir / "zelm.config.json"),
              "{\n"
              "  \"bundleDependencies\": false,\n"
              "  \"bundleHtml\": [\n"
              "    \"inline public/index.html for dev\"\n"
              "  ],\n"
              "  \"bundlePlatform\": \"node\",\n"
              "  \"controlPlane\": false,\n"
              "  \"entry\": \"src/main.js\",\n"
              "  \"hybrid\": true,\n"
              "  \"publicDir\": \"public\",\n"
              "  \"quickjsIsland\": \"src/island.js\"\n"
              "}\n");
    EXPECT_EQ(readBytes(dir / "public" / "style.css"),
              "body{font-family:sans-serif;margin:48px;background:#0f172a;color:#e2e8f0;}h1{color:#38bdf8;}\n");
    EXPECT_EQ(readBytes(dir / "public" / "app.svg"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\"><rect fill=\"#38bdf8\" "
              "width=\"120\" height=\"80\"/><text x=\"12\" y=\"48\" font-size=\"20\" fill=\"#0f172a\">SVG</text></svg>\n");
    EXPECT_EQ(readBytes(dir / "src" / "main.js"),
              "\"use strict\";\n"
              "var html = __ZELM_BUNDLE_HTML__;\n"
              "window.open(html, \"Zelm App\", 900, 600);\n");

    const std::string html = readBytes(dir / "public" / "index.html");
    // The page's exact byte count and its final newline pin the whole file without spelling it
    // out.
    EXPECT_EQ(html.size(), 888u);
    EXPECT_EQ(html.back(), '\n');
    const std::vector<std::string> page = linesOf(html);
    ASSERT_EQ(page.size(), 12u);
    EXPECT_EQ(page[0], "<!DOCTYPE html>");
    EXPECT_EQ(page[1], "<html><head><meta charset=\"utf-8\">");
    // rfind with position 0 succeeds only at the start, so this is a starts-with check.
    EXPECT_EQ(page[2].rfind("<link rel=\"stylesheet\" href=\"style.css\"/></head><body><h1>zelm GUI</h1>", 0), 0u);
    for (const char* part : {"<button id=\"b\">Ping backend</button>", "<pre id=\"o\"></pre>",
                             "<img alt=\"demo\" src=\"zelm://app/app.svg\">", "<code>zelm-backend</code>."}) {
        EXPECT_NE(page[2].find(part), std::string::npos) << part;
    }
    EXPECT_EQ(page[2].substr(page[2].size() - 8), "<script>");
    EXPECT_NE(html.find("\"zelm-backend\""), std::string::npos);
    EXPECT_NE(html.find("atob(d.payloadB64)"), std::string::npos);
    EXPECT_NE(html.find("fetch(\"zelm://app/__bridge__/\" + encodeURIComponent(JSON.stringify({cmd: \"ping\"})))"),
              std::string::npos);
    EXPECT_EQ(page[11], "</script></body></html>");

    const std::string island = readBytes(dir / "src" / "island.js");
    const std::vector<std::string> islandLines = linesOf(island);
    EXPECT_EQ(islandLines.size(), 17u);
    EXPECT_EQ(island.back(), '\n');
    EXPECT_EQ(islandLines[0], "\"use strict\";");
    EXPECT_EQ(islandLines[1], "const http = require(\"http\");");
    // The island server listens only on the loopback address at this fixed port, and the log line
    // names the same address.
    EXPECT_EQ(islandLines[14], "server.listen(48313, \"127.0.0.1\", function () {");
    EXPECT_EQ(islandLines[15], "  console.log(\"zelm island listening on http://127.0.0.1:48313\");");

    // The page's stylesheet link is the one that builds inline.
    const std::string inlined = qor_bundle::inlineHtmlDeps(dir / "public" / "index.html", dir / "public");
    // After inlining, the stylesheet appears as a style block with a marker comment naming its
    // file, and no link tag remains.
    EXPECT_NE(inlined.find("<style>/* style.css */\nbody{"), std::string::npos);
    EXPECT_EQ(inlined.find("<link"), std::string::npos);
}

// cmdInit works on the current folder and on a folder that already holds a project.
TEST(Scaffold, CurrentFolderAndExistingProject) {
    TempDir tmp;
    // These files exist before scaffolding, so the test can see which ones get replaced and which
    // are left alone.
    tmp.write("zelm.config.json", "{}");
    tmp.write("src/main.js", "old();");
    tmp.write("public/keep.txt", "mine");
    {
        ScopedCwd cwd(tmp.path());
        // "." is reported as the absolute current path, not as the dot itself.
        EXPECT_EQ(scaffold("."), "zelm: scaffolded project in " + fs::current_path().generic_string() + "\n");
        // A path that leaves the folder and comes back, with a trailing "/./", resolves to the
        // same folder. Scaffolding it a second time also succeeds.
        EXPECT_EQ(scaffold("../" + tmp.path().filename().string() + "/./"),
                  "zelm: scaffolded project in " + fs::current_path().generic_string() + "\n");
    }
    // The earlier "{}" config is overwritten with the full one.
    EXPECT_EQ(nlohmann::json::parse(readBytes(tmp.path() / "zelm.config.json"))["hybrid"], true);
    EXPECT_EQ(readBytes(tmp.path() / "src" / "main.js").rfind("\"use strict\";\n", 0), 0u);
    // Files that the scaffold does not write survive untouched.
    EXPECT_EQ(readBytes(tmp.path() / "public" / "keep.txt"), "mine");
}

TEST(Scaffold, FoldersThatCannotBeWritten) {
    TempDir tmp;
    // A folder under a regular file cannot be created: nothing is written.
    tmp.write("file", "x");
    // The parent path is a regular file, so creating folders under it throws a filesystem error.
    // The file itself stays as it was.
    EXPECT_THROW(scaffold(tmp.path() / "file" / "proj"), fs::filesystem_error);
    EXPECT_EQ(readBytes(tmp.path() / "file"), "x");

    // A file that cannot be opened is an error, not a silent gap.
    fs::create_directories(tmp.path() / "proj" / "zelm.config.json");
    try {
        scaffold(tmp.path() / "proj");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "zelm: cannot write " + (tmp.path() / "proj" / "zelm.config.json").generic_string());
    }
}

}  // namespace
