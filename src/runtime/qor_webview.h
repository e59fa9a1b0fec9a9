// What the rest of the runtime can ask of the web view of a GUI build, beside js_window_open (js_node.h).
#pragma once

#include "../js_value.hpp"

#include <stddef.h>
#include <string>

// Fires the DOM event "zelm-backend" in every open page of the origin "zelm://app", with the detail
// {"payloadB64": <base64 of the `len` bytes of `payload`>}; a page still loading gets it once loaded.
// Programs built without a GUI throw "... is not available: this program was built without a GUI".
void qor_webview_send_to_pages(const char* payload, size_t len);

// The text a script value travels to a page as: a string as it is, undefined as "", any other value as its
// JSON text (or its string form when it has none).
std::string qor_webview_payload_text(JsValue v);
