// The network thread as the host runs it: start, stop, restart, a port in
// use, and many connections at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "NetTestServer.h"
#include "net/LoopFault.h"

namespace {
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Polls the port once a millisecond, because the network thread opens its socket on its own time.
// When five seconds pass without a port this returns 0, so callers check for a positive value
// before they connect.
int WaitForPort(const TestServer& server)
{
    auto end = Clock::now() + std::chrono::seconds(5);
    while (server.ListeningPort() == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.ListeningPort();
}

// Uses a connection of its own for one round trip; the client's destructor closes it on return.
// ReadMessage keeps the closing 0x08, which is why the expected text ends with it too.
bool Echoes(int port, const std::string& line)
{
    TestClient client(port);
    client.Send(line + "\x08");
    return client.ReadMessage() == "echo:" + line + "\x08";
}

TEST(SocketServerThread, StopsAtOnceAndRestartsOnTheSameObject)
{
    TestServer server;
    TManualEvent shutdown;
    // The server and the event are shared by all three runs, so anything a stopped run left behind
    // would show in the next one.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(server.StartSocketServer(0, &shutdown)) << "run " << run;
        int port = WaitForPort(server);
        ASSERT_GT(port, 0);
        // The first thread is still running here, so this start has to be refused, and the echo
        // below shows that the refusal did not disturb it.
        EXPECT_FALSE(server.StartSocketServer(0, &shutdown)) << "a second thread must not start";
        EXPECT_TRUE(server.Logged("VELTO: cannt create socket thread", 0));

        // This connection stays idle across the stop. It shows that the thread closes clients that
        // have nothing in progress.
        TestClient held(port);
        EXPECT_TRUE(Echoes(port, "run " + std::to_string(run)));

        auto asked = Clock::now();
        shutdown.Set();
        ASSERT_TRUE(server.WaitSocketServer(2000));
        // Much tighter than the 2000 ms the wait allows: a stop that only took effect after a long
        // idle wait would pass the line above and fail here.
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
        EXPECT_FALSE(server.SocketServerRunning());
        EXPECT_TRUE(held.SeesClose());
        EXPECT_EQ(server.ListeningPort(), 0);
        // The event is a manual one and stays set. Without the reset the next run would start with
        // a stop already requested.
        shutdown.Reset();
    }
}

TEST(SocketServerThread, AFaultEndsTheThreadAndLeavesThePortFree)
{
    // Exceptions of the hooks no longer end the thread (below); a fault in the
    // loop itself still does, and the end hook says that nobody asked for it.
    TestServer server;
    // Atomic because the hook writes them on the network thread while the test reads them on its
    // own.
    std::atomic<int> ends{0};
    // Starts as true, so the false expected after the fault can only come from the hook itself.
    std::atomic<bool> stopSeen{true};
    server.SetThreadEndHook([&](bool stopRequested) {
        stopSeen = stopRequested;
        ++ends;
    });
    TManualEvent shutdown;
    ASSERT_TRUE(server.StartSocketServer(0, &shutdown));
    const int port = WaitForPort(server);
    // Armed only once the port is known, and the client connects afterwards, so the startup is
    // over before the fault can matter.
    ArmLoopFault(server);
    TestClient client(port);
    EXPECT_TRUE(client.SeesClose());
    // Nothing has set the shutdown event at this point; the wait succeeds only if the fault alone
    // ended the thread.
    ASSERT_TRUE(server.WaitSocketServer(2000)) << "the thread ends by itself";
    EXPECT_TRUE(server.Logged("VELTO: unknown exception", 0));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_FALSE(stopSeen.load());

    // A restart on the same port works: nothing of the failed run holds it.
    ASSERT_TRUE(server.StartSocketServer(port, &shutdown));
    // This start names the port of the failed run instead of 0, so a listening socket left open by
    // that run would make it fail.
    EXPECT_EQ(WaitForPort(server), port);
    EXPECT_TRUE(Echoes(port, "again"));
    shutdown.Set();
    EXPECT_TRUE(server.WaitSocketServer(2000));
    // The hook stays installed across the restart: one call for the fault, one for the requested
    // stop, and only the second reports a request.
    EXPECT_EQ(ends.load(), 2);
    EXPECT_TRUE(stopSeen.load());
}

// Where a hook throws: the connection it ran for is closed with a log line,
// every other connection is served on, and the thread keeps running.
enum class ThrowIn { Command, Accept, Receive, Housekeeping };

// One row of the table at the end of this test. The name becomes the test's suffix, and logLine is
// compared as a beginning only, since a socket number or other varying text may follow it.
struct HookThrowCase {
    const char* name;
    ThrowIn where;
    const char* logLine;
    // False only for Housekeeping, which runs for no particular connection, so there is none to
    // close.
    bool closesItsConnection;
};

class HookThrows : public ::testing::TestWithParam<HookThrowCase> {};

TEST_P(HookThrows, OnlyThatConnectionCloses)
{
    // Overrides the four hooks so that the one chosen by "where" throws a single time after the
    // test arms it.
    struct ThrowingServer : TestServer {
        ThrowIn where = ThrowIn::Command;
        std::atomic<bool> armed{false};
        // The exchange disarms as it fires, so one arming gives at most one throw. The comparison
        // comes first, so a hook that was not chosen never uses up the arming. The flag is atomic
        // because the test sets it while the network thread reads it.
        bool Fire(ThrowIn here) { return where == here && armed.exchange(false); }
        int ProcessLine(int socket, const std::string& line) override
        {
            // The text is tested before Fire, so another line passing through cannot spend the one
            // throw.
            if (line == "boom" && Fire(ThrowIn::Command))
                throw std::runtime_error("boom");
            return TestServer::ProcessLine(socket, line);
        }
        void OnConnectionEstablished(SocketRecord& record) override
        {
            // The normal handling runs first, so the throw hits a connection that is already
            // recorded as accepted, not one that is half set up.
            TestServer::OnConnectionEstablished(record);
            if (Fire(ThrowIn::Accept))
                throw std::runtime_error("boom");
        }
        bool PostDataToQueue(SocketRecord& record) override
        {
            // Looks into the raw receive buffer, because at this stage the bytes have not yet been
            // handed to ProcessLine as lines.
            if (record.RecvBuffer.find("boom") != std::string::npos && Fire(ThrowIn::Receive))
                throw std::runtime_error("boom");
            return TestServer::PostDataToQueue(record);
        }
        void Housekeeping() override
        {
            if (Fire(ThrowIn::Housekeeping))
                throw std::runtime_error("boom");
        }
    } server;
    server.where = GetParam().where;
    TManualEvent shutdown;
    ASSERT_TRUE(server.StartSocketServer(0, &shutdown));
    const int port = WaitForPort(server);
    // Connected and answered before the server is armed. In the Accept case the next connection to
    // be established is therefore the victim's, and the bystander is known to have worked
    // beforehand.
    TestClient bystander(port);
    bystander.Send("first\x08");
    ASSERT_EQ(bystander.ReadMessage(), "echo:first\x08");

    server.armed = true;
    TestClient victim(port);
    // Two literals, because in a single one the escape would swallow the "a" and "f" of "after" as
    // further hex digits. Both messages go out in one send, so the second can already be waiting
    // when the first one fails.
    victim.Send("boom\x08"
                "after\x08");
    if (GetParam().closesItsConnection) {
        EXPECT_TRUE(victim.SeesClose(2000));
    } else {
        // Only the pass's step failed: the connection goes on.
        EXPECT_EQ(victim.ReadMessage(), "echo:boom\x08");
    }
    // Up to 200 tries of 10 ms, about two seconds: the line is written by the network thread,
    // which may get to it after the client has already seen its result.
    for (int i = 0; i < 200 && !server.LoggedStart(GetParam().logLine, 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(server.LoggedStart(GetParam().logLine, 1));
    bystander.Send("second\x08");
    EXPECT_EQ(bystander.ReadMessage(), "echo:second\x08");
    EXPECT_TRUE(Echoes(port, "new connection"));
    EXPECT_TRUE(server.SocketServerRunning());
    // This is the line a fault in the loop itself leaves, as in the test above. Its absence shows
    // that the exception was caught around the hook.
    EXPECT_FALSE(server.Logged("VELTO: unknown exception", 0));
    if (GetParam().closesItsConnection) {
        for (const ReceivedLine& line : server.Lines())
            EXPECT_NE(line.Line, "after") << "a line after the failed one was handled";
    }
    shutdown.Set();
    EXPECT_TRUE(server.WaitSocketServer(2000));
}

// The expected beginnings differ by hook: the command case stops at "socket=", as the number
// varies, and the accept and receive cases name the peer's address. The lambda turns the row's
// name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Hooks, HookThrows,
    ::testing::Values(
        HookThrowCase{"ProcessCommand", ThrowIn::Command,
                      "VELTO: exception in ProcessCommand (boom), connection closed socket=", true},
        HookThrowCase{"OnConnectionEstablished", ThrowIn::Accept,
                      "PROGRAM: exception in OnConnectionEstablished (boom), connection closed 127.0.0.1", true},
        HookThrowCase{"PostDataToQueue", ThrowIn::Receive,
                      "PROGRAM: exception in PostDataToQueue (boom), connection closed 127.0.0.1", true},
        HookThrowCase{"Housekeeping", ThrowIn::Housekeeping, "VELTO: exception in Housekeeping: boom", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A port that cannot be bound is no exchange: the start says so, the thread
// ends without its end hook (which would restart it), nothing pretends to run.
TEST(SocketServer, PortInUseFailsTheStartAndEndsTheThread)
{
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, so the test does not depend on a fixed
    // number being unused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(blocker, 4), 0);
    socklen_t len = sizeof addr;
    // Reads back the port the kernel chose. It arrives in network byte order, hence the ntohs
    // below.
    getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    TestServer server;
    bool endHookRan = false;
    server.SetThreadEndHook([&](bool) { endHookRan = true; });
    TManualEvent shutdown;
    // The failure comes back from the start call itself, so a caller learns of it without polling
    // for a port.
    EXPECT_FALSE(server.StartSocketServer(port, &shutdown));
    EXPECT_TRUE(server.Logged("SOCKET: Error at bind()" + std::to_string(EADDRINUSE), 0));
    EXPECT_TRUE(server.Logged("VELTO: port " + std::to_string(port) + " is not listening", 0));
    EXPECT_FALSE(server.SocketServerRunning());
    EXPECT_TRUE(server.WaitSocketServer(2000));
    // Read only after WaitSocketServer has reported the end of the thread; before that, a late
    // call of the hook could be missed.
    EXPECT_FALSE(endHookRan);
    EXPECT_EQ(server.ListeningPort(), 0);
    // The port has to be released before the second start, which asks for exactly the same number.
    close(blocker);

    // The port free again: the same server starts.
    EXPECT_TRUE(server.StartSocketServer(port, &shutdown));
    EXPECT_EQ(server.ListeningPort(), port);
    shutdown.Set();
    EXPECT_TRUE(server.WaitSocketServer(2000));
}

// The listen address: an IPv4 or IPv6 literal, reached there only; peers read
// as plain addresses.
TEST(SocketServer, ListensOnTheGivenAddress)
{
    // The family decides which address structure the client fills in below, and connectTo is the
    // literal it dials.
    struct Case {
        const char* listen;
        int family;
        const char* connectTo;
    } cases[] = {{"127.0.0.1", AF_INET, "127.0.0.1"}, {"::1", AF_INET6, "::1"}, {"", AF_INET, "127.0.0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen);
        TestServer server;
        server.ListenAddress = c.listen;
        TManualEvent shutdown;
        ASSERT_TRUE(server.StartSocketServer(0, &shutdown));
        // No WaitForPort here: a start that returned true already has its port.
        const int port = server.ListeningPort();
        ASSERT_GT(port, 0);
        int fd = socket(c.family, SOCK_STREAM, 0);
        // Large enough for either family. The length passed to connect is that of the structure
        // actually filled in.
        sockaddr_storage to{};
        socklen_t toLen = 0;
        if (c.family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, c.connectTo, &v4->sin_addr);
            toLen = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, c.connectTo, &v6->sin6_addr);
            toLen = sizeof *v6;
        }
        // The kernel completes the handshake for a listening socket, so this succeeds as soon as
        // the address is listened on and needs no exchange of messages.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), toLen), 0) << strerror(errno);
        close(fd);
        shutdown.Set();
        EXPECT_TRUE(server.WaitSocketServer(2000));
    }
    // Anything but a literal opens nothing.
    TestServer server;
    // A host name, even one that usually resolves to loopback, is refused: the start fails and
    // logs it.
    server.ListenAddress = "localhost";
    TManualEvent shutdown;
    EXPECT_FALSE(server.StartSocketServer(0, &shutdown));
    EXPECT_TRUE(server.Logged("SOCKET: listen address localhost is not an IP address", 0));
}

// Reads a sysctl by its dotted name, or gives -1 when the file is missing or does not begin with a
// number.
int KernelSetting(const std::string& name)
{
    std::string path = "/proc/sys/" + name;
    // The prefix "/proc/sys/" is 10 characters long, so only the name is changed:
    // net.core.somaxconn becomes /proc/sys/net/core/somaxconn.
    std::replace(path.begin() + 10, path.end(), '.', '/');
    std::ifstream in(path);
    int value = -1;
    in >> value;
    return in ? value : -1;
}

// The exchange port's backlog is the kernel's setting, not a constant of the
// server: an operator who raises net.core.somaxconn for a burst of reconnects
// gets it. The settings the operations guide raises exist as it names them.
TEST(SocketServer, ListensWithTheBacklogTheKernelAllows)
{
    const int somaxconn = KernelSetting("net.core.somaxconn");
    ASSERT_GT(somaxconn, 0);
    TestServer server;
    server.ListenAddress = "127.0.0.1";
    TManualEvent shutdown;
    ASSERT_TRUE(server.StartSocketServer(0, &shutdown));
    const int port = server.ListeningPort();
    ASSERT_GT(port, 0);
    // A listening socket's TCP_INFO gives its backlog in tcpi_sacked.
    int backlog = -1;
    // The server runs in this process, so its listening socket can be found by trying descriptor
    // numbers. Those that are closed or no sockets fail getsockname and are skipped.
    for (int fd = 3; fd < 1024 && backlog < 0; ++fd) {
        sockaddr_in at{};
        socklen_t len = sizeof at;
        int listening = 0;
        socklen_t optLen = sizeof listening;
        // The port alone is not enough, since an accepted connection has the same local port;
        // SO_ACCEPTCONN picks out the socket that listens.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0 || at.sin_family != AF_INET ||
            ntohs(at.sin_port) != port || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 ||
            !listening)
            continue;
        tcp_info info{};
        socklen_t infoLen = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLen) == 0)
            backlog = static_cast<int>(info.tcpi_sacked);
    }
    // The kernel cuts a larger request down to somaxconn, so equality means the server asked for
    // at least that much. A socket that was not found leaves -1 and fails here.
    EXPECT_EQ(backlog, somaxconn);
    shutdown.Set();
    EXPECT_TRUE(server.WaitSocketServer(2000));

    std::ifstream guide(std::string(VELTO_SOURCE_DIR) + "/docs/operations.md");
    std::stringstream text;
    text << guide.rdbuf();
    // The first pattern captures the whole run of pairs after the command, the second takes one
    // pair apart. From "sysctl -w a.b=1 c.d=2" come "a.b=1 c.d=2" and then a.b with 1 and c.d with
    // 2.
    const std::regex command(R"(sysctl -w ((?:[a-z_0-9.]+=[0-9]+ ?)+))"), setting(R"(([a-z_0-9.]+)=([0-9]+))");
    std::smatch found;
    // Kept in a named string because the match results point into it.
    const std::string whole = text.str();
    ASSERT_TRUE(std::regex_search(whole, found, command));
    // A copy that outlives the loop, as the iterator below walks over this string.
    const std::string settings = found[1];
    int named = 0;
    for (std::sregex_iterator it(settings.begin(), settings.end(), setting), end; it != end; ++it, ++named) {
        const std::string name = (*it)[1];
        EXPECT_GT(KernelSetting(name), 0) << name;
        // The file for the next boot keeps the same values.
        EXPECT_NE(whole.find(name + " = " + (*it)[2].str()), std::string::npos) << name;
    }
    // Catches a pair that the pattern no longer recognises, which the loop would otherwise pass
    // over silently.
    EXPECT_EQ(named, 2);
}

TEST(SocketServer, NothingQueuedInOneRunReachesTheNext)
{
    TestServer server;
    // OpenServer starts no thread here: the test drives each pass, so it decides what is still
    // queued when the server closes.
    server.OpenServer(0);
    TestClient first(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));
    const int oldSocket = server.AcceptedSocket(0);
    first.Send("partial"); // an unfinished line in the receive buffer
    server.RunPasses(3);
    // No pass runs between these calls and the close, so both the reply and the shutdown are still
    // pending when the run ends.
    server.SendToClient("stale reply", oldSocket);
    server.QueueShutdown(oldSocket);
    server.CloseServer();

    // The next connection is likely to get the same socket number.
    server.OpenServer(0);
    TestClient second(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));
    // Gives leftovers of the first run a chance to act: a stale shutdown would drop the session, a
    // stale reply would reach the client.
    server.RunPasses(5);
    EXPECT_EQ(server.SessionCount(), 1);
    EXPECT_EQ(second.Read(50), "");
    second.Send("fresh\x08");
    EXPECT_TRUE(server.RunUntil([&] { return server.Lines().size() == 1; }));
    // Had the old receive buffer survived, this line would read "partialfresh".
    EXPECT_EQ(server.Lines()[0].Line, "fresh");
    server.CloseServer();
}

TEST(SocketServer, StopClosesEveryConnectionAndTheListeningSocket)
{
    TestServer server;
    server.OpenServer(0);
    TestClient a(server.ListeningPort()), b(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 2; }));
    // Queued without a pass afterwards, so closing the server finds output still waiting.
    server.SendToClient("never sent", server.AcceptedSocket(0));
    server.CloseServer();
    EXPECT_EQ(server.ClosedCount(server.AcceptedSocket(0)), 1);
    EXPECT_EQ(server.ClosedCount(server.AcceptedSocket(1)), 1);
    // The field starts at -1 and is set only when the close hook still finds a record marked as
    // listening.
    EXPECT_GE(server.closedListeningSocket, 0);
    EXPECT_EQ(server.ClosedCount(server.closedListeningSocket), 1);
    // Records include the listening socket as well as the clients, so zero covers more than the
    // session count below.
    EXPECT_EQ(server.RecordCount(), 0u);
    EXPECT_EQ(server.SessionCount(), 0);
    EXPECT_TRUE(a.SeesClose());
    EXPECT_TRUE(b.SeesClose());
    EXPECT_EQ(a.Read(20), "");
}

TEST(SocketServer, ServesFifteenHundredConnectionsPastDescriptor1023)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit as far as the hard one. The value is read again
    // afterwards, since the hard limit may be lower than 4000.
    if (limit.rlim_cur < 4000) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4000);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of every connection live in this process: 1500 clients take 3000 descriptors, and
    // the rest is for the listening socket and whatever else is open.
    if (limit.rlim_cur < 3100)
        GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_cur;

    TestServer server;
    TManualEvent shutdown;
    ASSERT_TRUE(server.StartSocketServer(0, &shutdown));
    int port = WaitForPort(server);
    constexpr int kClients = 1500;
    std::vector<TestClient> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back();
        // Each client comes from its own loopback address, so the limit per peer does not refuse
        // any of them.
        ASSERT_TRUE(clients.back().Connect(port, 0, SpreadLoopback(i).c_str())) << i;
    }
    // All requests are sent before the first reply is read, so the whole crowd is connected with
    // work outstanding at the same time.
    for (int i = 0; i < kClients; ++i)
        clients[i].Send("ping " + std::to_string(i) + "\x08");
    int served = 0;
    for (int i = 0; i < kClients; ++i)
        served += clients[i].ReadMessage() == "echo:ping " + std::to_string(i) + "\x08";
    EXPECT_EQ(served, kClients);
    int highest = -1;
    for (size_t i = 0; i < kClients; ++i)
        highest = std::max(highest, server.AcceptedSocket(i));
    // Descriptor 1023 is the last one that fits the usual fd_set of select(), so a higher one
    // shows that the loop is not bound by it.
    EXPECT_GT(highest, 1023);

    clients.clear();
    shutdown.Set();
    EXPECT_TRUE(server.WaitSocketServer(2000));
}

// A pass told to wait 5 s returns long before when there is something to do;
// the bound is loose on purpose, this is about waking, not speed.
enum class Wake { Nothing, SocketActivity, StopRequest, PendingPush, PendingReply };

struct WakeCase {
    const char* name;
    Wake cause;
};

class PassWait : public ::testing::TestWithParam<WakeCase> {};

TEST_P(PassWait, EndsAtOnceWhenThereIsWork)
{
    TestServer server;
    TManualEvent stop;
    server.OpenServer(0);
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));
    // Lets the work of the new connection settle, so that the measured pass has only the chosen
    // cause to wake it.
    server.RunPasses(3);
    const int socket = server.AcceptedSocket(0);
    std::thread later;
    switch (GetParam().cause) {
    case Wake::Nothing: break;
    case Wake::SocketActivity:
        // The delay lets the pass below begin waiting first, so this tests waking from the wait
        // and not work found at its start.
        later = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            client.Send("hi\x08");
        });
        break;
    case Wake::StopRequest:
        later = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop.Set();
        });
        break;
    // The two pending cases need no thread: the work is queued before the pass starts, so the pass
    // must not begin a long wait at all.
    case Wake::PendingPush: server.DeferPush(*server.Session(socket), "push"); break;
    case Wake::PendingReply: server.SendToClient("reply", socket); break;
    }
    // The idle case has to wait out its full time, so it gets a short one. The others get 5 s,
    // against which an early return stands out.
    const int wait = GetParam().cause == Wake::Nothing ? 300 : 5000;
    auto start = Clock::now();
    const bool goOn = server.RunLoopPass(&stop, wait);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Joined before the client and the event go out of scope, as the thread uses them by
    // reference. Three of the cases never start one.
    if (later.joinable())
        later.join();
    if (GetParam().cause == Wake::Nothing)
        EXPECT_GE(took, 250) << "an idle pass waits";
    else
        EXPECT_LT(took, 2500);
    // The pass returns false only for the stop request; that is how the loop learns to end.
    EXPECT_EQ(goOn, GetParam().cause != Wake::StopRequest);
    server.CloseServer();
}

INSTANTIATE_TEST_SUITE_P(Causes, PassWait,
                         ::testing::Values(WakeCase{"Nothing", Wake::Nothing},
                                           WakeCase{"SocketActivity", Wake::SocketActivity},
                                           WakeCase{"StopRequest", Wake::StopRequest},
                                           WakeCase{"PendingPush", Wake::PendingPush},
                                           WakeCase{"PendingReply", Wake::PendingReply}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManualEvent, StaysSetUntilResetAndWakesAWaiter)
{
    TManualEvent event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(5));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(5000));
    setter.join();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0)) << "manual reset: waiting does not consume it";
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
}

TEST(ManualEvent, APollerWokenByItsDescriptorFindsItSet)
{
    // The network loop polls the descriptor, then asks IsSet(); a stop must not be missed in between.
    TManualEvent event;
    int missed = 0;
    for (int round = 0; round < 2000; ++round) {
        std::thread setter([&] { event.Set(); });
        pollfd p{event.fd(), POLLIN, 0};
        // If no wake comes within five seconds the event is most likely still unset, and the round
        // counts as missed.
        poll(&p, 1, 5000);
        if (!event.IsSet())
            ++missed;
        // Set may still be running when poll returns. Joining first keeps a late part of it from
        // undoing the reset.
        setter.join();
        // The reset must also quiet the descriptor; otherwise the next poll would return before
        // the setter had run and find the event unset.
        event.Reset();
    }
    EXPECT_EQ(missed, 0);
}
} // namespace
