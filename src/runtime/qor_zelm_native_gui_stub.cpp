// Programs built without a GUI: the window natives of the `Zelm` object fail with a clear run-time error.
#include "node/qor_node_hooks.h"

namespace {

JsValue open_window(int, JsValue*) { qor_throw_no_gui("Zelm.openWindow"); }
JsValue send_to_page(int, JsValue*) { qor_throw_no_gui("Zelm.sendToPage"); }

void fill_gui_stub(JsValue zelm) {
    qor_zelm_set_method(zelm, "openWindow", open_window, 4);
    qor_zelm_set_method(zelm, "sendToPage", send_to_page, 1);
}

struct RegisterGuiStub {
    RegisterGuiStub() { qor_zelm_register_native(fill_gui_stub); }
} g_register_gui_stub;

} // namespace
