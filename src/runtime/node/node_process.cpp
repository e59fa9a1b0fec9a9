// The process object: argv, env, cwd(), chdir(), exit(), exitCode, platform, pid, version, hrtime(),
// memoryUsage(), uptime(), nextTick(), stdout.write, stderr.write.
#include "node_internal.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

// The process environment block, copied into process.env once by make_env.
extern char** environ;

namespace {

#if defined(_WIN32)
const char* const kPlatform = "win32";
#elif defined(__APPLE__)
const char* const kPlatform = "darwin";
#else
const char* const kPlatform = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
const char* const kArch = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
const char* const kArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
const char* const kArch = "ia32";
#elif defined(__arm__)
const char* const kArch = "arm";
#else
const char* const kArch = "x64";
#endif

// Reported as process.version with a "v" prefix and as versions.node.
const char* const kNodeVersion = "20.20.2";

// The single process object. An undefined tag means it has not been built yet, and exit handling
// then skips listeners and exitCode.
JsValue g_process;
// Set once process.exit or the runtime's exit path has begun, so the atexit handler neither emits
// exit again nor overrides the status.
bool g_explicit_exit = false;
// Set during static initialization, and used as the zero point for uptime().
const auto g_start = std::chrono::steady_clock::now();

// Tries /proc/self/exe, then realpath of argv[0], then argv[0] as given, and finally "". readlink
// does not NUL-terminate its output, so its returned length bounds the string.
std::string executable_path() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n > 0) return std::string(buf, (size_t)n);
    char** argv = qor_process_argv();
    if (qor_process_argc() > 0 && argv && argv[0]) {
        char* r = ::realpath(argv[0], nullptr);
        if (r) {
            std::string s = r;
            std::free(r);
            return s;
        }
        return argv[0];
    }
    return "";
}

// Doubles the buffer while getcwd reports ERANGE. Any other error is thrown as a Node system error
// for uv_cwd.
std::string current_dir() {
    std::string buf(4096, '\0');
    while (!::getcwd(&buf[0], buf.size())) {
        if (errno != ERANGE) qor_node_throw_sys(errno, "uv_cwd", "");
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// argv[0] and argv[1] both hold the executable path. The native arguments from index 1 follow, so
// user arguments start at argv[2] as they do in Node.
JsValue make_argv() {
    JsValue arr = qor_arr_new();
    std::string exe = executable_path();
    qor_arr_push(arr, qor_str_utf8(exe));
    qor_arr_push(arr, qor_str_utf8(exe));
    char** argv = qor_process_argv();
    for (int i = 1; i < qor_process_argc(); ++i) qor_arr_push(arr, qor_str_utf8(argv[i], std::strlen(argv[i])));
    return arr;
}

// Each entry is split at its first '=', so "A=b=c" gives A = "b=c". Entries with no '=' or with an
// empty name are skipped.
JsValue make_env() {
    JsValue env = qor_obj_new();
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || eq == *e) continue;
        std::string key(*e, (size_t)(eq - *e));
        qor_node_set(env, key.c_str(), qor_str_utf8(eq + 1, std::strlen(eq + 1)));
    }
    return env;
}

// ---- methods ------------------------------------------------------------------------------------------

JsValue pr_constructor(int, JsValue*) { return JsValue(); }
JsValue pr_cwd(int, JsValue*) { return qor_str_utf8(current_dir()); }

// On failure this throws an error shaped like Node's. The message reads "ENOENT: no such file or
// directory, chdir <cwd> -> '<dir>'", errno is negated, and code is ENOENT, ENOTDIR or EIO. path
// is the working directory, which the failed chdir left unchanged.
JsValue pr_chdir(int argc, JsValue* argv) {
    std::string dir = qor_node_arg_string(argc, argv, 0, "directory");
    if (::chdir(dir.c_str()) != 0) {
        int e = errno;
        std::string msg = std::string(e == ENOENT ? "ENOENT: no such file or directory"
                                                  : e == ENOTDIR ? "ENOTDIR: not a directory"
                                                                 : std::strerror(e)) +
                          ", chdir " + current_dir() + " -> '" + dir + "'";
        JsValue err = qor_error_new(QOR_ERROR, msg);
        qor_set(err, "errno", JS_NUM(-(double)e));
        qor_set(err, "code", qor_str_utf8(e == ENOENT ? "ENOENT" : e == ENOTDIR ? "ENOTDIR" : "EIO"));
        qor_set(err, "syscall", qor_str_utf8("chdir"));
        qor_set(err, "path", qor_str_utf8(current_dir()));
        qor_set(err, "dest", qor_str_utf8(dir));
        qor_throw(err);
    }
    return JsValue();
}

// undefined or null keeps the current exitCode. Any other value is converted to int32 and keeps
// its low 8 bits, so 256 gives 0 and -1 gives 255; NaN gives 0.
int exit_status_of(JsValue code) {
    if (code.tag == JS_UNDEFINED || code.tag == JS_NULL) return qor_node_exit_code();
    double d = qor_to_number(code);
    if (std::isnan(d)) return 0;
    return (int)((uint32_t)qor_to_int32(JS_NUM(d)) & 0xFF);
}

JsValue pr_exit(int argc, JsValue* argv) { return js_process_exit(qor_node_arg(argc, argv, 0)); }

// Splits the steady clock's nanoseconds into seconds and nanoseconds. With a previous pair the
// difference is taken with a borrow: now [10, 100] minus [9, 900] gives [0, 999999200].
JsValue pr_hrtime(int argc, JsValue* argv) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    double sec = (double)(ns / 1000000000), nsec = (double)(ns % 1000000000);
    JsValue prev = qor_node_arg(argc, argv, 0);
    if (qor_is_array(prev)) {
        JsValue ps = qor_get_index(prev, 0), pn = qor_get_index(prev, 1);
        sec -= js_to_num(ps);
        nsec -= js_to_num(pn);
        js_dispose_value(&ps);
        js_dispose_value(&pn);
        if (nsec < 0) {
            sec -= 1;
            nsec += 1e9;
        }
    }
    JsValue pair[2] = {JS_NUM(sec), JS_NUM(nsec)};
    return qor_arr_from(2, pair);
}

JsValue pr_uptime(int, JsValue*) {
    return JS_NUM(std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count());
}

// rss is the resident page count (the second field of /proc/self/statm) times the page size, or 0
// if the file cannot be read. heapTotal and heapUsed report that same value.
JsValue pr_memory_usage(int, JsValue*) {
    double rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        long pages = 0, resident = 0;
        if (std::fscanf(f, "%ld %ld", &pages, &resident) == 2) rss = (double)resident * (double)::sysconf(_SC_PAGESIZE);
        std::fclose(f);
    }
    JsValue o = qor_obj_new();
    qor_node_set_num(o, "rss", rss);
    qor_node_set_num(o, "heapTotal", rss);
    qor_node_set_num(o, "heapUsed", rss);
    qor_node_set_num(o, "external", 0);
    qor_node_set_num(o, "arrayBuffers", 0);
    return o;
}

// process.nextTick(fn, ...args): the callback and its arguments wait in the loop's deferred tasks.
struct TickTask {
    std::vector<JsValue> values; // the callback, then its arguments (counted)
    // Releases the counted references taken in pr_next_tick.
    ~TickTask() { qor_values_release(values); }
};

// The unique_ptr takes ownership, so the task and its references are freed even if the callback
// throws. The callback runs with undefined as this.
void run_tick(void* data) {
    std::unique_ptr<TickTask> t(static_cast<TickTask*>(data));
    JsValue r = qor_call(t->values[0], JsValue(), (int)t->values.size() - 1, t->values.data() + 1);
    js_dispose_value(&r);
}

JsValue pr_next_tick(int argc, JsValue* argv) {
    JsValue fn = qor_node_arg(argc, argv, 0);
    if (!qor_is_callable(fn)) qor_node_throw_arg_type("callback", "of type function", fn);
    TickTask* t = new TickTask();
    // Clones the callback and every argument so they stay alive until the deferred task runs.
    for (int i = 0; i < argc; ++i) t->values.push_back(js_clone_value(argv[i]));
    qor_loop_defer(run_tick, t);
    return JsValue();
}

// process.on('exit', f) keeps f; the listeners run once, in order, when the process exits (at the normal
// end, at process.exit(), after an uncaught error), with the exit code and `this` the process. Listeners
// of other events are accepted and never called.
std::vector<JsValue>* g_exit_listeners = nullptr;
// Once this is set, new exit listeners are ignored and emit_exit does nothing.
bool g_exit_emitted = false;

// Only an "exit" event with a function listener is tracked.
bool is_exit_listener(int argc, JsValue* argv) {
    return qor_str_equals(qor_node_arg(argc, argv, 0), "exit") && qor_node_arg(argc, argv, 1).tag == JS_FUNCTION;
}

// Returns the process object for chaining, even when installed as on or once of stdout and stderr.
// Registrations made after exit was emitted are dropped. once behaves like on.
JsValue pr_on(int argc, JsValue* argv) {
    if (is_exit_listener(argc, argv) && !g_exit_emitted) {
        if (!g_exit_listeners) g_exit_listeners = new std::vector<JsValue>(); // kept to the end of the run
        g_exit_listeners->push_back(js_clone_value(argv[1]));
    }
    return js_clone_value(qor_node_process_object());
}

// off / removeListener: the most recently added registration of that listener.
JsValue pr_off(int argc, JsValue* argv) {
    // Listeners are matched by object identity, searching from the newest.
    if (is_exit_listener(argc, argv) && g_exit_listeners) {
        for (size_t i = g_exit_listeners->size(); i-- > 0;) {
            JsValue& f = (*g_exit_listeners)[i];
            if (f.as.obj == argv[1].as.obj) {
                js_dispose_value(&f);
                g_exit_listeners->erase(g_exit_listeners->begin() + (long)i);
                break;
            }
        }
    }
    return js_clone_value(qor_node_process_object());
}

void emit_exit(int code) {
    if (g_exit_emitted) return;
    g_exit_emitted = true;
    if (!g_exit_listeners || g_process.tag == JS_UNDEFINED) return;
    std::vector<JsValue> listeners;
    listeners.swap(*g_exit_listeners);
    for (JsValue& f : listeners) {
        JsValue arg = js_mk_num(code);
        try {
            JsValue r = qor_call(f, g_process, 1, &arg);
            js_dispose_value(&r);
        } catch (const JsThrow& t) {
            // Node reports an error thrown by an exit listener and ends the process there.
            qor_out_flush();
            std::fprintf(stderr, "%s\n", qor_uncaught_text(t.value()).c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
        js_dispose_value(&f);
    }
}

// stdout.write / stderr.write: strings (in an optional encoding) and Buffers.
JsValue stream_write(int fd, int argc, JsValue* argv) {
    // Buffers and Uint8Arrays are written as raw bytes. Strings use the encoding in the second
    // argument when it is a string, and UTF-8 otherwise.
    JsValue chunk = qor_node_arg(argc, argv, 0);
    size_t n = 0;
    if (uint8_t* p = qor_buffer_data(chunk, &n)) {
        qor_out_write(fd, reinterpret_cast<const char*>(p), n);
    } else if (chunk.tag == JS_STRING) {
        JsValue enc = qor_node_arg(argc, argv, 1);
        if (enc.tag == JS_STRING) {
            std::string bytes = qor_bytes_encode(chunk, qor_encoding_checked(enc));
            qor_out_write(fd, bytes);
        } else {
            std::string s;
            qor_str_append_utf8(chunk, s);
            qor_out_write(fd, s);
        }
    } else {
        qor_node_throw_arg_type("chunk", "of type string or an instance of Buffer or Uint8Array", chunk);
    }
    // The first callable argument after the chunk is called once, with no arguments, right after
    // the write. The return value is always true.
    for (int i = 1; i < argc; ++i) {
        if (qor_is_callable(argv[i])) {
            JsValue r = qor_call(argv[i], JsValue(), 0, nullptr);
            js_dispose_value(&r);
            break;
        }
    }
    return JS_BOOL(true);
}

JsValue out_write(int argc, JsValue* argv) { return stream_write(1, argc, argv); }
JsValue err_write(int argc, JsValue* argv) { return stream_write(2, argc, argv); }

JsValue make_stream(int fd) {
    JsValue s = qor_obj_new();
    qor_node_set_num(s, "fd", fd);
    bool tty = qor_out_is_tty(fd);
    qor_node_set(s, "isTTY", JS_BOOL(tty));
    if (tty) {
        struct winsize ws;
        // columns and rows are set only when the terminal reports a non-zero width.
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
            qor_node_set_num(s, "columns", ws.ws_col);
            qor_node_set_num(s, "rows", ws.ws_row);
        }
    }
    qor_node_method(s, "write", fd == 2 ? err_write : out_write, 1);
    qor_node_method(s, "on", pr_on, 2);
    qor_node_method(s, "once", pr_on, 2);
    return s;
}

// At a normal end the program exits with process.exitCode (a process.exit or an uncaught error has already
// chosen its status).
void exit_code_at_end() {
    // Registered with std::atexit. It returns at once after process.exit or an uncaught error, or
    // when no process object exists.
    if (g_explicit_exit || g_process.tag == JS_UNDEFINED) return;
    emit_exit(qor_node_exit_code());
    int code = qor_node_exit_code(); // a listener may have set process.exitCode
    // A zero code lets the normal exit go on. A non-zero code flushes buffered output first, since
    // _exit skips stdio flushing.
    if (code != 0) {
        qor_out_flush();
        ::_exit(code);
    }
}

// Registered through qor_at_exit, so exit_code_at_end knows the status is already chosen.
void note_exit_started() { g_explicit_exit = true; }

} // namespace

// exitCode is read only as an own data property. Accessors, undefined, null, non-numeric strings
// and other types give 0. Numbers and numeric strings keep their low 8 bits: "3" gives 3 and 257
// gives 1.
int qor_node_exit_code() {
    if (g_process.tag == JS_UNDEFINED) return 0;
    QorPropDesc d;
    if (!qor_get_own_property(g_process, qor_atom("exitCode"), &d) || (d.flags & QOR_PROP_ACCESSOR)) return 0;
    JsValue v = d.value;
    if (v.tag == JS_UNDEFINED || v.tag == JS_NULL) return 0;
    double x = v.tag == JS_NUMBER ? v.as.num : v.tag == JS_STRING ? qor_string_to_number(v) : NAN;
    if (std::isnan(x)) return 0;
    return (int)((uint32_t)js_dbl_to_int32(x) & 0xFF);
}

// Built on the first call and returned as the same stored value afterwards. Callers that hand it
// to JS clone it, as js_node_process and pr_on do.
JsValue qor_node_process_object() {
    if (g_process.tag != JS_UNDEFINED) return g_process;
    // Its prototype's constructor is a function named process, and its Symbol.toStringTag "process", as
    // in Node: util.inspect prints "process {", Object.prototype.toString "[object process]", which
    // libraries read to know they run on Node.
    JsValue proto;
    qor_node_keep(qor_node_class("process", pr_constructor, 0, &proto));
    JsValue p = qor_obj_new_proto(proto);
    // Stored before the rest is filled in, and from here on any later call returns early.
    g_process = qor_node_keep(p);
    qor_define(p, qor_atom_from_value(qor_symbol_well_known("toStringTag")), qor_str_utf8("process"),
               QOR_PROP_WRITABLE);
    std::string exe = executable_path();
    qor_node_set_str(p, "version", std::string("v") + kNodeVersion);
    JsValue versions = qor_obj_new();
    qor_node_set_str(versions, "node", kNodeVersion);
    qor_node_set(p, "versions", versions);
    qor_node_set(p, "arch", qor_str_utf8(kArch, std::strlen(kArch)));
    qor_node_set(p, "platform", qor_str_utf8(kPlatform, std::strlen(kPlatform)));
    JsValue release = qor_obj_new();
    qor_node_set_str(release, "name", "node");
    qor_node_set(p, "release", release);
    qor_node_set_str(p, "title", "node");
    qor_node_set(p, "argv", make_argv());
    qor_node_set(p, "execArgv", qor_arr_new());
    qor_node_set(p, "env", make_env());
    qor_node_set_num(p, "pid", (double)::getpid());
    qor_node_set_num(p, "ppid", (double)::getppid());
    qor_node_set_str(p, "execPath", exe);
    char** argv = qor_process_argv();
    // argv0 is argv[0] exactly as the program was started, with the executable path as the
    // fallback.
    qor_node_set_str(p, "argv0", qor_process_argc() > 0 && argv && argv[0] ? argv[0] : exe);
    // An own undefined data property, which qor_node_exit_code reads as 0 until the program
    // assigns it.
    qor_node_set(p, "exitCode", JsValue());
    qor_node_method(p, "cwd", pr_cwd, 0);
    qor_node_method(p, "chdir", pr_chdir, 1);
    qor_node_method(p, "exit", pr_exit, 1);
    qor_node_method(p, "hrtime", pr_hrtime, 1);
    qor_node_method(p, "uptime", pr_uptime, 0);
    qor_node_method(p, "memoryUsage", pr_memory_usage, 0);
    qor_node_method(p, "nextTick", pr_next_tick, 1);
    qor_node_method(p, "on", pr_on, 2);
    qor_node_method(p, "once", pr_on, 2);
    qor_node_method(p, "off", pr_off, 2);
    qor_node_method(p, "removeListener", pr_off, 2);
    qor_node_set(p, "stdout", make_stream(1));
    qor_node_set(p, "stderr", make_stream(2));
    // These hooks are installed once, on the first build. The runtime's exit path marks an
    // explicit exit, its listener hook emits exit with the chosen status and flushes output, and
    // the atexit handler covers a normal end.
    qor_at_exit(note_exit_started);
    qor_set_exit_listeners_hook([](int status) {
        emit_exit(status);
        qor_out_flush();
    });
    std::atexit(exit_code_at_end);
    return g_process;
}

JsValue js_node_process() { return js_clone_value(qor_node_process_object()); }

// Reads through the live process.env object, so later assignments to it are seen. If env was
// replaced by a non-object, the result is undefined.
JsValue js_process_env_get(JsValue name) {
    JsValue env = qor_get(qor_node_process_object(), "env");
    JsValue v = qor_is_object(env) ? qor_get_key(env, name) : JsValue();
    js_dispose_value(&env);
    return v;
}

JsValue js_process_get_argv() { return qor_get(qor_node_process_object(), "argv"); }

// Uses the same current_dir that throws on errors other than ERANGE.
JsValue js_process_cwd() { return qor_str_utf8(current_dir()); }

// Stores the status in exitCode while exit listeners have not yet run. It then marks the exit as
// explicit so exit_code_at_end stays out of the way, and flushes output before qor_exit.
JsValue js_process_exit(JsValue code) {
    int status = exit_status_of(code);
    if (!g_exit_emitted && g_process.tag != JS_UNDEFINED) qor_node_set(g_process, "exitCode", js_mk_num(status));
    g_explicit_exit = true;
    qor_out_flush();
    qor_exit(status);
}
