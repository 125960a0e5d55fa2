/*
 * Runs a real server process for the fault tests and gives them ways to reach it and the database
 * behind it. A constructor fills a private folder with the binary and its ini file; Launch forks
 * and executes that copy, and WaitServing polls the log and then a port until the server answers.
 * The process id ties the rest together: it is positive only while a child is still to be reaped,
 * so Kill, WaitExit and RssKb test it first. Login, Connect and the raw sockets need a server that
 * is already serving.
 */
#include "FaultSupport.h"

#include <sched.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <libpq-fe.h>

namespace {
std::string IniText(const PgParams& db, int port)
{
    // Ends with a newline and stays within [MAIN], so callers can append further keys directly.
    return "[MAIN]\nDBAddr=" + db.host + "\nDBPort=" + db.port + "\nDBName=" + db.dbname + "\nDBLogin=" + db.user +
           "\nDBPassword=" + db.password + "\nServerPort=" + std::to_string(port) +
           "\nAdvancedLog=1\nlocale=C.UTF-8\nNETEXCEPT=1\n";
}
} // namespace

ServerProcess::ServerProcess(const PgParams& db, const std::string& extraIni, int port)
    : port_(port > 0 ? port : FreeLocalPort())
{
    std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir_.file("VeltoServer"));
    WriteWholeFile(dir_.file("VeltoServer.ini"), IniText(db, port_) + extraIni);
}

// Without plainPort, port_ stays 0, which also tells WaitServing to probe the TLS port instead.
ServerProcess::ServerProcess(const PgParams& db, const std::string& certFile, const std::string& keyFile,
                             bool plainPort)
    : port_(plainPort ? FreeLocalPort() : 0), tlsPort_(FreeLocalPort())
{
    std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir_.file("VeltoServer"));
    std::filesystem::copy_file(certFile, dir_.file("server.crt"));
    std::filesystem::copy_file(keyFile, dir_.file("server.key"));
    WriteWholeFile(dir_.file("VeltoServer.ini"), IniText(db, port_) + "TlsPort=" + std::to_string(tlsPort_) +
                                                     "\nTlsCert=server.crt\nTlsKey=server.key\n");
}

ServerProcess::~ServerProcess() { Kill(); }

bool ServerProcess::Start(double limitSeconds)
{
    Launch();
    return WaitServing(limitSeconds);
}

int ServerProcess::WaitExit(int timeoutMs)
{
    // Polls before each 10 ms sleep, so a timeout of 0 still looks once and 25 looks three times
    // (0, 10, 20). The pid_ test matters because waitpid with -1 would reap any child of the test.
    for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 10) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Forgetting the reaped id keeps a later Kill from signalling an unrelated process
            // that got the same number.
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void ServerProcess::Launch()
{
    pid_ = ::fork();
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Done after the fork, so only the child changes namespace and the test stays in its own.
        if (!netns_.empty()) {
            const int ns = ::open(("/run/netns/" + netns_).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
                _exit(126);
            ::close(ns);
        }
        std::string exe = dir_.file("VeltoServer");
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stdio buffers inherited from the test. WaitExit
        // returns the raw status, so 127 here shows up as 127 << 8 = 32512.
        _exit(127);
    }
}

bool ServerProcess::WaitServing(double limitSeconds)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < limitSeconds) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // The log may still hold this line from an earlier run in the same folder, so after a
        // restart the connection below is the real proof.
        if (Log().find("PROGRAM: starting... Version") != std::string::npos) {
            velto::TVeltoClient probe;
            if (port_ > 0 && probe.Connect("127.0.0.1", port_, 1000))
                return true;
            // Only a TCP connection is tried, without a TLS handshake.
            if (const int fd = port_ > 0 ? -1 : RawConnect(tlsPort_); fd >= 0) {
                ::close(fd);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Can be called repeatedly. The blocking waitpid means the process has ended on return, so Launch
// may follow at once.
void ServerProcess::Kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

long ServerProcess::RssKb() const
{
    if (pid_ <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        // Dropping the rest of the line keeps values from being read as keys: "VmRSS: 5120 kB"
        // gives 5120. A zombie has no such line and yields 0.
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

std::string ServerProcess::Log() const
{
    std::string all;
    // Directory order is unspecified, so with several log files the text need not be
    // chronological.
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
        if (e.path().filename().string().rfind("VeltoServer_", 0) == 0)
            all += ReadWholeFile(e.path());
    return all;
}

bool ServerProcess::WaitForLog(const std::string& text, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Text logged before the call counts too, so this cannot tell a new occurrence from an old
    // one.
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::unique_ptr<velto::TVeltoClient> ServerProcess::Connect() const
{
    auto c = std::make_unique<velto::TVeltoClient>();
    if (!c->Connect("127.0.0.1", port_, 5000))
        return nullptr;
    return c;
}

std::unique_ptr<velto::TVeltoClient> ServerProcess::LoginTls(const std::string& login, const std::string& password,
                                                             const std::string& caFile) const
{
    auto c = std::make_unique<velto::TVeltoClient>();
    // Must precede Connect, which sets up the connection.
    c->UseTls(caFile);
    if (!c->Connect("127.0.0.1", tlsPort_, 5000) || c->Login(login, password) <= 0)
        return nullptr;
    return c;
}

std::unique_ptr<velto::TVeltoClient> ServerProcess::Login(const std::string& login, const std::string& password) const
{
    auto c = Connect();
    if (!c || c->Login(login, password) <= 0)
        return nullptr;
    return c;
}

// The caller closes the descriptor. Success means the kernel completed the connection, not that
// the server has accepted it yet.
int RawConnect(int port, const char* source)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        // The port stays 0, so the kernel picks a free one.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<Row> QueryFresh(const PgParams& db, const std::string& sql, const std::vector<std::string>& args)
{
    std::vector<Row> rows;
    PGconn* c = PQconnectdb(db.ConnInfo().c_str());
    if (PQstatus(c) == CONNECTION_OK) {
        std::vector<const char*> values;
        for (const auto& a : args)
            values.push_back(a.c_str());
        PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0);
        // A successful INSERT or DELETE without RETURNING reports another status, so it also
        // yields no rows.
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            for (int i = 0; i < PQntuples(r); ++i) {
                Row row;
                for (int j = 0; j < PQnfields(r); ++j)
                    row.push_back(PQgetisnull(r, i, j) ? "<NULL>" : PQgetvalue(r, i, j));
                rows.push_back(row);
            }
        }
        PQclear(r);
    }
    // Needed even after a failed connection, since the PGconn object still has to be freed.
    PQfinish(c);
    return rows;
}

std::string ErrorText(const std::optional<Json::Value>& reply)
{
    if (!reply)
        return "<no reply>";
    return (*reply)["ErrorString"].asString();
}
