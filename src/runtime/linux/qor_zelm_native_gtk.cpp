// The window natives of the `Zelm` object in GUI builds on Linux:
//   Zelm.openWindow(html, title, width, height)  as window.open
//   Zelm.sendToPage(payload)                     fires the DOM event "zelm-backend" in the open pages of the app,
//                                                its detail {"payloadB64": base64 of the payload's UTF-8 text}
//                                                (a string as it is, any other value as its JSON text)
#include "../../js_node.h"
#include "../node/qor_node_hooks.h"
#include "../qor_webview.h"

#include <string>

namespace {

JsValue arg(int argc, JsValue* argv, int i) { return i < argc ? argv[i] : JsValue{}; }

JsValue open_window(int argc, JsValue* argv) {
    return js_window_open(arg(argc, argv, 0), arg(argc, argv, 1), arg(argc, argv, 2), arg(argc, argv, 3));
}

JsValue send_to_page(int argc, JsValue* argv) {
    const std::string text = qor_webview_payload_text(arg(argc, argv, 0));
    qor_webview_send_to_pages(text.data(), text.size());
    return JsValue{};
}

void fill_gui(JsValue zelm) {
    qor_zelm_set_method(zelm, "openWindow", open_window, 4);
    qor_zelm_set_method(zelm, "sendToPage", send_to_page, 1);
}

struct RegisterGui {
    RegisterGui() { qor_zelm_register_native(fill_gui); }
} g_register_gui;

} // namespace
