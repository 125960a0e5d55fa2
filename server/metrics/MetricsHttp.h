// The HTTP endpoint of the figures: one thread of its own polling every
// connection at once, serving GET /metrics from the recorder's published
// snapshot (HttpRequest.h says what else is answered). A connection costs
// nothing while it waits, so idle or slow clients delay no scrape; each is
// held only for a short deadline, and connections per address and overall
// are bounded, the oldest making room for a new one. It never touches the
// live figures, so a slow or hostile scraper cannot hold the network thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace metrics {
class Recorder;

struct HttpLimits {
    // From the accept until the request head is complete (then 408).
    int headMs = 2000;
    // From the accept until the reply is sent and the client has closed.
    int exchangeMs = 10000;
    // Connections open at once from one address, and in all.
    int perAddress = 4;
    int total = 256;
};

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
    bool Start(const std::string& address, int port, const Recorder& recorder, const HttpLimits& limits = {});
    void Stop();
    // GET /leader answers 200 while this says the server leads, 503 otherwise
    // (a check script's question); without it always 200. Set before Start.
    void SetLeaderQuery(std::function<bool()> leading) { leading_ = std::move(leading); }
    bool Running() const { return thread_.joinable(); }
    // The bound port (0 while stopped).
    int Port() const { return port_; }

private:
    std::function<bool()> leading_;
    std::thread thread_;
    int listener_ = -1;
    int wake_ = -1; // eventfd: Stop asks the thread to end
    int port_ = 0;
};
} // namespace metrics
