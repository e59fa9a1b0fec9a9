// Shared parts of the servers that run on the event loop: listening servers, accepted connections, and
// the readable side of sockets and requests (the little of Node's streams that servers need).
#pragma once

#include "../node/node_internal.h"
#include "../qor_loop.h"

#include <string>

JsValue qor_uv_module_http();
JsValue qor_uv_module_net();

// ---- emitting events --------------------------------------------------------------------------------------

// obj.emit(type, ...args) as a callback of the loop (an uncaught throw ends the program).
void qor_uv_emit(JsValue obj, const char* type, int argc = 0, JsValue* argv = nullptr);
// The last event of an object (a request's, a response's or a socket's 'close'): emitted, then every
// listener is dropped, so that listeners that refer back to the object (closures over it) cannot keep it
// alive for good, since the runtime does not collect reference cycles.
void qor_uv_emit_last(JsValue obj, const char* type, int argc = 0, JsValue* argv = nullptr);
// The same as qor_uv_emit, once the current callback has returned (as process.nextTick would run it); takes its own
// references to obj and the arguments.
void qor_uv_emit_later(JsValue obj, const char* type, int argc = 0, JsValue* argv = nullptr);
// fn.call(this_val, ...args) once the current callback has returned.
void qor_uv_call_later(JsValue fn, JsValue this_val, int argc = 0, JsValue* argv = nullptr);
// A write after end(): 'error' (ERR_STREAM_WRITE_AFTER_END) once the current callback has returned, and
// the write's callback gets the error too.
void qor_uv_write_after_end(JsValue self, JsValue cb);
// Runs fn(data) once the current callback has returned, holding a reference to obj meanwhile.
void qor_uv_later(JsValue obj, void (*fn)(JsValue obj));
bool qor_uv_has_listeners(JsValue obj, const char* type);
// obj.on(type, fn) or obj.once(type, fn) when fn is callable (a listener given with a call, such as
// listen()'s callback).
void qor_uv_listen(JsValue obj, const char* type, JsValue fn, bool once);
// An Error as libuv errors surface in Node: "<syscall> <CODE>: <message>[ <address>:<port>]" with code,
// errno and syscall (and address and port when given).
JsValue qor_uv_error(int status, const char* syscall, const std::string& address = std::string(), int port = -1);

// ---- connections ------------------------------------------------------------------------------------------

struct QorConn;
struct QorServer;

// What the owner of a connection (the http module, a net.Socket) does with its events.
struct QorConnOps {
    void (*on_data)(QorConn* c, const char* data, size_t n);
    void (*on_eof)(QorConn* c);
    void (*on_error)(QorConn* c, int status); // a read or write error; the connection closes next
    void (*on_close)(QorConn* c);             // the handle is closed; the connection is freed after it
    void (*on_expire)(QorConn* c);            // the deadline passed (null: the connection is closed)
};

struct QorConn {
    uv_tcp_t tcp;
    const QorConnOps* ops = nullptr;
    void* owner = nullptr;
    QorServer* server = nullptr;
    JsValue server_obj;            // owned: a connection keeps its server alive
    size_t writes = 0;             // writes queued and not yet done
    uint64_t bytes_queued = 0;     // every byte ever queued for writing
    bool reading = false;
    bool eof = false;              // the peer has ended its side
    bool ending = false;           // our side is shutting down
    bool shut = false;             // our side is shut down
    bool linger = false;           // after the shutdown, drop input until the peer ends, then close
    bool discarding = false;       // lingering now
    bool closing = false;
    double deadline = 0;           // loop time at which on_expire runs; 0: none
    QorConn* prev = nullptr;       // every open connection, for deadlines and closing servers
    QorConn* next = nullptr;
};

void qor_conn_read_start(QorConn* c);
void qor_conn_read_stop(QorConn* c);
// Queues bytes; done(ctx, status) runs once they are written (status < 0: they were not).
void qor_conn_write(QorConn* c, std::string data, void (*done)(void* ctx, int status) = nullptr, void* ctx = nullptr);
// Shuts our side down once the queued writes are done; the connection closes when the peer has ended
// too. With `linger` set, what the peer still sends is read and dropped meanwhile, for at most 2 s:
// closing with unread input would reset the connection, which can destroy the last reply in flight.
void qor_conn_end(QorConn* c);
void qor_conn_close(QorConn* c); // at once: queued writes are dropped
// The open connections (next: QorConn::next).
QorConn* qor_conn_list();
// The peer's or our own address as Node reports it.
void qor_conn_address(QorConn* c, bool peer, std::string* address, std::string* family, int* port);

// ---- servers ----------------------------------------------------------------------------------------------

struct QorServer {
    bool http = false;
    JsValue obj;                       // the server object, which owns this record (borrowed)
    struct QorListener* listener = nullptr;
    int connections = 0;
    bool closing = false;              // close() was called and 'close' is still to come
    JsValue listen_error;              // owned: the error 'error' reports after a failed listen()
    void (*on_connection)(QorServer* s, QorConn* c) = nullptr;
};

// The server of a server object, or null.
QorServer* qor_server_of(JsValue obj);
// Makes a server object with the given prototype (net.Server or http.Server).
JsValue qor_server_new(JsValue proto, bool http, void (*on_connection)(QorServer*, QorConn*));
// The prototype of net.Server (borrowed), which http.Server's prototype extends.
JsValue qor_net_server_proto();
// A constructor whose `prototype` is proto (fresh).
JsValue qor_uv_server_class(const char* name, JsNativeFn fn, JsValue proto);
// The bytes of a chunk that write() or end() got: a string in the given encoding, a Buffer or a
// Uint8Array (TypeError for anything else, as Node throws it).
std::string qor_uv_chunk_bytes(JsValue chunk, JsValue encoding);
// The (chunk, encoding, callback) arguments of write() and of end(), in the forms Node allows: a callback
// may stand for the encoding, and for end() also for the chunk. All borrowed.
struct QorWriteArgs {
    JsValue chunk;
    JsValue encoding;
    JsValue cb;
};
QorWriteArgs qor_write_args(int argc, JsValue* argv, bool for_end);
// The native data of `this` when it is of the host class, else TypeError "Illegal invocation".
template <class T>
T* qor_this_data(const QorHostClass* cls) {
    T* data = static_cast<T*>(qor_host_data(qor_this(), cls));
    if (!data) qor_throw_type_error("Illegal invocation");
    return data;
}
// The EventEmitter constructor (borrowed) and its prototype.
JsValue qor_uv_emitter_ctor();
JsValue qor_uv_emitter_proto();

// ---- the readable side --------------------------------------------------------------------------------------

// Chunks wait while nobody reads; a 'data' listener or resume() lets them flow; 'end' follows the last
// chunk once the source has ended.
struct QorReadable {
    std::vector<JsValue> chunks;   // owned
    size_t buffered = 0;           // bytes waiting
    int flowing = -1;              // -1: not yet decided, 0: paused, 1: flowing
    bool ended = false;            // no more chunks will come
    bool end_emitted = false;
    bool flow_scheduled = false;
    bool discard = false;          // chunks are dropped (a request nobody read, once answered)
    bool has_encoding = false;
    QorEncoding encoding = QOR_ENC_UTF8;
    QorConn* conn = nullptr;       // its reading pauses while too much waits
    void (*on_end)(JsValue obj) = nullptr; // after 'end' was emitted
};

// Host classes whose data holds a readable side, and how to find it.
void qor_readable_register(const QorHostClass* cls, QorReadable* (*of)(void* data));
// The finaliser and the readable-side accessor of a host class whose data is a T derived from QorReadable.
template <class T>
void qor_readable_finalize(void* data) {
    T* t = static_cast<T*>(data);
    qor_readable_clear(t);
    delete t;
}
template <class T>
QorReadable* qor_readable_cast(void* data) {
    return static_cast<T*>(data);
}
QorReadable* qor_readable_of(JsValue obj); // null for objects without one
void qor_readable_push(JsValue obj, QorReadable* r, const char* data, size_t n);
void qor_readable_finish(JsValue obj, QorReadable* r);
void qor_readable_resume(JsValue obj, QorReadable* r);
void qor_readable_clear(QorReadable* r);
// The methods every readable object has: on/addListener (a 'data' listener starts the flow), pause,
// resume, setEncoding, isPaused.
void qor_readable_methods(JsValue proto);
