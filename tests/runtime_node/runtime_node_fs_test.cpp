// fs in a temporary folder: the same sequence of calls that Node 20 answered with the lines below (values as
// util.inspect shows them, errors as the first line of their stack and their own keys).
#include "runtime_node_test_util.h"

#include <cstdlib>
#include <functional>
#include <unistd.h>

using namespace node_test;

namespace {

// Creates a unique folder under /tmp and makes it the working directory for the test's relative
// paths. On destruction it returns to the old directory and removes the folder.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/qor_node_fs_XXXXXX";
        char* d = mkdtemp(tmpl);
        // An empty path_ marks failure, whether mkdtemp failed or the chdir into the new folder
        // did; ok() reports this.
        path_ = d ? d : "";
        // If the old directory can't be read, old_[0] becomes 0. The destructor then skips
        // changing back but still removes the folder.
        if (getcwd(old_, sizeof old_) == nullptr) old_[0] = 0;
        if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
    }
    ~TempDir() {
        // The folder is removed only after changing back. If that chdir fails, the folder is left
        // in place.
        if (old_[0] && chdir(old_) != 0) return;
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (std::system(cmd.c_str()) != 0) return;
        }
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    char old_[4096];
};

// Turns a step into one line that can be compared. A result gives "ok " plus its inspected value.
// A thrown error gives the first line of its stack, then a JSON array of its own keys.
std::string outcome(const std::function<V()>& f) {
    try {
        V r = f();
        return "ok " + inspect(r.borrow());
    } catch (const std::exception& e) {
        V err = own(qor_catch_value(e));
        std::string stack = text(own(qor_get(err.borrow(), "stack")).borrow());
        // Cuts the stack at the first frame line and keeps the message. When there are no frames,
        // find returns npos and the whole stack is kept.
        stack = stack.substr(0, stack.find("\n    at"));
        // Object.keys lists only the error's own enumerable keys, in the order the expected
        // strings spell out.
        V keys = own(qor_call_method(global("Object").borrow(), "keys", 1, err.ptr()));
        V json = own(qor_get(global("JSON").borrow(), "stringify"));
        JsValue k = keys.borrow();
        // Calls JSON.stringify with undefined as this.
        V keys_json = own(qor_call(json.borrow(), JsValue(), 1, &k));
        return stack + " " + text(keys_json.borrow());
    }
}

} // namespace

TEST(NodeFs, SequenceMatchesNode) {
    init();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    V fs = require("fs");
    // f borrows from fs, which lives for the whole test, so the closures below can hold f.
    JsValue f = fs.borrow();
    // c builds a deferred call. The owned arguments are copied into the returned closure and
    // borrowed again each time it runs.
    auto c = [&](const char* fn, std::initializer_list<V> list) {
        std::vector<V> args(list);
        return [=] {
            std::vector<JsValue> argv;
            for (const V& v : args) argv.push_back(v.borrow());
            return own(qor_call_method(f, fn, (int)argv.size(), argv.data()));
        };
    };
    struct Step {
        std::function<V()> run;
        const char* expected;
    };
    // The steps run in order and share the folder's state: a.txt is written, appended to, read,
    // renamed to b.txt and copied to c.txt. c.txt is then removed twice, and the second removal
    // fails. Reading without an encoding gives the 11 bytes of "hello world", which matches the
    // size step.
    const Step steps[] = {
        {c("writeFileSync", {str("a.txt"), str("hello")}), "ok undefined"},
        {c("appendFileSync", {str("a.txt"), str(" world")}), "ok undefined"},
        {c("readFileSync", {str("a.txt"), str("utf8")}), "ok 'hello world'"},
        {c("readFileSync", {str("a.txt")}), "ok <Buffer 68 65 6c 6c 6f 20 77 6f 72 6c 64>"},
        {c("readFileSync", {str("a.txt"), obj({{"encoding", str("base64")}})}), "ok 'aGVsbG8gd29ybGQ='"},
        {c("mkdirSync", {str("d/e/f"), obj({{"recursive", boolean(true)}})}), "ok 'd'"},
        {c("writeFileSync", {str("d/z.txt"), own(qor_buffer_from_bytes("\1\2\3", 3))}), "ok undefined"},
        {c("readdirSync", {str(".")}), "ok [ 'a.txt', 'd' ]"},
        {c("readdirSync", {str("d")}), "ok [ 'e', 'z.txt' ]"},
        {[&] { return own(qor_get(call(f, "statSync", {str("a.txt")}).borrow(), "size")); }, "ok 11"},
        {[&] {
             // Each statSync result is a temporary, and its method is called at once.
             return arr({call(call(f, "statSync", {str("d")}).borrow(), "isDirectory"),
                         call(call(f, "statSync", {str("a.txt")}).borrow(), "isFile")});
         },
         "ok [ true, true ]"},
        {c("existsSync", {str("nope")}), "ok false"},
        {c("renameSync", {str("a.txt"), str("b.txt")}), "ok undefined"},
        {c("copyFileSync", {str("b.txt"), str("c.txt")}), "ok undefined"},
        {c("readFileSync", {str("c.txt"), str("utf8")}), "ok 'hello world'"},
        {c("unlinkSync", {str("c.txt")}), "ok undefined"},
        {c("unlinkSync", {str("c.txt")}),
         "Error: ENOENT: no such file or directory, unlink 'c.txt' [\"errno\",\"code\",\"syscall\",\"path\"]"},
        {c("rmSync", {str("d")}),
         "SystemError [ERR_FS_EISDIR]: Path is a directory: rm returned EISDIR (is a directory) d "
         "[\"code\",\"info\",\"errno\",\"syscall\",\"path\"]"},
        {c("rmSync", {str("d"), obj({{"recursive", boolean(true)}})}), "ok undefined"},
        {c("rmSync", {str("d"), obj({{"recursive", boolean(true)}, {"force", boolean(true)}})}), "ok undefined"},
        {c("readFileSync", {str("missing.txt")}),
         "Error: ENOENT: no such file or directory, open 'missing.txt' [\"errno\",\"code\",\"syscall\",\"path\"]"},
        {c("writeFileSync", {str("no/such/dir.txt"), str("x")}),
         "Error: ENOENT: no such file or directory, open 'no/such/dir.txt' [\"errno\",\"code\",\"syscall\",\"path\"]"},
        {c("readdirSync", {str("missing")}),
         "Error: ENOENT: no such file or directory, scandir 'missing' [\"errno\",\"code\",\"syscall\",\"path\"]"},
        {c("renameSync", {str("missing"), str("x")}),
         "Error: ENOENT: no such file or directory, rename 'missing' -> 'x' [\"errno\",\"code\",\"syscall\",\"path\",\"dest\"]"},
        {c("mkdirSync", {str("b.txt/x"), obj({{"recursive", boolean(true)}})}),
         "Error: ENOTDIR: not a directory, mkdir 'b.txt/x' [\"errno\",\"code\",\"syscall\",\"path\"]"},
        {c("readFileSync", {str("b.txt"), str("bogus")}),
         "TypeError [ERR_INVALID_ARG_VALUE]: The argument 'encoding' is invalid encoding. Received 'bogus' [\"code\"]"},
        {c("writeFileSync", {str("w.txt"), obj({{"a", num(1)}})}),
         "TypeError [ERR_INVALID_ARG_TYPE]: The \"data\" argument must be of type string or an instance of Buffer, "
         "TypedArray, or DataView. Received an instance of Object [\"code\"]"},
    };
    // A failure prints the step's index, which identifies its place in the list.
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) EXPECT_EQ(outcome(steps[i].run), steps[i].expected) << "step " << i;
}

TEST(NodeFs, DirectEntryPointsAndErrorProperties) {
    init();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // JS_UNDEFINED goes where the script would leave out the options argument.
    V w = own(js_fs_writeFileSync(JS_STR("x.txt"), JS_STR("h\u00e9"), JS_UNDEFINED()));
    EXPECT_EQ(inspect(own(js_fs_readFileSync(JS_STR("x.txt"), JS_STR("utf8"))).borrow()), "'h\u00e9'");
    // é takes two bytes in UTF-8, so the file holds 3 bytes, which the size check below confirms.
    EXPECT_EQ(inspect(own(js_fs_readFileSync(JS_STR("x.txt"), JS_UNDEFINED())).borrow()), "<Buffer 68 c3 a9>");
    EXPECT_EQ(inspect(own(js_fs_existsSync(JS_STR("x.txt"))).borrow()), "true");
    // A path that isn't a string gives false instead of throwing.
    EXPECT_EQ(inspect(own(js_fs_existsSync(JS_NUM(3))).borrow()), "false");
    EXPECT_EQ(inspect(own(js_fs_readdirSync(JS_STR("."))).borrow()), "[ 'x.txt' ]");
    V err = thrown_value([] { js_dispose_value(js_fs_readFileSync(JS_STR("nope/a"), JS_UNDEFINED())); });
    QorInspectOptions o;
    std::string shown = qor_inspect(err.borrow(), o);
    // Only the tail of the inspected error is checked: errno -2 with code, syscall and path after
    // it, in that order.
    EXPECT_NE(shown.find("errno: -2,\n  code: 'ENOENT',\n  syscall: 'open',\n  path: 'nope/a'\n}"), std::string::npos) << shown;
    EXPECT_EQ(thrown([] { js_dispose_value(js_fs_readFileSync(JS_UNDEFINED(), JS_UNDEFINED())); }),
              "TypeError [ERR_INVALID_ARG_TYPE]: The \"path\" argument must be of type string or an instance of Buffer "
              "or URL. Received undefined");
    // Opening a directory succeeds, so the error is reported by read rather than open.
    EXPECT_EQ(thrown([] { js_dispose_value(js_fs_readFileSync(JS_STR("."), JS_UNDEFINED())); }),
              "Error: EISDIR: illegal operation on a directory, read");
    V stats = call(require("fs").borrow(), "statSync", {str("x.txt")});
    EXPECT_EQ(inspect(own(qor_get(stats.borrow(), "size")).borrow()), "3");
    // With throwIfNoEntry set to false, a missing path gives undefined instead of an error.
    EXPECT_EQ(inspect(call(require("fs").borrow(), "statSync", {str("none"), obj({{"throwIfNoEntry", boolean(false)}})}).borrow()),
              "undefined");
    std::string stats_text = inspect(stats.borrow());
    // Only the first 14 characters are compared, since the values of the other Stats fields vary
    // from run to run.
    EXPECT_EQ(stats_text.substr(0, 14), "Stats {\n  dev:");
    V dirents = call(require("fs").borrow(), "readdirSync", {str("."), obj({{"withFileTypes", boolean(true)}})});
    // withFileTypes gives Dirent objects that show name, parentPath and path, plus a type held
    // under a symbol key.
    EXPECT_EQ(inspect(dirents.borrow()), "[\n  Dirent {\n    name: 'x.txt',\n    parentPath: '.',\n    path: '.',\n"
                                         "    [Symbol(type)]: 1\n  }\n]");
}
