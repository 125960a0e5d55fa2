// Network benchmark: idle connections (resident memory per connection, idle
// CPU of the server) and echo round trips with 1 and with 100 clients.
// The server runs in a child process, so its memory and CPU are its own.
//
//   velto-net-bench [idle connections (10000)] [idle seconds (10)] [round trips (20000)]
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log/Log.h"
#include "SpreadSource.h"
#include "net/VeltoTransport.h"
#include "wire/MessageEnd.h"

namespace {
using Clock = std::chrono::steady_clock;

// Sends each line straight back to its sender, so the round trips measure the transport and no
// command handling.
class EchoServer : public TVeltoTransport {
protected:
    int ProcessLine(int socket, const std::string& line) override
    {
        SendToClient(line, socket);
        return 0;
    }
};

// Lifts the soft limit to the hard one, which needs no privilege. A connection takes a descriptor
// in the parent and another in the child, so both processes need the room.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Child: serve until the parent closes the pipe.
[[noreturn]] void RunServer(int toParent, int fromParent)
{
    RaiseDescriptorLimit();
    SetLogLevel(0);
    EchoServer server;
    TManualEvent stop;
    server.StartSocketServer(0, &stop);
    // A port of 0 means the server is not listening yet; the number must be known before it is
    // reported to the parent.
    while (server.ListeningPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int port = server.ListeningPort();
    if (write(toParent, &port, sizeof port) != sizeof port)
        _exit(1);
    char c;
    // The parent writes nothing here, so read blocks until its end of the pipe closes. That also
    // happens when the parent dies, and the server does not outlive it.
    while (read(fromParent, &c, 1) > 0) {}
    stop.Set();
    server.WaitSocketServer(5000);
    // Leaves without running the static destructors or flushing the stdio buffers this process got
    // from the parent at the fork.
    _exit(0);
}

// Scans the status file word by word for the VmRSS key, whose number the kernel gives in KiB.
// Returns -1 if the file or the key is absent, for example after the process has ended.
long ResidentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        // Drops the rest of the line so that the next word read is a key again and not a value.
        in.ignore(4096, '\n');
    }
    return -1;
}

// User plus system CPU time of the process, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so splitting begins after the last one. Skipping ") " makes the first word read
    // field 3, where the loop starts counting; fields 14 and 15 are the user and system time.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Both times are in clock ticks: at 100 ticks a second, 250 ticks make 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Opens a blocking connection to the server on loopback. The caller owns the descriptor and closes
// it; -1 means failure, with nothing left open.
int Connect(int port)
{
    static unsigned opened = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Without this, Nagle's algorithm could hold back a small request until earlier data is
    // acknowledged, and that delay would show up as latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Has to come before connect, which would otherwise choose the source address itself.
    if (!BindSpreadSource(fd, opened++)) {
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Makes a single send call and counts a partial write as failure; the requests here are about a
// hundred bytes long.
bool SendAll(int fd, const std::string& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until the 0x08 that ends the echo.
bool ReadReply(int fd, std::string& pending)
{
    char buf[4096];
    for (;;) {
        // Looks at what is already buffered before reading, because bytes that followed the
        // previous terminator stay in pending for this call. The caller must therefore keep one
        // string per connection.
        size_t end = pending.find(kMessageEnd);
        if (end != std::string::npos) {
            pending.erase(0, end + 1);
            return true;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

// All three in microseconds.
struct Percentiles {
    double p50, p99, max;
};

// Sorts the caller's vector in place and picks by truncated index, without interpolation: of 20000
// values, p99 is the one at index 19799. Needs at least one value.
Percentiles Summarise(std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
    return {at(0.50), at(0.99), micros.back()};
}

// Carries no terminator; the senders append kMessageEnd.
const std::string kRequest =
    R"({"CommandCode":11,"CommandId":42,"OrderId":1234567,"Text":"benchmark line of a typical size"})";

// Runs one request at a time over a single connection, timing from just before the send until the
// whole echo is in. A failed send or read ends the run early with the trips made so far.
Percentiles OneClient(int port, int trips)
{
    int fd = Connect(port);
    std::string pending;
    std::vector<double> micros;
    micros.reserve(trips);
    for (int i = 0; i < trips; ++i) {
        auto start = Clock::now();
        if (!SendAll(fd, kRequest + kMessageEnd) || !ReadReply(fd, pending))
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(fd);
    return Summarise(micros);
}

// Each client has at most one request outstanding. Saturated (interval 0):
// the next leaves as soon as the echo is in. Paced: each client sends one
// request per interval, spread evenly, so the figure is the latency under a
// steady load rather than the queue of a saturated server.
Percentiles ManyClients(int port, int clients, int trips, int intervalMicros)
{
    int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds(clients);
    std::vector<std::string> pending(clients);
    std::vector<Clock::time_point> sentAt(clients), due(clients);
    std::vector<bool> waiting(clients, false);
    const auto interval = std::chrono::microseconds(intervalMicros);
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        fds[i] = Connect(port);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
        // Staggers the first sends over one interval: of 100 clients at 10 ms, client 25 starts
        // 2.5 ms in. With interval 0 all are due at once.
        due[i] = start + interval * i / clients;
    }
    std::vector<double> micros;
    micros.reserve(trips);
    int sent = 0;
    epoll_event events[256];
    char buf[65536];
    while (static_cast<int>(micros.size()) < trips) {
        // Read once per pass and used as the send time of each request in it, so a latency
        // includes the sends made earlier in the same pass.
        const auto now = Clock::now();
        // Stops sending once enough requests are out; the outer loop goes on collecting their
        // echoes.
        for (int i = 0; i < clients && sent < trips; ++i) {
            if (waiting[i] || now < due[i])
                continue;
            sentAt[i] = now;
            due[i] += interval;
            // A client that has fallen behind drops the missed slots instead of sending a burst to
            // catch up.
            if (due[i] < now)
                due[i] = now;
            waiting[i] = true;
            SendAll(fds[i], kRequest + kMessageEnd);
            ++sent;
        }
        // Paced clients become due without any socket event, so the wait is short. Saturated ones
        // move only on an echo, so five silent seconds mean a stall and end the run.
        int n = epoll_wait(ep, events, 256, intervalMicros > 0 ? 1 : 5000);
        if (n < 0 || (n == 0 && intervalMicros == 0))
            break;
        for (int k = 0; k < n; ++k) {
            int i = static_cast<int>(events[k].data.u32);
            ssize_t got = recv(fds[i], buf, sizeof buf, 0);
            if (got <= 0)
                continue;
            pending[i].append(buf, static_cast<size_t>(got));
            size_t end;
            // An echo may arrive in pieces; an unfinished one stays in pending[i] until a later
            // event completes it.
            while ((end = pending[i].find(kMessageEnd)) != std::string::npos) {
                pending[i].erase(0, end + 1);
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[i]).count());
                waiting[i] = false;
            }
        }
    }
    for (int fd : fds)
        close(fd);
    close(ep);
    return Summarise(micros);
}
} // namespace

// Forks the server, then measures in turn the memory with idle connections, the idle CPU and the
// three echo runs. The idle connections are closed before the echo runs, so those do not carry
// their load.
int main(int argc, char** argv)
{
    const int idleConnections = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int trips = argc > 3 ? std::atoi(argv[3]) : 20000;
    // Set before the fork so that the child inherits it: a write to a closed connection then fails
    // with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit();

    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
        return 1;
    pid_t child = fork();
    if (child == 0) {
        // The child must give up its own copy of down[1], or its read in RunServer would never see
        // the end of the pipe.
        close(up[0]);
        close(down[1]);
        RunServer(up[1], down[0]);
    }
    // With this copy closed, the read below returns 0 instead of hanging if the child exits before
    // sending its port.
    close(up[1]);
    close(down[0]);
    int port = 0;
    if (read(up[0], &port, sizeof port) != sizeof port)
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The baseline, taken after the pause so that the server's start-up memory is not charged to
    // the connections.
    const long rssBefore = ResidentKiB(child);
    std::vector<int> idle;
    idle.reserve(idleConnections);
    std::string pending;
    auto connectStart = Clock::now();
    for (int i = 0; i < idleConnections; ++i) {
        int fd = Connect(port);
        if (fd < 0) {
            std::fprintf(stderr, "connect %d failed: %s\n", i, std::strerror(errno));
            break;
        }
        idle.push_back(fd);
    }
    // One short exchange each, so every connection has used its buffers once.
    for (int fd : idle) {
        pending.clear();
        SendAll(fd, kRequest + kMessageEnd);
        ReadReply(fd, pending);
    }
    const double connectSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssHeld = ResidentKiB(child);

    // Nothing is sent between the two readings, so the difference is what the server spends merely
    // holding the connections: 0.05 s over 10 s prints as 0.5 %.
    const double cpu0 = CpuSeconds(child);
    auto idle0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu1 = CpuSeconds(child);
    const double wall = std::chrono::duration<double>(Clock::now() - idle0).count();
    const size_t held = idle.size();
    for (int fd : idle)
        close(fd);
    idle.clear();
    // Gives the server time to take down the closed connections before latency is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    Percentiles one = OneClient(port, trips);
    Percentiles saturated = ManyClients(port, 100, trips * 5, 0);
    // 100 clients at one request per 10 ms make 10 000 a second, so 20000 trips last about 2 s.
    Percentiles paced = ManyClients(port, 100, trips, 10000);

    std::printf("connections held            %zu (connected and echoed once in %.2f s)\n", held, connectSeconds);
    std::printf("server resident memory      %ld KiB before, %ld KiB with them held\n", rssBefore, rssHeld);
    // Growth divided by the connections really held: 160000 KiB over 10000 gives 16 KiB. The check
    // avoids a division by zero when none opened.
    std::printf("resident per connection     %.2f KiB   (target < 20 KiB)\n",
                held ? static_cast<double>(rssHeld - rssBefore) / static_cast<double>(held) : 0.0);
    std::printf("idle server CPU             %.3f %% of a core over %.1f s   (target < 1 %%)\n",
                100.0 * (cpu1 - cpu0) / wall, wall);
    std::printf("echo round trip, 1 client   p50 %.1f us  p99 %.1f us  max %.1f us  (%d trips; target p50 < 500 us)\n",
                one.p50, one.p99, one.max, trips);
    std::printf("echo round trip, 100 clients, one request each per 10 ms (10 000/s)\n"
                "                             p50 %.1f us  p99 %.1f us  max %.1f us  (%d trips)\n",
                paced.p50, paced.p99, paced.max, trips);
    std::printf("echo round trip, 100 clients back to back (saturated; latency = 100 / rate)\n"
                "                             p50 %.1f us  p99 %.1f us  max %.1f us  (%d trips)\n",
                saturated.p50, saturated.p99, saturated.max, trips * 5);

    // Ends the server's blocking read and so starts its shutdown; waitpid then reaps it.
    close(down[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
