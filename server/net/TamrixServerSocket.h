// A generic TCP server without a thread of its own: one listening IPv4 socket,
// the connected sockets with their buffers, and one pass that accepts, sends,
// receives, reports errors and closes idle connections. It knows nothing of
// the protocol and reports through four hooks. Every operation belongs to the
// one thread that runs the passes; only the first sends of a pass with many
// sockets to write to, and the handshake steps of a pass with several TLS
// connections in their handshake, are shared with helper threads
// (WorkSplit.h), which touch nothing but those sockets' output or TLS
// channels while the pass waits for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "net/ClientMemory.h"
#include "net/NetLimits.h"
#include "net/OutputQueue.h"
#include "net/WorkSplit.h"
#include "wire/TlsChannel.h"

struct SocketRecord {
    int Socket = -1;
    std::string PeerAddress;                 // dotted IPv4; empty for the listening socket
    uint16_t PeerPort = 0;                   // as accept gave it (network byte order)
    std::string RecvBuffer;                  // bytes not yet taken as complete lines
    OutputQueue Output;                      // bytes waiting to leave
    int64_t LastRead = 0;                    // pass time of the last readable visit
    int64_t Accepted = 0;                    // pass time of the accept
    std::shared_ptr<SSL_CTX> TlsContext;     // listening: the port speaks TLS
    std::shared_ptr<velto::TTlsChannel> Tls; // connection of such a port
    bool Listening = false;
    bool CloseRequested = false; // closed in the next pass (output over the limit)
    bool PollingOut = false;     // writability is being watched
    bool ReadPaused = false;     // readability is not watched (backpressure)
    bool OnOutList = false;      // listed among the records to visit for output
    // What a helper's step of the handshake returned in this pass
    // (ShareWithHelpers): the visit goes on from there.
    std::optional<velto::TlsStep> SteppedHandshake;

    size_t PendingSendBytes() const { return Output.Bytes(); }
};

class TTamrixServerSocket {
public:
    using Clock = std::function<int64_t()>;

    TTamrixServerSocket();
    virtual ~TTamrixServerSocket();
    TTamrixServerSocket(const TTamrixServerSocket&) = delete;
    TTamrixServerSocket& operator=(const TTamrixServerSocket&) = delete;

    // Listens on ListenAddress; port 0 takes a free port (see ListeningPort).
    // With a TLS context the port's connections speak TLS (see TlsListeningPort);
    // one such port may listen beside the plain one.
    bool CreateServerSocket(int port, bool keepAlive, int recvBufferSize, int sendBufferSize,
                            std::shared_ptr<SSL_CTX> tls = nullptr);
    // One pass over all sockets; waits for readiness at most waitMs (0: only looks).
    void ProcessSocketEvents(int waitMs = 0);
    // Sends what is pending once (when writable within 1 ms) and closes one client socket.
    void ShutdownClientSocket(int socket);
    // Closes every socket, the listening one included, without sending.
    void ShutdownServerSocket();
    // Queues bytes for a socket; bytes for a socket without a record are dropped.
    void AppendSendData(int socket, const char* bytes, size_t length);
    // Queues every piece of `output` (it is left empty), shared lines uncopied.
    void AppendSendData(int socket, OutputQueue& output);
    // Stops or resumes reading a client socket; hang-ups and errors still show.
    void PauseReading(int socket, bool paused);
    // Buffer bytes just freed; after enough of them the heap is trimmed at the
    // end of a pass, so memory returns to the system after a burst.
    void NoteReleased(size_t bytes) { releasedBytes_ += bytes; }

    // One budget for what all connections hold (ClientMemory.h); 0: none.
    // Past it the largest holders are closed, the biggest first.
    void SetClientMemoryBudget(size_t bytes) { memory_.SetBudget(bytes); }
    size_t ClientMemoryBudget() const { return memory_.Budget(); }
    // What all connections hold now, and the one on this socket.
    size_t ClientMemoryBytes() const { return memory_.Total(); }
    size_t ClientMemoryOf(int socket) const { return memory_.Of(socket); }

    // A descriptor that is readable while some socket has something to report.
    int ReadinessFd() const { return epollFd_; }
    // The bound port (0 before listening); readable from any thread.
    int ListeningPort() const { return listeningPort_.load(); }
    int TlsListeningPort() const { return tlsListeningPort_.load(); }
    size_t RecordCount() const { return SocketList.size(); }
    const SocketRecord* FindRecord(int socket) const;
    bool HasPendingOutput() const { return !outList_.empty(); }

    void SetClock(Clock clock);
    int64_t Now() const;

    std::string GreetingText;
    // IPv4 or IPv6 literal the listeners bind to; "" is every IPv4 address.
    std::string ListenAddress;
    int ReadTimeout = 120;                             // seconds without received bytes
    size_t MaxReceiveBytes = NetLimits::kReceiveBytes; // receive buffer without a complete line
    size_t MaxSendBytes = NetLimits::kHardOutputBytes; // unsent output of one connection

protected:
    // Hooks, in this order; all are called on the thread running the passes,
    // and all but OnLog with SocketListLock held.
    virtual void OnLog(const std::string& text, int level) = 0;
    // Before a client (or, at stop, the listening) socket is closed, on every path.
    virtual void OnConnectionClosed(int socket) = 0;
    // After received bytes were appended to record.RecvBuffer; true when a complete line was taken.
    virtual bool PostDataToQueue(SocketRecord& record) = 0;
    // After an accepted socket's record was appended to the list.
    virtual void OnConnectionEstablished(SocketRecord& record) = 0;
    // Before an accepted socket gets its record; false closes it at once (the
    // override logs why). No lock is held.
    virtual bool AdmitConnection(const std::string& /*peerAddress*/) { return true; }
    // What a log line shows of received bytes (whole lines or raw chunks): the
    // protocol leaves out the secrets its messages carry. No lock needed.
    virtual std::string LoggedText(std::string_view received) const { return std::string(received); }
    // An exception left a hook for this connection: the connection is closed,
    // the others are served on.
    void HookFailed(SocketRecord& record, const char* hook, const char* what);

    // Reads once from a readable client socket; false when it is to be closed.
    bool onReadable(SocketRecord& record, char* buffer, size_t size);

    // What the derived transport holds for the connection on its own side
    // (lines not handled, replies and pushes not yet handed over); it says so
    // whenever that changes. Past the budget the engine closes connections at
    // its next safe point (never inside a hook).
    void ChargeSession(int socket, size_t bytes) { memory_.Set(socket, TClientMemory::kSession, bytes); }

    // try_lock first, so contention shows in the log as a BUSY/FREE pair.
    void LockLogged(std::mutex& lock, const char* busyText, const char* freeText, int level);

    // Listening record first, then clients in the order of acceptance.
    std::vector<SocketRecord> SocketList;
    std::mutex SocketListLock;

private:
    SocketRecord* RecordOf(int socket);
    void Watch(SocketRecord& record, bool wantOut);
    void ListForOutput(SocketRecord& record);
    // In one walk of the pass's visit: the first sends of a pass with many
    // sockets to send to, and the handshake steps of a pass with several TLS
    // connections in their handshake, shared with the helpers.
    void ShareWithHelpers(const std::vector<std::pair<int, uint32_t>>& visit);
    // Visited in the next pass whatever the socket reports.
    void ListForVisit(SocketRecord& record);
    // The steps of a pass: the records to visit (position in SocketList and
    // events), the visit of a listening and of a client record, and the idle
    // limit.
    std::vector<std::pair<int, uint32_t>> CollectVisit(int waitMs);
    void VisitListener(SocketRecord& record, uint32_t events, int64_t now);
    void VisitClient(SocketRecord& record, uint32_t events, int64_t now, char* buffer, size_t size);
    void CloseIdle(int64_t now);
    // False when no connection was waiting (or it could not be taken).
    bool AcceptOne(int listener, const std::shared_ptr<SSL_CTX>& tls, int64_t now);
    // send and recv, through TLS on connections of the TLS port (TamrixTls.cpp).
    // SendSome writes from the front of the record's output and drops what left.
    ssize_t SendSome(SocketRecord& record);
    ssize_t ReceiveSome(SocketRecord& record, char* buffer, size_t size);
    // Drives a TLS connection's handshake: 1 it may send and read now (ev gets
    // readable when TLS holds received bytes), 0 it waits, -1 it is to close.
    // `stepped`: the step a helper already took in this pass, if any.
    int StepTls(SocketRecord& record, uint32_t& ev, std::optional<velto::TlsStep> stepped);
    // Handshakes older than their limit.
    bool HandshakeLate(const SocketRecord& record, int64_t now) const;
    // Not watched for writability while TLS waits to read before it can write.
    static bool WantsWritable(const SocketRecord& record);
    // Sends once; false on a send error (buffer dropped).
    bool SendPending(SocketRecord& record);
    void CloseClient(SocketRecord& record);
    void RemoveClosed();
    void ReleaseSendBuffer(SocketRecord& record);
    // False when the bytes are not to be queued: no such client, or over the
    // output limit (the connection is then closed in the next pass).
    bool AdmitOutput(SocketRecord* record, size_t length);
    // The listener stops being watched for a moment (accept found no descriptor).
    void RestListener(int error);
    void WakeListener();
    void TrimHeap();
    // The record's own buffers into the ledger.
    void ChargeEngine(const SocketRecord& record);
    // Closes the largest holders while the budget is passed. The record being
    // visited is not closed here: true asks the caller to close it.
    bool EnforceMemoryBudget(const SocketRecord* current);

    Clock clock_;
    int epollFd_ = -1;
    std::atomic<int> listeningPort_{0};
    int acceptsPerPass_ = 4096; // the kernel's backlog, read when listening
    std::atomic<int> tlsListeningPort_{0};
    std::vector<int> indexOfFd_; // descriptor -> position in SocketList, -1 when none
    std::vector<int> outList_;   // sockets with pending output or a close request
    TWorkSplit helpers_;
    bool anyClosed_ = false;
    int64_t lastIdleCheck_ = -1;
    int64_t listenerRestUntilMs_ = -1; // steady ms; -1 while watched
    int64_t lastRestLogMs_ = -1;
    size_t releasedBytes_ = 0;
    TClientMemory memory_;
    bool evicted_ = false; // a connection was closed for the budget since the last trim
    int64_t lastTrimMs_ = -1;
};
