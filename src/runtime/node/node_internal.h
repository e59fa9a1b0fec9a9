// Private helpers of the Node layer of the runtime (console, util.inspect, process, the built-in modules).
// Built into the runtime archive with the core; generated code never includes it.
//
// Conventions as in rt_internal.h: arguments are borrowed, results fresh, unless a comment says otherwise.
#pragma once

#include "../core/rt_internal.h"
#include "qor_node_hooks.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- output streams -------------------------------------------------------------------------------------

// Buffered writes to file descriptor 1 or 2. Standard output is flushed when full, at exit, before the
// event loop sleeps and after every write when it is a terminal; standard error after every call.
void qor_out_write(int fd, const char* s, size_t n);
inline void qor_out_write(int fd, const std::string& s) { qor_out_write(fd, s.data(), s.size()); }
void qor_out_flush_fd(int fd);
bool qor_out_is_tty(int fd);
// Whether console output to fd is colored, as Node decides it (a terminal that supports colors, or
// FORCE_COLOR).
bool qor_out_colors(int fd);

// ---- util.inspect and util.format ------------------------------------------------------------------------

struct QorInspectOptions {
    double depth = 2;             // Infinity when the caller passed null or Infinity
    bool show_hidden = false;
    bool colors = false;
    bool custom_inspect = true;
    double max_array_length = 100;
    double max_string_length = 10000;
    double break_length = 80;
    int compact = 3;              // a number of inner levels; 0 is `false`, -1 is `true`
    bool sorted = false;
    int getters = 0;              // 0 false, 1 true, 2 "get", 3 "set"
    bool numeric_separator = false;
};

std::string qor_inspect(JsValue v, const QorInspectOptions& opts);
// Reads the options of a JavaScript options object (unknown keys are ignored).
void qor_inspect_read_options(JsValue options, QorInspectOptions* out);
// util.format / console.log: %s %d %i %f %j %o %O %c %%, further arguments joined by spaces.
std::string qor_format(int argc, const JsValue* argv, const QorInspectOptions* opts = nullptr);
// A string as util.inspect quotes it ('..', ".." or `..` with Node's escapes).
std::string qor_inspect_quote(JsValue str);
// The util.inspect function value (borrowed, created once) and its custom symbol (borrowed).
JsValue qor_inspect_function();
JsValue qor_inspect_custom_symbol();

// ---- errors in Node's forms ------------------------------------------------------------------------------

// An Error of the given type whose stack and text begin "Type [CODE]: message", with a `code` property.
JsValue qor_node_error(QorErrorType type, const char* code, const std::string& message);
[[noreturn]] void qor_node_throw(QorErrorType type, const char* code, const std::string& message);
// A system error as Node's fs raises it: "ENOENT: no such file or directory, open 'x'", with errno, code,
// syscall, path (and dest when given).
[[noreturn]] void qor_node_throw_sys(int err, const char* syscall, const std::string& path,
                                      const char* dest = nullptr);
// TypeError "<what> is not supported by this build yet".
[[noreturn]] void qor_node_unsupported(const std::string& what);
// Node's "Received ..." tail of ERR_INVALID_ARG_TYPE messages.
std::string qor_node_describe_received(JsValue v);
// TypeError [ERR_INVALID_ARG_TYPE]: The "name" argument must be of type <expected>. Received ...
[[noreturn]] void qor_node_throw_arg_type(const char* name, const char* expected, JsValue actual);
std::string qor_node_arg_string(int argc, JsValue* argv, int i, const char* name);

// ---- building module objects -----------------------------------------------------------------------------

// An enumerable method, as the properties of Node's module objects are.
void qor_node_method(JsValue obj, const char* name, JsNativeFn fn, int length);
// A constructible function value with its prototype object (returned borrowed through *proto).
JsValue qor_node_class(const char* name, JsNativeFn fn, int length, JsValue* proto);
void qor_node_set(JsValue obj, const char* name, JsValue v); // adopts v; enumerable
void qor_node_set_str(JsValue obj, const char* name, const std::string& s);
void qor_node_set_num(JsValue obj, const char* name, double d);
inline JsValue qor_node_arg(int argc, JsValue* argv, int i) { return i < argc ? argv[i] : JsValue(); }
bool qor_node_is_string(JsValue v);
// Reads `obj[name]` when obj is an object, else undefined (fresh).
JsValue qor_node_opt(JsValue obj, const char* name);
// A value kept until exit (module objects, prototypes): adopts v, returns it borrowed.
JsValue qor_node_keep(JsValue v);

// ---- path (POSIX rules) -----------------------------------------------------------------------------------

std::string qor_path_normalize(const std::string& p);
std::string qor_path_resolve(const std::vector<std::string>& parts); // against the current folder
std::string qor_path_join(const std::vector<std::string>& parts);
std::string qor_path_relative(const std::string& from, const std::string& to);
std::string qor_path_dirname(const std::string& p);
std::string qor_path_basename(const std::string& p, const std::string* suffix);
std::string qor_path_extname(const std::string& p);

// ---- the module objects -----------------------------------------------------------------------------------

JsValue qor_node_module_fs();
JsValue qor_node_module_path();
JsValue qor_node_module_os();
JsValue qor_node_module_buffer();
JsValue qor_node_module_crypto();
JsValue qor_node_module_util();
JsValue qor_node_module_assert();
JsValue qor_node_module_events();
JsValue qor_node_process_object(); // borrowed, created once
// A built-in module that another part of the runtime provides (the servers of the event loop): require()
// gives make()'s object in place of the stand-in whose members fail.
void qor_node_register_module(const char* name, JsValue (*make)());

// ---- Buffer ---------------------------------------------------------------------------------------------

enum QorEncoding {
    QOR_ENC_UTF8,
    QOR_ENC_HEX,
    QOR_ENC_BASE64,
    QOR_ENC_BASE64URL,
    QOR_ENC_LATIN1,
    QOR_ENC_ASCII,
    QOR_ENC_UTF16LE,
    QOR_ENC_INVALID = -1,
};
// undefined gives `dflt`; an unknown name gives QOR_ENC_INVALID.
QorEncoding qor_encoding_of(JsValue v, QorEncoding dflt = QOR_ENC_UTF8);
// Throws TypeError [ERR_UNKNOWN_ENCODING] for unknown names.
QorEncoding qor_encoding_checked(JsValue v, QorEncoding dflt = QOR_ENC_UTF8);
std::string qor_bytes_encode(JsValue str, QorEncoding enc); // string to bytes
JsValue qor_bytes_decode(const uint8_t* data, size_t n, QorEncoding enc); // bytes to string (fresh)

JsValue qor_buffer_from_bytes(const void* data, size_t n); // fresh Buffer holding a copy
JsValue qor_buffer_alloc(size_t n);                        // fresh zero-filled Buffer
// Bytes of a Buffer (borrowed, valid while the buffer lives); null when v is not a Buffer.
uint8_t* qor_buffer_data(JsValue v, size_t* n);
bool qor_is_buffer(JsValue v);

// ---- hashing ----------------------------------------------------------------------------------------------

// Built-in digests, used when no backend was registered: "md5", "sha1", "sha256", "sha512".
struct QorDigest;
QorDigest* qor_digest_new(const char* alg); // null for an unknown algorithm
void qor_digest_update(QorDigest* d, const uint8_t* p, size_t n);
size_t qor_digest_final(QorDigest* d, uint8_t* out); // out: 64 bytes
void qor_digest_free(QorDigest* d);

// ---- deep equality (assert, util.isDeepStrictEqual) -------------------------------------------------------

bool qor_deep_equal(JsValue a, JsValue b, bool strict);
