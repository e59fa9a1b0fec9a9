// The tag and attribute patterns of HTML inlining, matched by hand.
//
// Each matcher behaves exactly like the ECMAScript regular expression named
// above it, matched case-insensitively over bytes (ASCII case folding, \s =
// [ \t\n\v\f\r], \w = [A-Za-z0-9_]). std::regex recurses once per character
// that a repetition takes, so a tag with a long attribute text overflows the
// stack, and a search for an unclosed tag reads to the end of the text from
// every candidate; these scanners run in linear time with no recursion.
#pragma once

#include <cstddef>
#include <string>

namespace qor_bundle {

enum class TagKind { Link, Script };

// One tag match. The pattern has two alternatives, each with one group: the
// self-closing form (group 1) and the open form (group 2). `selfClosing`
// tells which one matched; [attrBegin, attrEnd) is that alternative's group.
struct TagMatch {
    size_t begin = 0;
    size_t end = 0;
    bool selfClosing = false;
    size_t attrBegin = 0;
    size_t attrEnd = 0;
};

// Successive matches of one tag pattern in `text`, each search starting where
// the previous match ended:
//   link:   <\s*link([^>]*?)\/\s*>|<\s*link([^>*?]*)>
//   script: <\s*script([^>]*?)\/\s*>|<\s*script\b([^>]*)>
// The text must not change while the scanner is in use.
class TagScanner {
public:
    TagScanner(const std::string& text, TagKind kind) : text_(text), kind_(kind) {}

    // The next match, or false when there is none.
    bool next(TagMatch& m);

private:
    // The position of the first occurrence of one byte at or after the last
    // position asked for (npos when there is none).
    struct NextByte {
        char c;
        size_t pos = 0;
        bool known = false;
    };

    // The first `b.c` at or after `from`. `from` never decreases between the
    // calls for one byte, so a cached position at or after it is still the first.
    size_t nextOf(NextByte& b, size_t from);

    const std::string& text_;
    TagKind kind_;
    size_t cursor_ = 0;
    NextByte gt_{'>'}, star_{'*'}, question_{'?'};
};

// The leftmost match of  <name>\s*=\s*["']([^"']+)["']  inside
// text[begin, end); [valueBegin, valueEnd) is group 1. `name` is lower case.
bool findQuotedAttr(const std::string& text, size_t begin, size_t end, const char* name, size_t& valueBegin,
                    size_t& valueEnd);

// Whether  rel\s*=\s*["']stylesheet["']  occurs inside text[begin, end).
bool hasStylesheetRel(const std::string& text, size_t begin, size_t end);

}  // namespace qor_bundle
