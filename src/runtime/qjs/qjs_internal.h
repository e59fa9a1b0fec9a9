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

// Owns one engine value for a scope.
struct EngHold {
    JSValue v;
    explicit EngHold(JSValue fresh) : v(fresh) {}
    ~EngHold() { JS_FreeValue(g_ctx, v); }
    EngHold(const EngHold&) = delete;
    EngHold& operator=(const EngHold&) = delete;
};

// The own keys of an engine object (JS_GPN_* flags), released with the scope; throws the engine's exception.
struct EngOwnKeys {
    JSPropertyEnum* tab = nullptr;
    uint32_t len = 0;
    EngOwnKeys(JSValueConst obj, int flags) {
        if (JS_GetOwnPropertyNames(g_ctx, &tab, &len, obj, flags) < 0) qor_qjs_rethrow(g_ctx);
    }
    ~EngOwnKeys() {
        for (uint32_t i = 0; i < len; ++i) JS_FreeAtom(g_ctx, tab[i].atom);
        js_free(g_ctx, tab);
    }
    EngOwnKeys(const EngOwnKeys&) = delete;
    EngOwnKeys& operator=(const EngOwnKeys&) = delete;
};

void init_values();         // engine classes (needs g_rt)
void init_context_tables(); // prototypes, symbols (needs g_ctx)

} // namespace qjs

// The engine value a runtime copy, wrapper or view stands for (borrowed), or nullptr.
const JSValue* qor_qjs_original_of(JsValue v);
