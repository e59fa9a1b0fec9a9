// The web view and native windows of GUI builds on Linux, on WebKitGTK 4.1 and GTK 3.
//
// window.open(html, title, width, height) opens a top-level window of that size and title whose web view shows
// `html` as a page of the origin "zelm://app" (base URI "zelm://app/"). The runtime answers that scheme:
//
//   zelm://app/<path>                the file <path> of the embedded asset table (qor_embed_lookup) with its
//                                    MIME type, or 404
//   zelm://app/__bridge__/<command>  a URI-encoded JSON object whose "cmd" names the command: "ping" is
//                                    answered here (and pongs back through the "zelm-backend" event); any
//                                    other name goes to the program's AOT dispatcher with the command's JSON
//                                    text, and the function's result is the response text
//
// Only pages of the origin "zelm://app" reach the bridge: the web view must show such a page, and a request
// that carries an Origin or a Referer header must come from that origin (a frame of another origin inside the
// page sends one of the two). The program talks to its pages by firing the DOM event "zelm-backend"
// (qor_webview_send_to_pages).
//
// Main loop. GTK's main loop runs while windows are open: the first window.open of the main script runs it
// until every window is closed and then returns, so the program goes on and ends as it would without the
// window; a window opened from a callback joins the running loop. In programs built with libuv, the libuv
// loop of timers and servers is a source of GTK's loop (its backend fd polled, its timeout the source's
// timeout), and the event loop hands its own run over to GTK's loop, so timers, servers and windows are
// served together.
#include "../core/rt_internal.h"
#include "../node/qor_node_hooks.h"
#include "../qor_embed.h"
#include "../qor_webview.h"

#include <webkit2/webkit2.h>

#ifdef QOR_HAVE_UV
#include "../qor_loop.h"
#endif

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kOrigin = "zelm://app";
constexpr const char* kBaseUri = "zelm://app/";
constexpr const char* kBridgePrefix = "zelm://app/__bridge__/";
constexpr const char* kDefaultTitle = "Zelm App";
constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 600;
constexpr const char* kJsonMime = "application/json; charset=utf-8";
constexpr const char* kTextMime = "text/plain; charset=utf-8";

struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;               // the page has finished loading
    std::vector<std::string> pending;  // scripts waiting for that
};

std::vector<Window*> g_windows;
bool g_gtk_ready = false;
int g_loop_depth = 0; // GTK's main loop is running when above 0

// ---- origin checks ------------------------------------------------------------------------------------------

// A URI of the origin "zelm://app": that text alone, or followed by a path.
bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    const size_t n = std::strlen(kOrigin);
    return std::strncmp(uri, kOrigin, n) == 0 && (uri[n] == '\0' || uri[n] == '/');
}

bool page_is_app(WebKitWebView* view) { return view != nullptr && is_app_uri(webkit_web_view_get_uri(view)); }

// The web view shows a page of the app, and the request names no other origin as its sender.
bool request_from_app(WebKitURISchemeRequest* request) {
    if (!page_is_app(webkit_uri_scheme_request_get_web_view(request))) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return true;
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin != nullptr && std::strcmp(origin, kOrigin) != 0) return false;
    const char* referer = soup_message_headers_get_one(headers, "Referer");
    return referer == nullptr || is_app_uri(referer);
}

// ---- responses ----------------------------------------------------------------------------------------------

// Answers with `bytes` (adopted), the status and the MIME type, which is also sent as the Content-Type header.
void respond_bytes(WebKitURISchemeRequest* request, guint status, const char* mime, GBytes* bytes) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime);
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void respond_text(WebKitURISchemeRequest* request, guint status, const char* mime, const std::string& text) {
    respond_bytes(request, status, mime, g_bytes_new(text.data(), text.size()));
}

// ---- events into the pages ----------------------------------------------------------------------------------

void run_in_page(Window* w, const std::string& script) {
    if (!page_is_app(w->view)) return;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), (gssize)script.size(), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// Fires "zelm-backend" with `detail_json` (a JSON object text) in every page of the app.
void fire_backend_event(const std::string& detail_json) {
    const std::string script =
        "window.dispatchEvent(new CustomEvent('zelm-backend',{detail:" + detail_json + "}));";
    for (Window* w : g_windows) {
        if (w->loaded) {
            run_in_page(w, script);
        } else {
            w->pending.push_back(script);
        }
    }
}

std::string base64(const char* data, size_t len) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data), len);
    std::string text(encoded);
    g_free(encoded);
    return text;
}

// ---- the bridge ---------------------------------------------------------------------------------------------

struct BridgeReply {
    guint status = 200;
    const char* mime = kJsonMime;
    std::string text;
};

BridgeReply bridge_error(guint status, const std::string& message) {
    BridgeReply reply;
    reply.status = status;
    reply.mime = kTextMime;
    reply.text = message;
    return reply;
}

// Runs one command, given as its JSON text.
BridgeReply run_bridge_command(const std::string& json) {
    std::string cmd;
    try {
        QorHold text(qor_str_utf8(json));
        QorHold json_object(qor_get(qor_global_object(), "JSON"));
        QorHold command(qor_call_method(json_object.v, "parse", 1, &text.v));
        if (qor_is_object(command.v)) {
            QorHold name(qor_get(command.v, "cmd"));
            if (name.v.tag == JS_STRING) cmd = qor_str_to_utf8(name.v);
        }
    } catch (const std::exception& e) {
        return bridge_error(400, std::string("bad bridge command: ") + e.what());
    }
    if (cmd.empty()) return bridge_error(400, "bad bridge command: no \"cmd\" name");

    BridgeReply reply;
    if (cmd == "ping") {
        reply.text = "{\"cmd\":\"ping\",\"reply\":\"pong\"}";
        fire_backend_event("{\"cmd\":\"ping\",\"payloadB64\":\"" + base64("pong", 4) + "\"}");
        return reply;
    }
    QorAotDispatch dispatch = qor_hybrid_get_aot_dispatch();
    if (dispatch == nullptr) return bridge_error(501, "no AOT dispatcher for bridge command " + cmd);
    try {
        QorThisScope no_this(JsValue{});
        QorHold result(dispatch(cmd.c_str(), json.c_str()));
        if (result.v.tag == JS_STRING) reply.mime = kTextMime;
        reply.text = qor_webview_payload_text(result.v);
    } catch (const std::exception& e) {
        reply = bridge_error(500, e.what());
    }
    qor_loop_after_callback();
    qor_out_flush();
    return reply;
}

// ---- the zelm: scheme ---------------------------------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request) {
    gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    const unsigned char* data = nullptr;
    size_t len = 0;
    const char* mime = nullptr;
    const bool found = path != nullptr && qor_embed_lookup(path, &data, &len, &mime) == 1;
    g_free(path);
    if (!found) {
        respond_text(request, 404, kTextMime, "not found");
        return;
    }
    respond_bytes(request, 200, mime, g_bytes_new_static(data, len));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri)) {
        respond_text(request, 404, kTextMime, "not found");
        return;
    }
    const size_t prefix = std::strlen(kBridgePrefix);
    if (std::strncmp(uri, kBridgePrefix, prefix) != 0) {
        serve_asset(request);
        return;
    }
    if (!request_from_app(request)) {
        respond_text(request, 403, kTextMime, "forbidden: the bridge answers pages of zelm://app only");
        return;
    }
    gchar* json = g_uri_unescape_string(uri + prefix, nullptr);
    if (json == nullptr) {
        respond_text(request, 400, kTextMime, "bad bridge command: not URI-encoded text");
        return;
    }
    const BridgeReply reply = run_bridge_command(json);
    g_free(json);
    respond_text(request, reply.status, reply.mime, reply.text);
}

// ---- windows ------------------------------------------------------------------------------------------------

void ensure_gtk() {
    if (g_gtk_ready) return;
    if (!gtk_init_check(nullptr, nullptr)) {
        qor_throw(qor_error_new(QOR_ERROR, "window.open: cannot open a window: no display (DISPLAY is not set, "
                                           "or its server cannot be reached)"));
    }
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "zelm", on_scheme_request, nullptr,
                                           nullptr);
    g_gtk_ready = true;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    Window* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->loaded = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->loaded = true;
    std::vector<std::string> scripts;
    scripts.swap(w->pending);
    for (const std::string& script : scripts) run_in_page(w, script);
}

void keep_uv_alive(bool open);

void on_destroy(GtkWidget*, gpointer data) {
    Window* w = static_cast<Window*>(data);
    for (size_t i = 0; i < g_windows.size(); ++i) {
        if (g_windows[i] == w) {
            g_windows.erase(g_windows.begin() + (long)i);
            break;
        }
    }
    delete w;
    if (g_windows.empty()) keep_uv_alive(false);
}

// A window size from a script value: the default when it is not a number of at least 1.
int dimension(JsValue v, int fallback) {
    if (v.tag == JS_UNDEFINED) return fallback;
    const double d = qor_to_number(v);
    if (!(d >= 1)) return fallback;
    return d > 32767 ? 32767 : (int)d;
}

void open_window(const std::string& html, const std::string& title, int width, int height) {
    Window* w = new Window;
    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), width, height);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect_swapped(w->view, "close", G_CALLBACK(gtk_widget_destroy), w->window); // window.close()
    g_windows.push_back(w);
    keep_uv_alive(true);
    webkit_web_view_load_html(w->view, html.c_str(), kBaseUri);
    gtk_widget_show_all(w->window);
}

// ---- the main loop ------------------------------------------------------------------------------------------

void attach_uv_source();

// Runs GTK's main loop while `go_on` says so.
void run_main_loop(bool (*go_on)()) {
    attach_uv_source();
    ++g_loop_depth;
    while (go_on()) g_main_context_iteration(nullptr, TRUE);
    --g_loop_depth;
    qor_out_flush();
}

bool windows_open() { return !g_windows.empty(); }

#ifdef QOR_HAVE_UV

uv_loop_t* uv() { return qor_uv_loop(); }

// While a window is open, this referenced handle keeps the libuv loop alive, so that its timeout stays
// meaningful and unreferenced timers still fire.
uv_async_t g_keep_alive;
bool g_uv_attached = false;

struct UvSource {
    GSource base;
    gpointer fd_tag;
};

// libuv answers 0 when nothing is referenced in it; it has nothing to run then.
int uv_timeout() {
    uv_loop_t* loop = uv();
    if (!uv_loop_alive(loop)) return -1;
    uv_update_time(loop);
    return uv_backend_timeout(loop);
}

// GTK's loop calls this before it waits: what the callbacks since the last wait printed goes out first, as
// libuv's own prepare handle does when libuv waits.
gboolean uv_source_prepare(GSource*, gint* timeout) {
    qor_out_flush();
    *timeout = uv_timeout();
    return *timeout == 0;
}

gboolean uv_source_check(GSource* source) {
    UvSource* s = reinterpret_cast<UvSource*>(source);
    if (g_source_query_unix_fd(source, s->fd_tag) & G_IO_IN) return TRUE;
    return uv_timeout() == 0;
}

gboolean uv_source_dispatch(GSource*, GSourceFunc, gpointer) {
    uv_run(uv(), UV_RUN_NOWAIT);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_uv_source_funcs = {uv_source_prepare, uv_source_check, uv_source_dispatch, nullptr, nullptr, nullptr};

void attach_uv_source() {
    if (g_uv_attached) return;
    g_uv_attached = true;
    uv_async_init(uv(), &g_keep_alive, [](uv_async_t*) {});
    keep_uv_alive(windows_open());
    GSource* source = g_source_new(&g_uv_source_funcs, sizeof(UvSource));
    UvSource* s = reinterpret_cast<UvSource*>(source);
    s->fd_tag = g_source_add_unix_fd(source, uv_backend_fd(uv()), G_IO_IN);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void keep_uv_alive(bool open) {
    if (!g_uv_attached) return;
    if (open) {
        uv_ref(reinterpret_cast<uv_handle_t*>(&g_keep_alive));
    } else {
        uv_unref(reinterpret_cast<uv_handle_t*>(&g_keep_alive));
    }
}

// The event loop's run: windows and the libuv loop together, until neither has anything left.
void run_until_idle() {
    run_main_loop([] { return windows_open() || uv_loop_alive(uv()); });
}

struct RegisterMainLoop {
    RegisterMainLoop() { qor_set_main_loop(run_until_idle); }
} g_register_main_loop;

#else

void attach_uv_source() {}
void keep_uv_alive(bool) {}

#endif

} // namespace

std::string qor_webview_payload_text(JsValue v) {
    if (v.tag == JS_STRING) return qor_str_to_utf8(v);
    if (v.tag == JS_UNDEFINED) return std::string();
    QorHold json_object(qor_get(qor_global_object(), "JSON"));
    QorHold json(qor_call_method(json_object.v, "stringify", 1, &v));
    return json.v.tag == JS_STRING ? qor_str_to_utf8(json.v) : qor_to_utf8(v);
}

void qor_webview_send_to_pages(const char* payload, size_t len) {
    fire_backend_event("{\"payloadB64\":\"" + base64(payload, len) + "\"}");
}

JsValue js_window_open(JsValue html, JsValue title, JsValue width, JsValue height) {
    ensure_gtk();
    const std::string page = html.tag == JS_UNDEFINED ? std::string() : qor_to_utf8(html);
    const std::string name = title.tag == JS_UNDEFINED ? std::string(kDefaultTitle) : qor_to_utf8(title);
    open_window(page, name, dimension(width, kDefaultWidth), dimension(height, kDefaultHeight));
    if (g_loop_depth == 0) {
        qor_loop_after_callback(); // what the main script deferred so far runs with the window up
        run_main_loop(windows_open);
    }
    return JS_UNDEFINED();
}
