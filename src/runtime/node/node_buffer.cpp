// Buffer: byte arrays as host objects (indexable, with `length`), the encodings (utf8, hex, base64,
// base64url, latin1/binary, ascii, utf16le/ucs2), Buffer.from/alloc/concat/isBuffer/byteLength/compare,
// and the usual methods (toString, slice/subarray sharing memory, equals, write, fill, copy, indexOf,
// toJSON, read/write of integers and floats). util.inspect shows <Buffer 68 69>.
#include "node_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Hold = QorHold;

// A Buffer is a Uint8Array (over an ArrayBuffer, shared by its slices) whose prototype is
// Buffer.prototype, which inherits Uint8Array.prototype. The methods below take any Uint8Array as `this`.
struct View {
    // The ArrayBuffer that backs the view; slices share it, so writes through one view show in
    // every other view over the same range.
    JsValue buffer;           // the ArrayBuffer (borrowed)
    // Offset of the view's first byte within buffer; p_slice adds it so that a slice of a slice
    // still points at the right place.
    size_t off = 0;           // byte offset in it
    // Length of the view in bytes. It stays 0 when view_of fails, which buffer_arg and b_concat
    // rely on.
    size_t len = 0;
    // Points at the view's first byte (offset already applied), so callers index it from 0 to
    // len-1.
    uint8_t* bytes = nullptr;
};

// The Buffer constructor, created once by ensure_buffer_class. While its tag is undefined, the
// class has not been built yet.
JsValue g_buffer_ctor;
// Buffer.prototype; every Buffer made by wrap gets it as its prototype.
JsValue g_buffer_proto;

void ensure_buffer_class();

// A Buffer over len bytes of an ArrayBuffer from off.
JsValue wrap(JsValue buffer, size_t off, size_t len) {
    // The class is built lazily here, so any path that makes a Buffer gets the prototype set up
    // first.
    ensure_buffer_class();
    return qor_typed_array_new(QOR_TA_UINT8, buffer, off, len, g_buffer_proto);
}

JsValue new_buffer(size_t n) {
    // The Hold releases this function's reference to the new ArrayBuffer once the typed array over
    // it exists.
    Hold ab(qor_array_buffer_new(n));
    return wrap(ab.v, 0, n);
}

// The bytes of a Uint8Array (a Buffer or not).
bool view_of(JsValue v, View* out) {
    // Fails unless v is a typed array of kind UINT8 with data, so Int16Array, DataView and plain
    // ArrayBuffers all return false.
    size_t n = 0;
    QorTypedKind k;
    uint8_t* p = qor_typed_array_data(v, &n, &k);
    if (!p || k != QOR_TA_UINT8 || qor_kind(v) != QOR_KIND_TYPED_ARRAY) return false;
    *out = View{qor_typed_array_buffer(v), qor_typed_array_offset(v), n, p};
    return true;
}

// Returns null for anything that is not a Uint8Array, Buffer or not.
uint8_t* data_of(JsValue v) {
    View view;
    return view_of(v, &view) ? view.bytes : nullptr;
}

// Used by every prototype method: `this` may be any Uint8Array, and anything else throws a
// TypeError.
View this_view() {
    View v;
    if (!view_of(qor_this(), &v)) qor_throw_type_error("argument must be a buffer");
    return v;
}

// ---- encodings ------------------------------------------------------------------------------------------

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Only the last two characters differ from the standard alphabet.
const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Accepts both alphabets at once: '+' and '-' both map to 62, '/' and '_' both map to 63. A single
// decoder therefore reads base64 and base64url alike. Any other character gives -1.
int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Takes a UTF-16 code unit so that characters from qor_str_to_utf16 can be passed in directly.
// Non-hex characters give -1.
int hex_value(uint16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Packs each 3 input bytes into 24 bits and emits four 6-bit symbols. Example: "hi" (0x68 0x69)
// has 2 leftover bytes, v = 0x686900, and the symbols are 26, 6, 36 ('a', 'G', 'k'), giving "aGk="
// in base64 or "aGk" in base64url.
std::string base64_encode(const uint8_t* p, size_t n, bool url) {
    const char* alpha = url ? kB64Url : kB64;
    std::string out;
    // Room for the padded length: every started group of 3 bytes becomes 4 characters.
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    // The full groups. The loop stops while 0 to 2 bytes are still left for the tail below.
    for (; i + 2 < n; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        out += alpha[v >> 18];
        out += alpha[(v >> 12) & 63];
        out += alpha[(v >> 6) & 63];
        out += alpha[v & 63];
    }
    // Tail of 1 or 2 bytes. One byte 0x68 gives "aA==". Two bytes give three symbols plus one '='.
    // The url form never pads.
    if (i < n) {
        uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0);
        out += alpha[v >> 18];
        out += alpha[(v >> 12) & 63];
        if (i + 1 < n) out += alpha[(v >> 6) & 63];
        else if (!url) out += '=';
        if (!url) out += '=';
    }
    return out;
}

// Shifts 6 bits per symbol into acc and emits a byte each time 8 or more bits are pending.
// Example: "aG" gives 26 then 6, so 12 bits are pending; (acc >> 4) & 0xFF = 0x68 is emitted and 4
// bits remain.
std::string base64_decode(const std::u16string& s) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char16_t c : s) {
        // Decoding stops at the first '=', so anything after padding is ignored.
        if (c == '=') break;
        int v = c < 128 ? b64_value((unsigned char)c) : -1;
        // Characters outside both alphabets (whitespace, non-ASCII) are skipped rather than
        // rejected.
        if (v < 0) continue;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Only the low 8 bits matter. Older bits shifted out of the 32-bit acc never reach the
            // output because at most 7 bits stay pending.
            out += (char)((acc >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace

// Matching is case-insensitive, so "UTF8" and "Hex" are accepted. Undefined or null selects dflt.
// A non-string, or an unknown name, gives QOR_ENC_INVALID.
QorEncoding qor_encoding_of(JsValue v, QorEncoding dflt) {
    if (v.tag == JS_UNDEFINED || v.tag == JS_NULL) return dflt;
    if (v.tag != JS_STRING) return QOR_ENC_INVALID;
    std::string e = qor_str_to_utf8(v);
    for (char& c : e) c = (char)std::tolower((unsigned char)c);
    if (e == "utf8" || e == "utf-8") return QOR_ENC_UTF8;
    if (e == "hex") return QOR_ENC_HEX;
    if (e == "base64") return QOR_ENC_BASE64;
    if (e == "base64url") return QOR_ENC_BASE64URL;
    if (e == "latin1" || e == "binary") return QOR_ENC_LATIN1;
    if (e == "ascii") return QOR_ENC_ASCII;
    if (e == "utf16le" || e == "utf-16le" || e == "ucs2" || e == "ucs-2") return QOR_ENC_UTF16LE;
    return QOR_ENC_INVALID;
}

// Same as qor_encoding_of, but an invalid encoding throws ERR_UNKNOWN_ENCODING. Strings are shown
// raw in the message and other values through inspect.
QorEncoding qor_encoding_checked(JsValue v, QorEncoding dflt) {
    QorEncoding e = qor_encoding_of(v, dflt);
    if (e == QOR_ENC_INVALID) {
        std::string shown = v.tag == JS_STRING ? qor_str_to_utf8(v) : qor_inspect(v, QorInspectOptions());
        qor_node_throw(QOR_TYPE_ERROR, "ERR_UNKNOWN_ENCODING", "Unknown encoding: " + shown);
    }
    return e;
}

// Turns a JS string into bytes under enc. Every encoding except UTF-8 works on UTF-16 code units.
std::string qor_bytes_encode(JsValue str, QorEncoding enc) {
    if (enc == QOR_ENC_UTF8) return qor_str_to_utf8(str);
    std::u16string u = qor_str_to_utf16(str);
    std::string out;
    switch (enc) {
    // Both keep only the low byte of each code unit, so U+0100 becomes 0x00. ascii is encoded
    // exactly like latin1 here.
    case QOR_ENC_LATIN1:
    case QOR_ENC_ASCII:
        out.reserve(u.size());
        for (char16_t c : u) out += (char)(c & 0xFF);
        break;
    // Two bytes per code unit, low byte first, so "A" becomes 41 00.
    case QOR_ENC_UTF16LE:
        for (char16_t c : u) {
            out += (char)(c & 0xFF);
            out += (char)(c >> 8);
        }
        break;
    // Reads pairs of characters. It stops at the first pair that is not valid hex, and an odd
    // trailing character is dropped: "abc" gives the single byte 0xab, and "zz12" gives nothing.
    case QOR_ENC_HEX:
        for (size_t i = 0; i + 1 < u.size(); i += 2) {
            int hi = hex_value(u[i]), lo = hex_value(u[i + 1]);
            if (hi < 0 || lo < 0) break;
            out += (char)(hi << 4 | lo);
        }
        break;
    case QOR_ENC_BASE64:
    case QOR_ENC_BASE64URL: out = base64_decode(u); break;
    // Any other encoding value falls back to UTF-8.
    default: out = qor_str_to_utf8(str); break;
    }
    return out;
}

// Inverse of qor_bytes_encode: turns n bytes at p into a JS string.
JsValue qor_bytes_decode(const uint8_t* p, size_t n, QorEncoding enc) {
    switch (enc) {
    case QOR_ENC_LATIN1: return qor_str_latin1(p, n);
    case QOR_ENC_ASCII: {
        std::string a(reinterpret_cast<const char*>(p), n);
        // Clears the high bit of each byte, so 0xE9 reads as 0x69 ('i').
        for (char& c : a) c = (char)(c & 0x7F);
        return qor_str_latin1(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    }
    case QOR_ENC_HEX: {
        // Always lowercase: the bytes 0xAB 0x01 become "ab01".
        static const char kHex[] = "0123456789abcdef";
        std::string h;
        h.reserve(n * 2);
        for (size_t i = 0; i < n; ++i) {
            h += kHex[p[i] >> 4];
            h += kHex[p[i] & 15];
        }
        return qor_str_latin1(reinterpret_cast<const uint8_t*>(h.data()), h.size());
    }
    case QOR_ENC_BASE64:
    case QOR_ENC_BASE64URL: {
        std::string b = base64_encode(p, n, enc == QOR_ENC_BASE64URL);
        return qor_str_latin1(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    }
    case QOR_ENC_UTF16LE: {
        // Builds n/2 code units, so an odd final byte is ignored.
        std::vector<uint16_t> u(n / 2);
        for (size_t i = 0; i < u.size(); ++i) u[i] = (uint16_t)(p[2 * i] | p[2 * i + 1] << 8);
        return qor_str_utf16(u.data(), u.size());
    }
    default: return qor_str_utf8(reinterpret_cast<const char*>(p), n);
    }
}

// Copies the bytes into a fresh ArrayBuffer. The copy is skipped for n == 0, so data may then be
// null.
JsValue qor_buffer_from_bytes(const void* data, size_t n) {
    JsValue b = new_buffer(n);
    if (n) std::memcpy(data_of(b), data, n);
    return b;
}

JsValue qor_buffer_alloc(size_t n) { return new_buffer(n); }

// No kind check is made here, unlike view_of.
uint8_t* qor_buffer_data(JsValue v, size_t* n) { return qor_typed_array_data(v, n, nullptr); }

// True for any Uint8Array, not only Buffers. Buffer.isBuffer adds an instanceof check on top of
// this.
bool qor_is_buffer(JsValue v) {
    View view;
    return view_of(v, &view);
}

namespace {

// ---- argument checks ------------------------------------------------------------------------------------

[[noreturn]] void throw_out_of_range(const char* name, const std::string& range, JsValue received) {
    // Numbers are printed as numbers and other values through inspect, so that the message ends
    // with, for example, "Received -1".
    std::string r = received.tag == JS_NUMBER ? qor_number_to_std(received.as.num) : qor_inspect(received, QorInspectOptions());
    qor_node_throw(QOR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                   std::string("The value of \"") + name + "\" is out of range. It must be " + range + ". Received " + r);
}

// 2^32, the largest size accepted by size_arg. It is also exported as kMaxLength and
// constants.MAX_LENGTH.
const double kMaxLength = 4294967296.0;

// Requires a number in [0, 2^32]. NaN fails because the comparison is negated. Fractions are
// truncated by the cast, so 3.7 gives 3.
size_t size_arg(JsValue v) {
    if (v.tag != JS_NUMBER) qor_node_throw_arg_type("size", "of type number", v);
    if (!(v.as.num >= 0 && v.as.num <= kMaxLength)) throw_out_of_range("size", ">= 0 && <= 4294967296", v);
    return (size_t)v.as.num;
}

// Clamps a relative index as slice() does.
size_t clamp_index(JsValue v, size_t len, size_t dflt) {
    if (v.tag == JS_UNDEFINED) return dflt;
    double d = qor_to_integer(v);
    if (d < 0) d += (double)len;
    if (d < 0) d = 0;
    if (d > (double)len) d = (double)len;
    return (size_t)d;
}

// Bytes of what Buffer.from / fill / indexOf / write accept.
std::string bytes_from_value(JsValue value, JsValue encoding) {
    View view;
    if (view_of(value, &view)) return std::string(reinterpret_cast<char*>(view.bytes), view.len);
    if (value.tag == JS_STRING) return qor_bytes_encode(value, qor_encoding_checked(encoding));
    std::vector<JsValue> items;
    qor_array_like_to_vector(value, items);
    std::string out(items.size(), '\0');
    for (size_t i = 0; i < items.size(); ++i) {
        double d = qor_to_number(items[i]);
        // Each element becomes its integer value modulo 256. 257 gives 1, 1.9 gives 1, and -1
        // gives fmod = -1, which is 255 as a byte. NaN and Infinity give 0.
        out[i] = (char)(std::isfinite(d) ? (uint8_t)(int64_t)std::fmod(std::trunc(d), 256.0) : 0);
    }
    // Releases the references that qor_array_like_to_vector placed in items.
    qor_values_release(items);
    return out;
}

// For strings, the second argument is the encoding. For ArrayBuffers, it is the byte offset, and
// the third argument is the length.
JsValue buffer_from(JsValue value, JsValue enc_or_offset, JsValue length) {
    if (value.tag == JS_STRING) {
        std::string b = qor_bytes_encode(value, qor_encoding_checked(enc_or_offset));
        return qor_buffer_from_bytes(b.data(), b.size());
    }
    View view;
    // A view is copied, not shared, so later writes to the source do not show through.
    if (view_of(value, &view)) return qor_buffer_from_bytes(view.bytes, view.len);
    size_t ab_len = 0;
    if (qor_array_buffer_data(value, &ab_len)) {
        // shares the ArrayBuffer's memory
        double off = enc_or_offset.tag == JS_UNDEFINED ? 0 : qor_to_number(enc_or_offset);
        // NaN offsets (NaN != NaN) become 0.
        if (off != off) off = 0;
        off = std::trunc(off);
        // Bytes available after the offset. Example: a 10-byte ArrayBuffer with offset 4 gives max
        // 6. A length of 3 wraps bytes 4 to 6, and a length of 7 throws.
        double max = (double)ab_len - off;
        if (max < 0) qor_node_throw(QOR_RANGE_ERROR, "ERR_BUFFER_OUT_OF_BOUNDS", "\"offset\" is outside of buffer bounds");
        double len = max;
        if (length.tag != JS_UNDEFINED) {
            len = qor_to_number(length);
            if (len > 0) {
                if (len > max) qor_node_throw(QOR_RANGE_ERROR, "ERR_BUFFER_OUT_OF_BOUNDS", "\"length\" is outside of buffer bounds");
                len = std::trunc(len);
            } else {
                // Lengths of 0, below 0 or NaN (the test len > 0 fails) produce an empty Buffer.
                len = 0;
            }
        }
        return wrap(value, (size_t)off, (size_t)len);
    }
    // Functions are excluded even though they are objects with a length property.
    if (qor_is_object(value) && !qor_is_callable(value)) {
        if (qor_is_array(value) || qor_has(value, qor_atom("length"))) {
            std::string b = bytes_from_value(value, JsValue());
            return qor_buffer_from_bytes(b.data(), b.size());
        }
        // Accepts the {type: "Buffer", data: [...]} shape that toJSON produces, so JSON output can
        // be turned back into a Buffer.
        Hold type(qor_get(value, "type"));
        Hold data(qor_get(value, "data"));
        if (type.v.tag == JS_STRING && qor_str_equals(type.v, "Buffer") && qor_is_array(data.v)) {
            std::string b = bytes_from_value(data.v, JsValue());
            return qor_buffer_from_bytes(b.data(), b.size());
        }
        // As a last resort, an object whose primitive value is a string is handled as that string,
        // with the same encoding argument.
        Hold prim(qor_to_primitive(value, 2));
        if (prim.v.tag == JS_STRING) return buffer_from(prim.v, enc_or_offset, length);
    }
    qor_node_throw_arg_type("first argument",
                            "of type string or an instance of Buffer, ArrayBuffer, or Array or an Array-like Object",
                            value);
}

// ---- statics ----------------------------------------------------------------------------------------------

JsValue b_from(int argc, JsValue* argv) {
    // Missing arguments arrive as undefined through qor_node_arg.
    return buffer_from(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), qor_node_arg(argc, argv, 2));
}

// Numbers, booleans and undefined fill with a single byte: 257 gives 0x01, -1 gives 0xFF, and
// undefined gives 0. Other values become a byte pattern that repeats across the range.
void fill_bytes(uint8_t* p, size_t n, JsValue value, JsValue encoding) {
    if (n == 0) return;
    if (value.tag == JS_NUMBER || value.tag == JS_BOOL || value.tag == JS_UNDEFINED) {
        double d = value.tag == JS_UNDEFINED ? 0 : js_to_num(value);
        std::memset(p, std::isfinite(d) ? (int)((int64_t)std::trunc(d) & 0xFF) : 0, n);
        return;
    }
    std::string pattern = bytes_from_value(value, encoding);
    // An empty pattern, such as the string "", zero-fills instead of leaving the bytes unchanged.
    if (pattern.empty()) {
        std::memset(p, 0, n);
        return;
    }
    // The pattern wraps around: "ab" over 5 bytes gives "ababa", and a pattern longer than n is
    // cut off.
    for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)pattern[i % pattern.size()];
}

JsValue b_alloc(int argc, JsValue* argv) {
    size_t n = size_arg(qor_node_arg(argc, argv, 0));
    JsValue b = new_buffer(n);
    JsValue fill = qor_node_arg(argc, argv, 1);
    // A fill of undefined or the number 0 skips fill_bytes and leaves the bytes exactly as
    // new_buffer created them.
    if (fill.tag != JS_UNDEFINED && !(fill.tag == JS_NUMBER && fill.as.num == 0)) {
        try {
            fill_bytes(data_of(b), n, fill, qor_node_arg(argc, argv, 2));
        } catch (...) {
            // b is not yet owned by any caller, so it is disposed before rethrowing from an
            // invalid fill or encoding.
            js_dispose_value(&b);
            throw;
        }
    }
    return b;
}

JsValue b_of(int argc, JsValue* argv) {
    // Packs the arguments into an array, which is then converted like any array-like. The array is
    // disposed on both the normal and the throwing path.
    JsValue arr = qor_arr_from(argc, argv);
    JsValue b;
    try {
        std::string bytes = bytes_from_value(arr, JsValue());
        b = qor_buffer_from_bytes(bytes.data(), bytes.size());
    } catch (...) {
        js_dispose_value(&arr);
        throw;
    }
    js_dispose_value(&arr);
    return b;
}

// Used for both allocUnsafe and allocUnsafeSlow. Neither one fills the bytes.
JsValue b_alloc_unsafe(int argc, JsValue* argv) { return new_buffer(size_arg(qor_node_arg(argc, argv, 0))); }

JsValue b_is_buffer(int argc, JsValue* argv) {
    JsValue v = qor_node_arg(argc, argv, 0);
    // Also requires Buffer in the prototype chain, so a plain Uint8Array gives false here,
    // although qor_is_buffer accepts it.
    return JS_BOOL(qor_is_buffer(v) && qor_instanceof(v, g_buffer_ctor));
}

JsValue b_is_encoding(int argc, JsValue* argv) {
    JsValue e = qor_node_arg(argc, argv, 0);
    // Undefined is not a string, so it gives false even though it would select the default
    // elsewhere.
    return JS_BOOL(e.tag == JS_STRING && qor_encoding_of(e) != QOR_ENC_INVALID);
}

JsValue b_byte_length(int argc, JsValue* argv) {
    JsValue v = qor_node_arg(argc, argv, 0);
    size_t n = 0;
    // Buffers and ArrayBuffers report their stored size without looking at the encoding.
    if (qor_buffer_data(v, &n) || qor_array_buffer_data(v, &n)) return JS_NUM((double)n);
    if (v.tag != JS_STRING) qor_node_throw_arg_type("string", "of type string or an instance of Buffer or ArrayBuffer", v);
    QorEncoding e = qor_encoding_of(qor_node_arg(argc, argv, 1));
    // An unknown encoding counts as UTF-8 instead of throwing. The length is measured by encoding
    // the string in full.
    if (e == QOR_ENC_INVALID) e = QOR_ENC_UTF8;
    return JS_NUM((double)qor_bytes_encode(v, e).size());
}

// Byte order first. If one input is a prefix of the other, the shorter one sorts first: [1,2]
// against [1,2,3] gives -1. The result is always -1, 0 or 1.
int compare_bytes(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    int c = std::memcmp(a, b, std::min(an, bn));
    if (c != 0) return c < 0 ? -1 : 1;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// Writes the length through n before checking, which is 0 when the value is not a Uint8Array. The
// type error is then thrown with the given argument name.
const uint8_t* buffer_arg(JsValue v, const char* name, size_t* n) {
    View view;
    uint8_t* p = view_of(v, &view) ? view.bytes : nullptr;
    *n = view.len;
    if (!p) qor_node_throw_arg_type(name, "an instance of Buffer or Uint8Array", v);
    return p;
}

JsValue b_compare(int argc, JsValue* argv) {
    size_t an, bn;
    const uint8_t* a = buffer_arg(qor_node_arg(argc, argv, 0), "buf1", &an);
    const uint8_t* b = buffer_arg(qor_node_arg(argc, argv, 1), "buf2", &bn);
    return JS_NUM(compare_bytes(a, an, b, bn));
}

JsValue b_concat(int argc, JsValue* argv) {
    JsValue list = qor_node_arg(argc, argv, 0);
    if (!qor_is_array(list)) qor_node_throw_arg_type("list", "an instance of Array", list);
    std::vector<JsValue> items;
    qor_array_like_to_vector(list, items);
    std::string all;
    for (size_t i = 0; i < items.size(); ++i) {
        View view;
        uint8_t* p = view_of(items[i], &view) ? view.bytes : nullptr;
        size_t n = view.len;
        if (!p) {
            // The offending value is cloned before items is released so that the error message can
            // still show it; the Hold disposes the clone when the throw unwinds.
            JsValue bad = js_clone_value(items[i]);
            qor_values_release(items);
            Hold h(bad);
            std::string name = "list[" + std::to_string(i) + "]";
            qor_node_throw_arg_type(name.c_str(), "an instance of Buffer or Uint8Array", h.v);
        }
        all.append(reinterpret_cast<char*>(p), n);
    }
    qor_values_release(items);
    JsValue total = qor_node_arg(argc, argv, 1);
    // totalLength truncates or zero-pads the joined bytes. With two 3-byte buffers, 4 keeps the
    // first 4 bytes and 8 appends 2 zero bytes.
    if (total.tag != JS_UNDEFINED) {
        size_t t = size_arg(total);
        all.resize(t, '\0');
    }
    return qor_buffer_from_bytes(all.data(), all.size());
}

// Buffer(arg, enc): the old call form, as Buffer.from / Buffer.alloc.
JsValue b_call(int argc, JsValue* argv) {
    JsValue a = qor_node_arg(argc, argv, 0);
    // A number first argument is treated as Buffer.alloc(size) only; argc 1 drops any fill or
    // encoding arguments.
    if (a.tag == JS_NUMBER) return b_alloc(1, argv);
    return b_from(argc, argv);
}

// ---- prototype methods ----------------------------------------------------------------------------------

JsValue p_to_string(int argc, JsValue* argv) {
    View v = this_view();
    // The encoding is checked before the range, so an unknown encoding throws even for an empty
    // range.
    QorEncoding e = qor_encoding_checked(qor_node_arg(argc, argv, 0));
    // unlike slice(), toString() takes no negative positions: below 0 is 0, beyond the end is the end
    JsValue sv = qor_node_arg(argc, argv, 1), ev = qor_node_arg(argc, argv, 2);
    double start = sv.tag == JS_UNDEFINED ? 0 : qor_to_integer(sv);
    double end = ev.tag == JS_UNDEFINED ? (double)v.len : qor_to_integer(ev);
    // The negated test also turns a NaN start into 0.
    if (!(start > 0)) start = 0;
    if (end > (double)v.len) end = (double)v.len;
    // An empty or inverted range gives "". Example with 5 bytes: start 3 and end 2 give "", while
    // start -2 and end 10 decode all 5 bytes.
    if (end <= start) return qor_str_utf8("", 0);
    return qor_bytes_decode(v.bytes + (size_t)start, (size_t)(end - start), e);
}

// Produces {type: "Buffer", data: [bytes as numbers]}, which buffer_from accepts back.
JsValue p_to_json(int, JsValue*) {
    View v = this_view();
    JsValue o = qor_obj_new();
    qor_node_set_str(o, "type", "Buffer");
    JsValue data = qor_arr_new((uint32_t)v.len);
    for (size_t i = 0; i < v.len; ++i) qor_arr_push(data, JS_NUM(v.bytes[i]));
    qor_node_set(o, "data", data);
    return o;
}

JsValue p_equals(int argc, JsValue* argv) {
    View v = this_view();
    size_t n;
    const uint8_t* o = buffer_arg(qor_node_arg(argc, argv, 0), "otherBuffer", &n);
    // The lengths are compared first, so memcmp never reads past the shorter buffer.
    return JS_BOOL(n == v.len && std::memcmp(o, v.bytes, n) == 0);
}

JsValue p_compare(int argc, JsValue* argv) {
    View v = this_view();
    size_t n;
    const uint8_t* o = buffer_arg(qor_node_arg(argc, argv, 0), "target", &n);
    return JS_NUM(compare_bytes(v.bytes, v.len, o, n));
}

// Serves both slice and subarray: the result shares memory with this. Example: a view at offset 2
// with length 6, slice(1, -1) gives start 1 and end 5, and wraps offset 3 with length 4.
JsValue p_slice(int argc, JsValue* argv) {
    View v = this_view();
    size_t start = clamp_index(qor_node_arg(argc, argv, 0), v.len, 0);
    size_t end = clamp_index(qor_node_arg(argc, argv, 1), v.len, v.len);
    // An inverted range gives an empty view rather than a negative length.
    if (end < start) end = start;
    return wrap(v.buffer, v.off + start, end - start);
}

JsValue p_write(int argc, JsValue* argv) {
    View v = this_view();
    JsValue str = qor_node_arg(argc, argv, 0);
    if (str.tag != JS_STRING) qor_node_throw_arg_type("argument", "of type string", str);
    // Default: write from offset 0, up to the whole buffer.
    size_t offset = 0, length = v.len;
    JsValue enc;
    int i = 1;
    // Handles write(str, enc), write(str, offset, enc) and write(str, offset, length, enc). A
    // string in the first optional slot ends the parsing. The offset is clamped to [0, len] and
    // the length to at least 0.
    if (i < argc && argv[i].tag == JS_STRING) {
        enc = argv[i];
    } else {
        if (i < argc && argv[i].tag != JS_UNDEFINED) offset = (size_t)std::max(0.0, std::min((double)v.len, qor_to_integer(argv[i])));
        ++i;
        if (i < argc && argv[i].tag == JS_STRING) enc = argv[i];
        else {
            if (i < argc && argv[i].tag != JS_UNDEFINED) length = (size_t)std::max(0.0, qor_to_integer(argv[i]));
            ++i;
            if (i < argc) enc = argv[i];
        }
    }
    std::string bytes = qor_bytes_encode(str, qor_encoding_checked(enc));
    // Writes the smallest of three sizes: the encoded length, the requested length, and the room
    // left after offset.
    size_t n = std::min({bytes.size(), length, v.len - offset});
    // Applies only when the encoding is UTF-8 or omitted.
    if (qor_encoding_of(enc) == QOR_ENC_UTF8 || enc.tag == JS_UNDEFINED) {
        // never split a character
        while (n > 0 && n < bytes.size() && ((unsigned char)bytes[n] & 0xC0) == 0x80) --n;
    }
    // Returns the bytes actually written. Example: "aé" is 61 C3 A9; with 2 bytes of room, n is 2,
    // byte 2 (A9) is a continuation byte, so n drops to 1 and only 'a' is written.
    std::memcpy(v.bytes + offset, bytes.data(), n);
    return JS_NUM((double)n);
}

JsValue p_fill(int argc, JsValue* argv) {
    View v = this_view();
    JsValue value = qor_node_arg(argc, argv, 0);
    JsValue a1 = qor_node_arg(argc, argv, 1), a2 = qor_node_arg(argc, argv, 2), a3 = qor_node_arg(argc, argv, 3);
    // The encoding is the first string among the three optional arguments, so fill(v, "hex") and
    // fill(v, 0, "hex") both work.
    JsValue enc = a1.tag == JS_STRING ? a1 : a2.tag == JS_STRING ? a2 : a3;
    // start and end are read only from numbers and clamped as slice() does. Example with 5 bytes:
    // fill("ab", 1, 4) writes "aba" into bytes 1 to 3.
    size_t start = a1.tag == JS_NUMBER ? clamp_index(a1, v.len, 0) : 0;
    size_t end = a2.tag == JS_NUMBER ? clamp_index(a2, v.len, v.len) : v.len;
    if (end > start) fill_bytes(v.bytes + start, end - start, value, enc);
    // Returns a new reference to this so calls can be chained.
    return js_clone_value(qor_this());
}

JsValue p_copy(int argc, JsValue* argv) {
    View v = this_view();
    size_t tn;
    // The const is cast away because the target is written to.
    uint8_t* target = const_cast<uint8_t*>(buffer_arg(qor_node_arg(argc, argv, 0), "target", &tn));
    size_t ts = clamp_index(qor_node_arg(argc, argv, 1), tn, 0);
    size_t ss = clamp_index(qor_node_arg(argc, argv, 2), v.len, 0);
    size_t se = clamp_index(qor_node_arg(argc, argv, 3), v.len, v.len);
    // Nothing is copied, and 0 is returned, when the source range is empty or the target start is
    // at or past its end.
    if (se <= ss || ts >= tn) return JS_NUM(0);
    // The copy is limited by the room in the target. Example: a source range of 8 bytes into a
    // 10-byte target from 6 copies 4 bytes.
    size_t n = std::min(se - ss, tn - ts);
    // memmove, because target and this may be views over the same memory with overlapping ranges.
    std::memmove(target + ts, v.bytes + ss, n);
    return JS_NUM((double)n);
}

// Shared search for indexOf, lastIndexOf and includes. Returns the byte position of the first (or,
// if last, the final) match, or -1.
long index_of(int argc, JsValue* argv, bool last) {
    View v = this_view();
    JsValue value = qor_node_arg(argc, argv, 0);
    JsValue off = qor_node_arg(argc, argv, 1);
    // A string in the offset position is taken as the encoding, as in indexOf(value, "hex").
    JsValue enc = off.tag == JS_STRING ? off : qor_node_arg(argc, argv, 2);
    std::string needle;
    // A number is searched for as one byte, for example 257 as 0x01.
    if (value.tag == JS_NUMBER) needle.assign(1, (char)((int64_t)std::trunc(value.as.num) & 0xFF));
    else needle = bytes_from_value(value, enc);
    const uint8_t* hay = v.bytes;
    long n = (long)v.len, m = (long)needle.size();
    // Backward searches start at the last place the needle could fit.
    long from = last ? n - m : 0;
    if (off.tag == JS_NUMBER) {
        double d = qor_to_integer(off);
        // A negative offset counts back from the end. Example: "abcabc" with needle "bc" and
        // offset -3 searches forward from 3 and finds 4.
        if (d < 0) d += (double)n;
        if (last) from = (long)std::min((double)(n - m), d);
        else from = (long)std::max(0.0, d);
    }
    // An empty needle matches at the start position, capped at the length.
    if (m == 0) return std::min(from, n);
    if (last) {
        for (long i = from; i >= 0; --i)
            if (i + m <= n && std::memcmp(hay + i, needle.data(), (size_t)m) == 0) return i;
        return -1;
    }
    for (long i = from; i + m <= n; ++i)
        if (std::memcmp(hay + i, needle.data(), (size_t)m) == 0) return i;
    return -1;
}

JsValue p_index_of(int argc, JsValue* argv) { return JS_NUM((double)index_of(argc, argv, false)); }
JsValue p_last_index_of(int argc, JsValue* argv) { return JS_NUM((double)index_of(argc, argv, true)); }
JsValue p_includes(int argc, JsValue* argv) { return JS_BOOL(index_of(argc, argv, false) != -1); }

JsValue p_reverse(int, JsValue*) {
    View v = this_view();
    // Reverses in place and returns this, so the change shows in every view over these bytes.
    std::reverse(v.bytes, v.bytes + v.len);
    return js_clone_value(qor_this());
}

// Reads and writes of fixed-size numbers.
size_t offset_arg(const View& v, JsValue off, size_t size) {
    if (off.tag == JS_UNDEFINED) off = JS_NUM(0);
    if (off.tag != JS_NUMBER) qor_node_throw_arg_type("offset", "of type number", off);
    double max = (double)v.len - (double)size;
    if (!(off.as.num >= 0 && off.as.num <= max) || std::trunc(off.as.num) != off.as.num) {
        if (max < 0) qor_node_throw(QOR_RANGE_ERROR, "ERR_BUFFER_OUT_OF_BOUNDS", "Attempt to access memory outside buffer bounds");
        throw_out_of_range("offset", ">= 0 and <= " + qor_number_to_std(max), off);
    }
    return (size_t)off.as.num;
}

// Byte i of significance comes from p[i] (LE) or from the mirrored position (BE). Example: the
// bytes 01 02 read as 0x0102 = 258 in BE and as 0x0201 = 513 in LE.
uint64_t read_uint(const uint8_t* p, size_t size, bool le) {
    uint64_t r = 0;
    for (size_t i = 0; i < size; ++i) r |= (uint64_t)p[le ? i : size - 1 - i] << (8 * i);
    return r;
}

void write_uint(uint8_t* p, size_t size, bool le, uint64_t v) {
    // Mirror of read_uint: only the low size bytes of v are stored.
    for (size_t i = 0; i < size; ++i) p[le ? i : size - 1 - i] = (uint8_t)(v >> (8 * i));
}

template <size_t Size, bool Signed, bool LE>
JsValue p_read_int(int argc, JsValue* argv) {
    View v = this_view();
    size_t off = offset_arg(v, qor_node_arg(argc, argv, 0), Size);
    uint64_t r = read_uint(v.bytes + off, Size, LE);
    // Sign extension: if the top bit of the value is set, all higher bits are filled with ones, so
    // the single byte 0xFF reads as -1 and the bytes 80 00 in BE read as -32768.
    if (Signed && (r >> (8 * Size - 1)) & 1) return JS_NUM((double)(int64_t)(r | (~0ULL << (8 * Size))));
    return JS_NUM((double)r);
}

template <size_t Size, bool Signed, bool LE>
JsValue p_write_int(int argc, JsValue* argv) {
    View v = this_view();
    JsValue value = qor_node_arg(argc, argv, 0);
    double d = qor_to_number(value);
    // Allowed ranges, for example -32768..32767 for Int16 and 0..65535 for UInt16. NaN fails the
    // check below and throws.
    double lo = Signed ? -std::ldexp(1.0, 8 * Size - 1) : 0;
    double hi = Signed ? std::ldexp(1.0, 8 * Size - 1) - 1 : std::ldexp(1.0, 8 * Size) - 1;
    if (!(d >= lo && d <= hi)) {
        std::string range = ">= " + qor_number_to_std(lo) + " and <= " + qor_number_to_std(hi);
        if (Size > 1 && !Signed) range = ">= 0 and <= " + qor_number_to_std(hi);
        throw_out_of_range("value", range, JS_NUM(d));
    }
    // The value is validated before the offset, so a bad value is reported even when the offset is
    // also bad.
    size_t off = offset_arg(v, qor_node_arg(argc, argv, 1), Size);
    // Truncates toward zero, then stores the two's complement. -1 becomes the bytes FF FF for a
    // 2-byte write.
    write_uint(v.bytes + off, Size, LE, (uint64_t)(int64_t)std::trunc(d));
    // Returns the offset just past the written bytes, so writes can be chained.
    return JS_NUM((double)(off + Size));
}

template <bool LE, bool Double>
JsValue p_read_float(int argc, JsValue* argv) {
    View v = this_view();
    const size_t size = Double ? 8 : 4;
    size_t off = offset_arg(v, qor_node_arg(argc, argv, 0), size);
    // The raw bits are assembled with the requested byte order and then reinterpreted as a float
    // or double through memcpy.
    uint64_t bits = read_uint(v.bytes + off, size, LE);
    if (Double) {
        double d;
        std::memcpy(&d, &bits, 8);
        return JS_NUM(d);
    }
    uint32_t b32 = (uint32_t)bits;
    float f;
    std::memcpy(&f, &b32, 4);
    return JS_NUM((double)f);
}

template <bool LE, bool Double>
JsValue p_write_float(int argc, JsValue* argv) {
    View v = this_view();
    double d = qor_to_number(qor_node_arg(argc, argv, 0));
    const size_t size = Double ? 8 : 4;
    size_t off = offset_arg(v, qor_node_arg(argc, argv, 1), size);
    uint64_t bits;
    if (Double) {
        std::memcpy(&bits, &d, 8);
    } else {
        // Narrowing to float may round, so readFloat after writeFloat can return a slightly
        // different number.
        float f = (float)d;
        uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    }
    write_uint(v.bytes + off, size, LE, bits);
    return JS_NUM((double)(off + size));
}

// <Buffer 68 69 ... n more bytes, extra: 1>
JsValue p_inspect(int argc, JsValue* argv) {
    View v = this_view();
    const size_t max = 50;
    size_t shown = std::min(max, v.len);
    static const char kHex[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < shown; ++i) {
        if (i) str += ' ';
        str += kHex[v.bytes[i] >> 4];
        str += kHex[v.bytes[i] & 15];
    }
    if (v.len > max) {
        size_t remaining = v.len - max;
        str += " ... " + std::to_string(remaining) + " more byte" + (remaining > 1 ? "s" : "");
    }
    JsValue ctx = qor_node_arg(argc, argv, 1);
    // When an inspect options object is passed, own non-index properties are appended after the
    // bytes. With showHidden, non-enumerable properties are included as well.
    if (qor_is_object(ctx)) {
        Hold hidden(qor_get(ctx, "showHidden"));
        std::vector<JsAtom> keys, all;
        qor_own_keys(qor_this(), all, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS | (js_truthy(hidden.v) ? 0 : QOR_KEYS_ENUMERABLE_ONLY));
        for (JsAtom k : all)
            if (!qor_atom_is_index(k)) keys.push_back(k);
        if (!keys.empty()) {
            // The properties are gathered on a null-prototype object and inspected with an
            // unlimited break length. The 27-character prefix "[Object: null prototype] { " and
            // the 2-character " }" are then cut away.
            Hold obj(qor_obj_new_proto(JS_NULL()));
            for (JsAtom k : keys) qor_set_atom(obj.v, k, qor_get_atom(qor_this(), k));
            QorInspectOptions o;
            qor_inspect_read_options(ctx, &o);
            o.break_length = INFINITY;
            o.compact = -1;
            std::string text = qor_inspect(obj.v, o);
            if (v.len != 0) str += ", ";
            // strip "[Object: null prototype] {" and " }"
            if (text.size() > 29) str += text.substr(27, text.size() - 29);
        }
    }
    std::string name = "Buffer";
    // The label comes from constructor.name, so a subclass shows its own name. If there is none,
    // it falls back to "Buffer".
    Hold ctor(qor_get(qor_this(), "constructor"));
    if (qor_is_object(ctor.v)) {
        Hold n(qor_get(ctor.v, "name"));
        if (n.v.tag == JS_STRING) name = qor_str_to_utf8(n.v);
    }
    return qor_str_utf8("<" + name + " " + str + ">");
}

// Runs once: later calls return at once because g_buffer_ctor is set. It builds the constructor
// and its statics, sets up the prototype chain below Uint8Array, and defines the prototype methods
// with several aliases.
void ensure_buffer_class() {
    if (g_buffer_ctor.tag != JS_UNDEFINED) return;
    JsValue proto;
    g_buffer_ctor = qor_node_keep(qor_node_class("Buffer", b_call, 2, &proto));
    g_buffer_proto = proto;
    JsValue B = g_buffer_ctor;
    {
        // class Buffer extends Uint8Array
        Hold u8(qor_get(qor_global_object(), "Uint8Array"));
        Hold u8p(qor_get(u8.v, "prototype"));
        // Both chains are linked: the constructor to Uint8Array for statics, and the prototype to
        // Uint8Array.prototype, so typed-array methods work on Buffers.
        qor_set_prototype(B, u8.v);
        qor_set_prototype(proto, u8p.v);
    }
    qor_node_set_num(B, "poolSize", 8192);
    qor_node_method(B, "from", b_from, 3);
    qor_node_method(B, "of", b_of, 0);
    qor_node_method(B, "alloc", b_alloc, 3);
    qor_node_method(B, "allocUnsafe", b_alloc_unsafe, 1);
    qor_node_method(B, "allocUnsafeSlow", b_alloc_unsafe, 1);
    qor_node_method(B, "isBuffer", b_is_buffer, 1);
    qor_node_method(B, "compare", b_compare, 2);
    qor_node_method(B, "isEncoding", b_is_encoding, 1);
    qor_node_method(B, "concat", b_concat, 2);
    qor_node_method(B, "byteLength", b_byte_length, 2);

    JsValue P = g_buffer_proto;
    qor_define_method(P, "toString", p_to_string, 3);
    qor_define_method(P, "toLocaleString", p_to_string, 3);
    qor_define_method(P, "toJSON", p_to_json, 0);
    qor_define_method(P, "equals", p_equals, 1);
    qor_define_method(P, "compare", p_compare, 1);
    qor_define_method(P, "slice", p_slice, 2);
    qor_define_method(P, "subarray", p_slice, 2);
    qor_define_method(P, "write", p_write, 4);
    qor_define_method(P, "fill", p_fill, 4);
    qor_define_method(P, "copy", p_copy, 4);
    qor_define_method(P, "indexOf", p_index_of, 3);
    qor_define_method(P, "lastIndexOf", p_last_index_of, 3);
    qor_define_method(P, "includes", p_includes, 3);
    qor_define_method(P, "reverse", p_reverse, 0);
    qor_define_method(P, "readUInt8", (p_read_int<1, false, true>), 1);
    qor_define_method(P, "readUint8", (p_read_int<1, false, true>), 1);
    qor_define_method(P, "readInt8", (p_read_int<1, true, true>), 1);
    qor_define_method(P, "readUInt16LE", (p_read_int<2, false, true>), 1);
    qor_define_method(P, "readUInt16BE", (p_read_int<2, false, false>), 1);
    qor_define_method(P, "readInt16LE", (p_read_int<2, true, true>), 1);
    qor_define_method(P, "readInt16BE", (p_read_int<2, true, false>), 1);
    qor_define_method(P, "readUInt32LE", (p_read_int<4, false, true>), 1);
    qor_define_method(P, "readUInt32BE", (p_read_int<4, false, false>), 1);
    qor_define_method(P, "readInt32LE", (p_read_int<4, true, true>), 1);
    qor_define_method(P, "readInt32BE", (p_read_int<4, true, false>), 1);
    qor_define_method(P, "readFloatLE", (p_read_float<true, false>), 1);
    qor_define_method(P, "readFloatBE", (p_read_float<false, false>), 1);
    qor_define_method(P, "readDoubleLE", (p_read_float<true, true>), 1);
    qor_define_method(P, "readDoubleBE", (p_read_float<false, true>), 1);
    qor_define_method(P, "writeUInt8", (p_write_int<1, false, true>), 2);
    qor_define_method(P, "writeUint8", (p_write_int<1, false, true>), 2);
    qor_define_method(P, "writeInt8", (p_write_int<1, true, true>), 2);
    qor_define_method(P, "writeUInt16LE", (p_write_int<2, false, true>), 2);
    qor_define_method(P, "writeUInt16BE", (p_write_int<2, false, false>), 2);
    qor_define_method(P, "writeInt16LE", (p_write_int<2, true, true>), 2);
    qor_define_method(P, "writeInt16BE", (p_write_int<2, true, false>), 2);
    qor_define_method(P, "writeUInt32LE", (p_write_int<4, false, true>), 2);
    qor_define_method(P, "writeUInt32BE", (p_write_int<4, false, false>), 2);
    qor_define_method(P, "writeInt32LE", (p_write_int<4, true, true>), 2);
    qor_define_method(P, "writeInt32BE", (p_write_int<4, true, false>), 2);
    qor_define_method(P, "writeFloatLE", (p_write_float<true, false>), 2);
    qor_define_method(P, "writeFloatBE", (p_write_float<false, false>), 2);
    qor_define_method(P, "writeDoubleLE", (p_write_float<true, true>), 2);
    qor_define_method(P, "writeDoubleBE", (p_write_float<false, true>), 2);
    qor_define_method(P, "inspect", p_inspect, 2);
    // util.inspect also finds p_inspect through the custom-inspect symbol. That property is
    // defined as hidden.
    qor_define(P, qor_atom_from_value(qor_inspect_custom_symbol()), qor_native_function(p_inspect, "inspect", 2),
               QOR_PROP_HIDDEN);
}

} // namespace

// Each caller gets its own reference to the shared constructor.
JsValue js_builtin_buffer_namespace() {
    ensure_buffer_class();
    return js_clone_value(g_buffer_ctor);
}

// Builds a new module object on each call, holding Buffer, kMaxLength, INSPECT_MAX_BYTES (the
// 50-byte limit used by p_inspect) and constants.
JsValue qor_node_module_buffer() {
    ensure_buffer_class();
    JsValue m = qor_obj_new();
    qor_node_set(m, "Buffer", js_clone_value(g_buffer_ctor));
    qor_node_set_num(m, "kMaxLength", kMaxLength);
    qor_node_set_num(m, "INSPECT_MAX_BYTES", 50);
    JsValue constants = qor_obj_new();
    qor_node_set_num(constants, "MAX_LENGTH", kMaxLength);
    qor_node_set_num(constants, "MAX_STRING_LENGTH", 536870888);
    qor_node_set(m, "constants", constants);
    return m;
}
