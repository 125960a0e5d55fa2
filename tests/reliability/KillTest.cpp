// The server process is killed (SIGKILL) under a load of publications and
// acceptances and started again: every acknowledged order and acceptance is
// in the database, the free ones are offered again at the next login, and
// the taken ones are not. A change reported as failed whose repair was still
// pending at the kill is put back at the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "ExchangeServer.h"
#include "FaultSupport.h"
#include "LoadSupport.h"
#include "TcpProxy.h"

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

// A price change whose COMMIT answer is lost (the proxy holds it), with the
// database out of reach afterwards, so that its repair is still pending when
// the server is killed: the next start makes it before it serves anybody.
TEST(ServerKill, ARepairPendingAtTheKillIsMadeAtTheNextStart)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    TcpProxy proxy(db.params().host, std::stoi(db.params().port));
    PgParams through = db.params();
    through.port = std::to_string(proxy.port());
    ServerProcess server(through, "DBTimeout=1\n");
    ASSERT_TRUE(server.Start()) << server.Log();
    auto publisher = server.Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(publisher);
    auto published = publisher->Publish(SampleOrder(1, 1, 250));
    ASSERT_EQ(ErrorText(published), "Ok");
    const std::string id = std::to_string((*published)["Num"].asInt());
    auto row = [&] {
        return QueryFresh(db.params(), R"(SELECT "Price"::text, "StatusId" FROM velto_orders WHERE id = $1)", {id});
    };
    auto history = [&] {
        return QueryFresh(db.params(),
                          R"(SELECT "StatusId", "ClientId", "OrderState" FROM velto_orders_log WHERE "OrderId" = $1 )"
                          R"(ORDER BY ctid)",
                          {id});
    };

    proxy.SetMode(TcpProxy::Mode::HoldAfterCommit);
    EXPECT_EQ(ErrorText(publisher->ChangePriceStatus(std::stoi(id), 300, 2)), "Не удалось записать изменения в БД");
    proxy.SetMode(TcpProxy::Mode::Cut);
    ASSERT_TRUE(server.WaitForLog("no answer to the COMMIT of the price and status change of order " + id));
    const std::string kept = ReadWholeFile(server.File("VeltoServer.repairs"));
    EXPECT_NE(kept.find("repair_price_status"), std::string::npos);
    // The database took the change all the same.
    EXPECT_EQ(row(), (std::vector<Row>{{"300.00", "2"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.Kill();
    EXPECT_EQ(server.Log().find("was committed although reported as failed"), std::string::npos);

    proxy.SetMode(TcpProxy::Mode::Pass);
    ASSERT_TRUE(server.Start()) << server.Log();
    // Serving already, so the repair is done.
    EXPECT_EQ(row(), (std::vector<Row>{{"250.00", "1"}}));
    EXPECT_EQ(history(), (std::vector<Row>{{"1", std::to_string(kTaxi2.id), "0"}, {"2", "-1", "4"}, {"1", "-1", "0"}}));
    EXPECT_NE(server.Log().find("the price and status change of order " + id +
                                ", reported as failed before the last stop, is looked up at the next connect"),
              std::string::npos);
    EXPECT_NE(server.Log().find("the price and status change of order " + id +
                                " was committed although reported as failed: put back"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(server.File("VeltoServer.repairs")));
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
