#include "net/VeltoTransport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <poll.h>
#include <system_error>

#include "log/Log.h"
#include "net/Framing.h"

namespace {
constexpr int kSocketBufferSize = 64000;
constexpr int kIdleLimitSeconds = 600;
// Deferred push bytes a session sends per pass: this much, or half of what waits
// when that is more, and always at least one push. A pass under load handles
// many commands, and a client that hears every order gets an offer and a
// withdrawal for each: a fixed amount per pass would let its queue grow without
// end. With half of the queue per pass it stays within two passes' worth, and a
// long replay still leaves in slices.
constexpr size_t kPushBytesPerPass = 64 * 1024;
// Held pushes leave at once when this much waits, whatever their age.
constexpr size_t kHeldPushBytes = 16 * 1024;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

TVeltoTransport::TVeltoTransport() = default;

TVeltoTransport::~TVeltoTransport()
{
    if (thread_.joinable()) {
        ownStop_.Set();
        thread_.join();
    }
}

void TVeltoTransport::OnLog(const std::string& text, int level) { WriteLog(text, level); }

bool TVeltoTransport::StartSocketServer(int port, TManualEvent* shutdownEvent)
{
    // Two network threads on one server object would share every record.
    if (running_.load()) {
        OnLog("VELTO: cannt create socket thread", 0);
        return false;
    }
    if (thread_.joinable())
        thread_.join();
    port_ = port;
    shutdownEvent_ = shutdownEvent;
    threadEnded_.Reset();
    ownStop_.Reset();
    running_.store(true);
    try {
        thread_ = std::thread(&TVeltoTransport::SocketServerThread, this);
    } catch (const std::system_error&) {
        running_.store(false);
        threadEnded_.Set();
        OnLog("VELTO: cannt create socket thread", 0);
        return false;
    }
    return true;
}

bool TVeltoTransport::WaitSocketServer(int milliseconds)
{
    if (!thread_.joinable())
        return true;
    if (!threadEnded_.Wait(milliseconds))
        return false;
    thread_.join();
    return true;
}

bool TVeltoTransport::SocketServerRunning() const { return running_.load(); }

void TVeltoTransport::SocketServerThread()
{
    if (threadStartHook_)
        threadStartHook_();
    try {
        OpenServer(port_);
        for (bool more = true; more;) {
            TLogBatch batch;
            more = RunLoopPass(shutdownEvent_, 10);
        }
    } catch (...) {
        OnLog("VELTO: unknown exception", 0);
    }
    CloseServer();
    running_.store(false);
    threadEnded_.Set();
}

void TVeltoTransport::ClearQueues()
{
    OutgoingDataQueue.clear();
    IncomingCommandQueue.clear();
    ShutdownQueue.clear();
}

void TVeltoTransport::OpenServer(int port)
{
    // Entries left by an earlier run name socket numbers that new
    // connections may now carry; they must not reach those.
    ClearQueues();
    port_ = port;
    OnLog("VELTO: socket server thread starting... " + std::to_string(port), 0);
    CreateServerSocket(port, true, kSocketBufferSize, kSocketBufferSize);
    GreetingText.clear();
    ReadTimeout = kIdleLimitSeconds;
}

void TVeltoTransport::CloseServer()
{
    // Every session's socket had an engine record and is closed by now (also
    // after an exception), so the sessions are only dropped: closing their
    // numbers again could hit a descriptor another thread has just opened.
    try {
        ShutdownServerSocket();
    } catch (...) {
        OnLog("VELTO: unknown exception", 0);
    }
    SessionMap.clear();
    connectionCount_.store(0);
    pushSockets_.clear();
    lastFullWalk_ = -1;
}

bool TVeltoTransport::WorkPending() const
{
    return (!OutgoingDataQueue.empty() && !sendHeld_) || !ShutdownQueue.empty() || !IncomingCommandQueue.empty() ||
           MillisecondsToNextPush() == 0 || HasPendingOutput();
}

int TVeltoTransport::MillisecondsToNextPush() const
{
    if (pushSockets_.empty())
        return -1;
    if (pushHoldMs_ <= 0)
        return 0;
    const int64_t left = pushDueMs_ - SteadyMs();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

bool TVeltoTransport::RunLoopPass(const TManualEvent* stop, int maxWaitMs)
{
    if (!WorkPending()) {
        pollfd wake[3] = {{ReadinessFd(), POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}, {ownStop_.fd(), POLLIN, 0}};
        const int nextPush = MillisecondsToNextPush();
        poll(wake, 3, nextPush >= 0 && nextPush < maxWaitMs ? nextPush : maxWaitMs);
    }
    const bool last = (stop && stop->IsSet()) || ownStop_.IsSet();

    ProcessSocketOutData();
    ProcessSocketShutdown();
    ProcessSocketEvents(0);
    CheckOldOrders();
    SendPendingPushes();
    ProcessSocketCommand();
    if (passHook_)
        passHook_();
    return !last;
}

void TVeltoTransport::OnConnectionEstablished(SocketRecord& record)
{
    ClientSession& session = SessionMap[record.Socket];
    if (session.LoggedIn)
        connectionCount_.fetch_sub(1);
    session = ClientSession{};
    session.Socket = record.Socket;
    session.ConnectTime = Now();
    session.PeerAddress = record.PeerAddress;
}

void TVeltoTransport::OnConnectionClosed(int socket)
{
    auto it = SessionMap.find(socket);
    if (it == SessionMap.end())
        return;
    if (it->second.LoggedIn)
        connectionCount_.fetch_sub(1);
    SessionMap.erase(it);
    pushSockets_.erase(socket);
}

void TVeltoTransport::SetLoggedIn(ClientSession& session, bool loggedIn)
{
    if (session.LoggedIn != loggedIn)
        connectionCount_.fetch_add(loggedIn ? 1 : -1);
    session.LoggedIn = loggedIn;
}

bool TVeltoTransport::PostDataToQueue(SocketRecord& record)
{
    if (!DropFillerAndFindMessage(record.RecvBuffer))
        return false;
    LockLogged(CommandQueueLock, "VELTO: PostDataToQueue Critical Section BUSY",
               "VELTO: PostDataToQueue Critical Section is FREE", 1);
    std::lock_guard<std::mutex> guard(CommandQueueLock, std::adopt_lock);
    const int socket = record.Socket;
    return TakeMessages(record.RecvBuffer, [&](std::string&& line) {
               IncomingCommandQueue.emplace_back(socket, std::move(line));
           }) > 0;
}

void TVeltoTransport::SendToClient(std::string_view text, int socket)
{
    if (socket == 0)
        return;
    if (pushHoldMs_ > 0) {
        auto it = SessionMap.find(socket);
        if (it != SessionMap.end() && it->second.PushReadyBytes > 0)
            ReleaseReadyPushes(it->second);
    }
    QueueLine(text, socket);
}

void TVeltoTransport::ReleaseReadyPushes(ClientSession& session)
{
    std::string& text = session.DeferredPushText;
    size_t start = std::min(session.DeferredPushSent, text.size());
    const size_t end = std::min(text.size(), start + session.PushReadyBytes);
    for (size_t stop; start < end && (stop = text.find('\x08', start)) < end; start = stop + 1)
        QueueLine(std::string_view(text).substr(start, stop - start), session.Socket);
    session.DeferredPushSent = start;
    session.PushReadyBytes = 0;
    // What is left was deferred in this pass.
    session.PushHeldSinceMs = start < text.size() ? SteadyMs() : -1;
}

void TVeltoTransport::QueueLine(std::string_view text, int socket)
{
    std::string line;
    line.reserve(text.size() + 1);
    // Two plain searches: find_first_of looks each byte up in the set.
    if (text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos) {
        line.assign(text);
    } else {
        for (char c : text)
            if (c != '\r' && c != '\n')
                line.push_back(c);
    }
    if (LogLevel() >= 2)
        OnLog("Drosk: " + line + " socket:" + std::to_string(socket), 2);
    line.push_back('\x08');
    OutgoingDataQueue.emplace_back(socket, std::move(line));
}

void TVeltoTransport::QueueShutdown(int socket) { ShutdownQueue.push_back(socket); }

void TVeltoTransport::DeferPush(ClientSession& session, const std::string& line)
{
    if (pushHoldMs_ > 0) {
        if (session.PushHeldSinceMs < 0 || session.DeferredPushSent >= session.DeferredPushText.size())
            session.PushHeldSinceMs = SteadyMs();
        pushDueMs_ = std::min(pushDueMs_, session.PushHeldSinceMs + pushHoldMs_);
    }
    session.DeferredPushText += line;
    session.DeferredPushText.push_back('\x08');
    pushSockets_.insert(session.Socket);
}

int TVeltoTransport::ProcessCommand(int, bool, const std::string&) { return 0; }

void TVeltoTransport::CheckOldOrders() {}

void TVeltoTransport::ProcessSocketOutData()
{
    sendHeld_ = BeforeSend() < 0;
    if (sendHeld_ || OutgoingDataQueue.empty())
        return;
    LockLogged(SocketListLock, "VELTO: ProcessSocketOutData Critical Section BUSY",
               "VELTO: ProcessSocketOutData Critical Section FREE", 2);
    {
        std::lock_guard<std::mutex> guard(SocketListLock, std::adopt_lock);
        for (const auto& [socket, text] : OutgoingDataQueue)
            AppendSendData(socket, text.data(), text.size());
    }
    OutgoingDataQueue.clear();
}

void TVeltoTransport::DropAllConnections()
{
    OutgoingDataQueue.clear();
    ShutdownQueue.clear();
    {
        std::lock_guard<std::mutex> guard(CommandQueueLock);
        IncomingCommandQueue.clear();
    }
    std::vector<int> sockets;
    sockets.reserve(SessionMap.size());
    for (const auto& [socket, session] : SessionMap)
        sockets.push_back(socket);
    for (int socket : sockets)
        ShutdownClientSocket(socket);
}

void TVeltoTransport::ProcessSocketShutdown()
{
    if (ShutdownQueue.empty())
        return;
    // A closing hook may queue further sockets; they wait for the next pass.
    std::vector<int> sockets;
    sockets.swap(ShutdownQueue);
    for (int socket : sockets)
        ShutdownClientSocket(socket);
    OnLog("VELTO: ProcessSocketShutdown success", 1);
}

void TVeltoTransport::ProcessSocketCommand()
{
    LockLogged(CommandQueueLock, "VELTO: ProcessSocketCommand Critical Section BUSY",
               "VELTO: ProcessSocketCommand Critical Section FREE", 1);
    std::lock_guard<std::mutex> guard(CommandQueueLock, std::adopt_lock);
    for (const auto& [socket, line] : IncomingCommandQueue) {
        auto it = SessionMap.find(socket);
        bool close = it == SessionMap.end() || ProcessCommand(socket, it->second.LoggedIn, line) < 0;
        if (close) {
            OnLog("VELTO: ProcessSocketCommand disconnect", 1);
            QueueShutdown(socket);
        }
    }
    IncomingCommandQueue.clear();
}

void TVeltoTransport::SendPendingPushes()
{
    // Once a second every session is looked at: it recounts the logged-in
    // sessions and finds pushes appended without DeferPush.
    const int64_t now = Now();
    if (now != lastFullWalk_) {
        lastFullWalk_ = now;
        int loggedIn = 0;
        for (const auto& [socket, session] : SessionMap) {
            loggedIn += session.LoggedIn ? 1 : 0;
            if (session.DeferredPushText.find('\x08', session.DeferredPushSent) != std::string::npos)
                pushSockets_.insert(socket);
        }
        connectionCount_.store(loggedIn);
    }
    const int64_t nowMs = pushHoldMs_ > 0 ? SteadyMs() : 0;
    pushDueMs_ = INT64_MAX;
    for (auto it = pushSockets_.begin(); it != pushSockets_.end();) {
        auto found = SessionMap.find(*it);
        if (found == SessionMap.end()) {
            it = pushSockets_.erase(it);
            continue;
        }
        ClientSession& session = found->second;
        std::string& text = session.DeferredPushText;
        size_t start = std::min(session.DeferredPushSent, text.size());
        const size_t first = start;
        const size_t pending = text.size() - first;
        if (pushHoldMs_ > 0 && pending > 0 && pending < kHeldPushBytes && session.PushHeldSinceMs >= 0 &&
            nowMs - session.PushHeldSinceMs < pushHoldMs_) {
            // Held: everything waiting now was deferred before this pass's commands.
            session.PushReadyBytes = pending;
            pushDueMs_ = std::min(pushDueMs_, session.PushHeldSinceMs + pushHoldMs_);
            ++it;
            continue;
        }
        session.PushReadyBytes = 0;
        const size_t budget = std::max(kPushBytesPerPass, (text.size() - first) / 2);
        bool more = false;
        for (;;) {
            const size_t end = text.find('\x08', start);
            if (end == std::string::npos)
                break;
            if (start > first && end + 1 - first > budget) {
                more = true;
                break;
            }
            QueueLine(std::string_view(text).substr(start, end - start), *it);
            start = end + 1;
        }
        session.DeferredPushSent = start;
        // Drop what has left once it is at least half of the text: each byte moves at most once more.
        if (start == text.size()) {
            text.clear();
            session.DeferredPushSent = 0;
        } else if (start >= text.size() - start) {
            text.erase(0, start);
            session.DeferredPushSent = 0;
        }
        if (more) {
            pushDueMs_ = 0; // the rest leaves in the next pass
            session.PushHeldSinceMs = -1;
            ++it;
            continue;
        }
        session.PushHeldSinceMs = -1;
        if (text.empty() && text.capacity() > 4096)
            std::string().swap(text);
        it = pushSockets_.erase(it);
    }
}
