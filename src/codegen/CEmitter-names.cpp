// Names: how a JavaScript name becomes a C++ identifier, how text becomes
// the inside of a C++ string literal, and what a name in an expression
// stands for in the module being written.
#include "codegen/CEmitter.h"

#include <algorithm>
#include <cstring>

namespace {

// Names that a generated unit already uses at file scope: main and its
// parameters, and functions and objects that the C library headers (seen by
// every unit through the runtime headers) declare globally. A JavaScript
// name equal to one of them would collide with it as an entry static or a
// compiled function ("function main() {}", "const argv = ...",
// "var index = 0" all fail to compile otherwise), so it is renamed like a
// reserved word. Sorted, for binary search.
constexpr const char* kLibraryNames[] = {
    "abort", "abs", "acos", "acosh", "alarm", "asin", "asinh", "atan", "atan2", "atanh", "atexit", "atof", "atoi",
    "atol", "basename", "bcmp", "bcopy", "bsearch", "bzero", "calloc", "cbrt", "ceil", "clearerr", "clock", "close",
    "copysign", "cos", "cosh", "ctime", "difftime", "div", "erf", "erfc", "exit", "exp", "exp2", "expm1", "fabs",
    "fclose", "fdim", "feof", "ferror", "fflush", "ffs", "fgetc", "fgets", "fileno", "floor", "fma", "fmax", "fmin",
    "fmod", "fopen", "fprintf", "fputc", "fputs", "fread", "free", "frexp", "fscanf", "fseek", "ftell", "fwrite",
    "gamma", "getc", "getchar", "getenv", "getline", "gets", "gmtime", "hypot", "index", "isalnum", "isalpha",
    "isascii", "isblank", "iscntrl", "isdigit", "isfinite", "isgraph", "isinf", "islower", "isnan", "isprint",
    "ispunct", "isspace", "isupper", "isxdigit", "j0", "j1", "jn", "labs", "ldexp", "ldiv", "lgamma", "llabs",
    "llround", "localtime", "log", "log10", "log1p", "log2", "logb", "lround", "main", "malloc", "memchr", "memcmp",
    "memcpy", "memmove", "memset", "mktime", "modf", "nan", "nearbyint", "perror", "popen", "pow", "printf", "putc",
    "putchar", "puts", "qsort", "raise", "rand", "random", "read", "realloc", "realpath", "remainder", "remove",
    "rename", "rewind", "rindex", "rint", "round", "scalbn", "scanf", "select", "setbuf", "setenv", "signal",
    "signbit", "sin", "sinh", "sleep", "snprintf", "sprintf", "sqrt", "srand", "srandom", "sscanf", "stderr", "stdin",
    "stdout", "strcat", "strchr", "strcmp", "strcpy", "strdup", "strerror", "strlen", "strncmp", "strncpy", "strstr",
    "strtod", "strtok", "strtol", "system", "tan", "tanh", "tgamma", "time", "tmpfile", "tmpnam", "toascii",
    "tolower", "toupper", "trunc", "ungetc", "unsetenv", "write", "y0", "y1", "yn",
    // the generated main's parameters
    "argc", "argv",
};

bool isLibraryName(const std::string& name) {
    for (const char* word : kLibraryNames) {
        if (name == word) return true;
    }
    return false;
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
