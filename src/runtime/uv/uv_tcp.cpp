// Listening servers and their connections on libuv, the events they emit and the readable side of
// sockets and requests. The http and net modules build on these.
//
// Ownership: a server object owns its QorServer record; while it listens, its listener holds a reference
// to it, and so does every open connection, so a server with work left cannot be freed. A connection is
// freed in the close callback of its handle, after its owner's on_close.
#include "uv_internal.h"

#include <csignal>
#include <cstring>

// Runs TCP servers and their connections on libuv and gives host objects a buffered readable side.
// listen() checks its arguments and port, then binds and listens; each accepted socket becomes a
// QorConn that joins the global list, counts against its server and passes data, EOF, errors,
// expiry and close to its ops table. Events such as 'listening', 'error' and 'close' are deferred,
// so they fire after the current call or callback has returned. The readable side queues chunks
// when nobody is reading, stops the socket at 64 KiB queued and starts it again as queued chunks
// are emitted.
struct QorListener {
    uv_tcp_t tcp;
    QorServer* server;
    // The listener holds its own reference to the server object, released in on_listener_closed,
    // so the server cannot be finalized while the handle is still open or closing.
    JsValue server_obj; // owned
    // Set by close_listener so a connection that arrives while the handle is closing is dropped.
    bool closing = false;
};

namespace {

using Hold = QorHold;

// ---- events ---------------------------------------------------------------------------------------------

// A call made once the current callback has returned; fn undefined: this_val.emit(...args).
struct LaterCall {
    JsValue fn;
    JsValue self;
    // Counts the filled entries of argv; call_later never fills more than the four slots.
    int argc;
    JsValue argv[4];
};

// Runs a deferred call, then releases everything the LaterCall held; the Free guard's destructor
// does this even when the call throws.
void run_later_call(void* data) {
    LaterCall* l = static_cast<LaterCall*>(data);
    struct Free {
        LaterCall* l;
        ~Free() {
            js_dispose_value(&l->fn);
            js_dispose_value(&l->self);
            for (int i = 0; i < l->argc; ++i) js_dispose_value(&l->argv[i]);
            delete l;
        }
    } free_it{l};
    // An undefined fn means an emit, looked up only now so a replaced emit method is still
    // honoured.
    if (l->fn.tag == JS_UNDEFINED) l->fn = qor_get(l->self, "emit");
    Hold r(qor_call(l->fn, l->self, l->argc, l->argv));
}

// first is adopted without a clone and goes first; the remaining argv are cloned until four values
// are held. For example, emit_later(obj, "error", 1, &err) stores argv ["error", err] and later
// calls obj.emit("error", err).
void call_later(JsValue fn, JsValue self, JsValue first, int argc, JsValue* argv) {
    LaterCall* l = new LaterCall();
    l->fn = js_clone_value(fn);
    l->self = js_clone_value(self);
    l->argc = 0;
    if (first.tag != JS_UNDEFINED) l->argv[l->argc++] = first; // adopted
    for (int i = 0; i < argc && l->argc < 4; ++i) l->argv[l->argc++] = js_clone_value(argv[i]);
    qor_loop_defer(run_later_call, l);
}

struct LaterFn {
    JsValue obj;
    void (*fn)(JsValue);
};

// Calls fn with the kept object, then drops the reference that qor_uv_later took.
void run_later_fn(void* data) {
    LaterFn* l = static_cast<LaterFn*>(data);
    struct Free {
        LaterFn* l;
        ~Free() {
            js_dispose_value(&l->obj);
            delete l;
        }
    } free_it{l};
    l->fn(l->obj);
}

// ---- connections ----------------------------------------------------------------------------------------

QorConn* g_conns = nullptr; // every open connection
// One timer for the whole process, started by the first accepted connection.
uv_timer_t g_sweep;
bool g_sweep_ready = false;
// One read buffer for all sockets: each read callback hands it to on_data before the next read can
// reuse it, so on_data must copy whatever it keeps.
char g_read_buffer[65536];

// Pushes onto the head of the doubly linked list of open connections.
void link_conn(QorConn* c) {
    c->next = g_conns;
    if (g_conns) g_conns->prev = c;
    g_conns = c;
}

// Clears both links so a second unlink of the same connection cannot touch its old neighbours.
void unlink_conn(QorConn* c) {
    if (c->prev) c->prev->next = c->next;
    else g_conns = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

// Once a second: connections whose deadline has passed expire.
void on_sweep(uv_timer_t* t) {
    double now = (double)uv_now(t->loop);
    for (QorConn* c = g_conns; c;) {
        // Next is read before any handler runs, so the walk does not depend on c once its handlers
        // have run.
        QorConn* next = c->next;
        if (!c->closing && c->deadline > 0 && c->deadline <= now) {
            // The deadline is cleared first so a connection expires once per deadline, even if its
            // on_expire keeps it open.
            c->deadline = 0;
            // A lingering connection, set up in on_shutdown, is simply closed and its ops get no
            // on_expire.
            if (c->discarding) {
                qor_conn_close(c);
                c = next;
                continue;
            }
            try {
                if (c->ops->on_expire) c->ops->on_expire(c);
                else qor_conn_close(c);
            } catch (...) {
                qor_loop_uncaught();
            }
        }
        c = next;
    }
    qor_loop_after_callback();
}

// Creates the sweep timer on first use. The timer is unreferenced, so it alone never keeps the
// loop running.
void ensure_sweep() {
    if (g_sweep_ready) return;
    g_sweep_ready = true;
    uv_timer_init(qor_uv_loop(), &g_sweep);
    uv_timer_start(&g_sweep, on_sweep, 1000, 1000);
    uv_unref((uv_handle_t*)&g_sweep);
}

void emit_server_close(JsValue server) { qor_uv_emit(server, "close"); }

// A closing server says 'close' once its listener is closed and its last connection has gone.
void maybe_server_closed(QorServer* s) {
    // All three conditions must hold: no listener, no open connection, and close() has been
    // called.
    if (s->listener || s->connections > 0 || !s->closing) return;
    // Cleared so that 'close' is scheduled only once for each close() call.
    s->closing = false;
    qor_uv_later(s->obj, emit_server_close);
}

// Runs once libuv has closed the connection's handle, and is the only place an accepted connection
// is freed.
void on_conn_closed(uv_handle_t* h) {
    QorConn* c = static_cast<QorConn*>(h->data);
    try {
        // The owner's on_close runs first, while the connection is still listed and counted
        // against its server.
        if (c->ops && c->ops->on_close) c->ops->on_close(c);
    } catch (...) {
        qor_loop_uncaught();
    }
    unlink_conn(c);
    QorServer* s = c->server;
    if (s) {
        s->connections--;
        // Dropping the last connection of a closing server with no listener schedules its 'close'
        // here.
        maybe_server_closed(s);
    }
    // Releases the connection's reference to the server object, taken in on_connection.
    js_dispose_value(&c->server_obj);
    delete c;
    qor_loop_after_callback();
}

struct WriteReq {
    uv_write_t req;
    // Owns the bytes being written, since libuv reads them until on_written runs.
    std::string data;
    QorConn* conn;
    // Called with 0, a libuv error code, or UV_ECANCELED; ctx is passed back unchanged.
    void (*done)(void*, int);
    void* ctx;
};

void on_written(uv_write_t* req, int status) {
    WriteReq* w = static_cast<WriteReq*>(req->data);
    QorConn* c = w->conn;
    // Decremented before done runs, so done sees the count without this write.
    c->writes--;
    if (w->done) {
        try {
            w->done(w->ctx, status);
        } catch (...) {
            qor_loop_uncaught();
        }
    }
    delete w;
    // A cancelled write, or a failure on a connection that is already closing, is not reported as
    // a connection error.
    if (status < 0 && status != UV_ECANCELED && !c->closing) {
        try {
            if (c->ops->on_error) c->ops->on_error(c, status);
        } catch (...) {
            qor_loop_uncaught();
        }
        qor_conn_close(c);
    }
    qor_loop_after_callback();
}

// The write side is shut once queued writes are flushed. Whether the handle closes now depends on
// whether the peer has ended too.
void on_shutdown(uv_shutdown_t* req, int status) {
    QorConn* c = static_cast<QorConn*>(req->data);
    delete req;
    (void)status;
    c->shut = true;
    if (c->closing) return;
    // The peer has already sent EOF, so both directions are finished.
    if (c->eof) {
        qor_conn_close(c);
    } else if (c->linger) {
        // With linger, the socket keeps reading and dropping data for up to 2000 ms; on_sweep then
        // closes it, unless EOF or an error comes first.
        c->discarding = true;
        c->deadline = (double)uv_now(qor_uv_loop()) + 2000;
        qor_conn_read_start(c);
    }
}

void on_alloc(uv_handle_t*, size_t, uv_buf_t* buf) {
    buf->base = g_read_buffer;
    buf->len = sizeof g_read_buffer;
}

void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
    QorConn* c = static_cast<QorConn*>(stream->data);
    if (c->closing) return;
    if (c->discarding) {
        // While discarding, data is ignored and EOF or any error closes the connection.
        if (nread < 0) qor_conn_close(c);
        return;
    }
    try {
        if (nread > 0) {
            c->ops->on_data(c, buf->base, (size_t)nread);
        } else if (nread == UV_EOF) {
            // On EOF, reading stops for good, since read_start refuses once eof is set. The
            // connection closes only if our side has also shut.
            c->eof = true;
            qor_conn_read_stop(c);
            c->ops->on_eof(c);
            if (!c->closing && c->shut) qor_conn_close(c);
        } else if (nread < 0) {
            if (c->ops->on_error) c->ops->on_error(c, (int)nread);
            qor_conn_close(c);
        }
    } catch (...) {
        qor_loop_uncaught();
    }
    qor_loop_after_callback();
}

// ---- listening ------------------------------------------------------------------------------------------

void on_listener_closed(uv_handle_t* h) {
    QorListener* l = static_cast<QorListener*>(h->data);
    // The server reference is copied out so the listener record can be deleted before that
    // reference is dropped.
    JsValue obj = l->server_obj;
    delete l;
    js_dispose_value(&obj);
}

void close_listener(QorServer* s) {
    QorListener* l = s->listener;
    if (!l) return;
    // Cleared at once, so listening and address() report the server as stopped while the handle is
    // still closing.
    s->listener = nullptr;
    l->closing = true;
    uv_close((uv_handle_t*)&l->tcp, on_listener_closed);
}

void on_connection(uv_stream_t* stream, int status) {
    QorListener* l = static_cast<QorListener*>(stream->data);
    if (status < 0 || l->closing) return;
    QorServer* s = l->server;
    QorConn* c = new QorConn();
    uv_tcp_init(stream->loop, &c->tcp);
    c->tcp.data = c;
    if (uv_accept(stream, (uv_stream_t*)&c->tcp) != 0) {
        // A socket that could not be accepted is freed from its own close callback; it was never
        // linked or counted.
        uv_close((uv_handle_t*)&c->tcp, [](uv_handle_t* h) { delete static_cast<QorConn*>(h->data); });
        return;
    }
    uv_tcp_nodelay(&c->tcp, 1);
    c->server = s;
    c->server_obj = js_clone_value(s->obj);
    // The server's count rises before on_connection, so a connection closed inside that callback
    // still balances it.
    s->connections++;
    link_conn(c);
    ensure_sweep();
    try {
        s->on_connection(s, c);
    } catch (...) {
        qor_loop_uncaught();
    }
    qor_loop_after_callback();
}

// The host and port arguments of listen(), in Node's forms: (port, host, backlog, cb), (options, cb), (cb).
struct ListenArgs {
    JsValue port;
    std::string host;
    bool has_host = false;
    int backlog = 511;
    JsValue cb;
};

// A trailing callable argument is always taken as the callback. For (3000, "localhost", cb): cb is
// taken, port 3000, host "localhost", backlog stays 511. For (3000, 128): port 3000, backlog 128
// and no host. For ({port: 80, host: "::1"}): port and host come from the object.
ListenArgs listen_args(int argc, JsValue* argv) {
    ListenArgs a;
    int n = argc;
    if (n > 0 && qor_is_callable(argv[n - 1])) a.cb = argv[--n];
    JsValue first = qor_node_arg(n, argv, 0);
    if (qor_is_object(first) && !qor_is_callable(first)) {
        Hold port(qor_get(first, "port"));
        Hold host(qor_get(first, "host"));
        Hold backlog(qor_get(first, "backlog"));
        // The returned port is an owned value; m_listen wraps it in a Hold.
        a.port = port.take();
        if (host.v.tag == JS_STRING) {
            a.host = qor_str_to_utf8(host.v);
            a.has_host = true;
        }
        if (backlog.v.tag == JS_NUMBER) a.backlog = (int)backlog.v.as.num;
        return a;
    }
    a.port = js_clone_value(first);
    if (n > 1 && argv[1].tag == JS_STRING) {
        a.host = qor_str_to_utf8(argv[1]);
        a.has_host = true;
        if (n > 2 && argv[2].tag == JS_NUMBER) a.backlog = (int)argv[2].as.num;
    } else if (n > 1 && argv[1].tag == JS_NUMBER) {
        a.backlog = (int)argv[1].as.num;
    }
    return a;
}

// Accepts undefined or null as 0, an integer number in [0, 65536), or a string of at most nine
// ASCII digits. "8080" gives 8080; "80a", "-1", 3.5 and 70000 all throw ERR_SOCKET_BAD_PORT.
int port_of(JsValue v) {
    if (v.tag == JS_UNDEFINED || v.tag == JS_NULL) return 0;
    double p = -1;
    if (v.tag == JS_NUMBER) {
        p = v.as.num;
    } else if (v.tag == JS_STRING) {
        std::string s = qor_str_to_utf8(v);
        bool digits = !s.empty();
        for (char c : s) digits = digits && c >= '0' && c <= '9';
        if (digits && s.size() < 10) p = std::stod(s);
    }
    if (!(p >= 0 && p < 65536 && p == (double)(int)p)) {
        std::string shown = qor_inspect(v, QorInspectOptions());
        std::string type = v.tag == JS_STRING ? "string" : v.tag == JS_NUMBER ? "number" : "object";
        qor_node_throw(QOR_RANGE_ERROR, "ERR_SOCKET_BAD_PORT",
                       "options.port should be >= 0 and < 65536. Received type " + type + " (" + shown + ").");
    }
    return (int)p;
}

// Resolves a host name as dns.lookup does (the first address the resolver gives).
int resolve_host(const std::string& host, int port, sockaddr_storage* out) {
    // A literal IPv4 or IPv6 address is used as it is; only other names go to the resolver.
    if (uv_ip4_addr(host.c_str(), port, (sockaddr_in*)out) == 0) return 0;
    if (uv_ip6_addr(host.c_str(), port, (sockaddr_in6*)out) == 0) return 0;
    uv_getaddrinfo_t req;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With no callback, uv_getaddrinfo runs synchronously, so the lookup blocks the loop until it
    // is done.
    int r = uv_getaddrinfo(qor_uv_loop(), &req, nullptr, host.c_str(), nullptr, &hints);
    if (r != 0) return r;
    r = UV_EAI_NONAME;
    if (req.addrinfo) {
        std::memcpy(out, req.addrinfo->ai_addr, req.addrinfo->ai_addrlen);
        // The resolver was given no service, so the port is written into the result here.
        if (out->ss_family == AF_INET) ((sockaddr_in*)out)->sin_port = htons((uint16_t)port);
        else ((sockaddr_in6*)out)->sin6_port = htons((uint16_t)port);
        r = 0;
    }
    uv_freeaddrinfo(req.addrinfo);
    return r;
}

// Formats an IPv4 or IPv6 socket address as text and writes its port out. For ::1 port 443 it
// returns "::1" and sets *port to 443.
std::string address_text(const sockaddr_storage* a, int* port) {
    char buf[64] = "";
    if (a->ss_family == AF_INET6) {
        uv_ip6_name((const sockaddr_in6*)a, buf, sizeof buf);
        *port = ntohs(((const sockaddr_in6*)a)->sin6_port);
    } else {
        uv_ip4_name((const sockaddr_in*)a, buf, sizeof buf);
        *port = ntohs(((const sockaddr_in*)a)->sin_port);
    }
    return buf;
}

void emit_listening(JsValue server) { qor_uv_emit(server, "listening"); }

// Takes over the stored error and clears the field before emitting, so an 'error' handler that
// listens again starts with an empty slot.
void emit_listen_error(JsValue server) {
    QorServer* s = qor_server_of(server);
    if (!s) return;
    Hold err(s->listen_error);
    s->listen_error = JsValue();
    qor_uv_emit(server, "error", 1, &err.v);
}

QorListener* new_listener(QorServer* s) {
    QorListener* l = new QorListener();
    l->server = s;
    l->server_obj = js_clone_value(s->obj);
    uv_tcp_init(qor_uv_loop(), &l->tcp);
    l->tcp.data = l;
    s->listener = l;
    return l;
}

bool is_not_found(int r) { return r == UV_EAI_NONAME || r == UV_EAI_NODATA || r == UV_EAI_AGAIN; }

// Binds and listens; a failure closes the listener and comes back as 'error' after this call.
void start_listening(QorServer* s, const ListenArgs& a, int port) {
    // as in Node, a peer that has gone makes writes fail with EPIPE instead of ending the program
    signal(SIGPIPE, SIG_IGN);
    // The listener is attached to the server before binding, so each failure path below has to
    // close it.
    QorListener* l = new_listener(s);
    sockaddr_storage addr;
    std::memset(&addr, 0, sizeof addr);
    std::string shown_host;
    int r;
    if (a.has_host) {
        r = resolve_host(a.host, port, &addr);
        if (r != 0) {
            // A lookup failure closes the listener at once, but reports the error only later
            // through a deferred 'error' event.
            close_listener(s);
            // as dns.lookup reports a name it cannot find
            JsValue err = is_not_found(r) ? qor_error_new(QOR_ERROR, "getaddrinfo ENOTFOUND " + a.host)
                                          : qor_uv_error(r, "getaddrinfo", a.host);
            if (is_not_found(r)) {
                qor_set(err, "errno", JS_NUM(-3008));
                qor_set(err, "code", qor_str_utf8("ENOTFOUND"));
                qor_set(err, "syscall", qor_str_utf8("getaddrinfo"));
            }
            qor_set(err, "hostname", qor_str_utf8(a.host));
            s->listen_error = err;
            qor_uv_later(s->obj, emit_listen_error);
            return;
        }
        int p;
        shown_host = address_text(&addr, &p);
        r = uv_tcp_bind(&l->tcp, (const sockaddr*)&addr, 0);
    } else {
        // as Node: every address, IPv6 and IPv4 alike, or IPv4 only where IPv6 is missing
        uv_ip6_addr("::", port, (sockaddr_in6*)&addr);
        shown_host = "::";
        r = uv_tcp_bind(&l->tcp, (const sockaddr*)&addr, 0);
        if (r == UV_EAFNOSUPPORT || r == UV_EADDRNOTAVAIL) {
            // The failed IPv6 handle is closed and a fresh listener is made for the IPv4 attempt.
            close_listener(s);
            l = new_listener(s);
            uv_ip4_addr("0.0.0.0", port, (sockaddr_in*)&addr);
            shown_host = "0.0.0.0";
            r = uv_tcp_bind(&l->tcp, (const sockaddr*)&addr, 0);
        }
    }
    // A backlog of zero or less falls back to 511.
    if (r == 0) r = uv_listen((uv_stream_t*)&l->tcp, a.backlog > 0 ? a.backlog : 511, on_connection);
    if (r != 0) {
        close_listener(s);
        s->listen_error = qor_uv_error(r, "listen", shown_host, port);
        qor_uv_later(s->obj, emit_listen_error);
        return;
    }
    qor_uv_later(s->obj, emit_listening);
}

// ---- the net.Server prototype -------------------------------------------------------------------------------

JsValue g_emitter_ctor;
JsValue g_emitter_proto;
JsValue g_server_proto;

// Runs when the server object is collected, and frees the record it owns.
void server_finalize(void* data) {
    QorServer* s = static_cast<QorServer*>(data);
    js_dispose_value(&s->listen_error);
    delete s;
}

const QorHostClass kServerClass = {"Server", server_finalize, nullptr, nullptr, nullptr};

QorServer* this_server() {
    QorServer* s = qor_server_of(qor_this());
    // qor_throw_type_error leaves this function, so callers get a non-null server.
    if (!s) qor_throw_type_error("Illegal invocation");
    return s;
}

JsValue m_listen(int argc, JsValue* argv) {
    QorServer* s = this_server();
    ListenArgs a = listen_args(argc, argv);
    Hold port_v(a.port);
    // The second-listen check and the port check both throw before any 'listening' callback is
    // added.
    if (s->listener)
        qor_node_throw(QOR_ERROR, "ERR_SERVER_ALREADY_LISTEN",
                       "Listen method has been called more than once without closing.");
    int port = port_of(port_v.v);
    qor_uv_listen(s->obj, "listening", a.cb, true);
    start_listening(s, a, port);
    return js_clone_value(qor_this());
}

JsValue not_running_listener(int, JsValue*) {
    // The wrapped user callback is read from a hidden property of this native function.
    Hold cb(qor_get(qor_callee(), "__qor_cb"));
    JsValue err = qor_node_error(QOR_ERROR, "ERR_SERVER_NOT_RUNNING", "Server is not running.");
    Hold e(err);
    return qor_call(cb.v, JsValue(), 1, &e.v);
}

JsValue m_close(int argc, JsValue* argv) {
    QorServer* s = this_server();
    JsValue cb = qor_node_arg(argc, argv, 0);
    // With no listener, the callback is wrapped so it receives ERR_SERVER_NOT_RUNNING when 'close'
    // is emitted.
    if (qor_is_callable(cb) && !s->listener) {
        // the callback hears that the server was not running, once 'close' comes
        Hold listener(js_native_fn(not_running_listener, "close", 0));
        qor_define_cstr(listener.v, "__qor_cb", js_clone_value(cb), QOR_PROP_HIDDEN);
        qor_uv_listen(s->obj, "close", listener.v, true);
    } else {
        qor_uv_listen(s->obj, "close", cb, true);
    }
    s->closing = true;
    close_listener(s);
    // A server with no listener and no connections schedules 'close' right away. Otherwise the
    // last on_conn_closed does it.
    maybe_server_closed(s);
    return js_clone_value(qor_this());
}

JsValue m_address(int, JsValue*) {
    QorServer* s = this_server();
    if (!s->listener) return JS_NULL();
    sockaddr_storage addr;
    int len = sizeof addr;
    // Reports the address actually bound, so listen(0) shows the port the system chose.
    if (uv_tcp_getsockname(&s->listener->tcp, (sockaddr*)&addr, &len) != 0) return JS_NULL();
    int port = 0;
    std::string host = address_text(&addr, &port);
    JsValue o = qor_obj_new();
    qor_node_set_str(o, "address", host);
    qor_node_set_str(o, "family", addr.ss_family == AF_INET6 ? "IPv6" : "IPv4");
    qor_node_set_num(o, "port", port);
    return o;
}

JsValue m_ref(int, JsValue*) {
    QorServer* s = this_server();
    // Affects only the current listener handle; a later listen() creates a fresh, referenced
    // handle.
    if (s->listener) uv_ref((uv_handle_t*)&s->listener->tcp);
    return js_clone_value(qor_this());
}

JsValue m_unref(int, JsValue*) {
    QorServer* s = this_server();
    if (s->listener) uv_unref((uv_handle_t*)&s->listener->tcp);
    return js_clone_value(qor_this());
}

JsValue get_listening(int, JsValue*) {
    QorServer* s = qor_server_of(qor_this());
    // Unlike the methods, this getter returns false for a non-server this instead of throwing.
    return JS_BOOL(s && s->listener);
}

// ---- the readable side ------------------------------------------------------------------------------------

struct ReadableClass {
    const QorHostClass* cls;
    QorReadable* (*of)(void*);
};
// Maps each registered host class to a function that finds its QorReadable; qor_readable_of
// searches it in order.
std::vector<ReadableClass> g_readable_classes;
// The queued byte count at which the connection stops reading.
const size_t kHighWater = 65536;

JsValue chunk_value(QorReadable* r, const char* data, size_t n) {
    if (r->has_encoding) return qor_bytes_decode((const uint8_t*)data, n, r->encoding);
    return qor_buffer_from_bytes(data, n);
}

// Emits queued chunks while the stream is flowing. When the queue is empty, it restarts socket
// reads below the high-water mark and emits 'end' once.
void readable_flow(JsValue obj) {
    QorReadable* r = qor_readable_of(obj);
    if (!r) return;
    r->flow_scheduled = false;
    while (r->flowing == 1 && !r->chunks.empty()) {
        Hold chunk(r->chunks.front());
        r->chunks.erase(r->chunks.begin());
        size_t n = chunk.v.tag == JS_STRING ? qor_str_length(chunk.v) : 0;
        if (chunk.v.tag != JS_STRING) qor_buffer_data(chunk.v, &n);
        // Buffered never goes below zero. A string chunk counts qor_str_length units, not bytes.
        r->buffered = n > r->buffered ? 0 : r->buffered - n;
        JsValue args[2] = {qor_str_utf8("data"), chunk.v};
        Hold type(args[0]);
        Hold res(qor_call_method(obj, "emit", 2, args));
        // emit runs user code, so the record is looked up again; a 'data' handler that pauses
        // stops the loop at the next check.
        r = qor_readable_of(obj);
        if (!r) return;
    }
    // Reading restarts only for an open connection that is not already reading and has less than
    // 64 KiB queued.
    if (r->flowing == 1 && r->conn && !r->conn->closing && !r->conn->reading && r->buffered < kHighWater)
        qor_conn_read_start(r->conn);
    if (r->flowing == 1 && r->ended && r->chunks.empty() && !r->end_emitted) {
        r->end_emitted = true;
        JsValue type = qor_str_utf8("end");
        Hold t(type);
        Hold res(qor_call_method(obj, "emit", 1, &type));
        if (r->on_end) r->on_end(obj);
    }
}

// Coalesces requests, so a drain already pending is not scheduled twice.
void schedule_flow(JsValue obj, QorReadable* r) {
    if (r->flow_scheduled) return;
    r->flow_scheduled = true;
    qor_uv_later(obj, readable_flow);
}

QorReadable* this_readable() {
    QorReadable* r = qor_readable_of(qor_this());
    if (!r) qor_throw_type_error("Illegal invocation");
    return r;
}

JsValue r_on(int argc, JsValue* argv) {
    QorReadable* r = this_readable();
    JsValue self = qor_this();
    Hold on(qor_get(g_emitter_proto, "on"));
    Hold res(qor_call(on.v, self, argc, argv));
    JsValue type = qor_node_arg(argc, argv, 0);
    // Adding a 'data' listener starts the flow unless pause() has set flowing to 0.
    if (type.tag == JS_STRING && qor_str_equals(type, "data") && r->flowing != 0) {
        r = qor_readable_of(self);
        if (r) qor_readable_resume(self, r);
    }
    return js_clone_value(self);
}

JsValue r_pause(int, JsValue*) {
    this_readable()->flowing = 0;
    return js_clone_value(qor_this());
}

JsValue r_resume(int, JsValue*) {
    qor_readable_resume(qor_this(), this_readable());
    return js_clone_value(qor_this());
}

JsValue r_is_paused(int, JsValue*) { return JS_BOOL(this_readable()->flowing == 0); }

JsValue r_set_encoding(int argc, JsValue* argv) {
    QorReadable* r = this_readable();
    r->encoding = qor_encoding_checked(qor_node_arg(argc, argv, 0));
    r->has_encoding = true;
    // what waits already becomes text too
    for (JsValue& c : r->chunks) {
        if (c.tag == JS_STRING) continue;
        size_t n = 0;
        uint8_t* p = qor_buffer_data(c, &n);
        JsValue s = qor_bytes_decode(p, n, r->encoding);
        js_dispose_value(&c);
        c = s;
    }
    return js_clone_value(qor_this());
}

} // namespace

// ---- exported --------------------------------------------------------------------------------------------

void qor_uv_emit(JsValue obj, const char* type, int argc, JsValue* argv) {
    JsValue args[4];
    args[0] = qor_str_utf8(type, std::strlen(type));
    for (int i = 0; i < argc && i < 3; ++i) args[i + 1] = argv[i];
    Hold t(args[0]);
    Hold emit(qor_get(obj, "emit"));
    qor_loop_call(emit.v, obj, (argc < 3 ? argc : 3) + 1, args);
}

// Emits a final event, then drops every listener. An exception from removeAllListeners is reported
// as uncaught, not passed on.
void qor_uv_emit_last(JsValue obj, const char* type, int argc, JsValue* argv) {
    qor_uv_emit(obj, type, argc, argv);
    try {
        Hold r(qor_call_method(obj, "removeAllListeners", 0, nullptr));
    } catch (...) {
        qor_loop_uncaught();
    }
}

void qor_uv_emit_later(JsValue obj, const char* type, int argc, JsValue* argv) {
    call_later(JsValue(), obj, qor_str_utf8(type, std::strlen(type)), argc, argv);
}

void qor_uv_call_later(JsValue fn, JsValue this_val, int argc, JsValue* argv) {
    call_later(fn, this_val, JsValue(), argc, argv);
}

// Both the 'error' event and the callback are deferred until after the current call. Both receive
// the same ERR_STREAM_WRITE_AFTER_END error.
void qor_uv_write_after_end(JsValue self, JsValue cb) {
    Hold err(qor_node_error(QOR_ERROR, "ERR_STREAM_WRITE_AFTER_END", "write after end"));
    qor_uv_emit_later(self, "error", 1, &err.v);
    if (qor_is_callable(cb)) qor_uv_call_later(cb, self, 1, &err.v);
}

void qor_uv_later(JsValue obj, void (*fn)(JsValue obj)) {
    qor_loop_defer(run_later_fn, new LaterFn{js_clone_value(obj), fn});
}

void qor_uv_listen(JsValue obj, const char* type, JsValue fn, bool once) {
    if (!qor_is_callable(fn)) return;
    JsValue args[2] = {qor_str_utf8(type, std::strlen(type)), fn};
    Hold t(args[0]);
    Hold r(qor_call_method(obj, once ? "once" : "on", 2, args));
}

// Looks directly at the emitter's _events table and counts any entry for type as a listener.
bool qor_uv_has_listeners(JsValue obj, const char* type) {
    Hold events(qor_get(obj, "_events"));
    if (!qor_is_object(events.v)) return false;
    Hold l(qor_get(events.v, type));
    return l.v.tag != JS_UNDEFINED;
}

JsValue qor_uv_error(int status, const char* syscall, const std::string& address, int port) {
    std::string code = uv_err_name(status);
    std::string message = std::string(syscall) + " " + code + ": " + uv_strerror(status);
    if (!address.empty()) message += " " + address + (port >= 0 ? ":" + std::to_string(port) : std::string());
    JsValue e = qor_error_new(QOR_ERROR, message);
    qor_set(e, "errno", JS_NUM((double)status));
    qor_set(e, "code", qor_str_utf8(code));
    qor_set(e, "syscall", qor_str_utf8(syscall, std::strlen(syscall)));
    if (!address.empty()) qor_set(e, "address", qor_str_utf8(address));
    if (port >= 0) qor_set(e, "port", JS_NUM(port));
    return e;
}

void qor_conn_read_start(QorConn* c) {
    // Does nothing when the connection is already reading, closing, or past EOF.
    if (c->reading || c->closing || c->eof) return;
    c->reading = true;
    uv_read_start((uv_stream_t*)&c->tcp, on_alloc, on_read);
}

void qor_conn_read_stop(QorConn* c) {
    if (!c->reading) return;
    c->reading = false;
    uv_read_stop((uv_stream_t*)&c->tcp);
}

// done may run synchronously or later from on_written, and the caller must accept both. After
// close, shut or end it gets UV_ECANCELED at once, and empty data completes with 0 without
// touching the socket.
void qor_conn_write(QorConn* c, std::string data, void (*done)(void*, int), void* ctx) {
    if (c->closing || c->shut || c->ending) {
        if (done) done(ctx, UV_ECANCELED);
        return;
    }
    if (data.empty()) {
        if (done) done(ctx, 0);
        return;
    }
    WriteReq* w = new WriteReq();
    w->data = std::move(data);
    w->conn = c;
    w->done = done;
    w->ctx = ctx;
    w->req.data = w;
    uv_buf_t buf = uv_buf_init(&w->data[0], (unsigned)w->data.size());
    // Counts every byte queued for writing; nothing in this code lowers it.
    c->bytes_queued += w->data.size();
    int r = uv_write(&w->req, (uv_stream_t*)&c->tcp, &buf, 1, on_written);
    // A write libuv refuses to queue is reported to done, and then the connection is closed.
    if (r != 0) {
        if (done) done(ctx, r);
        delete w;
        qor_conn_close(c);
        return;
    }
    c->writes++;
}

// Half-closes the connection. libuv sends the FIN after the writes already queued, and the ending
// flag refuses any later write.
void qor_conn_end(QorConn* c) {
    if (c->ending || c->closing) return;
    c->ending = true;
    uv_shutdown_t* req = new uv_shutdown_t();
    req->data = c;
    if (uv_shutdown(req, (uv_stream_t*)&c->tcp, on_shutdown) != 0) {
        delete req;
        qor_conn_close(c);
    }
}

void qor_conn_close(QorConn* c) {
    if (c->closing) return;
    c->closing = true;
    // uv_close stops reading, so the flag is cleared to match and read_start will not be called
    // again.
    c->reading = false;
    uv_close((uv_handle_t*)&c->tcp, on_conn_closed);
}

// On failure, address and family are empty and port is 0.
void qor_conn_address(QorConn* c, bool peer, std::string* address, std::string* family, int* port) {
    sockaddr_storage addr;
    std::memset(&addr, 0, sizeof addr);
    int len = sizeof addr;
    int r = peer ? uv_tcp_getpeername(&c->tcp, (sockaddr*)&addr, &len)
                 : uv_tcp_getsockname(&c->tcp, (sockaddr*)&addr, &len);
    *port = 0;
    if (r != 0) {
        address->clear();
        family->clear();
        return;
    }
    *address = address_text(&addr, port);
    *family = addr.ss_family == AF_INET6 ? "IPv6" : "IPv4";
}

QorConn* qor_conn_list() { return g_conns; }

// Creates a constructor and links it to proto both ways; proto.constructor is hidden.
JsValue qor_uv_server_class(const char* name, JsNativeFn fn, JsValue proto) {
    JsValue unused;
    JsValue ctor = qor_node_class(name, fn, 2, &unused);
    qor_set(ctor, "prototype", js_clone_value(proto));
    qor_define_cstr(proto, "constructor", js_clone_value(ctor), QOR_PROP_HIDDEN);
    return ctor;
}

// Moves a callback to the cb slot. write(chunk, cb) takes it from the encoding slot, and end(cb)
// takes it from the chunk slot, leaving no chunk.
QorWriteArgs qor_write_args(int argc, JsValue* argv, bool for_end) {
    QorWriteArgs a{qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1), qor_node_arg(argc, argv, 2)};
    if (for_end && qor_is_callable(a.chunk)) {
        a.cb = a.chunk;
        a.chunk = JsValue();
    } else if (qor_is_callable(a.encoding)) {
        a.cb = a.encoding;
        a.encoding = JsValue();
    }
    return a;
}

std::string qor_uv_chunk_bytes(JsValue chunk, JsValue encoding) {
    // Strings are encoded with the given encoding, which is checked and may throw.
    if (chunk.tag == JS_STRING) return qor_bytes_encode(chunk, qor_encoding_checked(encoding));
    size_t n = 0;
    uint8_t* p = qor_buffer_data(chunk, &n);
    // A buffer with no data pointer still counts when it is a Buffer, and yields an empty string.
    if (p || qor_is_buffer(chunk)) return std::string(p ? (const char*)p : "", n);
    if (chunk.tag == JS_NULL)
        qor_node_throw(QOR_TYPE_ERROR, "ERR_STREAM_NULL_VALUES", "May not write null values to stream");
    qor_node_throw_arg_type("chunk", "of type string or an instance of Buffer or Uint8Array", chunk);
}

QorServer* qor_server_of(JsValue obj) { return static_cast<QorServer*>(qor_host_data(obj, &kServerClass)); }

// Loads the events module once and keeps both the constructor and its prototype.
JsValue qor_uv_emitter_ctor() {
    if (g_emitter_ctor.tag == JS_UNDEFINED) {
        g_emitter_ctor = qor_node_keep(qor_node_module_events());
        g_emitter_proto = qor_node_keep(qor_get(g_emitter_ctor, "prototype"));
    }
    return g_emitter_ctor;
}

JsValue qor_uv_emitter_proto() {
    qor_uv_emitter_ctor();
    return g_emitter_proto;
}

JsValue qor_net_server_proto() {
    if (g_server_proto.tag == JS_UNDEFINED) {
        JsValue proto = qor_node_keep(qor_obj_new_proto(qor_uv_emitter_proto()));
        qor_define_method(proto, "listen", m_listen, 0);
        qor_define_method(proto, "close", m_close, 1);
        qor_define_method(proto, "address", m_address, 0);
        qor_define_method(proto, "ref", m_ref, 0);
        qor_define_method(proto, "unref", m_unref, 0);
        qor_define_accessor(proto, qor_atom("listening"), qor_native_function(get_listening, "get listening", 0),
                            JsValue(), QOR_PROP_CONFIGURABLE);
        g_server_proto = proto;
    }
    return g_server_proto;
}

JsValue qor_server_new(JsValue proto, bool http, void (*on_conn)(QorServer*, QorConn*)) {
    QorServer* s = new QorServer();
    s->http = http;
    s->on_connection = on_conn;
    JsValue obj = qor_host_object_new(&kServerClass, s, proto);
    s->obj = obj;
    // Runs the EventEmitter constructor on the new object so the emitter state exists before any
    // listen or on call.
    Hold r(qor_call(qor_uv_emitter_ctor(), obj, 0, nullptr));
    return obj;
}

void qor_readable_register(const QorHostClass* cls, QorReadable* (*of)(void*)) {
    g_readable_classes.push_back(ReadableClass{cls, of});
}

// Returns null for objects that are not host objects or whose class was never registered.
QorReadable* qor_readable_of(JsValue obj) {
    const QorHostClass* cls = qor_host_class(obj);
    if (!cls) return nullptr;
    for (const ReadableClass& rc : g_readable_classes)
        if (rc.cls == cls) return rc.of(qor_host_data(obj, cls));
    return nullptr;
}

void qor_readable_push(JsValue obj, QorReadable* r, const char* data, size_t n) {
    if (n == 0 || r->discard) return;
    // If the stream is flowing with nothing queued or scheduled, the chunk is emitted at once;
    // otherwise it is queued behind the others so order is kept.
    if (r->flowing == 1 && r->chunks.empty() && !r->flow_scheduled) {
        JsValue args[2] = {qor_str_utf8("data"), chunk_value(r, data, n)};
        Hold type(args[0]);
        Hold chunk(args[1]);
        Hold emit(qor_get(obj, "emit"));
        qor_loop_call(emit.v, obj, 2, args);
        return;
    }
    r->chunks.push_back(chunk_value(r, data, n));
    r->buffered += n;
    // Past the high-water mark the socket stops reading, and readable_flow starts it again once
    // the queue drains.
    if (r->buffered >= kHighWater && r->conn) qor_conn_read_stop(r->conn);
}

void qor_readable_finish(JsValue obj, QorReadable* r) {
    r->ended = true;
    // The connection is dropped so a later drain cannot restart reads on a socket that has ended.
    r->conn = nullptr;
    if (r->flowing == 1) schedule_flow(obj, r);
}

void qor_readable_resume(JsValue obj, QorReadable* r) {
    r->flowing = 1;
    schedule_flow(obj, r);
}

void qor_readable_clear(QorReadable* r) {
    qor_values_release(r->chunks);
    r->buffered = 0;
}

// Loads the emitter prototype first, because r_on calls its on method.
void qor_readable_methods(JsValue proto) {
    qor_uv_emitter_ctor();
    qor_define_method(proto, "on", r_on, 2);
    qor_define_method(proto, "addListener", r_on, 2);
    qor_define_method(proto, "pause", r_pause, 0);
    qor_define_method(proto, "resume", r_resume, 0);
    qor_define_method(proto, "isPaused", r_is_paused, 0);
    qor_define_method(proto, "setEncoding", r_set_encoding, 1);
}
