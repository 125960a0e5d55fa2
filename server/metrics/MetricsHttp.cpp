/*
 * Runs a small HTTP responder on a thread of its own. Start opens the listener and an eventfd and
 * hands both to a Responder, whose Run repeats Pass: expire late connections, poll, advance the
 * ready ones, then accept new ones. A connection moves from Reading through Writing to Draining
 * and carries one request only. The connection list belongs to the thread alone; the owner reaches
 * the thread through the eventfd, which Stop writes before it joins. The recorder must outlive the
 * thread, and the leader query has to be set before Start to take effect.
 */
#include "metrics/MetricsHttp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "log/Log.h"
#include "metrics/Exposition.h"
#include "metrics/HttpRequest.h"
#include "metrics/Metrics.h"

namespace metrics {
namespace {

constexpr const char* kFiguresType = "text/plain; version=0.0.4; charset=utf-8";
// After the reply: how long the client may take to close before we do.
constexpr int64_t kDrainMs = 1000;
// Accepts per wake-up, so that a flood of connects still lets the others be served.
constexpr int kAcceptsPerPass = 64;

// Steady rather than wall time, so that setting the system clock neither expires connections nor
// prolongs them.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Connection {
    enum class Phase { Reading, Writing, Draining };
    int fd = -1;
    std::string address; // the peer's address bytes, to count connections per address
    // The head and exchange deadlines both count from here, so a client that trickles bytes gains
    // no time by it.
    int64_t acceptedMs = 0;
    int64_t drainUntilMs = 0;
    Phase phase = Phase::Reading;
    std::string input;
    std::string output;
    // Bytes of output already handed to the kernel; a partial send resumes from here.
    size_t sent = 0;
};

// The thread's state: the listener and every open connection, oldest first.
class Responder {
public:
    Responder(int listener, int wake, const Recorder& recorder, const HttpLimits& limits, std::function<bool()> leading)
        : listener_(listener), wake_(wake), recorder_(recorder), limits_(limits), leading_(std::move(leading))
    {
    }
    // Closes the connections only. The listener and the eventfd belong to TMetricsHttp, which
    // closes them after the join.
    ~Responder() { DropAll(); }

    // Returns when Pass reports a stop request or a poll error other than an interruption. The try
    // sits inside the loop, so an exception costs the open connections but not the thread.
    void Run()
    {
        for (;;) {
            try {
                if (!Pass())
                    return;
            } catch (const std::exception& e) {
                // Out of memory, in effect: start again with no connections.
                DropAll();
                WriteLog(std::string("METRICS: connections dropped: ") + e.what(), 0);
            }
        }
    }

private:
    // With the default limits a connection accepted at 5000 must finish its head by 7000 and
    // everything by 15000. If its reply is sent at 14500, draining would run to 15500, but the
    // minimum keeps it to 15000.
    int64_t Deadline(const Connection& c) const
    {
        if (c.phase == Connection::Phase::Reading)
            return c.acceptedMs + limits_.headMs;
        const int64_t whole = c.acceptedMs + limits_.exchangeMs;
        return c.phase == Connection::Phase::Draining ? std::min(whole, c.drainUntilMs) : whole;
    }

    // One poll and what it found; false once Stop asked the thread to end.
    bool Pass()
    {
        int64_t now = SteadyMs();
        Expire(now);
        std::vector<pollfd> polled;
        polled.reserve(conns_.size() + 2);
        polled.push_back({wake_, POLLIN, 0});
        const bool listening = now >= restUntilMs_;
        // poll ignores a negative descriptor and leaves its revents zero. The slot is kept while
        // the listener rests, so connection i is at index i + 2 in either case.
        polled.push_back({listening ? listener_ : -1, POLLIN, 0});
        int64_t next = listening ? now + 1000 : restUntilMs_;
        for (const Connection& c : conns_) {
            polled.push_back({c.fd, static_cast<short>(c.phase == Connection::Phase::Writing ? POLLOUT : POLLIN), 0});
            next = std::min(next, Deadline(c));
        }
        // Sleeps until the nearest deadline: at 10000 with one due at 10250 this waits 250 ms. A
        // deadline already past gives 0, and Expire deals with it at the start of the next pass.
        const int wait = static_cast<int>(std::clamp<int64_t>(next - now, 0, 1000));
        if (::poll(polled.data(), polled.size(), wait) < 0)
            return errno == EINTR;
        if (polled[0].revents)
            return false;
        // Finished connections are only marked here and closed after the loop. Erasing at once
        // would shift the later ones and break their match with the polled entries; closing from
        // the back keeps the remaining marks valid.
        std::vector<bool> done(conns_.size(), false);
        for (size_t i = 0; i < conns_.size(); ++i) {
            if (polled[i + 2].revents)
                done[i] = !Step(conns_[i]);
        }
        for (size_t i = conns_.size(); i-- > 0;) {
            if (done[i])
                Close(i);
        }
        // Accepting comes last because Admit may erase and append connections, after which the
        // polled indexes no longer fit. The clock is read again since the poll may have slept.
        if (polled[1].revents)
            Accept(SteadyMs());
        return true;
    }

    // Advances one connection on readiness; false when it is finished.
    bool Step(Connection& c)
    {
        switch (c.phase) {
        case Connection::Phase::Reading: return Read(c);
        case Connection::Phase::Writing: return Write(c);
        case Connection::Phase::Draining: return Drain(c);
        }
        return false;
    }

    bool Read(Connection& c)
    {
        char buffer[4096];
        // Never zero: a head that fills the limit without ending has been answered with 431 and
        // has left this phase. With no room recv would return 0, which would look like the client
        // closing.
        const size_t room = kMaxRequestHeadBytes - c.input.size();
        const ssize_t got = ::recv(c.fd, buffer, std::min(room, sizeof buffer), 0);
        // No data yet or an interrupted call keeps the connection; another error finishes it.
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (got == 0)
            return false;
        c.input.append(buffer, static_cast<size_t>(got));
        // Only the bytes up to the end of the head are judged. Whatever followed them is discarded
        // with the input once a reply is chosen.
        if (const size_t end = RequestHeadEnd(c.input); end > 0) {
            const RequestVerdict verdict = JudgeRequestHead(std::string_view(c.input).substr(0, end));
            if (verdict.status == 200 && verdict.leader)
                return AnswerLeader(c, verdict.head);
            return Answer(c, verdict.status, verdict.head);
        }
        if (c.input.size() >= kMaxRequestHeadBytes)
            return Answer(c, 431, false);
        return true;
    }

    bool Answer(Connection& c, int status, bool head)
    {
        if (status == 200) {
            // Seconds of the steady clock, not the time of day.
            const int64_t seconds = SteadyMs() / 1000;
            c.output = HttpReply(200, kFiguresType, FormatFigures(*recorder_.Snapshot(), seconds), !head);
        } else {
            c.output = HttpReply(status, "text/plain; charset=utf-8", std::to_string(status) + "\n", true);
        }
        // Swapping with a temporary gives the buffer back now, where clear() could keep its
        // capacity for as long as the connection lives.
        std::string().swap(c.input);
        c.phase = Connection::Phase::Writing;
        // Tries to send at once instead of waiting for the next poll; what the socket does not
        // take goes out when POLLOUT reports room.
        return Write(c);
    }

    bool AnswerLeader(Connection& c, bool head)
    {
        // The query runs on this thread, so it must be callable from here, and while it runs no
        // other connection is served. Without a query the answer is "leader".
        const bool leads = !leading_ || leading_();
        c.output = HttpReply(leads ? 200 : 503, "text/plain; charset=utf-8", leads ? "leader\n" : "standby\n", !head);
        std::string().swap(c.input);
        c.phase = Connection::Phase::Writing;
        return Write(c);
    }

    bool Write(Connection& c)
    {
        while (c.sent < c.output.size()) {
            // MSG_NOSIGNAL turns a vanished client into an EPIPE error; otherwise SIGPIPE could
            // end the whole process.
            const ssize_t put = ::send(c.fd, c.output.data() + c.sent, c.output.size() - c.sent, MSG_NOSIGNAL);
            if (put < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.sent += static_cast<size_t>(put);
        }
        // Closing with unread request bytes would reset the connection and
        // could cut the reply short: end our side and let the client close.
        std::string().swap(c.output);
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Connection::Phase::Draining;
        c.drainUntilMs = SteadyMs() + kDrainMs;
        return true;
    }

    // Reads and discards what the client still sends. A result of 0 is the client's own close,
    // which finishes the connection; the deadline ends it if that never comes.
    bool Drain(Connection& c)
    {
        char buffer[4096];
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return got > 0;
    }

    void Expire(int64_t now)
    {
        for (size_t i = conns_.size(); i-- > 0;) {
            Connection& c = conns_[i];
            if (now < Deadline(c))
                continue;
            // A client still in its head gets one attempt at a 408 that cannot block. The result
            // is ignored because the connection is closed either way.
            if (c.phase == Connection::Phase::Reading) {
                const std::string late = HttpReply(408, "text/plain; charset=utf-8", "408\n", true);
                (void)::send(c.fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            Close(i);
        }
    }

    void Accept(int64_t now)
    {
        // Ends early once no connection is waiting. Those beyond the bound keep the listener
        // readable, so the next poll reports it again.
        for (int n = 0; n < kAcceptsPerPass; ++n) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                Admit(fd, AddressOf(peer), now);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors or memory: rest rather than spin on the listener.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                restUntilMs_ = now + 100;
            return;
        }
    }

    // The raw 16 or 4 address bytes without the port, so that connections from one host compare
    // equal.
    static std::string AddressOf(const sockaddr_storage& peer)
    {
        if (peer.ss_family == AF_INET6) {
            const auto& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
            return std::string(reinterpret_cast<const char*>(&a), sizeof a);
        }
        const auto& a = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
        return std::string(reinterpret_cast<const char*>(&a), sizeof a);
    }

    // A new connection always gets in: the oldest of its address, or the
    // oldest of all, makes room when a bound is reached.
    void Admit(int fd, std::string address, int64_t now)
    {
        // The list is in order of age, so the first match is the oldest of its address. With
        // perAddress 4, a fifth connection closes the first of the four. That also frees a place
        // in the total, so one close is enough for both bounds.
        int same = 0;
        size_t oldestSame = conns_.size();
        for (size_t i = 0; i < conns_.size(); ++i) {
            if (conns_[i].address == address && same++ == 0)
                oldestSame = i;
        }
        if (same >= limits_.perAddress)
            Close(oldestSame);
        else if (static_cast<int>(conns_.size()) >= limits_.total)
            Close(0);
        Connection c;
        c.fd = fd;
        c.address = std::move(address);
        c.acceptedMs = now;
        conns_.push_back(std::move(c));
    }

    void Close(size_t index)
    {
        ::close(conns_[index].fd);
        // Erasing keeps the order of age that Admit relies on; moving the last element into the
        // gap would break it.
        conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void DropAll()
    {
        for (const Connection& c : conns_)
            ::close(c.fd);
        conns_.clear();
    }

    const int listener_;
    const int wake_;
    const Recorder& recorder_;
    const HttpLimits limits_;
    const std::function<bool()> leading_;
    std::vector<Connection> conns_;
    int64_t restUntilMs_ = 0;
};

// A bound, listening, non-blocking socket, or -1; the bound port in port.
int Listen(const std::string& address, int& port)
{
    sockaddr_storage where{};
    socklen_t length = 0;
    // A colon occurs in every IPv6 text and in no IPv4 one, so it decides the family.
    if (address.find(':') != std::string::npos) {
        auto& a = reinterpret_cast<sockaddr_in6&>(where);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) != 1)
            return -1;
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(where);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
            return -1;
        length = sizeof a;
    }
    const int fd = ::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Allows a restart to bind the port while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // getsockname overwrites where with the address actually bound, which is how a request for
    // port 0 learns the port the kernel chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(where.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(where).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(where).sin_port);
    return fd;
}
} // namespace

bool ValidListenAddress(const std::string& text)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool TMetricsHttp::Start(const std::string& address, int port, const Recorder& recorder, const HttpLimits& limits)
{
    // Starting again while running is a restart: the old thread and descriptors go first.
    Stop();
    // Cleared so that the log line gives a system reason only if a call failed, not for a
    // malformed address or a port out of range.
    errno = 0;
    const bool v6 = address.find(':') != std::string::npos;
    const std::string shown = (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    int bound = port;
    if (!ValidListenAddress(address) || port < 0 || port > 65535 || (listener_ = Listen(address, bound)) < 0) {
        WriteLog("METRICS: cannot listen on " + shown + (errno ? std::string(": ") + std::strerror(errno) : ""), 0);
        return false;
    }
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    try {
        if (wake_ < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        // The recorder is captured by reference, the rest by value. A leader query set later is
        // therefore not seen by this thread until the next Start.
        thread_ = std::thread([listener = listener_, wake = wake_, &recorder, limits, leading = leading_] {
            Responder(listener, wake, recorder, limits, leading).Run();
        });
    } catch (const std::exception& e) {
        WriteLog(std::string("METRICS: cannot start: ") + e.what(), 0);
        // No thread is joinable here, so this only closes the descriptors and resets the fields.
        Stop();
        return false;
    }
    port_ = bound;
    WriteLog("METRICS: serving /metrics on " + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port_), 0);
    return true;
}

void TMetricsHttp::Stop()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)::write(wake_, &one, sizeof one);
        // The join precedes the closes: a descriptor closed under a polling thread could be reused
        // for something else while still being polled.
        thread_.join();
    }
    if (listener_ >= 0)
        ::close(listener_);
    if (wake_ >= 0)
        ::close(wake_);
    listener_ = wake_ = -1;
    port_ = 0;
}
} // namespace metrics
