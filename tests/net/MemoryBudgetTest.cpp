// One budget for what all connections hold, over real loopback sockets: the
// ledger follows the buffers, past the budget the largest holder goes first,
// and a connection holds what it has, never what a closed one had.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NetTestServer.h"

namespace {

struct MemoryBudgetFixture : ::testing::Test {
    TestServer server;
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<int> sockets;

    void SetUp() override { server.OpenServer(0); }
    void TearDown() override { server.CloseServer(); }

    // Connects one more client; its server-side socket number.
    int Connect()
    {
        clients.push_back(std::make_unique<TestClient>());
        EXPECT_TRUE(clients.back()->Connect(server.ListeningPort()));
        const size_t n = sockets.size();
        EXPECT_TRUE(server.RunUntil([&] { return server.SessionCount() == static_cast<int>(n + 1); }));
        sockets.push_back(server.AcceptedSocket(n));
        return sockets.back();
    }
    // Sends bytes without a message end and waits until the server holds them.
    void Hold(size_t client, size_t bytes)
    {
        clients[client]->Send(std::string(bytes, 'x'));
        const SocketRecord* record = nullptr;
        EXPECT_TRUE(server.RunUntil([&] {
            record = server.FindRecord(sockets[client]);
            return !record || record->RecvBuffer.size() >= bytes;
        }));
    }
    bool Open(size_t client) const { return server.FindRecord(sockets[client]) != nullptr; }
};

TEST_F(MemoryBudgetFixture, PastTheBudgetTheLargestHolderIsClosedFirst)
{
    server.SetClientMemoryBudget(1 << 20);
    for (int i = 0; i < 4; ++i)
        Connect();
    Hold(0, 600 << 10);
    Hold(1, 150 << 10);
    Hold(2, 10 << 10);
    EXPECT_TRUE(Open(0) && Open(1) && Open(2));
    EXPECT_GE(server.ClientMemoryBytes(), size_t{760} << 10);
    EXPECT_LE(server.ClientMemoryBytes(), server.ClientMemoryBudget());

    // The fourth line passes the budget: the largest holder goes, not the newest.
    Hold(3, 300 << 10);
    server.RunPasses(3);
    EXPECT_FALSE(Open(0));
    EXPECT_TRUE(Open(1) && Open(2) && Open(3));
    EXPECT_TRUE(server.LoggedStart(
        "PROGRAM: Socket Delete memory budget 127.0.0.1 socket=" + std::to_string(sockets[0]) + " holds ", 1));
    EXPECT_TRUE(clients[0]->SeesClose(2000));
    EXPECT_LE(server.ClientMemoryBytes(), server.ClientMemoryBudget());

    // Replies count too, and what left stops counting.
    clients[2]->Send("\x08 ping\x08 ");
    ASSERT_TRUE(server.RunUntil([&] { return clients[2]->Read(20).find("echo: ping") != std::string::npos; }));
    server.RunPasses(2);
    EXPECT_LT(server.ClientMemoryOf(sockets[2]), size_t{4} << 10);
    for (size_t i = 1; i < clients.size(); ++i)
        clients[i]->Close();
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 0; }));
    EXPECT_EQ(server.ClientMemoryBytes(), 0u);
}

TEST_F(MemoryBudgetFixture, AConnectionMovedIntoAClosedOnesPlaceHoldsOnlyItsOwn)
{
    // The engine packs its list of connections after closes: the second one
    // takes the place of the first, which held half a mebibyte.
    Connect();
    Connect();
    Hold(0, 512 << 10);
    clients[0]->Close();
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));
    clients[1]->Send("x");
    server.RunPasses(3);
    EXPECT_LT(server.ClientMemoryOf(sockets[1]), size_t{4} << 10);
    EXPECT_LT(server.ClientMemoryBytes(), size_t{4} << 10);
}
} // namespace
