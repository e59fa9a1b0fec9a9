// The HTTP/1.x request parser of the http module (see http_parser.h).
#include "http_parser.h"

#include <cstring>

namespace {

// The request methods accepted in a request line. method_matches scans the whole list, so the
// order does not change any result.
const char* const kMethods[] = {
    "ACL",      "BIND",      "CHECKOUT", "COPY",   "DELETE",  "GET",       "HEAD",      "LINK",   "LOCK",
    "M-SEARCH", "MERGE",     "MKACTIVITY", "MKCALENDAR", "MKCOL", "MOVE",  "NOTIFY",    "OPTIONS", "PATCH",
    "POST",     "PROPFIND",  "PROPPATCH", "PURGE",  "PUT",     "QUERY",     "REBIND",    "REPORT", "SEARCH",
    "SOURCE",   "SUBSCRIBE", "TRACE",    "UNBIND", "UNLINK",  "UNLOCK",    "UNSUBSCRIBE",
};

// Whether text[0, n) begins (or, when whole, is) a known method.
bool method_matches(const char* text, size_t n, bool whole) {
    // With whole false, a method still arriving without its space passes while it is a prefix of
    // some entry. "PO" passes as the start of "POST". With whole true, "POSTX" fails because no
    // entry of length 5 equals it.
    for (const char* m : kMethods) {
        size_t len = std::strlen(m);
        if (whole ? len == n && std::memcmp(m, text, n) == 0 : len >= n && std::memcmp(m, text, n) == 0)
            return true;
    }
    return false;
}

// Header-name characters are letters, digits and the listed punctuation. The c != 0 test is needed
// because strchr finds the string's own terminator when asked for a zero byte.
bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Tab and every byte from 0x20 upward except DEL pass, including bytes 0x80 and above. Other
// control bytes are refused.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only s is folded to lowercase, so lower must already be lowercase. For example, "Content-Length"
// equals "content-length".
bool equals_lower(const std::string& s, const char* lower) {
    size_t n = std::strlen(lower);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Calls fn for each comma-separated token of a header value, blanks trimmed.
template <class F>
void for_each_token(const std::string& v, F fn) {
    // The loop runs while i <= size so that an empty value or a trailing comma still yields an
    // empty token. "" gives one call with "". "a," gives "a" and then "".
    size_t i = 0;
    while (i <= v.size()) {
        size_t j = v.find(',', i);
        if (j == std::string::npos) j = v.size();
        size_t a = i, b = j;
        while (a < b && is_blank(v[a])) ++a;
        while (b > a && is_blank(v[b - 1])) --b;
        fn(v.substr(a, b - a));
        i = j + 1;
    }
}

// Returns the \r of the first CRLF lying wholly before end, or null. A lone \r as the last byte is
// not matched, so callers wait for more bytes.
const char* find_crlf(const char* p, const char* end) {
    for (; p + 1 < end; ++p)
        if (p[0] == '\r' && p[1] == '\n') return p;
    return nullptr;
}

// Returns -1 for any non-hex byte, which ends the chunk-size digit scan.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The largest chunk size accepted. The digit scan stops once the running size passes it, so size *
// 16 stays far below the int64 limit.
const int64_t kMaxLength = (int64_t)1 << 53;

} // namespace

// FAILED is final: every later parse call returns ERROR without reading. apply_headers discards
// this result with the comma operator and returns false instead.
QorHttpParser::Result QorHttpParser::fail(const char* code) {
    state_ = FAILED;
    error_ = code;
    return ERROR;
}

// Runs the state machine until it needs more bytes or has one event to report. Cases that consume
// a whole piece (the chunk-size line, the CRLF after a chunk, the trailers) continue the loop.
// Cases that produce an event break out with it. body_data_ is reset first, so only a BODY result
// carries a body pointer.
QorHttpParser::Result QorHttpParser::parse(const char* data, size_t n, size_t* used) {
    size_t off = 0;
    body_data_ = nullptr;
    body_length_ = 0;
    Result r = NEED_MORE;
    for (;;) {
        switch (state_) {
        case FAILED:
            r = ERROR;
            break;
        // MESSAGE_END consumes no bytes. The next iteration or call starts the following request
        // from START.
        case MESSAGE_DONE:
            state_ = START;
            started_ = false;
            r = MESSAGE_END;
            break;
        // parse_head returns HEAD, NEED_MORE or ERROR and chooses the body state. Only the bytes
        // it reports as used are added to off.
        case START: {
            size_t u = 0;
            r = parse_head(data + off, n - off, &u);
            off += u;
            break;
        }
        case BODY_LENGTH:
        case CHUNK_DATA: {
            // With no bytes left, r stays NEED_MORE.
            if (off == n) break;
            // take is capped at remaining_, so the next request's bytes or the chunk's CRLF stay
            // unread. With remaining_ 10 and 4 bytes offered, this gives a BODY of 4 and leaves
            // remaining_ at 6.
            size_t take = (size_t)remaining_ < n - off ? (size_t)remaining_ : n - off;
            body_data_ = data + off;
            body_length_ = take;
            off += take;
            remaining_ -= (int64_t)take;
            // A finished fixed-length body ends the message. A finished chunk must still be
            // followed by its CRLF.
            if (remaining_ == 0) state_ = state_ == BODY_LENGTH ? MESSAGE_DONE : CHUNK_DATA_END;
            r = BODY;
            break;
        }
        case CHUNK_SIZE: {
            const char* p = data + off;
            const char* end = data + n;
            const char* eol = find_crlf(p, end);
            // Without a complete line, three outcomes are possible. A pending line longer than
            // kMaxHeadSize fails. A \n with no \r before it fails. Anything else waits for more
            // bytes.
            if (!eol) {
                if ((size_t)(end - p) > kMaxHeadSize) r = fail("HPE_CHUNK_EXTENSIONS_OVERFLOW");
                else if (std::memchr(p, '\n', (size_t)(end - p))) r = fail("HPE_INVALID_CHUNK_SIZE");
                break;
            }
            int64_t size = 0;
            const char* q = p;
            // Accumulates hex digits, so "1a" gives 26. The scan stops at the first non-hex byte,
            // or once size passes kMaxLength, which fails just below.
            for (; q < eol && hex_value(*q) >= 0 && size <= kMaxLength; ++q) size = size * 16 + hex_value(*q);
            if (q == p || size > kMaxLength) {
                r = fail("HPE_INVALID_CHUNK_SIZE");
                break;
            }
            // After the digits only a ';' extension may follow, as in "1a;name=v". Its text is
            // checked for value characters and then ignored.
            if (q < eol && *q != ';') {
                r = fail("HPE_INVALID_CHUNK_SIZE");
                break;
            }
            for (; q < eol; ++q)
                if (!is_value_char((unsigned char)*q)) break;
            if (q < eol) {
                r = fail("HPE_INVALID_CHUNK_SIZE");
                break;
            }
            // Resumes after the CRLF. A zero size is the last chunk, after which trailers or the
            // closing empty line follow.
            off = (size_t)(eol + 2 - data);
            remaining_ = size;
            state_ = size == 0 ? TRAILERS : CHUNK_DATA;
            continue;
        }
        case CHUNK_DATA_END:
            // The CRLF after chunk data may arrive split across calls. A single byte other than \r
            // fails at once instead of waiting.
            if (n - off < 2) {
                if (n - off == 1 && data[off] != '\r') r = fail("HPE_STRICT");
                break;
            }
            if (data[off] != '\r' || data[off + 1] != '\n') {
                r = fail("HPE_STRICT");
                break;
            }
            off += 2;
            state_ = CHUNK_SIZE;
            continue;
        case TRAILERS: {
            const char* p = data + off;
            const char* end = data + n;
            // An empty line at once means the message has no trailers.
            if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') {
                off += 2;
                state_ = MESSAGE_DONE;
                continue;
            }
            const char* stop = nullptr;
            // Looks for the empty line that ends the trailer block. stop is set to its CRLF, which
            // is the end that read_header_lines expects.
            for (const char* q = p; q + 3 < end; ++q)
                if (q[0] == '\r' && q[1] == '\n' && q[2] == '\r' && q[3] == '\n') {
                    stop = q + 2;
                    break;
                }
            if (!stop) {
                if ((size_t)(end - p) > kMaxHeadSize) r = fail("HPE_HEADER_OVERFLOW");
                break;
            }
            // trailers_ was cleared when this request's head began, so it holds only this
            // message's trailers.
            if (!read_header_lines(p, stop, trailers_)) {
                r = fail("HPE_INVALID_HEADER_TOKEN");
                break;
            }
            off = (size_t)(stop + 2 - data);
            state_ = MESSAGE_DONE;
            continue;
        }
        }
        break;
    }
    *used = off;
    return r;
}

// Searches for the empty line that ends the head. scanned_ records how far an earlier call already
// looked, so only the last 3 bytes of that part are searched again. While the head is incomplete,
// only leading empty lines are consumed. The caller must offer the same bytes again with the new
// ones.
QorHttpParser::Result QorHttpParser::parse_head(const char* data, size_t n, size_t* used) {
    size_t skip = 0;
    // empty lines between requests are ignored
    while (!started_ && n - skip >= 2 && data[skip] == '\r' && data[skip + 1] == '\n') skip += 2;
    const char* p = data + skip;
    size_t len = n - skip;
    *used = skip;
    // A lone \r before any request may begin an empty line, so it waits instead of being read as a
    // method byte.
    if (len == 0 || (!started_ && len == 1 && *p == '\r')) return NEED_MORE;
    if (!started_) {
        started_ = true;
        scanned_ = 0;
        // The first bytes of a request reset head_ and trailers_ left from the previous message.
        head_ = QorHttpHead();
        trailers_.clear();
    }
    // reject at once what cannot become a request: an unknown method, a line feed without its return
    size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
    const char* stop = nullptr;
    for (size_t i = from; i < len; ++i) {
        char c = p[i];
        // Every \n must follow a \r. The i == 0 test covers a \n as the very first byte.
        if (c == '\n' && (i == 0 || p[i - 1] != '\r')) return fail("HPE_CR_EXPECTED");
        if (i >= 3 && c == '\n' && p[i - 1] == '\r' && p[i - 2] == '\n' && p[i - 3] == '\r') {
            // stop points at the CRLF of the empty line, just past the last header line's CRLF.
            stop = p + i - 1;
            break;
        }
    }
    // The method is everything before the first space. Before that space arrives, the bytes need
    // only be a prefix of a method, so "GE" waits and "XY" fails at once.
    const char* sp = static_cast<const char*>(std::memchr(p, ' ', len));
    size_t method_len = sp ? (size_t)(sp - p) : len;
    if (!method_matches(p, method_len < len ? method_len : len, sp != nullptr)) return fail("HPE_INVALID_METHOD");
    if (!stop) {
        scanned_ = len;
        if (len > kMaxHeadSize) return fail("HPE_HEADER_OVERFLOW");
        return NEED_MORE;
    }
    // The whole head, including its final empty line, must fit in kMaxHeadSize bytes.
    if ((size_t)(stop - p) + 2 > kMaxHeadSize) return fail("HPE_HEADER_OVERFLOW");
    // The request line ends at the head's first CRLF. One always exists because stop + 2 ends with
    // a CRLF.
    const char* eol = find_crlf(p, stop + 2);
    if (!read_request_line(p, eol)) return fail("HPE_INVALID_URL");
    if (!read_header_lines(eol + 2, stop, head_.headers)) return fail("HPE_INVALID_HEADER_TOKEN");
    // apply_headers has already recorded the error code through fail.
    if (!apply_headers()) return ERROR;
    *used = skip + (size_t)(stop + 2 - p);
    // The head has already refused chunked encoding together with Content-Length. A Content-Length
    // of 0, or none, ends the message right after the head.
    if (head_.chunked) {
        state_ = CHUNK_SIZE;
    } else if (head_.content_length > 0) {
        state_ = BODY_LENGTH;
        remaining_ = head_.content_length;
    } else {
        state_ = MESSAGE_DONE;
    }
    return HEAD;
}

// The line must read method, spaces, URL, then exactly " HTTP/d.d" up to end. The URL stops at the
// first space or control byte. For example, "GET /a HTTP/1.1" gives major 1 and minor 1.
bool QorHttpParser::read_request_line(const char* p, const char* end) {
    const char* sp = static_cast<const char*>(std::memchr(p, ' ', (size_t)(end - p)));
    if (!sp) return false;
    head_.method.assign(p, sp);
    p = sp;
    while (p < end && *p == ' ') ++p;
    const char* url = p;
    while (p < end && (unsigned char)*p > 0x20 && *p != 0x7f) ++p;
    if (p == url) return false;
    head_.url.assign(url, p);
    static const char kVersion[] = " HTTP/";
    if (end - p != 6 + 3 || std::memcmp(p, kVersion, 6) != 0) return false;
    char major = p[6], dot = p[7], minor = p[8];
    if (dot != '.' || major < '0' || major > '9' || minor < '0' || minor > '9') return false;
    head_.major = major - '0';
    head_.minor = minor - '0';
    int v = head_.major * 10 + head_.minor;
    // v is major * 10 + minor, so only versions 0.9, 1.0, 1.1 and 2.0 are accepted.
    return v == 9 || v == 10 || v == 11 || v == 20;
}

// Appends each "name: value" line between p and end, each ending in CRLF, to out. Names keep their
// case, and repeated names are kept in order. Any malformed line fails the whole block.
bool QorHttpParser::read_header_lines(const char* p, const char* end, QorHttpHeaderList& out) {
    while (p < end) {
        const char* eol = find_crlf(p, end);
        if (!eol) return false;
        const char* q = p;
        while (q < eol && is_tchar((unsigned char)*q)) ++q;
        if (q == p || q == eol || *q != ':') return false; // also a folded line, which starts with a blank
        std::string name(p, q);
        ++q;
        while (q < eol && is_blank(*q)) ++q;
        const char* e = eol;
        while (e > q && is_blank(e[-1])) --e;
        for (const char* c = q; c < e; ++c)
            if (!is_value_char((unsigned char)*c)) return false;
        out.emplace_back(std::move(name), std::string(q, e));
        p = eol + 2;
    }
    return true;
}

// Derives content_length, chunked, has_host and keep_alive from the headers in order. A second
// Content-Length fails even when it carries the same value.
bool QorHttpParser::apply_headers() {
    bool te = false, close = false, keep_alive = false;
    for (const auto& h : head_.headers) {
        const std::string& v = h.second;
        if (equals_lower(h.first, "content-length")) {
            if (head_.content_length >= 0) return fail("HPE_UNEXPECTED_CONTENT_LENGTH"), false;
            // At most 15 decimal digits, so n stays below 10^15 and cannot overflow int64.
            if (v.empty() || v.size() > 15) return fail("HPE_INVALID_CONTENT_LENGTH"), false;
            int64_t n = 0;
            for (char c : v) {
                if (c < '0' || c > '9') return fail("HPE_INVALID_CONTENT_LENGTH"), false;
                n = n * 10 + (c - '0');
            }
            head_.content_length = n;
        } else if (equals_lower(h.first, "transfer-encoding")) {
            te = true;
            bool last_chunked = false;
            // Only the last coding counts: "gzip, chunked" is chunked and "chunked, gzip" is not.
            // A later Transfer-Encoding header replaces the result of an earlier one.
            for_each_token(v, [&](const std::string& t) { last_chunked = equals_lower(t, "chunked"); });
            head_.chunked = last_chunked;
        } else if (equals_lower(h.first, "connection")) {
            for_each_token(v, [&](const std::string& t) {
                if (equals_lower(t, "close")) close = true;
                else if (equals_lower(t, "keep-alive")) keep_alive = true;
            });
        } else if (equals_lower(h.first, "host")) {
            head_.has_host = true;
        }
    }
    // A Transfer-Encoding header is refused alongside a Content-Length, and also when its last
    // coding is not chunked.
    if (te && head_.content_length >= 0) return fail("HPE_UNEXPECTED_CONTENT_LENGTH"), false;
    if (te && !head_.chunked) return fail("HPE_INVALID_TRANSFER_ENCODING"), false;
    // HTTP/1.1 stays open unless close is named. Other versions stay open only with keep-alive and
    // no close, as in HTTP/1.0 with "Connection: keep-alive".
    if (head_.major == 1 && head_.minor == 1) head_.keep_alive = !close;
    else head_.keep_alive = keep_alive && !close;
    return true;
}
