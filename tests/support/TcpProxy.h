// A TCP proxy on loopback between a program and its database, for the fault
// tests: it passes the bytes, holds them (a host that stops answering), holds
// only the answers (the request arrived, the reply never does) or cuts every
// connection. Held bytes flow again when the proxy passes once more.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class TcpProxy {
public:
    enum class Mode {
        Pass,            // both directions flow
        Hang,            // nothing flows; new connections are accepted and left waiting
        HoldReplies,     // requests reach the server, its answers wait
        HoldAfterCommit, // as Pass until a connection sends a COMMIT; its answers from then on wait
        Cut,             // every connection is closed, new ones at once too
    };

    // Listens on 127.0.0.1 (a free port) and forwards to targetHost:targetPort.
    TcpProxy(const std::string& targetHost, int targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    void SetMode(Mode mode) { mode_.store(mode); }
    Mode mode() const { return mode_.load(); }
    // Connections accepted so far.
    int Accepted() const { return accepted_.load(); }
    // Bytes passed from the clients to the server so far.
    long BytesUp() const { return bytesUp_.load(); }

private:
    void Run();

    std::string host_;
    int targetPort_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<long> bytesUp_{0};
    std::thread thread_;
};
