// The life of one connection in the engine: accept, peer close, idle limit
// and the two buffer limits, over real loopback sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <thread>

#include "NetTestServer.h"
#include "log/Log.h"

namespace {
using namespace std::string_literals;

// One server and one connected client for each test. The engine is driven from the test's own
// thread by RunUntil and RunPasses, so connections, bytes and limits are handled only during those
// calls, and a test can change the clock between them without a race.
struct ConnectionFixture : ::testing::Test {
    TestServer server;
    TestClient client;
    int socket = -1;

    void SetUp() override
    {
        server.OpenServer(0);
        ASSERT_GT(server.ListeningPort(), 0);
        ASSERT_TRUE(client.Connect(server.ListeningPort()));
        // The client's connect can succeed as soon as the system has queued the connection; the
        // session exists only after the server has run a pass and accepted it.
        ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));
        socket = server.AcceptedSocket(0);
    }
    void TearDown() override { server.CloseServer(); }
};

TEST_F(ConnectionFixture, AcceptCreatesTheSessionAndLogsTheCount)
{
    ClientSession* session = server.Session(socket);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->Socket, socket);
    EXPECT_EQ(session->PeerAddress, "127.0.0.1");
    EXPECT_EQ(session->ConnectTime, 1000);
    EXPECT_EQ(session->Deadline(), 1000 + 60);
    EXPECT_TRUE(server.Logged("OnConnectionEstablished: 127.0.0.1 ActiveCount=2", 1));
    EXPECT_TRUE(server.Logged("VELTO: socket server thread starting... 0", 0));
    EXPECT_TRUE(server.Logged("SOCKET: set SO_RCVBUF=64000", 0));
    EXPECT_TRUE(server.Logged("SOCKET: set SO_SNDBUF=64000", 0));
    EXPECT_EQ(server.ReadTimeout, 600);
}

enum class PeerEnd { Close, Reset, UrgentByte };

struct PeerCloseCase {
    const char* name;
    PeerEnd end;
    // A std::string, not a plain pointer, because the line for a reset is put together with the
    // platform's error number.
    std::string logLine;
};

class PeerClose : public ConnectionFixture, public ::testing::WithParamInterface<PeerCloseCase> {};

TEST_P(PeerClose, ClosesOnceAndDropsTheSession)
{
    EXPECT_EQ(server.PendingFromPeer("127.0.0.1"), 1);
    switch (GetParam().end) {
    case PeerEnd::Close: client.Close(); break;
    case PeerEnd::Reset: client.ResetClose(); break;
    case PeerEnd::UrgentByte:
        // Out-of-band data is what the error set of the classic interface reported.
        ASSERT_EQ(send(client.fd(), "!", 1, MSG_OOB), 1);
        break;
    }
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 0; }));
    server.RunPasses(5);
    EXPECT_EQ(server.ClosedCount(socket), 1);
    EXPECT_EQ(server.PendingFromPeer("127.0.0.1"), 0);
    EXPECT_EQ(server.RecordCount(), 1u);
    EXPECT_TRUE(server.Logged(GetParam().logLine, 1));
}

// An orderly close is read as end of data and so logs error 0; a reset logs ECONNRESET. Urgent
// data takes another path and has its own line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PeerClose,
    ::testing::Values(PeerCloseCase{"OrderlyClose", PeerEnd::Close, "onReadable error reading shutdown: 0"},
                      PeerCloseCase{"Reset", PeerEnd::Reset,
                                    "onReadable error reading shutdown: " + std::to_string(ECONNRESET)},
                      PeerCloseCase{"UrgentByte", PeerEnd::UrgentByte, "PROGRAM: Socket Delete FD_ISSET"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdleCase {
    int64_t quietSeconds;
    bool closed;
};

class IdleLimit : public ConnectionFixture, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleLimit, CountsFromTheLastReceivedBytes)
{
    // The idle rule is for connections without a deadline (the test server
    // gives the others a minute, as the exchange gives them to log in). A byte
    // just before the limit keeps the connection and restarts the count.
    server.SetDeadline(*server.Session(socket), 0);
    server.clock = 1000 + 599;
    server.RunPasses(2);
    client.Send("x");
    ASSERT_TRUE(server.RunUntil([&] { return server.FindRecord(socket)->RecvBuffer == "x"; }));
    EXPECT_EQ(server.FindRecord(socket)->LastRead, 1599);

    server.clock = 1599 + GetParam().quietSeconds;
    server.RunPasses(2);
    EXPECT_EQ(server.SessionCount() == 0, GetParam().closed);
    EXPECT_EQ(server.ClosedCount(socket), GetParam().closed ? 1 : 0);
    EXPECT_EQ(server.Logged("PROGRAM: Socket  Delete start_timeout_read", 1), GetParam().closed);
    EXPECT_EQ(client.SeesClose(GetParam().closed ? 1000 : 50), GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(Seconds, IdleLimit,
                         ::testing::Values(IdleCase{599, false}, IdleCase{600, false}, IdleCase{601, true}),
                         [](const auto& info) { return "Quiet" + std::to_string(info.param.quietSeconds); });

struct DeadlineCase {
    const char* name;
    int64_t seconds;
    bool cleared;
    bool closed;
};

class DeadlineLimit : public ConnectionFixture, public ::testing::WithParamInterface<DeadlineCase> {};

// The deadline the protocol set holds however much the connection sends
// meanwhile, until the protocol clears it.
TEST_P(DeadlineLimit, ClosesConnectionsPastTheirDeadline)
{
    if (GetParam().cleared)
        server.SetDeadline(*server.Session(socket), 0);
    server.clock = 1000 + GetParam().seconds - 1;
    client.Send("chatter\x08");
    ASSERT_TRUE(server.RunUntil([&] { return server.Lines().size() == 1; }));
    server.clock += 1;
    server.RunPasses(3);
    EXPECT_EQ(server.SessionCount() == 0, GetParam().closed);
    EXPECT_EQ(server.DeadlineCount(socket), GetParam().closed ? 1 : 0);
    EXPECT_EQ(client.SeesClose(GetParam().closed ? 1000 : 50), GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(Seconds, DeadlineLimit,
                         ::testing::Values(DeadlineCase{"Pending60", 60, false, false},
                                           DeadlineCase{"Pending61", 61, false, true},
                                           DeadlineCase{"Cleared61", 61, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionFixture, TheWalkBySocketSeesTheMapsSessionsInItsOrder)
{
    // Connections come and go; a closed socket's number is taken again.
    std::vector<TestClient> more(4);
    for (TestClient& c : more)
        ASSERT_TRUE(c.Connect(server.ListeningPort()));
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 5; }));
    more[1].Close();
    client.Close();
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 3; }));
    TestClient again;
    ASSERT_TRUE(again.Connect(server.ListeningPort()));
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 4; }));

    std::vector<int> walked;
    server.ForEachSession([&](ClientSession& session) {
        EXPECT_EQ(server.Session(session.Socket), &session);
        walked.push_back(session.Socket);
    });
    EXPECT_EQ(walked, server.MapSockets());
    EXPECT_EQ(walked.size(), 4u);
}

TEST_F(ConnectionFixture, ReceiveBufferWithoutAMessageIsCapped)
{
    // Complete messages of any total size are fine (from a client that reads
    // its replies: one that does not is no longer read itself)...
    std::atomic<bool> sent{false};
    // The sender needs its own thread. The server runs on this one, so a send blocked on full
    // socket buffers would never be released. The 1500 lines of 1001 bytes together exceed 1 MiB,
    // which shows that the cap is not on the total.
    std::thread lines([&] {
        std::string line(1000, 'a');
        for (int i = 0; i < 1500; ++i)
            client.Send(line + "\x08");
        sent = true;
    });
    std::string echoes;
    std::thread reader([&] {
        // An echo is 1006 bytes: "echo:", the 1000 letters and the end mark. The reader stops when
        // all have come, or at the first empty read after the sending is done.
        while (!sent || echoes.size() < 1500 * 1006) {
            std::string got = client.Read(200);
            if (got.empty() && sent)
                break;
            echoes += got;
        }
    });
    // The result is kept and asserted only after both joins, since leaving the test with a running
    // thread object would end the process.
    bool all = server.RunUntil([&] { return server.Lines().size() == 1500; }, 5000);
    lines.join();
    // Keeps the server sending until its queue is empty, so the reader can get the last echoes.
    // The first condition covers a record that is already gone.
    server.RunUntil([&] { return !server.FindRecord(socket) || server.FindRecord(socket)->PendingSendBytes() == 0; });
    reader.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(server.SessionCount(), 1);

    // ...but more than 1 MiB that never ends closes the connection.
    std::thread sender([&] { client.Send(std::string((1 << 20) + 4096, 'b')); });
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 0; }, 5000));
    sender.join();
    EXPECT_EQ(server.ClosedCount(socket), 1);
    EXPECT_TRUE(server.Logged("PROGRAM: Socket Delete receive limit 127.0.0.1 socket=" + std::to_string(socket), 1));
}

TEST_F(ConnectionFixture, OutputToAPeerThatStopsReadingIsCapped)
{
    // The client reads nothing; the server keeps queueing 1 MiB lines.
    const std::string line(1 << 20, 'z');
    // At most 100 MiB is offered. Each pass sends what the system's buffers take and the rest
    // stays queued, until the limit closes the session and ends the loop.
    for (int i = 0; i < 100 && server.SessionCount() == 1; ++i) {
        server.SendToClient(line, socket);
        server.RunPasses(1);
    }
    server.RunPasses(2);
    EXPECT_EQ(server.SessionCount(), 0);
    EXPECT_EQ(server.ClosedCount(socket), 1);
    EXPECT_TRUE(server.Logged("PROGRAM: Socket Delete send limit 127.0.0.1 socket=" + std::to_string(socket), 1));
    EXPECT_TRUE(client.SeesClose(5000));
}

TEST_F(ConnectionFixture, TrafficLogAtLevelTwoLeavesOutThePassword)
{
    SetLogLevel(2);
    const std::string login = R"({"CommandCode":0,"Login":"taxi1","PassHash":"5f4dcc3b5aa765d61d8327deb882cf99"})";
    client.Send(login + "\x08");
    server.RunUntil([&] { return server.Lines().size() == 1; });
    client.Send("plain\x08");
    server.RunUntil([&] { return server.Lines().size() == 2; });
    client.Send("{\"half\":");
    server.RunPasses(5);
    SetLogLevel(1);
    const std::string tail = "]127.0.0.1 socket=" + std::to_string(socket);
    EXPECT_TRUE(server.Logged(R"(onReadable line complete [{"CommandCode":0,"Login":"taxi1","PassHash":""})"
                              "\x08" +
                                  tail,
                              2));
    EXPECT_TRUE(server.Logged("onReadable line incomplete [{\"half\":" + tail, 2));
    EXPECT_TRUE(server.Logged("Drosk: echo:plain socket:" + std::to_string(socket), 2));
}

TEST_F(ConnectionFixture, ContendedListLockLogsBusyThenFree)
{
    std::atomic<bool> held{false};
    // The lock is held by another thread for 50 ms, so the pass below finds it taken and has to
    // wait for it.
    std::thread holder([&] {
        std::lock_guard<std::mutex> guard(server.ListLock());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    // Without this wait the pass could reach the lock before the holder does, and neither line
    // would be logged.
    while (!held)
        std::this_thread::yield();
    server.ProcessSocketEvents(0);
    holder.join();
    EXPECT_TRUE(server.Logged("PROGRAM: Accept Critical Section BUSY\r\n", 1));
    EXPECT_TRUE(server.Logged("PROGRAM: Accept Critical Section FREE\r\n", 1));
}
} // namespace
