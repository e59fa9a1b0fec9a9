// The HTTP request parser: what it reports for whole inputs and for the same inputs fed one byte at a
// time (heads, chunk lines and bodies split anywhere), and the errors that make the server answer 400.
#include "runtime/node/http_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The parser's events as text: "HEAD <method> <url> <version> [name=value|...] <flags>", "BODY <bytes>"
// (consecutive body pieces joined), "END", "ERROR <code>".
std::string events(const std::string& input, size_t step) {
    // A fresh parser for each call, so no case inherits state from an earlier run. With step equal
    // to the input size everything arrives in the first round; with step 1 every possible split
    // point inside heads, chunk lines and bodies gets exercised.
    QorHttpParser p;
    std::string out, buffer;
    // fed counts the input bytes moved into buffer so far. buffer holds only the bytes parse has
    // not yet used up.
    size_t fed = 0;
    // Set while a "BODY " line is being written, so that consecutive BODY results join into one
    // line. It is closed with a newline at the next result that is neither BODY nor NEED_MORE.
    bool body_open = false;
    // Each round appends up to step more bytes, then drains the parser. For example, 10 bytes with
    // step 4 gives rounds of 4, 4 and 2 bytes, and the loop stops after the third.
    for (;;) {
        if (fed < input.size()) {
            // The last piece is shorter when step does not divide the input: 10 - 8 leaves 2.
            size_t n = std::min(step, input.size() - fed);
            buffer.append(input, fed, n);
            fed += n;
        }
        for (;;) {
            size_t used = 0;
            // parse sees every unconsumed byte, not just the new piece, and reports through used
            // how many of them it took.
            QorHttpParser::Result r = p.parse(buffer.data(), buffer.size(), &used);
            // The body text is copied before buffer.erase below, so body_data() is never read
            // after the bytes handed to parse have been shifted.
            std::string body = r == QorHttpParser::BODY ? std::string(p.body_data(), p.body_length()) : "";
            // When parse took nothing, as for an incomplete head, the bytes stay and are offered
            // again together with the next piece.
            buffer.erase(0, used);
            // NEED_MORE leaves the body line open because a body split across feeds continues. Fed
            // one byte at a time, "hello" arrives as several BODY results that still print as
            // "BODY hello". An ERROR after body bytes closes the line first, giving "BODY
            // ab\nERROR HPE_STRICT".
            if (r != QorHttpParser::BODY && r != QorHttpParser::NEED_MORE && body_open) {
                out += "\n";
                body_open = false;
            }
            // Only NEED_MORE ends the inner loop, so pipelined messages already in the buffer are
            // all reported before more bytes are fed.
            if (r == QorHttpParser::NEED_MORE) break;
            if (r == QorHttpParser::HEAD) {
                const QorHttpHead& h = p.head();
                out += "HEAD " + h.method + " " + h.url + " " + std::to_string(h.major) + "." + std::to_string(h.minor) + " [";
                for (size_t i = 0; i < h.headers.size(); ++i)
                    out += (i ? "|" : "") + h.headers[i].first + "=" + h.headers[i].second;
                out += "]";
                if (h.keep_alive) out += " keep-alive";
                if (h.chunked) out += " chunked";
                // A negative content_length means no length was given; the bodiless GET cases
                // expect no "length=" flag.
                if (h.content_length >= 0) out += " length=" + std::to_string(h.content_length);
                out += "\n";
            } else if (r == QorHttpParser::BODY) {
                if (!body_open) out += "BODY ";
                body_open = true;
                out += body;
            } else if (r == QorHttpParser::MESSAGE_END) {
                out += "END";
                // Trailers from a chunked body print on the END line, for example "END X-T=1".
                for (const auto& t : p.trailers()) out += " " + t.first + "=" + t.second;
                out += "\n";
            } else {
                // Parsing stops at the first error: later bytes are never fed, so nothing can
                // follow an ERROR line.
                return out + "ERROR " + p.error_code() + "\n";
            }
        }
        // Without this exit, a round with nothing left to feed would call parse on the same bytes
        // forever and only ever get NEED_MORE.
        if (fed == input.size()) break;
    }
    return out;
}

struct Case {
    const char* input;
    const char* expected;
};

// Each case must give the same text whole and byte by byte. The first cases show that spaces and
// tabs around a value are dropped. A "close" anywhere in Connection turns keep-alive off even on
// 1.1, and 1.0 keeps the connection alive only when asked. A chunk extension after ';' is ignored,
// and chunk sizes are hex ("A" is 10 bytes). chunked is accepted only as the last transfer coding.
const Case kCases[] = {
    {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\nX-Pad:   padded \t\r\n\r\n",
     "HEAD GET /a?b=1 1.1 [Host=x|X-Pad=padded] keep-alive\nEND\n"},
    {"GET / HTTP/1.1\r\nConnection: Keep-Alive, close\r\n\r\n", "HEAD GET / 1.1 [Connection=Keep-Alive, close]\nEND\n"},
    {"GET / HTTP/1.0\r\n\r\n", "HEAD GET / 1.0 []\nEND\n"},
    {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HEAD GET / 1.0 [Connection=keep-alive] keep-alive\nEND\n"},
    {"POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
     "HEAD POST /p 1.1 [Content-Length=5] keep-alive length=5\nBODY hello\nEND\n"},
    {"POST /p HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
     "HEAD POST /p 1.1 [Transfer-Encoding=gzip, chunked] keep-alive chunked\nBODY hello0123456789\nEND X-T=1\n"},
    // pipelined requests, with the empty lines some clients put between them
    {"GET /1 HTTP/1.1\r\n\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /3 HTTP/1.1\r\n\r\n",
     "HEAD GET /1 1.1 [] keep-alive\nEND\nHEAD POST /2 1.1 [Content-Length=2] keep-alive length=2\nBODY ok\nEND\n"
     "HEAD GET /3 1.1 [] keep-alive\nEND\n"},
    {"GET  /spaced HTTP/1.1\r\n\r\n", "HEAD GET /spaced 1.1 [] keep-alive\nEND\n"},
    // errors
    {"garbage\r\n\r\n", "ERROR HPE_INVALID_METHOD\n"},
    {"get / HTTP/1.1\r\n\r\n", "ERROR HPE_INVALID_METHOD\n"},
    {"GET / HTTP/1.1\nHost: x\n\n", "ERROR HPE_CR_EXPECTED\n"},
    {"GET / HTTP/1.2\r\n\r\n", "ERROR HPE_INVALID_URL\n"},
    {"GET /a b HTTP/1.1\r\n\r\n", "ERROR HPE_INVALID_URL\n"},
    {"GET /\r\n\r\n", "ERROR HPE_INVALID_URL\n"},
    {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", "ERROR HPE_INVALID_HEADER_TOKEN\n"},
    {"GET / HTTP/1.1\r\nName : x\r\n\r\n", "ERROR HPE_INVALID_HEADER_TOKEN\n"},
    {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", "ERROR HPE_INVALID_HEADER_TOKEN\n"},
    {"GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", "ERROR HPE_INVALID_HEADER_TOKEN\n"},
    {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", "ERROR HPE_INVALID_HEADER_TOKEN\n"},
    {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", "ERROR HPE_UNEXPECTED_CONTENT_LENGTH\n"},
    {"POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", "ERROR HPE_UNEXPECTED_CONTENT_LENGTH\n"},
    {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "ERROR HPE_INVALID_CONTENT_LENGTH\n"},
    {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999\r\n\r\n", "ERROR HPE_INVALID_CONTENT_LENGTH\n"},
    {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "ERROR HPE_INVALID_TRANSFER_ENCODING\n"},
    {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
     "HEAD POST / 1.1 [Transfer-Encoding=chunked] keep-alive chunked\nERROR HPE_INVALID_CHUNK_SIZE\n"},
    {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n",
     "HEAD POST / 1.1 [Transfer-Encoding=chunked] keep-alive chunked\nERROR HPE_INVALID_CHUNK_SIZE\n"},
    {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n",
     "HEAD POST / 1.1 [Transfer-Encoding=chunked] keep-alive chunked\nBODY ab\nERROR HPE_STRICT\n"},
};

TEST(HttpParser, WholeAndByteByByte) {
    for (const Case& c : kCases) {
        std::string input = c.input;
        // The first call feeds the whole input in one piece; the second feeds it one byte at a
        // time.
        EXPECT_EQ(events(input, input.size()), c.expected) << input;
        // The streamed message includes the input, so a failing case can be identified.
        EXPECT_EQ(events(input, 1), c.expected) << "one byte at a time: " << input;
    }
}

TEST(HttpParser, IncompleteInputWaits) {
    // nothing is reported while a head or body is incomplete, and no byte of a head is used up
    QorHttpParser p;
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
    // used starts at 1 so the check below proves parse wrote 0, rather than leaving the variable
    // untouched.
    size_t used = 1;
    EXPECT_EQ(p.parse(head.data(), head.size(), &used), QorHttpParser::NEED_MORE);
    EXPECT_EQ(used, 0u);
    // Even with nothing reported, the parser counts itself as inside a message once head bytes
    // have been seen.
    EXPECT_TRUE(p.in_message());
}

TEST(HttpParser, HeadLimit) {
    // The value alone is kMaxHeadSize bytes, so the head is over the limit before any terminating
    // blank line arrives. The error must therefore come from size, not from a finished head.
    std::string big = "GET / HTTP/1.1\r\nX: " + std::string(QorHttpParser::kMaxHeadSize, 'a');
    EXPECT_EQ(events(big, big.size()), "ERROR HPE_HEADER_OVERFLOW\n");
    // A step of 4096 checks that the limit also holds when the head grows over several feeds.
    EXPECT_EQ(events(big, 4096), "ERROR HPE_HEADER_OVERFLOW\n");
    // This head is 16 + 3 + 16000 + 4 = 16023 bytes and must be accepted. Only the first 17
    // characters are compared, since the reported value is 16000 bytes long.
    std::string fits = "GET / HTTP/1.1\r\nX: " + std::string(16000, 'a') + "\r\n\r\n";
    EXPECT_EQ(events(fits, 1000).substr(0, 17), "HEAD GET / 1.1 [X");
}

} // namespace
