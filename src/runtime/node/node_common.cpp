// Shared pieces of the Node layer: Node-style errors, helpers for building module objects, the table of
// built-in modules behind require(), the modules this build only names, and the Zelm global's native part.
#include "node_internal.h"

#include <cerrno>
#include <cstring>
#include <map>

// ---- values kept until exit ---------------------------------------------------------------------------

JsValue qor_node_keep(JsValue v) {
    // Module objects and prototypes live as long as the program: the reference is simply never dropped.
    return v;
}

// ---- errors -------------------------------------------------------------------------------------------

namespace {

// Maps the runtime's error kinds to the constructor names Node prints; any kind not listed here,
// including the plain error kind, falls back to "Error".
const char* error_type_name(QorErrorType t) {
    switch (t) {
    case QOR_TYPE_ERROR: return "TypeError";
    case QOR_RANGE_ERROR: return "RangeError";
    case QOR_SYNTAX_ERROR: return "SyntaxError";
    case QOR_REFERENCE_ERROR: return "ReferenceError";
    case QOR_EVAL_ERROR: return "EvalError";
    case QOR_URI_ERROR: return "URIError";
    default: return "Error";
    }
}

// One row of the errno table: the native errno value, the Node-style code string and the lowercase
// text used in system error messages.
struct UvError {
    int err;
    const char* code;
    const char* message;
};

// Searched front to back by qor_node_throw_sys and the first matching row wins; an errno with no
// row here is reported as UNKNOWN with "unknown error".
const UvError kUvErrors[] = {
    {ENOENT, "ENOENT", "no such file or directory"},
    {EEXIST, "EEXIST", "file already exists"},
    {ENOTDIR, "ENOTDIR", "not a directory"},
    {EISDIR, "EISDIR", "illegal operation on a directory"},
    {EACCES, "EACCES", "permission denied"},
    {EPERM, "EPERM", "operation not permitted"},
    {ENOTEMPTY, "ENOTEMPTY", "directory not empty"},
    {EBADF, "EBADF", "bad file descriptor"},
    {EMFILE, "EMFILE", "too many open files"},
    {ENFILE, "ENFILE", "file table overflow"},
    {EINVAL, "EINVAL", "invalid argument"},
    {EXDEV, "EXDEV", "cross-device link not permitted"},
    {EBUSY, "EBUSY", "resource busy or locked"},
    {ENOSPC, "ENOSPC", "no space left on device"},
    {EROFS, "EROFS", "read-only file system"},
    {ELOOP, "ELOOP", "too many symbolic links encountered"},
    {ENAMETOOLONG, "ENAMETOOLONG", "name too long"},
    {EAGAIN, "EAGAIN", "resource temporarily unavailable"},
    {EIO, "EIO", "i/o error"},
    {EFBIG, "EFBIG", "file too large"},
    {EPIPE, "EPIPE", "broken pipe"},
    {ENOMEM, "ENOMEM", "not enough memory"},
    {ETXTBSY, "ETXTBSY", "text file is busy"},
    {ENOSYS, "ENOSYS", "function not implemented"},
};

} // namespace

// With a null code this is just the plain error; otherwise the code becomes an own `code` property
// and is also spliced into the stack text.
JsValue qor_node_error(QorErrorType type, const char* code, const std::string& message) {
    JsValue err = qor_error_new(type, message);
    if (code) {
        // the stack reads "TypeError [CODE]: message" while `name` stays "TypeError"
        JsValue stack = qor_get(err, "stack");
        // A non-string stack is replaced by the bare type name, so the code still appears, e.g.
        // "TypeError [ERR_X]".
        std::string s = stack.tag == JS_STRING ? qor_str_to_utf8(stack) : std::string(error_type_name(type));
        js_dispose_value(&stack);
        std::string name = error_type_name(type);
        // Rewrites only when the stack starts with the type name: "TypeError: bad" with code ERR_X
        // becomes "TypeError [ERR_X]: bad", and any other start leaves the stack as it was.
        if (s.compare(0, name.size(), name) == 0) s = name + " [" + code + "]" + s.substr(name.size());
        // The rewritten stack is defined with the hidden flag, while `code` below is set as an
        // ordinary property.
        qor_define_cstr(err, "stack", qor_str_utf8(s), QOR_PROP_HIDDEN);
        qor_set(err, "code", qor_str_utf8(code, std::strlen(code)));
    }
    return err;
}

void qor_node_throw(QorErrorType type, const char* code, const std::string& message) {
    qor_throw(qor_node_error(type, code, message));
}

// The message has the form "CODE: text, syscall 'path' -> 'dest'"; for example, ENOENT from open
// on "a.txt" gives "ENOENT: no such file or directory, open 'a.txt'".
void qor_node_throw_sys(int err, const char* syscall, const std::string& path, const char* dest) {
    const char* code = "UNKNOWN";
    const char* text = "unknown error";
    for (const UvError& e : kUvErrors) {
        if (e.err == err) {
            code = e.code;
            text = e.message;
            break;
        }
    }
    std::string message = std::string(code) + ": " + text + ", " + syscall;
    if (!path.empty()) message += " '" + path + "'";
    if (dest) message += std::string(" -> '") + dest + "'";
    JsValue e = qor_error_new(QOR_ERROR, message);
    // errno is stored negated, the libuv convention, so ENOENT appears as a negative number.
    qor_set(e, "errno", JS_NUM(-(double)err));
    qor_set(e, "code", qor_str_utf8(code, std::strlen(code)));
    qor_set(e, "syscall", qor_str_utf8(syscall, std::strlen(syscall)));
    // An empty path counts as none: neither the quoted path in the message nor the path property
    // is added. dest is left out only when it is null.
    if (!path.empty()) qor_set(e, "path", qor_str_utf8(path));
    if (dest) qor_set(e, "dest", qor_str_utf8(dest, std::strlen(dest)));
    qor_throw(e);
}

void qor_node_unsupported(const std::string& what) {
    qor_throw(qor_error_new(QOR_TYPE_ERROR, what + " is not supported by this build yet"));
}

// Builds the "Received ..." tail of ERR_INVALID_ARG_TYPE messages. Primitives show their type and
// value, functions show their name, and other objects show their constructor name or, when there
// is none, an inspect with depth -1.
std::string qor_node_describe_received(JsValue v) {
    switch (v.tag) {
    case JS_UNDEFINED: return "undefined";
    case JS_NULL: return "null";
    case JS_NUMBER: {
        double d = v.as.num;
        // 0 and -0 compare equal, so the sign is told apart by 1/d, which is negative only for -0.
        if (d == 0) return 1 / d < 0 ? "type number (-0)" : "type number (0)";
        return "type number (" + qor_number_to_std(d) + ")";
    }
    case JS_BOOL: return v.as.b ? "type boolean (true)" : "type boolean (false)";
    case JS_SYMBOL: {
        std::string d = qor_symbol_has_description(v) ? qor_symbol_description(v) : "";
        return "type symbol (Symbol(" + d + "))";
    }
    case JS_STRING: {
        std::u16string u = qor_str_to_utf16(v);
        JsValue shown = js_clone_value(v);
        // Length is counted in UTF-16 units. A string longer than 28 units is cut to 25 units plus
        // "...", so the shown text is at most 28 units.
        if (u.size() > 28) {
            js_dispose_value(&shown);
            u.resize(25);
            u += u"...";
            shown = qor_str_utf16(reinterpret_cast<const uint16_t*>(u.data()), u.size());
        }
        std::string s = qor_str_to_utf8(shown);
        js_dispose_value(&shown);
        // Single quotes are used unless the (possibly shortened) text contains a single quote. In
        // that case the text is put in double quotes, with double quotes and backslashes escaped,
        // e.g. it's becomes "it's".
        if (u.find(u'\'') == std::u16string::npos) return "type string ('" + s + "')";
        std::string quoted = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return "type string (" + quoted + "\")";
    }
    case JS_FUNCTION: return "function " + qor_function_name(v);
    default: {
        JsValue ctor = qor_get(v, "constructor");
        std::string r;
        // An object whose constructor object has a name property prints as "an instance of Name";
        // any other object falls back to qor_inspect.
        if (qor_is_object(ctor) && qor_has(ctor, qor_atom("name"))) {
            JsValue n = qor_get(ctor, "name");
            r = "an instance of " + qor_to_utf8(n);
            js_dispose_value(&n);
        } else {
            QorInspectOptions o;
            o.depth = -1;
            r = qor_inspect(v, o);
        }
        js_dispose_value(&ctor);
        return r;
    }
    }
}

// A name already ending in " argument" is used as it is, a name containing a dot is called a
// property, and any other name is quoted as an argument; for example, "options.mode" gives 'The
// "options.mode" property must be ...'.
void qor_node_throw_arg_type(const char* name, const char* expected, JsValue actual) {
    std::string n = name;
    std::string subject;
    const std::string suffix = " argument";
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        subject = n; // "The first argument must be ..."
    else
        subject = "\"" + n + "\" " + (n.find('.') != std::string::npos ? "property" : "argument");
    qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_ARG_TYPE",
                   "The " + subject + " must be " + expected + ". Received " + qor_node_describe_received(actual));
}

// A non-string argument throws the type error before any conversion; only strings reach the UTF-8
// conversion.
std::string qor_node_arg_string(int argc, JsValue* argv, int i, const char* name) {
    JsValue v = qor_node_arg(argc, argv, i);
    if (v.tag != JS_STRING) qor_node_throw_arg_type(name, "of type string", v);
    return qor_str_to_utf8(v);
}

// ---- module objects -----------------------------------------------------------------------------------

void qor_node_set(JsValue obj, const char* name, JsValue v) { qor_define_cstr(obj, name, v, QOR_PROP_DEFAULT); }
void qor_node_set_str(JsValue obj, const char* name, const std::string& s) { qor_node_set(obj, name, qor_str_utf8(s)); }
void qor_node_set_num(JsValue obj, const char* name, double d) { qor_node_set(obj, name, JS_NUM(d)); }

// The native function takes the property's name as its own name and gets the given length, and it
// is attached as an ordinary property.
void qor_node_method(JsValue obj, const char* name, JsNativeFn fn, int length) {
    qor_node_set(obj, name, qor_native_function(fn, name, length));
}

// Creates a native constructor and passes its prototype out through proto. When the function's
// prototype slot is not an object, a fresh object is assigned to ctor.prototype and read back, so
// proto is the object that ctor.prototype holds.
JsValue qor_node_class(const char* name, JsNativeFn fn, int length, JsValue* proto) {
    JsValue ctor = js_native_fn(fn, name, length);
    JsValue p = *js_fn_get_or_create_proto(ctor.as.func);
    if (!qor_is_object(p)) {
        JsValue fresh = qor_obj_new();
        qor_set(ctor, "prototype", fresh);
        p = *js_fn_get_or_create_proto(ctor.as.func);
    }
    *proto = p;
    return ctor;
}

bool qor_node_is_string(JsValue v) { return v.tag == JS_STRING; }

// A non-object options value, such as undefined, yields a default JsValue, which this code treats
// as undefined, instead of a property read.
JsValue qor_node_opt(JsValue obj, const char* name) {
    if (!qor_is_object(obj)) return JsValue();
    return qor_get(obj, name);
}

// ---- modules this build only names --------------------------------------------------------------------

namespace {

struct StubMember {
    const char* module;
    const char* name;
};

// Members that programs commonly reach for; each one fails with a clear message when called.
const StubMember kStubMembers[] = {
    {"http", "createServer"}, {"http", "request"}, {"http", "get"}, {"http", "Agent"},
    {"https", "createServer"}, {"https", "request"}, {"https", "get"}, {"https", "Agent"},
    {"net", "createServer"}, {"net", "connect"}, {"net", "createConnection"}, {"net", "Socket"},
    {"tls", "connect"}, {"tls", "createServer"}, {"tls", "createSecureContext"},
    {"stream", "Readable"}, {"stream", "Writable"}, {"stream", "Duplex"}, {"stream", "Transform"},
    {"stream", "PassThrough"}, {"stream", "pipeline"}, {"stream", "finished"},
    {"child_process", "exec"}, {"child_process", "execSync"}, {"child_process", "spawn"},
    {"child_process", "spawnSync"}, {"child_process", "execFile"}, {"child_process", "execFileSync"},
    {"child_process", "fork"},
    {"url", "parse"}, {"url", "format"}, {"url", "resolve"}, {"url", "URL"}, {"url", "URLSearchParams"},
    {"url", "fileURLToPath"}, {"url", "pathToFileURL"},
    {"electron", "app"}, {"electron", "BrowserWindow"}, {"electron", "ipcMain"}, {"electron", "ipcRenderer"},
    {"electron", "dialog"}, {"electron", "shell"},
};

// Every stub member is its own function value; its "module.member" label is kept as a property that the
// call reads back through the callee.
JsValue stub_call(int, JsValue*) {
    // All stubs share this one native body; reading the label through qor_callee lets each one
    // name itself in the error, and a stub without a label reports "this function".
    JsValue label = qor_get(qor_callee(), "__qor_label");
    std::string what = label.tag == JS_STRING ? qor_str_to_utf8(label) : std::string("this function");
    js_dispose_value(&label);
    qor_node_unsupported(what);
}

// Creates one throwing function for each kStubMembers row with this module name, plus a METHODS
// array for http and https; a module with no rows becomes an empty object.
JsValue make_stub_module(const char* module) {
    JsValue m = qor_obj_new();
    for (const StubMember& s : kStubMembers) {
        if (std::strcmp(s.module, module) != 0) continue;
        JsValue fn = js_native_fn(stub_call, s.name, 0);
        qor_define_cstr(fn, "__qor_label", qor_str_utf8(std::string(module) + "." + s.name), QOR_PROP_HIDDEN);
        qor_node_set(m, s.name, fn);
    }
    if (std::strcmp(module, "http") == 0 || std::strcmp(module, "https") == 0) {
        JsValue methods = qor_arr_new();
        for (const char* k : {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"})
            qor_arr_push(methods, qor_str_utf8(k, std::strlen(k)));
        qor_node_set(m, "METHODS", methods);
    }
    return m;
}

// These are the only names that require() resolves, and each name's position is its slot in
// g_modules.
const char* const kBuiltinNames[] = {"fs",     "path",   "os",    "process",       "buffer", "electron",
                                     "events", "util",   "assert", "url",          "child_process",
                                     "stream", "crypto", "http",  "https",         "net",    "tls"};
const int kBuiltinCount = (int)(sizeof kBuiltinNames / sizeof kBuiltinNames[0]);

// Built modules, indexed like kBuiltinNames; an undefined slot means the module has not been built
// yet.
JsValue g_modules[kBuiltinCount];

// A named module maker added through qor_node_register_module.
struct RegisteredModule {
    const char* name;
    JsValue (*make)();
};
// Filled by static initialisers of other sources, so built on first use.
std::vector<RegisteredModule>& registered_modules() {
    // Makers registered after a module has first been required are never consulted for it, because
    // the built object stays cached in g_modules.
    static std::vector<RegisteredModule> modules;
    return modules;
}

// module.createServer(...args), for the calls the code generator writes directly.
JsValue create_server(const char* module, int argc, JsValue* argv) {
    QorHold name(qor_str_utf8(module, std::strlen(module)));
    QorHold m(js_node_require(name.v));
    return qor_call_method(m.v, "createServer", argc, argv);
}

} // namespace

// Duplicates are not checked; when two entries share a name, the one registered first is used,
// because later makers run only while the module is still undefined.
void qor_node_register_module(const char* name, JsValue (*make)()) { registered_modules().push_back({name, make}); }

// Strips an optional "node:" prefix, builds the module on its first request and caches it, and
// returns a fresh clone of the cached value on every call. Unknown names throw MODULE_NOT_FOUND.
JsValue js_node_require(JsValue name) {
    // A non-string name is converted to text, so require(5) looks for a module called "5".
    std::string n = name.tag == JS_STRING ? qor_str_to_utf8(name) : qor_to_utf8(name);
    if (n.compare(0, 5, "node:") == 0) n = n.substr(5);
    for (int i = 0; i < kBuiltinCount; ++i) {
        if (n != kBuiltinNames[i]) continue;
        // Hard-wired makers come first, then registered ones, then the stub, so a registered maker
        // cannot replace fs, path or the other names tested here. process clones the shared
        // process object instead of building a new one.
        if (g_modules[i].tag == JS_UNDEFINED) {
            JsValue m;
            if (n == "fs") m = qor_node_module_fs();
            else if (n == "path") m = qor_node_module_path();
            else if (n == "os") m = qor_node_module_os();
            else if (n == "process") m = js_clone_value(qor_node_process_object());
            else if (n == "buffer") m = qor_node_module_buffer();
            else if (n == "events") m = qor_node_module_events();
            else if (n == "util") m = qor_node_module_util();
            else if (n == "assert") m = qor_node_module_assert();
            else if (n == "crypto") m = qor_node_module_crypto();
            // A registered maker runs only while no earlier step has produced a module.
            for (const RegisteredModule& r : registered_modules())
                if (m.tag == JS_UNDEFINED && n == r.name) m = r.make();
            if (m.tag == JS_UNDEFINED) m = make_stub_module(kBuiltinNames[i]);
            g_modules[i] = qor_node_keep(m);
        }
        return js_clone_value(g_modules[i]);
    }
    JsValue err = qor_error_new(QOR_ERROR, "Cannot find module '" + n + "'");
    qor_set(err, "code", qor_str_utf8("MODULE_NOT_FOUND"));
    qor_throw(err);
}

// The require function is created once and kept. It forwards only its first argument, and passes
// undefined when it is called with none.
JsValue js_node_require_value() {
    static JsValue fn = qor_node_keep(js_native_fn(
        [](int argc, JsValue* argv) -> JsValue { return js_node_require(argc > 0 ? argv[0] : JS_UNDEFINED()); },
        "require", 1));
    return fn;
}

// Sets `main` on the single shared require function that js_node_require_value returns.
void js_node_set_main(JsValue module) { qor_set(js_node_require_value(), "main", js_clone_value(module)); }

// Returns a pointer to a kept string holding file, or its directory when folder is nonzero:
// "a/b.js" gives "a", "/x.js" gives "/", and "x.js" gives ".". Entries are cached per (file,
// folder) pair and never erased, and map nodes do not move, so the pointer stays valid.
JsValue* js_node_module_path(const char* file, int folder) {
    // Kept until exit, with the strings they hold.
    static auto& vars = *new std::map<std::pair<std::string, int>, JsValue>();
    auto it = vars.find({file, folder});
    if (it == vars.end()) {
        std::string text = file;
        if (folder) {
            const size_t slash = text.rfind('/');
            text = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : text.substr(0, slash);
        }
        it = vars.emplace(std::make_pair(std::string(file), folder), qor_node_keep(qor_str_utf8(text))).first;
    }
    return &it->second;
}

// Builtin names, with or without "node:", go to js_node_require with the original name; any other
// name throws Node's detailed not-found error.
JsValue js_node_require_from(JsValue name, const char* require_stack) {
    std::string n = name.tag == JS_STRING ? qor_str_to_utf8(name) : qor_to_utf8(name);
    std::string bare = n.compare(0, 5, "node:") == 0 ? n.substr(5) : n;
    for (int i = 0; i < kBuiltinCount; ++i)
        if (bare == kBuiltinNames[i]) return js_node_require(name);
    // Node's error: the message lists the modules that led here, and so does requireStack.
    std::string message = "Cannot find module '" + n + "'";
    JsValue stack = qor_arr_new();
    // require_stack holds newline-separated paths. A null or empty value adds no "Require stack:"
    // section and leaves requireStack as an empty array.
    if (require_stack && *require_stack) {
        message += "\nRequire stack:";
        std::string all = require_stack;
        // The loop runs while start <= size, so "a.js\nb.js" yields "- a.js" and "- b.js", while a
        // trailing newline adds one final empty entry.
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string path = all.substr(start, end - start);
            message += "\n- " + path;
            qor_arr_push(stack, qor_str_utf8(path));
            start = end + 1;
        }
    }
    JsValue err = qor_error_new(QOR_ERROR, message);
    qor_set(err, "code", qor_str_utf8("MODULE_NOT_FOUND"));
    qor_set(err, "requireStack", stack);
    qor_throw(err);
}

// These go through require, so they return whatever the registered http or net module's
// createServer gives, or throw from the stub.
JsValue js_http_createServer(JsValue handler) { return create_server("http", 1, &handler); }
JsValue js_net_createServer(JsValue handler) { return create_server("net", 1, &handler); }

JsValue js_http_createServer(JsValue options, JsValue handler) {
    JsValue args[2] = {options, handler};
    return create_server("http", 2, args);
}

JsValue js_net_createServer(JsValue options, JsValue handler) {
    JsValue args[2] = {options, handler};
    return create_server("net", 2, args);
}

// ---- the Zelm global's native part --------------------------------------------------------------------

namespace {
// At most eight fills are queued; a fill registered beyond that is not kept for later setup, but
// it still runs at once if the object already exists.
QorZelmFill g_zelm_fills[8];
int g_zelm_fill_count = 0;
JsValue g_zelm;
} // namespace

// Before the object exists a fill is only queued, and qor_zelm_object runs it later; after that,
// the fill is applied immediately.
void qor_zelm_register_native(QorZelmFill fill) {
    if (g_zelm_fill_count < 8) g_zelm_fills[g_zelm_fill_count++] = fill;
    if (g_zelm.tag != JS_UNDEFINED) fill(g_zelm);
}

// The runtime core puts the `Zelm` object on the global object; its native members are added here, the
// first time the console is set up (the first thing every generated main does after js_process_init).
JsValue qor_zelm_object() {
    // Built once: an existing global Zelm object is reused, otherwise one is created and defined,
    // and then every queued fill runs in registration order.
    if (g_zelm.tag == JS_UNDEFINED) {
        JsValue z = qor_get(qor_global_object(), "Zelm");
        if (!qor_is_object(z)) {
            js_dispose_value(&z);
            z = qor_obj_new();
            qor_global_define("Zelm", js_clone_value(z));
        }
        g_zelm = qor_node_keep(z);
        for (int i = 0; i < g_zelm_fill_count; ++i) g_zelm_fills[i](g_zelm);
    }
    return g_zelm;
}

// utf8 must be a non-null, NUL-terminated string, because strlen is applied to it.
void qor_zelm_set_string(JsValue obj, const char* name, const char* utf8) {
    qor_node_set(obj, name, qor_str_utf8(utf8, std::strlen(utf8)));
}

void qor_zelm_set_method(JsValue obj, const char* name, JsNativeFn fn, int length) {
    qor_node_method(obj, name, fn, length);
}

void qor_throw_no_gui(const char* what) {
    qor_throw(qor_error_new(QOR_ERROR, std::string(what) + " is not available: this program was built without a GUI"));
}

namespace {
// Null until qor_set_main_loop is called; qor_main_loop reports whatever was set last.
QorMainLoop g_main_loop = nullptr;
}
void qor_set_main_loop(QorMainLoop run) { g_main_loop = run; }
QorMainLoop qor_main_loop() { return g_main_loop; }
