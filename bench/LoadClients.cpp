/*
 * Drives a set of client connections from one thread, keeping a slot per connection in conns_ and
 * putting the slot's index into the epoll data to find it again. Open starts the connects, then
 * Run waits and reads the ready sockets through Receive before Parse cuts their inboxes into
 * messages, answers the login challenge and passes the rest to the handler. Replies go through
 * Send into an outbox that Flush empties as far as the socket allows, with EPOLLOUT watched while
 * bytes are left over. TLS context, source offset and callbacks are read when used, so set them
 * before Open and Run.
 */
#include "LoadClients.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SpreadSource.h"
#include "wire/Command.h"
#include "wire/Framing.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"
#include "wire/MessageEnd.h"
#include "wire/Reason.h"

namespace {
// Inbox memory an idle connection keeps.
constexpr size_t kKeptInbox = 4096;
} // namespace

// Monotonic, so setting the wall clock cannot shift intervals. Deadlines given to Run must come
// from this same clock.
int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string BenchPassword(const std::string& prefix, int clientId) { return prefix + std::to_string(clientId); }

TLoadClients::TLoadClients(std::string host, int port, std::string passwordPrefix)
    : host_(std::move(host)), port_(port), passwordPrefix_(std::move(passwordPrefix))
{
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
}

TLoadClients::~TLoadClients()
{
    for (auto& c : conns_)
        if (c.fd >= 0)
            close(c.fd);
    if (epollFd_ >= 0)
        close(epollFd_);
}

void TLoadClients::Open(const std::vector<int>& clientIds)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    for (int id : clientIds) {
        // Each id gets a slot even when its socket fails, so the n-th id of the first Open stays
        // at index n.
        LoadConn c;
        c.clientId = id;
        c.connectNs = NowNs();
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const size_t index = conns_.size();
        conns_.push_back(std::move(c));
        LoadConn& conn = conns_.back();
        if (conn.fd < 0) {
            ++failed_;
            continue;
        }
        int one = 1;
        setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The source address has to be bound before connect, or the kernel picks one itself.
        if (!BindSpreadSource(conn.fd, spreadFrom_ + static_cast<unsigned>(index), host_)) {
            Fail(index);
            continue;
        }
        // A non-blocking connect normally reports EINPROGRESS; the outcome shows later as an epoll
        // event.
        if (connect(conn.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
            Fail(index);
            continue;
        }
        epoll_event ev{};
        // A TLS connection starts its handshake once the connect is done.
        ev.events = tlsContext_ ? EPOLLOUT : EPOLLIN;
        ev.data.u64 = index;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, conn.fd, &ev);
        if (tlsContext_)
            conn.tls = std::make_shared<velto::TTlsChannel>(tlsContext_.get(), conn.fd, host_);
    }
}

void TLoadClients::WatchOut(size_t i, bool out)
{
    epoll_event ev{};
    ev.events = EPOLLIN | (out ? EPOLLOUT : 0u);
    ev.data.u64 = i;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, conns_[i].fd, &ev);
}

bool TLoadClients::Handshake(size_t i)
{
    LoadConn& c = conns_[i];
    const velto::TlsStep step = c.tls->Handshake();
    if (step == velto::TlsStep::Done) {
        // Messages queued during the handshake are still in the outbox, so EPOLLOUT stays on for
        // them.
        WatchOut(i, !c.outbox.empty());
        return true;
    }
    if (step == velto::TlsStep::WantRead || step == velto::TlsStep::WantWrite)
        WatchOut(i, step == velto::TlsStep::WantWrite);
    else
        Fail(i);
    return false;
}

// Closes the connection but keeps its slot, with fd -1 as the mark of a dead one, so the other
// indices stay valid. loggedIn_ drops only if this connection had logged in, while failed_ rises
// with every call.
void TLoadClients::Fail(size_t i)
{
    LoadConn& c = conns_[i];
    if (c.fd >= 0) {
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
    }
    c.fd = -1;
    c.tls.reset();
    if (c.loggedIn)
        --loggedIn_;
    c.loggedIn = false;
    ++failed_;
}

void TLoadClients::Send(size_t i, const std::string& json)
{
    LoadConn& c = conns_[i];
    if (c.fd < 0)
        return;
    // A non-empty outbox means an earlier message is still waiting for the socket or the
    // handshake. The new one just queues behind it, which keeps the order.
    const bool idle = c.outbox.empty();
    c.outbox += json;
    c.outbox.append(2, kMessageEnd);
    if (idle)
        Flush(i);
}

void TLoadClients::Flush(size_t i)
{
    LoadConn& c = conns_[i];
    if (c.tls) {
        // Before the handshake is done nothing may be written; Handshake turns EPOLLOUT on
        // afterwards if the outbox holds something.
        if (!c.tls->Established() || c.outbox.empty())
            return;
        velto::TlsStep step;
        c.outbox.erase(0, c.tls->Write(c.outbox.data(), c.outbox.size(), step));
        if (step == velto::TlsStep::WantRead || step == velto::TlsStep::WantWrite)
            WatchOut(i, true);
        else if (step != velto::TlsStep::Done)
            Fail(i);
        return;
    }
    while (!c.outbox.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the
        // whole process. With 100 bytes queued and 60 taken, the loop tries the other 40 and on
        // EAGAIN leaves them for EPOLLOUT.
        ssize_t n = send(c.fd, c.outbox.data(), c.outbox.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.outbox.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT;
            ev.data.u64 = i;
            epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
            return;
        }
        Fail(i);
        return;
    }
}

void TLoadClients::Writable(size_t i)
{
    Flush(i);
    LoadConn& c = conns_[i];
    // The watch is level-triggered: with EPOLLOUT left on and nothing to send, every wait would
    // return at once.
    if (c.fd >= 0 && c.outbox.empty()) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
    }
}

// Takes what the socket holds; the time of the read stamps its messages.
bool TLoadClients::Receive(size_t i, int64_t now)
{
    char buf[65536];
    LoadConn& c = conns_[i];
    // TLS keeps decrypted bytes of its own that no wait would show: read until it wants more.
    while (c.tls) {
        velto::TlsStep step;
        const size_t got = c.tls->Read(buf, sizeof buf, step);
        c.inbox.append(buf, got);
        if (got > 0) {
            c.readNs = now;
            c.firstReadNs = c.firstReadNs ? c.firstReadNs : now;
        }
        if (step == velto::TlsStep::Done)
            continue;
        if (step == velto::TlsStep::WantRead || step == velto::TlsStep::WantWrite) {
            // A TLS write may have stopped because it needed incoming records. This read may have
            // brought them, so a waiting outbox gets another try.
            if (!c.outbox.empty() || step == velto::TlsStep::WantWrite)
                WatchOut(i, true);
            return true;
        }
        Fail(i);
        return false;
    }
    // One read per wait: the socket is watched level-triggered, so what is left
    // shows at the next wait. Reading a socket dry instead costs a read that
    // only says EAGAIN per message of a fan-out, and in a storm the whole
    // backlog of a client (hundreds of KiB) lands in its inbox at once, ten
    // thousand inboxes of fresh pages the generator faults in.
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Fail(i);
        return false;
    }
    if (n > 0) {
        c.inbox.append(buf, static_cast<size_t>(n));
        c.readNs = now;
        c.firstReadNs = c.firstReadNs ? c.firstReadNs : now;
    }
    return true;
}

void TLoadClients::Parse(size_t i)
{
    // Messages completed by one read share its time, including one whose beginning came with an
    // earlier read.
    const int64_t now = conns_[i].readNs;
    size_t start = 0;
    for (std::string_view text; NextMessage(conns_[i].inbox, start, text);) {
        if (text.empty())
            continue;
        // The filter applies only after login, so it cannot drop the greeting or the login reply.
        if (filter_ && conns_[i].loggedIn && !filter_(i, text))
            continue;
        Json::Value m;
        if (!ParseJson(text, m) || !m.isObject())
            continue;
        LoadConn& cc = conns_[i];
        // The greeting carries the challenge. Client 7 logs in as "b7", with a digest of RndStr
        // and its password.
        if (m.isMember("RndStr") && !cc.loggedIn) {
            Json::Value login(Json::objectValue);
            login["CommandCode"] = Code(Command::Autentif);
            login["CommandId"] = 1;
            login["Login"] = "b" + std::to_string(cc.clientId);
            login["PassHash"] = LoginDigest(m["RndStr"].asString(), BenchPassword(passwordPrefix_, cc.clientId));
            Send(i, WriteJson(login));
            continue;
        }
        if (!cc.loggedIn && m["reason"].asInt() == kReasonLogin &&
            m["CommandCode"].asInt() == Code(Command::Autentif)) {
            if (m["OperationStatus"].asInt() != 0) {
                Fail(i);
                return;
            }
            cc.loggedIn = true;
            cc.loginNs = now;
            ++loggedIn_;
            continue;
        }
        if (handler_)
            handler_(i, m, now);
        // The handler may call Send, which can fail this connection. It may also call Open, which
        // can move conns_, so the slot is looked up again by index.
        if (conns_[i].fd < 0)
            return;
    }
    // Messages are cut off in one go after the loop, since erasing earlier would shift the text
    // still being walked. Only an unfinished message remains, and its size is capped.
    std::string& inbox = conns_[i].inbox;
    inbox.erase(0, start);
    if (UnfinishedOverCap(inbox, kClientReceiveBytes)) {
        Fail(i);
        return;
    }
    // Ten thousand connections each keeping the largest read they had would
    // hold gigabytes; an empty inbox gives its memory back.
    if (inbox.empty() && inbox.capacity() > kKeptInbox)
        std::string().swap(inbox);
}

void TLoadClients::Run(int64_t deadlineNs, const std::function<bool()>& done)
{
    epoll_event events[512];
    while (!done()) {
        const int64_t left = deadlineNs - NowNs();
        if (left <= 0)
            return;
        // The remaining time is split for timespec: 1500000000 ns becomes 1 s and 500000000 ns.
        timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        int n = epoll_pwait2(epollFd_, events, 512, &ts, nullptr);
        // Every ready socket is read before any message is looked at, so that
        // the time of arrival does not include the handling of the others.
        const int64_t now = NowNs();
        size_t readable = 0;
        for (int k = 0; k < n; ++k) {
            size_t i = events[k].data.u64;
            // A handshake that finishes here falls through, so the same event also serves writing
            // and reading.
            if (conns_[i].tls && !conns_[i].tls->Established() && !Handshake(i))
                continue;
            if (conns_[i].fd >= 0 && (events[k].events & EPOLLOUT))
                Writable(i);
            if (conns_[i].fd >= 0 && (events[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && Receive(i, now))
                events[readable++].data.u64 = i;
        }
        // A handler run for one connection can send on another and fail it, hence the second look
        // at fd.
        for (size_t k = 0; k < readable; ++k)
            if (conns_[events[k].data.u64].fd >= 0)
                Parse(events[k].data.u64);
    }
}

// Reads an optional minus and the digits directly behind the key: "reason":-12 gives -12. A key
// followed by anything else, such as a quote, gives 0 and not absent.
int64_t NumberAfter(std::string_view text, std::string_view key, int64_t absent)
{
    const size_t at = text.rfind(key);
    if (at == std::string_view::npos)
        return absent;
    size_t p = at + key.size();
    const bool negative = p < text.size() && text[p] == '-';
    p += negative ? 1 : 0;
    int64_t n = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        n = n * 10 + (text[p] - '0');
    return negative ? -n : n;
}
