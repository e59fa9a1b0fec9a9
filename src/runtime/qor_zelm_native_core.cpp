// The native part of the `Zelm` global object that every program has.
#include "node/qor_node_hooks.h"

namespace {

void fill_core(JsValue zelm) { qor_zelm_set_string(zelm, "version", "1.0.0"); }

struct RegisterCore {
    RegisterCore() { qor_zelm_register_native(fill_core); }
} g_register_core;

} // namespace
