// Programs built without a GUI: the web-view entry points fail with a clear run-time error.
#include "../js_node.h"
#include "node/qor_node_hooks.h"
#include "qor_webview.h"

JsValue js_window_open(JsValue, JsValue, JsValue, JsValue) { qor_throw_no_gui("window.open"); }

void qor_webview_send_to_pages(const char*, size_t) { qor_throw_no_gui("Zelm.sendToPage"); }
