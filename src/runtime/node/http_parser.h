// An incremental parser of HTTP/1.x requests, as strict as Node's: whole request lines and header blocks
// ended by CRLF, header names that are tokens, values without control characters, one Content-Length
// or a chunked Transfer-Encoding (never both), and a head of at most 16 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> QorHttpHeaderList;

struct QorHttpHead {
    std::string method;
    std::string url;
    int major = 1;
    int minor = 1;
    QorHttpHeaderList headers;   // names as sent, values without surrounding blanks
    int64_t content_length = -1; // -1: no Content-Length header
    bool chunked = false;
    bool keep_alive = false;     // what the request asks for (HTTP/1.1 unless "Connection: close")
    bool has_host = false;
};

class QorHttpParser {
public:
    enum Result {
        NEED_MORE,    // every byte offered was used, or the head is still incomplete (nothing used)
        HEAD,         // the head is complete: head()
        BODY,         // body bytes: body_data(), body_length() (they point into the caller's buffer)
        MESSAGE_END,  // the request is complete (trailers: trailers()); the next request may follow
        ERROR,        // error_code(); the connection cannot go on
    };

    static const size_t kMaxHeadSize = 16384;

    // Parses from data[0, n) and sets *used to the bytes consumed; call again with the rest.
    Result parse(const char* data, size_t n, size_t* used);

    const QorHttpHead& head() const { return head_; }
    const char* body_data() const { return body_data_; }
    size_t body_length() const { return body_length_; }
    const QorHttpHeaderList& trailers() const { return trailers_; }
    // "HPE_INVALID_METHOD", "HPE_HEADER_OVERFLOW", ... as llhttp names its errors.
    const char* error_code() const { return error_; }
    // Whether a request has begun and is not complete (its head or its body is incomplete).
    bool in_message() const { return state_ != START || started_; }

private:
    enum State { START, BODY_LENGTH, CHUNK_SIZE, CHUNK_DATA, CHUNK_DATA_END, TRAILERS, MESSAGE_DONE, FAILED };

    Result fail(const char* code);
    Result parse_head(const char* data, size_t n, size_t* used);
    bool read_request_line(const char* p, const char* end);
    bool read_header_lines(const char* p, const char* end, QorHttpHeaderList& out);
    bool apply_headers();

    State state_ = START;
    bool started_ = false;    // bytes of a head have arrived
    size_t scanned_ = 0;      // bytes of the pending head already searched for its end
    int64_t remaining_ = 0;   // body or chunk bytes still to come
    QorHttpHead head_;
    QorHttpHeaderList trailers_;
    const char* body_data_ = nullptr;
    size_t body_length_ = 0;
    const char* error_ = nullptr;
};
