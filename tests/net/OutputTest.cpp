// What leaves the server and when: partial sends, the last reply before a
// close, and the pacing of deferred pushes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "NetTestServer.h"

namespace {
using namespace std::string_literals;

struct OutputFixture : ::testing::Test {
    TestServer server;
    TestClient client;
    int socket = -1;

    void Open(int clientRecvBuffer = 0)
    {
        server.OpenServer(0);
        ASSERT_TRUE(client.Connect(server.ListeningPort(), clientRecvBuffer));
        ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));
        socket = server.AcceptedSocket(0);
    }
    void TearDown() override { server.CloseServer(); }

    // Checks that nothing held reached the client, closes it and connects a
    // new one that the server accepts on the same socket number; the new
    // descriptor, or -1. `hold` keeps the client side's old number taken, so
    // that the server's accept gets the freed one.
    int ReconnectOnTheSameNumber(int& hold)
    {
        server.RunPasses(2);
        EXPECT_EQ(client.Read(20), "");
        int next = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (next < 0)
            return -1;
        client.Close();
        hold = ::dup(next);
        if (!server.RunUntil([&] { return server.SessionCount() == 0; }))
            return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server.ListeningPort()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(next, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            !server.RunUntil([&] { return server.SessionCount() == 1; }) || server.AcceptedSocket(1) != socket)
            return -1;
        return next;
    }
};

// What arrives on a descriptor: until a whole line has come, then whatever
// a few more passes bring (so that a line sent twice would show).
std::string ReadAvailable(TestServer& server, int fd)
{
    std::string got;
    char buf[256];
    server.RunUntil([&] {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        return got.find('\x08') != std::string::npos;
    });
    server.RunPasses(3);
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

TEST_F(OutputFixture, PartialSendKeepsExactlyTheUnsentTail)
{
    Open(4096);
    std::string payload;
    for (int i = 0; payload.size() < 4'000'000; ++i)
        payload += std::to_string(i) + ",";
    const std::string wire = payload + "\x08";
    server.SendToClient(payload, socket);

    // The client reads nothing, so the send stops part way.
    server.RunPasses(20);
    const SocketRecord* record = server.FindRecord(socket);
    ASSERT_NE(record, nullptr);
    const size_t pending = record->PendingSendBytes();
    ASSERT_GT(pending, 0u);
    ASSERT_LT(pending, wire.size());
    EXPECT_EQ(record->Output.Text(), std::string_view(wire).substr(wire.size() - pending));

    // Now it reads; the bytes arrive complete and in order.
    std::string got;
    std::thread reader([&] {
        while (got.size() < wire.size()) {
            std::string part = client.Read(2000);
            if (part.empty())
                break;
            got += part;
        }
    });
    server.RunUntil([&] { return server.FindRecord(socket)->PendingSendBytes() == 0; }, 10000);
    reader.join();
    EXPECT_EQ(got.size(), wire.size());
    EXPECT_TRUE(got == wire);
    EXPECT_LT(server.FindRecord(socket)->Output.Capacity(), 4096u) << "a drained send buffer gives its memory back";
}

struct LastReplyCase {
    const char* name;
    const char* line;
    const char* reply;
    bool disconnectLine;
};

class LastReply : public OutputFixture, public ::testing::WithParamInterface<LastReplyCase> {};

TEST_P(LastReply, IsSentBeforeTheClose)
{
    Open();
    client.Send(std::string(GetParam().line) + "\x08");
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 0; }));
    EXPECT_EQ(client.Read(), std::string(GetParam().reply) + "\x08");
    EXPECT_TRUE(client.SeesClose());
    EXPECT_EQ(server.ClosedCount(socket), 1);
    EXPECT_EQ(server.Logged("VELTO: ProcessSocketCommand disconnect", 1), GetParam().disconnectLine);
    EXPECT_TRUE(server.Logged("VELTO: ProcessSocketShutdown success", 1));
}

INSTANTIATE_TEST_SUITE_P(Ways, LastReply,
                         ::testing::Values(LastReplyCase{"NegativeResult", "bye", "farewell", true},
                                           LastReplyCase{"QueuedByTheProtocol", "quiet-bye", "see you", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputFixture, LinesAfterAFailedOneAreStillProcessed)
{
    Open();
    client.Send("bye\x08"
                "after\x08"s);
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 0; }));
    ASSERT_EQ(server.Lines().size(), 2u);
    EXPECT_EQ(server.Lines()[1].Line, "after");
    EXPECT_EQ(client.Read(), "farewell\x08"
                             "echo:after\x08"s);
}

TEST_F(OutputFixture, DeferredPushesLeaveInOrderUpToABudgetPerPass)
{
    // A pass sends 64 KiB of a session's pushes, or half of what waits when that is
    // more, and always at least one push (each push here is its size plus a
    // header of a few bytes and the 0x08).
    struct Case {
        std::vector<size_t> sizes;
        std::vector<size_t> pendingAfterPass;
    };
    const std::vector<Case> cases = {
        // a push larger than the budget leaves alone; three of 20 000 fit into 64 KiB
        {{70000, 20000, 20000, 20000, 20000, 20000}, {5, 2, 0}},
        // 40 of 10 000: half of 400 KB, half of 200 KB, then 64 KiB, then the rest
        {std::vector<size_t>(40, 10000), {20, 10, 4, 0}},
    };
    Open();
    ClientSession* session = server.Session(socket);
    for (const Case& c : cases) {
        std::string all;
        for (size_t size : c.sizes) {
            std::string push = "push " + std::to_string(all.size()) + " " + std::string(size, 'x');
            server.DeferPush(*session, push);
            all += push + "\x08";
        }
        for (size_t left : c.pendingAfterPass) {
            server.RunPasses(1);
            EXPECT_EQ(SplitMessages(session->PendingPushText()).size(), left);
        }
        EXPECT_TRUE(session->Pushes().Empty());
        std::string got;
        ASSERT_TRUE(server.RunUntil([&] {
            got += client.Read(5);
            return got.size() >= all.size();
        }));
        EXPECT_EQ(got, all);
    }
}

TEST_F(OutputFixture, OutputWaitsForBeforeSendAndADropSendsNothing)
{
    Open();
    // Kept back: nothing leaves, and the loop waits as when idle instead of spinning.
    server.beforeSend = -1;
    server.SendToClient("held", socket);
    const auto start = std::chrono::steady_clock::now();
    server.RunPasses(4, 50);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(client.Read(20), "");
    server.beforeSend = 0;
    server.RunPasses(1);
    EXPECT_EQ(client.Read(), "held\x08");

    // A drop closes every connection; what was queued for them never leaves.
    TestClient second(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 2; }));
    server.SendToClient("lost", socket);
    server.DropAllConnections();
    server.RunPasses(2);
    EXPECT_EQ(server.SessionCount(), 0);
    EXPECT_EQ(client.Read(20), "");
    EXPECT_TRUE(client.SeesClose());
    EXPECT_TRUE(second.SeesClose());
}

// Output held back by BeforeSend (group commit) belongs to its connection:
// when that closes and a new connection gets the same socket number before
// the flush, the new one never receives it.
TEST_F(OutputFixture, HeldOutputNeverReachesANewConnectionWithTheSameNumber)
{
    Open();
    server.beforeSend = -1;
    server.SendToClient("reply for the first", socket);
    server.DeferPush(*server.Session(socket), "push for the first");
    int hold = -1;
    const int next = ReconnectOnTheSameNumber(hold);
    ASSERT_GE(next, 0) << "the number was not reused";

    server.beforeSend = 0;
    ASSERT_EQ(::send(next, "ping\x08", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(ReadAvailable(server, next), "echo:ping\x08");
    ::close(hold);
    ::close(next);
}

// A push still held when its connection closes stays behind on the list of
// connections with pushes; the next connection on that number gets only its
// own push, once.
TEST_F(OutputFixture, HeldPushNeverReachesANewConnectionWithTheSameNumber)
{
    Open();
    server.SetPushHold(60'000);
    server.DeferPush(*server.Session(socket), "push for the first");
    int hold = -1;
    const int next = ReconnectOnTheSameNumber(hold);
    ASSERT_GE(next, 0) << "the number was not reused";
    server.DeferPush(*server.Session(socket), "push for the second");
    server.SetPushHold(0);
    EXPECT_EQ(ReadAvailable(server, next), "push for the second\x08");
    ::close(hold);
    ::close(next);
}

TEST_F(OutputFixture, HeldOutputCountsAgainstTheOutputLimit)
{
    Open();
    server.beforeSend = -1;
    const std::string line(1 << 20, 'h');
    for (int i = 0; i < 100 && server.SessionCount() == 1; ++i) {
        server.SendToClient(line, socket);
        server.RunPasses(1);
    }
    EXPECT_EQ(server.SessionCount(), 0) << "held output grew past the limit";
    EXPECT_TRUE(server.Logged("PROGRAM: Socket Delete send limit 127.0.0.1 socket=" + std::to_string(socket), 1));
    EXPECT_TRUE(client.SeesClose(2000));
    EXPECT_EQ(client.Read(20), "") << "nothing held leaves";
}

// One connection's pipeline takes a bounded share of a pass: a line of
// another connection that arrived with it is handled in the same pass, and
// each connection's lines keep their order.
TEST_F(OutputFixture, AConnectionsShareOfAPassIsBounded)
{
    Open();
    TestClient other(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 2; }));
    const int otherSocket = server.AcceptedSocket(1);
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += "line " + std::to_string(i) + "\x08";
    client.Send(burst);
    other.Send("bystander\x08");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int firstPass = server.pass + 1;
    ASSERT_TRUE(server.RunUntil([&] { return server.Lines().size() == 201; }));
    int bystanderPass = -1, burstInFirstPass = 0, next = 0;
    for (const ReceivedLine& line : server.Lines()) {
        if (line.Socket == otherSocket) {
            bystanderPass = line.Pass;
            continue;
        }
        EXPECT_EQ(line.Line, "line " + std::to_string(next++));
        burstInFirstPass += line.Pass == firstPass;
    }
    EXPECT_EQ(bystanderPass, firstPass);
    EXPECT_GT(burstInFirstPass, 0);
    EXPECT_LE(burstInFirstPass, 32);
    EXPECT_EQ(next, 200);
}

// A connection that does not read its replies is not read either once more
// than the soft limit waits for it; nothing it sent is lost, and it is
// served on in order as soon as it reads.
TEST_F(OutputFixture, AConnectionThatDoesNotReadStopsBeingRead)
{
    Open(4096);
    const std::string big(60 * 1024, 'q');
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        for (int i = 0; i < 60; ++i)
            client.Send(std::to_string(i) + big + "\x08");
        sent = true;
    });
    server.RunPasses(200, 1);
    const size_t handled = server.Lines().size();
    EXPECT_LT(handled, 60u) << "every line was handled although nobody read the replies";
    const SocketRecord* record = server.FindRecord(socket);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->ReadPaused);
    EXPECT_LT(record->PendingSendBytes(), 3u << 20);

    std::string got;
    size_t expected = 0; // "echo:" + the line + 0x08, each
    for (int i = 0; i < 60; ++i)
        expected += 5 + std::to_string(i).size() + big.size() + 1;
    std::atomic<bool> readAll{false};
    std::thread reader([&] {
        // A busy machine may leave gaps of seconds: give up only at the end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.size() < expected && std::chrono::steady_clock::now() < until)
            got += client.Read(1000);
        readAll = true;
    });
    EXPECT_TRUE(server.RunUntil([&] { return server.Lines().size() == 60; }, 10000));
    // Passes go on until the reader has everything: output may still wait in
    // the connection's queue when the engine's buffer is empty for a moment.
    server.RunUntil([&] { return readAll.load(); }, 20000);
    reader.join();
    sender.join();
    const std::vector<std::string> replies = SplitMessages(got);
    ASSERT_EQ(replies.size(), 60u);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(replies[i].substr(0, 5 + std::to_string(i).size()), "echo:" + std::to_string(i));
}

// A client that pipelines more short lines than its share of a pass handles
// (so that it is not read for a while) and reads its replies is served
// completely and in order.
TEST_F(OutputFixture, ALongPipelineIsServedCompletelyInOrder)
{
    Open();
    constexpr int kLines = 60000; // 1.5 MiB of lines
    auto line = [](int i) { return std::string(20, '.') + std::to_string(i); };
    std::string burst;
    for (int i = 0; i < kLines; ++i)
        burst += line(i) + "\x08";
    std::string expected;
    for (int i = 0; i < kLines; ++i)
        expected += "echo:" + line(i) + "\x08";
    std::thread sender([&] { client.Send(burst); });
    std::string got;
    std::thread reader([&] {
        while (got.size() < expected.size()) {
            std::string part = client.Read(2000);
            if (part.empty())
                break;
            got += part;
        }
    });
    EXPECT_TRUE(server.RunUntil([&] { return server.LineCount() == kLines; }, 20000));
    server.RunPasses(3);
    server.RunUntil([&] { return server.FindRecord(socket)->PendingSendBytes() == 0; }, 5000);
    sender.join();
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(OutputFixture, HeldPushesLeaveTogetherAfterTheHoldAndBeforeALaterReply)
{
    constexpr int kHoldMs = 200;
    server.SetPushHold(kHoldMs);
    Open();
    ClientSession* session = server.Session(socket);

    // Held: a pass leaves them where they are, and the loop does not spin
    // while they wait, yet it wakes for them by itself.
    server.DeferPush(*session, "one");
    server.DeferPush(*session, "two");
    const auto start = std::chrono::steady_clock::now();
    server.RunPasses(1, 1);
    EXPECT_EQ(SplitMessages(session->PendingPushText()).size(), 2u);
    int passes = 0;
    while (!session->Pushes().Empty() && passes < 100) {
        server.RunPasses(1, 1000);
        ++passes;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(passes, 10);
    EXPECT_GE(waited, std::chrono::milliseconds(kHoldMs - 20));
    EXPECT_LT(waited, std::chrono::milliseconds(kHoldMs + 500));
    std::string got;
    ASSERT_TRUE(server.RunUntil([&] {
        got += client.Read(5);
        return got.size() >= 8;
    }));
    EXPECT_EQ(got, "one\x08two\x08");

    // A reply does not overtake a push deferred in an earlier pass: that push
    // leaves before it, long before its hold is over.
    server.DeferPush(*session, "three");
    server.RunPasses(1);
    client.Send("ping\x08");
    got.clear();
    ASSERT_TRUE(server.RunUntil(
        [&] {
            got += client.Read(5);
            return got.size() >= 16;
        },
        kHoldMs / 2));
    EXPECT_EQ(got, "three\x08"
                   "echo:ping\x08");
}

// The pushes of one change to many receivers count their hold from the
// change, not from when a long walk reached each receiver: one deferred late
// in the walk leaves with the first ones, not a whole hold after them.
TEST_F(OutputFixture, APushInAMomentIsDueAHoldAfterTheMomentBegan)
{
    constexpr int kHoldMs = 300;
    server.SetPushHold(kHoldMs);
    Open();
    ClientSession* session = server.Session(socket);
    std::chrono::steady_clock::time_point deferred;
    {
        const TVeltoTransport::PushMoment moment(server);
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs - 100));
        deferred = std::chrono::steady_clock::now();
        server.DeferPush(*session, "late in the walk");
    }
    server.RunPasses(1, 1);
    EXPECT_FALSE(session->Pushes().Empty()) << "the moment's hold is not over yet";
    for (int passes = 0; !session->Pushes().Empty() && passes < 100; ++passes)
        server.RunPasses(1, 1000);
    const auto waited = std::chrono::steady_clock::now() - deferred;
    EXPECT_LT(waited, std::chrono::milliseconds(kHoldMs - 50)) << "held from its own moment";
    std::string got;
    ASSERT_TRUE(server.RunUntil([&] {
        got += client.Read(5);
        return got.size() >= 17;
    }));
    EXPECT_EQ(got, "late in the walk\x08");

    // Outside a moment a push counts from its own.
    server.DeferPush(*session, "alone");
    const auto start = std::chrono::steady_clock::now();
    for (int passes = 0; !session->Pushes().Empty() && passes < 100; ++passes)
        server.RunPasses(1, 1000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHoldMs - 20));
}

// A push deferred between passes (as the expiry pass does) leaves in the next
// pass, without waiting for the clock to move.
TEST_F(OutputFixture, PushDeferredOutsideACommandLeavesInTheNextPass)
{
    Open();
    server.RunPasses(2);
    server.DeferPush(*server.Session(socket), "direct");
    server.RunPasses(3);
    EXPECT_EQ(client.Read(20), "direct\x08");
}

TEST_F(OutputFixture, OutputForAClosedSocketIsDropped)
{
    Open();
    client.Close();
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 0; }));
    server.SendToClient("late", socket);
    server.QueueShutdown(socket);
    server.RunPasses(3);
    EXPECT_EQ(server.ClosedCount(socket), 1);
    EXPECT_EQ(server.RecordCount(), 1u);
}
} // namespace

namespace {
// Enough connections that one pass sends to them from two threads: every one
// gets its own lines whole and in order, also one whose socket takes only part
// of a large push at a time.
TEST(ManyConnections, AFanOutReachesEveryConnectionWholeAndInOrder)
{
    constexpr int kClients = 400;
    TestServer server;
    server.OpenServer(0);
    std::vector<TestClient> clients(kClients);
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(clients[i].Connect(server.ListeningPort(), i == 0 ? 4096 : 0, SpreadLoopback(i).c_str())) << i;
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == kClients; }, 10000));

    const std::string large(512 * 1024, 'x');
    auto linesFor = [&](int socket) {
        return std::vector<std::string>{"offer " + std::to_string(socket), "update " + std::to_string(socket)};
    };
    for (int i = 0; i < kClients; ++i) {
        const int socket = server.AcceptedSocket(static_cast<size_t>(i));
        ClientSession* session = server.Session(socket);
        ASSERT_NE(session, nullptr);
        for (const std::string& line : linesFor(socket))
            server.DeferPush(*session, line);
        if (i == 0)
            server.DeferPush(*session, large);
    }
    server.RunPasses(3);

    for (int i = 1; i < kClients; ++i) {
        const int socket = server.AcceptedSocket(static_cast<size_t>(i));
        std::vector<std::string> got;
        for (size_t k = 0; k < 2; ++k) {
            std::string message = clients[i].ReadMessage();
            got.push_back(message.empty() ? message : message.substr(0, message.size() - 1));
        }
        EXPECT_EQ(got, linesFor(socket)) << "connection " << i;
    }
    // The slow reader's tail leaves as its socket takes it.
    std::string slow;
    std::thread reader([&] {
        for (std::string part; slow.size() < large.size() + 100 && !(part = clients[0].Read(200)).empty();)
            slow += part;
    });
    server.RunUntil([&] { return server.FindRecord(server.AcceptedSocket(0))->PendingSendBytes() == 0; }, 10000);
    reader.join();
    const int first = server.AcceptedSocket(0);
    EXPECT_EQ(SplitMessages(slow), (std::vector<std::string>{linesFor(first)[0], linesFor(first)[1], large}));
    server.CloseServer();
}
} // namespace
