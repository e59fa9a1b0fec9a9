// Names: how a JavaScript name becomes a C++ identifier, how text becomes
// the inside of a C++ string literal, and what a name in an expression
// stands for in the module being written.
#include "codegen/CEmitter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Names that a generated unit already declares at file scope: main and its
// parameters, and the functions, objects and types that the C library
// headers (seen by every unit through the runtime headers) declare globally.
// A JavaScript name equal to one of them would collide with it as an entry
// static or a compiled function ("function main() {}", "const argv = ...",
// "var index = 0" do not compile otherwise), so it is renamed like a
// reserved word. Sorted bytewise, for binary search.
constexpr const char* kLibraryNames[] = {
    "a64l", "abort", "abs", "alloca", "arc4random", "argc", "argv", "asprintf", "atexit", "atof", "atoi", "atol",
    "atoll", "basename", "bcmp", "bcopy", "bsearch", "btowc", "bzero", "calloc", "clearenv", "clearerr", "ctermid",
    "cuserid", "div", "dprintf", "drand48", "duplocale", "ecvt", "erand48", "exit", "fclose", "fcloseall", "fcvt",
    "fdopen", "feof", "ferror", "fflush", "ffs", "ffsl", "ffsll", "fgetc", "fgetpos", "fgetpos64", "fgets", "fgetwc",
    "fgetws", "fileno", "flockfile", "fmemopen", "fopen", "fopen64", "fopencookie", "fprintf", "fputc", "fputs",
    "fputwc", "fputws", "fread", "free", "freelocale", "freopen", "freopen64", "fscanf", "fseek", "fseeko",
    "fseeko64", "fsetpos", "fsetpos64", "ftell", "ftello", "ftello64", "ftrylockfile", "funlockfile", "fwide",
    "fwprintf", "fwrite", "fwscanf", "gcvt", "getc", "getchar", "getdelim", "getenv", "getline", "getloadavg",
    "getpt", "getsubopt", "getw", "getwc", "getwchar", "grantpt", "index", "initstate", "isalnum", "isalpha",
    "isascii", "isblank", "iscntrl", "isctype", "isdigit", "isgraph", "islower", "isprint", "ispunct", "isspace",
    "isupper", "isxdigit", "jrand48", "l64a", "labs", "lcong48", "ldiv", "llabs", "lldiv", "localeconv", "lrand48",
    "main", "malloc", "mblen", "mbrlen", "mbrtowc", "mbsinit", "mbsnrtowcs", "mbsrtowcs", "mbstowcs", "mbtowc",
    "memccpy", "memchr", "memcmp", "memcpy", "memfrob", "memmem", "memmove", "mempcpy", "memrchr", "memset",
    "mkdtemp", "mkostemp", "mkostemp64", "mkostemps", "mkostemps64", "mkstemp", "mkstemp64", "mkstemps",
    "mkstemps64", "mktemp", "mrand48", "newlocale", "nrand48", "pclose", "perror", "popen", "printf", "pselect",
    "ptsname", "putc", "putchar", "putenv", "puts", "putw", "putwc", "putwchar", "qecvt", "qfcvt", "qgcvt", "qsort",
    "rand", "random", "rawmemchr", "realloc", "reallocarray", "realpath", "remove", "rename", "renameat",
    "renameat2", "rewind", "rindex", "rpmatch", "scanf", "seed48", "select", "setbuf", "setbuffer", "setenv",
    "setlinebuf", "setlocale", "setstate", "setvbuf", "snprintf", "sprintf", "srand", "srand48", "srandom", "sscanf",
    "std", "stderr", "stdin", "stdout", "stpcpy", "stpncpy", "strcasecmp", "strcasestr", "strcat", "strchr",
    "strchrnul", "strcmp", "strcoll", "strcpy", "strcspn", "strdup", "strerror", "strfromd", "strfromf",
    "strfromf128", "strfromf32", "strfromf32x", "strfromf64", "strfromf64x", "strfroml", "strfry", "strlen",
    "strncasecmp", "strncat", "strncmp", "strncpy", "strndup", "strnlen", "strpbrk", "strrchr", "strsep",
    "strsignal", "strspn", "strstr", "strtod", "strtof", "strtof128", "strtof32", "strtof32x", "strtof64",
    "strtof64x", "strtok", "strtol", "strtold", "strtoll", "strtoq", "strtoul", "strtoull", "strtouq", "strverscmp",
    "strxfrm", "swprintf", "swscanf", "system", "tempnam", "tmpfile", "tmpfile64", "tmpnam", "toascii", "tolower",
    "toupper", "uint", "ulong", "ungetc", "ungetwc", "unlockpt", "unsetenv", "uselocale", "ushort", "valloc",
    "vasprintf", "vdprintf", "vfprintf", "vfscanf", "vfwprintf", "vfwscanf", "vprintf", "vscanf", "vsnprintf",
    "vsprintf", "vsscanf", "vswprintf", "vswscanf", "vwprintf", "vwscanf", "wcpcpy", "wcpncpy", "wcrtomb",
    "wcscasecmp", "wcscat", "wcschr", "wcschrnul", "wcscmp", "wcscoll", "wcscpy", "wcscspn", "wcsdup", "wcsftime",
    "wcslen", "wcsncasecmp", "wcsncat", "wcsncmp", "wcsncpy", "wcsnlen", "wcsnrtombs", "wcspbrk", "wcsrchr",
    "wcsrtombs", "wcsspn", "wcsstr", "wcstod", "wcstof", "wcstof128", "wcstof32", "wcstof32x", "wcstof64",
    "wcstof64x", "wcstok", "wcstol", "wcstold", "wcstoll", "wcstombs", "wcstoq", "wcstoul", "wcstoull", "wcstouq",
    "wcswcs", "wcswidth", "wcsxfrm", "wctob", "wctomb", "wcwidth", "wmemchr", "wmemcmp", "wmemcpy", "wmemmove",
    "wmempcpy", "wmemset", "wprintf", "wscanf",
};

bool isLibraryName(const std::string& name) {
    auto less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    return std::binary_search(std::begin(kLibraryNames), std::end(kLibraryNames), name.c_str(), less);
}

// The runtime globals: JavaScript names that every unit declares as statics
// in its globals block.
struct RuntimeGlobal {
    const char* jsName;
    const char* cName;
};
constexpr RuntimeGlobal kRuntimeGlobals[] = {
    {"console", "qor_g_console"}, {"process", "qor_g_process"},       {"Buffer", "qor_g_Buffer"},
    {"Zelm", "qor_g_Zelm"},       {"Math", "qor_g_Math"},             {"JSON", "qor_g_JSON"},
    {"Object", "qor_g_Object"},   {"global", "qor_g_globalThis"},     {"globalThis", "qor_g_globalThis"},
};

}  // namespace

std::string CEmitter::identName(const ASTNode& node) {
    if (node.json.is_object()) {
        auto it = node.json.find("name");
        if (it != node.json.end() && it->is_string()) return it->get<std::string>();
    }
    return "<anon>";
}

bool CEmitter::isCxxKeyword(const std::string& word) {
    static const char* const kw[] = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
        "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
        "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
        "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
        "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
        "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
        "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq", nullptr,
    };
    for (const char* const* w = kw; *w; ++w) {
        if (word.size() == std::strlen(*w) && word.compare(*w) == 0) return true;
    }
    return false;
}

// int -> int_js, a$b -> a_b, main -> main_js
std::string CEmitter::sanitizeName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!keep) c = '_';
    }
    if (isCxxKeyword(out) || isLibraryName(out)) out += "_js";
    return out;
}

std::string CEmitter::escapeString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string CEmitter::resolve(const std::string& name) const {
    auto it = nameRemap.find(name);
    if (it != nameRemap.end()) return it->second;
    for (const auto& g : kRuntimeGlobals) {
        if (name == g.jsName) return g.cName;
    }
    return sanitizeName(name);
}
