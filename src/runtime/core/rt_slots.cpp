// The runtime's `this` and callee slots and the literal cache, shared with inline code of the headers.
#include "rt_internal.h"

JsValue js_rt_this;
JsValue js_rt_callee;
JsValue js_rt_held;
JsLitCacheEntry js_lit_cache[1024];

// The stand-in object of JsSelf for a `this` that is not an object: its shape is an address no object's
// shape can have, so no site ever remembers it.
namespace {
const char no_shape_tag = 0;
}
JsObject js_no_object_;
static const bool no_object_ready = (js_no_object_.shape = reinterpret_cast<const JsShape*>(&no_shape_tag), true);
