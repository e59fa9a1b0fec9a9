// Node-style built-in modules and I/O that generated code calls. The core runtime only declares them;
// they are defined by the Node layer of the runtime (console, process, fs, path, os, http, crypto, ...),
// by the event-loop sources (qor_uv_*) and by the engine bridge (qor_quickjs_*).
#pragma once

#include "js_value.hpp"

JsValue js_builtin_console();
JsValue js_node_process();
JsValue js_builtin_buffer_namespace();
JsValue js_node_require(JsValue name);
// require() of a package that the program may not have: a built-in module as js_node_require gives it;
// any other name throws Node's MODULE_NOT_FOUND error, whose message and requireStack list
// `require_stack` (the requiring module's path, then the paths of the modules that led to it, one a line).
JsValue js_node_require_from(JsValue name, const char* require_stack);
// `require` read as a value (typeof require, a function passed around): a function that requires the
// built-in modules by name as js_node_require does (borrowed; the same value every time).
JsValue js_node_require_value();
// require.main: the entry's module object, set before the entry's code runs.
void js_node_set_main(JsValue module);
// A module's __filename (folder 0) or __dirname (folder 1), from the module's absolute path: a variable
// of that module, made on first use, which the module may also assign.
JsValue* js_node_module_path(const char* file, int folder);

JsValue js_console_log_n(int n, JsValue* argv);
JsValue js_console_error_n(int n, JsValue* argv);
template <class... A>
inline JsValue js_console_log(int n, A... a) {
    (void)n;
    JsValue argv[sizeof...(A) + 1] = {a..., JsValue()};
    return js_console_log_n((int)sizeof...(A), argv);
}
template <class... A>
inline JsValue js_console_error(int n, A... a) {
    (void)n;
    JsValue argv[sizeof...(A) + 1] = {a..., JsValue()};
    return js_console_error_n((int)sizeof...(A), argv);
}
JsValue js_window_open(JsValue html, JsValue title, JsValue width, JsValue height);

JsValue js_process_env_get(JsValue name);
JsValue js_process_get_argv();
JsValue js_process_cwd();
JsValue js_process_exit(JsValue code);

JsValue js_fs_readFileSync(JsValue path, JsValue encoding);
JsValue js_fs_writeFileSync(JsValue path, JsValue data, JsValue encoding);
JsValue js_fs_existsSync(JsValue path);
JsValue js_fs_readdirSync(JsValue path);

JsValue js_path_join_n(int n, JsValue* argv);
template <class... A>
inline JsValue js_path_join(int n, A... a) {
    (void)n;
    JsValue argv[sizeof...(A) + 1] = {a..., JsValue()};
    return js_path_join_n((int)sizeof...(A), argv);
}
JsValue js_path_resolve(JsValue p);
JsValue js_path_dirname(JsValue p);
JsValue js_path_basename(JsValue p, JsValue ext);
JsValue js_path_extname(JsValue p);

JsValue js_os_platform();
JsValue js_os_homedir();
JsValue js_os_tmpdir();

JsValue js_http_createServer(JsValue handler); // takes its own reference to the handler
JsValue js_net_createServer(JsValue handler);
// createServer(options, handler): a function passed first is the handler, as in Node.
JsValue js_http_createServer(JsValue options, JsValue handler);
JsValue js_net_createServer(JsValue options, JsValue handler);
JsValue js_crypto_randomBytes(JsValue n, JsValue cb);
JsValue js_crypto_createHash(JsValue algorithm);

// Engine and event loop (linked only into programs that use them).
JsValue qor_quickjs_eval_from_jsvalue(JsValue source, const char* name);
JsValue qor_quickjs_function_construct(int n, const JsValue* args);
JsValue qor_uv_set_timeout_ms(JsValue fn, JsValue ms);
JsValue qor_uv_set_interval_ms(JsValue fn, JsValue ms);
// setTimeout(fn, ms, ...args) and setInterval(fn, ms, ...args): the callback receives the arguments.
JsValue qor_uv_set_timer_args(JsValue fn, JsValue ms, bool repeat, int argc, const JsValue* argv);
template <class... A>
inline JsValue qor_uv_set_timeout_ms(JsValue fn, JsValue ms, JsValue a, A... more) {
    const JsValue argv[] = {a, more...};
    return qor_uv_set_timer_args(fn, ms, false, (int)(1 + sizeof...(A)), argv);
}
template <class... A>
inline JsValue qor_uv_set_interval_ms(JsValue fn, JsValue ms, JsValue a, A... more) {
    const JsValue argv[] = {a, more...};
    return qor_uv_set_timer_args(fn, ms, true, (int)(1 + sizeof...(A)), argv);
}
JsValue qor_uv_clear_timer(JsValue id);
void qor_uv_run_loop_forever();
void qor_uv_run_loop_until_idle();
// The end of a main script that starts no event loop: process.nextTick callbacks and promise jobs run
// as Node runs them before its loop (an unhandled rejection ends the program there).
void js_run_jobs();

// Hybrid builds: the island calls translated functions through this dispatcher (set by every main).
typedef JsValue (*QorAotDispatch)(const char* name, const char* json);
void qor_hybrid_set_aot_dispatch(QorAotDispatch fn);
QorAotDispatch qor_hybrid_get_aot_dispatch();
