// modules.js: built-in modules through require and the direct calls of the built-in table.
#include "prelude.inc"

// The script's top-level bindings, each owned by a static.
static JsOwned fs, path, os, crypto, EventEmitter, util, dir, file, e;

// Declared ahead because main hands it to the emitter before its definition appears.
static JsValue __qor_fe_1(int argc, JsValue* argv);

// Calls recv[name](...args) with __qor_this set to recv. On both the normal and the exception path
// it restores the previous this and disposes the key string, so a throwing method leaves that
// state as it was.
static JsValue method(JsValue recv, const char* name, int n, JsValue* args) {
    JsValue saved = __qor_this;
    __qor_this = recv;
    JsValue r;
    JsValue key = js_str(name);
    try {
        r = js_method_call(recv, key, n, args);
    } catch (...) {
        __qor_this = saved;
        js_dispose_value(&key);
        throw;
    }
    js_dispose_value(&key);
    __qor_this = saved;
    return r;
}

int main(int argc, char** argv) {
    qor_test_bootstrap(argc, argv);
    fs = js_node_require(JS_STR("fs"));
    path = js_node_require(JS_STR("path"));
    os = js_node_require(JS_STR("os"));
    crypto = js_node_require(JS_STR("crypto"));
    EventEmitter = js_node_require(JS_STR("events"));
    util = js_node_require(JS_STR("util"));
    {
        // The work folder is tmpdir joined with "qor_node_modules_" plus the process id, so runs
        // with different pids use different folders.
        JsOwned tmp = js_os_tmpdir();
        JsOwned pid = js_obj_get_q(qor_g_process.borrow(), "pid");
        JsOwned name = js_add(JS_STR("qor_node_modules_"), pid.borrow());
        dir = js_path_join(2, tmp.borrow(), name.borrow());
    }
    {
        JsOwned opts = js_obj_new();
        js_obj_set(opts.ptr(), "recursive", JS_BOOL(1));
        // mkdirSync is read from the fs object and called generically, with recursive set to true.
        js_dispose_value(js_call(js_obj_get(fs.borrow(), JS_STR("mkdirSync")), 2, dir.borrow(), opts.borrow()));
    }
    file = js_path_join(2, dir.borrow(), JS_STR("data.txt"));
    js_dispose_value(js_fs_writeFileSync(file.borrow(), JS_STR("line 1\nline 2\n"), JS_UNDEFINED()));
    {
        JsOwned exists = js_fs_existsSync(file.borrow());
        JsOwned text = js_fs_readFileSync(file.borrow(), JS_STR("utf8"));
        JsValue sep[1] = {JS_STR("\n")};
        // The text ends with a newline, so splitting on "\n" gives three parts and the last one is
        // empty; count is 3.
        JsOwned parts = method(text.borrow(), "split", 1, sep);
        JsOwned count = js_obj_get_q(parts.borrow(), "length");
        js_console_log(2, exists.borrow(), count.borrow());
    }
    // Calls basename with no suffix, then extname, then basename with ".txt" removed: data.txt,
    // .txt and data.
    js_console_log(3, JsOwned(js_path_basename(file.borrow(), JS_UNDEFINED())).borrow(),
                   JsOwned(js_path_extname(file.borrow())).borrow(),
                   JsOwned(js_path_basename(file.borrow(), JS_STR(".txt"))).borrow());
    js_console_log(1, JsOwned(js_fs_readdirSync(dir.borrow())).borrow());
    {
        JsOwned h = js_crypto_createHash(JS_STR("md5"));
        JsValue a1[1] = {JS_STR("hello")};
        JsOwned u = method(h.borrow(), "update", 1, a1);
        JsValue a2[1] = {JS_STR("hex")};
        js_console_log(1, JsOwned(method(u.borrow(), "digest", 1, a2)).borrow());
    }
    {
        JsOwned h = js_crypto_createHash(JS_STR("sha256"));
        // Without an encoding, readFileSync returns the raw content. release hands ownership to
        // a1, which is disposed by hand after update.
        JsValue a1[1] = {JsOwned(js_fs_readFileSync(file.borrow(), JS_UNDEFINED())).release()};
        JsOwned u = method(h.borrow(), "update", 1, a1);
        js_dispose_value(&a1[0]);
        JsValue a2[1] = {JS_STR("base64")};
        js_console_log(1, JsOwned(method(u.borrow(), "digest", 1, a2)).borrow());
    }
    // Constructs an EventEmitter with no arguments.
    e = js_construct(EventEmitter.borrow(), js_obj_new(), 0);
    {
        // The listener is released into the array and disposed right after on returns. From then
        // on only the emitter's own reference keeps it.
        JsValue a[2] = {JS_STR("msg"), JsOwned(js_native_fn(__qor_fe_1)).release()};
        js_dispose_value(method(e.borrow(), "on", 2, a));
        js_dispose_value(&a[1]);
        JsOwned two = js_obj_new();
        js_obj_set(two.ptr(), "two", JS_NUM(2));
        // emit passes 1 and {two: 2}, and the listener logs "got" followed by both.
        JsValue b[3] = {JS_STR("msg"), JS_NUM(1), two.borrow()};
        js_dispose_value(method(e.borrow(), "emit", 3, b));
    }
    {
        JsOwned v = js_obj_new();
        JsOwned list = js_arr_new(1);
        js_obj_set(list.ptr(), "0", JS_NUM(1));
        js_obj_set(v.ptr(), "v", list.release());
        // %s takes "k" and %j takes the JSON of {v: [1]}, which gives k={"v":[1]}.
        JsValue a[3] = {JS_STR("%s=%j"), JS_STR("k"), v.borrow()};
        js_console_log(1, JsOwned(method(util.borrow(), "format", 3, a)).borrow());
    }
    try {
        // Reading a file that doesn't exist throws, and the handler prints the error's code and
        // syscall.
        js_dispose_value(js_fs_readFileSync(JsOwned(js_path_join(2, dir.borrow(), JS_STR("missing.txt"))).borrow(),
                                            JS_UNDEFINED()));
    } catch (const std::exception& ex) {
        JsOwned err = js_catch_value(ex);
        js_console_log(2, JsOwned(js_obj_get_q(err.borrow(), "code")).borrow(),
                       JsOwned(js_obj_get_q(err.borrow(), "syscall")).borrow());
    }
    {
        JsOwned opts = js_obj_new();
        js_obj_set(opts.ptr(), "recursive", JS_BOOL(1));
        JsValue a[2] = {dir.borrow(), opts.borrow()};
        js_dispose_value(method(fs.borrow(), "rmSync", 2, a));
    }
    // The recursive rmSync has removed the folder, so this logs false.
    js_console_log(1, JsOwned(js_fs_existsSync(dir.borrow())).borrow());
    return 0;
}

static JsValue __qor_fe_1(int argc, JsValue* argv) {
    // Any missing argument becomes undefined, so the listener also works when called with fewer
    // than two.
    js_console_log(3, JS_STR("got"), argc > 0 ? argv[0] : JS_UNDEFINED(), argc > 1 ? argv[1] : JS_UNDEFINED());
    return JS_UNDEFINED();
}
