// Inlining of index.html: every local stylesheet that a link tag names becomes
// a style element, then every local script that a script tag names becomes a
// script element holding the file's text.
//
//   <link rel="stylesheet" href="style.css"/>  =>  <style>/* style.css */\n...</style>
//   <script src="app.js" defer></script>       =>  <script>/* app.js */\n...</script></script>
//
// Each sweep searches the whole text again, so references inside inserted
// text are inlined in turn; a file that leads back to itself is an error.
#include "packaging/HtmlInline.h"

#include "packaging/HtmlScan.h"

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace qor_bundle {

namespace {

// A backstop for cycles that the check on inserted text cannot see.
constexpr size_t kMaxInlined = 100000;

// Text inserted for one file: [begin, end) of the current HTML text.
struct Inserted {
    size_t begin;
    size_t end;
    fs::path file;  // canonical
};

// "scheme:" as a URL starts (RFC 3986): never a file of the public folder.
bool hasUrlScheme(const std::string& ref) {
    if (ref.empty() || !((ref[0] >= 'a' && ref[0] <= 'z') || (ref[0] >= 'A' && ref[0] <= 'Z'))) return false;
    for (size_t i = 1; i < ref.size(); ++i) {
        const char c = ref[i];
        if (c == ':') return true;
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '-' || c == '.';
        if (!schemeChar) return false;
    }
    return false;
}

// Keeps the inserted ranges in step with the text after text[at, at + oldLen)
// became newLen bytes. A range that the replaced tag overlaps keeps the new
// text when it held the tag's start.
void shiftInserted(std::vector<Inserted>& inserted, size_t at, size_t oldLen, size_t newLen) {
    const size_t oldEnd = at + oldLen;
    const size_t newEnd = at + newLen;
    for (Inserted& r : inserted) {
        if (r.end <= at) continue;
        if (r.begin >= oldEnd) {
            r.begin = r.begin - oldLen + newLen;
            r.end = r.end - oldLen + newLen;
            continue;
        }
        if (r.begin > at) r.begin = newEnd;
        r.end = r.end >= oldEnd ? r.end - oldLen + newLen : newEnd;
        if (r.end < r.begin) r.end = r.begin;
    }
}

// The files whose inserted text holds `pos`, outermost first.
std::vector<fs::path> insertedAround(const std::vector<Inserted>& inserted, size_t pos) {
    std::vector<fs::path> chain;
    for (const Inserted& r : inserted) {
        if (r.begin <= pos && pos < r.end) chain.push_back(r.file);
    }
    return chain;
}

std::string shownPath(const fs::path& file, const fs::path& publishRoot) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(publishRoot, ec);
    const fs::path rel = ec ? fs::path() : file.lexically_relative(root);
    return (rel.empty() ? file : rel).generic_u8string();
}

// Throws when `file` is already being inserted around `pos`: inserting it
// again would bring back the tag that led to it, without end.
void checkNotInsideItself(const std::vector<Inserted>& inserted, size_t pos, const fs::path& file,
                          const fs::path& htmlPath, const fs::path& publishRoot) {
    const std::vector<fs::path> chain = insertedAround(inserted, pos);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i] != file) continue;
        std::string shown;
        for (size_t j = i; j < chain.size(); ++j) shown += shownPath(chain[j], publishRoot) + " -> ";
        shown += shownPath(file, publishRoot);
        throw std::runtime_error("zelm: cannot inline " + htmlPath.u8string() + ": " +
                                 shownPath(file, publishRoot) + " leads back to itself (" + shown + ")");
    }
}

// One pass of sweeps over `text` for one kind of tag.
void inlinePass(std::string& text, TagKind kind, const fs::path& htmlPath, const fs::path& publishRoot,
                std::vector<Inserted>& inserted) {
    const fs::path htmlDir = htmlPath.parent_path();
    const char* attrName = kind == TagKind::Link ? "href" : "src";
    const std::string open = kind == TagKind::Link ? "<style>/* " : "<script>/* ";
    const std::string close = kind == TagKind::Link ? "</style>" : "</script>";
    for (;;) {
        bool replaced = false;
        TagScanner scanner(text, kind);
        TagMatch m;
        while (!replaced && scanner.next(m)) {
            // Group 1 when it took part and is not empty, else group 2.
            size_t attrBegin = m.attrBegin, attrEnd = m.attrEnd;
            if (m.selfClosing && attrBegin == attrEnd) attrBegin = attrEnd = 0;
            if (kind == TagKind::Link && !hasStylesheetRel(text, attrBegin, attrEnd)) continue;
            size_t refBegin, refEnd;
            if (!findQuotedAttr(text, attrBegin, attrEnd, attrName, refBegin, refEnd)) continue;
            const fs::path child = publicChild(publishRoot, htmlDir, text.substr(refBegin, refEnd - refBegin));
            if (child.empty()) continue;

            // The first copy of the tag's text is the one replaced.
            const std::string tag = text.substr(m.begin, m.end - m.begin);
            const size_t at = text.find(tag);

            std::error_code ec;
            fs::path file = fs::canonical(child, ec);
            if (ec) file = child;
            checkNotInsideItself(inserted, m.begin, file, htmlPath, publishRoot);
            checkNotInsideItself(inserted, at, file, htmlPath, publishRoot);
            if (inserted.size() >= kMaxInlined) {
                throw std::runtime_error("zelm: cannot inline " + htmlPath.u8string() + ": more than " +
                                         std::to_string(kMaxInlined) +
                                         " stylesheets and scripts; one of them leads back to itself");
            }

            const std::string replacement = open + child.filename().u8string() + " */\n" + readAll(child) + close;
            text.replace(at, tag.size(), replacement);
            shiftInserted(inserted, at, tag.size(), replacement.size());
            inserted.push_back(Inserted{at, at + replacement.size(), file});
            replaced = true;
        }
        if (!replaced) return;
    }
}

}  // namespace

std::string inlineHtmlDeps(const fs::path& htmlPath, const fs::path& publishRoot) {
    std::string text = readAll(htmlPath);
    std::vector<Inserted> inserted;
    inlinePass(text, TagKind::Link, htmlPath, publishRoot, inserted);
    inlinePass(text, TagKind::Script, htmlPath, publishRoot, inserted);
    return text;
}

fs::path publicChild(const fs::path& publishRoot, const fs::path& htmlDir, const std::string& ref) {
    // Site-root and protocol-relative references, and URLs, are never local files.
    if (ref.empty() || ref[0] == '/' || hasUrlScheme(ref)) return {};
    const fs::path rel = (fs::proximate(htmlDir, publishRoot) / fs::path(ref)).lexically_normal();
    for (const fs::path& part : rel) {
        if (part == "..") return {};
    }
    const fs::path candidate = (publishRoot / rel).lexically_normal();
    if (!fs::exists(candidate) || !pathUnderPublishRoot(publishRoot, candidate)) return {};
    return candidate;
}

bool pathUnderPublishRoot(const fs::path& publishRoot, const fs::path& p) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(publishRoot, ec), ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return false;
    const std::string rel = target.lexically_relative(root).generic_string();
    // No relative path at all means no common root: outside.
    if (rel.empty()) return false;
    return rel != ".." && rel.compare(0, 3, "../") != 0;
}

std::string readAll(const fs::path& p) {
    // A folder opens like a file here and then reads as nothing.
    std::error_code ec;
    std::ifstream in;
    if (!fs::is_directory(p, ec)) in.open(p, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("cannot read: " + p.u8string());
    std::string bytes;
    char chunk[1 << 16];
    do {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
    } while (in);
    if (in.bad()) throw std::runtime_error("cannot read: " + p.u8string());
    return bytes;
}

}  // namespace qor_bundle
