// Shared state of the engine bridge's archive sources (qjs_values.cpp, qjs_engine.cpp).
#pragma once

#include "qjs_bridge.h"

namespace qjs {

extern JSRuntime* g_rt;
extern JSContext* g_ctx;
extern int g_depth;   // engine entries in progress (QorQjsEntry)
extern JsAtom g_hidden; // runtime key of the slot that holds a copy's original or a wrapper's function

// Property keys both ways (the engine atom is borrowed from the bridge's cache).
JSAtom atom_to_eng(JsAtom a);
JsAtom atom_to_rt(JSAtom a);

void init_values();         // engine classes (needs g_rt)
void init_context_tables(); // prototypes, symbols (needs g_ctx)

} // namespace qjs

// The engine value a runtime copy, wrapper or view stands for (borrowed), or nullptr.
const JSValue* qor_qjs_original_of(JsValue v);
