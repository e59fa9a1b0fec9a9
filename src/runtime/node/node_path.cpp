// The path module (POSIX rules, as Node on Linux): join, resolve, normalize, relative, dirname, basename,
// extname, parse, format, isAbsolute, sep, delimiter. Paths are handled as UTF-8 bytes; '/' and '.' are
// ASCII, so byte positions give the same results as Node's UTF-16 positions.
#include "node_internal.h"

#include <cstring>
#include <unistd.h>

namespace {

// Collapses a slash-separated path that has no leading root. Empty and "." segments are dropped,
// and ".." removes the previous segment. A ".." that cannot remove anything is kept only when
// allow_above_root is true. The result has no leading or trailing slash. Example "a/b/../c" builds
// "a", then "a/b"; the ".." cuts back to "a", and the result is "a/c".
std::string normalize_string(const std::string& path, bool allow_above_root) {
    std::string res;
    // The ".." branch uses last_segment_length to see whether res ends in a ".." it kept on
    // purpose, which must not be popped.
    long last_segment_length = 0;
    long last_slash = -1;
    // dots counts the leading dots of the current segment. The value -1 marks a segment that holds
    // any other byte, so "..." or ".a" are treated as ordinary names.
    int dots = 0;
    char code = 0;
    long n = (long)path.size();
    // The extra pass at i == n acts as a closing '/' that flushes the last segment. If the path
    // already ends in '/', that segment was flushed and the loop stops.
    for (long i = 0; i <= n; ++i) {
        if (i < n) code = path[(size_t)i];
        else if (code == '/') break;
        else code = '/';

        if (code == '/') {
            // last_slash == i - 1 means two slashes in a row, which is an empty segment.
            if (last_slash == i - 1 || dots == 1) {
                // nothing: an empty or "." segment
            } else if (dots == 2) {
                // A pop happens only when res does not end in a ".." it kept, so "../.." stays as
                // it is.
                if (res.size() < 2 || last_segment_length != 2 || res[res.size() - 1] != '.' ||
                    res[res.size() - 2] != '.') {
                    if (res.size() > 2) {
                        // Cuts res back to its previous slash. With no slash, res held a single
                        // segment and becomes empty. last_segment_length is then recomputed from
                        // the slash before that: "x/yy/z" becomes "x/yy" with length 2.
                        size_t k = res.rfind('/');
                        if (k == std::string::npos) {
                            res.clear();
                            last_segment_length = 0;
                        } else {
                            res.resize(k);
                            size_t j = res.rfind('/');
                            last_segment_length = (long)res.size() - 1 - (j == std::string::npos ? -1 : (long)j);
                        }
                        last_slash = i;
                        dots = 0;
                        continue;
                    } else if (!res.empty()) {
                        res.clear();
                        last_segment_length = 0;
                        last_slash = i;
                        dots = 0;
                        continue;
                    }
                }
                // For absolute paths a ".." at the top is dropped, since nothing lies above the
                // root. "../x" stays "../x" when this is allowed and becomes "x" otherwise.
                if (allow_above_root) {
                    res += res.empty() ? ".." : "/..";
                    last_segment_length = 2;
                }
            } else {
                // An ordinary segment, copied from the bytes between the last slash and this one.
                std::string seg = path.substr((size_t)(last_slash + 1), (size_t)(i - last_slash - 1));
                if (!res.empty()) res += "/" + seg;
                else res = seg;
                last_segment_length = i - last_slash - 1;
            }
            last_slash = i;
            dots = 0;
        } else if (code == '.' && dots != -1) {
            ++dots;
        } else {
            dots = -1;
        }
    }
    return res;
}

// Returns the working directory, doubling the buffer while getcwd fails. Past just over 1 MiB it
// returns "/" instead of failing.
std::string current_dir() {
    std::string buf(4096, '\0');
    while (!::getcwd(&buf[0], buf.size())) {
        if (buf.size() > (1u << 20)) return "/";
        buf.resize(buf.size() * 2);
    }
    // getcwd writes a NUL-terminated string, so trimming to strlen drops the unused tail of the
    // buffer.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

} // namespace

// Relative paths may keep leading ".."; the root and one trailing slash are added back after
// normalizing. Examples: "" gives ".", "/../" gives "/", "./" gives "./", and "a//b/./c/" gives
// "a/b/c/".
std::string qor_path_normalize(const std::string& in) {
    if (in.empty()) return ".";
    bool is_absolute = in[0] == '/';
    bool trailing = in.back() == '/';
    std::string path = normalize_string(in, !is_absolute);
    if (path.empty()) {
        if (is_absolute) return "/";
        return trailing ? "./" : ".";
    }
    if (trailing) path += '/';
    return is_absolute ? "/" + path : path;
}

// Walks the arguments from the last one back, prepending each non-empty one until an absolute one
// is reached; earlier arguments are then ignored. If none is absolute, the working directory is
// prepended. Example ["/a", "b", "../c"] builds "/a/b/../c/" and yields "/a/c"; a trailing slash
// never survives.
std::string qor_path_resolve(const std::vector<std::string>& args) {
    std::string resolved;
    bool absolute = false;
    for (long i = (long)args.size() - 1; i >= 0 && !absolute; --i) {
        const std::string& p = args[(size_t)i];
        if (p.empty()) continue;
        resolved = p + "/" + resolved;
        absolute = p[0] == '/';
    }
    if (!absolute) {
        std::string cwd = current_dir();
        resolved = cwd + "/" + resolved;
        absolute = !cwd.empty() && cwd[0] == '/';
    }
    resolved = normalize_string(resolved, !absolute);
    if (absolute) return "/" + resolved;
    return resolved.empty() ? "." : resolved;
}

// Empty arguments are skipped and the result goes through normalize, so join("a", "", "/b/") gives
// "a/b/".
std::string qor_path_join(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& a : args) {
        if (a.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += a;
    }
    if (joined.empty()) return ".";
    return qor_path_normalize(joined);
}

// Both sides are resolved to absolute paths first, so the comparison starts after the leading '/'.
// The scan finds the last separator both paths share. Each remaining segment of from becomes "..",
// and the rest of to is appended. Example from "/a/b/c" to "/a/d": the shared separator follows
// "a", the two segments left give "../..", and the result is "../../d".
std::string qor_path_relative(const std::string& from_in, const std::string& to_in) {
    if (from_in == to_in) return "";
    std::string from = qor_path_resolve({from_in});
    std::string to = qor_path_resolve({to_in});
    if (from == to) return "";
    const long from_start = 1, from_end = (long)from.size(), from_len = from_end - from_start;
    const long to_start = 1, to_len = (long)to.size() - to_start;
    const long length = from_len < to_len ? from_len : to_len;
    long last_common_sep = -1;
    long i = 0;
    for (; i < length; ++i) {
        char fc = from[(size_t)(from_start + i)];
        if (fc != to[(size_t)(to_start + i)]) break;
        if (fc == '/') last_common_sep = i;
    }
    // Reaching length means one path is a prefix of the other over the compared bytes.
    if (i == length) {
        if (to_len > length) {
            // to lies under from, so "/a" to "/a/b" gives "b". When i == 0, from was "/", so "/"
            // to "/x" gives "x".
            if (to[(size_t)(to_start + i)] == '/') return to.substr((size_t)(to_start + i + 1));
            if (i == 0) return to.substr((size_t)(to_start + i));
        } else if (from_len > length) {
            // from lies under to, so "/a/b" to "/a" gives "..". When to is "/" (i == 0), every
            // segment of from is climbed.
            if (from[(size_t)(from_start + i)] == '/') last_common_sep = i;
            else if (i == 0) last_common_sep = 0;
        }
    }
    std::string out;
    // The case i == from_end counts the final segment, which has no slash after it.
    for (i = from_start + last_common_sep + 1; i <= from_end; ++i) {
        if (i == from_end || from[(size_t)i] == '/') out += out.empty() ? ".." : "/..";
    }
    // The substring of to starts at the shared separator, so the appended rest is empty or begins
    // with '/'.
    return out + to.substr((size_t)(to_start + last_common_sep));
}

// Trailing slashes are skipped, and then the slash before the last segment marks the end. Index 0
// is never scanned, so a root slash stays. Examples: "/a/b/" gives "/a", "a" gives ".", "/a" gives
// "/", and "//a" gives "//".
std::string qor_path_dirname(const std::string& path) {
    if (path.empty()) return ".";
    bool has_root = path[0] == '/';
    long end = -1;
    bool matched_slash = true;
    for (long i = (long)path.size() - 1; i >= 1; --i) {
        if (path[(size_t)i] == '/') {
            if (!matched_slash) {
                end = i;
                break;
            }
        } else {
            matched_slash = false;
        }
    }
    if (end == -1) return has_root ? "/" : ".";
    if (has_root && end == 1) return "//";
    return path.substr(0, (size_t)end);
}

// Returns the last segment without its trailing slashes, so "/a/b//" gives "b". A suffix that is
// non-null, non-empty and no longer than path is stripped only when it matches the end of that
// segment.
std::string qor_path_basename(const std::string& path, const std::string* suffix) {
    long start = 0, end = -1;
    bool matched_slash = true;
    long n = (long)path.size();
    if (suffix && !suffix->empty() && suffix->size() <= path.size()) {
        if (*suffix == path) return "";
        // ext_idx walks the suffix backwards while the segment's bytes match. A mismatch sets it
        // to -1 and restores end to the full segment.
        long ext_idx = (long)suffix->size() - 1;
        long first_non_slash_end = -1;
        for (long i = n - 1; i >= 0; --i) {
            char code = path[(size_t)i];
            if (code == '/') {
                if (!matched_slash) {
                    start = i + 1;
                    break;
                }
            } else {
                if (first_non_slash_end == -1) {
                    matched_slash = false;
                    first_non_slash_end = i + 1;
                }
                if (ext_idx >= 0) {
                    if (code == (*suffix)[(size_t)ext_idx]) {
                        // The whole suffix matched, so the name ends just before it:
                        // basename("/x/file.txt", ".txt") ends at the '.' and gives "file".
                        if (--ext_idx == -1) end = i;
                    } else {
                        ext_idx = -1;
                        end = first_non_slash_end;
                    }
                }
            }
        }
        // start == end means the suffix was the whole segment, which is then returned unchanged:
        // "a/.txt" with ".txt" gives ".txt". An end still at -1 means the scan ran out while
        // matching, as with "/xt" and "txt", and the segment is kept to the end of the path.
        if (start == end) end = first_non_slash_end;
        else if (end == -1) end = n;
        return path.substr((size_t)start, (size_t)(end - start));
    }
    for (long i = n - 1; i >= 0; --i) {
        if (path[(size_t)i] == '/') {
            if (!matched_slash) {
                start = i + 1;
                break;
            }
        } else if (end == -1) {
            matched_slash = false;
            end = i + 1;
        }
    }
    // Reached for an empty path or one made only of slashes.
    if (end == -1) return "";
    return path.substr((size_t)start, (size_t)(end - start));
}

namespace {

// The fields mirror Node's path.parse result, and all of them are empty for an empty path.
struct ParsedPath {
    std::string root, dir, base, ext, name;
};

// Scans the last segment from its end, above the root for absolute paths, and notes the last dot.
// pre_dot_state is 0 when nothing precedes that dot in the segment, -1 once a non-dot byte is seen
// to its left, and 1 after a further dot. The extension runs from the last dot unless the segment
// starts with it (".bashrc") or is "..". Example "/home/u/file.tar.gz" gives dir "/home/u", base
// "file.tar.gz", name "file.tar" and ext ".gz".
ParsedPath parse_path(const std::string& path) {
    ParsedPath ret;
    if (path.empty()) return ret;
    bool is_absolute = path[0] == '/';
    long start = 0;
    if (is_absolute) {
        ret.root = "/";
        start = 1;
    }
    long start_dot = -1, start_part = 0, end = -1;
    bool matched_slash = true;
    long i = (long)path.size() - 1;
    int pre_dot_state = 0;
    for (; i >= start; --i) {
        char code = path[(size_t)i];
        if (code == '/') {
            if (!matched_slash) {
                start_part = i + 1;
                break;
            }
            continue;
        }
        if (end == -1) {
            matched_slash = false;
            end = i + 1;
        }
        if (code == '.') {
            if (start_dot == -1) start_dot = i;
            else if (pre_dot_state != 1) pre_dot_state = 1;
        } else if (start_dot != -1) {
            pre_dot_state = -1;
        }
    }
    if (end != -1) {
        // s skips the root byte when the segment starts right after it.
        long s = start_part == 0 && is_absolute ? 1 : start_part;
        if (start_dot == -1 || pre_dot_state == 0 ||
            (pre_dot_state == 1 && start_dot == end - 1 && start_dot == start_part + 1)) {
            ret.base = ret.name = path.substr((size_t)s, (size_t)(end - s));
        } else {
            ret.name = path.substr((size_t)s, (size_t)(start_dot - s));
            ret.base = path.substr((size_t)s, (size_t)(end - s));
            ret.ext = path.substr((size_t)start_dot, (size_t)(end - start_dot));
        }
    }
    // dir stops before the slash that comes before the segment. An absolute path with a single
    // segment gets "/".
    if (start_part > 0) ret.dir = path.substr(0, (size_t)(start_part - 1));
    else if (is_absolute) ret.dir = "/";
    return ret;
}

// Non-strings raise Node's argument type error, so numbers are not coerced.
std::string string_arg(JsValue v, const char* name) {
    if (v.tag != JS_STRING) qor_node_throw_arg_type(name, "of type string", v);
    return qor_str_to_utf8(v);
}

std::vector<std::string> string_args(int argc, JsValue* argv, bool resolve_names) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) {
        // resolve names its arguments "paths[i]" in error messages, while join reports each one as
        // "path".
        std::string name = resolve_names ? "paths[" + std::to_string(i) + "]" : "path";
        out.push_back(string_arg(argv[i], name.c_str()));
    }
    return out;
}

JsValue str(const std::string& s) { return qor_str_utf8(s); }

JsValue p_join(int argc, JsValue* argv) { return str(qor_path_join(string_args(argc, argv, false))); }
JsValue p_resolve(int argc, JsValue* argv) { return str(qor_path_resolve(string_args(argc, argv, true))); }
JsValue p_normalize(int argc, JsValue* argv) {
    return str(qor_path_normalize(string_arg(qor_node_arg(argc, argv, 0), "path")));
}
JsValue p_is_absolute(int argc, JsValue* argv) {
    std::string p = string_arg(qor_node_arg(argc, argv, 0), "path");
    return JS_BOOL(!p.empty() && p[0] == '/');
}
JsValue p_relative(int argc, JsValue* argv) {
    std::string from = string_arg(qor_node_arg(argc, argv, 0), "from");
    std::string to = string_arg(qor_node_arg(argc, argv, 1), "to");
    return str(qor_path_relative(from, to));
}
JsValue p_dirname(int argc, JsValue* argv) {
    return str(qor_path_dirname(string_arg(qor_node_arg(argc, argv, 0), "path")));
}
// suffix is checked before path, so a bad suffix raises first. An undefined suffix passes null,
// which means no stripping.
JsValue p_basename(int argc, JsValue* argv) {
    JsValue ext = qor_node_arg(argc, argv, 1);
    std::string suffix;
    if (ext.tag != JS_UNDEFINED) suffix = string_arg(ext, "suffix");
    std::string p = string_arg(qor_node_arg(argc, argv, 0), "path");
    return str(qor_path_basename(p, ext.tag != JS_UNDEFINED ? &suffix : nullptr));
}
JsValue p_extname(int argc, JsValue* argv) {
    return str(qor_path_extname(string_arg(qor_node_arg(argc, argv, 0), "path")));
}
// Returns its argument unchanged, as it does on POSIX.
JsValue p_to_namespaced(int argc, JsValue* argv) { return js_clone_value(qor_node_arg(argc, argv, 0)); }

JsValue p_parse(int argc, JsValue* argv) {
    ParsedPath p = parse_path(string_arg(qor_node_arg(argc, argv, 0), "path"));
    JsValue o = qor_obj_new();
    qor_node_set_str(o, "root", p.root);
    qor_node_set_str(o, "dir", p.dir);
    qor_node_set_str(o, "base", p.base);
    qor_node_set_str(o, "ext", p.ext);
    qor_node_set_str(o, "name", p.name);
    return o;
}

// Any falsy property value, including a missing property, reads as an empty string.
std::string text_prop(JsValue obj, const char* name) {
    JsValue v = qor_get(obj, name);
    std::string s = js_truthy(v) ? qor_to_utf8(v) : "";
    js_dispose_value(&v);
    return s;
}

// dir falls back to root. base falls back to name plus ext, with a '.' added to ext when it lacks
// one. No separator is added when dir equals root: {root:"/", base:"a"} gives "/a", and {dir:"/x",
// name:"a", ext:"js"} gives "/x/a.js".
JsValue p_format(int argc, JsValue* argv) {
    JsValue obj = qor_node_arg(argc, argv, 0);
    if (!qor_is_object(obj)) qor_node_throw_arg_type("pathObject", "of type object", obj);
    std::string root = text_prop(obj, "root");
    std::string dir = text_prop(obj, "dir");
    if (dir.empty()) dir = root;
    std::string base = text_prop(obj, "base");
    if (base.empty()) {
        std::string ext = text_prop(obj, "ext");
        if (!ext.empty() && ext[0] != '.') ext = "." + ext;
        base = text_prop(obj, "name") + ext;
    }
    if (dir.empty()) return str(base);
    return str(dir == root ? dir + base : dir + "/" + base);
}

} // namespace

// The extension is the one parse computes: "a.tar.gz" gives ".gz" and ".bashrc" gives "".
std::string qor_path_extname(const std::string& path) { return parse_path(path).ext; }

JsValue qor_node_module_path() {
    JsValue m = qor_obj_new();
    qor_node_method(m, "resolve", p_resolve, 0);
    qor_node_method(m, "normalize", p_normalize, 1);
    qor_node_method(m, "isAbsolute", p_is_absolute, 1);
    qor_node_method(m, "join", p_join, 0);
    qor_node_method(m, "relative", p_relative, 2);
    qor_node_method(m, "toNamespacedPath", p_to_namespaced, 1);
    qor_node_method(m, "dirname", p_dirname, 1);
    qor_node_method(m, "basename", p_basename, 2);
    qor_node_method(m, "extname", p_extname, 1);
    qor_node_method(m, "format", p_format, 1);
    qor_node_method(m, "parse", p_parse, 1);
    qor_node_set_str(m, "sep", "/");
    qor_node_set_str(m, "delimiter", ":");
    // posix holds the module object itself.
    qor_node_set(m, "posix", js_clone_value(m));
    return m;
}

// ---- direct entry points of generated code ----------------------------------------------------------------

JsValue js_path_join_n(int n, JsValue* argv) { return p_join(n, argv); }
// These entry points wrap plain values into the argument arrays the JS-facing functions expect, so
// the type checks and errors stay the same.
JsValue js_path_resolve(JsValue p) {
    JsValue a[1] = {p};
    return p_resolve(1, a);
}
JsValue js_path_dirname(JsValue p) {
    JsValue a[1] = {p};
    return p_dirname(1, a);
}
JsValue js_path_basename(JsValue p, JsValue ext) {
    JsValue a[2] = {p, ext};
    return p_basename(2, a);
}
JsValue js_path_extname(JsValue p) {
    JsValue a[1] = {p};
    return p_extname(1, a);
}
