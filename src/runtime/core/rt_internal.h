// Internal API of the runtime core, for the other parts of the runtime library (console and
// util.inspect, Node modules, Buffer, event loop, engine bridge). Generated code never includes it.
//
// Conventions as in js_value.hpp: arguments are borrowed, results fresh, unless the comment says
// "adopts" (the callee takes the reference) or "borrowed" (the result lives as long as its owner).
// Functions that run JavaScript (getters, toString, callbacks) may throw JsThrow.
#pragma once

#include "../../js_globals.h"
#include "../../js_node.h"
#include "../../js_value.hpp"

#include <cstdarg>
#include <string>
#include <vector>

// Owns one reference for a scope: adopts a fresh value and disposes it at the end, unless take() hands it on.
struct QorHold {
    JsValue v;
    explicit QorHold(JsValue fresh) : v(fresh) {}
    ~QorHold() { js_dispose_value(&v); }
    QorHold(const QorHold&) = delete;
    QorHold& operator=(const QorHold&) = delete;
    JsValue take() {
        JsValue r = v;
        v = JsValue();
        return r;
    }
};

// ---- kinds ------------------------------------------------------------------------------------------

enum QorKind {
    QOR_KIND_UNDEFINED,
    QOR_KIND_NULL,
    QOR_KIND_BOOLEAN_VALUE,
    QOR_KIND_NUMBER_VALUE,
    QOR_KIND_STRING_VALUE,
    QOR_KIND_SYMBOL_VALUE,
    QOR_KIND_PLAIN,     // ordinary object (also class instances)
    QOR_KIND_ARRAY,
    QOR_KIND_FUNCTION,
    QOR_KIND_ERROR,
    QOR_KIND_MAP,
    QOR_KIND_SET,
    QOR_KIND_WEAKMAP,
    QOR_KIND_WEAKSET,
    QOR_KIND_DATE,
    QOR_KIND_REGEXP,
    QOR_KIND_BOOLEAN,   // wrapper objects: new Boolean(..), new Number(..), new String(..), Object(sym)
    QOR_KIND_NUMBER,
    QOR_KIND_STRING,
    QOR_KIND_SYMBOL,
    QOR_KIND_ARGUMENTS,
    QOR_KIND_ITERATOR,  // array, string, Map and Set iterators
    QOR_KIND_HOST,      // objects made by qor_host_object_new
    QOR_KIND_ARRAY_BUFFER,
    QOR_KIND_TYPED_ARRAY,
    QOR_KIND_DATA_VIEW,
    QOR_KIND_PROMISE,
    QOR_KIND_OTHER,
};
QorKind qor_kind(JsValue v);
const char* qor_kind_name(QorKind k); // "Array", "Map", ... for messages

bool qor_is_object(JsValue v);   // objects and functions
bool qor_is_callable(JsValue v);
bool qor_is_array(JsValue v);    // Array.isArray
bool qor_is_error(JsValue v);

// ---- atoms (interned property keys) ---------------------------------------------------------------------

// Indexes 0 .. 2^31-2 are atoms with the high bit set; strings and symbols are interned.
JsAtom qor_atom(const char* utf8);                // interns
JsAtom qor_atom_n(const char* utf8, size_t n);    // interns
JsAtom qor_atom_from_value(JsValue key);          // ToPropertyKey, interns (may run toString)
JsValue qor_atom_to_value(JsAtom a);              // the key as a string or symbol value (fresh)
std::string qor_atom_to_utf8(JsAtom a);           // symbols as "Symbol(desc)"
bool qor_atom_is_index(JsAtom a);
uint32_t qor_atom_index(JsAtom a);                // only when qor_atom_is_index
JsAtom qor_atom_from_index(uint32_t i);           // i < 2^31-1
bool qor_atom_is_symbol(JsAtom a);

// ---- creating values --------------------------------------------------------------------------------

JsValue qor_obj_new();                             // {} with Object.prototype
JsValue qor_obj_new_proto(JsValue proto);          // prototype: an object or null
JsValue qor_arr_new(uint32_t reserve = 0);
JsValue qor_arr_from(int n, const JsValue* items); // copies (clones) n values
JsValue qor_str_utf8(const char* s, size_t n);     // invalid UTF-8 becomes U+FFFD
JsValue qor_str_utf8(const std::string& s);
JsValue qor_str_utf16(const uint16_t* s, size_t n);
JsValue qor_str_latin1(const uint8_t* s, size_t n);
JsValue qor_num(double d);
JsValue qor_symbol_new(const char* description);   // description may be null (undefined)
// A symbol for the runtime's own slots on objects: usable as a key, but no key list (Object.keys,
// getOwnPropertySymbols, inspection, copies) shows it.
JsValue qor_symbol_private(const char* description);

// ---- properties -------------------------------------------------------------------------------------

// Reads run getters and walk the prototype chain; primitives read from their prototypes; reading from
// undefined or null throws TypeError.
JsValue qor_get(JsValue obj, const char* name);
JsValue qor_get_atom(JsValue obj, JsAtom key);
JsValue qor_get_index(JsValue obj, uint32_t i);
JsValue qor_get_key(JsValue obj, JsValue key);
// Writes run setters; they adopt v.
void qor_set(JsValue obj, const char* name, JsValue v);
void qor_set_atom(JsValue obj, JsAtom key, JsValue v);
void qor_set_index(JsValue obj, uint32_t i, JsValue v);
void qor_set_key(JsValue obj, JsValue key, JsValue v);

enum QorPropFlags {
    QOR_PROP_WRITABLE = 1,
    QOR_PROP_ENUMERABLE = 2,
    QOR_PROP_CONFIGURABLE = 4,
    QOR_PROP_ACCESSOR = 8,
    QOR_PROP_DEFAULT = 7,     // what an assignment creates
    QOR_PROP_HIDDEN = 5,      // writable and configurable, not enumerable: built-in methods
};
// Own data property, created or replaced, without setters or checks; adopts v.
void qor_define(JsValue obj, JsAtom key, JsValue v, int flags);
void qor_define_cstr(JsValue obj, const char* name, JsValue v, int flags);
// Own accessor property; getter/setter may be undefined; adopts both.
void qor_define_accessor(JsValue obj, JsAtom key, JsValue getter, JsValue setter, int flags);
// Defines a native method: qor_define_method(proto, "push", fn, 1) (not enumerable).
void qor_define_method(JsValue obj, const char* name, JsNativeFn fn, int length);

struct QorPropDesc {
    int flags = 0;     // QorPropFlags
    JsValue value;     // data property (borrowed while the object is unchanged)
    JsValue getter;    // accessor halves (borrowed), undefined when absent
    JsValue setter;
};
bool qor_get_own_property(JsValue obj, JsAtom key, QorPropDesc* out); // no getters run
bool qor_has_own(JsValue obj, JsAtom key);
bool qor_has(JsValue obj, JsAtom key);        // the `in` operator
bool qor_delete(JsValue obj, JsAtom key);     // false when not configurable

enum QorKeyFilter {
    QOR_KEYS_STRINGS = 1,         // string keys (indexes included)
    QOR_KEYS_SYMBOLS = 2,
    QOR_KEYS_ENUMERABLE_ONLY = 4,
};
// Own keys in JavaScript order: indexes ascending, then strings, then symbols, in insertion order.
void qor_own_keys(JsValue obj, std::vector<JsAtom>& out, int filter);

// ---- prototypes -------------------------------------------------------------------------------------

JsValue qor_get_prototype(JsValue obj);                 // fresh; null at the end of the chain
void qor_set_prototype(JsValue obj, JsValue proto);     // TypeError on a cycle
enum QorProtoId {
    QOR_PROTO_OBJECT,
    QOR_PROTO_FUNCTION,
    QOR_PROTO_ARRAY,
    QOR_PROTO_STRING,
    QOR_PROTO_NUMBER,
    QOR_PROTO_BOOLEAN,
    QOR_PROTO_SYMBOL,
    QOR_PROTO_ERROR,
    QOR_PROTO_TYPE_ERROR,
    QOR_PROTO_RANGE_ERROR,
    QOR_PROTO_SYNTAX_ERROR,
    QOR_PROTO_REFERENCE_ERROR,
    QOR_PROTO_EVAL_ERROR,
    QOR_PROTO_URI_ERROR,
    QOR_PROTO_MAP,
    QOR_PROTO_SET,
    QOR_PROTO_WEAKMAP,
    QOR_PROTO_WEAKSET,
    QOR_PROTO_DATE,
    QOR_PROTO_REGEXP,
    QOR_PROTO_ITERATOR,          // %IteratorPrototype%
    QOR_PROTO_ARRAY_ITERATOR,
    QOR_PROTO_STRING_ITERATOR,
    QOR_PROTO_MAP_ITERATOR,
    QOR_PROTO_SET_ITERATOR,
    QOR_PROTO_REGEXP_STRING_ITERATOR,
    QOR_PROTO_ARRAY_BUFFER,
    QOR_PROTO_TYPED_ARRAY,       // %TypedArray%.prototype
    QOR_PROTO_DATA_VIEW,
    QOR_PROTO_PROMISE,
    QOR_PROTO_AGGREGATE_ERROR,
    QOR_PROTO_COUNT
};
JsValue qor_proto(QorProtoId id);                 // borrowed (immortal)
JsValue qor_global_object();                      // borrowed
void qor_global_define(const char* name, JsValue v); // adds a global (not enumerable); adopts v

// ---- arrays -----------------------------------------------------------------------------------------

void qor_arr_push(JsValue arr, JsValue v);        // adopts v
uint32_t qor_arr_length(JsValue arr);             // arrays only
bool qor_arr_has_index(JsValue arr, uint32_t i);  // false for holes
uint64_t qor_length_of(JsValue obj);              // ToLength(obj.length) of any array-like
// The elements of any array-like (holes read as undefined), cloned into out.
void qor_array_like_to_vector(JsValue obj, std::vector<JsValue>& out);
void qor_values_release(std::vector<JsValue>& v); // disposes and clears

// ---- strings ----------------------------------------------------------------------------------------

uint32_t qor_str_length(JsValue s);                  // UTF-16 units
uint16_t qor_str_char_at(JsValue s, uint32_t i);
std::string qor_str_to_utf8(JsValue s);              // lone surrogates become U+FFFD
void qor_str_append_utf8(JsValue s, std::string& out);
std::u16string qor_str_to_utf16(JsValue s);
bool qor_str_is_latin1(JsValue s);
bool qor_str_equals(JsValue a, const char* utf8);
JsValue qor_str_concat(JsValue a, JsValue b);        // both strings

JsValue qor_to_string(JsValue v);                    // ToString: fresh string (TypeError for symbols)
std::string qor_to_utf8(JsValue v);                  // ToString as UTF-8
JsValue qor_to_primitive(JsValue v, int hint);       // hint 0 default, 1 number, 2 string
JsValue qor_to_object(JsValue v);                    // TypeError for undefined/null
JsValue qor_to_property_key(JsValue v);
std::string qor_brief_text(JsValue v);               // text without side effects: "#<Object>", "42", "abc"

// ---- numbers ----------------------------------------------------------------------------------------

double qor_to_number(JsValue v);                     // ToNumber (may run valueOf)
double qor_to_integer(JsValue v);                    // ToIntegerOrInfinity
int32_t qor_to_int32(JsValue v);
uint32_t qor_to_uint32(JsValue v);
double qor_string_to_number(JsValue s);              // StringToNumber
// Number::toString: shortest round trip; radix 2..36. buf needs 32 bytes for radix 10;
// qor_number_to_std handles any radix.
int qor_number_to_chars(double d, char* buf);        // returns the length (< 32)
std::string qor_number_to_std(double d, int radix = 10);
JsValue qor_number_to_string(double d);

// ---- functions and calls ----------------------------------------------------------------------------

JsValue qor_native_function(JsNativeFn fn, const char* name, int length); // not a constructor by itself
// Calls with an explicit `this`, restoring the previous `this` afterwards.
JsValue qor_call(JsValue fn, JsValue this_val, int argc, JsValue* argv);
JsValue qor_call_method(JsValue obj, const char* name, int argc, JsValue* argv); // TypeError if not callable
JsValue qor_construct(JsValue ctor, int argc, JsValue* argv);                    // `new ctor(...)`
JsValue qor_this();                  // the current `this` (borrowed): what a native function reads
JsValue qor_callee();                // the function value being called (borrowed)
std::string qor_function_name(JsValue fn);
// Asked by Function.prototype.toString first: the source text of a function the runtime did not make (the
// engine bridge's wrappers), or false for "function name() { [native code] }".
void qor_set_function_source_hook(bool (*hook)(JsValue fn, std::string* out));
// The Function constructor used as a value (Function.apply(null, ["a", "return a"])): with the embedded engine
// linked, the engine makes the function; without it, Function throws EvalError.
void qor_set_function_ctor_hook(JsValue (*hook)(int argc, const JsValue* argv));
bool qor_instanceof(JsValue v, JsValue ctor);

// RAII: sets `this` for a scope and restores it.
class QorThisScope {
public:
    explicit QorThisScope(JsValue t) : saved_(js_rt_this) { js_rt_this = t; }
    ~QorThisScope() { js_rt_this = saved_; }
    QorThisScope(const QorThisScope&) = delete;
    QorThisScope& operator=(const QorThisScope&) = delete;

private:
    JsValue saved_;
};

// ---- errors -----------------------------------------------------------------------------------------

enum QorErrorType {
    QOR_ERROR,
    QOR_TYPE_ERROR,
    QOR_RANGE_ERROR,
    QOR_SYNTAX_ERROR,
    QOR_REFERENCE_ERROR,
    QOR_EVAL_ERROR,
    QOR_URI_ERROR,
    QOR_AGGREGATE_ERROR,
};
JsValue qor_error_new(QorErrorType type, const std::string& message); // with name, message, stack
[[noreturn]] void qor_throw(JsValue v);                                // adopts v
[[noreturn]] void qor_throw_error(QorErrorType type, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void qor_throw_type_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void qor_throw_range_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
JsValue qor_catch_value(const std::exception& e); // the thrown value (fresh)
// Text of a thrown value as an uncaught error prints it: util.inspect of the value (an Error's stack and
// its own properties) when the inspect hook is set, else the stack of an Error or the value's text.
std::string qor_uncaught_text(JsValue v);
// util.inspect-style formatter used for uncaught values (set by the console layer).
void qor_set_inspect_hook(std::string (*fn)(JsValue v));
// Asked first by qor_uncaught_text: a whole report for the value, or "" for the default text (set by the
// engine bridge, which knows where its scripts' errors come from).
void qor_set_uncaught_hook(std::string (*fn)(JsValue v));

// ---- Map, Set, Date, wrappers, symbols --------------------------------------------------------------

uint32_t qor_collection_size(JsValue map_or_set);
// Live entries in insertion order; for a Set the value is undefined. Return false from fn to stop.
void qor_collection_foreach(JsValue map_or_set, bool (*fn)(void* ctx, JsValue key, JsValue value), void* ctx);
double qor_date_value(JsValue date);              // the time value (NaN for an invalid date)
JsValue qor_primitive_value(JsValue wrapper);     // [[PrimitiveValue]] of Boolean/Number/String/Symbol objects
std::string qor_symbol_description(JsValue sym);  // without "Symbol(" ")"
bool qor_symbol_has_description(JsValue sym);
JsValue qor_symbol_well_known(const char* name);  // "iterator", "asyncIterator", "hasInstance", "toPrimitive",
                                                  // "toStringTag": borrowed (immortal)
JsValue qor_symbol_for(const char* key);          // Symbol.for

// Iteration protocol: calls fn for each value of an iterable (arrays, strings, Map, Set, iterators,
// objects with [Symbol.iterator]); the value is borrowed. Return false to stop (the iterator is closed).
void qor_iterate(JsValue iterable, bool (*fn)(void* ctx, JsValue value), void* ctx);

// ---- ArrayBuffer, typed arrays, DataView -----------------------------------------------------------

enum QorTypedKind {
    QOR_TA_INT8,
    QOR_TA_UINT8,
    QOR_TA_UINT8C,
    QOR_TA_INT16,
    QOR_TA_UINT16,
    QOR_TA_INT32,
    QOR_TA_UINT32,
    QOR_TA_FLOAT32,
    QOR_TA_FLOAT64,
    QOR_TA_COUNT
};
JsValue qor_array_buffer_new(size_t n);                  // zero-filled; RangeError when it cannot be had
uint8_t* qor_array_buffer_data(JsValue v, size_t* n);    // null unless v is an ArrayBuffer
// A typed array over `length` elements of buffer (an ArrayBuffer) from byte_offset; proto: an object,
// or undefined for the kind's own prototype.
JsValue qor_typed_array_new(QorTypedKind k, JsValue buffer, size_t byte_offset, size_t length, JsValue proto);
// The bytes a typed array or DataView shows (null for other values); kind may be null.
uint8_t* qor_typed_array_data(JsValue v, size_t* byte_len, QorTypedKind* kind);
JsValue qor_typed_array_buffer(JsValue v);               // borrowed; undefined for other values
size_t qor_typed_array_offset(JsValue v);                // in bytes
const char* qor_typed_kind_name(QorTypedKind k);         // "Uint8Array", ...
size_t qor_typed_array_element_size(QorTypedKind k);     // BYTES_PER_ELEMENT
// ---- promises and the job queues ---------------------------------------------------------------------
//
// Promise jobs (reactions, thenable resolutions, queueMicrotask callbacks) wait in the microtask queue;
// the event loop runs it after every callback into JavaScript, process.nextTick tasks first, as Node does.

enum QorPromiseState { QOR_PROMISE_PENDING, QOR_PROMISE_FULFILLED, QOR_PROMISE_REJECTED };
bool qor_is_promise(JsValue v);
QorPromiseState qor_promise_state(JsValue p, JsValue* result); // result borrowed (undefined while pending)
JsValue qor_promise_new();                                     // a pending Promise (fresh)
void qor_promise_resolve(JsValue p, JsValue v);                // resolve (thenables adopted); v borrowed
void qor_promise_reject(JsValue p, JsValue reason);            // reason borrowed
// Runs the microtask queue until it is empty. A queueMicrotask callback that throws ends the run with
// that throw (the loop reports it as uncaught); promise reactions turn throws into rejections.
void qor_microtasks_run();
bool qor_microtasks_pending();
void qor_microtask_enqueue(JsValue fn); // queueMicrotask: fn is called with no arguments
// A promise rejected without a handler by the time the queues ran dry (fresh), or undefined; each
// one is answered once. Rejections handled before the call are forgotten.
JsValue qor_promise_take_unhandled();

// ---- host objects -----------------------------------------------------------------------------------

// Objects that carry native data (Buffer, handles). Index hooks, when present, serve obj[i] and length.
struct QorHostClass {
    const char* name;                                     // for inspection ("Buffer", "Uint8Array", ...)
    void (*finalize)(void* data);                         // may be null
    uint32_t (*length)(void* data);                       // may be null: no indexed elements
    JsValue (*get_index)(void* data, uint32_t i);         // fresh; i < length
    void (*set_index)(void* data, uint32_t i, JsValue v); // borrowed v; i < length; may be null (read-only)
};
JsValue qor_host_object_new(const QorHostClass* cls, void* data, JsValue proto); // proto: object or null
void* qor_host_data(JsValue obj, const QorHostClass* cls); // null when obj is not of that class
const QorHostClass* qor_host_class(JsValue obj);           // null for other objects

// Host objects whose own properties live outside the runtime (the engine bridge's views of engine objects).
// Every own-property operation goes to the hooks and the object's own table stays empty; reads continue on
// the runtime prototype chain when get_own answers false. Values passed in are borrowed.
struct QorHostProxy {
    QorHostClass cls;                                           // name and finalize (index hooks unused)
    bool (*get_own)(void* data, JsAtom key, QorPropDesc* out);  // fills *out with FRESH values
    void (*own_keys)(void* data, std::vector<JsAtom>& out, int filter);
    void (*set)(void* data, JsAtom key, JsValue v);             // an assignment to the object itself
    void (*define)(void* data, JsAtom key, const QorPropDesc& d);
    bool (*remove)(void* data, JsAtom key);
    void (*set_proto)(void* data, JsValue proto);               // after the object's prototype changed
};
JsValue qor_host_proxy_new(const QorHostProxy* proxy, void* data, JsValue proto); // qor_host_data(v, &proxy->cls)

// ---- process --------------------------------------------------------------------------------------

int qor_process_argc();
char** qor_process_argv();
// Called before the process ends (normal end, uncaught error, process.exit): flush output buffers.
void qor_at_exit(void (*fn)());
[[noreturn]] void qor_exit(int status); // runs the qor_at_exit hooks, flushes stdio, ends the process
// Run with the exit status when the process ends through qor_exit or after an uncaught error has been
// reported (the process's 'exit' listeners); it runs them once.
void qor_set_exit_listeners_hook(void (*fn)(int));

// ---- diagnostics --------------------------------------------------------------------------------

long qor_debug_live_blocks(); // heap blocks of the runtime currently allocated (leak checks in tests)
// Collects the garbage reference cycles now (the runtime also does it by itself as the heap grows).
// Call it where every value C++ code still uses is counted.
void qor_gc_collect();
