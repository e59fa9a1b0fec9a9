// The os module: platform, homedir, tmpdir, EOL, cpus, arch, hostname, type, release, version, machine,
// totalmem, freemem, uptime, loadavg, endianness, availableParallelism, userInfo, devNull.
#include "node_internal.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Gives the variable's value only when it is set and non-empty; an empty value counts as unset and
// gives dflt.
std::string env_or(const char* name, const char* dflt) {
    const char* v = std::getenv(name);
    return v && *v ? v : dflt;
}

// A non-empty HOME wins; otherwise the password entry of the real user id is used, and an empty
// string comes back when neither gives a folder.
std::string home_dir() {
    const char* h = std::getenv("HOME");
    if (h && *h) return h;
    if (struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir ? pw->pw_dir : "";
    return "";
}

// Tries TMPDIR, TMP, then TEMP, skipping empty values, and falls back to /tmp; one trailing slash
// is dropped unless the path is just "/", so "/var/tmp/" gives "/var/tmp".
std::string tmp_dir() {
    std::string t = env_or("TMPDIR", "");
    if (t.empty()) t = env_or("TMP", "");
    if (t.empty()) t = env_or("TEMP", "");
    if (t.empty()) t = "/tmp";
    if (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
}

// A failed uname gives an all-zero struct, so type, release, version and machine then return empty
// strings.
struct utsname uts() {
    struct utsname u;
    if (::uname(&u) != 0) std::memset(&u, 0, sizeof u);
    return u;
}

JsValue str(const std::string& s) { return qor_str_utf8(s); }

JsValue os_platform(int, JsValue*) { return js_os_platform(); }
JsValue os_homedir(int, JsValue*) { return js_os_homedir(); }
JsValue os_tmpdir(int, JsValue*) { return js_os_tmpdir(); }
// Reads process.arch, so both report the same value.
JsValue os_arch(int, JsValue*) { return qor_get(qor_node_process_object(), "arch"); }
JsValue os_type(int, JsValue*) { return str(uts().sysname); }
JsValue os_release(int, JsValue*) { return str(uts().release); }
JsValue os_version(int, JsValue*) { return str(uts().version); }
JsValue os_machine(int, JsValue*) { return str(uts().machine); }
// Stores 1 in two bytes and looks at the first byte in memory: 1 there means the low byte comes
// first, so "LE".
JsValue os_endianness(int, JsValue*) {
    const uint16_t probe = 1;
    return str(*reinterpret_cast<const uint8_t*>(&probe) == 1 ? "LE" : "BE");
}

JsValue os_hostname(int, JsValue*) {
    // One byte is held back from gethostname so the zero-filled buffer stays terminated even when
    // a long name is cut short; on failure the result is an empty string.
    char buf[256] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0) buf[0] = 0;
    return str(buf);
}

JsValue os_uptime(int, JsValue*) {
    struct sysinfo si;
    // A failing sysinfo gives 0 seconds rather than an error.
    if (::sysinfo(&si) != 0) return JS_NUM(0);
    return JS_NUM((double)si.uptime);
}

JsValue os_totalmem(int, JsValue*) {
    // Physical page count times page size, in bytes.
    return JS_NUM((double)::sysconf(_SC_PHYS_PAGES) * (double)::sysconf(_SC_PAGESIZE));
}

// Uses the MemAvailable line of /proc/meminfo, converted from kB to bytes (2048 kB gives 2097152);
// without the file or the line, falls back to available pages times page size.
JsValue os_freemem(int, JsValue*) {
    // MemAvailable, as libuv reports it
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kb = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                std::fclose(f);
                return JS_NUM((double)kb * 1024);
            }
        }
        std::fclose(f);
    }
    return JS_NUM((double)::sysconf(_SC_AVPHYS_PAGES) * (double)::sysconf(_SC_PAGESIZE));
}

JsValue os_loadavg(int, JsValue*) {
    double l[3] = {0, 0, 0};
    // Anything other than three samples from getloadavg reports all zeros.
    if (::getloadavg(l, 3) != 3) l[0] = l[1] = l[2] = 0;
    JsValue v[3] = {JS_NUM(l[0]), JS_NUM(l[1]), JS_NUM(l[2])};
    return qor_arr_from(3, v);
}

JsValue os_parallelism(int, JsValue*) {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, so a count that is not positive reports 1.
    return JS_NUM(n > 0 ? (double)n : 1);
}

// Makes one entry per online processor, pairing by position the "model name" lines of
// /proc/cpuinfo with the "cpuN" lines of /proc/stat.
JsValue os_cpus(int, JsValue*) {
    std::vector<std::string> models;
    if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "model name", 10) == 0) {
                const char* colon = std::strchr(line, ':');
                std::string m = colon ? colon + 1 : "";
                while (!m.empty() && (m[0] == ' ' || m[0] == '\t')) m.erase(0, 1);
                while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
                models.push_back(m);
            }
        }
        std::fclose(f);
    }
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) n = 1;
    long ticks = ::sysconf(_SC_CLK_TCK);
    // Clock ticks become milliseconds: at 100 ticks per second each tick is 10 ms, also the
    // fallback when sysconf fails.
    double to_ms = ticks > 0 ? 1000.0 / (double)ticks : 10;
    std::vector<std::vector<double>> times;
    if (FILE* f = std::fopen("/proc/stat", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long u, ni, sy, id, iw, irq;
            int cpu;
            // The total "cpu" line has no number after "cpu", so %d fails and it is skipped; the
            // CPU number read is not used, and the iowait column is read but left out of the five
            // stored times.
            if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu", &cpu, &u, &ni, &sy, &id, &iw, &irq) == 7)
                times.push_back({(double)u * to_ms, (double)ni * to_ms, (double)sy * to_ms, (double)id * to_ms,
                                 (double)irq * to_ms});
        }
        std::fclose(f);
    }
    JsValue arr = qor_arr_new((uint32_t)n);
    for (long i = 0; i < n; ++i) {
        JsValue c = qor_obj_new();
        // Processors without a matching model or stat line get "unknown" and zero times, since
        // either file may list fewer entries than the online count.
        qor_node_set_str(c, "model", (size_t)i < models.size() ? models[(size_t)i] : std::string("unknown"));
        // No frequency is read; speed is always 0.
        qor_node_set_num(c, "speed", 0);
        JsValue t = qor_obj_new();
        const char* names[5] = {"user", "nice", "sys", "idle", "irq"};
        for (int k = 0; k < 5; ++k)
            qor_node_set_num(t, names[k], (size_t)i < times.size() ? times[(size_t)i][(size_t)k] : 0);
        qor_node_set(c, "times", t);
        qor_arr_push(arr, c);
    }
    return arr;
}

JsValue os_user_info(int, JsValue*) {
    // The result has no prototype; with no password entry, username and shell are empty and
    // homedir comes from home_dir().
    JsValue o = qor_obj_new_proto(JS_NULL());
    uid_t uid = ::getuid();
    struct passwd* pw = ::getpwuid(uid);
    qor_node_set_num(o, "uid", (double)uid);
    qor_node_set_num(o, "gid", (double)::getgid());
    qor_node_set_str(o, "username", pw && pw->pw_name ? pw->pw_name : "");
    qor_node_set_str(o, "homedir", pw && pw->pw_dir ? pw->pw_dir : home_dir());
    qor_node_set_str(o, "shell", pw && pw->pw_shell ? pw->pw_shell : "");
    return o;
}

// Lists no interfaces: always an empty object.
JsValue os_network_interfaces(int, JsValue*) { return qor_obj_new(); }

} // namespace

// Builds a fresh object on each call; every method takes no arguments, and EOL and devNull are
// fixed POSIX strings.
JsValue qor_node_module_os() {
    JsValue m = qor_obj_new();
    qor_node_method(m, "arch", os_arch, 0);
    qor_node_method(m, "availableParallelism", os_parallelism, 0);
    qor_node_method(m, "cpus", os_cpus, 0);
    qor_node_method(m, "endianness", os_endianness, 0);
    qor_node_method(m, "freemem", os_freemem, 0);
    qor_node_method(m, "homedir", os_homedir, 0);
    qor_node_method(m, "hostname", os_hostname, 0);
    qor_node_method(m, "loadavg", os_loadavg, 0);
    qor_node_method(m, "networkInterfaces", os_network_interfaces, 0);
    qor_node_method(m, "platform", os_platform, 0);
    qor_node_method(m, "release", os_release, 0);
    qor_node_method(m, "tmpdir", os_tmpdir, 0);
    qor_node_method(m, "totalmem", os_totalmem, 0);
    qor_node_method(m, "type", os_type, 0);
    qor_node_method(m, "userInfo", os_user_info, 0);
    qor_node_method(m, "uptime", os_uptime, 0);
    qor_node_method(m, "version", os_version, 0);
    qor_node_method(m, "machine", os_machine, 0);
    qor_node_set_str(m, "EOL", "\n");
    qor_node_set_str(m, "devNull", "/dev/null");
    return m;
}

// platform, homedir and tmpdir of the module forward here, so other callers of these hooks get the
// same answers.
JsValue js_os_platform() { return qor_get(qor_node_process_object(), "platform"); }
JsValue js_os_homedir() { return qor_str_utf8(home_dir()); }
JsValue js_os_tmpdir() { return qor_str_utf8(tmp_dir()); }
