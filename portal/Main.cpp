// velto-portal [settings file]: the partners' web portal over HTTPS.
// Without an argument the settings are $VELTO_CONFIG_DIR/VeltoPortal.ini,
// else VeltoPortal.ini beside the executable.
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <unistd.h>

#include <QCoreApplication>
#include <civetweb.h>
#include <openssl/ssl.h>
#include <systemd/sd-daemon.h>

#include "portal/Http.h"
#include "portal/Pages.h"
#include "portal/PortalDb.h"
#include "portal/PortalLog.h"
#include "portal/PortalSettings.h"
#include "portal/Templates.h"

#ifndef VELTO_PORTAL_LIBDIR
// The second folder LoadTlsCompat tries, after the executable's own; a build may define another.
#define VELTO_PORTAL_LIBDIR "/usr/lib/velto-portal"
#endif
#ifndef VELTO_PORTAL_TEMPLATES
// Used when the settings name no template folder.
#define VELTO_PORTAL_TEMPLATES "/usr/share/velto-portal/templates"
#endif

namespace {
// Set from a signal handler, hence the volatile sig_atomic_t.
volatile std::sig_atomic_t g_stop = 0;
// Filled in main before the server starts, because InitSsl reads the certificate paths from it
// during mg_start.
PortalSettings g_settings;
std::unique_ptr<PortalState> g_state;

std::string ExeFolder()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    // readlink writes no terminating zero, so the length has to come from n.
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// civetweb's TLS on OpenSSL 3 (see TlsCompat.c); nothing when the loaded
// libssl already has the old name.
void LoadTlsCompat()
{
    // RTLD_GLOBAL makes the symbols visible to libraries loaded later, so this has to run before
    // mg_init_library. The handles stay open for the life of the process. A failure here is
    // silent.
    void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_GLOBAL);
    if (!ssl || dlsym(ssl, "SSL_get_peer_certificate"))
        return;
    for (const std::string& dir : {ExeFolder(), std::string(VELTO_PORTAL_LIBDIR)})
        if (dlopen((dir + "/libvelto-portal-tls.so").c_str(), RTLD_NOW | RTLD_GLOBAL))
            return;
}

// civetweb calls this while starting. Returning 1 tells it that the certificate is already set up,
// so the options in main name none; -1 makes the start fail.
int InitSsl(void* ctx, void*)
{
    SSL_CTX* c = static_cast<SSL_CTX*>(ctx);
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(c, g_settings.TlsCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(c, g_settings.TlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(c) != 1) {
        PortalLog("the certificate " + g_settings.TlsCert + " or its key " + g_settings.TlsKey + " can't be used");
        return -1;
    }
    return 1;
}

int LogMessage(const mg_connection*, const char* message)
{
    PortalLog(std::string("http: ") + message);
    // A nonzero result tells civetweb that the message has been dealt with, so it doesn't log it
    // again.
    return 1;
}

// For HEAD the Content-Length is still that of the full body, as GET would send it, but the body
// is left out.
void WriteReply(mg_connection* conn, const HttpReply& r, bool head)
{
    std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + mg_get_response_code_text(conn, r.status) + "\r\n";
    h += "Content-Type: " + r.type + "\r\n";
    h += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    h += "Content-Security-Policy: default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
         "frame-ancestors 'none'; base-uri 'none'\r\n";
    h += "X-Content-Type-Options: nosniff\r\n";
    h += "X-Frame-Options: DENY\r\n";
    h += "Referrer-Policy: no-referrer\r\n";
    h += "Strict-Transport-Security: max-age=31536000\r\n";
    h += "Cross-Origin-Opener-Policy: same-origin\r\n";
    h += "Connection: close\r\n";
    bool cache = false;
    for (const auto& [name, value] : r.headers) {
        h += name + ": " + value + "\r\n";
        // The comparison is case-sensitive: a page that wants its own caching must spell the name
        // exactly so, or no-store is added as well.
        cache = cache || name == "Cache-Control";
    }
    if (!cache)
        h += "Cache-Control: no-store\r\n";
    h += "\r\n";
    // One write: a second small one would wait for the peer's delayed
    // acknowledgement (Nagle), 40 ms on every reply.
    if (!head)
        h += r.body;
    mg_write(conn, h.data(), h.size());
}

HttpReply BadRequest()
{
    HttpReply r;
    r.status = 400;
    r.type = "text/plain; charset=utf-8";
    r.body = "Неверный запрос.\n";
    return r;
}

// Checks a request from the outside in: query, cookies, then a POST body, and calls HandleRequest
// only when all have parsed. The returned status is nonzero, which tells civetweb that the request
// is served; 0 would pass it on to civetweb's own file handling.
int Handle(mg_connection* conn, void*)
{
    const mg_request_info* info = mg_get_request_info(conn);
    HttpRequest req;
    req.method = info->request_method ? info->request_method : "";
    req.path = info->local_uri ? info->local_uri : "";
    req.remote = info->remote_addr;
    const bool head = req.method == "HEAD";
    const std::string query = info->query_string ? info->query_string : "";
    // The raw length is tested first, so overlong text is not parsed at all.
    if (query.size() > kMaxQuery || !ParseForm(query, req.query)) {
        WriteReply(conn, BadRequest(), head);
        return 400;
    }
    if (const char* cookie = mg_get_header(conn, "Cookie"))
        req.cookies = ParseCookies(std::string(cookie).substr(0, 4096));
    if (req.method == "POST") {
        const long long length = info->content_length;
        // civetweb gives -1 when the request states no length, so such a POST is refused. Testing
        // before the allocation keeps the buffer within kMaxBody.
        if (length < 0 || length > static_cast<long long>(kMaxBody)) {
            WriteReply(conn, BadRequest(), false);
            return 400;
        }
        std::string body(static_cast<size_t>(length), '\0');
        size_t got = 0;
        while (got < body.size()) {
            // mg_read may deliver less than asked for, so the loop goes on until the stated length
            // is reached. A closed connection or an error ends it early, and the short body is
            // refused below.
            const int n = mg_read(conn, body.data() + got, body.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != body.size() || !ParseForm(body, req.form)) {
            WriteReply(conn, BadRequest(), false);
            return 400;
        }
    }
    // The clock is read once here and handed in, so the request is handled against a single
    // moment.
    const HttpReply reply = HandleRequest(req, *g_state, static_cast<int64_t>(std::time(nullptr)));
    WriteReply(conn, reply, head);
    return reply.status;
}

// civetweb calls this on its own threads as they end, so ClosePortalDb runs in the thread that is
// finishing.
void ThreadStop(const mg_context*, int, void*) { ClosePortalDb(); }
} // namespace

int main(int argc, char** argv)
{
    // The Qt event loop is not run; main waits for a signal instead.
    QCoreApplication app(argc, argv);
    std::string path;
    if (argc > 1)
        path = argv[1];
    else if (const char* dir = std::getenv("VELTO_CONFIG_DIR"))
        path = std::string(dir) + "/" + kPortalSettingsFile;
    else
        path = ExeFolder() + "/" + kPortalSettingsFile;
    std::vector<std::string> lines;
    const bool loaded = LoadPortalSettings(path, g_settings, lines);
    // Logged before the result is tested, so that the messages also appear when loading failed.
    for (const std::string& line : lines)
        PortalLog(line);
    if (!loaded)
        return 1;
    if (g_settings.Templates.empty())
        g_settings.Templates = VELTO_PORTAL_TEMPLATES;
    if (!InitTemplates(g_settings.Templates)) {
        PortalLog("no templates in " + g_settings.Templates);
        return 1;
    }
    ConfigurePortalDb(g_settings);
    // Must exist before mg_start, since Handle dereferences it on the server's threads.
    g_state = std::make_unique<PortalState>(g_settings.SessionIdle);

    LoadTlsCompat();
    // The result holds the features that could be initialised, so the TLS bit is tested rather
    // than the whole value.
    if (!(mg_init_library(MG_FEATURES_SSL) & MG_FEATURES_SSL)) {
        PortalLog("TLS is not available in the HTTP library");
        return 1;
    }
    const bool v6 = g_settings.ListenAddr.find(':') != std::string::npos;
    // An IPv6 address needs brackets to set its colons apart from the port's: "::1" with port 8443
    // becomes "[::1]:8443s". The final s asks civetweb for TLS on that port.
    const std::string port = (v6 ? "[" + g_settings.ListenAddr + "]" : g_settings.ListenAddr) + ":" +
                             std::to_string(g_settings.ListenPort) + "s";
    const std::string threads = std::to_string(g_settings.Threads);
    // tcp_nodelay: the last segment of a reply larger than one would wait
    // for the browser's delayed acknowledgement (40 ms) otherwise. No keep-alive:
    // civetweb serves a connection on one request thread, and an idle kept-alive
    // one holds it, so that a few browsers that have just loaded a page would
    // keep every other partner waiting. A new connection costs a TLS handshake.
    const char* options[] = {"listening_ports",
                             port.c_str(),
                             "num_threads",
                             threads.c_str(),
                             "tcp_nodelay",
                             "1",
                             "request_timeout_ms",
                             "10000",
                             "enable_keep_alive",
                             "no",
                             "max_request_size",
                             "16384",
                             "ssl_protocol_version",
                             "4",
                             "decode_url",
                             "yes",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.init_ssl = InitSsl;
    callbacks.log_message = LogMessage;
    callbacks.connection_close = nullptr;
    callbacks.exit_thread = ThreadStop;
    mg_context* ctx = mg_start(&callbacks, nullptr, options);
    if (!ctx) {
        PortalLog("can't listen on " + port);
        mg_exit_library();
        return 1;
    }
    // Registered at the root, Handle receives every path.
    mg_set_request_handler(ctx, "/", Handle, nullptr);
    PortalLog("listening on https://" + (v6 ? "[" + g_settings.ListenAddr + "]" : g_settings.ListenAddr) + ":" +
              std::to_string(g_settings.ListenPort) + "/");
    // Sent only once the port is open, so that systemd starts dependent units no earlier. Without
    // a notification socket in the environment the call does nothing.
    sd_notify(0, "READY=1");

    struct sigaction sa {};
    // The handler only sets the flag, as little else is allowed in a signal handler; the shutdown
    // itself runs in main.
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    while (!g_stop)
        pause();
    sd_notify(0, "STOPPING=1");
    // Waits for the server's threads to end, so none of them still uses g_state when it is
    // destroyed after main.
    mg_stop(ctx);
    mg_exit_library();
    PortalLog("stopped");
    return 0;
}
