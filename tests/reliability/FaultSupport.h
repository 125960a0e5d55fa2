// What the fault tests share: the real VeltoServer as a process of its own
// (killed, restarted, its memory read), the test cluster stopped and started
// under the tests, a database connection of the test's own that survives both,
// and the client logins of the demo data.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TestDb.h"
#include "TestEnv.h"
#include "VeltoClient.h"

class ServerProcess {
public:
    // Copies the built VeltoServer into a folder of its own with an ini file
    // for this database and a free port; extraIni lines go to its [MAIN].
    explicit ServerProcess(const PgParams& db, const std::string& extraIni = "", int port = 0);
    // With a TLS port as well: the certificate and key are copied into the
    // folder and named by relative paths; without plainPort, ServerPort=0.
    ServerProcess(const PgParams& db, const std::string& certFile, const std::string& keyFile, bool plainPort);
    ~ServerProcess();

    // Starts the process and waits until it serves (it pauses about 10 s
    // before it first reaches the database); false when it did not.
    bool Start(double limitSeconds = 40);
    // Starts the process without waiting for anything (a standby never serves).
    void Launch();
    // The network namespace (a name of ip netns) the next Launch runs the process in.
    void SetNetns(const std::string& name) { netns_ = name; }
    // Waits until the launched process serves; false when it ended or did not in time.
    bool WaitServing(double limitSeconds);
    // Waits for the process to end: its exit status (as waitpid gives it), -1 when it did not in time.
    int WaitExit(int timeoutMs);
    // SIGKILL and reap.
    void Kill();
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    // Resident memory in KiB from /proc, 0 when the process is gone.
    long RssKb() const;
    // A file of the server's folder (its state folder too).
    std::string File(const std::string& name) const { return dir_.file(name); }
    // All program log files of the folder, concatenated.
    std::string Log() const;
    // True once the log shows the text: the server writes its loop's lines a little later.
    bool WaitForLog(const std::string& text, int timeoutMs = 3000) const;

    std::unique_ptr<velto::TVeltoClient> Connect() const;
    std::unique_ptr<velto::TVeltoClient> Login(const std::string& login, const std::string& password) const;
    // Through the TLS port, trusting the CA in caFile.
    std::unique_ptr<velto::TVeltoClient> LoginTls(const std::string& login, const std::string& password,
                                                  const std::string& caFile) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int tlsPort_ = 0;
    std::string netns_;
};

// A raw loopback connection, for clients that do not follow the protocol;
// from the loopback source address when one is given (another peer). -1 when refused.
int RawConnect(int port, const char* source = nullptr);

// Statements through a short connection of its own, so that they work after
// the cluster was restarted. Empty rows when the query fails.
std::vector<Row> QueryFresh(const PgParams& db, const std::string& sql, const std::vector<std::string>& args = {});

// Reply text of a command result, "<no reply>" when none came.
std::string ErrorText(const std::optional<Json::Value>& reply);

struct DemoLogin {
    const char* login;
    const char* password;
    int id;
};
inline constexpr DemoLogin kTaxi1{"taxi1", "demo1", 1};
inline constexpr DemoLogin kTaxi2{"taxi2", "demo2", 2};
inline constexpr DemoLogin kTaxi3{"taxi3", "demo3", 3};

#ifndef REQUIRE_TEST_DB
#define REQUIRE_TEST_DB()                                                    \
    do {                                                                     \
        if (!TestDbAvailable())                                              \
            GTEST_SKIP() << "no test database (run scripts/test or dev-pg)"; \
    } while (0)
#endif
