/*
 * One background thread carries the traffic: each round it polls the listening socket, a wake pipe
 * and two sockets per connection, reads into per-connection buffers and writes out what the
 * current mode lets through. The constructor opens the listener and the pipe before it starts the
 * thread, and the destructor stops and joins that thread before it closes them. The connection
 * list belongs to the thread alone; other threads reach it through atomics for the mode, the stop
 * flag and the counters.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace {
struct Pair {
    int client = -1;
    int server = -1;
    std::string up, down;   // read but not yet written: to the server, to the client
    // Set per connection, so one client's COMMIT does not hold back the answers of another.
    bool committed = false; // a COMMIT went up (HoldAfterCommit)
};

void CloseAll(Pair& p)
{
    if (p.client >= 0)
        ::close(p.client);
    if (p.server >= 0)
        ::close(p.server);
    // A client of -1 also marks the pair for removal at the end of the round in Run.
    p.client = p.server = -1;
}

// The host must be a dotted IPv4 address, since inet_pton resolves no names. The socket blocks
// during connect, so the outcome is known on return, and turns non-blocking only afterwards, as
// the read and write loops need.
int ConnectTo(const std::string& host, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// Reads what is there into buf; false when the peer closed or failed.
bool ReadInto(int fd, std::string& buf)
{
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Sends until buf is empty or the socket is full; the unsent rest stays in buf for a later round.
// False means the connection failed. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of a SIGPIPE that would end the test process.
bool WriteFrom(int fd, std::string& buf)
{
    while (!buf.empty()) {
        ssize_t n = ::send(fd, buf.data(), buf.size(), MSG_NOSIGNAL);
        if (n > 0) {
            buf.erase(0, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
}
} // namespace

TcpProxy::TcpProxy(const std::string& targetHost, int targetPort) : host_(targetHost), targetPort_(targetPort)
{
    // Non-blocking, so that the accept loop in Run ends when no connection is waiting.
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, which lets the kernel pick a free one; getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0)
        throw std::runtime_error("proxy: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("proxy: no pipe");
    // Started last, because Run uses the listener and the pipe at once.
    thread_ = std::thread(&TcpProxy::Run, this);
}

TcpProxy::~TcpProxy()
{
    // The flag is set before the byte is written, so the woken thread sees it when it tests the
    // loop condition.
    stop_.store(true);
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TcpProxy::Run()
{
    std::vector<Pair> pairs;
    while (!stop_.load()) {
        // SetMode does not write to the wake pipe, so an idle loop notices a new mode when the 20
        // ms poll timeout runs out.
        const Mode mode = mode_.load();
        if (mode == Mode::Cut) {
            for (Pair& p : pairs)
                CloseAll(p);
            pairs.clear();
        }
        std::vector<pollfd> fds{{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (Pair& p : pairs) {
            if (mode != Mode::HoldAfterCommit)
                p.committed = false;
            const bool upFlows = mode == Mode::Pass || mode == Mode::HoldReplies || mode == Mode::HoldAfterCommit;
            const bool downFlows = mode == Mode::Pass || (mode == Mode::HoldAfterCommit && !p.committed);
            short c = 0, s = 0;
            // Without POLLIN, held bytes normally stay in the kernel's socket buffer, and a sender
            // that goes on eventually finds it full.
            if (upFlows)
                c |= POLLIN;
            if (downFlows)
                s |= POLLIN;
            // POLLOUT is asked for only with bytes waiting; an idle socket is nearly always
            // writable and would make poll return at once every round.
            if (downFlows && !p.down.empty())
                c |= POLLOUT;
            if (upFlows && !p.up.empty())
                s |= POLLOUT;
            fds.push_back({p.client, c, 0});
            fds.push_back({p.server, s, 0});
        }
        ::poll(fds.data(), fds.size(), 20);
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {}
        if (fds[0].revents & POLLIN) {
            for (;;) {
                int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0)
                    break;
                // Counted before the mode is looked at, so connections closed by Cut or by a
                // failed connect to the target count too.
                accepted_.fetch_add(1);
                if (mode_.load() == Mode::Cut) {
                    ::close(c);
                    continue;
                }
                int s = ConnectTo(host_, targetPort_);
                if (s < 0) {
                    ::close(c);
                    continue;
                }
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                pairs.push_back(Pair{c, s, {}, {}});
            }
        }
        // Pair i owns entries 2+2i and 3+2i of fds. Pairs accepted in this round have none yet:
        // with one polled pair fds has 4 entries, so i = 1 would need index 5 and the loop stops.
        // They are served from the next round on.
        for (size_t i = 0; i < pairs.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
            Pair& p = pairs[i];
            const pollfd& c = fds[2 + 2 * i];
            const pollfd& s = fds[2 + 2 * i + 1];
            bool alive = true;
            // poll reports POLLHUP and POLLERR even when no events were asked for, so a dead
            // connection is noticed while its bytes are held.
            if (c.revents & (POLLIN | POLLHUP | POLLERR)) {
                const size_t before = p.up.size();
                alive = ReadInto(p.client, p.up) && alive;
                bytesUp_.fetch_add(static_cast<long>(p.up.size() - before));
            }
            if (s.revents & (POLLIN | POLLHUP | POLLERR))
                alive = ReadInto(p.server, p.down) && alive;
            const Mode now = mode_.load();
            // Looked for before WriteFrom empties the buffer, and before the answers are written,
            // so that the reply to this very COMMIT is already held.
            if (now == Mode::HoldAfterCommit && p.up.find("COMMIT") != std::string::npos)
                p.committed = true;
            // The write stands left of && so that it runs even when the read found the peer
            // closed; its last bytes still go out before the pair is closed.
            if (now == Mode::Pass || now == Mode::HoldReplies || now == Mode::HoldAfterCommit)
                alive = WriteFrom(p.server, p.up) && alive;
            if (now == Mode::Pass || (now == Mode::HoldAfterCommit && !p.committed))
                alive = WriteFrom(p.client, p.down) && alive;
            if (!alive)
                CloseAll(p);
        }
        // Removed only after the loop, since erasing earlier would shift pairs against their
        // entries in fds.
        std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
    }
    for (Pair& p : pairs)
        CloseAll(p);
}
