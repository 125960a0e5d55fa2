#include "net/TamrixServerSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <optional>
#include <unistd.h>
#include <utility>

#include "log/Log.h"
#include "metrics/Metrics.h"
#include "wire/Framing.h"
#include "wire/TlsChannel.h"

namespace {
constexpr size_t kReadChunk = 131072;
// Allocations from this size on are mapped on their own (see the constructor).
constexpr size_t kOwnPagesFrom = 64 * 1024;
constexpr int kMaxEvents = 4096;
// listen() asks for the most: the kernel cuts it to net.core.somaxconn, so
// the operator's setting decides how many connections wait to be accepted.
constexpr int kListenBacklog = INT_MAX;

// Connections taken per pass: as many as the backlog holds. When every
// client comes back at once after a restart, a pass of logins and their
// offers takes long; a backlog only partly taken by then overflows, and each
// connection the kernel drops comes back with its SYN a second later.
int KernelBacklog()
{
    int value = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        if (std::fscanf(f, "%d", &value) != 1)
            value = 0;
        std::fclose(f);
    }
    return value > 0 ? value : SOMAXCONN;
}
// Sockets to send to in one pass from which the helpers send too.
constexpr size_t kSplitSends = 256;
// A server's handshake step costs 0.1 ms or more (a key exchange and a
// signature), worth waking the helpers for a few of them.
constexpr size_t kSplitHandshakes = 4;

std::string Num(long long value) { return std::to_string(value); }

// The address a listener binds: "" is every IPv4 address, as it always was.
bool ListenSocketAddress(const std::string& text, int port, sockaddr_storage& addr, socklen_t& len)
{
    addr = {};
    const uint16_t p = htons(static_cast<uint16_t>(port));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        if (text.empty())
            v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = p;
        len = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1)
        return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = p;
    len = sizeof(sockaddr_in6);
    return true;
}

int PortOf(const sockaddr_storage& addr)
{
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

// A peer's address as text; an IPv4 peer on an IPv6 listener reads as IPv4,
// so that the limits per peer count it once.
std::string PeerText(const sockaddr_storage& addr)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    }
    return text;
}

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Accept failed for want of a resource, not because of the one connection.
bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

bool SetIntOption(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}
} // namespace

TTamrixServerSocket::TTamrixServerSocket()
    : clock_([] { return static_cast<int64_t>(std::time(nullptr)); }), epollFd_(epoll_create1(EPOLL_CLOEXEC))
{
    // Large buffers (an unfinished line, backed-up output) get pages of their
    // own, so a closed connection's memory goes back to the system at once.
    // Left alone, glibc raises this threshold after the first such buffer is
    // freed, and the next ones leave holes in the heap that stay resident:
    // the process would then hold far more than its connections' budget.
    static const bool fixed = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom)) != 0;
    (void)fixed;
}

// Closes the descriptors directly and calls no hook: the derived part that implements the hooks is
// already destroyed at this point.
TTamrixServerSocket::~TTamrixServerSocket()
{
    for (const SocketRecord& record : SocketList)
        if (record.Socket >= 0)
            close(record.Socket);
    if (epollFd_ >= 0)
        close(epollFd_);
}

void TTamrixServerSocket::SetClock(Clock clock) { clock_ = std::move(clock); }
int64_t TTamrixServerSocket::Now() const { return clock_(); }

// Returns with the mutex held and no guard of its own; the callers take it over with
// std::adopt_lock, which releases it on every later return.
void TTamrixServerSocket::LockLogged(std::mutex& lock, const char* busyText, const char* freeText, int level)
{
    if (lock.try_lock())
        return;
    OnLog(busyText, level);
    lock.lock();
    OnLog(freeText, level);
}

// Finds the record by index, so the cost does not grow with the list. The pointer leads into
// SocketList and holds only until the list grows or RemoveClosed compacts it.
SocketRecord* TTamrixServerSocket::RecordOf(int socket)
{
    if (socket < 0 || static_cast<size_t>(socket) >= indexOfFd_.size() || indexOfFd_[socket] < 0)
        return nullptr;
    return &SocketList[indexOfFd_[socket]];
}

const SocketRecord* TTamrixServerSocket::FindRecord(int socket) const
{
    return const_cast<TTamrixServerSocket*>(this)->RecordOf(socket);
}

// Priority data stands for the error set of the classic select interface;
// hang-ups and errors show as readable, so the read reports them.
void TTamrixServerSocket::Watch(SocketRecord& record, bool wantOut)
{
    if (record.PollingOut == wantOut)
        return;
    // EPOLL_CTL_MOD replaces the whole mask, so the read and priority bits are given again here;
    // without the ReadPaused test a paused socket would be read again. The flag changes only on
    // success, so a failed call is tried again at the next request.
    epoll_event ev{};
    ev.events = (record.ReadPaused ? 0u : EPOLLIN) | EPOLLPRI | (wantOut ? EPOLLOUT : 0u);
    ev.data.fd = record.Socket;
    if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, record.Socket, &ev) == 0)
        record.PollingOut = wantOut;
}

void TTamrixServerSocket::PauseReading(int socket, bool paused)
{
    SocketRecord* record = RecordOf(socket);
    if (!record || record->Listening || record->ReadPaused == paused)
        return;
    record->ReadPaused = paused;
    epoll_event ev{};
    ev.events = (paused ? 0u : EPOLLIN) | EPOLLPRI | (record->PollingOut ? EPOLLOUT : 0u);
    ev.data.fd = socket;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, socket, &ev);
    // Bytes TLS holds already never make the socket readable.
    if (!paused && record->Tls && record->Tls->HasBuffered())
        ListForVisit(*record);
}

void TTamrixServerSocket::HookFailed(SocketRecord& record, const char* hook, const char* what)
{
    OnLog(std::string("PROGRAM: exception in ") + hook + " (" + what + "), connection closed " + record.PeerAddress +
              " socket=" + Num(record.Socket),
          1);
}

// Takes the listeners out of the watch, since a lack of descriptors or memory concerns each of
// them. Their level-triggered readiness would otherwise end every wait at once while the
// connection stays in the backlog. The walk relies on listeners standing ahead of the clients in
// the list.
void TTamrixServerSocket::RestListener(int error)
{
    const int64_t nowMs = SteadyMs();
    if (lastRestLogMs_ < 0 || nowMs - lastRestLogMs_ >= NetLimits::kAcceptRestLogSeconds * 1000LL) {
        lastRestLogMs_ = nowMs;
        OnLog("PROGRAM: accept failed, error " + Num(error) + ": no new connections for " +
                  Num(NetLimits::kAcceptRestMs) + " ms (logged once a minute)",
              1);
    }
    for (const SocketRecord& record : SocketList) {
        if (!record.Listening)
            break;
        epoll_event ev{};
        ev.events = 0;
        ev.data.fd = record.Socket;
        if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, ev.data.fd, &ev) == 0)
            listenerRestUntilMs_ = nowMs + NetLimits::kAcceptRestMs;
    }
}

// Runs before the wait of each pass, so connections that piled up meanwhile are reported by that
// same wait. The rest lasts at least kAcceptRestMs and ends with the first pass after that.
void TTamrixServerSocket::WakeListener()
{
    if (listenerRestUntilMs_ < 0 || SteadyMs() < listenerRestUntilMs_ || SocketList.empty() ||
        !SocketList.front().Listening)
        return;
    for (const SocketRecord& record : SocketList) {
        if (!record.Listening)
            break;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = record.Socket;
        if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, ev.data.fd, &ev) == 0)
            listenerRestUntilMs_ = -1;
    }
}

void TTamrixServerSocket::TrimHeap()
{
    if (releasedBytes_ < NetLimits::kTrimAfterBytes)
        return;
    const int64_t nowMs = SteadyMs();
    const int64_t every = evicted_ ? NetLimits::kTrimUnderBudgetMs : NetLimits::kTrimEveryMs;
    if (lastTrimMs_ >= 0 && nowMs - lastTrimMs_ < every)
        return;
    lastTrimMs_ = nowMs;
    releasedBytes_ = 0;
    evicted_ = false;
    malloc_trim(0);
}

void TTamrixServerSocket::ChargeEngine(const SocketRecord& record)
{
    if (record.Socket >= 0 && !record.Listening)
        memory_.Set(record.Socket, TClientMemory::kEngine,
                    TClientMemory::HeapBytes(record.RecvBuffer) + record.PendingSendBytes());
}

bool TTamrixServerSocket::EnforceMemoryBudget(const SocketRecord* current)
{
    bool closeCurrent = false;
    while (memory_.OverBudget()) {
        const int victim = memory_.Largest();
        if (victim < 0)
            break;
        const size_t held = memory_.Of(victim);
        SocketRecord* record = RecordOf(victim);
        OnLog("PROGRAM: Socket Delete memory budget " + (record ? record->PeerAddress : std::string()) + " socket=" +
                  Num(victim) + " holds " + Num(static_cast<long long>(held)) + " bytes, all connections " +
                  Num(static_cast<long long>(memory_.Total())) + " of " + Num(static_cast<long long>(memory_.Budget())),
              1);
        metrics::Count(metrics::kClosedMemoryBudget);
        // Out of the ledger now: its buffers go with the close.
        memory_.Forget(victim);
        evicted_ = true;
        if (!record || record->Listening)
            continue;
        if (record == current)
            closeCurrent = true;
        else
            CloseClient(*record);
    }
    return closeCurrent;
}

void TTamrixServerSocket::ListForVisit(SocketRecord& record)
{
    if (record.OnOutList)
        return;
    record.OnOutList = true;
    outList_.push_back(record.Socket);
}

// The visit below sends once to every listed socket, but only after these
// first attempts, shared with the helpers when there are many of them: a socket
// whose bytes all left is then not sent to again; one that could not take
// them all, or failed, is sent to again there and handled as usual. The
// handshake steps taken here are handled by the visit as if it took them.
void TTamrixServerSocket::ShareWithHelpers(const std::vector<std::pair<int, uint32_t>>& visit)
{
    if (visit.size() < kSplitHandshakes)
        return;
    std::vector<SocketRecord*> sends, handshakes;
    for (const auto& [pos, ev] : visit) {
        SocketRecord& record = SocketList[pos];
        if (record.Socket < 0 || record.Listening || record.CloseRequested)
            continue;
        if (!record.Tls) {
            if (!record.PollingOut && record.PendingSendBytes() > 0)
                sends.push_back(&record);
        } else if (ev != 0 && !record.Tls->Established()) {
            handshakes.push_back(&record);
        }
    }
    if (sends.size() >= kSplitSends)
        helpers_.Run(sends.size(), [&](size_t i) { SendSome(*sends[i]); });
    // One at a time: a handshake step is long enough for the counter not to matter.
    if (handshakes.size() >= kSplitHandshakes)
        helpers_.Run(
            handshakes.size(), [&](size_t i) { handshakes[i]->SteppedHandshake = handshakes[i]->Tls->Handshake(); }, 1);
}

void TTamrixServerSocket::ListForOutput(SocketRecord& record)
{
    // A socket watched for writability is reported by epoll once it has room, so listing it would
    // only cause an early send. A close request is listed all the same, as it must be served even
    // if the peer never reads.
    if (record.OnOutList || (record.PollingOut && !record.CloseRequested))
        return;
    record.OnOutList = true;
    outList_.push_back(record.Socket);
}

bool TTamrixServerSocket::CreateServerSocket(int port, bool keepAlive, int recvBufferSize, int sendBufferSize,
                                             std::shared_ptr<SSL_CTX> tls)
{
    sockaddr_storage addr{};
    socklen_t addrLen = 0;
    if (!ListenSocketAddress(ListenAddress, port, addr, addrLen)) {
        OnLog("SOCKET: listen address " + ListenAddress + " is not an IP address", 0);
        return false;
    }
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        OnLog("SOCKET: Error at socket()" + Num(errno), 0);
        return false;
    }
    auto fail = [&](const std::string& text) {
        OnLog(text, 0);
        close(fd);
        return false;
    };
    // Address reuse must precede bind here, or a restart finds the port held
    // by connections still in TIME_WAIT.
    if (!SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1))
        return fail("SOCKET: error set SO_REUSEADDR " + Num(errno));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0)
        return fail("SOCKET: Error at bind()" + Num(errno));
    if (listen(fd, kListenBacklog) != 0)
        return fail("SOCKET:Error listening on socket.");
    acceptsPerPass_ = KernelBacklog();
    if (!SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, keepAlive ? 1 : 0))
        return fail("SOCKET: error set SO_KEEPALIVE " + Num(errno));
    if (!SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1))
        return fail("SOCKET: error set TCP_NODELAY " + Num(errno));
    auto sizeBuffer = [&](int name, int size, const char* current, const char* set, const char* error) {
        if (size <= 0)
            return;
        int now = 0;
        socklen_t len = sizeof now;
        if (getsockopt(fd, SOL_SOCKET, name, &now, &len) == 0)
            OnLog(current + Num(now), 0);
        if (SetIntOption(fd, SOL_SOCKET, name, size))
            OnLog(set + Num(size), 0);
        else
            OnLog(error + Num(errno), 0);
    };
    sizeBuffer(SO_RCVBUF, recvBufferSize,
               "SOCKET: current SO_RCVBUF=", "SOCKET: set SO_RCVBUF=", "SOCKET: error set SO_RCVBUF ");
    sizeBuffer(SO_SNDBUF, sendBufferSize,
               "SOCKET: current SO_SNDBUF=", "SOCKET: set SO_SNDBUF=", "SOCKET: error set SO_SNDBUF ");

    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        (tls ? tlsListeningPort_ : listeningPort_) = PortOf(addr);

    std::lock_guard<std::mutex> guard(SocketListLock);
    SocketRecord record;
    record.Socket = fd;
    record.Listening = true;
    record.LastRead = Now();
    record.TlsContext = std::move(tls);
    if (indexOfFd_.size() <= static_cast<size_t>(fd))
        indexOfFd_.resize(fd + 1, -1);
    indexOfFd_[fd] = static_cast<int>(SocketList.size());
    SocketList.push_back(std::move(record));
    return true;
}

bool TTamrixServerSocket::AcceptOne(int listener, const std::shared_ptr<SSL_CTX>& tls, int64_t now)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // The connection stays in the backlog; retrying at once would spin.
        if (OutOfResources(errno))
            RestListener(errno);
        return false;
    }
    const std::string dotted = PeerText(addr);
    if (!AdmitConnection(dotted)) {
        close(fd);
        return true;
    }
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLPRI;
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(fd);
        return false;
    }

    SocketRecord record;
    record.Socket = fd;
    record.PeerAddress = dotted;
    record.PeerPort = htons(static_cast<uint16_t>(PortOf(addr)));
    record.LastRead = now;
    record.Accepted = now;
    if (tls) {
        record.Tls = std::make_shared<velto::TTlsChannel>(tls.get(), fd);
        if (!record.Tls->Valid()) {
            OnLog("PROGRAM: Socket Delete " + record.Tls->Error() + " " + record.PeerAddress, 1);
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
            close(fd);
            return true;
        }
    } else if (!GreetingText.empty())
        send(fd, GreetingText.data(), GreetingText.size(), MSG_NOSIGNAL);
    if (indexOfFd_.size() <= static_cast<size_t>(fd))
        indexOfFd_.resize(fd + 1, -1);
    indexOfFd_[fd] = static_cast<int>(SocketList.size());
    SocketList.push_back(std::move(record));
    try {
        OnConnectionEstablished(SocketList.back());
    } catch (const std::exception& e) {
        HookFailed(SocketList.back(), "OnConnectionEstablished", e.what());
        CloseClient(SocketList.back());
        return true;
    } catch (...) {
        HookFailed(SocketList.back(), "OnConnectionEstablished", "unknown");
        CloseClient(SocketList.back());
        return true;
    }
    OnLog("OnConnectionEstablished: " + std::string(dotted) + " ActiveCount=" + Num(SocketList.size()), 1);
    return true;
}

void TTamrixServerSocket::ReleaseSendBuffer(SocketRecord& record)
{
    releasedBytes_ += record.Output.Capacity();
    record.Output.Clear();
    ChargeEngine(record);
}

bool TTamrixServerSocket::SendPending(SocketRecord& record)
{
    ssize_t sent = SendSome(record);
    if (sent < 0) {
        // The socket's buffer is full or a signal came in: the bytes stay queued and the socket is
        // watched, so a later pass that finds it writable goes on from the same place.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            Watch(record, WantsWritable(record));
            return true;
        }
        ReleaseSendBuffer(record);
        return false;
    }
    if (record.PendingSendBytes() == 0) {
        Watch(record, false);
        return true;
    }
    Watch(record, WantsWritable(record));
    return true;
}

bool TTamrixServerSocket::AdmitOutput(SocketRecord* record, size_t length)
{
    if (!record || record->Listening || record->CloseRequested || length == 0)
        return false;
    // With a limit of 1000 and 900 bytes pending, 100 more are taken and 101 are refused. The
    // queued bytes are dropped at once, but the close waits for a pass, because this can run
    // inside a hook while the record is in use.
    if (record->PendingSendBytes() + length > MaxSendBytes) {
        // A peer that stops reading would otherwise grow this without bound.
        OnLog("PROGRAM: Socket Delete send limit " + record->PeerAddress + " socket=" + Num(record->Socket), 1);
        metrics::Count(metrics::kClosedSendLimit);
        ReleaseSendBuffer(*record);
        record->CloseRequested = true;
        ListForOutput(*record);
        return false;
    }
    return true;
}

void TTamrixServerSocket::AppendSendData(int socket, const char* bytes, size_t length)
{
    SocketRecord* record = RecordOf(socket);
    if (!AdmitOutput(record, length))
        return;
    record->Output.Append(std::string_view(bytes, length));
    ChargeEngine(*record);
    ListForOutput(*record);
}

void TTamrixServerSocket::AppendSendData(int socket, OutputQueue& output)
{
    SocketRecord* record = RecordOf(socket);
    if (AdmitOutput(record, output.Bytes())) {
        record->Output.Splice(output);
        ChargeEngine(*record);
        ListForOutput(*record);
    }
    output.Clear();
}

bool TTamrixServerSocket::onReadable(SocketRecord& record, char* buffer, size_t size)
{
    errno = 0;
    ssize_t got = ReceiveSome(record, buffer, size);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (got <= 0) {
        OnLog("onReadable error reading shutdown: " + Num(errno), 1);
        return false;
    }
    record.RecvBuffer.append(buffer, static_cast<size_t>(got));
    bool complete = false;
    try {
        complete = PostDataToQueue(record);
    } catch (const std::exception& e) {
        HookFailed(record, "PostDataToQueue", e.what());
        return false;
    } catch (...) {
        HookFailed(record, "PostDataToQueue", "unknown");
        return false;
    }
    if (LogLevel() >= 2) {
        std::string text = complete ? "onReadable line complete [" : "onReadable line incomplete [";
        text += LoggedText(std::string_view(buffer, static_cast<size_t>(got)));
        text += "]" + record.PeerAddress + " socket=" + Num(record.Socket);
        OnLog(text, 2);
    }
    ChargeEngine(record);
    if (UnfinishedOverCap(record.RecvBuffer, MaxReceiveBytes)) {
        OnLog("PROGRAM: Socket Delete receive limit " + record.PeerAddress + " socket=" + Num(record.Socket), 1);
        metrics::Count(metrics::kClosedReceiveLimit);
        return false;
    }
    return true;
}

void TTamrixServerSocket::CloseClient(SocketRecord& record)
{
    int fd = record.Socket;
    try {
        OnConnectionClosed(fd);
    } catch (const std::exception& e) {
        HookFailed(record, "OnConnectionClosed", e.what());
    } catch (...) {
        HookFailed(record, "OnConnectionClosed", "unknown");
    }
    releasedBytes_ += record.RecvBuffer.capacity() + record.Output.Capacity();
    if (record.Tls) {
        record.Tls->Close();
        record.Tls.reset();
    }
    if (close(fd) != 0)
        OnLog("PROGRAM: closesocket error " + Num(errno), 1);
    indexOfFd_[fd] = -1;
    memory_.Forget(fd);
    record.Socket = -1;
    // Swapped, not assigned: assigning an empty string keeps the buffer, and
    // the next accepted connection moved into this slot would carry it on.
    std::string().swap(record.RecvBuffer);
    record.Output.Clear();
    anyClosed_ = true;
}

// Shifts the live records forward in order and corrects their index entries: of listener, closed,
// client the client moves from position 2 to 1. It may run only where nobody still uses a position
// or reference into the list.
void TTamrixServerSocket::RemoveClosed()
{
    if (!anyClosed_)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < SocketList.size(); ++i) {
        if (SocketList[i].Socket < 0)
            continue;
        if (i != kept)
            SocketList[kept] = std::move(SocketList[i]);
        indexOfFd_[SocketList[kept].Socket] = static_cast<int>(kept);
        ++kept;
    }
    SocketList.resize(kept);
    anyClosed_ = false;
}

void TTamrixServerSocket::ProcessSocketEvents(int waitMs)
{
    const int64_t now = Now();
    LockLogged(SocketListLock, "PROGRAM: Accept Critical Section BUSY\r\n", "PROGRAM: Accept Critical Section FREE\r\n",
               1);
    std::unique_lock<std::mutex> guard(SocketListLock, std::adopt_lock);
    if (SocketList.empty())
        return;
    WakeListener();
    // The output the last pass's commands queued may be over the budget.
    if (memory_.OverBudget()) {
        EnforceMemoryBudget(nullptr);
        RemoveClosed();
    }

    const std::vector<std::pair<int, uint32_t>> visit = CollectVisit(waitMs);
    ShareWithHelpers(visit);
    char buffer[kReadChunk];
    for (const auto& [pos, ev] : visit) {
        SocketRecord& record = SocketList[pos];
        if (record.Socket < 0)
            continue;
        if (record.Listening)
            VisitListener(record, ev, now);
        else
            VisitClient(record, ev, now, buffer, sizeof buffer);
    }
    if (memory_.OverBudget())
        EnforceMemoryBudget(nullptr);
    CloseIdle(now);
    RemoveClosed();
    TrimHeap();
}

// The ready records and those with fresh output, in list order, each once with
// all its events.
std::vector<std::pair<int, uint32_t>> TTamrixServerSocket::CollectVisit(int waitMs)
{
    epoll_event events[kMaxEvents];
    int ready = epoll_wait(epollFd_, events, kMaxEvents, waitMs);
    if (ready < 0)
        ready = 0;
    std::vector<std::pair<int, uint32_t>> visit;
    visit.reserve(static_cast<size_t>(ready) + outList_.size());
    for (int i = 0; i < ready; ++i) {
        int fd = events[i].data.fd;
        if (fd >= 0 && static_cast<size_t>(fd) < indexOfFd_.size() && indexOfFd_[fd] >= 0)
            visit.emplace_back(indexOfFd_[fd], static_cast<uint32_t>(events[i].events));
    }
    for (int fd : outList_) {
        if (SocketRecord* record = RecordOf(fd)) {
            record->OnOutList = false;
            visit.emplace_back(indexOfFd_[fd], 0u);
        }
    }
    outList_.clear();
    std::sort(visit.begin(), visit.end());
    size_t kept = 0;
    for (size_t i = 0; i < visit.size(); ++i) {
        if (kept > 0 && visit[kept - 1].first == visit[i].first)
            visit[kept - 1].second |= visit[i].second;
        else
            visit[kept++] = visit[i];
    }
    visit.resize(kept);
    return visit;
}

void TTamrixServerSocket::VisitListener(SocketRecord& record, uint32_t ev, int64_t now)
{
    if (ev & EPOLLIN) {
        // Accepting grows the list: the record is not used afterwards.
        const int listener = record.Socket;
        const std::shared_ptr<SSL_CTX> tls = record.TlsContext;
        int taken = 0;
        while (taken < acceptsPerPass_ && AcceptOne(listener, tls, now))
            ++taken;
    } else if (ev & EPOLLERR) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(record.Socket, SOL_SOCKET, SO_ERROR, &err, &len);
        OnLog("PROGRAM: server socket error code " + Num(err), 0);
    }
}

// The handshake, the send, the read and the error set, in this order; the
// record is closed at the end when any of them failed.
void TTamrixServerSocket::VisitClient(SocketRecord& record, uint32_t ev, int64_t now, char* buffer, size_t size)
{
    bool closing = record.CloseRequested;
    const std::optional<velto::TlsStep> stepped = std::exchange(record.SteppedHandshake, std::nullopt);
    if (!closing && record.Tls) {
        const int step = StepTls(record, ev, stepped);
        if (step < 0)
            closing = true;
        else if (step == 0) {
            // Still in its handshake: nothing to send or read yet.
            if (ev & EPOLLPRI) {
                OnLog("PROGRAM: Socket Delete FD_ISSET", 1);
                CloseClient(record);
            }
            return;
        }
    }
    if (!closing && record.PendingSendBytes() > 0 && !SendPending(record))
        closing = true;
    if (!closing && record.ReadPaused && (ev & (EPOLLHUP | EPOLLERR))) {
        // Not read while paused: a hang-up would show at every pass.
        OnLog("onReadable error reading shutdown: " + Num(ECONNRESET), 1);
        closing = true;
    }
    if (!closing && !record.ReadPaused && (ev & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        if (!onReadable(record, buffer, size))
            closing = true;
        record.LastRead = now;
        if (!closing && memory_.OverBudget() && EnforceMemoryBudget(&record))
            closing = true;
    }
    if (ev & EPOLLPRI) {
        OnLog("PROGRAM: Socket Delete FD_ISSET", 1);
        closing = true;
    }
    if (closing)
        CloseClient(record);
    else
        ChargeEngine(record); // what left (sent here or by a helper)
}

// Idle limit for every client. Last-read times only move to the pass time, so
// a walk within the same second as the last one finds nothing.
void TTamrixServerSocket::CloseIdle(int64_t now)
{
    if (now == lastIdleCheck_)
        return;
    lastIdleCheck_ = now;
    for (SocketRecord& record : SocketList) {
        if (record.Socket < 0 || record.Listening)
            continue;
        if (HandshakeLate(record, now)) {
            OnLog("PROGRAM: Socket Delete TLS handshake not done within " + Num(NetLimits::kTlsHandshakeSeconds) +
                      " s " + record.PeerAddress + " socket=" + Num(record.Socket),
                  1);
            CloseClient(record);
            continue;
        }
        if (now - record.LastRead <= ReadTimeout)
            continue;
        OnLog("PROGRAM: Socket  Delete start_timeout_read", 1);
        metrics::Count(metrics::kClosedIdle);
        CloseClient(record);
    }
}

void TTamrixServerSocket::ShutdownClientSocket(int socket)
{
    LockLogged(SocketListLock, "PROGRAM: ShutdownClientSocket Critical Section BUSY",
               "PROGRAM: ShutdownClientSocket Critical Section FREE", 2);
    std::unique_lock<std::mutex> guard(SocketListLock, std::adopt_lock);
    SocketRecord* record = RecordOf(socket);
    if (!record || record->Listening)
        return;
    // Skipped after an output overrun, whose bytes are already dropped, and during a TLS
    // handshake, when no data can be sent yet. Whatever the single attempt leaves is lost with the
    // close.
    if (record->PendingSendBytes() > 0 && !record->CloseRequested && (!record->Tls || record->Tls->Established())) {
        pollfd p{socket, POLLOUT, 0};
        if (poll(&p, 1, 1) > 0 && (p.revents & POLLOUT)) {
            OnLog("OnSocketShutdown send last bytes 1: " + record->PeerAddress, 2);
            SendSome(*record);
            OnLog("OnSocketShutdown send last bytes 2: " + record->PeerAddress, 2);
        }
    }
    CloseClient(*record);
    RemoveClosed();
}

void TTamrixServerSocket::ShutdownServerSocket()
{
    LockLogged(SocketListLock, "PROGRAM: ShutdownServerSocket Critical Section BUSY",
               "PROGRAM: ShutdownServerSocket Critical Section FREE", 1);
    std::unique_lock<std::mutex> guard(SocketListLock, std::adopt_lock);
    // Each record stays findable while its hook runs; a hook that throws
    // still leaves every socket closed and the list empty.
    auto forget = [this] {
        for (const SocketRecord& record : SocketList)
            if (record.Socket >= 0)
                close(record.Socket);
        SocketList.clear();
        indexOfFd_.clear();
        memory_.Clear();
        outList_.clear();
        anyClosed_ = false;
        lastIdleCheck_ = -1;
        listenerRestUntilMs_ = -1;
        listeningPort_ = 0;
        tlsListeningPort_ = 0;
    };
    try {
        for (SocketRecord& record : SocketList) {
            const int fd = record.Socket;
            if (fd < 0)
                continue;
            OnConnectionClosed(fd);
            close(fd);
            record.Socket = -1;
            indexOfFd_[fd] = -1;
        }
    } catch (...) {
        forget();
        throw;
    }
    forget();
}
