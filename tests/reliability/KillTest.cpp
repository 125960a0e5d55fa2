// The server process is killed (SIGKILL) under a load of publications and
// acceptances and started again: every acknowledged order and acceptance is
// in the database, the free ones are offered again at the next login, and
// the taken ones are not.
#include <gtest/gtest.h>

#include <chrono>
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

} // namespace
