// The HTTP endpoint of the figures: civetweb on a thread (two, with its
// listener) of its own, serving GET /metrics from the recorder's published
// snapshot and 404 for everything else. It never touches the live figures,
// so a slow or hostile scraper cannot hold the network thread.
#pragma once

#include <string>

struct mg_context;

namespace metrics {
class Recorder;

// Whether text is an IPv4 or IPv6 address (no names: nothing is looked up).
bool ValidListenAddress(const std::string& text);

class TMetricsHttp {
public:
    TMetricsHttp() = default;
    ~TMetricsHttp() { Stop(); }
    TMetricsHttp(const TMetricsHttp&) = delete;
    TMetricsHttp& operator=(const TMetricsHttp&) = delete;

    // Listens on address:port (port 0 takes a free one, see Port). False,
    // logged, when it cannot listen; the exchange serves on without it.
    bool Start(const std::string& address, int port, const Recorder& recorder);
    void Stop();
    bool Running() const { return ctx_ != nullptr; }
    // The bound port (0 while stopped).
    int Port() const { return port_; }

private:
    mg_context* ctx_ = nullptr;
    int port_ = 0;
};
} // namespace metrics
