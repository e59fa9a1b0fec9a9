// Errors and process control: Error objects (name, message, stack), JavaScript throws as C++
// exceptions, uncaught errors printed like Node with exit status 1, and process exit hooks.
#include "rt_impl.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

// Recorded by js_process_init and handed back by qor_process_argc and qor_process_argv; they stay
// 0 and null until that call.
int g_argc = 0;
char** g_argv = nullptr;
// Made on the first qor_at_exit, so qor_run_exit_hooks returns at once when nothing was ever
// registered.
std::vector<void (*)()>* g_exit_hooks = nullptr;
// Set by qor_set_inspect_hook. qor_uncaught_text tries it second, after the uncaught hook.
std::string (*g_inspect_hook)(JsValue) = nullptr;

// Any type not listed, QOR_ERROR included, gets the plain Error prototype.
QorProtoId error_proto_id(QorErrorType t) {
    switch (t) {
    case QOR_TYPE_ERROR:
        return QOR_PROTO_TYPE_ERROR;
    case QOR_RANGE_ERROR:
        return QOR_PROTO_RANGE_ERROR;
    case QOR_SYNTAX_ERROR:
        return QOR_PROTO_SYNTAX_ERROR;
    case QOR_REFERENCE_ERROR:
        return QOR_PROTO_REFERENCE_ERROR;
    case QOR_EVAL_ERROR:
        return QOR_PROTO_EVAL_ERROR;
    case QOR_URI_ERROR:
        return QOR_PROTO_URI_ERROR;
    case QOR_AGGREGATE_ERROR:
        return QOR_PROTO_AGGREGATE_ERROR;
    default:
        return QOR_PROTO_ERROR;
    }
}

// A data property along the chain, without running getters (borrowed).
JsValue plain_data(JsObject* o, JsAtom key) {
    // The first object on the chain that owns the key decides the result. An own accessor gives
    // undefined and does not fall through to a data property further up. The value is borrowed, so
    // callers must not dispose it.
    for (JsObject* cur = o; cur; cur = cur->proto) {
        int32_t s = prop_find(cur, key);
        if (s >= 0) return (prop_flags(cur)[s] & QOR_PROP_ACCESSOR) ? JsValue() : prop_vals(cur)[s];
    }
    return JsValue();
}

// "Name: message" of an error object, without running user code.
std::string error_header(JsObject* o) {
    JsValue name = plain_data(o, ATOM_name);
    JsValue msg = plain_data(o, ATOM_message);
    // A name that is not a string reads as "Error", and a message that is not a string reads as
    // empty. With name "" and message "x" the result is "x"; with name "TypeError" and no message
    // it is "TypeError".
    std::string n = name.tag == JS_STRING ? qor_str_to_utf8(name) : "Error";
    std::string m = msg.tag == JS_STRING ? qor_str_to_utf8(msg) : "";
    if (n.empty()) return m;
    if (m.empty()) return n;
    return n + ": " + m;
}

std::string throw_text(JsValue v) {
    if (is_obj(v) && v.as.obj->kind == K_ERROR) return error_header(v.as.obj);
    // A symbol's text is built by hand as "Symbol(desc)" instead of going through the string
    // conversion.
    if (v.tag == JS_SYMBOL) {
        std::string s = "Symbol(";
        if (v.as.sym->description.tag == JS_STRING) s += qor_str_to_utf8(v.as.sym->description);
        return s + ")";
    }
    // Conversion may run user code, such as a toString that throws; any such throw yields "[object
    // Object]".
    try {
        return qor_to_utf8(v);
    } catch (...) {
        return "[object Object]";
    }
}

} // namespace

// An error's stack: its "Name: message" line, as name and message stand when the stack is first read
// (a subclass that sets this.name in its constructor shows that name, as in Node), then the frames.
std::string error_stack_text(JsObject* o) { return error_header(o) + "\n    at <anonymous>"; }

namespace {

// The accessor that every new error's "stack" starts as: the first read (or a write) turns it into an
// ordinary data property.
JsValue stack_get(int, JsValue*) {
    // The first read fixes the text. Later changes to name or message no longer show in stack,
    // because the accessor has been replaced by a data property.
    JsValue self = qor_this();
    if (!is_obj(self)) return JS_UNDEFINED();
    JsValue text = qor_str_utf8(error_stack_text(self.as.obj));
    obj_define(self.as.obj, ATOM_stack, js_clone_value(text), QOR_PROP_HIDDEN);
    return text;
}

JsValue stack_set(int argc, JsValue* argv) {
    JsValue self = qor_this();
    // A write with no argument stores undefined; either way the accessor is gone afterwards.
    if (is_obj(self)) obj_define(self.as.obj, ATOM_stack, argc > 0 ? js_clone_value(argv[0]) : JS_UNDEFINED(),
                                 QOR_PROP_HIDDEN);
    return JS_UNDEFINED();
}

void define_lazy_stack(JsObject* o) {
    // Both function values are made once and shared; each error holds its own reference through
    // js_clone_value.
    static JsValue getter = js_native_fn(stack_get, "", 0);
    static JsValue setter = js_native_fn(stack_set, "", 1);
    obj_define_accessor(o, ATOM_stack, js_clone_value(getter), js_clone_value(setter), QOR_PROP_HIDDEN);
}

} // namespace

JsValue error_new_with_proto(JsObject* proto, JsValue message, JsValue options) {
    JsObject* o = obj_alloc(sizeof(JsObject), K_ERROR, proto);
    JsValue ov = obj_value(o);
    // Converting the message or reading options.cause may run user code and throw. The half-built
    // error is then released and the exception goes on. The stack accessor is added only once both
    // steps succeed.
    try {
        if (message.tag != JS_UNDEFINED) prop_append(o, ATOM_message, to_string(message), QOR_PROP_HIDDEN);
        if (is_obj(options) && obj_has(options.as.obj, ATOM_cause))
            prop_append(o, ATOM_cause, obj_get(options.as.obj, ATOM_cause, options), QOR_PROP_HIDDEN);
    } catch (...) {
        js_dispose_value(&ov);
        throw;
    }
    define_lazy_stack(o);
    return ov;
}

JsValue qor_error_new(QorErrorType type, const std::string& message) {
    rt_ensure_init();
    JsValue m = qor_str_utf8(message);
    // An empty JsValue stands for "no options", so no cause is read. m is released here after the
    // error has been built from it.
    JsValue e = error_new_with_proto(proto_obj(error_proto_id(type)), m, JsValue());
    js_dispose_value(&m);
    return e;
}

void js_throw(JsValue v) {
    // The text is worked out before the throw, so the C++ exception's message is readable without
    // touching the value again.
    std::string text = throw_text(v);
    throw JsThrow(v, text.c_str());
}

void qor_throw(JsValue v) { js_throw(v); }

void throw_error_str(QorErrorType type, const std::string& msg) { js_throw(qor_error_new(type, msg)); }

void qor_throw_error(QorErrorType type, const char* fmt, ...) {
    // vsnprintf cuts anything past 1023 bytes and always leaves the buffer terminated.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    throw_error_str(type, buf);
}

void throw_incompatible_receiver(const char* method, JsValue v) {
    // For example, a method named "get" gives "Method get called on incompatible receiver "
    // followed by the receiver as describe_for_error shows it.
    std::string d = describe_for_error(v);
    qor_throw_type_error("Method %s called on incompatible receiver %s", method, d.c_str());
}

void qor_throw_type_error(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    throw_error_str(QOR_TYPE_ERROR, buf);
}

void qor_throw_range_error(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    throw_error_str(QOR_RANGE_ERROR, buf);
}

JsValue js_catch_value(const std::exception& e) {
    // A JavaScript throw hands back a clone of its value. bad_alloc becomes a RangeError "Out of
    // memory", and any other std::exception becomes an Error carrying what().
    if (const JsThrow* t = dynamic_cast<const JsThrow*>(&e)) return js_clone_value(t->value());
    if (dynamic_cast<const std::bad_alloc*>(&e)) return qor_error_new(QOR_RANGE_ERROR, "Out of memory");
    return qor_error_new(QOR_ERROR, e.what());
}

JsValue qor_catch_value(const std::exception& e) { return js_catch_value(e); }

void qor_set_inspect_hook(std::string (*fn)(JsValue)) { g_inspect_hook = fn; }

namespace {
std::string (*g_uncaught_hook)(JsValue) = nullptr;
}

void qor_set_uncaught_hook(std::string (*fn)(JsValue)) { g_uncaught_hook = fn; }

std::string qor_uncaught_text(JsValue v) {
    // The choices, in order: the uncaught hook's text if it is not empty, then the inspect hook,
    // then the stack, the header, and last throw_text. A hook that throws is skipped.
    if (g_uncaught_hook) {
        try {
            std::string text = g_uncaught_hook(v);
            if (!text.empty()) return text;
        } catch (...) {
        }
    }
    if (g_inspect_hook) {
        try {
            return g_inspect_hook(v);
        } catch (...) {
        }
    }
    if (is_obj(v) && v.as.obj->kind == K_ERROR) {
        int32_t own = prop_find(v.as.obj, ATOM_stack);
        // A stack that was never read is still the lazy accessor, which plain_data would report as
        // undefined. The text is therefore built directly, without defining the property.
        if (own >= 0 && (prop_flags(v.as.obj)[own] & QOR_PROP_ACCESSOR)) return error_stack_text(v.as.obj);
        // A stack overwritten with something other than a string falls back to "Name: message".
        JsValue st = plain_data(v.as.obj, ATOM_stack);
        if (st.tag == JS_STRING) return qor_str_to_utf8(st);
        return error_header(v.as.obj);
    }
    return throw_text(v);
}

// ---- process ----

void qor_at_exit(void (*fn)()) {
    if (!g_exit_hooks) g_exit_hooks = new std::vector<void (*)()>();
    g_exit_hooks->push_back(fn);
}

void qor_run_exit_hooks() {
    if (!g_exit_hooks) return;
    // The list is emptied before any hook runs, so a hook that calls qor_exit runs nothing twice.
    // Hooks are called in reverse order of registration. Hooks added while they run go into the
    // emptied global list and are not called in this pass.
    std::vector<void (*)()> hooks;
    hooks.swap(*g_exit_hooks);
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

namespace {
void (*g_exit_listeners_hook)(int) = nullptr;
}

void qor_set_exit_listeners_hook(void (*fn)(int)) { g_exit_listeners_hook = fn; }

void qor_exit(int status) {
    // Exit listeners receive the status first, then the exit hooks run, then every stdio stream is
    // flushed. _Exit then ends the process without atexit handlers or static destructors.
    if (g_exit_listeners_hook) g_exit_listeners_hook(status);
    qor_run_exit_hooks();
    std::fflush(nullptr);
    std::_Exit(status);
}

int qor_process_argc() { return g_argc; }
char** qor_process_argv() { return g_argv; }

namespace {

[[noreturn]] void on_terminate() {
    // If terminate is entered again while this handler runs, the process leaves at once with
    // status 1.
    static bool again = false;
    if (again) std::_Exit(1);
    again = true;
    std::string text = "terminate called without an active exception";
    if (std::exception_ptr p = std::current_exception()) {
        try {
            std::rethrow_exception(p);
        } catch (const JsThrow& t) {
            text = qor_uncaught_text(t.value());
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "uncaught exception";
        }
    }
    // Exit hooks run before the message is printed, so buffered program output comes before the
    // error text on stderr; the listeners see status 1.
    qor_run_exit_hooks();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    if (g_exit_listeners_hook) g_exit_listeners_hook(1);
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

// A stack overflow in code that has no depth check (direct recursion of compiled functions) ends the
// program as an uncaught RangeError would, instead of a bare crash: the SIGSEGV handler runs on its own
// stack and recognises faults next to the end of the main stack.
extern uintptr_t rt_stack_base;
extern uintptr_t rt_stack_size;
void qor_run_exit_hooks();

namespace {

void on_segv(int sig, siginfo_t* info, void*) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    // The low end is clamped at 0. Faults up to 1 MiB below it still count: with an 8 MiB stack, a
    // fault 512 KiB under base minus 8 MiB is treated as an overflow.
    uintptr_t low = rt_stack_base > rt_stack_size ? rt_stack_base - rt_stack_size : 0;
    if (addr + (1u << 20) >= low && addr <= rt_stack_base) {
        static const char msg[] = "RangeError: Maximum call stack size exceeded\n    at <anonymous>\n";
        qor_run_exit_hooks(); // buffered output first, as after any uncaught error
        std::fflush(stdout);
        // The fixed message goes straight to fd 2 with write, and _exit ends the process without
        // running anything further.
        ssize_t w = write(2, msg, sizeof msg - 1);
        (void)w;
        _exit(1);
    }
    // Faults anywhere else restore the default action and raise the signal again, so the process
    // dies of SIGSEGV as it would without this handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_stack_overflow_handler() {
    // An overflowed main stack has no room left for the handler, so the handler runs on this
    // static 64 KiB stack. If sigaltstack fails, no SIGSEGV handler is installed.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    if (sigaltstack(&ss, nullptr) != 0) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

} // namespace

// Each step here is process-wide: the arguments are recorded, the runtime is initialised, and the
// terminate and SIGSEGV handlers are installed.
void js_process_init(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    rt_ensure_init();
    std::set_terminate(on_terminate);
    install_stack_overflow_handler();
}

// ---- hybrid dispatcher slot ----

namespace {
// Stays null until qor_hybrid_set_aot_dispatch sets it; the getter returns whatever was stored
// last.
QorAotDispatch g_aot_dispatch = nullptr;
}
void qor_hybrid_set_aot_dispatch(QorAotDispatch fn) { g_aot_dispatch = fn; }
QorAotDispatch qor_hybrid_get_aot_dispatch() { return g_aot_dispatch; }
