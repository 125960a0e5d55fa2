// A real exchange server for tests: a fresh test database with the demo data
// (plus whatever the test adds before Start), the server object listening on a
// free loopback port on its own network thread, and a clock the test can move.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <string>

#include "TestDb.h"
#include "TestEnv.h"
#include "VeltoClient.h"
#include "exchange/VeltoServer.h"
#include "net/ManualEvent.h"
#include "store/DbConnection.h"

class ExchangeServer {
public:
    // Creates the database with the demo data; the server starts with Start().
    ExchangeServer();
    ~ExchangeServer();

    TestDatabase& db() { return db_; }
    // The server's database connection (set it up before Start).
    TDbConnection& connection() { return conn_; }
    // Connects, loads the reference data and the free orders, starts listening.
    void Start();
    // The server reaches its database through this port on 127.0.0.1 (a
    // proxy) instead of directly; set before Start.
    void ConnectThrough(int port) { throughPort_ = port; }
    // A TLS port beside the plain one, with this context; set before Start.
    void UseTls(std::shared_ptr<SSL_CTX> context) { tls_ = std::move(context); }
    // Ends the network thread and drops the server object (as a process end).
    void Stop();
    void Restart()
    {
        Stop();
        Start();
    }

    int port() const { return port_; }
    int tlsPort() const { return server_ ? server_->TlsListeningPort() : 0; }
    TVeltoServer& server() { return *server_; }

    // The server's clock is the real time plus an offset, or a frozen second
    // (Freeze) that moves only with Advance.
    void Advance(long seconds) { offset_ += seconds; }
    void Freeze() { frozen_ = std::time(nullptr); }
    std::time_t Now() const
    {
        std::time_t base = frozen_.load();
        return (base ? base : std::time(nullptr)) + offset_.load();
    }

    // A connected client (greeting received); logged in when a login is given.
    std::unique_ptr<velto::TVeltoClient> Connect();
    std::unique_ptr<velto::TVeltoClient> Login(const std::string& login, const std::string& password);

    // The program log written since the start of this object.
    std::string Log() const;

private:
    TestDatabase db_;
    TempDir dir_;
    TDbConnection conn_;
    TManualEvent stop_;
    std::unique_ptr<TVeltoServer> server_;
    std::atomic<long> offset_{0};
    std::atomic<std::time_t> frozen_{0};
    int port_ = 0;
    int throughPort_ = 0;
    std::shared_ptr<SSL_CTX> tls_;
};

// Skips the test when no test cluster is configured.
#define REQUIRE_TEST_DB()                                                    \
    do {                                                                     \
        if (!TestDbAvailable())                                              \
            GTEST_SKIP() << "no test database (run scripts/test or dev-pg)"; \
    } while (0)

// An order that passes every check of command 1.
velto::OrderRequest SampleOrder(int cityFrom, int cityTo, double price = 250, int uniKey = 0);

// Waits for the first message with this reason (and order id when given).
std::optional<Json::Value> WaitReason(velto::TVeltoClient& c, int reason, int orderId = 0, int timeoutMs = 3000);
// Collects what arrives within the time.
std::vector<Json::Value> Collect(velto::TVeltoClient& c, int ms);
