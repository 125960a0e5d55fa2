// A small transport with the protocol hooks filled in for tests, and a
// loopback client. Tests either drive the passes themselves (RunPasses) or
// start the real network thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/NetLimits.h"
#include "net/VeltoTransport.h"

struct ReceivedLine {
    int Socket;
    std::string Line;
    int Pass;
};

class TestServer : public TVeltoTransport {
public:
    TestServer();

    // Replies "echo:" + line; a line "bye" replies "farewell" and returns -1;
    // "quiet-bye" replies "see you" and queues the close itself.
    int ProcessLine(int socket, const std::string& line) override;
    // Counts the deadlines that passed, then closes as the default does.
    void OnDeadline(ClientSession& session) override;
    // Refuses a peer with maxPendingPerPeer connections pending ("TEST: refused <address>").
    bool AdmitConnection(const std::string& peerAddress) override;
    void OnLog(const std::string& text, int level) override;
    void OnConnectionClosed(int socket) override;
    int BeforeSend() override { return beforeSend; }
    // The exchange's log form, so that the engine's traffic log is seen through it.
    std::string LoggedText(std::string_view received) const override;
    using TVeltoTransport::DropAllConnections;
    using TVeltoTransport::ForEachSession;
    // The sockets of SessionMap, in its order.
    std::vector<int> MapSockets() const
    {
        std::vector<int> sockets;
        for (const auto& [socket, session] : SessionMap)
            sockets.push_back(socket);
        return sockets;
    }

    void RunPasses(int count, int maxWaitMs = 1);
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 2000);

    bool Logged(const std::string& text, int level) const;
    // A line at the level that begins with the text.
    bool LoggedStart(const std::string& start, int level) const;
    std::vector<ReceivedLine> Lines() const;
    size_t LineCount() const;
    int ClosedCount(int socket) const;
    int DeadlineCount(int socket) const;
    int SessionCount() const { return static_cast<int>(SessionMap.size()); }
    ClientSession* Session(int socket);
    // The server's socket for the n-th accepted connection (0-based).
    int AcceptedSocket(size_t n) const;
    std::mutex& ListLock() { return SocketListLock; }

    int64_t clock = 1000;
    // Set when the listening socket's close reached the hook with its record still findable.
    int closedListeningSocket = -1;
    int pass = 0;
    // What BeforeSend answers: negative keeps the output queued.
    int beforeSend = 0;
    // Like a protocol that wants a login: every accepted connection gets a
    // deadline this many seconds after its connect (0: none), and a peer with
    // this many connections pending is refused (0: any number).
    int64_t deadlineSeconds = NetLimits::kLoginSeconds;
    int maxPendingPerPeer = NetLimits::kUnloggedPerPeer;

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, int>> logs_;
    std::vector<ReceivedLine> lines_;
    std::map<int, int> closed_;
    std::map<int, int> deadlines_;
    std::vector<int> accepted_;

protected:
    void OnConnectionEstablished(SocketRecord& record) override;
};

// A blocking loopback client socket.
class TestClient {
public:
    TestClient() = default;
    explicit TestClient(int port) { Connect(port); }
    ~TestClient();
    TestClient(TestClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TestClient& operator=(TestClient&&) = delete;

    // From the source address when one is given (a loopback address other
    // than 127.0.0.1 stands for another peer).
    bool Connect(int port, int recvBuffer = 0, const char* source = nullptr);
    void Send(const std::string& bytes);
    // Everything that arrives until the line is quiet for quietMs.
    std::string Read(int quietMs = 30);
    // Bytes up to and including the next 0x08, or what came before the time ran out.
    std::string ReadMessage(int timeoutMs = 2000);
    // True when the server closed the connection (end of stream seen within the time).
    bool SeesClose(int timeoutMs = 1000);
    void ResetClose(); // closes with RST instead of FIN
    void Close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The n-th of many loopback source addresses (127.0.x.y), so that tests with
// many connections stay below the limit of connections per peer address.
std::string SpreadLoopback(int n);

// Messages in the text, split at 0x08.
std::vector<std::string> SplitMessages(const std::string& text);
