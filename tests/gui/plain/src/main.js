"use strict";
var html = __ZELM_BUNDLE_HTML__;
window.open(html, "Plain project", 640, 400);
console.log("window closed");
