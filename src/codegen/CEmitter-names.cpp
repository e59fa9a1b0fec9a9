// Names: how a JavaScript name becomes a C++ identifier, how text becomes
// the inside of a C++ string literal, and what a name in an expression
// stands for in the module being written.
#include "codegen/CEmitter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace {

// Names in the global scope of every unit: the macros and declarations of the
// runtime headers and of the C and C++ headers they include. A JavaScript
// name equal to one of them would expand as a macro (NULL, errno, EOF) or
// clash with a declaration (FILE, size_t, index, free) as an entry static, a
// compiled function or a local that hides a name the generated code uses.
// Sorted bytewise, for binary search.
constexpr const char* kHeaderNames[] = {
#include "codegen/ReservedNames.inc"
};

// Names of the generated main, and declarations that only g++ sees.
constexpr const char* kUnitNames[] = {"argc", "argv", "main", "strfromf128", "strtof128", "wcstof128"};

bool isHeaderName(const std::string& name) {
    auto less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    if (std::binary_search(std::begin(kHeaderNames), std::end(kHeaderNames), name.c_str(), less)) return true;
    for (const char* n : kUnitNames)
        if (name == n) return true;
    return false;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool isAsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Names the generator, the runtime or the C++ implementation own by their
// shape: anything with a double underscore (the generator's temporaries
// __v, __ev_*, __qor_*, nested function names, and the implementation's
// __LINE__, __null, ...), the runtime's js_, JS_, qor_, QOR_ and Js<Capital>
// families, module symbols (mod_, mod1_, ...), and every name that ends like
// a renamed one.
bool isReservedShape(const std::string& name) {
    if (name.find("__") != std::string::npos) return true;
    if (startsWith(name, "js_") || startsWith(name, "JS_") || startsWith(name, "qor_") || startsWith(name, "QOR_"))
        return true;
    if (name.size() > 2 && startsWith(name, "Js") && name[2] >= 'A' && name[2] <= 'Z') return true;
    if (startsWith(name, "mod")) {
        size_t i = 3;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        if (i < name.size() && name[i] == '_') return true;
    }
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "_js") == 0;
}

// The escaped spelling of a name: letters and digits stay (but a leading
// digit, which C++ does not take, is escaped like a symbol), '_' becomes "__",
// '$' "_S", any other character "_u" + its code point in hex + "_", and a
// byte that is not valid UTF-8 "_x" + two hex digits. Every escape starts
// with '_' and reads back one way, so different names give different texts.
std::string escapeName(const std::string& name) {
    static const char* const hex = "0123456789abcdef";
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (isAsciiAlnum(c) && !(i == 0 && c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '_') {
            out += "__";
            ++i;
            continue;
        }
        if (c == '$') {
            out += "_S";
            ++i;
            continue;
        }
        // One UTF-8 sequence: its code point, or the lone byte when malformed.
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            len = 1, cp = c;
        } else if (c >= 0xC2 && c < 0xE0) {
            len = 2, cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3, cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF5) {
            len = 4, cp = c & 0x07;
        }
        bool valid = len > 0 && i + len <= name.size();
        for (size_t k = 1; valid && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(name[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        if (valid && len == 3) valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        if (valid && len == 4) valid = cp >= 0x10000 && cp <= 0x10FFFF;
        if (!valid) {
            out += "_x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "_u%x_", static_cast<unsigned>(cp));
        out += buf;
        i += len;
    }
    return out;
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

// A name that C++ accepts and that nothing of the unit uses keeps its text;
// any other is escaped and marked with "_js", which no kept name ends with,
// so that different JavaScript names never share a C++ name:
//   x -> x   int -> int_js   NULL -> NULL_js   $el -> _Sel_js   π -> _u3c0__js   __v -> ____v_js
std::string CEmitter::sanitizeName(const std::string& name) {
    bool plain = true;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!isAsciiAlnum(u) && u != '_') plain = false;
    }
    if (name.empty()) return name;
    if (name[0] >= '0' && name[0] <= '9') plain = false;
    if (plain && !isCxxKeyword(name) && !isHeaderName(name) && !isReservedShape(name)) return name;
    return escapeName(name) + "_js";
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

bool CEmitter::isRuntimeGlobalStatic(const std::string& name) const {
    if (isOwnedBinding(name) || nameRemap.count(name)) return false;
    for (const auto& g : kRuntimeGlobals)
        if (name == g.jsName) return true;
    return false;
}

std::string CEmitter::resolve(const std::string& name) const {
    auto it = nameRemap.find(name);
    if (it != nameRemap.end()) return it->second;
    if ((name == "__filename" || name == "__dirname") && !isOwnedBinding(name)) return moduleFileVar(name == "__dirname");
    for (const auto& g : kRuntimeGlobals) {
        if (name == g.jsName) return g.cName;
    }
    // A built-in that the runtime supplies under its own name; a declared
    // variable of that name is an owned binding or remapped, and so never
    // reaches this point.
    if (ScopeAnalysis::isRuntimeValueName(name)) return name;
    return sanitizeName(name);
}

// __filename and __dirname of the module being written, as Node gives them to the module: a variable of
// the module, made from its file's absolute path with links resolved:
//   (*js_node_module_path("/home/u/app/main.js", 0))   (1 for __dirname)
std::string CEmitter::moduleFileVar(bool folder) const {
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(currentModulePath, ec);
    std::filesystem::path real = std::filesystem::weakly_canonical(file, ec);
    if (!ec) file = real;
    return "(*js_node_module_path(\"" + escapeString(file.lexically_normal().string()) + "\", " +
           (folder ? "1" : "0") + "))";
}
