/*
 * Turns the parser's JSON text into a nlohmann::json tree in one forward pass with no recursion,
 * so the depth of the input uses heap rather than stack. Reader keeps a stack of open containers
 * and a slot pointer for the next value. readValue fills a scalar or begins a container,
 * elementSlot adds the next array element or reads the next object key, and read closes containers
 * as commas and closing brackets arrive. More than maxDepth open containers throws
 * TreeJsonTooDeep; any other malformed text throws a runtime_error naming the byte offset.
 */
#include "frontend/TreeJson.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

using nlohmann::json;

namespace {

class Reader {
public:
    Reader(const std::string& text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

    json read() {
        json root;
        std::vector<json*> open;  // the containers not yet closed, innermost last
        json* slot = &root;       // where the next value goes
        for (;;) {
            skipSpace();
            // The depth test runs before the push, so with maxDepth 2 the text "[[[]]]" throws at
            // its third bracket.
            if (!readValue(*slot)) {
                // An object or array has begun.
                if (open.size() >= maxDepth_) throw TreeJsonTooDeep();
                // These pointers stay valid because only the innermost open container ever gets
                // new elements, so no open array's storage moves while a pointer into it is held.
                open.push_back(slot);
                skipSpace();
                const char close = slot->is_object() ? '}' : ']';
                // An empty container such as "{}" closes at once and is then treated like any
                // completed value.
                if (peek() == close) {
                    ++pos_;
                    open.pop_back();
                } else {
                    slot = elementSlot(*slot);
                    continue;
                }
            }
            // A value is complete: close containers until one takes another element.
            slot = nullptr;
            while (!open.empty() && slot == nullptr) {
                skipSpace();
                json& container = *open.back();
                const char c = next();
                if (c == ',') {
                    slot = elementSlot(container);
                } else if (c == (container.is_object() ? '}' : ']')) {
                    open.pop_back();
                } else {
                    fail();
                }
            }
            if (slot == nullptr) break;
        }
        skipSpace();
        // Text after the root, as in "1 2", is refused.
        if (pos_ != text_.size()) fail();
        return root;
    }

private:
    [[noreturn]] void fail() const {
        throw std::runtime_error("zelm: internal error: the parser's JSON is malformed at byte " +
                                 std::to_string(pos_));
    }

    // The '\0' returned at the end matches no bracket, digit or sign that callers test for, so
    // truncated text fails there.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    char next() {
        if (pos_ >= text_.size()) fail();
        return text_[pos_++];
    }
    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }
    void expect(char c) {
        skipSpace();
        if (next() != c) fail();
    }

    // The slot of a container's next element (for an object, after its key).
    json* elementSlot(json& container) {
        if (container.is_array()) {
            container.push_back(nullptr);
            return &container.back();
        }
        return keySlot(container);
    }

    json* keySlot(json& object) {
        skipSpace();
        if (next() != '"') fail();
        std::string key = readString();
        expect(':');
        // A repeated key gets the same slot back, so its later value replaces the earlier one.
        return &object[key];
    }

    // Reads a scalar into `out` and returns true, or begins an object or an
    // array in `out` and returns false.
    bool readValue(json& out) {
        const char c = next();
        switch (c) {
        case '{': out = json::object(); return false;
        case '[': out = json::array(); return false;
        case '"': out = readString(); return true;
        case 't': literal("rue"); out = true; return true;
        case 'f': literal("alse"); out = false; return true;
        case 'n': literal("ull"); out = nullptr; return true;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                // Steps back so readNumber sees the sign or first digit itself.
                --pos_;
                out = readNumber();
                return true;
            }
            fail();
        }
    }

    void literal(const char* rest) {
        for (const char* p = rest; *p; ++p) {
            if (next() != *p) fail();
        }
    }

    // Integers without fraction or exponent are unsigned or signed 64-bit
    // numbers when they fit, as in the JSON library; all others are doubles.
    json readNumber() {
        const std::size_t start = pos_;
        bool integral = true;
        if (peek() == '-') ++pos_;
        if (!isDigit(peek())) fail();
        // A leading zero ends the integer part, so "012" leaves "12" unread and the caller fails
        // on it.
        if (peek() == '0') {
            ++pos_;
        } else {
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == '.') {
            integral = false;
            ++pos_;
            if (!isDigit(peek())) fail();
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek())) fail();
            while (isDigit(peek())) ++pos_;
        }
        const std::string token = text_.substr(start, pos_ - start);
        char* end = nullptr;
        if (integral) {
            // errno is cleared first because strtoll and strtoull set ERANGE only on overflow;
            // "18446744073709551616" overflows strtoull and becomes a double.
            errno = 0;
            if (token[0] == '-') {
                const long long value = std::strtoll(token.c_str(), &end, 10);
                if (errno == 0 && *end == '\0') return json(static_cast<std::int64_t>(value));
            } else {
                const unsigned long long value = std::strtoull(token.c_str(), &end, 10);
                if (errno == 0 && *end == '\0') return json(static_cast<std::uint64_t>(value));
            }
        }
        // Numbers with a fraction or exponent, and integers out of 64-bit range, are read here.
        return json(std::strtod(token.c_str(), &end));
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    unsigned readHex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = next();
            // Each digit adds four bits, so "00e9" gives 0xE9.
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail();
            }
        }
        return value;
    }

    // For example 0xE9 becomes the bytes 0xC3 0xA9: 0xC0 with the top bits 0xE9 >> 6 = 3, then
    // 0x80 with the low six bits 0x29.
    static void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The rest of a string whose opening quote has been read.
    std::string readString() {
        std::string out;
        for (;;) {
            const std::size_t run = pos_;
            // Plain bytes are copied in one append per run; the run stops at a quote, a backslash,
            // a control character or the end, where next() fails.
            while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
                   static_cast<unsigned char>(text_[pos_]) >= 0x20) {
                ++pos_;
            }
            out.append(text_, run, pos_ - run);
            const char c = next();
            if (c == '"') return out;
            if (c != '\\') fail();  // a raw control character
            const char e = next();
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = readHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 6 <= text_.size() && text_[pos_] == '\\' &&
                    text_[pos_ + 1] == 'u') {
                    const std::size_t save = pos_;
                    pos_ += 2;
                    const unsigned low = readHex4();
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // The position goes back to the start of the second escape so the next
                        // pass of the loop reads it on its own.
                        pos_ = save;  // a lone high surrogate; the next escape stands alone
                    }
                }
                appendUtf8(out, cp);
                break;
            }
            default: fail();
            }
        }
    }

    // The text is referenced, not copied, so it must outlive the Reader; readTreeJson builds and
    // runs the Reader in one expression.
    const std::string& text_;
    const std::size_t maxDepth_;
    std::size_t pos_ = 0;
};

}  // namespace

json readTreeJson(const std::string& text, std::size_t maxDepth) {
    return Reader(text, maxDepth).read();
}
