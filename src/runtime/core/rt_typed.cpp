// ArrayBuffer, the typed arrays (Int8 .. Float64, Uint8Clamped) and DataView. A typed array is a view
// (byte offset, element count, element kind) on an ArrayBuffer that it keeps alive; several views share
// one buffer. Elements are stored in the platform's byte order (little-endian), as Node does; DataView
// chooses per access. Index reads and writes beyond the end are ignored (undefined), stores convert
// with ToInt32 wrapping, clamping (Uint8Clamped) or rounding to float.
//
// The element-walking methods that need nothing typed-array specific (forEach, indexOf, reduce, join,
// keys, ...) are Array.prototype's own functions, which work on any array-like; map, filter, slice,
// subarray, set, sort, from and of make or fill typed arrays and are written here.
#include "rt_impl.h"

#include <algorithm>
#include <cmath>


namespace {

using Owned = QorHold;

// Element sizes in bytes. kSize, kName and kGlobalId are all read at the same kind index (`t->ta`,
// or `K` in `init_kind`), so an entry moved in one table must move in the other two.
const uint8_t kSize[QOR_TA_COUNT] = {1, 1, 1, 2, 2, 4, 4, 4, 8};
const char* const kName[QOR_TA_COUNT] = {"Int8Array",  "Uint8Array", "Uint8ClampedArray",
                                         "Int16Array", "Uint16Array", "Int32Array",
                                         "Uint32Array", "Float32Array", "Float64Array"};
const int kGlobalId[QOR_TA_COUNT] = {QOR_G_Int8Array,  QOR_G_Uint8Array, QOR_G_Uint8ClampedArray,
                                     QOR_G_Int16Array, QOR_G_Uint16Array, QOR_G_Int32Array,
                                     QOR_G_Uint32Array, QOR_G_Float32Array, QOR_G_Float64Array};

// This is an inclusive limit of 2^32 bytes. `buffer_alloc` accepts exactly this size, and
// `typed_new` compares element count times element size against it, so a Float64Array of 536870912
// elements (4 GiB) passes and one of 536870913 is rejected.
const double kMaxByteLength = 4294967296.0; // 4 GiB, Node's kMaxLength

// Set once by `init_typed_arrays`. Buffers made here for results (`typed_new`, `ab_slice`, the
// Node interface) always get this base prototype, never a subclass one.
JsObject* g_ab_proto;
JsObject* g_dv_proto;
JsObject* g_ta_proto;              // %TypedArray%.prototype
// Filled by `init_kind`, one slot per kind. Comparing an instance's proto with `g_kind_proto[ta]`
// is how `species_create`, `species_create_n` and `tp_subarray` tell a plain instance from one
// whose prototype was changed or subclassed.
JsObject* g_kind_proto[QOR_TA_COUNT];
JsFunction* g_kind_ctor[QOR_TA_COUNT];

// Each of these returns null for a non-object or for an object of another kind, so one call is
// both the type test and the cast.
JsArrayBufferObj* as_buffer(JsValue v) {
    return v.tag == JS_OBJECT && v.as.obj->kind == K_ARRAY_BUFFER ? static_cast<JsArrayBufferObj*>(v.as.obj) : nullptr;
}
JsTypedArrayObj* as_typed(JsValue v) {
    return v.tag == JS_OBJECT && v.as.obj->kind == K_TYPED_ARRAY ? static_cast<JsTypedArrayObj*>(v.as.obj) : nullptr;
}
JsDataViewObj* as_view(JsValue v) {
    return v.tag == JS_OBJECT && v.as.obj->kind == K_DATA_VIEW ? static_cast<JsDataViewObj*>(v.as.obj) : nullptr;
}

// ---- element conversion ----

uint8_t clamp_u8(double d) {
    // `!(d > 0)` sends NaN, negatives and -0 to 0. `d >= 255` also catches +Infinity.
    if (!(d > 0)) return 0;
    if (d >= 255) return 255;
    double f = std::floor(d);
    // These are the worked cases for rounding to nearest: 254.6 has floor 254 and 254.5 < 254.6,
    // giving 255; 3.2 gives 3. Only an exact .5 reaches the tie rule below, so 2.5 gives 2 and 3.5
    // gives 4.
    if (f + 0.5 < d) return (uint8_t)(f + 1);
    if (d < f + 0.5) return (uint8_t)f;
    // The `(int)` cast is in range because f lies in [0, 254] by this point.
    return (uint8_t)((int)f % 2 == 0 ? f : f + 1); // ties to even
}

// Reads and writes one element of kind k at p (any alignment).
double load(uint8_t k, const uint8_t* p) {
    // Multi-byte kinds are copied with memcpy, so p needs no alignment; bytes are taken in host
    // order. The default branch serves Float64 and any kind value not listed.
    switch (k) {
    case QOR_TA_INT8: return (int8_t)p[0];
    case QOR_TA_UINT8:
    case QOR_TA_UINT8C: return p[0];
    case QOR_TA_INT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case QOR_TA_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case QOR_TA_INT32: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case QOR_TA_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case QOR_TA_FLOAT32: { float v; std::memcpy(&v, p, 4); return v; }
    default: { double v; std::memcpy(&v, p, 8); return v; }
    }
}

// This is the inverse of `load`. Integer kinds keep the low bits of `js_dbl_to_int32`: 300 stored
// into Int8 or Uint8 gives byte 44, and -1 gives 0xFF, which reads back as -1 (Int8) or 255
// (Uint8).
void store(uint8_t k, uint8_t* p, double d) {
    switch (k) {
    case QOR_TA_INT8:
    // Signed and unsigned kinds of one width share a branch because truncating the ToInt32 result
    // gives the same bit pattern either way; only `load` tells them apart.
    case QOR_TA_UINT8: p[0] = (uint8_t)js_dbl_to_int32(d); break;
    case QOR_TA_UINT8C: p[0] = clamp_u8(d); break;
    case QOR_TA_INT16:
    case QOR_TA_UINT16: { uint16_t v = (uint16_t)js_dbl_to_int32(d); std::memcpy(p, &v, 2); break; }
    case QOR_TA_INT32:
    case QOR_TA_UINT32: { uint32_t v = (uint32_t)js_dbl_to_int32(d); std::memcpy(p, &v, 4); break; }
    // The double is narrowed to float here. `load` widens it back, so the value that reads back
    // can differ from the value written, e.g. 0.1.
    case QOR_TA_FLOAT32: { float v = (float)d; std::memcpy(p, &v, 4); break; }
    default: std::memcpy(p, &d, 8); break;
    }
}

// The offset is in bytes from the start of the buffer. Elements are addressed by index times
// element size, widened to size_t so an index near 2^32 times 8 does not wrap. None of these
// checks bounds, so callers must keep i below length.
inline uint8_t* ta_data(JsTypedArrayObj* t) { return t->buffer->data + t->offset; }
inline double ta_load(JsTypedArrayObj* t, uint32_t i) { return load(t->ta, ta_data(t) + (size_t)i * kSize[t->ta]); }
inline void ta_store(JsTypedArrayObj* t, uint32_t i, double d) { store(t->ta, ta_data(t) + (size_t)i * kSize[t->ta], d); }

// ---- making objects ----

JsArrayBufferObj* buffer_alloc(double n, JsObject* proto) {
    // `!(n >= 0)` also rejects NaN. calloc is asked for at least one byte, so a zero-length buffer
    // still gets a non-null pointer and a null result means only a failed allocation; `len` stays
    // 0.
    if (!(n >= 0 && n <= kMaxByteLength)) qor_throw_range_error("Array buffer allocation failed");
    uint8_t* data = static_cast<uint8_t*>(std::calloc(n > 0 ? (size_t)n : 1, 1));
    if (!data) qor_throw_range_error("Array buffer allocation failed");
    // The returned buffer carries the reference its caller owns: `typed_new` drops it with
    // `obj_release` once the view has retained its own.
    JsArrayBufferObj* b = static_cast<JsArrayBufferObj*>(obj_alloc(sizeof(JsArrayBufferObj), K_ARRAY_BUFFER, proto));
    b->data = data;
    b->len = (size_t)n;
    return b;
}

// The view retains b, which is what keeps the buffer alive while any view exists. Bounds and
// offset alignment are not checked here: `ta_construct`, `tp_subarray` and `qor_typed_array_new`
// do that before calling.
JsTypedArrayObj* typed_alloc(uint8_t k, JsArrayBufferObj* b, size_t offset, uint32_t length, JsObject* proto) {
    JsTypedArrayObj* t = static_cast<JsTypedArrayObj*>(obj_alloc(sizeof(JsTypedArrayObj), K_TYPED_ARRAY, proto));
    cell_retain(b);
    t->buffer = b;
    t->offset = offset;
    t->length = length;
    t->ta = k;
    return t;
}

[[noreturn]] void throw_bad_length(double n) {
    std::string t = qor_number_to_std(n);
    qor_throw_range_error("Invalid typed array length: %s", t.c_str());
}

// A zero-filled typed array of n elements with its own buffer.
JsTypedArrayObj* typed_new(uint8_t k, double n, JsObject* proto) {
    // Three limits apply: a negative or NaN count, a byte size above 4 GiB, and a count that does
    // not fit the 32-bit `length` field. n is expected to be a whole number already, as `to_index`
    // produces.
    if (!(n >= 0) || n * kSize[k] > kMaxByteLength || n > 4294967295.0) throw_bad_length(n);
    JsArrayBufferObj* b = buffer_alloc(n * kSize[k], g_ab_proto);
    JsTypedArrayObj* t = typed_alloc(k, b, 0, (uint32_t)n, proto);
    // This drops the creation reference; the one `typed_alloc` took keeps the buffer alive as long
    // as the view.
    obj_release(b);
    return t;
}

JsTypedArrayObj* this_typed() {
    JsTypedArrayObj* t = as_typed(this_val());
    if (!t) qor_throw_type_error("this is not a typed array.");
    return t;
}

// TypedArraySpeciesCreate: a new typed array like `like` (its class when the program subclassed it),
// from the constructor arguments.
JsTypedArrayObj* species_create(JsTypedArrayObj* like, int argc, JsValue* argv) {
    // The default is the kind's own constructor. `constructor` and `Symbol.species` are read, both
    // observable to the program, only when the prototype is not the kind's own. An undefined
    // `constructor` or an undefined or null species keeps the default, and a non-object
    // `constructor` is a TypeError.
    Owned ctor(obj_clone(g_kind_ctor[like->ta]));
    if (like->proto != g_kind_proto[like->ta]) {
        Owned c(obj_get(like, ATOM_constructor, obj_value(like)));
        if (c.v.tag != JS_UNDEFINED) {
            if (!is_obj(c.v)) qor_throw_type_error("object.constructor is not an object");
            Owned s(js_get_atom(c.v, sym_atom(SYM_species)));
            if (s.v.tag != JS_UNDEFINED && s.v.tag != JS_NULL) {
                js_dispose_value(&ctor.v);
                ctor.v = s.take();
            }
        }
    }
    // Whatever the species constructor returns must be a typed array. When it was given a single
    // numeric length, the result must be at least that long, which lets callers write every index
    // below the requested length. `tp_subarray` passes three arguments, so the length check is
    // skipped for it.
    JsValue r = fn_construct(ctor.v, nullptr, argc, argv);
    if (!as_typed(r)) {
        js_dispose_value(&r);
        qor_throw_type_error("this is not a typed array.");
    }
    JsTypedArrayObj* t = static_cast<JsTypedArrayObj*>(r.as.obj);
    if (argc == 1 && argv[0].tag == JS_NUMBER && t->length < argv[0].as.num) {
        obj_release(t);
        qor_throw_type_error("TypedArray species constructor made a shorter array");
    }
    return t;
}

// On the fast path no JS-visible lookup or constructor call happens and the result is a fresh
// zero-filled array of the same kind.
JsTypedArrayObj* species_create_n(JsTypedArrayObj* like, uint32_t n) {
    if (like->proto == g_kind_proto[like->ta]) return typed_new(like->ta, n, g_kind_proto[like->ta]);
    JsValue len = js_mk_num(n);
    return species_create(like, 1, &len);
}

// ToIndex for lengths and offsets: a RangeError (through fail) when negative or too large.
template <class Fail>
double to_index(JsValue v, Fail fail) {
    // Undefined becomes 0. The upper bound is 2^53-1. `fail` receives the bad value and must
    // throw: if it returned, the out-of-range d would be returned to the caller.
    if (v.tag == JS_UNDEFINED) return 0;
    double d = to_integer(v);
    if (d < 0 || d > 9007199254740991.0) fail(d);
    return d;
}

// ---- ArrayBuffer ----

JsValue ab_call(int, JsValue*) { qor_throw_type_error("Constructor ArrayBuffer requires 'new'"); }

JsValue ab_hook(JsObject* proto, int argc, JsValue* argv) {
    // A negative length and a length above 4 GiB raise different messages. The prototype handed in
    // is kept, so a subclass of ArrayBuffer gets its own prototype.
    double n = to_index(arg(argc, argv, 0), [](double) { qor_throw_range_error("Invalid array buffer length"); });
    if (n > kMaxByteLength) qor_throw_range_error("Array buffer allocation failed");
    return obj_value(buffer_alloc(n, proto));
}

JsArrayBufferObj* this_buffer(const char* method) {
    JsArrayBufferObj* b = as_buffer(this_val());
    if (!b) throw_incompatible_receiver(method, this_val());
    return b;
}

JsValue ab_byte_length(int, JsValue*) { return js_mk_num((double)this_buffer("ArrayBuffer.prototype.byteLength")->len); }

// This resolves a slice-style index: a negative value counts back from len, and the result is
// clamped to [0, len]. With len 10, -3 gives 7, -20 gives 0 and 15 gives 10; undefined gives dflt.
double relative(JsValue v, double len, double dflt) {
    if (v.tag == JS_UNDEFINED) return dflt;
    double d = to_integer(v);
    if (d < 0) return std::max(len + d, 0.0);
    return std::min(d, len);
}

// The result is always a new buffer with the base prototype (no species lookup). An end before the
// start gives an empty buffer. With 8 bytes, slice(2, -2) copies bytes 2..5, i.e. 4 bytes.
JsValue ab_slice(int argc, JsValue* argv) {
    JsArrayBufferObj* b = this_buffer("ArrayBuffer.prototype.slice");
    double len = (double)b->len;
    double from = relative(arg(argc, argv, 0), len, 0);
    double to = relative(arg(argc, argv, 1), len, len);
    double n = std::max(to - from, 0.0);
    JsArrayBufferObj* r = buffer_alloc(n, g_ab_proto);
    if (n > 0) std::memcpy(r->data, b->data + (size_t)from, (size_t)n);
    return obj_value(r);
}

// This is true only for typed arrays and DataViews, not for a plain ArrayBuffer.
JsValue ab_is_view(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    return js_mk_bool(as_typed(v) || as_view(v));
}

// ---- typed array constructors ----

// The element values of an iterable or array-like, converted to numbers.
void numbers_of(JsValue src, std::vector<double>& out) {
    // When src has a Symbol.iterator method, its values are gathered through `qor_iterate`, each
    // cloned so it outlives the callback. They are converted only after iteration ends, and the
    // try releases every gathered value if a `to_number` call throws.
    Owned iter(js_get_atom(src, sym_atom(SYM_iterator)));
    if (iter.v.tag != JS_UNDEFINED && iter.v.tag != JS_NULL) {
        std::vector<JsValue> vals;
        qor_iterate(
            src,
            [](void* c, JsValue v) {
                static_cast<std::vector<JsValue>*>(c)->push_back(js_clone_value(v));
                return true;
            },
            &vals);
        try {
            for (JsValue v : vals) out.push_back(to_number(v));
        } catch (...) {
            qor_values_release(vals);
            throw;
        }
        qor_values_release(vals);
        return;
    }
    // An array-like is read as length then index by index, converting each value as it is read. A
    // length above 2^32-1 throws before any storage is reserved.
    uint64_t n = qor_length_of(src);
    if (n > 4294967295u) throw_bad_length((double)n);
    out.reserve((size_t)n);
    for (uint64_t i = 0; i < n; ++i) {
        Owned v(qor_get_index(src, (uint32_t)i));
        out.push_back(to_number(v.v));
    }
}

// The first argument picks one of four paths: a non-object is a length (undefined gives 0); an
// ArrayBuffer gives a view sharing it; a typed array is copied element by element; any other
// object is read as an iterable or array-like.
JsValue ta_construct(uint8_t k, JsObject* proto, int argc, JsValue* argv) {
    JsValue a0 = arg(argc, argv, 0);
    if (!is_obj(a0)) {
        double n = a0.tag == JS_UNDEFINED ? 0 : to_index(a0, [](double d) { throw_bad_length(d); });
        return obj_value(typed_new(k, n, proto));
    }
    size_t size = kSize[k];
    if (JsArrayBufferObj* b = as_buffer(a0)) {
        double off = to_index(arg(argc, argv, 1), [](double d) {
            std::string t = qor_number_to_std(d);
            qor_throw_range_error("Start offset %s is outside the bounds of the buffer", t.c_str());
        });
        // The byte offset must be a multiple of the element size, so `new Int32Array(buf, 2)`
        // throws.
        if (std::fmod(off, (double)size) != 0)
            qor_throw_range_error("start offset of %s should be a multiple of %zu", kName[k], size);
        double len;
        JsValue lv = arg(argc, argv, 2);
        // With no length, the whole remainder is used: the buffer's byte length must divide evenly
        // and the offset must not pass it. A 10-byte buffer as Int16 from offset 4 gives (10-4)/2
        // = 3 elements; as Int32 it throws even from offset 0, since 10 % 4 is 2.
        if (lv.tag == JS_UNDEFINED) {
            if (b->len % size)
                qor_throw_range_error("byte length of %s should be a multiple of %zu", kName[k], size);
            if (off > (double)b->len) {
                std::string t = qor_number_to_std(off);
                qor_throw_range_error("Start offset %s is outside the bounds of the buffer", t.c_str());
            }
            len = ((double)b->len - off) / (double)size;
        } else {
            len = to_index(lv, [](double d) { throw_bad_length(d); });
            if (off + len * (double)size > (double)b->len) throw_bad_length(len);
        }
        // The `length` field is 32 bits, so an element count above 2^32-1 is refused even when the
        // bytes would fit.
        if (len > 4294967295.0) throw_bad_length(len);
        return obj_value(typed_alloc(k, b, (size_t)off, (uint32_t)len, proto));
    }
    // The copy gets its own buffer and every element passes through a double and the target kind's
    // store, so a Float64 1.5 becomes 1 in an Int8Array and 300 becomes 255 in a
    // Uint8ClampedArray.
    if (JsTypedArrayObj* src = as_typed(a0)) {
        JsTypedArrayObj* t = typed_new(k, src->length, proto);
        for (uint32_t i = 0; i < src->length; ++i) ta_store(t, i, ta_load(src, i));
        return obj_value(t);
    }
    // All values are converted before the array is made, so a conversion that throws leaves no
    // partly filled array and the length equals the converted count.
    std::vector<double> vals;
    numbers_of(a0, vals);
    JsTypedArrayObj* t = typed_new(k, (double)vals.size(), proto);
    for (size_t i = 0; i < vals.size(); ++i) ta_store(t, (uint32_t)i, vals[i]);
    return obj_value(t);
}

// This is reached when a kind's constructor is called without `new`.
template <uint8_t K>
JsValue ta_call(int, JsValue*) {
    qor_throw_type_error("Constructor %s requires 'new'", kName[K]);
}

// One instantiation per kind fixes K. proto is passed through unchanged, so instances get the
// prototype the construction hands in.
template <uint8_t K>
JsValue ta_hook(JsObject* proto, int argc, JsValue* argv) {
    return ta_construct(K, proto, argc, argv);
}

JsValue typed_array_abstract(int, JsValue*) { qor_throw_type_error("Abstract class TypedArray not directly constructable"); }

// TypedArray.from(source, mapFn, thisArg) and TypedArray.of(...items), on `this` as the constructor.
JsValue make_with(JsValue ctor, const std::vector<double>& vals) {
    if (ctor.tag != JS_FUNCTION) qor_throw_type_error("this is not a constructor");
    JsValue len = js_mk_num((double)vals.size());
    JsValue r = fn_construct(ctor, nullptr, 1, &len);
    JsTypedArrayObj* t = as_typed(r);
    if (!t || t->length < vals.size()) {
        js_dispose_value(&r);
        qor_throw_type_error("this is not a typed array.");
    }
    for (size_t i = 0; i < vals.size(); ++i) ta_store(t, (uint32_t)i, vals[i]);
    return r;
}

JsValue ta_from(int argc, JsValue* argv) {
    JsValue src = arg(argc, argv, 0);
    JsValue fn = arg(argc, argv, 1);
    // mapFn is checked before the source, so a bad mapFn is reported even when the source is also
    // invalid.
    if (fn.tag != JS_UNDEFINED && fn.tag != JS_FUNCTION) {
        std::string d = describe_for_error(fn);
        qor_throw_type_error("%s is not a function", d.c_str());
    }
    if (src.tag == JS_UNDEFINED || src.tag == JS_NULL) qor_throw_type_error("Cannot convert undefined or null to object");
    std::vector<double> vals;
    // Without mapFn, values are converted as `numbers_of` reads them, through the boxed source.
    if (fn.tag != JS_FUNCTION) {
        Owned o(obj_value(to_object(src)));
        numbers_of(o.v, vals);
    } else {
        // the mapping function sees the source values themselves, before any conversion
        JsValue this_arg = arg(argc, argv, 2);
        // With mapFn, list is either a fresh array of the iterated values or the boxed source
        // itself as an array-like. Either way it is then read by length and index.
        Owned list(JsValue{});
        Owned iter(js_get_atom(src, sym_atom(SYM_iterator)));
        if (iter.v.tag != JS_UNDEFINED && iter.v.tag != JS_NULL) {
            list.v = arr_value(arr_alloc(0));
            qor_iterate(
                src,
                [](void* c, JsValue v) {
                    arr_push(static_cast<JsArray*>(static_cast<Owned*>(c)->v.as.obj), js_clone_value(v));
                    return true;
                },
                &list);
        } else {
            list.v = obj_value(to_object(src));
        }
        uint64_t n = qor_length_of(list.v);
        for (uint64_t i = 0; i < n; ++i) {
            Owned v(qor_get_index(list.v, (uint32_t)i));
            JsValue args[2] = {v.v, js_mk_num((double)i)};
            // The callback gets (value, index) with thisArg as `this`. Its result is converted,
            // not the source value, so from(['1', '2'], x => x + x) gives 11 and 22.
            Owned m(fn_call(fn, this_arg, 2, args));
            vals.push_back(to_number(m.v));
        }
    }
    // `this_val()` is the constructor, so Uint8Array.from(...) builds a Uint8Array and a subclass
    // builds the subclass.
    return make_with(this_val(), vals);
}

JsValue ta_of(int argc, JsValue* argv) {
    std::vector<double> vals;
    // Every argument is converted before construction, so a conversion that throws does so before
    // any array exists.
    for (int i = 0; i < argc; ++i) vals.push_back(to_number(argv[i]));
    return make_with(this_val(), vals);
}

// The species getter returns `this`, so each constructor, subclasses included, is its own species
// unless it overrides the getter.
JsValue ta_species(int, JsValue*) { return js_clone_value(this_val()); }

// ---- %TypedArray%.prototype ----

JsValue tp_buffer(int, JsValue*) { return obj_clone(this_typed()->buffer); }
// The byte length is not stored; it is derived as element count times element size.
JsValue tp_byte_length(int, JsValue*) {
    JsTypedArrayObj* t = this_typed();
    return js_mk_num((double)t->length * kSize[t->ta]);
}
JsValue tp_byte_offset(int, JsValue*) { return js_mk_num((double)this_typed()->offset); }
JsValue tp_length(int, JsValue*) { return js_mk_num(this_typed()->length); }
// When `this` is not a typed array this getter returns undefined instead of throwing, for example
// when it is read on %TypedArray%.prototype itself.
JsValue tp_to_string_tag(int, JsValue*) {
    JsTypedArrayObj* t = as_typed(this_val());
    return t ? str_js(kName[t->ta]) : JsValue();
}

// The offset is an element index into `this`. A negative offset, or source length plus offset
// beyond this length, is a RangeError before anything is written: with a target of length 4,
// copying 3 elements at offset 2 reaches 5 and throws.
JsValue tp_set(int argc, JsValue* argv) {
    JsTypedArrayObj* t = this_typed();
    JsValue src = arg(argc, argv, 0);
    double off = to_integer(arg(argc, argv, 1));
    if (off < 0) qor_throw_range_error("offset is out of bounds");
    if (JsTypedArrayObj* s = as_typed(src)) {
        if ((double)s->length + off > t->length) qor_throw_range_error("offset is out of bounds");
        // through a copy: the two may share a buffer
        std::vector<double> vals(s->length);
        // Every source element is read before the first write.
        for (uint32_t i = 0; i < s->length; ++i) vals[i] = ta_load(s, i);
        for (uint32_t i = 0; i < s->length; ++i) ta_store(t, (uint32_t)off + i, vals[i]);
        return JsValue();
    }
    // Any other source is boxed and read as an array-like. Its length is checked against the room
    // left before the first read, then each value is converted and stored in turn.
    Owned o(obj_value(to_object(src)));
    uint64_t n = qor_length_of(o.v);
    if ((double)n + off > t->length) qor_throw_range_error("offset is out of bounds");
    for (uint64_t i = 0; i < n; ++i) {
        Owned v(qor_get_index(o.v, (uint32_t)i));
        double d = to_number(v.v);
        if ((uint32_t)off + i < t->length) ta_store(t, (uint32_t)off + (uint32_t)i, d);
    }
    return JsValue();
}

// The result shares this buffer and copies nothing. An Int16Array at byte offset 4 with length 6,
// given subarray(1, -1), yields from 1 to 5, i.e. byte offset 4 + 1*2 = 6 and length 4. A subclass
// goes through its species with (buffer, byteOffset, length).
JsValue tp_subarray(int argc, JsValue* argv) {
    JsTypedArrayObj* t = this_typed();
    double len = t->length;
    double from = relative(arg(argc, argv, 0), len, 0);
    double to = relative(arg(argc, argv, 1), len, len);
    double n = std::max(to - from, 0.0);
    if (t->proto == g_kind_proto[t->ta])
        return obj_value(typed_alloc(t->ta, t->buffer, t->offset + (size_t)from * kSize[t->ta], (uint32_t)n, t->proto));
    JsValue args[3] = {obj_value(t->buffer), js_mk_num((double)t->offset + from * kSize[t->ta]), js_mk_num(n)};
    return obj_value(species_create(t, 3, args));
}

// Unlike subarray, slice copies into a new array. With length 5, slice(-2) resolves to from 3, to
// 5, giving 2 elements.
JsValue tp_slice(int argc, JsValue* argv) {
    JsTypedArrayObj* t = this_typed();
    double len = t->length;
    double from = relative(arg(argc, argv, 0), len, 0);
    double to = relative(arg(argc, argv, 1), len, len);
    uint32_t n = (uint32_t)std::max(to - from, 0.0);
    JsTypedArrayObj* r = species_create_n(t, n);
    // Elements pass through doubles, so a species result of another kind converts them with its
    // own store rules.
    for (uint32_t i = 0; i < n && (uint32_t)from + i < t->length; ++i) ta_store(r, i, ta_load(t, (uint32_t)from + i));
    return obj_value(r);
}

// The callback must be a function; undefined is refused too, with its description in the message.
JsValue callback_arg(int argc, JsValue* argv) {
    JsValue fn = arg(argc, argv, 0);
    if (fn.tag != JS_FUNCTION) {
        std::string d = describe_for_error(fn);
        qor_throw_type_error("%s is not a function", d.c_str());
    }
    return fn;
}

// keep holds an extra reference to t while program callbacks run. The result is made before the
// first call, with t's length. Each callback gets (value, index, array) with argument 1 as `this`,
// and its result is converted for the result's kind.
JsValue tp_map(int argc, JsValue* argv) {
    JsTypedArrayObj* t = this_typed();
    JsValue fn = callback_arg(argc, argv);
    Owned keep(obj_clone(t));
    JsTypedArrayObj* r = species_create_n(t, t->length);
    Owned out(obj_value(r));
    for (uint32_t i = 0; i < t->length; ++i) {
        JsValue args[3] = {js_mk_num(ta_load(t, i)), js_mk_num(i), obj_value(t)};
        Owned v(fn_call(fn, arg(argc, argv, 1), 3, args));
        double d = to_number(v.v);
        if (i < r->length) ta_store(r, i, d);
    }
    return out.take();
}

// The kept values are gathered as doubles, and the result is created only afterwards, sized to the
// count that passed the callback.
JsValue tp_filter(int argc, JsValue* argv) {
    JsTypedArrayObj* t = this_typed();
    JsValue fn = callback_arg(argc, argv);
    Owned keep(obj_clone(t));
    std::vector<double> kept;
    for (uint32_t i = 0; i < t->length; ++i) {
        double d = ta_load(t, i);
        JsValue args[3] = {js_mk_num(d), js_mk_num(i), obj_value(t)};
        Owned v(fn_call(fn, arg(argc, argv, 1), 3, args));
        if (js_truthy(v.v)) kept.push_back(d);
    }
    JsTypedArrayObj* r = species_create_n(t, (uint32_t)kept.size());
    for (size_t i = 0; i < kept.size(); ++i) ta_store(r, (uint32_t)i, kept[i]);
    return obj_value(r);
}

// Numbers ascending, -0 before +0, NaN last.
bool numeric_less(double a, double b) {
    if (a != a) return false;
    if (b != b) return true;
    if (a < b) return true;
    if (a > b) return false;
    return std::signbit(a) && !std::signbit(b);
}

// The elements are sorted in a copy and written back, and `this` is returned. A comparator is
// called with undefined `this`; a result below 0 puts a first, and NaN or a non-negative result
// does not.
JsValue tp_sort(int argc, JsValue* argv) {
    JsTypedArrayObj* t = this_typed();
    JsValue fn = arg(argc, argv, 0);
    if (fn.tag != JS_UNDEFINED && fn.tag != JS_FUNCTION)
        qor_throw_type_error("The comparison function must be either a function or undefined");
    std::vector<double> vals(t->length);
    for (uint32_t i = 0; i < t->length; ++i) vals[i] = ta_load(t, i);
    if (fn.tag == JS_UNDEFINED) {
        std::stable_sort(vals.begin(), vals.end(), numeric_less);
    } else {
        Owned keep(obj_clone(t));
        std::stable_sort(vals.begin(), vals.end(), [&](double a, double b) {
            JsValue args[2] = {js_mk_num(a), js_mk_num(b)};
            Owned r(fn_call(fn, JsValue(), 2, args));
            return to_number(r.v) < 0;
        });
    }
    for (uint32_t i = 0; i < t->length && i < vals.size(); ++i) ta_store(t, i, vals[i]);
    return obj_clone(t);
}

// ---- DataView ----

JsValue dv_call(int, JsValue*) { qor_throw_type_error("Constructor DataView requires 'new'"); }

// The first argument must be an ArrayBuffer and the offset at most its byte length. The length
// defaults to the rest: a 16-byte buffer from offset 4 gives 12 bytes, and an explicit length of
// 13 there throws. The buffer is retained like a typed array's.
JsValue dv_hook(JsObject* proto, int argc, JsValue* argv) {
    JsArrayBufferObj* b = as_buffer(arg(argc, argv, 0));
    if (!b) qor_throw_type_error("First argument to DataView constructor must be an ArrayBuffer");
    double off = to_index(arg(argc, argv, 1), [](double d) {
        std::string t = qor_number_to_std(d);
        qor_throw_range_error("Start offset %s is outside the bounds of the buffer", t.c_str());
    });
    if (off > (double)b->len) {
        std::string t = qor_number_to_std(off);
        qor_throw_range_error("Start offset %s is outside the bounds of the buffer", t.c_str());
    }
    double len = (double)b->len - off;
    JsValue lv = arg(argc, argv, 2);
    if (lv.tag != JS_UNDEFINED) {
        len = to_index(lv, [](double d) {
            std::string t = qor_number_to_std(d);
            qor_throw_range_error("Invalid DataView length %s", t.c_str());
        });
        if (off + len > (double)b->len) {
            std::string t = qor_number_to_std(len);
            qor_throw_range_error("Invalid DataView length %s", t.c_str());
        }
    }
    JsDataViewObj* v = static_cast<JsDataViewObj*>(obj_alloc(sizeof(JsDataViewObj), K_DATA_VIEW, proto));
    cell_retain(b);
    v->buffer = b;
    v->offset = (size_t)off;
    v->length = (size_t)len;
    return obj_value(v);
}

JsDataViewObj* this_view(const char* method) {
    JsDataViewObj* v = as_view(this_val());
    if (!v) throw_incompatible_receiver(method, this_val());
    return v;
}

JsValue dv_buffer(int, JsValue*) { return obj_clone(this_view("DataView.prototype.buffer")->buffer); }
JsValue dv_byte_length(int, JsValue*) { return js_mk_num((double)this_view("DataView.prototype.byteLength")->length); }
JsValue dv_byte_offset(int, JsValue*) { return js_mk_num((double)this_view("DataView.prototype.byteOffset")->offset); }

// The position is relative to the view's own offset, and the whole element must fit in the view:
// with 8 bytes, getInt32(4) reads bytes 4..7, while getInt32(5) would end at 9 and throws.
uint8_t* dv_at(JsDataViewObj* v, JsValue pos, size_t size) {
    double i = to_index(pos, [](double) { qor_throw_range_error("Offset is outside the bounds of the DataView"); });
    if (i + (double)size > (double)v->length) qor_throw_range_error("Offset is outside the bounds of the DataView");
    return v->buffer->data + v->offset + (size_t)i;
}

// Bytes are copied out and reversed unless littleEndian is truthy, so the default is big-endian on
// a little-endian host. Bytes 01 02 read by getUint16(0) become 02 01 and load as 258;
// getUint16(0, true) gives 513.
template <uint8_t K>
JsValue dv_get(int argc, JsValue* argv) {
    JsDataViewObj* v = this_view("DataView.prototype.get");
    uint8_t* p = dv_at(v, arg(argc, argv, 0), kSize[K]);
    uint8_t bytes[8];
    std::memcpy(bytes, p, kSize[K]);
    if (!js_truthy(arg(argc, argv, 1))) std::reverse(bytes, bytes + kSize[K]);
    return js_mk_num(load(K, bytes));
}

// The value is converted before the position is checked, so its conversion runs even when the
// offset then fails. It is encoded into a local buffer, byte-swapped like `dv_get`, then copied
// in.
template <uint8_t K>
JsValue dv_set(int argc, JsValue* argv) {
    JsDataViewObj* v = this_view("DataView.prototype.set");
    double d = to_number(arg(argc, argv, 1));
    uint8_t* p = dv_at(v, arg(argc, argv, 0), kSize[K]);
    uint8_t bytes[8];
    store(K, bytes, d);
    if (!js_truthy(arg(argc, argv, 2))) std::reverse(bytes, bytes + kSize[K]);
    std::memcpy(p, bytes, kSize[K]);
    return JsValue();
}

// This needs `g_ta_proto` set. The kind's prototype inherits %TypedArray%.prototype, and the
// constructor's own prototype is set to base, so from, of and Symbol.species are inherited rather
// than copied. BYTES_PER_ELEMENT goes on both constructor and prototype.
template <uint8_t K>
void init_kind(JsFunction* base, JsNativeFn call, JsCtorHook hook) {
    JsObject* proto = obj_new_plain(g_ta_proto);
    JsFunction* ctor = make_ctor(kName[K], 3, call, hook, QOR_PROTO_OBJECT, nullptr);
    immortalize(proto);
    proto->extra |= OF_IS_PROTO;
    ctor->prototype = obj_clone(proto);
    obj_define(proto, ATOM_constructor, obj_clone(ctor), QOR_PROP_HIDDEN);
    obj_set_proto(ctor, base, false);
    define_value(ctor, "BYTES_PER_ELEMENT", js_mk_num(kSize[K]), 0);
    define_value(proto, "BYTES_PER_ELEMENT", js_mk_num(kSize[K]), 0);
    g_kind_proto[K] = proto;
    g_kind_ctor[K] = ctor;
    register_global(kName[K], obj_value(ctor), kGlobalId[K]);
}

} // namespace

// ---- element access from the object layer ----

bool typed_get_index(JsObject* o, uint32_t i, JsValue* out) {
    // o is cast without a kind check, so callers must pass a typed array. An out-of-range index
    // returns false and leaves out untouched, leaving the caller to treat the element as absent.
    JsTypedArrayObj* t = static_cast<JsTypedArrayObj*>(o);
    if (i >= t->length) return false;
    *out = js_mk_num(ta_load(t, i));
    return true;
}

// v is consumed: it is disposed both after conversion and when conversion throws. A non-number is
// converted even when i is out of range, so its side effects still happen before the write is
// dropped.
void typed_set_index(JsObject* o, uint32_t i, JsValue v) {
    JsTypedArrayObj* t = static_cast<JsTypedArrayObj*>(o);
    double d;
    try {
        d = v.tag == JS_NUMBER ? v.as.num : to_number(v);
    } catch (...) {
        js_dispose_value(&v);
        throw;
    }
    js_dispose_value(&v);
    if (i < t->length) ta_store(t, i, d);
}

uint32_t typed_length(JsObject* o) { return static_cast<JsTypedArrayObj*>(o)->length; }

// Only the bytes are freed, and data is left null.
void array_buffer_free(JsArrayBufferObj* b) {
    std::free(b->data);
    b->data = nullptr;
}

// ---- the interface of the Node layer ----

JsValue qor_array_buffer_new(size_t n) {
    // `rt_ensure_init` is called first so `g_ab_proto` exists. A size of 0 gives an empty buffer.
    rt_ensure_init();
    return obj_value(buffer_alloc((double)n, g_ab_proto));
}

// For a non-buffer this returns null and leaves n unset.
uint8_t* qor_array_buffer_data(JsValue v, size_t* n) {
    JsArrayBufferObj* b = as_buffer(v);
    if (!b) return nullptr;
    *n = b->len;
    return b->data;
}

// Bounds and the 32-bit count are checked; offset alignment is not. Every failure, including a
// non-buffer argument, raises the bad-length RangeError. A non-object proto falls back to the
// kind's own prototype.
JsValue qor_typed_array_new(QorTypedKind k, JsValue buffer, size_t byte_offset, size_t length, JsValue proto) {
    rt_ensure_init();
    JsArrayBufferObj* b = as_buffer(buffer);
    if (!b || byte_offset + length * kSize[k] > b->len || length > 4294967295u) throw_bad_length((double)length);
    return obj_value(typed_alloc(k, b, byte_offset, (uint32_t)length, is_obj(proto) ? proto.as.obj : g_kind_proto[k]));
}

// byte_len is in bytes and must be non-null; kind may be null. A DataView is reported as Uint8
// data over its window.
uint8_t* qor_typed_array_data(JsValue v, size_t* byte_len, QorTypedKind* kind) {
    if (JsTypedArrayObj* t = as_typed(v)) {
        *byte_len = (size_t)t->length * kSize[t->ta];
        if (kind) *kind = (QorTypedKind)t->ta;
        return ta_data(t);
    }
    if (JsDataViewObj* d = as_view(v)) {
        *byte_len = d->length;
        if (kind) *kind = QOR_TA_UINT8;
        return d->buffer->data + d->offset;
    }
    return nullptr;
}

// For values that are neither a typed array nor a DataView, this returns undefined.
JsValue qor_typed_array_buffer(JsValue v) {
    if (JsTypedArrayObj* t = as_typed(v)) return obj_value(t->buffer);
    if (JsDataViewObj* d = as_view(v)) return obj_value(d->buffer);
    return JsValue();
}

// For other values this returns 0, the same as a view at offset 0.
size_t qor_typed_array_offset(JsValue v) {
    if (JsTypedArrayObj* t = as_typed(v)) return t->offset;
    if (JsDataViewObj* d = as_view(v)) return d->offset;
    return 0;
}

const char* qor_typed_kind_name(QorTypedKind k) { return kName[k]; }
size_t qor_typed_array_element_size(QorTypedKind k) { return kSize[k]; }

// The order matters: `init_kind` needs `g_ta_proto` and the %TypedArray% constructor, so
// ArrayBuffer and %TypedArray% come before the nine kinds, and DataView comes last.
void init_typed_arrays() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);

    JsObject* abp = obj_new_plain(op);
    g_ab_proto = abp;
    JsFunction* ab = make_ctor("ArrayBuffer", 1, ab_call, ab_hook, QOR_PROTO_ARRAY_BUFFER, abp);
    static const MethodDef ab_statics[] = {{"isView", ab_is_view, 1}, {nullptr, nullptr, 0}};
    define_methods(ab, ab_statics);
    define_getter(abp, "byteLength", ab_byte_length);
    static const MethodDef ab_methods[] = {{"slice", ab_slice, 2}, {nullptr, nullptr, 0}};
    define_methods(abp, ab_methods);
    obj_define(abp, sym_atom(SYM_toStringTag), str_js("ArrayBuffer"), QOR_PROP_CONFIGURABLE);
    register_global("ArrayBuffer", obj_value(ab), QOR_G_ArrayBuffer);

    // %TypedArray% and its prototype: what the nine constructors share
    JsObject* tap = obj_new_plain(op);
    g_ta_proto = tap;
    // %TypedArray% is not registered as a global here. Its hook is null and calling it always
    // throws, so it is reached through the nine constructors' prototype chains.
    JsFunction* ta = make_ctor("TypedArray", 0, typed_array_abstract, nullptr, QOR_PROTO_TYPED_ARRAY, tap);
    static const MethodDef ta_statics[] = {{"from", ta_from, 1}, {"of", ta_of, 0}, {nullptr, nullptr, 0}};
    define_methods(ta, ta_statics);
    // Symbol.species is a getter with no setter. immortalize keeps the getter function alive.
    JsFunction* species = fn_new_native(ta_species, atom_of_cstr("get [Symbol.species]", 20), 0, false);
    immortalize(species);
    obj_define_accessor(ta, sym_atom(SYM_species), obj_value(species), JsValue(), QOR_PROP_CONFIGURABLE);
    define_getter(tap, "buffer", tp_buffer);
    define_getter(tap, "byteLength", tp_byte_length);
    define_getter(tap, "byteOffset", tp_byte_offset);
    define_getter(tap, "length", tp_length);
    JsFunction* tag = fn_new_native(tp_to_string_tag, atom_of_cstr("get [Symbol.toStringTag]", 24), 0, false);
    immortalize(tag);
    obj_define_accessor(tap, sym_atom(SYM_toStringTag), obj_value(tag), JsValue(), QOR_PROP_CONFIGURABLE);
    static const MethodDef ta_methods[] = {
        {"set", tp_set, 1},           {"subarray", tp_subarray, 2}, {"slice", tp_slice, 2},
        {"map", tp_map, 1},           {"filter", tp_filter, 1},     {"sort", tp_sort, 1},
        {nullptr, nullptr, 0},
    };
    define_methods(tap, ta_methods);
    // the generic array-like walkers of Array.prototype serve typed arrays unchanged
    JsObject* ap = proto_obj(QOR_PROTO_ARRAY);
    // Each listed Array.prototype function found is put on %TypedArray%.prototype as the same
    // function value, hidden; a name missing from Array.prototype is skipped.
    for (const char* name : {"at", "copyWithin", "entries", "every", "fill", "find", "findIndex", "findLast",
                             "findLastIndex", "forEach", "includes", "indexOf", "join", "keys", "lastIndexOf",
                             "reduce", "reduceRight", "reverse", "some", "toLocaleString", "toString", "values"}) {
        JsAtom key = atom_of_cstr(name, std::strlen(name));
        int32_t s = prop_find(ap, key);
        if (s >= 0) obj_define(tap, key, js_clone_value(prop_vals(ap)[s]), QOR_PROP_HIDDEN);
    }
    // This must follow the copy loop. Symbol.iterator becomes the very function `values` holds,
    // and if `values` was not found neither is defined.
    int32_t values = prop_find(tap, atom_of_cstr("values", 6));
    if (values >= 0) obj_define(tap, sym_atom(SYM_iterator), js_clone_value(prop_vals(tap)[values]), QOR_PROP_HIDDEN);

    // In each line, the template argument, the `ta_call` instantiation and the `ta_hook`
    // instantiation must name the same kind.
    init_kind<QOR_TA_INT8>(ta, ta_call<QOR_TA_INT8>, ta_hook<QOR_TA_INT8>);
    init_kind<QOR_TA_UINT8>(ta, ta_call<QOR_TA_UINT8>, ta_hook<QOR_TA_UINT8>);
    init_kind<QOR_TA_UINT8C>(ta, ta_call<QOR_TA_UINT8C>, ta_hook<QOR_TA_UINT8C>);
    init_kind<QOR_TA_INT16>(ta, ta_call<QOR_TA_INT16>, ta_hook<QOR_TA_INT16>);
    init_kind<QOR_TA_UINT16>(ta, ta_call<QOR_TA_UINT16>, ta_hook<QOR_TA_UINT16>);
    init_kind<QOR_TA_INT32>(ta, ta_call<QOR_TA_INT32>, ta_hook<QOR_TA_INT32>);
    init_kind<QOR_TA_UINT32>(ta, ta_call<QOR_TA_UINT32>, ta_hook<QOR_TA_UINT32>);
    init_kind<QOR_TA_FLOAT32>(ta, ta_call<QOR_TA_FLOAT32>, ta_hook<QOR_TA_FLOAT32>);
    init_kind<QOR_TA_FLOAT64>(ta, ta_call<QOR_TA_FLOAT64>, ta_hook<QOR_TA_FLOAT64>);

    JsObject* dvp = obj_new_plain(op);
    g_dv_proto = dvp;
    JsFunction* dv = make_ctor("DataView", 1, dv_call, dv_hook, QOR_PROTO_DATA_VIEW, dvp);
    define_getter(dvp, "buffer", dv_buffer);
    define_getter(dvp, "byteLength", dv_byte_length);
    define_getter(dvp, "byteOffset", dv_byte_offset);
    // There is one get/set pair per kind except Uint8Clamped, which has none; each instantiation
    // fixes the width and the conversion through K.
    static const MethodDef dv_methods[] = {
        {"getInt8", dv_get<QOR_TA_INT8>, 1},         {"setInt8", dv_set<QOR_TA_INT8>, 2},
        {"getUint8", dv_get<QOR_TA_UINT8>, 1},       {"setUint8", dv_set<QOR_TA_UINT8>, 2},
        {"getInt16", dv_get<QOR_TA_INT16>, 1},       {"setInt16", dv_set<QOR_TA_INT16>, 2},
        {"getUint16", dv_get<QOR_TA_UINT16>, 1},     {"setUint16", dv_set<QOR_TA_UINT16>, 2},
        {"getInt32", dv_get<QOR_TA_INT32>, 1},       {"setInt32", dv_set<QOR_TA_INT32>, 2},
        {"getUint32", dv_get<QOR_TA_UINT32>, 1},     {"setUint32", dv_set<QOR_TA_UINT32>, 2},
        {"getFloat32", dv_get<QOR_TA_FLOAT32>, 1},   {"setFloat32", dv_set<QOR_TA_FLOAT32>, 2},
        {"getFloat64", dv_get<QOR_TA_FLOAT64>, 1},   {"setFloat64", dv_set<QOR_TA_FLOAT64>, 2},
        {nullptr, nullptr, 0},
    };
    define_methods(dvp, dv_methods);
    obj_define(dvp, sym_atom(SYM_toStringTag), str_js("DataView"), QOR_PROP_CONFIGURABLE);
    register_global("DataView", obj_value(dv), QOR_G_DataView);
}
