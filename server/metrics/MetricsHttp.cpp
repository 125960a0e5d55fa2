/*
 * Answers scrapes with the recorder's last snapshot. Start launches civetweb with the recorder as
 * user data, HandleRequest then runs on civetweb's threads and formats a snapshot for each
 * accepted request, and Stop ends them. The recorder is held as a bare pointer, so it has to
 * outlive the running server.
 */
#include "metrics/MetricsHttp.h"

#include <arpa/inet.h>
#include <chrono>
#include <civetweb.h>
#include <cstring>
#include <mutex>

#include "log/Log.h"
#include "metrics/Exposition.h"
#include "metrics/Metrics.h"

namespace metrics {
namespace {

// Same clock and unit as publishedAt in Publish, so the two can be subtracted for the age.
int64_t SteadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every request ends here, so civetweb itself serves nothing (no files, no listings).
int HandleRequest(mg_connection* conn)
{
    const mg_request_info* info = mg_get_request_info(conn);
    const auto* recorder = static_cast<const Recorder*>(info->user_data);
    const char* method = info->request_method ? info->request_method : "";
    const char* uri = info->local_uri ? info->local_uri : "";
    if (std::strcmp(uri, "/metrics") != 0) {
        mg_send_http_error(conn, 404, "%s", "Not found\n");
        return 404;
    }
    const bool head = std::strcmp(method, "HEAD") == 0;
    if (!head && std::strcmp(method, "GET") != 0) {
        mg_send_http_error(conn, 405, "%s", "Only GET\n");
        return 405;
    }
    // The temporary pointer from Snapshot lives until this statement ends, so the figures stay
    // valid even if Publish replaces them meanwhile.
    const std::string body = FormatFigures(*recorder->Snapshot(), SteadySeconds());
    // HEAD gets the same headers, with the length of the body it leaves out.
    mg_send_http_ok(conn, "text/plain; version=0.0.4; charset=utf-8", static_cast<long long>(body.size()));
    if (!head)
        mg_write(conn, body.data(), body.size());
    return 200;
}

int LogCivetweb(const mg_connection*, const char* message)
{
    WriteLog(std::string("METRICS: ") + (message ? message : ""), 1);
    return 1; // not to stderr
}
} // namespace

bool ValidListenAddress(const std::string& text)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool TMetricsHttp::Start(const std::string& address, int port, const Recorder& recorder)
{
    // Without this a second Start would lose the running server's context.
    Stop();
    if (!ValidListenAddress(address) || port < 0 || port > 65535) {
        WriteLog("METRICS: cannot listen on " + address + " port " + std::to_string(port), 0);
        return false;
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { mg_init_library(0); });
    // Past the check only IPv6 text has a colon, and brackets set it apart from the port: ::1 with
    // 9100 gives [::1]:9100.
    const bool v6 = address.find(':') != std::string::npos;
    const std::string listen = (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    // One worker is plenty for a scraper every few seconds; a request that
    // stalls is cut after a few seconds, and no connection is kept open.
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", "2", "request_timeout_ms", "5000",
                             "enable_keep_alive", "no", "enable_directory_listing", "no", nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = HandleRequest;
    callbacks.log_message = LogCivetweb;
    ctx_ = mg_start(&callbacks, const_cast<Recorder*>(&recorder), options);
    if (!ctx_) {
        WriteLog("METRICS: cannot listen on " + listen, 0);
        return false;
    }
    mg_server_port ports[4]{};
    const int n = mg_get_server_ports(ctx_, 4, ports);
    // With port 0 this is where the chosen port becomes known.
    port_ = n > 0 ? ports[0].port : port;
    WriteLog("METRICS: serving /metrics on " + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port_), 0);
    return true;
}

void TMetricsHttp::Stop()
{
    if (!ctx_)
        return;
    // mg_stop waits for the worker threads, so no request reads the recorder afterwards.
    mg_stop(ctx_);
    ctx_ = nullptr;
    port_ = 0;
}
} // namespace metrics
