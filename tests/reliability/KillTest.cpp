// The server process is killed (SIGKILL) under a load of publications and
// acceptances and started again: every acknowledged order and acceptance is
// in the database, the free ones are offered again at the next login, and
// the taken ones are not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "FaultSupport.h"
#include "LoadSupport.h"

namespace {

TEST(ServerKill, AcknowledgedWorkSurvivesSigkillUnderLoad)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    ServerProcess server(db.params());
    ASSERT_TRUE(server.Start()) << server.Log();

    std::vector<OrderLoad::Party> publishers;
    publishers.push_back({server.Login(kTaxi2.login, kTaxi2.password), kTaxi2.id});
    publishers.push_back({server.Login(kTaxi3.login, kTaxi3.password), kTaxi3.id});
    ASSERT_TRUE(publishers[0].client && publishers[1].client);
    auto taker = server.Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(taker);
    // Every second offer is taken, so that free orders are left at the kill.
    OrderLoad load(std::move(publishers), {std::move(taker), kTaxi1.id}, 2);
    load.Start();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    server.Kill();
    load.Stop();
    const std::vector<LoadReply> replies = load.Replies();
    ASSERT_GT(load.CountOk(1, 0), 5);
    ASSERT_GT(load.CountOk(3, 0), 2);

    ASSERT_TRUE(server.Start()) << server.Log();
    ExpectAcknowledgedStored(db.params(), replies);

    // Orders acknowledged as published and not acknowledged as taken (nor
    // taken by a command whose answer the kill swallowed) are free again.
    std::set<int> published, taken, unsure;
    for (const LoadReply& r : replies) {
        if (r.command == 1 && r.text == "Ok")
            published.insert(r.orderId);
        if (r.command == 3 && r.text == "Ok")
            taken.insert(r.orderId);
        if (r.command == 3 && r.text == "<no reply>")
            unsure.insert(r.orderId);
    }
    auto again = server.Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(again);
    std::set<int> offered;
    while (auto m = again->Receive(1500))
        if ((*m)["reason"].asInt() == 3)
            offered.insert((*m)["OrderId"].asInt());
    int free = 0;
    for (int id : published) {
        if (taken.count(id)) {
            EXPECT_EQ(offered.count(id), 0u) << "taken order " << id << " offered again";
        } else if (!unsure.count(id)) {
            ++free;
            EXPECT_EQ(offered.count(id), 1u) << "free order " << id << " not offered after the restart";
        }
    }
    std::printf("published %zu, taken %zu, free and offered again %d\n", published.size(), taken.size(), free);

    // And the restarted server takes new work.
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(ErrorText(again->Accept(*offered.begin())), "Ok");
}

// The network thread ends by a fault (injected after the second connection;
// the first is the start-up probe): the process starts it again at once, the
// clients reconnect and are served, and what was stored is still there.
TEST(ServerFault, NetworkThreadThatEndsIsRestartedWithinASecond)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    ServerProcess server(db.params());
    ::setenv("VELTO_TEST_NET_FAULT", "2", 1);
    const bool started = server.Start();
    ::unsetenv("VELTO_TEST_NET_FAULT");
    ASSERT_TRUE(started) << server.Log();

    // The pass after its accept fails, before the greeting leaves.
    const auto connected = std::chrono::steady_clock::now();
    auto victim = server.Connect();
    if (victim)
        EXPECT_TRUE(victim->WaitClosed(3000)) << "the fault closes every connection";
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_LT(closed - connected, std::chrono::seconds(2));
    std::unique_ptr<velto::TVeltoClient> again;
    while (!again && std::chrono::steady_clock::now() - closed < std::chrono::seconds(10)) {
        again = server.Login(kTaxi1.login, kTaxi1.password);
        if (!again)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    ASSERT_TRUE(again) << server.Log();
    std::printf("served again %.3f s after the network thread ended\n", seconds);
    EXPECT_LT(seconds, 1.5);
    EXPECT_TRUE(server.WaitForLog("PROGRAM: socket server thread ended without a stop, restarting it"));
    EXPECT_TRUE(server.WaitForLog("PROGRAM: socket server thread restarted"));
    EXPECT_TRUE(again->Statement());
}

} // namespace
