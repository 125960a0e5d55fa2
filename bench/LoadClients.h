// Many exchange connections driven by one thread: non-blocking sockets on one
// epoll set, the framing and the challenge login, and a nanosecond clock for
// open-loop schedules. Each received message goes to the handler with the
// time it was read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "wire/TlsChannel.h"

int64_t NowNs();

struct LoadConn {
    int fd = -1;
    int clientId = 0; // the client this connection logs in as
    bool loggedIn = false;
    int64_t connectNs = 0; // when the connect was started
    int64_t loginNs = 0;   // when the login reply arrived
    int64_t readNs = 0;    // when the unread bytes of inbox were read
    int64_t firstReadNs = 0; // when the first bytes (the greeting) arrived
    std::string inbox;
    std::string outbox;
    std::shared_ptr<velto::TTlsChannel> tls; // on a TLS port
    uint64_t userCount = 0;                  // free for the scenario
};

class TLoadClients {
public:
    using Handler = std::function<void(size_t conn, const Json::Value& message, int64_t nowNs)>;
    // Looks at a message's text before it is parsed; false skips it. The generator
    // shares the machine with the server, and parsing every push it does not need
    // would take CPU time from the server it measures.
    using Filter = std::function<bool(size_t conn, std::string_view text)>;

    TLoadClients(std::string host, int port, std::string passwordPrefix);
    ~TLoadClients();

    // The connections opened afterwards speak TLS with this context.
    void UseTls(std::shared_ptr<SSL_CTX> context) { tlsContext_ = std::move(context); }
    // Source addresses of the connections opened afterwards start at the n-th
    // (SpreadSource.h): generators side by side keep their peers apart.
    void SpreadFrom(unsigned n) { spreadFrom_ = n; }
    // Starts a connection per client id; each logs in when greeted.
    void Open(const std::vector<int>& clientIds);
    // Serves the sockets until deadlineNs (absolute) or until `done` says so.
    void Run(int64_t deadlineNs, const std::function<bool()>& done);
    void Send(size_t conn, const std::string& json);
    void OnMessage(Handler h) { handler_ = std::move(h); }
    void SkipUnless(Filter f) { filter_ = std::move(f); }

    std::vector<LoadConn>& conns() { return conns_; }
    size_t loggedIn() const { return loggedIn_; }
    size_t failed() const { return failed_; }

private:
    bool Receive(size_t i, int64_t nowNs);
    void Parse(size_t i);
    void Writable(size_t i);
    void Fail(size_t i);
    void Flush(size_t i);
    void WatchOut(size_t i, bool out);
    // Drives a TLS handshake; true once it is done.
    bool Handshake(size_t i);

    std::string host_;
    int port_;
    std::string passwordPrefix_;
    int epollFd_ = -1;
    std::vector<LoadConn> conns_;
    size_t loggedIn_ = 0, failed_ = 0;
    Handler handler_;
    Filter filter_;
    std::shared_ptr<SSL_CTX> tlsContext_;
    unsigned spreadFrom_ = 0;
};

// The whole number after the last `key` (for example "\"reason\":") in a
// compact JSON text, or `absent` when the key is not there. Searched from the
// end: the server writes keys in sorted order, and the ones the scenarios look
// for ("UniKey", "reason") come last, behind some hundred quoted strings that a
// search from the start would stop at.
int64_t NumberAfter(std::string_view text, std::string_view key, int64_t absent = -1);

// Password of a generated client: the prefix and the id.
std::string BenchPassword(const std::string& prefix, int clientId);
