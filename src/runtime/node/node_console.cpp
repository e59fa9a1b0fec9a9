// console and the two output streams.
//
// Standard output is collected in a buffer and written when it fills, at exit, before the event loop sleeps
// and after every write when it is a terminal; standard error is written at the end of every call, so that
// its text comes out in order with what the runtime itself prints to it (uncaught errors).
#include "node_internal.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// One output channel: its descriptor, the bytes not yet written, and a cached isatty result, where
// -1 means not checked yet.
struct OutStream {
    int fd;
    std::string buf;
    int tty; // -1 unknown
};

// Indexed by descriptor, but stream_of only ever selects entries 1 and 2.
OutStream g_out[3] = {{0, {}, 0}, {1, {}, -1}, {2, {}, -1}};
bool g_hooks_installed = false;

// Loops until every byte is out, moving past partial writes and retrying on EINTR; any other error
// abandons the rest.
void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return; // a closed pipe or a full disk: the text is dropped, as Node does for EPIPE
        }
        p += w;
        n -= (size_t)w;
    }
}

// Writes and clears the pending text; an empty buffer makes no system call.
void flush_stream(OutStream& s) {
    if (s.buf.empty()) return;
    write_all(s.fd, s.buf.data(), s.buf.size());
    s.buf.clear();
}

void flush_all_at_exit() { qor_out_flush(); }

// Registers the flush with both the runtime's exit hook and atexit, once; a second flush does
// nothing, because the first one leaves the buffers empty.
void install_hooks() {
    if (g_hooks_installed) return;
    g_hooks_installed = true;
    qor_at_exit(flush_all_at_exit);
    std::atexit(flush_all_at_exit);
}

// Every descriptor other than 2, including 0, maps to standard output.
OutStream& stream_of(int fd) { return g_out[fd == 2 ? 2 : 1]; }

// 64 KiB threshold for buffered standard output.
const size_t kOutBufferLimit = 1 << 16;

} // namespace

bool qor_out_is_tty(int fd) {
    OutStream& s = stream_of(fd);
    // isatty runs at most once per stream, and its answer is kept in tty.
    if (s.tty < 0) s.tty = ::isatty(s.fd) ? 1 : 0;
    return s.tty == 1;
}

void qor_out_write(int fd, const char* p, size_t n) {
    install_hooks();
    OutStream& s = stream_of(fd);
    // Standard error and terminal output are written at once, after any pending standard output,
    // so text logged earlier appears first.
    if (s.fd == 2 || qor_out_is_tty(s.fd)) {
        flush_stream(stream_of(1)); // keeps a terminal's view of both streams in order
        s.buf.append(p, n);
        flush_stream(s);
        return;
    }
    // For example, with 60000 bytes pending, a 10000-byte write flushes the 60000 and buffers the
    // 10000; a single write of 65536 bytes or more skips the buffer entirely.
    if (s.buf.size() + n > kOutBufferLimit) {
        flush_stream(s);
        if (n >= kOutBufferLimit) {
            write_all(s.fd, p, n);
            return;
        }
    }
    s.buf.append(p, n);
}

void qor_out_flush_fd(int fd) { flush_stream(stream_of(fd)); }

namespace {

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// Node's getColorDepth() > 2 on Linux: FORCE_COLOR, NO_COLOR/NODE_DISABLE_COLORS, CI, TERM and COLORTERM.
bool color_depth_above_2() {
    // Whenever FORCE_COLOR is set it decides alone: empty, "1", "true", "2" or "3" enable colour,
    // and any other value, such as "0", disables it.
    if (const char* force = std::getenv("FORCE_COLOR"))
        return !*force || !std::strcmp(force, "1") || !std::strcmp(force, "true") || !std::strcmp(force, "2") ||
               !std::strcmp(force, "3");
    if (env_set("NODE_DISABLE_COLORS") || env_set("NO_COLOR") || env_is("TERM", "dumb")) return false;
    if (env_set("TMUX")) return true;
    if (env_set("CI")) {
        for (const char* sign : {"APPVEYOR", "BUILDKITE", "CIRCLECI", "DRONE", "GITHUB_ACTIONS", "GITLAB_CI", "TRAVIS"})
            if (env_set(sign)) return true;
        return env_is("CI_NAME", "codeship");
    }
    if (env_set("TEAMCITY_VERSION")) {
        const char* v = std::getenv("TEAMCITY_VERSION");
        // Matches "9.x" with x from 1 to 9, or any version starting with two digits and a dot.
        return (v[0] == '9' && v[1] == '.' && v[2] >= '1' && v[2] <= '9') || (std::isdigit((unsigned char)v[0]) &&
                                                                               std::isdigit((unsigned char)v[1]) &&
                                                                               v[2] == '.');
    }
    for (const char* p : {"iTerm.app", "HyperTerm", "MacTerm", "Apple_Terminal"})
        if (env_is("TERM_PROGRAM", p)) return true;
    if (env_is("COLORTERM", "truecolor") || env_is("COLORTERM", "24bit")) return true;
    // TERM is lowercased and then matched in four ways: whole against the list, by substring for
    // ansi, color and linux, by prefix for rxvt, screen, xterm and vt100, and by the form "con"
    // digits "x" digit, e.g. "con132x25".
    if (const char* term = std::getenv("TERM")) {
        std::string t = term;
        for (char& c : t) c = (char)std::tolower((unsigned char)c);
        static const char* const kTerms[] = {"eterm", "cons25", "console", "cygwin", "dtterm", "gnome", "hurd",
                                             "jfbterm", "konsole", "kterm", "mlterm", "mosh", "putty", "st",
                                             "rxvt-unicode-24bit", "terminator"};
        for (const char* k : kTerms)
            if (t == k) return true;
        for (const char* k : {"ansi", "color", "linux"})
            if (t.find(k) != std::string::npos) return true;
        for (const char* k : {"rxvt", "screen", "xterm", "vt100"})
            if (t.compare(0, std::strlen(k), k) == 0) return true;
        if (t.compare(0, 3, "con") == 0) {
            size_t i = 3;
            while (i < t.size() && std::isdigit((unsigned char)t[i])) ++i;
            if (i < t.size() && t[i] == 'x' && i + 1 < t.size() && std::isdigit((unsigned char)t[i + 1])) return true;
        }
    }
    // When nothing above has decided, any COLORTERM value enables colour.
    return env_set("COLORTERM");
}

} // namespace

bool qor_out_colors(int fd) {
    static int cached[3] = {-1, -1, -1};
    int& c = cached[fd == 2 ? 2 : 1];
    // The result is cached per stream after the first call, so later environment changes are not
    // seen. FORCE_COLOR lifts the terminal requirement, but the depth test must still pass.
    if (c < 0) c = (env_set("FORCE_COLOR") || qor_out_is_tty(fd)) && color_depth_above_2() ? 1 : 0;
    return c == 1;
}

void qor_out_flush() {
    flush_stream(g_out[1]);
    flush_stream(g_out[2]);
    // The C stdio buffers are flushed as well, so text written through stdio also goes out.
    std::fflush(stdout);
    std::fflush(stderr);
}

// ---- console ------------------------------------------------------------------------------------------

namespace {

// Current console.group indentation, two spaces for each open group.
std::string g_group_indent;

// Writes one console line: the group indentation before every line, a line feed after.
void console_emit(int fd, std::string&& text) {
    // Indentation goes at the start and after every newline inside the text, so multi-line output
    // stays aligned under the group.
    if (!g_group_indent.empty()) {
        std::string t = g_group_indent;
        for (char c : text) {
            t += c;
            if (c == '\n') t += g_group_indent;
        }
        text.swap(t);
    }
    text += '\n';
    qor_out_write(fd, text);
}

// console.log of a single string or number needs no formatting machinery.
bool emit_fast(int fd, int n, JsValue* argv) {
    // Only a single argument with no open group qualifies; the static buffer is reused from call
    // to call.
    if (n != 1 || !g_group_indent.empty()) return false;
    static std::string line;
    line.clear();
    if (argv[0].tag == JS_STRING) {
        qor_str_append_utf8(argv[0], line);
    } else if (argv[0].tag == JS_NUMBER) {
        double d = argv[0].as.num;
        // -0 is printed as "-0", as Node's console does, instead of the plain conversion.
        if (d == 0 && std::signbit(d)) {
            line = "-0";
        } else {
            char b[32];
            int k = qor_number_to_chars(d, b);
            line.assign(b, (size_t)k);
        }
    } else {
        return false;
    }
    line += '\n';
    qor_out_write(fd, line);
    return true;
}

JsValue console_print(int fd, int n, JsValue* argv) {
    // With colour on, the fast path is never taken and the text is always fully formatted with
    // colour options.
    if (qor_out_colors(fd)) {
        QorInspectOptions o;
        o.colors = true;
        console_emit(fd, qor_format(n, argv, &o));
    } else if (!emit_fast(fd, n, argv)) {
        console_emit(fd, qor_format(n, argv));
    }
    return JsValue();
}

JsValue con_log(int argc, JsValue* argv) { return console_print(1, argc, argv); }
JsValue con_error(int argc, JsValue* argv) { return console_print(2, argc, argv); }

// Only the first argument is inspected, with options read from the second; custom inspect
// functions are switched off whatever the options say.
JsValue con_dir(int argc, JsValue* argv) {
    QorInspectOptions o;
    o.colors = qor_out_colors(1);
    if (argc > 1) qor_inspect_read_options(argv[1], &o);
    o.custom_inspect = false;
    console_emit(1, qor_inspect(qor_node_arg(argc, argv, 0), o));
    return JsValue();
}

JsValue con_assert(int argc, JsValue* argv) {
    // A truthy first argument prints nothing, and calling with no arguments counts as a failure.
    if (argc > 0 && js_truthy(argv[0])) return JsValue();
    if (argc <= 1) {
        console_emit(2, "Assertion failed");
        return JsValue();
    }
    // as Node: the first data argument is prefixed as text, then all are formatted as console.warn does
    std::vector<JsValue> args(argv + 1, argv + argc);
    // first is a temporary string owned here; it is disposed whether formatting succeeds or
    // throws.
    JsValue first = qor_str_utf8("Assertion failed: " + qor_to_utf8(argv[1]));
    args[0] = first;
    std::string text;
    try {
        text = qor_format((int)args.size(), args.data());
    } catch (...) {
        js_dispose_value(&first);
        throw;
    }
    js_dispose_value(&first);
    console_emit(2, std::move(text));
    return JsValue();
}

JsValue con_group(int argc, JsValue* argv) {
    // The label is printed at the current depth before the indent grows, so it is not indented by
    // its own group.
    if (argc > 0) console_emit(1, qor_format(argc, argv));
    g_group_indent += "  ";
    return JsValue();
}

JsValue con_group_end(int, JsValue*) {
    // A groupEnd with no open group does nothing.
    if (g_group_indent.size() >= 2) g_group_indent.resize(g_group_indent.size() - 2);
    return JsValue();
}

std::string label_of(int argc, JsValue* argv) {
    // A missing or undefined label becomes "default"; any other value is converted to text, so 1
    // and "1" share one counter or timer.
    if (argc == 0 || argv[0].tag == JS_UNDEFINED) return "default";
    return qor_to_utf8(argv[0]);
}

struct Counter {
    std::string label;
    double count;
};
std::vector<Counter> g_counts;

struct Timer {
    std::string label;
    std::chrono::steady_clock::time_point start;
};
std::vector<Timer> g_times;

// Increments the matching counter or starts a new one at 1, then prints "label: n". countReset
// sets the count to 0 without removing the entry, so the next count prints 1.
JsValue con_count(int argc, JsValue* argv) {
    std::string label = label_of(argc, argv);
    double c = 1;
    bool found = false;
    for (auto& e : g_counts) {
        if (e.label == label) {
            c = ++e.count;
            found = true;
        }
    }
    if (!found) g_counts.push_back({label, 1});
    char b[32];
    int k = qor_number_to_chars(c, b);
    console_emit(1, label + ": " + std::string(b, (size_t)k));
    return JsValue();
}

JsValue con_count_reset(int argc, JsValue* argv) {
    std::string label = label_of(argc, argv);
    for (auto& e : g_counts)
        if (e.label == label) e.count = 0;
    return JsValue();
}

Timer* find_timer(const std::string& label) {
    for (auto& t : g_times)
        if (t.label == label) return &t;
    return nullptr;
}

// Node's formatTime for durations under a minute: "1.234ms", "1.500s".
std::string format_duration(double ms) {
    char b[64];
    if (ms >= 1000) {
        std::snprintf(b, sizeof b, "%.3fs", ms / 1000);
        return b;
    }
    std::snprintf(b, sizeof b, "%.3f", ms);
    double r = std::strtod(b, nullptr);
    int k = qor_number_to_chars(r, b);
    return std::string(b, (size_t)k) + "ms";
}

JsValue con_time(int argc, JsValue* argv) {
    std::string label = label_of(argc, argv);
    // Calling time again with a live label keeps the original start and only writes a warning with
    // the process id to standard error.
    if (find_timer(label)) {
        qor_out_write(2, "(node:" + std::to_string((long)::getpid()) + ") Warning: Label '" + label +
                             "' already exists for console.time()\n");
        return JsValue();
    }
    g_times.push_back({label, std::chrono::steady_clock::now()});
    return JsValue();
}

JsValue time_log(int argc, JsValue* argv, bool end) {
    std::string label = label_of(argc, argv);
    Timer* t = find_timer(label);
    if (!t) {
        qor_out_write(2, "(node:" + std::to_string((long)::getpid()) + ") Warning: No such label '" + label +
                             "' for console.time" + (end ? "End" : "Log") + "()\n");
        return JsValue();
    }
    // Fractional milliseconds from the steady clock, so changes to the wall clock do not affect
    // it.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t->start).count();
    std::string line = label + ": " + format_duration(ms);
    // Only timeLog appends extra arguments. timeEnd also removes the timer, using an index
    // computed from t, after the line has been built.
    if (!end && argc > 1) line += " " + qor_format(argc - 1, argv + 1);
    if (end) g_times.erase(g_times.begin() + (t - g_times.data()));
    console_emit(1, std::move(line));
    return JsValue();
}

// console.trace: "Trace: <message>" and the stack, which compiled programs do not keep: one generic frame.
JsValue con_trace(int argc, JsValue* argv) {
    std::string msg = "Trace";
    if (argc > 0) msg += ": " + qor_format(argc, argv);
    console_emit(2, msg + "\n    at <anonymous>");
    return JsValue();
}

JsValue con_time_end(int argc, JsValue* argv) { return time_log(argc, argv, true); }
JsValue con_time_log(int argc, JsValue* argv) { return time_log(argc, argv, false); }

// Uncaught values are inspected with default options, whatever the console's colour setting.
std::string inspect_for_uncaught(JsValue v) { return qor_inspect(v, QorInspectOptions()); }

} // namespace

// Entry points for generated console.log and console.error calls with n arguments, taking the same
// path as the console methods.
JsValue js_console_log_n(int n, JsValue* argv) { return console_print(1, n, argv); }
JsValue js_console_error_n(int n, JsValue* argv) { return console_print(2, n, argv); }

// Built once; building it also installs the exit flush, the uncaught-value inspect hook and the
// Zelm object's native members. warn shares error's standard-error printer, debug, info and dirxml
// share log, and groupCollapsed shares group. Each call returns a clone of the kept object.
JsValue js_builtin_console() {
    static JsValue console;
    if (console.tag == JS_UNDEFINED) {
        install_hooks();
        qor_set_inspect_hook(inspect_for_uncaught);
        qor_zelm_object();
        JsValue c = qor_obj_new();
        qor_node_method(c, "log", con_log, 0);
        qor_node_method(c, "warn", con_error, 0);
        qor_node_method(c, "dir", con_dir, 0);
        qor_node_method(c, "time", con_time, 0);
        qor_node_method(c, "timeEnd", con_time_end, 0);
        qor_node_method(c, "timeLog", con_time_log, 0);
        qor_node_method(c, "assert", con_assert, 0);
        qor_node_method(c, "count", con_count, 0);
        qor_node_method(c, "countReset", con_count_reset, 0);
        qor_node_method(c, "group", con_group, 0);
        qor_node_method(c, "groupEnd", con_group_end, 0);
        qor_node_method(c, "debug", con_log, 0);
        qor_node_method(c, "info", con_log, 0);
        qor_node_method(c, "dirxml", con_log, 0);
        qor_node_method(c, "error", con_error, 0);
        qor_node_method(c, "groupCollapsed", con_group, 0);
        qor_node_method(c, "trace", con_trace, 0);
        console = qor_node_keep(c);
    }
    return js_clone_value(console);
}
