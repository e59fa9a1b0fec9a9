/*
 * Hand-written matchers for link and script tags and for quoted attributes inside a tag's
 * attribute text. TagScanner::next walks forward over each '<' from its cursor, checks the tag
 * name, and finds the first '>' after it. It then picks the self-closing or the open form and
 * moves the cursor past the match, so calls must come in order over an unchanged text.
 * findQuotedAttr and hasStylesheetRel then search a match's attribute range for name="value". Both
 * use the shared helpers for case-folded word prefixes and for skipping "=" and the opening quote.
 */
#include "packaging/HtmlScan.h"

#include <cstring>

namespace qor_bundle {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isWord(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// Whether text[at, end) starts with the lower-case `word` in any letter case.
bool startsWithWord(const std::string& text, size_t at, size_t end, const char* word) {
    const size_t n = std::strlen(word);
    // Callers keep at <= end, so the subtraction cannot wrap; for "link", at least four bytes must
    // remain.
    if (end - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (lowerAscii(text[at + i]) != word[i]) return false;
    }
    return true;
}

// \s*=\s*["'] from `at`; the position after the quote, or npos.
size_t skipEqualsAndQuote(const std::string& text, size_t at, size_t end) {
    while (at < end && isSpace(text[at])) ++at;
    if (at == end || text[at] != '=') return std::string::npos;
    ++at;
    while (at < end && isSpace(text[at])) ++at;
    if (at == end || !isQuote(text[at])) return std::string::npos;
    return at + 1;
}

}  // namespace

size_t TagScanner::nextOf(NextByte& b, size_t from) {
    // A cached npos stays valid, since no later occurrence can exist; only a position already
    // passed is searched again.
    if (!b.known || (b.pos != std::string::npos && b.pos < from)) {
        b.pos = text_.find(b.c, from);
        b.known = true;
    }
    return b.pos;
}

bool TagScanner::next(TagMatch& m) {
    const char* name = kind_ == TagKind::Link ? "link" : "script";
    const size_t size = text_.size();
    for (size_t lt = text_.find('<', cursor_); lt != std::string::npos; lt = text_.find('<', lt + 1)) {
        size_t at = lt + 1;
        while (at < size && isSpace(text_[at])) ++at;
        // This is only a prefix test, so "<linkx" passes here; the script form checks the boundary
        // further down.
        if (!startsWithWord(text_, at, size, name)) continue;
        const size_t attrs = at + std::strlen(name);
        // Both alternatives end at the first '>' after the name: no class they
        // repeat takes a '>'.
        const size_t gt = nextOf(gt_, attrs);
        // Later candidates ask for positions further on, so they cannot find a '>' either: the
        // search ends and the cursor goes to the end.
        if (gt == std::string::npos) break;
        // Self-closing: the lazy group stops at the one '/' that only white
        // space separates from the '>'.
        size_t slash = gt;
        while (slash > attrs && isSpace(text_[slash - 1])) --slash;
        // For <link href="a.css" />, the attribute range stops before the '/', and the spaces
        // between the '/' and the '>' are skipped.
        if (slash > attrs && text_[slash - 1] == '/') {
            m = TagMatch{lt, gt + 1, true, attrs, slash - 1};
            cursor_ = m.end;
            return true;
        }
        bool open;
        if (kind_ == TagKind::Link) {
            // [^>*?]* must reach the '>' without meeting '*' or '?'.
            open = nextOf(star_, attrs) > gt && nextOf(question_, attrs) > gt;
        } else {
            // \b after "script": the next byte is not a word byte.
            open = !isWord(text_[attrs]);
        }
        if (open) {
            m = TagMatch{lt, gt + 1, false, attrs, gt};
            cursor_ = m.end;
            return true;
        }
    }
    // Moving the cursor to the end makes every later call return false at once.
    cursor_ = size;
    return false;
}

bool findQuotedAttr(const std::string& text, size_t begin, size_t end, const char* name, size_t& valueBegin,
                    size_t& valueEnd) {
    const size_t nameLen = std::strlen(name);
    for (size_t at = begin; at < end; ++at) {
        if (!startsWithWord(text, at, end, name)) continue;
        const size_t value = skipEqualsAndQuote(text, at + nameLen, end);
        if (value == std::string::npos) continue;
        size_t stop = value;
        while (stop < end && !isQuote(text[stop])) ++stop;
        // An empty value or a value with no closing quote is skipped. Either quote kind ends the
        // value, so "a'b" stops at the '.
        if (stop == value || stop == end) continue;
        valueBegin = value;
        valueEnd = stop;
        return true;
    }
    return false;
}

bool hasStylesheetRel(const std::string& text, size_t begin, size_t end) {
    for (size_t at = begin; at < end; ++at) {
        if (!startsWithWord(text, at, end, "rel")) continue;
        const size_t value = skipEqualsAndQuote(text, at + 3, end);
        if (value == std::string::npos || !startsWithWord(text, value, end, "stylesheet")) continue;
        // The 10 is the length of "stylesheet". A quote of either kind must follow it directly, so
        // "stylesheets" does not match.
        const size_t close = value + 10;
        if (close < end && isQuote(text[close])) return true;
    }
    return false;
}

}  // namespace qor_bundle
