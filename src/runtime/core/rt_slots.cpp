// The runtime's `this` and callee slots and the literal cache, shared with inline code of the headers.
#include "rt_internal.h"

JsValue js_rt_this;
JsValue js_rt_callee;
JsValue js_rt_held;
JsLitCacheEntry js_lit_cache[1024];
