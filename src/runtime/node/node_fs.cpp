// The synchronous part of the fs module, on POSIX calls: readFileSync, writeFileSync, appendFileSync,
// existsSync, readdirSync, statSync/lstatSync/fstatSync, mkdirSync, rmSync, rmdirSync, unlinkSync,
// renameSync, copyFileSync, realpathSync, accessSync, chmodSync, openSync/closeSync/readSync/writeSync.
// Failures throw Node's system errors ("ENOENT: no such file or directory, open 'x'" with errno, code,
// syscall and path).
#include "node_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Hold = QorHold;

// Provides the synchronous file-system calls on top of POSIX system calls. JS arguments are turned
// into C values (string or Buffer paths, encoding names, Node flag strings), and failures throw
// system errors through qor_node_throw_sys. Paths pass through path_arg, data through data_bytes,
// and opens through open_flags and open_or_throw, while Fd closes descriptors even when a throw
// unwinds the stack. Stats and Dirent objects share lazily built prototypes whose is* methods test
// a stored mode or a symbol-keyed type code. qor_node_module_fs assembles the exported object, and
// the js_fs_* functions give generated code direct access to the same helpers.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    // Negative values are never closed, and copying is disabled, so each descriptor is closed
    // exactly once when the scope exits, including on a throw.
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A path argument: a string or a Buffer of its bytes.
std::string path_arg(JsValue v, const char* name = "path") {
    // Strings with an embedded NUL are rejected, because the C path passed to the system call
    // would stop at the first NUL. Buffer bytes are taken as they are. Any other type throws an
    // argument-type error.
    if (v.tag == JS_STRING) {
        std::string s = qor_str_to_utf8(v);
        if (s.find('\0') != std::string::npos)
            qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_ARG_VALUE",
                           std::string("The argument '") + name +
                               "' must be a string, Uint8Array, or URL without null bytes. Received " +
                               qor_inspect_quote(v));
        return s;
    }
    size_t n = 0;
    if (uint8_t* p = qor_buffer_data(v, &n)) return std::string(reinterpret_cast<char*>(p), n);
    qor_node_throw_arg_type(name, "of type string or an instance of Buffer or URL", v);
}

// Reads `options` given as an encoding name or as an object with "encoding" (and "flag").
JsValue encoding_option(JsValue options) {
    // Returns an owned value: a string option is cloned, an object yields its "encoding" property,
    // and anything else yields undefined.
    if (options.tag == JS_STRING) return js_clone_value(options);
    if (qor_is_object(options)) return qor_get(options, "encoding");
    return JsValue();
}

std::string flag_option(JsValue options, const char* dflt) {
    // Falls back to `dflt` when options is not an object or its "flag" is not a string.
    if (!qor_is_object(options)) return dflt;
    Hold f(qor_get(options, "flag"));
    return f.v.tag == JS_STRING ? qor_str_to_utf8(f.v) : std::string(dflt);
}

QorEncoding checked_encoding(JsValue enc) {
    // A missing encoding means utf8. Only a name that qor_encoding_of cannot recognise throws
    // ERR_INVALID_ARG_VALUE.
    QorEncoding e = qor_encoding_of(enc, QOR_ENC_UTF8);
    if (e == QOR_ENC_INVALID)
        qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_ARG_VALUE",
                       "The argument 'encoding' is invalid encoding. Received " + qor_inspect_quote(enc));
    return e;
}

// Maps Node flag strings to open(2) bits. For example, "a+" becomes O_APPEND|O_CREAT|O_RDWR, and
// "wx" adds O_EXCL so an existing file fails with EEXIST. Any string not in the table throws.
int open_flags(const std::string& flag) {
    static const struct {
        const char* name;
        int flags;
    } kFlags[] = {
        {"r", O_RDONLY}, {"rs", O_RDONLY | O_SYNC}, {"sr", O_RDONLY | O_SYNC}, {"r+", O_RDWR},
        {"rs+", O_RDWR | O_SYNC}, {"sr+", O_RDWR | O_SYNC}, {"w", O_TRUNC | O_CREAT | O_WRONLY},
        {"wx", O_TRUNC | O_CREAT | O_WRONLY | O_EXCL}, {"xw", O_TRUNC | O_CREAT | O_WRONLY | O_EXCL},
        {"w+", O_TRUNC | O_CREAT | O_RDWR}, {"wx+", O_TRUNC | O_CREAT | O_RDWR | O_EXCL},
        {"xw+", O_TRUNC | O_CREAT | O_RDWR | O_EXCL}, {"a", O_APPEND | O_CREAT | O_WRONLY},
        {"ax", O_APPEND | O_CREAT | O_WRONLY | O_EXCL}, {"xa", O_APPEND | O_CREAT | O_WRONLY | O_EXCL},
        {"as", O_APPEND | O_CREAT | O_WRONLY | O_SYNC}, {"sa", O_APPEND | O_CREAT | O_WRONLY | O_SYNC},
        {"a+", O_APPEND | O_CREAT | O_RDWR}, {"ax+", O_APPEND | O_CREAT | O_RDWR | O_EXCL},
        {"xa+", O_APPEND | O_CREAT | O_RDWR | O_EXCL}, {"as+", O_APPEND | O_CREAT | O_RDWR | O_SYNC},
        {"sa+", O_APPEND | O_CREAT | O_RDWR | O_SYNC},
    };
    for (const auto& f : kFlags)
        if (flag == f.name) return f.flags;
    qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_ARG_VALUE",
                   "The argument 'flags' is invalid. Received '" + flag + "'");
}

int open_or_throw(const std::string& path, int flags, int mode) {
    int fd;
    do {
        // Retries when the open is interrupted by a signal. O_CLOEXEC is always added, so
        // descriptors are not inherited by programs started with exec.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) qor_node_throw_sys(errno, "open", path);
    return fd;
}

std::string read_all(int fd) {
    std::string data;
    struct stat st;
    // The size is only a reservation hint, taken for regular files. The loop below reads until
    // EOF, so pipes and files whose stat size is 0 still read fully.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve((size_t)st.st_size);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Read errors carry the syscall "read" and no path.
            qor_node_throw_sys(errno, "read", "");
        }
        if (n == 0) break;
        data.append(buf, (size_t)n);
    }
    return data;
}

void write_all(int fd, const char* p, size_t n) {
    // stdout and stderr go through the runtime's output buffer and are flushed at once, so these
    // writes stay in order with other output the runtime writes there.
    if (fd == 1 || fd == 2) {
        qor_out_write(fd, p, n);
        qor_out_flush_fd(fd);
        return;
    }
    // Loops because write(2) may accept fewer bytes than asked. EINTR retries the same chunk.
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            qor_node_throw_sys(errno, "write", "");
        }
        p += w;
        n -= (size_t)w;
    }
}

// Only non-negative integers count as descriptors. For example, 3 is a descriptor, while 3.5 or -1
// falls through to path handling, where path_arg rejects a number.
bool is_fd(JsValue v) { return v.tag == JS_NUMBER && v.as.num >= 0 && v.as.num == std::floor(v.as.num); }

// Bytes of a data argument: a string in the given encoding, or a Buffer.
std::string data_bytes(JsValue data, JsValue options) {
    size_t n = 0;
    // A Buffer is used as it is, and the encoding is read only when data is a string.
    if (uint8_t* p = qor_buffer_data(data, &n)) return std::string(reinterpret_cast<char*>(p), n);
    if (data.tag != JS_STRING)
        qor_node_throw_arg_type("data", "of type string or an instance of Buffer, TypedArray, or DataView", data);
    Hold enc(encoding_option(options));
    return qor_bytes_encode(data, checked_encoding(enc.v));
}

JsValue read_file(JsValue path, JsValue options) {
    Hold enc(encoding_option(options));
    // A missing or null encoding is marked with QOR_ENC_INVALID, which here means "return a
    // Buffer". A named encoding is validated and used to decode the bytes.
    QorEncoding e = enc.v.tag == JS_UNDEFINED || enc.v.tag == JS_NULL ? QOR_ENC_INVALID : checked_encoding(enc.v);
    std::string data;
    if (is_fd(path)) {
        // A descriptor is read from its current position and is left open for the caller.
        data = read_all((int)path.as.num);
    } else {
        std::string p = path_arg(path);
        // The file is opened with the "flag" option, "r" by default, and Fd closes it after
        // reading.
        Fd fd(open_or_throw(p, open_flags(flag_option(options, "r")), 0666));
        data = read_all(fd.fd);
    }
    if (e == QOR_ENC_INVALID) return qor_buffer_from_bytes(data.data(), data.size());
    return qor_bytes_decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), e);
}

// default_flag is "w" for writeFileSync and "a" for appendFileSync. A descriptor target is written
// and left open. For a path, mode comes only from an object option and defaults to 0666, and
// open(2) applies it only when it creates the file.
JsValue write_file(JsValue path, JsValue data, JsValue options, const char* default_flag) {
    std::string bytes = data_bytes(data, options);
    if (is_fd(path)) {
        write_all((int)path.as.num, bytes.data(), bytes.size());
        return JsValue();
    }
    std::string p = path_arg(path);
    int mode = 0666;
    if (qor_is_object(options)) {
        Hold m(qor_get(options, "mode"));
        if (m.v.tag == JS_NUMBER) mode = (int)m.v.as.num;
    }
    Fd fd(open_or_throw(p, open_flags(flag_option(options, default_flag)), mode));
    write_all(fd.fd, bytes.data(), bytes.size());
    return JsValue();
}

// ---- Stats and Dirent -------------------------------------------------------------------------------------

JsValue g_stats_proto;
JsValue g_dirent_proto;
JsValue g_dirent_type_symbol;

JsValue date_of(double ms) {
    // Milliseconds are rounded before the Date is built. For example, 1500.6 becomes 1501.
    JsValue arg = JS_NUM(std::round(ms));
    return qor_construct(js_global_ref_value(QOR_G_Date), 1, &arg);
}

double mode_of_this() {
    // Reads `mode` from `this`, so the is* methods below work on any object that carries a numeric
    // mode.
    Hold m(qor_get(qor_this(), "mode"));
    return js_to_num(m.v);
}

// Defines one Stats predicate per file-type test, each applied to this.mode converted to mode_t.
#define QOR_STATS_TEST(fn, test)                                    \
    JsValue fn(int, JsValue*) {                                     \
        mode_t m = (mode_t)(uint32_t)mode_of_this();                \
        return JS_BOOL(test(m));                                    \
    }
QOR_STATS_TEST(st_is_file, S_ISREG)
QOR_STATS_TEST(st_is_directory, S_ISDIR)
QOR_STATS_TEST(st_is_symlink, S_ISLNK)
QOR_STATS_TEST(st_is_fifo, S_ISFIFO)
QOR_STATS_TEST(st_is_socket, S_ISSOCK)
QOR_STATS_TEST(st_is_char, S_ISCHR)
QOR_STATS_TEST(st_is_block, S_ISBLK)
#undef QOR_STATS_TEST

JsValue stats_ctor(int, JsValue*) { return JsValue(); }

// The Stats class is created once, the first time a Stats object is needed. Its constructor is
// kept alive but never exported.
JsValue stats_proto() {
    if (g_stats_proto.tag == JS_UNDEFINED) {
        JsValue proto;
        JsValue ctor = qor_node_keep(qor_node_class("Stats", stats_ctor, 0, &proto));
        (void)ctor;
        qor_define_method(proto, "isFile", st_is_file, 0);
        qor_define_method(proto, "isDirectory", st_is_directory, 0);
        qor_define_method(proto, "isSymbolicLink", st_is_symlink, 0);
        qor_define_method(proto, "isFIFO", st_is_fifo, 0);
        qor_define_method(proto, "isSocket", st_is_socket, 0);
        qor_define_method(proto, "isCharacterDevice", st_is_char, 0);
        qor_define_method(proto, "isBlockDevice", st_is_block, 0);
        g_stats_proto = proto;
    }
    return g_stats_proto;
}

// Converts a timespec to milliseconds. For example, tv_sec 2 and tv_nsec 500000000 give 2500.
double ts_ms(const struct timespec& t) { return (double)t.tv_sec * 1000 + (double)t.tv_nsec / 1e6; }

// Every numeric field is copied as a double, and the four Date fields are derived from the same
// millisecond values as the *Ms fields.
JsValue make_stats(const struct stat& st, double birth_ms) {
    JsValue s = qor_obj_new_proto(stats_proto());
    qor_node_set_num(s, "dev", (double)st.st_dev);
    qor_node_set_num(s, "mode", (double)st.st_mode);
    qor_node_set_num(s, "nlink", (double)st.st_nlink);
    qor_node_set_num(s, "uid", (double)st.st_uid);
    qor_node_set_num(s, "gid", (double)st.st_gid);
    qor_node_set_num(s, "rdev", (double)st.st_rdev);
    qor_node_set_num(s, "blksize", (double)st.st_blksize);
    qor_node_set_num(s, "ino", (double)st.st_ino);
    qor_node_set_num(s, "size", (double)st.st_size);
    qor_node_set_num(s, "blocks", (double)st.st_blocks);
    double at = ts_ms(st.st_atim), mt = ts_ms(st.st_mtim), ct = ts_ms(st.st_ctim);
    qor_node_set_num(s, "atimeMs", at);
    qor_node_set_num(s, "mtimeMs", mt);
    qor_node_set_num(s, "ctimeMs", ct);
    qor_node_set_num(s, "birthtimeMs", birth_ms);
    qor_node_set(s, "atime", date_of(at));
    qor_node_set(s, "mtime", date_of(mt));
    qor_node_set(s, "ctime", date_of(ct));
    qor_node_set(s, "birthtime", date_of(birth_ms));
    return s;
}

// On Linux with STATX_BTIME, statx supplies the birth time when the filesystem reports it.
// Otherwise, or if statx fails, ctime is used instead. `follow` mirrors stat versus lstat.
double birth_time_ms(const std::string& path, bool follow, const struct stat& st) {
#if defined(__linux__) && defined(STATX_BTIME)
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME))
        return (double)sx.stx_btime.tv_sec * 1000 + (double)sx.stx_btime.tv_nsec / 1e6;
#else
    (void)path;
    (void)follow;
#endif
    return ts_ms(st.st_ctim);
}

JsValue stat_path(JsValue pathv, JsValue options, bool follow) {
    std::string p = path_arg(pathv);
    struct stat st;
    int r = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    if (r != 0) {
        int e = errno;
        // Missing entries return undefined only when throwIfNoEntry is exactly false. Any other
        // value, including leaving it out, throws.
        if (e == ENOENT || e == ENOTDIR) {
            Hold t(qor_node_opt(options, "throwIfNoEntry"));
            if (t.v.tag == JS_BOOL && !t.v.as.b) return JsValue();
        }
        qor_node_throw_sys(e, follow ? "stat" : "lstat", p);
    }
    return make_stats(st, birth_time_ms(p, follow, st));
}

JsValue de_test(int type) {
    // Compares the symbol-keyed type code stored by read_dir. Code 0, meaning unknown, makes every
    // predicate false.
    Hold t(qor_get_key(qor_this(), g_dirent_type_symbol));
    return JS_BOOL(t.v.tag == JS_NUMBER && t.v.as.num == type);
}
JsValue de_is_file(int, JsValue*) { return de_test(1); }
JsValue de_is_directory(int, JsValue*) { return de_test(2); }
JsValue de_is_symlink(int, JsValue*) { return de_test(3); }
JsValue de_is_fifo(int, JsValue*) { return de_test(4); }
JsValue de_is_socket(int, JsValue*) { return de_test(5); }
JsValue de_is_char(int, JsValue*) { return de_test(6); }
JsValue de_is_block(int, JsValue*) { return de_test(7); }
JsValue dirent_ctor(int, JsValue*) { return JsValue(); }

JsValue dirent_proto() {
    if (g_dirent_proto.tag == JS_UNDEFINED) {
        JsValue proto;
        qor_node_keep(qor_node_class("Dirent", dirent_ctor, 0, &proto));
        qor_define_method(proto, "isFile", de_is_file, 0);
        qor_define_method(proto, "isDirectory", de_is_directory, 0);
        qor_define_method(proto, "isSymbolicLink", de_is_symlink, 0);
        qor_define_method(proto, "isFIFO", de_is_fifo, 0);
        qor_define_method(proto, "isSocket", de_is_socket, 0);
        qor_define_method(proto, "isCharacterDevice", de_is_char, 0);
        qor_define_method(proto, "isBlockDevice", de_is_block, 0);
        // The type symbol is created together with the prototype, so it exists before read_dir
        // defines it on any Dirent.
        g_dirent_type_symbol = qor_node_keep(qor_symbol_new("type"));
        g_dirent_proto = proto;
    }
    return g_dirent_proto;
}

// Maps a directory entry to codes 1 to 7: file, directory, symlink, FIFO, socket, character
// device, block device, or 0. Filesystems that report DT_UNKNOWN fall back to lstat, so symlinks
// are still reported as links, and an lstat failure gives 0.
int dirent_type(const std::string& dir, const struct dirent* d) {
    unsigned char t = d->d_type;
    if (t == DT_UNKNOWN) {
        struct stat st;
        if (::lstat((dir + "/" + d->d_name).c_str(), &st) != 0) return 0;
        if (S_ISREG(st.st_mode)) return 1;
        if (S_ISDIR(st.st_mode)) return 2;
        if (S_ISLNK(st.st_mode)) return 3;
        if (S_ISFIFO(st.st_mode)) return 4;
        if (S_ISSOCK(st.st_mode)) return 5;
        if (S_ISCHR(st.st_mode)) return 6;
        if (S_ISBLK(st.st_mode)) return 7;
        return 0;
    }
    switch (t) {
    case DT_REG: return 1;
    case DT_DIR: return 2;
    case DT_LNK: return 3;
    case DT_FIFO: return 4;
    case DT_SOCK: return 5;
    case DT_CHR: return 6;
    case DT_BLK: return 7;
    default: return 0;
    }
}

JsValue read_dir(JsValue pathv, JsValue options) {
    std::string p = path_arg(pathv);
    bool with_types = false;
    {
        Hold w(qor_node_opt(options, "withFileTypes"));
        with_types = js_truthy(w.v);
    }
    DIR* dir = ::opendir(p.c_str());
    // Failures to open the directory are reported with the syscall "scandir".
    if (!dir) qor_node_throw_sys(errno, "scandir", p);
    std::vector<std::pair<std::string, int>> entries;
    while (struct dirent* d = ::readdir(dir)) {
        // The "." and ".." entries are always skipped.
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        entries.push_back({d->d_name, with_types ? dirent_type(p, d) : 0});
    }
    ::closedir(dir);
    // Pairs sort by name first, so the output is in byte order of the names regardless of readdir
    // order.
    std::sort(entries.begin(), entries.end());
    JsValue arr = qor_arr_new((uint32_t)entries.size());
    for (const auto& e : entries) {
        if (!with_types) {
            qor_arr_push(arr, qor_str_utf8(e.first));
            continue;
        }
        // With withFileTypes, each entry is a Dirent carrying name, parentPath and path, and its
        // type code under the hidden symbol.
        JsValue d = qor_obj_new_proto(dirent_proto());
        qor_node_set_str(d, "name", e.first);
        qor_node_set_str(d, "parentPath", p);
        qor_node_set_str(d, "path", p);
        qor_define(d, qor_atom_from_value(g_dirent_type_symbol), JS_NUM(e.second), QOR_PROP_DEFAULT);
        qor_arr_push(arr, d);
    }
    return arr;
}

// ---- removing --------------------------------------------------------------------------------------------

void remove_tree(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) qor_node_throw_sys(errno, "lstat", p);
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = ::opendir(p.c_str());
        if (!dir) qor_node_throw_sys(errno, "scandir", p);
        std::vector<std::string> names;
        while (struct dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            names.push_back(d->d_name);
        }
        ::closedir(dir);
        for (const std::string& n : names) remove_tree(p + "/" + n);
        if (::rmdir(p.c_str()) != 0) qor_node_throw_sys(errno, "rmdir", p);
    } else if (::unlink(p.c_str()) != 0) {
        qor_node_throw_sys(errno, "unlink", p);
    }
}

[[noreturn]] void throw_rm_is_dir(const std::string& p) {
    // Builds the SystemError ERR_FS_EISDIR by hand, with an `info` object holding code, message,
    // path, syscall and errno, since this is not the plain form qor_node_throw_sys produces.
    std::string msg = "Path is a directory: rm returned EISDIR (is a directory) " + p;
    JsValue err = qor_error_new(QOR_ERROR, msg);
    qor_define_cstr(err, "name", qor_str_utf8("SystemError"), QOR_PROP_HIDDEN);
    qor_define_cstr(err, "stack", qor_str_utf8("SystemError [ERR_FS_EISDIR]: " + msg), QOR_PROP_HIDDEN);
    qor_set(err, "code", qor_str_utf8("ERR_FS_EISDIR"));
    JsValue info = qor_obj_new();
    qor_node_set_str(info, "code", "EISDIR");
    qor_node_set_str(info, "message", "is a directory");
    qor_node_set_str(info, "path", p);
    qor_node_set_str(info, "syscall", "rm");
    qor_node_set_num(info, "errno", EISDIR);
    qor_set(err, "info", info);
    qor_set(err, "errno", JS_NUM(EISDIR));
    qor_set(err, "syscall", qor_str_utf8("rm"));
    qor_set(err, "path", qor_str_utf8(p));
    qor_throw(err);
}

// ---- module methods --------------------------------------------------------------------------------------

JsValue f_read_file(int argc, JsValue* argv) { return read_file(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1)); }

JsValue f_write_file(int argc, JsValue* argv) {
    return write_file(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), qor_node_arg(argc, argv, 2), "w");
}

JsValue f_append_file(int argc, JsValue* argv) {
    return write_file(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), qor_node_arg(argc, argv, 2), "a");
}

// Never throws. A non-path argument or a path containing NUL gives false, and otherwise the result
// is whether access(F_OK) succeeds, which follows symlinks.
JsValue f_exists(int argc, JsValue* argv) {
    JsValue v = qor_node_arg(argc, argv, 0);
    std::string p;
    size_t n = 0;
    if (v.tag == JS_STRING) {
        p = qor_str_to_utf8(v);
    } else if (uint8_t* b = qor_buffer_data(v, &n)) {
        p.assign(reinterpret_cast<char*>(b), n);
    } else {
        return JS_BOOL(false);
    }
    if (p.find('\0') != std::string::npos) return JS_BOOL(false);
    return JS_BOOL(::access(p.c_str(), F_OK) == 0);
}

JsValue f_readdir(int argc, JsValue* argv) { return read_dir(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1)); }
JsValue f_stat(int argc, JsValue* argv) { return stat_path(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), true); }
JsValue f_lstat(int argc, JsValue* argv) { return stat_path(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), false); }

JsValue f_fstat(int argc, JsValue* argv) {
    JsValue fdv = qor_node_arg(argc, argv, 0);
    if (!is_fd(fdv)) qor_node_throw_arg_type("fd", "of type number", fdv);
    struct stat st;
    // A descriptor has no path for statx, so the birth time is taken from ctime.
    if (::fstat((int)fdv.as.num, &st) != 0) qor_node_throw_sys(errno, "fstat", "");
    return make_stats(st, ts_ms(st.st_ctim));
}

JsValue f_mkdir(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    JsValue options = qor_node_arg(argc, argv, 1);
    bool recursive = false;
    int mode = 0777;
    // A bare number option is taken as the mode.
    if (options.tag == JS_NUMBER) {
        mode = (int)options.as.num;
    } else if (qor_is_object(options)) {
        Hold r(qor_get(options, "recursive"));
        recursive = js_truthy(r.v);
        Hold m(qor_get(options, "mode"));
        if (m.v.tag == JS_NUMBER) mode = (int)m.v.as.num;
    }
    if (!recursive) {
        if (::mkdir(p.c_str(), (mode_t)mode) != 0) qor_node_throw_sys(errno, "mkdir", p);
        return JsValue();
    }
    // create each missing ancestor; answer the first folder created
    std::vector<std::string> missing;
    // Walks up from the target, collecting missing paths. For example, with only "a" existing,
    // mkdir("a/b/c") collects ["a/b/c", "a/b"], creates "a/b" and then "a/b/c", and returns "a/b",
    // the first folder created. If the target already exists as a directory it returns undefined.
    // If it exists as a file it throws EEXIST, and if an ancestor is a file it throws ENOTDIR.
    std::string cur = p;
    while (!cur.empty() && cur != "/" && cur != ".") {
        struct stat st;
        if (::stat(cur.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) qor_node_throw_sys(missing.empty() ? EEXIST : ENOTDIR, "mkdir", p);
            break;
        }
        missing.push_back(cur);
        std::string parent = qor_path_dirname(cur);
        // For a relative single name such as "a", the parent is "." and the loop stops there.
        if (parent == cur) break;
        cur = parent;
    }
    if (missing.empty()) return JsValue();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is ignored, so an entry that appears between the stat walk and this mkdir does
        // not fail. Other errors are reported against the requested path.
        if (::mkdir(it->c_str(), (mode_t)mode) != 0 && errno != EEXIST) qor_node_throw_sys(errno, "mkdir", p);
    }
    return qor_str_utf8(missing.back());
}

// `force` only silences ENOENT from the first lstat. A directory without `recursive` throws
// ERR_FS_EISDIR. Anything else is unlinked, with errors reported under the syscall "rm".
JsValue f_rm(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    JsValue options = qor_node_arg(argc, argv, 1);
    bool recursive = false, force = false;
    {
        Hold r(qor_node_opt(options, "recursive"));
        recursive = js_truthy(r.v);
        Hold f(qor_node_opt(options, "force"));
        force = js_truthy(f.v);
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT && force) return JsValue();
        qor_node_throw_sys(errno, "lstat", p);
    }
    if (S_ISDIR(st.st_mode)) {
        if (!recursive) throw_rm_is_dir(p);
        remove_tree(p);
    } else if (::unlink(p.c_str()) != 0) {
        qor_node_throw_sys(errno, "rm", p);
    }
    return JsValue();
}

JsValue f_rmdir(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    Hold r(qor_node_opt(qor_node_arg(argc, argv, 1), "recursive"));
    // The recursive form goes through remove_tree, which also removes a plain file.
    if (js_truthy(r.v)) {
        remove_tree(p);
        return JsValue();
    }
    if (::rmdir(p.c_str()) != 0) qor_node_throw_sys(errno, "rmdir", p);
    return JsValue();
}

JsValue f_unlink(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    if (::unlink(p.c_str()) != 0) qor_node_throw_sys(errno, "unlink", p);
    return JsValue();
}

JsValue f_rename(int argc, JsValue* argv) {
    std::string from = path_arg(qor_node_arg(argc, argv, 0), "oldPath");
    std::string to = path_arg(qor_node_arg(argc, argv, 1), "newPath");
    // Errors carry both paths, the source as path and the destination as the second path.
    if (::rename(from.c_str(), to.c_str()) != 0) qor_node_throw_sys(errno, "rename", from, to.c_str());
    return JsValue();
}

JsValue f_copy_file(int argc, JsValue* argv) {
    std::string from = path_arg(qor_node_arg(argc, argv, 0), "src");
    std::string to = path_arg(qor_node_arg(argc, argv, 1), "dest");
    JsValue modev = qor_node_arg(argc, argv, 2);
    // Bit 1 of mode is COPYFILE_EXCL, exported below, and adds O_EXCL so an existing destination
    // fails.
    bool excl = modev.tag == JS_NUMBER && ((int)modev.as.num & 1);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) qor_node_throw_sys(errno, "copyfile", from, to.c_str());
    Fd fin(in);
    struct stat st;
    if (::fstat(in, &st) != 0) qor_node_throw_sys(errno, "copyfile", from, to.c_str());
    if (S_ISDIR(st.st_mode)) qor_node_throw_sys(EISDIR, "copyfile", from, to.c_str());
    // The source's permission bits become the mode of a newly created destination. An existing
    // destination is truncated and keeps its own mode.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (excl ? O_EXCL : 0), st.st_mode & 0777);
    if (out < 0) qor_node_throw_sys(errno, "copyfile", from, to.c_str());
    Fd fout(out);
    char buf[65536];
    // Copies in 64 KiB chunks, with an inner loop for partial writes. Every failure is reported as
    // "copyfile" with both paths.
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            qor_node_throw_sys(errno, "copyfile", from, to.c_str());
        }
        if (n == 0) break;
        const char* p = buf;
        size_t left = (size_t)n;
        while (left > 0) {
            ssize_t w = ::write(out, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                qor_node_throw_sys(errno, "copyfile", from, to.c_str());
            }
            p += w;
            left -= (size_t)w;
        }
    }
    return JsValue();
}

JsValue f_realpath(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    char* r = ::realpath(p.c_str(), nullptr);
    // Failures are reported as lstat on the path resolved to absolute form.
    if (!r) qor_node_throw_sys(errno, "lstat", qor_path_resolve({p}));
    std::string s = r;
    std::free(r);
    return qor_str_utf8(s);
}

JsValue f_access(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    JsValue m = qor_node_arg(argc, argv, 1);
    // A non-number mode defaults to F_OK, an existence check.
    int mode = m.tag == JS_NUMBER ? (int)m.as.num : F_OK;
    if (::access(p.c_str(), mode) != 0) qor_node_throw_sys(errno, "access", p);
    return JsValue();
}

JsValue f_chmod(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    JsValue m = qor_node_arg(argc, argv, 1);
    // A string mode is parsed as octal. For example, "755" becomes 0755, which is 493. Any other
    // value goes through numeric conversion.
    int mode = m.tag == JS_STRING ? (int)std::strtol(qor_str_to_utf8(m).c_str(), nullptr, 8) : (int)js_to_num(m);
    if (::chmod(p.c_str(), (mode_t)mode) != 0) qor_node_throw_sys(errno, "chmod", p);
    return JsValue();
}

JsValue f_open(int argc, JsValue* argv) {
    std::string p = path_arg(qor_node_arg(argc, argv, 0));
    JsValue flags = qor_node_arg(argc, argv, 1);
    JsValue modev = qor_node_arg(argc, argv, 2);
    // Numeric flags are passed to open as they are, a string is mapped through open_flags, and a
    // missing flag means "r".
    int fl = flags.tag == JS_NUMBER ? (int)flags.as.num
                                    : open_flags(flags.tag == JS_STRING ? qor_str_to_utf8(flags) : std::string("r"));
    int mode = modev.tag == JS_NUMBER ? (int)modev.as.num : 0666;
    // Returns the raw descriptor. The caller owns it and must release it with closeSync.
    return JS_NUM(open_or_throw(p, fl, mode));
}

JsValue f_close(int argc, JsValue* argv) {
    JsValue fdv = qor_node_arg(argc, argv, 0);
    if (!is_fd(fdv)) qor_node_throw_arg_type("fd", "of type number", fdv);
    int fd = (int)fdv.as.num;
    // Output buffered for stdout or stderr is flushed before that descriptor is closed.
    if (fd == 1 || fd == 2) qor_out_flush_fd(fd);
    if (::close(fd) != 0) qor_node_throw_sys(errno, "close", "");
    return JsValue();
}

// writeSync(fd, buffer[, offset[, length[, position]]]) or writeSync(fd, string[, position[, encoding]]).
JsValue f_write(int argc, JsValue* argv) {
    JsValue fdv = qor_node_arg(argc, argv, 0);
    if (!is_fd(fdv)) qor_node_throw_arg_type("fd", "of type number", fdv);
    int fd = (int)fdv.as.num;
    JsValue data = qor_node_arg(argc, argv, 1);
    size_t n = 0;
    std::string bytes;
    if (uint8_t* p = qor_buffer_data(data, &n)) {
        JsValue offv = qor_node_arg(argc, argv, 2), lenv = qor_node_arg(argc, argv, 3);
        // Offset and length are clamped to the buffer. For example, with a 10-byte buffer, offset
        // 4 and length 100 give 6 bytes from index 4.
        size_t off = offv.tag == JS_NUMBER ? (size_t)std::max(0.0, std::min((double)n, offv.as.num)) : 0;
        size_t len = lenv.tag == JS_NUMBER ? (size_t)std::max(0.0, std::min((double)(n - off), lenv.as.num)) : n - off;
        bytes.assign(reinterpret_cast<char*>(p) + off, len);
    } else if (data.tag == JS_STRING) {
        // For strings the encoding is taken from argument 3, which is utf8 when missing.
        bytes = qor_bytes_encode(data, checked_encoding(qor_node_arg(argc, argv, 3)));
    } else {
        qor_node_throw_arg_type("buffer", "of type string or an instance of Buffer, TypedArray, or DataView", data);
    }
    write_all(fd, bytes.data(), bytes.size());
    // Returns the full byte count, since write_all keeps writing until every byte is out or it
    // throws.
    return JS_NUM((double)bytes.size());
}

// readSync(fd, buffer, offset, length, position)
JsValue f_read(int argc, JsValue* argv) {
    JsValue fdv = qor_node_arg(argc, argv, 0);
    if (!is_fd(fdv)) qor_node_throw_arg_type("fd", "of type number", fdv);
    size_t n = 0;
    uint8_t* p = qor_buffer_data(qor_node_arg(argc, argv, 1), &n);
    if (!p) qor_node_throw_arg_type("buffer", "an instance of Buffer, TypedArray, or DataView", qor_node_arg(argc, argv, 1));
    JsValue offv = qor_node_arg(argc, argv, 2), lenv = qor_node_arg(argc, argv, 3), posv = qor_node_arg(argc, argv, 4);
    // Uses the same clamping as writeSync, so the read never writes outside the buffer's n bytes.
    size_t off = offv.tag == JS_NUMBER ? (size_t)std::max(0.0, std::min((double)n, offv.as.num)) : 0;
    size_t len = lenv.tag == JS_NUMBER ? (size_t)std::max(0.0, std::min((double)(n - off), lenv.as.num)) : n - off;
    ssize_t r;
    do {
        // A non-negative numeric position reads there with pread, leaving the file offset
        // unchanged. Otherwise the read continues from the current offset.
        r = posv.tag == JS_NUMBER && posv.as.num >= 0 ? ::pread((int)fdv.as.num, p + off, len, (off_t)posv.as.num)
                                                      : ::read((int)fdv.as.num, p + off, len);
    } while (r < 0 && errno == EINTR);
    if (r < 0) qor_node_throw_sys(errno, "read", "");
    // Returns the number of bytes read, which is 0 at end of file.
    return JS_NUM((double)r);
}

} // namespace

JsValue qor_node_module_fs() {
    // Builds a new module object on each call. The access constants appear both under `constants`
    // and at the top level.
    JsValue m = qor_obj_new();
    qor_node_method(m, "appendFileSync", f_append_file, 3);
    qor_node_method(m, "accessSync", f_access, 2);
    qor_node_method(m, "chmodSync", f_chmod, 2);
    qor_node_method(m, "closeSync", f_close, 1);
    qor_node_method(m, "copyFileSync", f_copy_file, 3);
    qor_node_method(m, "existsSync", f_exists, 1);
    qor_node_method(m, "fstatSync", f_fstat, 2);
    qor_node_method(m, "lstatSync", f_lstat, 2);
    qor_node_method(m, "mkdirSync", f_mkdir, 2);
    qor_node_method(m, "openSync", f_open, 3);
    qor_node_method(m, "readdirSync", f_readdir, 2);
    qor_node_method(m, "readFileSync", f_read_file, 2);
    qor_node_method(m, "readSync", f_read, 5);
    qor_node_method(m, "realpathSync", f_realpath, 2);
    qor_node_method(m, "renameSync", f_rename, 2);
    qor_node_method(m, "rmdirSync", f_rmdir, 2);
    qor_node_method(m, "rmSync", f_rm, 2);
    qor_node_method(m, "statSync", f_stat, 2);
    qor_node_method(m, "unlinkSync", f_unlink, 1);
    qor_node_method(m, "writeFileSync", f_write_file, 3);
    qor_node_method(m, "writeSync", f_write, 5);
    JsValue c = qor_obj_new();
    qor_node_set_num(c, "F_OK", F_OK);
    qor_node_set_num(c, "R_OK", R_OK);
    qor_node_set_num(c, "W_OK", W_OK);
    qor_node_set_num(c, "X_OK", X_OK);
    // Must match the bit that f_copy_file tests for O_EXCL.
    qor_node_set_num(c, "COPYFILE_EXCL", 1);
    qor_node_set_num(c, "O_RDONLY", O_RDONLY);
    qor_node_set_num(c, "O_WRONLY", O_WRONLY);
    qor_node_set_num(c, "O_RDWR", O_RDWR);
    qor_node_set_num(c, "O_CREAT", O_CREAT);
    qor_node_set_num(c, "O_EXCL", O_EXCL);
    qor_node_set_num(c, "O_TRUNC", O_TRUNC);
    qor_node_set_num(c, "O_APPEND", O_APPEND);
    qor_node_set(m, "constants", c);
    qor_node_set_num(m, "F_OK", F_OK);
    qor_node_set_num(m, "R_OK", R_OK);
    qor_node_set_num(m, "W_OK", W_OK);
    qor_node_set_num(m, "X_OK", X_OK);
    return m;
}

// ---- direct entry points of generated code ----------------------------------------------------------------

JsValue js_fs_readFileSync(JsValue path, JsValue encoding) { return read_file(path, encoding); }
// The third argument is treated as options, so a string is an encoding, and the default flag is
// "w".
JsValue js_fs_writeFileSync(JsValue path, JsValue data, JsValue encoding) { return write_file(path, data, encoding, "w"); }
JsValue js_fs_existsSync(JsValue path) {
    JsValue a[1] = {path};
    // Wraps the argument in an argv array so the direct entry keeps f_exists's never-throwing
    // checks.
    return f_exists(1, a);
}
// Without options, the result is a sorted array of name strings.
JsValue js_fs_readdirSync(JsValue path) { return read_dir(path, JsValue()); }
