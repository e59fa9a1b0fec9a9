// Project scaffolding: a hybrid project whose entry opens the demonstration
// page in a native window and whose island serves HTTP on the loopback address.
#include "driver/Scaffold.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kStyleCss[] = "body{font-family:sans-serif;margin:48px;background:#0f172a;color:#e2e8f0;}h1{color:#38bdf8;}\n";

// The native-bridge demonstration page: the stylesheet link is inlined by the
// project build, the image and the bridge are served from zelm://app/.
const char kIndexHtml[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="style.css"/></head><body><h1>zelm GUI</h1><p>Native bridge: <code>fetch("zelm://app/__bridge__/" + encodeURIComponent(JSON.stringify({cmd: "ping"})))</code> then listen for <code>zelm-backend</code>.</p><button id="b">Ping backend</button><pre id="o"></pre><img alt="demo" src="zelm://app/app.svg"><script>
function log(msg) { document.getElementById("o").textContent += msg + "\n"; }
window.addEventListener("zelm-backend", function (e) {
  var d = e.detail || {};
  log("reply " + JSON.stringify(d) + " " + (d.payloadB64 ? atob(d.payloadB64) : ""));
});
document.getElementById("b").onclick = function () {
  fetch("zelm://app/__bridge__/" + encodeURIComponent(JSON.stringify({cmd: "ping"})))
    .then((r) => r.text()).then((t) => log("fetch " + t), (err) => log(String(err))); };
</script></body></html>
)html";

const char kAppSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80"><rect fill="#38bdf8" width="120" height="80"/><text x="12" y="48" font-size="20" fill="#0f172a">SVG</text></svg>
)svg";

// __ZELM_BUNDLE_HTML__ becomes the inlined page as a string literal.
const char kMainJs[] = R"js("use strict";
var html = __ZELM_BUNDLE_HTML__;
window.open(html, "Zelm App", 900, 600);
)js";

const char kIslandJs[] = R"js("use strict";
const http = require("http");

const server = http.createServer(function (req, res) {
  if (req.url === "/") {
    res.statusCode = 200;
    res.setHeader("content-type", "text/plain; charset=utf-8");
    res.end("hello from zelm island");
    return;
  }
  res.statusCode = 404;
  res.end("not found");
});

server.listen(48313, "127.0.0.1", function () {
  console.log("zelm island listening on http://127.0.0.1:48313");
});
)js";

std::string configText() {
    nlohmann::json config;
    config["entry"] = "src/main.js";
    config["publicDir"] = "public";
    config["bundleDependencies"] = false;
    config["bundlePlatform"] = "node";
    config["controlPlane"] = false;
    config["hybrid"] = true;
    config["quickjsIsland"] = "src/island.js";
    config["bundleHtml"] = nlohmann::json::array({"inline public/index.html for dev"});
    return config.dump(2) + "\n";
}

// Replaces `path` with `text`.
void writeScaffoldFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("zelm: cannot write " + path.generic_u8string());
}

// `dir` joined to the current folder with "." and ".." resolved, and no
// trailing separator; an absolute folder unchanged.
std::string absoluteFolder(const fs::path& dir) {
    if (dir.is_absolute()) return dir.generic_u8string();
    fs::path p = (fs::current_path() / dir).lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.generic_u8string();
}

}  // namespace

void cmdInit(const fs::path& dir) {
    fs::create_directories(dir / "public");
    fs::create_directories(dir / "src");
    writeScaffoldFile(dir / "zelm.config.json", configText());
    writeScaffoldFile(dir / "public" / "style.css", kStyleCss);
    writeScaffoldFile(dir / "public" / "index.html", kIndexHtml);
    writeScaffoldFile(dir / "public" / "app.svg", kAppSvg);
    writeScaffoldFile(dir / "src" / "main.js", kMainJs);
    writeScaffoldFile(dir / "src" / "island.js", kIslandJs);
    std::cerr << "zelm: scaffolded project in " << absoluteFolder(dir) << "\n";
}
