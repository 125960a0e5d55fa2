/*
 * Gives the network tests a scripted server and a plain socket client. The server's hooks answer
 * lines and note what happened (lines, logs, closes, deadlines, accepted sockets), and the query
 * methods read those notes back. Both sides take the same mutex, because the hooks may run on the
 * network thread while a test asks. A test either drives passes itself with RunPasses and RunUntil
 * or starts the thread and waits on the client's side.
 */
#include "NetTestServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wire/LogMask.h"

TestServer::TestServer()
{
    // The transport is given the member clock, which starts at 1000 and does not advance with real
    // time.
    SetClock([this] { return clock; });
}

int TestServer::ProcessLine(int socket, const std::string& line)
{
    {
        // The lock covers only the note. OnLog takes the same non-recursive mutex, so holding it
        // across a transport call that logs would deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back({socket, line, pass});
    }
    if (line == "bye") {
        SendToClient("farewell", socket);
        return -1;
    }
    if (line == "quiet-bye") {
        SendToClient("see you", socket);
        QueueShutdown(socket);
        return 1;
    }
    SendToClient("echo:" + line, socket);
    return 1;
}

void TestServer::OnLog(const std::string& text, int level)
{
    std::lock_guard<std::mutex> guard(lock_);
    logs_.emplace_back(text, level);
}

void TestServer::OnDeadline(ClientSession& session)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++deadlines_[session.Socket];
    }
    TVeltoTransport::OnDeadline(session);
}

bool TestServer::AdmitConnection(const std::string& peerAddress)
{
    // With a limit of 2, a peer with 0 or 1 pending connections is admitted and one with 2 is
    // refused. A limit of 0 or less admits everyone.
    if (maxPendingPerPeer <= 0 || PendingFromPeer(peerAddress) < maxPendingPerPeer)
        return true;
    OnLog("TEST: refused " + peerAddress, 1);
    return false;
}

void TestServer::OnConnectionEstablished(SocketRecord& record)
{
    // The default handling comes first. The deadline then counts from the session's connect time:
    // 1000 with 30 seconds gives 1030.
    TVeltoTransport::OnConnectionEstablished(record);
    if (deadlineSeconds > 0) {
        ClientSession& session = SessionMap[record.Socket];
        SetDeadline(session, session.ConnectTime + deadlineSeconds);
    }
    std::lock_guard<std::mutex> guard(lock_);
    accepted_.push_back(record.Socket);
}

void TestServer::OnConnectionClosed(int socket)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted by socket number, so a number the kernel hands out again adds to the same count.
        ++closed_[socket];
    }
    // Looked up before the default handling below runs, while the record can still be found.
    if (const SocketRecord* record = FindRecord(socket); record && record->Listening)
        closedListeningSocket = socket;
    TVeltoTransport::OnConnectionClosed(socket);
}

void TestServer::RunPasses(int count, int maxWaitMs)
{
    for (int i = 0; i < count; ++i) {
        // Raised before the pass, so lines handled in the first one carry pass number 1.
        ++pass;
        RunLoopPass(nullptr, maxWaitMs);
    }
}

// Checks the condition before running anything, so one that already holds costs no pass. The limit
// is real time, not the test clock, and is looked at only between passes.
bool TestServer::RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        RunPasses(1);
    }
    return true;
}

size_t TestServer::LineCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
}

bool TestServer::LoggedStart(const std::string& start, int level) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [t, l] : logs_)
        if (t.compare(0, start.size(), start) == 0 && l == level)
            return true;
    return false;
}

bool TestServer::Logged(const std::string& text, int level) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [t, l] : logs_)
        if (t == text && l == level)
            return true;
    return false;
}

std::vector<ReceivedLine> TestServer::Lines() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

int TestServer::ClosedCount(int socket) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = closed_.find(socket);
    return it == closed_.end() ? 0 : it->second;
}

int TestServer::DeadlineCount(int socket) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = deadlines_.find(socket);
    return it == deadlines_.end() ? 0 : it->second;
}

// Null when there is no such session. The pointer leads into SessionMap itself and is dead once
// that entry is erased.
ClientSession* TestServer::Session(int socket)
{
    auto it = SessionMap.find(socket);
    return it == SessionMap.end() ? nullptr : &it->second;
}

int TestServer::AcceptedSocket(size_t n) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Entries stay after a connection closes, so n counts all accepted ones, not those still open.
    return n < accepted_.size() ? accepted_[n] : -1;
}

std::string TestServer::LoggedText(std::string_view received) const { return HidePassHash(received); }

TestClient::~TestClient() { Close(); }

std::string SpreadLoopback(int n) { return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250); }

bool TestClient::Connect(int port, int recvBuffer, const char* source)
{
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // Set before connecting, because TCP settles its window scaling during the handshake.
    if (recvBuffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recvBuffer, sizeof recvBuffer);
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void TestClient::Send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE that would end the test program. A short send continues with the rest.
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string TestClient::Read(int quietMs)
{
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // The quiet time starts anew after each chunk, so it bounds the gaps and not the whole
        // read.
        if (poll(&p, 1, quietMs) <= 0)
            return got;
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

std::string TestClient::ReadMessage(int timeoutMs)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.empty() || got.back() != '\x08') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // A negative timeout would make poll wait forever, so an expired deadline is caught first.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char c;
        // One byte at a time, so whatever follows the 0x08 stays in the socket for the next call.
        if (recv(fd_, &c, 1, MSG_DONTWAIT) <= 0)
            break;
        got.push_back(c);
    }
    return got;
}

bool TestClient::SeesClose(int timeoutMs)
{
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        // Both an end of stream and a reset count as closed; data arriving before that is read and
        // dropped.
        if (n <= 0)
            return true;
    }
    return false;
}

void TestClient::ResetClose()
{
    // Lingering switched on with a time of zero makes close send a reset.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

void TestClient::Close()
{
    if (fd_ >= 0)
        close(fd_);
    // Makes a second Close harmless, including the one from the destructor.
    fd_ = -1;
}

std::vector<std::string> SplitMessages(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x08') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // Text after the last 0x08 is kept as a final, unfinished piece; two 0x08 in a row give an
    // empty message.
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}
