#include "net/VeltoTransport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <poll.h>
#include <stdexcept>
#include <system_error>

#include "log/Log.h"
#include "metrics/Metrics.h"
#include "wire/Framing.h"
#include "net/LoopFault.h"
#include "net/NetLimits.h"
#include "wire/MessageEnd.h"

namespace {
constexpr int kSocketBufferSize = 64000;
constexpr int kOpenWaitMs = 5000;
// Queued output kept allocated once sent; more is given back.
constexpr size_t kKeepQueueCapacity = 16384;
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Frees a string's memory unless it is small, noting what was freed.
void Release(std::string& text, TTamrixServerSocket& engine)
{
    if (text.capacity() > kKeepQueueCapacity) {
        engine.NoteReleased(text.capacity());
        std::string().swap(text);
    } else {
        text.clear();
    }
}
} // namespace

TVeltoTransport::TVeltoTransport() = default;

// Destroying a joinable std::thread ends the process. RunLoopPass polls ownStop_, so setting it
// wakes a waiting loop, and the join lasts until the final pass and the closing work are done.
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
    opened_.Reset();
    openFailed_.store(true); // until the thread says otherwise
    running_.store(true);
    try {
        thread_ = std::thread(&TVeltoTransport::SocketServerThread, this);
    } catch (const std::system_error&) {
        running_.store(false);
        threadEnded_.Set();
        OnLog("VELTO: cannt create socket thread", 0);
        return false;
    }
    // Binding is quick; a thread that has not got there by then is as bad as one that failed.
    if (!opened_.Wait(kOpenWaitMs) || openFailed_.load()) {
        ownStop_.Set();
        WaitSocketServer(kOpenWaitMs);
        return false;
    }
    return true;
}

// True means no thread is left: none was started, or it ended and was joined here. False means the
// time ran out; the thread is untouched and can be waited for again.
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
        const bool opened = OpenServer(port_);
        openFailed_.store(!opened);
        opened_.Set();
        if (!opened) {
            // Nothing to serve: the starter hears of it and no restart is tried.
            CloseServer();
            running_.store(false);
            threadEnded_.Set();
            return;
        }
        for (bool more = true; more;) {
            TLogBatch batch;
            more = RunLoopPass(shutdownEvent_, 10);
        }
    } catch (...) {
        OnLog("VELTO: unknown exception", 0);
    }
    opened_.Set();
    CloseServer();
    const bool stopRequested = (shutdownEvent_ && shutdownEvent_->IsSet()) || ownStop_.IsSet();
    running_.store(false);
    if (threadEndHook_)
        threadEndHook_(stopRequested);
    threadEnded_.Set();
}

// Only the lists are emptied. A session that stayed in the map would keep its list flags and not
// be listed again, so this belongs where the sessions go too. Push entries are not touched;
// SendPendingPushes drops those whose session is gone.
void TVeltoTransport::ClearQueues()
{
    outSockets_.clear();
    commandSockets_.clear();
    pausedSockets_.clear();
    ShutdownQueue.clear();
}

bool TVeltoTransport::OpenServer(int port)
{
    // Entries left by an earlier run name socket numbers that new
    // connections may now carry; they must not reach those.
    ClearQueues();
    port_ = port;
    OnLog("VELTO: socket server thread starting... " + (port >= 0 ? std::to_string(port) : "TLS only"), 0);
    bool opened = true;
    if (port < 0 && !tlsContext_) {
        OnLog("VELTO: no port to open", 0);
        opened = false;
    }
    if (port >= 0 && !CreateServerSocket(port, true, kSocketBufferSize, kSocketBufferSize)) {
        OnLog("VELTO: port " + std::to_string(port) + " is not listening", 0);
        opened = false;
    }
    if (tlsContext_) {
        OnLog("VELTO: TLS port " + std::to_string(tlsPort_), 0);
        if (!CreateServerSocket(tlsPort_, true, kSocketBufferSize, kSocketBufferSize, tlsContext_)) {
            OnLog("VELTO: TLS port " + std::to_string(tlsPort_) + " is not listening", 0);
            opened = false;
        }
    }
    GreetingText.clear();
    ReadTimeout = NetLimits::kIdleSeconds;
    return opened;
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
    sessionOfSocket_.clear();
    ClearQueues();
    pendingPerPeer_.clear();
    pushSockets_.clear();
    lastFullWalk_ = -1;
}

// Decides whether the pass may sleep. Output held back by BeforeSend does not count, or the loop
// would spin while it waits; it is tried again after the poll, at most maxWaitMs later.
bool TVeltoTransport::WorkPending() const
{
    return (!outSockets_.empty() && !sendHeld_) || !ShutdownQueue.empty() || !commandSockets_.empty() ||
           MillisecondsToNextPush() == 0 || HasPendingOutput();
}

// Gives -1 when no session is listed for pushes, 0 when they are due now or no hold is set,
// otherwise the milliseconds left. The result is capped because poll takes an int.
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
    ThrowArmedLoopFault(*this, nextSerial_);

    ProcessSocketOutData();
    ProcessSocketShutdown();
    ProcessSocketEvents(0);
    try {
        Housekeeping();
    } catch (const std::exception& e) {
        OnLog(std::string("VELTO: exception in Housekeeping: ") + e.what(), 1);
    } catch (...) {
        OnLog("VELTO: exception in Housekeeping", 1);
    }
    SendPendingPushes();
    ProcessSocketCommand();
    if (passHook_)
        passHook_();
    return !last;
}

void TVeltoTransport::OnConnectionEstablished(SocketRecord& record)
{
    ClientSession& session = SessionMap[record.Socket];
    if (session.deadline_ > 0)
        CountPending(session.PeerAddress, -1);
    session = ClientSession{};
    if (sessionOfSocket_.size() <= static_cast<size_t>(record.Socket))
        sessionOfSocket_.resize(static_cast<size_t>(record.Socket) + 1, nullptr);
    sessionOfSocket_[record.Socket] = &session;
    session.Socket = record.Socket;
    session.Serial = ++nextSerial_;
    session.ConnectTime = Now();
    session.PeerAddress = record.PeerAddress;
    metrics::Count(metrics::kConnectionsOpened);
}

void TVeltoTransport::CountPending(const std::string& peer, int delta)
{
    if (peer.empty())
        return;
    auto it = pendingPerPeer_.try_emplace(peer, 0).first;
    it->second += delta;
    if (it->second <= 0)
        pendingPerPeer_.erase(it);
}

int TVeltoTransport::PendingFromPeer(const std::string& peerAddress) const
{
    auto it = pendingPerPeer_.find(peerAddress);
    return it == pendingPerPeer_.end() ? 0 : it->second;
}

void TVeltoTransport::SetDeadline(ClientSession& session, int64_t at)
{
    at = at > 0 ? at : 0;
    // Only a session of the map is counted: it is uncounted when it closes.
    if ((session.deadline_ > 0) != (at > 0) && SessionMap.count(session.Socket))
        CountPending(session.PeerAddress, at > 0 ? 1 : -1);
    session.deadline_ = at;
}

void TVeltoTransport::OnDeadline(ClientSession& session) { QueueShutdown(session.Socket); }

void TVeltoTransport::OnConnectionClosed(int socket)
{
    auto it = SessionMap.find(socket);
    if (it == SessionMap.end())
        return;
    ClientSession& session = it->second;
    if (session.deadline_ > 0)
        CountPending(session.PeerAddress, -1);
    NoteReleased(session.QueuedOutput.Capacity() + session.CommandText.capacity() + session.pushes_.Capacity());
    sessionOfSocket_[socket] = nullptr;
    SessionMap.erase(it);
    metrics::Count(metrics::kConnectionsClosed);
}

bool TVeltoTransport::PostDataToQueue(SocketRecord& record)
{
    if (!DropFillerAndFindMessage(record.RecvBuffer))
        return false;
    LockLogged(CommandQueueLock, "VELTO: PostDataToQueue Critical Section BUSY",
               "VELTO: PostDataToQueue Critical Section is FREE", 1);
    std::lock_guard<std::mutex> guard(CommandQueueLock, std::adopt_lock);
    const int socket = record.Socket;
    auto it = SessionMap.find(socket);
    if (it == SessionMap.end()) {
        TakeMessages(record.RecvBuffer, [](std::string_view) {});
        OnLog("VELTO: ProcessSocketCommand disconnect", 1);
        QueueShutdown(socket);
        return true;
    }
    ClientSession& session = it->second;
    const int taken = TakeMessages(record.RecvBuffer, [&](std::string_view line) {
        if (session.ShutdownQueued)
            return;
        session.CommandText += line;
        session.CommandText.push_back(kMessageEnd);
    });
    Recharge(session);
    if (session.HasCommands() && !session.OnCommandList) {
        session.OnCommandList = true;
        commandSockets_.emplace_back(socket, session.Serial);
    }
    // Lines pile up faster than the connection's share handles them.
    if (session.CommandText.size() - session.CommandTaken > NetLimits::kCommandBacklogBytes)
        PauseSession(session);
    return taken > 0;
}

ClientSession* TVeltoTransport::IndexedSession(int socket) const
{
    return socket >= 0 && static_cast<size_t>(socket) < sessionOfSocket_.size() ? sessionOfSocket_[socket] : nullptr;
}

ClientSession* TVeltoTransport::SessionOf(const QueuedSocket& entry)
{
    ClientSession* session = IndexedSession(entry.first);
    return session && session->Serial == entry.second ? session : nullptr;
}

// Adds up the three stages output passes through: pushes still deferred, lines queued in the
// session, and bytes the engine has yet to send.
size_t TVeltoTransport::UnsentBytes(const ClientSession& session) const
{
    const SocketRecord* record = FindRecord(session.Socket);
    return (record ? record->PendingSendBytes() : 0) + session.QueuedOutput.Bytes() + session.PendingPushBytes();
}

void TVeltoTransport::Recharge(const ClientSession& session)
{
    ChargeSession(session.Socket, TClientMemory::HeapBytes(session.CommandText) + session.QueuedOutput.Bytes() +
                                      session.PendingPushBytes());
}

// Used for two backlogs, unsent output and unhandled lines. The flag keeps the session from
// entering pausedSockets_ twice; ResumeDrained is what lifts the pause.
void TVeltoTransport::PauseSession(ClientSession& session)
{
    if (session.ReadPaused)
        return;
    session.ReadPaused = true;
    PauseReading(session.Socket, true);
    pausedSockets_.emplace_back(session.Socket, session.Serial);
}

void TVeltoTransport::ResumeDrained()
{
    if (pausedSockets_.empty())
        return;
    std::vector<QueuedSocket> still;
    for (const QueuedSocket& entry : pausedSockets_) {
        ClientSession* session = SessionOf(entry);
        if (!session || !session->ReadPaused || session->ShutdownQueued)
            continue; // a connection about to close stays unread
        if (UnsentBytes(*session) > NetLimits::kSoftOutputBytes) {
            still.push_back(entry);
            continue;
        }
        // Its output drained: its lines run again, and it is read again once
        // they, too, are below their limit.
        if (session->HasCommands() && !session->OnCommandList) {
            session->OnCommandList = true;
            commandSockets_.push_back(entry);
        }
        if (session->CommandText.size() - session->CommandTaken > NetLimits::kCommandBacklogBytes) {
            still.push_back(entry);
            continue;
        }
        session->ReadPaused = false;
        PauseReading(session->Socket, false);
    }
    pausedSockets_.swap(still);
}

void TVeltoTransport::SendToClient(std::string_view text, int socket)
{
    if (socket == 0)
        return;
    // Pushes that are ready enter the queue ahead of this line, so the client does not get the
    // reply before them.
    if (pushHoldMs_ > 0) {
        auto it = SessionMap.find(socket);
        if (it != SessionMap.end() && it->second.pushes_.HasReady())
            ReleaseReadyPushes(it->second);
    }
    QueueLine(text, socket);
}

void TVeltoTransport::ReleaseReadyPushes(ClientSession& session)
{
    session.pushes_.ReleaseReady(SteadyMs(), [&](const SharedText& line) { QueueShared(line, session); });
}

void TVeltoTransport::QueueLine(std::string_view text, int socket)
{
    ClientSession* session = OutputSession(socket);
    if (!session)
        return;
    // Two plain searches: find_first_of looks each byte up in the set.
    if (text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos) {
        LogQueued(text, socket);
        session->QueuedOutput.Append(text);
        session->QueuedOutput.Append(std::string_view(&kMessageEnd, 1));
    } else {
        SharedText line = MakeSharedLine(text);
        LogQueued(std::string_view(*line).substr(0, line->size() - 1), socket);
        session->QueuedOutput.Append(std::move(line));
    }
    CheckQueued(*session);
}

void TVeltoTransport::QueueShared(const SharedText& line, int socket)
{
    if (ClientSession* session = OutputSession(socket))
        QueueShared(line, *session);
}

void TVeltoTransport::QueueShared(const SharedText& line, ClientSession& session)
{
    // Callers that already hold the session do not pass through OutputSession, so the limit is
    // tested again here.
    if (session.OverOutputLimit)
        return;
    LogQueued(std::string_view(*line).substr(0, line->size() - 1), session.Socket);
    session.QueuedOutput.Append(line);
    CheckQueued(session);
}

ClientSession* TVeltoTransport::OutputSession(int socket)
{
    ClientSession* session = IndexedSession(socket);
    return session && !session->OverOutputLimit ? session : nullptr;
}

void TVeltoTransport::LogQueued(std::string_view line, int socket)
{
    if (LogLevel() >= 2)
        OnLog("Drosk: " + LoggedText(line) + " socket:" + std::to_string(socket), 2);
}

void TVeltoTransport::CheckQueued(ClientSession& session)
{
    const int socket = session.Socket;
    const SocketRecord* record = FindRecord(socket);
    if ((record ? record->PendingSendBytes() : 0) + session.QueuedOutput.Bytes() > MaxSendBytes) {
        // Held back (BeforeSend) or not, output counts against the same cap.
        OnLog("PROGRAM: Socket Delete send limit " + session.PeerAddress + " socket=" + std::to_string(socket), 1);
        metrics::Count(metrics::kClosedSendLimit);
        session.OverOutputLimit = true;
        NoteReleased(session.QueuedOutput.Capacity());
        session.QueuedOutput.Clear();
        QueueShutdown(socket);
        Recharge(session);
        return;
    }
    Recharge(session);
    if (!session.OnOutputList) {
        session.OnOutputList = true;
        outSockets_.emplace_back(socket, session.Serial);
    }
}

void TVeltoTransport::QueueShutdown(int socket)
{
    uint64_t serial = 0;
    if (auto it = SessionMap.find(socket); it != SessionMap.end()) {
        ClientSession& session = it->second;
        if (session.ShutdownQueued)
            return;
        session.ShutdownQueued = true;
        // Nothing the connection sent is handled any more.
        Release(session.CommandText, *this);
        session.CommandTaken = 0;
        serial = session.Serial;
        Recharge(session);
    }
    ShutdownQueue.emplace_back(socket, serial);
}

void TVeltoTransport::DeferPush(ClientSession& session, const std::string& line)
{
    DeferPush(session, MakeSharedLine(line));
}

TVeltoTransport::PushMoment::PushMoment(TVeltoTransport& transport)
    : transport_(transport), outerMs_(transport.pushMomentMs_)
{
    if (outerMs_ < 0 && transport_.pushHoldMs_ > 0)
        transport_.pushMomentMs_ = SteadyMs();
}

TVeltoTransport::PushMoment::~PushMoment() { transport_.pushMomentMs_ = outerMs_; }

void TVeltoTransport::DeferPush(ClientSession& session, SharedText line)
{
    session.pushes_.Defer(std::move(line), PushClockMs());
    NotePushes(session);
}

void TVeltoTransport::DeferPushes(ClientSession& session, std::vector<SharedText>& lines)
{
    if (lines.empty())
        return;
    session.pushes_.Defer(lines, PushClockMs());
    NotePushes(session);
}

// A living PushMoment's start, else now.
int64_t TVeltoTransport::PushClockMs() const
{
    if (pushHoldMs_ <= 0)
        return -1;
    return pushMomentMs_ >= 0 ? pushMomentMs_ : SteadyMs();
}

void TVeltoTransport::NotePushes(ClientSession& session)
{
    Recharge(session);
    if (pushHoldMs_ > 0)
        pushDueMs_ = std::min(pushDueMs_, session.pushes_.HeldSinceMs() + pushHoldMs_);
    if (!session.OnPushList) {
        session.OnPushList = true;
        pushSockets_.emplace_back(session.Socket, session.Serial);
    }
}

int TVeltoTransport::ProcessLine(int, const std::string&) { return 0; }

void TVeltoTransport::ProcessSocketOutData()
{
    try {
        sendHeld_ = BeforeSend() < 0;
    } catch (const std::exception& e) {
        // Whether the commits are durable is unknown: keep the output back.
        OnLog(std::string("VELTO: exception in BeforeSend: ") + e.what(), 1);
        sendHeld_ = true;
    } catch (...) {
        OnLog("VELTO: exception in BeforeSend", 1);
        sendHeld_ = true;
    }
    if (sendHeld_ || outSockets_.empty())
        return;
    LockLogged(SocketListLock, "VELTO: ProcessSocketOutData Critical Section BUSY",
               "VELTO: ProcessSocketOutData Critical Section FREE", 2);
    std::lock_guard<std::mutex> guard(SocketListLock, std::adopt_lock);
    for (const QueuedSocket& entry : outSockets_) {
        ClientSession* session = SessionOf(entry);
        if (!session)
            continue; // closed: its output went with it
        session->OnOutputList = false;
        AppendSendData(entry.first, session->QueuedOutput);
        Recharge(*session);
    }
    outSockets_.clear();
}

void TVeltoTransport::DropAllConnections()
{
    {
        std::lock_guard<std::mutex> guard(CommandQueueLock);
        ClearQueues();
    }
    // The numbers are copied first, because OnConnectionClosed erases from SessionMap and would
    // invalidate an iterator still walking it.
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
    std::vector<QueuedSocket> entries;
    entries.swap(ShutdownQueue);
    for (const QueuedSocket& entry : entries) {
        // Queued without a session: only a record still without one is closed.
        const bool mine = entry.second == 0 ? SessionMap.count(entry.first) == 0 : SessionOf(entry) != nullptr;
        if (mine)
            ShutdownClientSocket(entry.first);
    }
    OnLog("VELTO: ProcessSocketShutdown success", 1);
}

void TVeltoTransport::ProcessSocketCommand()
{
    LockLogged(CommandQueueLock, "VELTO: ProcessSocketCommand Critical Section BUSY",
               "VELTO: ProcessSocketCommand Critical Section FREE", 1);
    std::lock_guard<std::mutex> guard(CommandQueueLock, std::adopt_lock);
    // Comes before the swap, so a session whose output has drained runs its lines in this same
    // pass.
    ResumeDrained();
    // Sessions come in order of their first waiting line; one that has lines
    // left after its share goes to the end, behind those that came later.
    std::vector<QueuedSocket> entries;
    // The loop adds to commandSockets_, which could move a vector being walked; the swap leaves it
    // a fixed list.
    entries.swap(commandSockets_);
    for (const QueuedSocket& entry : entries) {
        ClientSession* session = SessionOf(entry);
        if (!session || !session->OnCommandList)
            continue;
        session->OnCommandList = false;
        const bool blocked = RunCommands(*session);
        // A blocked session is not listed again here, as it would only be refused in each pass;
        // ResumeDrained lists it once its output has drained.
        if (session->HasCommands() && !blocked && !session->ShutdownQueued) {
            session->OnCommandList = true;
            commandSockets_.push_back(entry);
        }
    }
    AfterCommands();
}

bool TVeltoTransport::RunCommands(ClientSession& session)
{
    const int socket = session.Socket;
    const int64_t startMs = SteadyMs();
    bool blocked = false;
    for (int handled = 0; session.HasCommands() && !session.ShutdownQueued; ++handled) {
        if (UnsentBytes(session) > NetLimits::kSoftOutputBytes) {
            // Its replies back up: the rest waits, unread, until they drain.
            PauseSession(session);
            blocked = true;
            break;
        }
        if (handled >= NetLimits::kCommandsPerPass ||
            (handled > 0 && SteadyMs() - startMs >= NetLimits::kCommandMsPerPass))
            break;
        const size_t end = session.CommandText.find(kMessageEnd, session.CommandTaken);
        std::string line = session.CommandText.substr(session.CommandTaken, end - session.CommandTaken);
        session.CommandTaken = end + 1;
        bool threw = false;
        std::string what = "unknown";
        int result = -1;
        try {
            result = ProcessLine(socket, line);
        } catch (const std::exception& e) {
            threw = true;
            what = e.what();
        } catch (...) {
            threw = true;
        }
        if (threw) {
            OnLog("VELTO: exception in ProcessCommand (" + what + "), connection closed socket=" +
                      std::to_string(socket) + " command: " + LoggedText(std::string_view(line).substr(0, 200)),
                  1);
            QueueShutdown(socket);
        } else if (result < 0) {
            // The lines that came after it are still handled in their turn,
            // unless the protocol queued the shutdown itself.
            OnLog("VELTO: ProcessSocketCommand disconnect", 1);
            if (!session.ShutdownQueued)
                ShutdownQueue.emplace_back(socket, session.Serial);
        }
    }
    if (!session.HasCommands()) {
        Release(session.CommandText, *this);
        session.CommandTaken = 0;
    } else if (session.CommandTaken >= session.CommandText.size() / 2) {
        session.CommandText.erase(0, session.CommandTaken);
        session.CommandTaken = 0;
    }
    Recharge(session);
    return blocked;
}

void TVeltoTransport::SendPendingPushes()
{
    // Once a second every session is looked at, in one walk (ten thousand
    // sessions take a millisecond or two), for the deadlines that have passed.
    const int64_t now = Now();
    if (now != lastFullWalk_) {
        lastFullWalk_ = now;
        std::vector<int> due;
        ForEachSession([&](const ClientSession& session) {
            if (session.deadline_ > 0 && !session.ShutdownQueued && now > session.deadline_)
                due.push_back(session.Socket);
        });
        ReportDeadlines(due);
    }
    const int64_t nowMs = pushHoldMs_ > 0 ? SteadyMs() : 0;
    pushDueMs_ = INT64_MAX;
    // Entries of closed sessions are dropped here; the rest keep their order.
    size_t kept = 0;
    for (size_t i = 0; i < pushSockets_.size(); ++i) {
        const QueuedSocket entry = pushSockets_[i];
        ClientSession* found = SessionOf(entry);
        if (!found)
            continue;
        ClientSession& session = *found;
        PushQueue& pushes = session.pushes_;
        if (pushes.Hold(nowMs, pushHoldMs_)) {
            // Held: everything waiting now was deferred before this pass's commands.
            pushDueMs_ = std::min(pushDueMs_, pushes.HeldSinceMs() + pushHoldMs_);
            pushSockets_[kept++] = entry;
            continue;
        }
        const bool more = pushes.Take([&](const SharedText& line) { QueueShared(line, session); });
        pushes.Compact();
        Recharge(session);
        if (more) {
            pushDueMs_ = 0; // the rest leaves in the next pass
            pushSockets_[kept++] = entry;
            continue;
        }
        session.OnPushList = false;
    }
    pushSockets_.resize(kept);
}

void TVeltoTransport::ReportDeadlines(const std::vector<int>& due)
{
    for (int socket : due)
        if (auto it = SessionMap.find(socket); it != SessionMap.end())
            OnDeadline(it->second);
}
