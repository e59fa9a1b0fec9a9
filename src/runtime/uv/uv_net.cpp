// The net module: net.createServer and the sockets of its connections ('data', 'end', 'close', 'error';
// write, end, destroy, pause, resume, setEncoding). As in Node, a socket whose peer has ended ends its own
// side too (allowHalfOpen is false), and 'close' follows once both sides are done.
#include "uv_internal.h"

#include <cstring>

namespace {

using Hold = QorHold;

// Connection state on top of the readable side. Its `ended` (end() was called) hides
// QorReadable::ended (the peer's data is done): Socket code reads this one, while the
// qor_readable_* functions, given a QorReadable*, see the inherited one.
struct Socket : QorReadable {
    // Cleared by on_close, so later writes are cancelled, and setNoDelay, setKeepAlive, address,
    // ref and unref do nothing.
    QorConn* c = nullptr;  // null once the connection is closed
    JsValue obj;           // the socket object (borrowed; the connection holds a reference while open)
    bool ended = false;    // end() was called
    bool had_error = false;
    bool destroyed = false;
};

JsValue g_socket_proto;
JsValue g_module;

// The finaliser drops the buffered chunks and then deletes the Socket.
const QorHostClass kSocketClass = {"Socket", qor_readable_finalize<Socket>, nullptr, nullptr, nullptr};

// Null for any value that is not a Socket object, while this_socket throws "Illegal invocation"
// instead.
Socket* socket_of(JsValue v) { return static_cast<Socket*>(qor_host_data(v, &kSocketClass)); }

Socket* this_socket() { return qor_this_data<Socket>(&kSocketClass); }

// ---- connection events ------------------------------------------------------------------------------------

void end_socket(Socket* s);

// The readable side's on_end hook, run after 'end' was emitted. If the script already called
// end(), our side is not ended a second time.
void on_socket_end(JsValue obj) {
    // allowHalfOpen is false: the peer's end ends our side too
    Socket* s = socket_of(obj);
    if (s && !s->ended) end_socket(s);
}

void on_data(QorConn* c, const char* data, size_t n) {
    Socket* s = static_cast<Socket*>(c->owner);
    qor_readable_push(s->obj, s, data, n);
}

// Finishing the readable side leads to 'end' once the buffered chunks are read, and then
// on_socket_end.
void on_eof(QorConn* c) {
    Socket* s = static_cast<Socket*>(c->owner);
    qor_readable_finish(s->obj, s);
}

// EPIPE and ECANCELED come from writing, anything else from reading. had_error makes the later
// 'close' report true.
void on_error(QorConn* c, int status) {
    Socket* s = static_cast<Socket*>(c->owner);
    s->had_error = true;
    Hold err(qor_uv_error(status, status == UV_EPIPE || status == UV_ECANCELED ? "write" : "read"));
    qor_uv_emit_later(s->obj, "error", 1, &err.v);
}

// A socket already finalised reports false. emit_last drops every listener afterwards.
void emit_close(JsValue obj) {
    Socket* s = socket_of(obj);
    JsValue had_error = JS_BOOL(s && s->had_error);
    qor_uv_emit_last(obj, "close", 1, &had_error);
}

// Clears both connection pointers before anything else, because the connection is freed after this
// callback. qor_uv_later holds its own reference, so the connection's reference can be disposed of
// here while 'close' is still pending.
void on_close(QorConn* c) {
    Socket* s = static_cast<Socket*>(c->owner);
    JsValue obj = s->obj;
    s->c = nullptr;
    s->destroyed = true;
    s->conn = nullptr;
    qor_uv_later(obj, emit_close);
    js_dispose_value(&obj); // the reference the connection held
}

// No on_expire, so a passed deadline just closes the connection.
const QorConnOps kSocketOps = {on_data, on_eof, on_error, on_close, nullptr};

// The EventEmitter constructor runs on the new object before any event is emitted. Reading starts
// before 'connection', so data that arrives before a 'data' listener or resume() waits in the
// readable buffer.
void on_connection(QorServer* server, QorConn* c) {
    Socket* s = new Socket();
    s->c = c;
    s->conn = c;
    s->on_end = on_socket_end;
    JsValue obj = qor_host_object_new(&kSocketClass, s, g_socket_proto);
    Hold init(qor_call(qor_uv_emitter_ctor(), obj, 0, nullptr));
    s->obj = obj; // the connection's reference, given up in on_close
    c->owner = s;
    c->ops = &kSocketOps;
    std::string address, family;
    int port = 0;
    qor_conn_address(c, true, &address, &family, &port);
    qor_node_set_str(obj, "remoteAddress", address);
    qor_node_set_str(obj, "remoteFamily", family);
    qor_node_set_num(obj, "remotePort", port);
    qor_conn_address(c, false, &address, &family, &port);
    qor_node_set_str(obj, "localAddress", address);
    qor_node_set_num(obj, "localPort", port);
    qor_conn_read_start(c);
    qor_uv_emit(server->obj, "connection", 1, &obj);
}

// ---- writing -----------------------------------------------------------------------------------------------

struct WriteDone {
    JsValue socket; // owned
    JsValue cb;     // owned, may be undefined
};

// Takes over both references and frees the record before calling back, so a throwing callback
// leaks nothing. A cancelled write (status UV_ECANCELED) calls cb with no argument at all, not
// with an error.
void on_write_done(void* ctx, int status) {
    WriteDone* d = static_cast<WriteDone*>(ctx);
    Hold socket(d->socket);
    Hold cb(d->cb);
    delete d;
    if (qor_is_callable(cb.v)) {
        Hold err(status < 0 && status != UV_ECANCELED ? qor_uv_error(status, "write") : JsValue());
        qor_loop_call(cb.v, socket.v, err.v.tag == JS_UNDEFINED ? 0 : 1, &err.v);
    }
}

// The cloned references keep the socket and the callback alive until the write completes. Once the
// connection is gone, the callback is still run, with ECANCELED.
void queue_write(Socket* s, std::string bytes, JsValue cb) {
    WriteDone* d = new WriteDone{js_clone_value(s->obj), js_clone_value(cb)};
    if (!s->c) {
        on_write_done(d, UV_ECANCELED);
        return;
    }
    qor_conn_write(s->c, std::move(bytes), on_write_done, d);
}

void on_finish(JsValue obj) { qor_uv_emit(obj, "finish"); }

// `ended` is set even on a closed socket, so later writes report write-after-end. 'finish' is
// scheduled for when the current callback returns, not for when the queued writes are flushed.
void end_socket(Socket* s) {
    s->ended = true;
    if (!s->c) return;
    qor_conn_end(s->c);
    qor_uv_later(s->obj, on_finish);
}

// The chunk is converted before the ended check, so a bad chunk throws a TypeError even after
// end(). The result is always true while open: there is no backpressure signal.
JsValue m_write(int argc, JsValue* argv) {
    Socket* s = this_socket();
    QorWriteArgs a = qor_write_args(argc, argv, false);
    std::string bytes = qor_uv_chunk_bytes(a.chunk, a.encoding);
    if (s->ended) {
        qor_uv_write_after_end(qor_this(), a.cb);
        return JS_BOOL(false);
    }
    queue_write(s, std::move(bytes), a.cb);
    return JS_BOOL(true);
}

// A second end() returns this without queueing the chunk or adding the callback. The callback
// becomes a once-listener for 'finish'.
JsValue m_end(int argc, JsValue* argv) {
    Socket* s = this_socket();
    QorWriteArgs a = qor_write_args(argc, argv, true);
    if (s->ended) return js_clone_value(qor_this());
    if (a.chunk.tag != JS_UNDEFINED && a.chunk.tag != JS_NULL)
        queue_write(s, qor_uv_chunk_bytes(a.chunk, a.encoding), JsValue());
    qor_uv_listen(qor_this(), "finish", a.cb, true);
    end_socket(s);
    return js_clone_value(qor_this());
}

// Acts only on the first destroy of an open socket. Only an object argument is treated as an
// error; anything else closes quietly.
JsValue m_destroy(int argc, JsValue* argv) {
    Socket* s = this_socket();
    JsValue err = qor_node_arg(argc, argv, 0);
    if (s->c && !s->destroyed) {
        s->destroyed = true;
        if (qor_is_object(err)) {
            s->had_error = true;
            qor_uv_emit_later(qor_this(), "error", 1, &err);
        }
        qor_conn_close(s->c);
    }
    return js_clone_value(qor_this());
}

JsValue m_set_no_delay(int argc, JsValue* argv) {
    Socket* s = this_socket();
    // With no argument, Nagle's algorithm is turned off, as Node's default true.
    if (s->c) uv_tcp_nodelay(&s->c->tcp, argc == 0 || js_truthy(argv[0]) ? 1 : 0);
    return js_clone_value(qor_this());
}

JsValue m_set_keep_alive(int argc, JsValue* argv) {
    Socket* s = this_socket();
    // The delay is in milliseconds and is truncated to whole seconds for libuv: 1500 becomes 1. A
    // missing or non-number delay gives 0.
    double delay = argc > 1 && argv[1].tag == JS_NUMBER ? argv[1].as.num : 0;
    if (s->c) uv_tcp_keepalive(&s->c->tcp, argc > 0 && js_truthy(argv[0]) ? 1 : 0, (unsigned)(delay / 1000));
    return js_clone_value(qor_this());
}

JsValue m_address(int, JsValue*) {
    Socket* s = this_socket();
    JsValue o = qor_obj_new();
    if (!s->c) return o;
    std::string address, family;
    int port = 0;
    qor_conn_address(s->c, false, &address, &family, &port);
    qor_node_set_str(o, "address", address);
    qor_node_set_str(o, "family", family);
    qor_node_set_num(o, "port", port);
    return o;
}

JsValue m_ref(int, JsValue*) {
    Socket* s = this_socket();
    if (s->c) uv_ref((uv_handle_t*)&s->c->tcp);
    return js_clone_value(qor_this());
}

JsValue m_unref(int, JsValue*) {
    Socket* s = this_socket();
    if (s->c) uv_unref((uv_handle_t*)&s->c->tcp);
    return js_clone_value(qor_this());
}

// Also true when `this` is not a Socket.
JsValue get_destroyed(int, JsValue*) {
    Socket* s = socket_of(qor_this());
    return JS_BOOL(!s || s->destroyed);
}

// ---- the module -----------------------------------------------------------------------------------------------

JsValue create_server(JsValue listener) {
    // qor_uv_listen adds the listener only when it is callable, so createServer() without one is
    // allowed.
    JsValue server = qor_server_new(qor_net_server_proto(), false, on_connection);
    qor_uv_listen(server, "connection", listener, false);
    return server;
}

JsValue f_create_server(int argc, JsValue* argv) {
    JsValue first = qor_node_arg(argc, argv, 0);
    // createServer([options][, connectionListener])
    return create_server(qor_is_callable(first) ? first : qor_node_arg(argc, argv, 1));
}

JsValue f_server(int argc, JsValue* argv) { return f_create_server(argc, argv); }

// Returns 4, 6 or 0, and 0 for any non-string. The 16-byte buffer fits an IPv6 address.
int ip_version(JsValue v) {
    if (v.tag != JS_STRING) return 0;
    std::string s = qor_str_to_utf8(v);
    unsigned char buf[16];
    if (uv_inet_pton(AF_INET, s.c_str(), buf) == 0) return 4;
    if (uv_inet_pton(AF_INET6, s.c_str(), buf) == 0) return 6;
    return 0;
}

JsValue f_is_ip(int argc, JsValue* argv) { return JS_NUM(ip_version(qor_node_arg(argc, argv, 0))); }
JsValue f_is_ipv4(int argc, JsValue* argv) { return JS_BOOL(ip_version(qor_node_arg(argc, argv, 0)) == 4); }
JsValue f_is_ipv6(int argc, JsValue* argv) { return JS_BOOL(ip_version(qor_node_arg(argc, argv, 0)) == 6); }

JsValue f_client_unsupported(int, JsValue*) { qor_node_unsupported("net client sockets"); }

} // namespace

JsValue qor_uv_module_net() {
    // Built once and kept for the program's life. Every call returns a new reference to the same
    // object.
    if (g_module.tag == JS_UNDEFINED) {
        g_module = qor_node_keep(qor_obj_new());
        JsValue proto;
        // Calling the Socket constructor throws, so Socket objects come only from accepted
        // connections. proto receives the class's prototype.
        JsValue socket_ctor = qor_node_keep(qor_node_class("Socket", f_client_unsupported, 1, &proto));
        qor_set_prototype(proto, qor_uv_emitter_proto());
        qor_readable_methods(proto);
        qor_define_method(proto, "write", m_write, 3);
        qor_define_method(proto, "end", m_end, 3);
        qor_define_method(proto, "destroy", m_destroy, 1);
        qor_define_method(proto, "setNoDelay", m_set_no_delay, 1);
        qor_define_method(proto, "setKeepAlive", m_set_keep_alive, 2);
        qor_define_method(proto, "address", m_address, 0);
        qor_define_method(proto, "ref", m_ref, 0);
        qor_define_method(proto, "unref", m_unref, 0);
        qor_define_accessor(proto, qor_atom("destroyed"), qor_native_function(get_destroyed, "get destroyed", 0),
                            JsValue(), QOR_PROP_CONFIGURABLE);
        g_socket_proto = proto;
        // Lets the readable methods on the prototype find the Socket's readable side.
        qor_readable_register(&kSocketClass, qor_readable_cast<Socket>);
        qor_node_method(g_module, "createServer", f_create_server, 2);
        qor_node_set(g_module, "Server", qor_uv_server_class("Server", f_server, qor_net_server_proto()));
        qor_node_set(g_module, "Socket", js_clone_value(socket_ctor));
        qor_node_method(g_module, "connect", f_client_unsupported, 0);
        qor_node_method(g_module, "createConnection", f_client_unsupported, 0);
        qor_node_method(g_module, "isIP", f_is_ip, 1);
        qor_node_method(g_module, "isIPv4", f_is_ipv4, 1);
        qor_node_method(g_module, "isIPv6", f_is_ipv6, 1);
    }
    return js_clone_value(g_module);
}
