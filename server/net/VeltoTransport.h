// The transport half of the exchange server: the network thread and its loop,
// the framing of received bytes at 0x08, the queues between the socket engine
// and the protocol, sending, deferred pushes and per-connection deadlines. It
// knows connections, bytes and timers; the protocol (TVeltoServer) derives
// from it and asks for timers and closes through the operations below.
//
// Contract of the hooks and operations (read before overriding):
//
// - Network thread: everything below except StartSocketServer and
//   WaitSocketServer runs on the one thread that runs the loop (the thread
//   StartSocketServer creates, or a test that calls RunLoopPass itself).
//   SessionMap and the queues are touched only there; no lock protects them.
//
// - OnConnectionEstablished(record): a socket was accepted; SocketListLock is
//   held. The base creates SessionMap[record.Socket] with Socket, Serial,
//   ConnectTime (from the clock) and PeerAddress. An override calls the base
//   first, then makes its own state of the connection (keyed by Serial). It
//   may call SendToClient, DeferPush, QueueShutdown, SetDeadline and
//   WriteLog/LogMessage; it must not call ShutdownClientSocket, AppendSendData
//   or ProcessSocketEvents, nor wait for another thread.
//
// - OnConnectionClosed(socket): the socket is about to be closed (peer close,
//   error, idle limit, buffer limits, QueueShutdown, stop); SocketListLock is
//   held; called exactly once per connection. The base removes the session, so
//   an override does its own work with SessionMap[socket] first and then calls
//   the base. Same restrictions as above. FindRecord(socket) still finds the
//   record here. At stop it is also called for the listening socket (its record
//   has Listening set), which has no session.
//
// - ProcessLine(socket, line): one complete line (no 0x00, no 0x08,
//   never empty) of a connection that has a session; a connection's lines come
//   in order of arrival. CommandQueueLock is held, SocketListLock is not. It
//   may call SendToClient, DeferPush, QueueShutdown, SetDeadline, change the
//   fields of any session and do database work; it must not insert or erase
//   sessions, close sockets itself, or call the engine's operations. A negative
//   result closes the connection after what it queued was given one attempt to
//   leave (lines of it already read are still handled, unless it called
//   QueueShutdown). An exception that leaves it closes that connection only,
//   logged, and none of its lines is handled any more.
//   The transport bounds each connection's share (see NetLimits.h): at most
//   kCommandsPerPass lines or kCommandMsPerPass per pass, the rest waits for
//   the next pass; while a connection's unsent output is above
//   kSoftOutputBytes its lines wait and it is not read; after QueueShutdown
//   none of its lines is handled any more.
//
// - AfterCommands(): once per pass, after the pass's lines were handled, with
//   CommandQueueLock held and the same freedom as ProcessLine: a command
//   may leave work (its database answer) for here, and it must be done here.
//
// - Housekeeping(): the protocol's own work, once per loop pass, no lock
//   held; same freedom as above. An exception that leaves it (or BeforeSend)
//   is logged and the loop goes on.
//   Passes run up to hundreds of times a second under traffic and 100 times a
//   second when idle, so a walk over every session here should be rare.
//
// - BeforeSend(): once per pass, before anything queued is sent, no lock held.
//   What is queued may tell of work the database has committed; the override
//   makes that work durable first. Negative keeps everything queued for a later
//   pass (the loop then waits as when idle); it may call DropAllConnections.
//
// - SendToClient(text, socket): queues one line (CR and LF removed, 0x08 added);
//   it leaves in the next pass. Socket 0 is ignored, a closed socket drops it.
// - DeferPush(session, line): one push; pushes of a session leave in order,
//   up to 64 KiB or half of what waits per pass (always at least one). With a
//   push hold of H ms (SetPushHold), a session's pushes wait until the oldest
//   is H ms old, so that the pushes of several orders leave in one send; a
//   reply still never overtakes a push deferred in an earlier pass. Inside a
//   PushMoment the hold counts from the moment's start.
//   It is the only way to add to a session's PushQueue, so a pass looks only
//   at the sessions that have pushes waiting.
// - QueueShutdown(socket): closes the connection at the start of the next pass,
//   after the replies queued before it were given one attempt to leave;
//   nothing it sent is handled from then on.
// - SetDeadline(session, at): a timer of the connection, in seconds of Now()
//   (0 clears it). While it is set the connection counts in PendingFromPeer
//   for its peer address; once `at` has passed, OnDeadline(session) is called
//   (at most once a second, by the walk of SendPendingPushes, no lock held,
//   same freedom as Housekeeping) until the protocol clears or moves it or the
//   connection is closing. The default closes it (QueueShutdown).
// - PendingFromPeer(address): connections of that peer address with a
//   deadline set; AdmitConnection (no lock held, before the accepted socket
//   gets a record) may refuse a peer with too many.
//
// Everything queued for a connection (replies, pushes, lines, a shutdown)
// belongs to that connection, not to its number: it dies with it, and a new
// connection that gets the same number never sees it. Queued output counts
// against the output limits while BeforeSend holds it back. An exception out
// of OnConnectionEstablished or out of the framing closes that connection only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/ClientSession.h"
#include "net/ManualEvent.h"
#include "net/TamrixServerSocket.h"

class TVeltoTransport : public TTamrixServerSocket {
public:
    TVeltoTransport();
    // Stops and joins a thread still running. A derived class must stop it in
    // its own destructor already, since the thread calls its hooks.
    ~TVeltoTransport() override;

    // Starts the network thread and waits until its ports listen; it ends by
    // itself within one pass once shutdownEvent is set. False (and logged)
    // when the thread cannot be made, a previous one is still running, or a
    // port cannot be opened (then the thread has ended, without its end hook).
    // A negative port opens no plain port (only the TLS one, when set). An
    // override calls the base last.
    virtual bool StartSocketServer(int port, TManualEvent* shutdownEvent);
    // A second port, opened with the next start, that speaks the same protocol
    // inside TLS (0 takes a free port, see TlsListeningPort); a null context
    // opens none. Set before the thread starts.
    void SetTlsPort(int port, std::shared_ptr<SSL_CTX> context)
    {
        tlsPort_ = port;
        tlsContext_ = std::move(context);
    }
    // The TLS port the next start opens (0: none).
    int TlsPortWanted() const { return tlsContext_ ? tlsPort_ : 0; }
    // Joins the thread when it ends within the time; true when no thread runs.
    bool WaitSocketServer(int milliseconds);
    // Runs first on every network thread started afterwards (the host gives the
    // thread its own crash stack there, so a stack overflow is still reported).
    void SetThreadStartHook(std::function<void()> hook) { threadStartHook_ = std::move(hook); }
    // Runs on the network thread at the end of every loop pass (the host
    // reports the service alive there). Set before the thread starts.
    void SetPassHook(std::function<void()> hook) { passHook_ = std::move(hook); }
    bool SocketServerRunning() const;
    // Runs last on the network thread as it ends, with whether a stop was
    // asked for (false: it ended by a fault and nothing serves any more).
    void SetThreadEndHook(std::function<void(bool stopRequested)> hook) { threadEndHook_ = std::move(hook); }
    void SetDeadline(ClientSession& session, int64_t at);
    int PendingFromPeer(const std::string& peerAddress) const;

    void SendToClient(std::string_view text, int socket);
    void QueueShutdown(int socket);
    void DeferPush(ClientSession& session, const std::string& line);
    // The same with a line made by MakeSharedLine, which many sessions may share.
    void DeferPush(ClientSession& session, SharedText line);
    // Several pushes in this order, as many DeferPush calls would defer them
    // (the lines are moved out); a login's offers are hundreds at once.
    void DeferPushes(ClientSession& session, std::vector<SharedText>& lines);
    // Milliseconds a session's pushes may wait for more to leave with (0: none).
    void SetPushHold(int milliseconds) { pushHoldMs_ = milliseconds; }

    // While one lives, the pushes deferred count their hold from its start,
    // not from the moment each was deferred: the pushes of one change to many
    // receivers are due together, however long the walk to the last of them
    // took (a walk longer than the hold otherwise left its last receivers for
    // a later pass). Network thread only; an inner one keeps the outer's start.
    class PushMoment {
    public:
        explicit PushMoment(TVeltoTransport& transport);
        ~PushMoment();
        PushMoment(const PushMoment&) = delete;
        PushMoment& operator=(const PushMoment&) = delete;

    private:
        TVeltoTransport& transport_;
        int64_t outerMs_;
    };

    // The thread's work in three pieces, for a caller that runs the loop on
    // its own thread (tests): open, passes until one returns false, close.
    // False when a port could not be opened (logged).
    bool OpenServer(int port);
    // One loop pass; waits at most maxWaitMs unless work is pending. False
    // when stop was set: that pass ran completely and was the last.
    bool RunLoopPass(const TManualEvent* stop, int maxWaitMs = 10);
    void CloseServer();

    int Port() const { return port_; }

protected:
    void OnLog(const std::string& text, int level) override;
    void OnConnectionClosed(int socket) override;
    bool PostDataToQueue(SocketRecord& record) override;
    void OnConnectionEstablished(SocketRecord& record) override;

    virtual int ProcessLine(int socket, const std::string& line);
    virtual void Housekeeping() {}
    virtual void AfterCommands() {}
    virtual int BeforeSend() { return 0; }
    virtual void OnDeadline(ClientSession& session);
    // Closes every connection at once; nothing queued for them is sent.
    void DropAllConnections();

    // The loop steps, in the order a pass runs them.
    void ProcessSocketOutData();
    void ProcessSocketShutdown();
    void ProcessSocketCommand();
    void SendPendingPushes();

    std::map<int, ClientSession> SessionMap;
    // Calls visit(session) for every session of SessionMap in its order (by
    // socket number), from the index by socket number: a walk over ten
    // thousand tree nodes cost more than the fan-out's work per receiver.
    // visit must not open or close sessions.
    template <class Visit> void ForEachSession(Visit&& visit)
    {
        for (ClientSession* session : sessionOfSocket_)
            if (session)
                visit(*session);
    }
    std::mutex CommandQueueLock;

private:
    using QueuedSocket = std::pair<int, uint64_t>; // socket number and session serial
    std::function<void()> threadStartHook_;
    std::function<void()> passHook_;
    std::function<void(bool)> threadEndHook_;
    void SocketServerThread();
    // The session the entry was queued for, or null when it has closed.
    ClientSession* SessionOf(const QueuedSocket& entry);
    // The session on the socket number, or null.
    ClientSession* IndexedSession(int socket) const;
    // Replies and pushes of the session not yet sent.
    size_t UnsentBytes(const ClientSession& session) const;
    // What the session's own buffers hold, into the engine's ledger (after
    // every change of them).
    void Recharge(const ClientSession& session);
    // After pushes were deferred: the memory charge, the hold's due time, the list of sessions with pushes.
    void NotePushes(ClientSession& session);
    // When a push deferred now counts its hold from (-1: no hold).
    int64_t PushClockMs() const;
    // Handles the session's lines within its share of the pass; true when
    // they stopped because its output backs up (it waits to be resumed).
    bool RunCommands(ClientSession& session);
    void PauseSession(ClientSession& session);
    // Paused sessions whose output drained run their lines again, and are read
    // again once their backlog of lines is small, too.
    void ResumeDrained();
    // Connections whose deadline has passed (found by the walk of SendPendingPushes).
    void ReportDeadlines(const std::vector<int>& due);
    void CountPending(const std::string& peer, int delta);
    bool WorkPending() const;
    void ClearQueues();
    // Queues one line for the socket (SendToClient without the held pushes).
    void QueueLine(std::string_view text, int socket);
    // Queues a shared line (a push) for the socket without copying it.
    void QueueShared(const SharedText& line, int socket);
    void QueueShared(const SharedText& line, ClientSession& session);
    // The session whose output may still grow (open, not over its limit).
    ClientSession* OutputSession(int socket);
    void LogQueued(std::string_view line, int socket);
    // After a line was queued: the output limit, and the list of sessions to send.
    void CheckQueued(ClientSession& session);
    // Queues the pushes of the session that a reply must not overtake.
    void ReleaseReadyPushes(ClientSession& session);
    // Milliseconds until a held push is due (0 now, -1 none held).
    int MillisecondsToNextPush() const;

    // Sessions with queued output, with lines to handle, read-paused, and to close.
    std::vector<QueuedSocket> outSockets_;
    std::vector<QueuedSocket> commandSockets_;
    std::vector<QueuedSocket> pausedSockets_;
    std::vector<QueuedSocket> ShutdownQueue;
    uint64_t nextSerial_ = 0;
    std::unordered_map<std::string, int> pendingPerPeer_;
    // The session on each socket number (null: none), kept beside SessionMap,
    // whose nodes never move: the pass's lists name ten thousand sessions in
    // a fan-out, and a tree search for each was a third of taking their pushes.
    std::vector<ClientSession*> sessionOfSocket_;

    int port_ = 0;
    int tlsPort_ = 0;
    std::shared_ptr<SSL_CTX> tlsContext_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    TManualEvent threadEnded_;
    TManualEvent opened_; // set once the thread's ports were tried
    std::atomic<bool> openFailed_{false};
    TManualEvent ownStop_;
    TManualEvent* shutdownEvent_ = nullptr;
    // Sessions with a push waiting, so a pass need not walk every session;
    // each once (OnPushList), in the order their first push came.
    std::vector<QueuedSocket> pushSockets_;
    int pushHoldMs_ = 0;
    // Steady millisecond of the living PushMoment (-1: none).
    int64_t pushMomentMs_ = -1;
    // BeforeSend kept this pass's output back.
    bool sendHeld_ = false;
    // Earliest steady millisecond at which a held push must leave.
    int64_t pushDueMs_ = INT64_MAX;
    int64_t lastFullWalk_ = -1;
};
