// The http module's server: http.createServer, the request (IncomingMessage) and response
// (ServerResponse) objects, keep-alive connections with pipelined requests answered in order, and
// responses framed as Node frames them (Content-Length when end() knows the length before anything was
// sent, else chunked on HTTP/1.1, else the connection closes after the body).
//
// A request that cannot be parsed is answered "400 Bad Request" (431 for a head over 16 KiB) when nothing
// was sent on its connection yet, and the connection is closed, as Node does without a 'clientError'
// listener. Request bodies are only ever handed to the program: nothing here logs them.
#include "uv_internal.h"
#include "../node/http_parser.h"

#include <cstring>
#include <ctime>
#include <deque>

namespace {

using Hold = QorHold;

struct HttpConn;

// The program's IncomingMessage state, held by its JS object as host data and freed through
// qor_readable_finalize. `complete` is set once the parser reports the end of the message, and
// `aborted` is set when the connection closes mid-body.
struct Request : QorReadable {
    JsValue obj; // borrowed
    bool complete = false;
    bool aborted = false;
};

struct OutHeader {
    std::string name;
    std::string key; // lower case
    JsValue value;   // owned
};

// One ServerResponse, held by its JS object and freed by response_finalize. The removed_* flags
// are set by removeHeader and cleared again when store_line writes a header of that name. They let
// store_header leave out the framing headers it would otherwise add.
struct Response {
    HttpConn* hc = nullptr; // null once the response is done with its connection
    JsValue obj;            // borrowed
    // Released by after_finish, or by response_finalize if the object is collected first.
    JsValue req;            // owned until the response is done
    bool head_request = false;
    bool use_chunked_by_default = true;
    bool should_keep_alive = true;
    bool expect_continue = false;
    bool sent100 = false;
    std::vector<OutHeader> headers; // setHeader's headers, in the order they were first set
    bool has_out_headers = false;
    bool removed_connection = false;
    bool removed_content_length = false;
    bool removed_te = false;
    std::string header;         // the head once stored (writeHead, or the first write)
    bool header_done = false;
    bool header_sent = false;
    bool has_body = true;
    bool chunked = false;
    bool last = false;          // the connection closes after this response
    // -1 means unknown. end() sets it to the body's size when the head has not been stored yet (0
    // for a bare end()), so store_header can write Content-Length instead of chunking.
    int64_t content_length = -1;
    bool finished = false;      // end() was called
    bool finish_emitted = false;
    // Filled by send and writeContinue while this response is not at the front of the queue.
    // complete_front writes it out once every earlier response is done, so pipelined answers keep
    // request order.
    std::string pending;        // bytes waiting for the responses before this one
};

// What a connection waits for, which sets its deadline: the head of a request (headersTimeout, from
// its first byte or from the connection), the rest of its body (requestTimeout), the program's answers
// (no deadline), or the next request (keepAliveTimeout).
enum Phase { PHASE_HEAD, PHASE_BODY, PHASE_ANSWER, PHASE_IDLE };

// Per-connection parser state. on_connection creates it and links it as c->owner, and on_close
// deletes it. Responses point back at it through Response::hc until they leave the queue.
struct HttpConn {
    QorConn* c;
    Phase phase = PHASE_HEAD;
    QorHttpParser parser;
    // Unparsed bytes received so far. in_off counts how many of them the parser has consumed;
    // process_input erases the consumed prefix when it leaves its loop.
    std::string in;
    size_t in_off = 0;
    JsValue req;                // the request whose body is arriving (owned)
    std::deque<JsValue> queue;  // responses not yet done, in request order (owned)
    // Guards process_input against re-entry. A 'request' listener that calls end() synchronously
    // reaches complete_front, which would otherwise start parsing again inside the outer parse
    // loop.
    bool processing = false;
    bool stopped = false;       // no further request is read on this connection
};

// process_input stops reading when this many responses wait and no message is half-parsed.
// complete_front resumes reading once the queue drops below it.
const size_t kMaxQueued = 16;   // pipelined requests read ahead of their answers

// The module object and the three prototypes, kept alive by qor_node_keep in build_module and
// qor_uv_module_http.
JsValue g_module;
JsValue g_server_proto;
JsValue g_request_proto;
JsValue g_response_proto;

// ---- status codes and dates ------------------------------------------------------------------------------------

struct Status {
    int code;
    const char* text;
};

// Serves both as the default statusMessage table for write_head and as the contents of
// http.STATUS_CODES.
const Status kStatus[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"}, {200, "OK"},
    {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
    {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {418, "I'm a Teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
    {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
    {508, "Loop Detected"}, {509, "Bandwidth Limit Exceeded"}, {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Linear search over kStatus. It returns null for codes not listed (e.g. 299), which write_head
// turns into "unknown".
const char* status_text(int code) {
    for (const Status& s : kStatus)
        if (s.code == code) return s.text;
    return nullptr;
}

// "Mon, 14 Dec 2026 19:23:09 GMT", made once a second.
const std::string& utc_date() {
    // The cache is keyed on whole seconds. The text.empty() test makes the first call format even
    // when std::time happens to equal the initial `last` of 0.
    static time_t last = 0;
    static std::string text;
    time_t now = std::time(nullptr);
    if (now != last || text.empty()) {
        static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        struct tm t;
        // gmtime_r is the reentrant POSIX form; tm_wday and tm_mon index the name tables directly,
        // and tm_year counts from 1900.
        gmtime_r(&now, &t);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                      kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        text = buf;
        last = now;
    }
    return text;
}

// ---- headers ---------------------------------------------------------------------------------------------------

std::string lower(const std::string& s) {
    // ASCII-only folding: bytes outside A–Z, including UTF-8 sequences, are copied unchanged.
    // Header keys are compared in this form throughout the file.
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

// Accepts the HTTP token characters (letters, digits and the listed symbols); the empty string is
// not a token. The c != 0 test is needed because strchr would match the string's terminating NUL.
bool is_token(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok) return false;
    }
    return true;
}

// Flags any control byte other than tab, and DEL. Bytes 0x80 and above pass, so UTF-8 text is
// accepted in values and status messages.
bool has_invalid_char(const std::string& s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 0x20 || c == 0x7f)) return true;
    return false;
}

// Whether a word appears in a value as Node's /(?:^|\W)word(?:$|\W)/i finds it.
bool has_word(const std::string& value, const char* word) {
    // The value is folded to lower case, so `word` must already be lower case. Example:
    // "Keep-Alive, Close" finds "close" at 12, preceded by a space and ending the string, so it
    // returns true; "closed" fails because 'd' follows. Searching again from i + 1 also tries
    // overlapping positions.
    std::string v = lower(value);
    size_t n = std::strlen(word);
    auto is_w = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (c >= 'A' && c <= 'Z'); };
    for (size_t i = v.find(word); i != std::string::npos; i = v.find(word, i + 1)) {
        bool before = i == 0 || !is_w(v[i - 1]);
        bool after = i + n == v.size() || !is_w(v[i + n]);
        if (before && after) return true;
    }
    return false;
}

// The elements of an array-like, owned for a scope.
struct Items {
    // Copies the array-like's elements on construction and releases them when the scope ends, even
    // if a throw unwinds it.
    std::vector<JsValue> v;
    explicit Items(JsValue array) { qor_array_like_to_vector(array, v); }
    ~Items() { qor_values_release(v); }
};

std::string header_name_arg(JsValue name) {
    // Non-string names throw Node's argument-type error before any lookup; numbers are not
    // converted.
    if (name.tag != JS_STRING) qor_node_throw_arg_type("name", "of type string", name);
    return qor_str_to_utf8(name);
}

void validate_header_name(const std::string& name) {
    if (!is_token(name))
        qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_HTTP_TOKEN", "Header name must be a valid HTTP token [\"" + name + "\"]");
}

// undefined is rejected outright. Other values, and each element of an array, are converted to
// UTF-8 and rejected if they contain a control character other than tab.
void validate_header_value(const std::string& name, JsValue value) {
    if (value.tag == JS_UNDEFINED)
        qor_node_throw(QOR_TYPE_ERROR, "ERR_HTTP_INVALID_HEADER_VALUE",
                       "Invalid value \"undefined\" for header \"" + name + "\"");
    auto check = [&](JsValue v) {
        if (has_invalid_char(qor_to_utf8(v)))
            qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_CHAR", "Invalid character in header content [\"" + name + "\"]");
    };
    if (qor_is_array(value)) {
        Items items(value);
        for (JsValue v : items.v) check(v);
    } else {
        check(value);
    }
}

// Shared by writeHead, setHeader and removeHeader once the head has been stored; `action` fills
// the verb in Node's message.
[[noreturn]] void headers_sent(const char* action) {
    qor_node_throw(QOR_ERROR, "ERR_HTTP_HEADERS_SENT",
                   std::string("Cannot ") + action + " headers after they are sent to the client");
}

// The flags a response's own headers set, as Node's _storeHeader keeps them.
struct HeadState {
    bool connection = false;
    bool content_length = false;
    bool te = false;
    bool date = false;
    bool trailer = false;
};

// Appends one "name: value" line and updates the response's framing state from it. A Connection
// value containing "close" marks the connection to close after this response, while any other
// Connection value re-enables keep-alive. Writing Connection, Content-Length or Transfer-Encoding
// clears the matching removed_* flag, so a header given after removeHeader still counts.
void store_line(Response* r, HeadState& st, std::string& head, const std::string& name, JsValue value, bool validate) {
    if (validate) {
        validate_header_name(name);
        validate_header_value(name, value);
    }
    std::string v = qor_to_utf8(value);
    head += name;
    head += ": ";
    head += v;
    head += "\r\n";
    std::string key = lower(name);
    if (key == "date") {
        st.date = true;
    } else if (key == "trailer") {
        st.trailer = true;
    } else if (key == "connection") {
        st.connection = true;
        r->removed_connection = false;
        if (has_word(v, "close")) r->last = true;
        else r->should_keep_alive = true;
    } else if (key == "content-length") {
        st.content_length = true;
        r->removed_content_length = false;
    } else if (key == "transfer-encoding") {
        st.te = true;
        r->removed_te = false;
        if (has_word(v, "chunked")) r->chunked = true;
    }
}

// Array values become one line per element, except that a Cookie array of two or more is folded
// into one line. Example: Cookie ["a=1", "b=2"] gives "Cookie: a=1; b=2", while Set-Cookie ["a=1",
// "b=2"] gives two lines.
void process_header(Response* r, HeadState& st, std::string& head, const std::string& name, JsValue value,
                    bool validate) {
    if (qor_is_array(value)) {
        Items items(value);
        if (items.v.size() < 2 || lower(name) != "cookie") {
            for (JsValue v : items.v) store_line(r, st, head, name, v, validate);
            return;
        }
        std::string joined;
        for (size_t i = 0; i < items.v.size(); ++i) joined += (i ? "; " : "") + qor_to_utf8(items.v[i]);
        Hold j(qor_str_utf8(joined));
        store_line(r, st, head, name, j.v, validate);
        return;
    }
    store_line(r, st, head, name, value, validate);
}

int server_keep_alive_timeout(Response* r);

// Node's _storeHeader: the head of the response from its status line and headers. `list` is either the
// response's own headers (validated when set) or the headers writeHead got.
void store_header(Response* r, const std::string& status_line, JsValue given, bool own) {
    // Builds the whole head from one of three sources: the own header list (already validated by
    // setHeader, so not checked again), a flat [name, value, …] array, or an object's enumerable
    // string keys. An odd trailing name in the array is skipped. The result is stored in
    // r->header, and send puts it in front of the first body bytes.
    HeadState st;
    std::string head = status_line;
    // Cleared first so only a Transfer-Encoding header stored below, or the automatic chunked
    // choice, can turn chunking on.
    r->chunked = false;
    if (own) {
        for (const OutHeader& h : r->headers) process_header(r, st, head, h.name, h.value, false);
    } else if (qor_is_array(given)) {
        Items items(given);
        for (size_t i = 0; i + 1 < items.v.size(); i += 2)
            process_header(r, st, head, qor_to_utf8(items.v[i]), items.v[i + 1], true);
    } else if (qor_is_object(given)) {
        std::vector<JsAtom> keys;
        qor_own_keys(given, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
        for (JsAtom k : keys) {
            Hold v(qor_get_atom(given, k));
            process_header(r, st, head, qor_atom_to_utf8(k), v.v, true);
        }
    }
    // sendDate is read from the JS property each time; removeHeader("date") sets it false.
    Hold send_date(qor_get(r->obj, "sendDate"));
    if (js_truthy(send_date.v) && !st.date) head += "Date: " + utc_date() + "\r\n";
    // A removed Connection header means close after the response without announcing it.
    if (r->removed_connection) {
        r->last = true;
    } else if (!st.connection) {
        // Keep-alive needs a length the client can rely on. Example: keepAliveTimeout 5000 yields
        // "Connection: keep-alive" and "Keep-Alive: timeout=5".
        bool keep = r->should_keep_alive && (st.content_length || r->use_chunked_by_default);
        if (keep) {
            head += "Connection: keep-alive\r\n";
            int timeout = server_keep_alive_timeout(r);
            if (timeout > 0) head += "Keep-Alive: timeout=" + std::to_string(timeout / 1000) + "\r\n";
        } else {
            r->last = true;
            head += "Connection: close\r\n";
        }
    }
    // Framing when the program set neither Content-Length nor Transfer-Encoding. No body (HEAD,
    // 204, 304, 1xx): nothing. Chunking disallowed (HTTP/1.0 without TE: chunked): close after the
    // body. A length known from end() with no Trailer header and no removed Content-Length:
    // Content-Length. Otherwise chunked, unless Transfer-Encoding was removed, in which case
    // close.
    if (!st.content_length && !st.te) {
        if (!r->has_body) {
            r->chunked = false;
        } else if (!r->use_chunked_by_default) {
            r->last = true;
        } else if (!st.trailer && !r->removed_content_length && r->content_length >= 0) {
            head += "Content-Length: " + std::to_string(r->content_length) + "\r\n";
        } else if (!r->removed_te) {
            head += "Transfer-Encoding: chunked\r\n";
            r->chunked = true;
        } else {
            r->last = true;
        }
    }
    head += "\r\n";
    r->header = std::move(head);
    r->header_done = true;
}

// ---- responses ---------------------------------------------------------------------------------------------------

void response_finalize(void* data) {
    // Runs when the JS object is collected: releases the owned header values and the request
    // reference, then the state itself.
    Response* r = static_cast<Response*>(data);
    for (OutHeader& h : r->headers) js_dispose_value(&h.value);
    js_dispose_value(&r->req);
    delete r;
}

const QorHostClass kResponseClass = {"ServerResponse", response_finalize, nullptr, nullptr, nullptr};

// Maps a JS value to its Response state through the class tag; the getters below handle a null
// result.
Response* res_of(JsValue v) { return static_cast<Response*>(qor_host_data(v, &kResponseClass)); }

Response* this_res() { return qor_this_data<Response>(&kResponseClass); }

const QorHostClass kRequestClass = {"IncomingMessage", qor_readable_finalize<Request>, nullptr, nullptr, nullptr};

Request* req_of(JsValue v) { return static_cast<Request*>(qor_host_data(v, &kRequestClass)); }

// Used only for the Keep-Alive header. A detached response reports 5000; a non-number or
// non-positive server property gives 0, which store_header takes as "no Keep-Alive header".
int server_keep_alive_timeout(Response* r) {
    if (!r->hc) return 5000;
    Hold t(qor_get(r->hc->c->server_obj, "keepAliveTimeout"));
    return t.v.tag == JS_NUMBER && t.v.as.num > 0 ? (int)t.v.as.num : 0;
}

// Reads a timeout property of the server object. Any number, including 0 or a negative one, is
// used as is; anything else yields the default.
double server_ms(HttpConn* hc, const char* name, double dflt) {
    Hold t(qor_get(hc->c->server_obj, name));
    return t.v.tag == JS_NUMBER ? t.v.as.num : dflt;
}

// True only while the response is attached and heads its connection's queue; only that response
// may write to the socket directly.
bool is_front(Response* r) { return r->hc && !r->hc->queue.empty() && res_of(r->hc->queue.front()) == r; }

// Hands bytes to the connection, or keeps them while an earlier response is still going.
void send(Response* r, std::string bytes) {
    if (!r->header_sent && r->header_done) {
        r->header_sent = true;
        bytes = r->header + bytes;
    }
    if (!r->hc) return;
    if (is_front(r)) qor_conn_write(r->hc->c, std::move(bytes));
    else r->pending += bytes;
}

void process_input(HttpConn* hc);
void complete_front(HttpConn* hc);
double server_ms(HttpConn* hc, const char* name, double dflt);

// Derives the phase from the parser and the queue, and moves the deadline only on a phase change.
// Body chunks arriving therefore do not extend requestTimeout. Idle connections get one extra
// second beyond keepAliveTimeout. Example: keepAliveTimeout 5000 at loop time T expires at T +
// 6000; 0 disables the deadline.
void update_deadline(HttpConn* hc) {
    Phase p = hc->parser.in_message() ? (hc->req.tag == JS_UNDEFINED ? PHASE_HEAD : PHASE_BODY)
                                      : (hc->queue.empty() ? PHASE_IDLE : PHASE_ANSWER);
    if (p == hc->phase) return;
    hc->phase = p;
    double now = (double)uv_now(qor_uv_loop());
    double keep_alive = server_ms(hc, "keepAliveTimeout", 5000);
    switch (p) {
    case PHASE_HEAD:
        hc->c->deadline = now + server_ms(hc, "headersTimeout", 60000);
        break;
    case PHASE_BODY:
        hc->c->deadline = now + server_ms(hc, "requestTimeout", 300000);
        break;
    case PHASE_ANSWER:
        hc->c->deadline = 0;
        break;
    case PHASE_IDLE:
        hc->c->deadline = keep_alive > 0 ? now + keep_alive + 1000 : 0;
        break;
    }
}

// Once end() has handed everything over: 'finish', then 'close', then a request nobody read is drained.
void after_finish(JsValue res) {
    Response* r = res_of(res);
    if (!r || r->finish_emitted) return;
    r->finish_emitted = true;
    qor_uv_emit(res, "finish");
    Request* q = req_of(r->req);
    if (q && q->flowing == -1 && !q->end_emitted) {
        // as req._dump(): no 'data' for anyone, but 'end' once the body is through
        JsValue type = qor_str_utf8("data");
        Hold t(type);
        Hold rm(qor_call_method(r->req, "removeAllListeners", 1, &type));
        q = req_of(r->req);
        if (q) {
            q->discard = true;
            qor_readable_clear(q);
            qor_readable_resume(r->req, q);
        }
    }
    // The reference is cleared before it is released, so r->req never holds a disposed value.
    JsValue req = r->req; // the request is on its own now
    r->req = JsValue();
    js_dispose_value(&req);
    qor_uv_emit_last(res, "close");
}

// The response at the front of its connection's queue is complete: the next one may go on.
void complete_front(HttpConn* hc) {
    while (!hc->queue.empty()) {
        JsValue front = hc->queue.front();
        Response* r = res_of(front);
        if (!r->pending.empty()) {
            std::string bytes;
            bytes.swap(r->pending);
            qor_conn_write(hc->c, std::move(bytes));
        }
        if (!r->finished) return;
        hc->queue.pop_front();
        r->hc = nullptr;
        qor_uv_later(front, after_finish);
        if (r->last) {
            hc->stopped = true;
            hc->c->linger = true;
            qor_conn_end(hc->c);
            js_dispose_value(&front);
            return;
        }
        js_dispose_value(&front);
    }
    if (hc->processing) return;
    process_input(hc);
    if (!hc->stopped && hc->queue.size() < kMaxQueued) qor_conn_read_start(hc->c);
}

// Only the front response completes immediately. A later one waits until complete_front reaches
// it, with its bytes held in pending.
void finish_response(Response* r) {
    r->finished = true;
    if (is_front(r)) complete_front(r->hc);
}

// ---- the ServerResponse methods ----------------------------------------------------------------------------------

void write_head(Response* r, JsValue self, JsValue status, JsValue reason, JsValue obj);

// Uses the statusCode property with no reason and no headers argument, so the head comes from
// setHeader's list alone.
void implicit_header(Response* r, JsValue self) {
    Hold code(qor_get(self, "statusCode"));
    write_head(r, self, code.v, JsValue(), JsValue());
}

// Stores the head at most once. Status must lie in 100–999 (e.g. 99 throws RangeError). A missing
// statusMessage defaults from kStatus, so writeHead(404) gives "Not Found". A non-string second
// argument is taken as the headers, as in writeHead(200, {…}).
void write_head(Response* r, JsValue self, JsValue status_v, JsValue reason, JsValue obj) {
    if (r->header_done) headers_sent("write");
    int status = qor_to_int32(status_v);
    if (status < 100 || status > 999)
        qor_node_throw(QOR_RANGE_ERROR, "ERR_HTTP_INVALID_STATUS_CODE",
                       "Invalid status code: " + qor_to_utf8(status_v));
    if (reason.tag == JS_STRING) {
        qor_set(self, "statusMessage", js_clone_value(reason));
    } else {
        Hold msg(qor_get(self, "statusMessage"));
        if (!js_truthy(msg.v)) {
            const char* text = status_text(status);
            qor_set(self, "statusMessage", qor_str_utf8(text ? text : "unknown"));
        }
        if (obj.tag == JS_UNDEFINED || obj.tag == JS_NULL) obj = reason;
    }
    qor_set(self, "statusCode", JS_NUM(status));
    // When setHeader was used, writeHead's headers merge into that list and the merged list is
    // serialized. Otherwise the given headers go straight to store_header, which validates them
    // there.
    bool own = r->has_out_headers;
    if (own && qor_is_object(obj)) {
        if (qor_is_array(obj)) {
            Items items(obj);
            if (items.v.size() % 2 != 0)
                qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_ARG_VALUE", "The argument 'headers' is invalid.");
            // Each named header is removed before any is appended, so repeated names inside the
            // array all survive the merge.
            for (size_t i = 0; i < items.v.size(); i += 2) {
                Hold k(qor_to_string(items.v[i]));
                Hold rr(qor_call_method(self, "removeHeader", 1, &k.v));
            }
            for (size_t i = 0; i < items.v.size(); i += 2) {
                std::string name = qor_to_utf8(items.v[i]);
                validate_header_name(name);
                validate_header_value(name, items.v[i + 1]);
                r->headers.push_back(OutHeader{name, lower(name), js_clone_value(items.v[i + 1])});
            }
        } else {
            std::vector<JsAtom> keys;
            qor_own_keys(obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
            for (JsAtom k : keys) {
                JsValue args[2] = {qor_atom_to_value(k), qor_get_atom(obj, k)};
                Hold a0(args[0]), a1(args[1]);
                Hold rr(qor_call_method(self, "setHeader", 2, args));
            }
        }
    }
    Hold msg(qor_get(self, "statusMessage"));
    std::string message = qor_to_utf8(msg.v);
    if (has_invalid_char(message)) qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_CHAR", "Invalid character in statusMessage");
    // Responses to HEAD, 204, 304 and 1xx carry no body; write_bytes then discards body bytes.
    if (status == 204 || status == 304 || (status >= 100 && status <= 199)) r->has_body = false;
    // A client that asked for 100-continue and never got it may still be sending its body, so the
    // connection is marked not to be kept alive.
    if (r->expect_continue && !r->sent100) r->should_keep_alive = false;
    store_header(r, "HTTP/1.1 " + std::to_string(status) + " " + message + "\r\n", obj, own);
}

// Returns this, so writeHead(...).end() chains.
JsValue m_write_head(int argc, JsValue* argv) {
    Response* r = this_res();
    write_head(r, qor_this(), qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), qor_node_arg(argc, argv, 2));
    return js_clone_value(qor_this());
}

// A repeated name, in any case, replaces the value in place and keeps the first position, adopting
// the new spelling. Example: setHeader("X-A", 1) then setHeader("x-a", 2) leaves one entry, named
// "x-a", holding 2.
JsValue m_set_header(int argc, JsValue* argv) {
    Response* r = this_res();
    if (r->header_done) headers_sent("set");
    std::string name = header_name_arg(qor_node_arg(argc, argv, 0));
    JsValue value = qor_node_arg(argc, argv, 1);
    validate_header_name(name);
    validate_header_value(name, value);
    std::string key = lower(name);
    r->has_out_headers = true;
    for (OutHeader& h : r->headers) {
        if (h.key == key) {
            h.name = name;
            JsValue old = h.value;
            h.value = js_clone_value(value);
            js_dispose_value(&old);
            return js_clone_value(qor_this());
        }
    }
    r->headers.push_back(OutHeader{name, key, js_clone_value(value)});
    return js_clone_value(qor_this());
}

// Case-insensitive lookup in the own list; returns undefined when the header is absent. Headers
// given only to writeHead are never in this list.
JsValue m_get_header(int argc, JsValue* argv) {
    Response* r = this_res();
    std::string key = lower(header_name_arg(qor_node_arg(argc, argv, 0)));
    for (const OutHeader& h : r->headers)
        if (h.key == key) return js_clone_value(h.value);
    return JsValue();
}

JsValue m_has_header(int argc, JsValue* argv) {
    Response* r = this_res();
    std::string key = lower(header_name_arg(qor_node_arg(argc, argv, 0)));
    for (const OutHeader& h : r->headers)
        if (h.key == key) return JS_BOOL(true);
    return JS_BOOL(false);
}

// Removing a framing header also suppresses the automatic one store_header would add, and removing
// Date turns off sendDate. Only the first entry with that key is erased.
JsValue m_remove_header(int argc, JsValue* argv) {
    Response* r = this_res();
    std::string key = lower(header_name_arg(qor_node_arg(argc, argv, 0)));
    if (r->header_done) headers_sent("remove");
    if (key == "connection") r->removed_connection = true;
    else if (key == "content-length") r->removed_content_length = true;
    else if (key == "transfer-encoding") r->removed_te = true;
    else if (key == "date") qor_set(qor_this(), "sendDate", JS_BOOL(false));
    for (size_t i = 0; i < r->headers.size(); ++i) {
        if (r->headers[i].key == key) {
            js_dispose_value(&r->headers[i].value);
            r->headers.erase(r->headers.begin() + (long)i);
            break;
        }
    }
    return JsValue();
}

// The keys are the lower-cased names, on an object with a null prototype.
JsValue m_get_headers(int, JsValue*) {
    Response* r = this_res();
    JsValue o = qor_obj_new_proto(JS_NULL());
    for (const OutHeader& h : r->headers) qor_set(o, h.key.c_str(), js_clone_value(h.value));
    return o;
}

JsValue m_get_header_names(int, JsValue*) {
    Response* r = this_res();
    JsValue a = qor_arr_new();
    for (const OutHeader& h : r->headers) qor_arr_push(a, qor_str_utf8(h.key));
    return a;
}

// Node's write_: the head goes out with the first bytes; chunked bodies frame every non-empty chunk.
void write_bytes(Response* r, JsValue self, const std::string& bytes, bool from_end) {
    if (!r->header_done) {
        if (from_end) r->content_length = (int64_t)bytes.size();
        implicit_header(r, self);
    }
    if (!r->has_body) return;
    if (bytes.empty()) return;
    if (r->chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        send(r, size + bytes + "\r\n");
    } else {
        send(r, bytes);
    }
}

// After end(), the write goes to qor_uv_write_after_end and returns false. Otherwise bytes are
// handed on at once, the callback is deferred, and the result is always true.
JsValue m_write(int argc, JsValue* argv) {
    Response* r = this_res();
    JsValue self = qor_this();
    QorWriteArgs a = qor_write_args(argc, argv, false);
    if (r->finished) {
        qor_uv_write_after_end(self, a.cb);
        return JS_BOOL(false);
    }
    if (a.chunk.tag == JS_UNDEFINED)
        qor_node_throw_arg_type("chunk", "of type string or an instance of Buffer or Uint8Array", a.chunk);
    write_bytes(r, self, qor_uv_chunk_bytes(a.chunk, a.encoding), false);
    if (qor_is_callable(a.cb)) qor_uv_call_later(a.cb, self);
    return JS_BOOL(true);
}

// A second end() returns this without effect. A null or undefined chunk means an empty body, so
// the head gets Content-Length: 0 when no head exists yet. The callback is attached to 'finish'.
// Chunked bodies get the terminating zero chunk; otherwise an empty send pushes out a head that no
// body bytes have carried yet.
JsValue m_end(int argc, JsValue* argv) {
    Response* r = this_res();
    JsValue self = qor_this();
    QorWriteArgs a = qor_write_args(argc, argv, true);
    if (r->finished) return js_clone_value(self);
    if (a.chunk.tag != JS_UNDEFINED && a.chunk.tag != JS_NULL) {
        write_bytes(r, self, qor_uv_chunk_bytes(a.chunk, a.encoding), true);
    } else if (!r->header_done) {
        r->content_length = 0;
        implicit_header(r, self);
    }
    qor_uv_listen(self, "finish", a.cb, true);
    if (r->chunked && r->has_body) send(r, "0\r\n\r\n");
    else if (!r->header_sent) send(r, std::string());
    finish_response(r);
    return js_clone_value(self);
}

// The interim response bypasses send so that the stored head is not attached to it. It still
// respects queue order through pending. sent100 is set even when the response is detached.
JsValue m_write_continue(int, JsValue*) {
    Response* r = this_res();
    if (r->hc) {
        std::string raw = "HTTP/1.1 100 Continue\r\n\r\n";
        if (is_front(r)) qor_conn_write(r->hc->c, raw);
        else r->pending += raw;
    }
    r->sent100 = true;
    return JsValue();
}

// Stores the head from the current state if needed and sends it without body bytes. Later writes
// then cannot switch framing.
JsValue m_flush_headers(int, JsValue*) {
    Response* r = this_res();
    if (!r->header_done) implicit_header(r, qor_this());
    if (!r->header_sent) send(r, std::string());
    return JsValue();
}

// headersSent reports that the head has been stored, even if it still sits in pending behind an
// earlier response.
JsValue get_headers_sent(int, JsValue*) {
    Response* r = res_of(qor_this());
    return JS_BOOL(r && r->header_done);
}

JsValue get_writable_ended(int, JsValue*) {
    Response* r = res_of(qor_this());
    return JS_BOOL(r && r->finished);
}

JsValue get_writable_finished(int, JsValue*) {
    Response* r = res_of(qor_this());
    return JS_BOOL(r && r->finish_emitted);
}

// ---- requests ------------------------------------------------------------------------------------------------------

enum JoinRule { JOIN_COMMA, JOIN_SEMICOLON, JOIN_ARRAY, KEEP_FIRST };

// How req.headers folds repeated fields, as Node's matchKnownFields does.
JoinRule join_rule(const std::string& key) {
    static const char* const kFirst[] = {
        "content-type", "content-length", "user-agent", "referer", "host", "authorization",
        "proxy-authorization", "if-modified-since", "if-unmodified-since", "from", "location",
        "max-forwards", "retry-after", "etag", "last-modified", "server", "age", "expires",
    };
    if (key == "set-cookie") return JOIN_ARRAY;
    if (key == "cookie") return JOIN_SEMICOLON;
    for (const char* k : kFirst)
        if (key == k) return KEEP_FIRST;
    return JOIN_COMMA;
}

// rawHeaders keeps every name and value in order with original casing; the headers object uses
// lower-case keys folded per join_rule. Example: "Accept: a" and "accept: b" give accept "a, b";
// two Host lines keep the first; Set-Cookie pushes onto the existing array in place.
void fill_headers(JsValue headers, JsValue raw, const QorHttpHeaderList& list) {
    for (const auto& h : list) {
        qor_arr_push(raw, qor_str_utf8(h.first));
        qor_arr_push(raw, qor_str_utf8(h.second));
        std::string key = lower(h.first);
        Hold old(qor_get(headers, key.c_str()));
        switch (join_rule(key)) {
        case JOIN_ARRAY:
            if (qor_is_array(old.v)) {
                qor_arr_push(old.v, qor_str_utf8(h.second));
            } else {
                JsValue a = qor_arr_new();
                qor_arr_push(a, qor_str_utf8(h.second));
                qor_set(headers, key.c_str(), a);
            }
            break;
        case JOIN_COMMA:
        case JOIN_SEMICOLON:
            if (old.v.tag == JS_STRING)
                qor_set(headers, key.c_str(),
                        qor_str_utf8(qor_str_to_utf8(old.v) + (join_rule(key) == JOIN_COMMA ? ", " : "; ") + h.second));
            else qor_set(headers, key.c_str(), qor_str_utf8(h.second));
            break;
        case KEEP_FIRST:
            if (old.v.tag == JS_UNDEFINED) qor_set(headers, key.c_str(), qor_str_utf8(h.second));
            break;
        }
    }
}

void emit_request_close(JsValue req) { qor_uv_emit_last(req, "close"); }

// The request's 'close' is deferred one turn after its 'end'.
void on_request_end(JsValue req) { qor_uv_later(req, emit_request_close); }

// The request object is a host object tied to a new Request; the emitter constructor is run on it
// before any property is set. Example: version 1.1 sets httpVersion to "1.1".
JsValue make_request(const QorHttpHead& head) {
    Request* q = new Request();
    q->on_end = on_request_end;
    JsValue obj = qor_host_object_new(&kRequestClass, q, g_request_proto);
    q->obj = obj;
    Hold init(qor_call(qor_uv_emitter_ctor(), obj, 0, nullptr));
    std::string version = std::to_string(head.major) + "." + std::to_string(head.minor);
    qor_node_set_num(obj, "httpVersionMajor", head.major);
    qor_node_set_num(obj, "httpVersionMinor", head.minor);
    qor_node_set_str(obj, "httpVersion", version);
    qor_node_set(obj, "complete", JS_BOOL(false));
    JsValue headers = qor_obj_new();
    JsValue raw = qor_arr_new();
    fill_headers(headers, raw, head.headers);
    qor_node_set(obj, "rawHeaders", raw);
    qor_node_set(obj, "rawTrailers", qor_arr_new());
    qor_node_set(obj, "aborted", JS_BOOL(false));
    qor_node_set(obj, "upgrade", JS_BOOL(false));
    qor_node_set_str(obj, "url", head.url);
    qor_node_set_str(obj, "method", head.method);
    qor_node_set(obj, "statusCode", JS_NULL());
    qor_node_set(obj, "statusMessage", JS_NULL());
    qor_node_set(obj, "headers", headers);
    qor_node_set(obj, "trailers", qor_obj_new());
    return obj;
}

// HEAD requests get no body. HTTP/1.0-style versions (major or minor below 1) never keep alive and
// chunk only when the request carries TE: chunked; otherwise store_header closes the connection
// after the body.
JsValue make_response(HttpConn* hc, const QorHttpHead& head, JsValue req) {
    Response* r = new Response();
    r->hc = hc;
    r->req = js_clone_value(req);
    r->head_request = head.method == "HEAD";
    if (r->head_request) r->has_body = false;
    r->should_keep_alive = head.keep_alive;
    if (head.major < 1 || head.minor < 1) {
        bool te_chunked = false;
        for (const auto& h : head.headers)
            if (lower(h.first) == "te" && has_word(h.second, "chunked")) te_chunked = true;
        r->use_chunked_by_default = te_chunked;
        r->should_keep_alive = false;
    }
    JsValue obj = qor_host_object_new(&kResponseClass, r, g_response_proto);
    r->obj = obj;
    Hold init(qor_call(qor_uv_emitter_ctor(), obj, 0, nullptr));
    qor_node_set_num(obj, "statusCode", 200);
    qor_node_set(obj, "statusMessage", JsValue());
    qor_node_set(obj, "sendDate", JS_BOOL(true));
    return obj;
}

// ---- connections -----------------------------------------------------------------------------------------------------

HttpConn* hc_of(QorConn* c) { return static_cast<HttpConn*>(c->owner); }

// A request that cannot go on: answer it (when nothing was sent on the connection yet) and close.
void fail_connection(HttpConn* hc, const char* code) {
    hc->stopped = true;
    QorConn* c = hc->c;
    if (c->closing) return;
    if (c->bytes_queued == 0 && !c->ending) {
        const char* response = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        if (std::strcmp(code, "HPE_HEADER_OVERFLOW") == 0)
            response = "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n";
        else if (std::strcmp(code, "HPE_CHUNK_EXTENSIONS_OVERFLOW") == 0)
            response = "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n\r\n";
        else if (std::strcmp(code, "ERR_HTTP_REQUEST_TIMEOUT") == 0)
            response = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n\r\n";
        qor_conn_write(c, response);
    }
    c->linger = true;
    qor_conn_end(c);
}

void emit_request(HttpConn* hc, JsValue req, JsValue res) {
    JsValue args[2] = {req, res};
    qor_uv_emit(hc->c->server_obj, "request", 2, args);
}

// The new response joins the queue before any listener runs, so answers stay in request order.
// hc->req now points at this request so body chunks reach it. An HTTP/1.1 request without Host is
// answered 400 with Connection: close and never emitted. Expect: 100-continue goes to
// 'checkContinue' listeners, or gets an automatic 100 before 'request'. Any other expectation goes
// to 'checkExpectation' listeners, or gets 417.
void on_head(HttpConn* hc) {
    const QorHttpHead& head = hc->parser.head();
    JsValue req = make_request(head);
    JsValue res = make_response(hc, head, req);
    Hold hold_req(req);
    hc->queue.push_back(res); // the queue's reference
    js_dispose_value(&hc->req);
    hc->req = js_clone_value(req);
    Request* q = req_of(req);
    q->conn = hc->c;
    Response* r = res_of(res);
    update_deadline(hc);
    if (head.major == 1 && head.minor == 1 && !head.has_host) {
        // as Node with requireHostHeader
        JsValue args[2] = {JS_NUM(400), qor_arr_new()};
        Hold list(args[1]);
        qor_arr_push(list.v, qor_str_utf8("Connection"));
        qor_arr_push(list.v, qor_str_utf8("close"));
        Hold w(qor_call_method(res, "writeHead", 2, args));
        Hold e(qor_call_method(res, "end", 0, nullptr));
        return;
    }
    std::string expect;
    bool has_expect = false;
    for (const auto& h : head.headers)
        if (lower(h.first) == "expect") {
            expect = h.second;
            has_expect = true;
            break;
        }
    if (has_expect && head.major == 1 && head.minor == 1) {
        if (has_word(expect, "100-continue")) {
            r->expect_continue = true;
            JsValue server = hc->c->server_obj;
            if (qor_uv_has_listeners(server, "checkContinue")) {
                JsValue args[2] = {req, res};
                qor_uv_emit(server, "checkContinue", 2, args);
                return;
            }
            Hold w(qor_call_method(res, "writeContinue", 0, nullptr));
        } else if (qor_uv_has_listeners(hc->c->server_obj, "checkExpectation")) {
            JsValue args[2] = {req, res};
            qor_uv_emit(hc->c->server_obj, "checkExpectation", 2, args);
            return;
        } else {
            JsValue code = JS_NUM(417);
            Hold w(qor_call_method(res, "writeHead", 1, &code));
            Hold e(qor_call_method(res, "end", 0, nullptr));
            return;
        }
    }
    emit_request(hc, req, res);
}

// hc->req is cleared before the request finishes, so a later close of the connection does not
// report it as aborted. Trailers are added to the objects make_request created.
void on_message_end(HttpConn* hc) {
    JsValue req = hc->req;
    hc->req = JsValue();
    Hold hold(req);
    Request* q = req_of(req);
    if (!q) return;
    q->complete = true;
    qor_set(req, "complete", JS_BOOL(true));
    const QorHttpHeaderList& trailers = hc->parser.trailers();
    if (!trailers.empty()) {
        Hold t(qor_get(req, "trailers"));
        Hold raw(qor_get(req, "rawTrailers"));
        fill_headers(t.v, raw.v, trailers);
    }
    qor_readable_finish(req, q);
}

// Parses as much buffered input as it can, dispatching heads, body chunks and message ends. It
// stops on NEED_MORE, on error (answered by fail_connection), when the connection closes or stops,
// or when kMaxQueued answers are pending between messages. Consumed bytes are erased only once,
// after the loop, because in_off indexes into `in` during it.
void process_input(HttpConn* hc) {
    if (hc->processing) return;
    hc->processing = true;
    QorConn* c = hc->c;
    while (!c->closing && !hc->stopped) {
        if (hc->queue.size() >= kMaxQueued && !hc->parser.in_message()) {
            qor_conn_read_stop(c);
            break;
        }
        size_t used = 0;
        QorHttpParser::Result r =
            hc->parser.parse(hc->in.data() + hc->in_off, hc->in.size() - hc->in_off, &used);
        hc->in_off += used;
        if (r == QorHttpParser::NEED_MORE) break;
        if (r == QorHttpParser::ERROR) {
            fail_connection(hc, hc->parser.error_code());
            break;
        }
        if (r == QorHttpParser::HEAD) {
            on_head(hc);
        } else if (r == QorHttpParser::BODY) {
            Request* q = req_of(hc->req);
            if (q) qor_readable_push(hc->req, q, hc->parser.body_data(), hc->parser.body_length());
        } else if (r == QorHttpParser::MESSAGE_END) {
            on_message_end(hc);
        }
    }
    if (hc->in_off > 0) {
        hc->in.erase(0, hc->in_off);
        hc->in_off = 0;
    }
    if (!c->closing) update_deadline(hc);
    hc->processing = false;
}

// Once stopped, further bytes are dropped unparsed.
void on_data(QorConn* c, const char* data, size_t n) {
    HttpConn* hc = hc_of(c);
    if (hc->stopped) return;
    hc->in.append(data, n);
    process_input(hc);
}

// End of input in the middle of a message is a parse failure and is answered like one; between
// messages the connection just ends.
void on_eof(QorConn* c) {
    HttpConn* hc = hc_of(c);
    if (hc->parser.in_message() && !hc->stopped) {
        fail_connection(hc, "HPE_INVALID_EOF_STATE");
        return;
    }
    hc->stopped = true;
    qor_conn_end(c);
}

void on_error(QorConn*, int) {}

// An idle keep-alive connection is closed silently; a late head or body gets 408 when nothing was
// sent yet.
void on_expire(QorConn* c) {
    HttpConn* hc = hc_of(c);
    if (hc->phase == PHASE_IDLE) qor_conn_close(c);
    else fail_connection(hc, "ERR_HTTP_REQUEST_TIMEOUT");
}

// 'error' is emitted only when a listener exists; 'aborted' and the final 'close' are always
// emitted.
void emit_aborted(JsValue req) {
    Request* q = req_of(req);
    if (!q) return;
    q->aborted = true;
    qor_set(req, "aborted", JS_BOOL(true));
    qor_uv_emit(req, "aborted");
    if (qor_uv_has_listeners(req, "error")) {
        Hold err(qor_error_new(QOR_ERROR, "aborted"));
        qor_set(err.v, "code", qor_str_utf8("ECONNRESET"));
        qor_uv_emit(req, "error", 1, &err.v);
    }
    qor_uv_emit_last(req, "close");
}

void emit_close(JsValue obj) { qor_uv_emit_last(obj, "close"); }

// A request still receiving its body loses its connection and is told it was aborted on a later
// turn. Every queued response is detached, so its later writes are dropped, and it gets a deferred
// 'close'. The HttpConn is freed last.
void on_close(QorConn* c) {
    HttpConn* hc = hc_of(c);
    if (hc->req.tag != JS_UNDEFINED) {
        Request* q = req_of(hc->req);
        if (q) q->conn = nullptr;
        qor_uv_later(hc->req, emit_aborted);
        js_dispose_value(&hc->req);
    }
    for (JsValue& res : hc->queue) {
        Response* r = res_of(res);
        r->hc = nullptr;
        qor_uv_later(res, emit_close);
        js_dispose_value(&res);
    }
    delete hc;
}

const QorConnOps kHttpOps = {on_data, on_eof, on_error, on_close, on_expire};

// The connection starts in PHASE_HEAD, so the first request's headersTimeout runs from accept
// rather than from its first byte.
void on_connection(QorServer*, QorConn* c) {
    HttpConn* hc = new HttpConn();
    hc->c = c;
    c->owner = hc;
    c->ops = &kHttpOps;
    c->deadline = (double)uv_now(qor_uv_loop()) + server_ms(hc, "headersTimeout", 60000);
    qor_conn_read_start(c);
}

// ---- the server --------------------------------------------------------------------------------------------------------

// Closes the connections of a server that wait for a request (or every one).
void close_connections(QorServer* s, bool idle_only) {
    for (QorConn* c = qor_conn_list(); c;) {
        QorConn* next = c->next;
        if (c->server == s && c->ops == &kHttpOps && !c->closing) {
            HttpConn* hc = hc_of(c);
            if (!idle_only || (hc->queue.empty() && !hc->parser.in_message())) qor_conn_close(c);
        }
        c = next;
    }
}

// Throws unless `this` is a server created with the http flag, so net servers cannot borrow these
// methods.
QorServer* this_server() {
    QorServer* s = qor_server_of(qor_this());
    if (!s || !s->http) qor_throw_type_error("Illegal invocation");
    return s;
}

// Idle keep-alive connections are closed first; busy ones finish, and then net.Server's close
// stops listening.
JsValue m_close(int argc, JsValue* argv) {
    QorServer* s = this_server();
    close_connections(s, true);
    Hold close(qor_get(qor_net_server_proto(), "close"));
    return qor_call(close.v, qor_this(), argc, argv);
}

JsValue m_close_all(int, JsValue*) {
    close_connections(this_server(), false);
    return JsValue();
}

JsValue m_close_idle(int, JsValue*) {
    close_connections(this_server(), true);
    return JsValue();
}

// Accepts and ignores its arguments, returning this for chaining.
JsValue m_set_timeout(int, JsValue*) { return js_clone_value(qor_this()); }

// The options argument is ignored. The timeouts are plain properties read when each phase begins,
// so changing them affects later deadlines.
JsValue create_server(JsValue options, JsValue handler) {
    (void)options;
    JsValue server = qor_server_new(g_server_proto, true, on_connection);
    qor_node_set_num(server, "keepAliveTimeout", 5000);
    qor_node_set_num(server, "headersTimeout", 60000);
    qor_node_set_num(server, "requestTimeout", 300000);
    qor_uv_listen(server, "request", handler, false);
    return server;
}

// Handles both createServer(handler) and createServer(options, handler).
JsValue f_create_server(int argc, JsValue* argv) {
    JsValue first = qor_node_arg(argc, argv, 0);
    if (qor_is_callable(first)) return create_server(JsValue(), first);
    return create_server(first, qor_node_arg(argc, argv, 1));
}

// Reads the callee's name property, so http.request and http.get each report their own name.
JsValue f_client_unsupported(int, JsValue*) {
    Hold label(qor_get(qor_callee(), "name"));
    qor_node_unsupported("http." + qor_to_utf8(label.v));
}

JsValue illegal_ctor(int, JsValue*) { qor_throw_type_error("Illegal constructor"); }

// The net module is built first so the net server prototype exists for the http server prototype
// to inherit from. IncomingMessage combines emitter and readable-stream methods; ServerResponse is
// an emitter with the methods above. maxHeaderSize reports the parser's head limit.
JsValue build_module() {
    JsValue m = qor_obj_new();
    JsValue net = qor_uv_module_net(); // the net prototypes first
    js_dispose_value(&net);

    g_server_proto = qor_node_keep(qor_obj_new_proto(qor_net_server_proto()));
    qor_define_method(g_server_proto, "close", m_close, 1);
    qor_define_method(g_server_proto, "closeAllConnections", m_close_all, 0);
    qor_define_method(g_server_proto, "closeIdleConnections", m_close_idle, 0);
    qor_define_method(g_server_proto, "setTimeout", m_set_timeout, 2);

    JsValue proto;
    qor_node_keep(qor_node_class("IncomingMessage", illegal_ctor, 1, &proto));
    qor_set_prototype(proto, qor_uv_emitter_proto());
    qor_readable_methods(proto);
    g_request_proto = proto;
    qor_readable_register(&kRequestClass, qor_readable_cast<Request>);

    qor_node_keep(qor_node_class("ServerResponse", illegal_ctor, 1, &proto));
    qor_set_prototype(proto, qor_uv_emitter_proto());
    qor_define_method(proto, "writeHead", m_write_head, 3);
    qor_define_method(proto, "setHeader", m_set_header, 2);
    qor_define_method(proto, "getHeader", m_get_header, 1);
    qor_define_method(proto, "getHeaders", m_get_headers, 0);
    qor_define_method(proto, "getHeaderNames", m_get_header_names, 0);
    qor_define_method(proto, "hasHeader", m_has_header, 1);
    qor_define_method(proto, "removeHeader", m_remove_header, 1);
    qor_define_method(proto, "write", m_write, 3);
    qor_define_method(proto, "end", m_end, 3);
    qor_define_method(proto, "writeContinue", m_write_continue, 1);
    qor_define_method(proto, "flushHeaders", m_flush_headers, 0);
    qor_define_accessor(proto, qor_atom("headersSent"), qor_native_function(get_headers_sent, "get headersSent", 0),
                        JsValue(), QOR_PROP_CONFIGURABLE);
    qor_define_accessor(proto, qor_atom("writableEnded"),
                        qor_native_function(get_writable_ended, "get writableEnded", 0), JsValue(),
                        QOR_PROP_CONFIGURABLE);
    qor_define_accessor(proto, qor_atom("writableFinished"),
                        qor_native_function(get_writable_finished, "get writableFinished", 0), JsValue(),
                        QOR_PROP_CONFIGURABLE);
    g_response_proto = proto;

    qor_node_method(m, "createServer", f_create_server, 2);
    qor_node_set(m, "Server", qor_uv_server_class("Server", f_create_server, g_server_proto));
    for (const char* name : {"request", "get"}) qor_node_method(m, name, f_client_unsupported, 3);
    JsValue methods = qor_arr_new();
    for (const char* k : {"ACL", "BIND", "CHECKOUT", "CONNECT", "COPY", "DELETE", "GET", "HEAD", "LINK", "LOCK",
                          "M-SEARCH", "MERGE", "MKACTIVITY", "MKCALENDAR", "MKCOL", "MOVE", "NOTIFY", "OPTIONS",
                          "PATCH", "POST", "PROPFIND", "PROPPATCH", "PURGE", "PUT", "QUERY", "REBIND", "REPORT",
                          "SEARCH", "SOURCE", "SUBSCRIBE", "TRACE", "UNBIND", "UNLINK", "UNLOCK", "UNSUBSCRIBE"})
        qor_arr_push(methods, qor_str_utf8(k));
    qor_node_set(m, "METHODS", methods);
    JsValue codes = qor_obj_new();
    for (const Status& s : kStatus) qor_set(codes, std::to_string(s.code).c_str(), qor_str_utf8(s.text));
    qor_node_set(m, "STATUS_CODES", codes);
    qor_node_set_num(m, "maxHeaderSize", (double)QorHttpParser::kMaxHeadSize);
    return m;
}

} // namespace

// Built on first use and kept for the life of the runtime; each call returns a new reference to
// the same object.
JsValue qor_uv_module_http() {
    if (g_module.tag == JS_UNDEFINED) g_module = qor_node_keep(build_module());
    return js_clone_value(g_module);
}
