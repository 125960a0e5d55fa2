// The table of live connections through a real server: it shows the sessions
// as they were at the last accepted connection, whatever happened between.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ExchangeServer.h"

namespace {

class LiveConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DB();
        ex = std::make_unique<ExchangeServer>();
        // A row left by an earlier run of the server.
        ex->db().Exec(R"(INSERT INTO velto_connected VALUES (3, 'old', '2020-01-01', 99, '10.9.9.9'))");
        ex->Start();
    }

    // Client ids of the rows, sorted, and every row's name as the clients name it.
    std::vector<int> Shown()
    {
        std::vector<int> ids;
        for (const Row& r : ex->db().Query(R"(SELECT "ClientId", "ShortName" FROM velto_connected)")) {
            ids.push_back(std::stoi(r[0]));
            EXPECT_EQ(r[1], r[0] == "-1" ? "<not found>" : (r[0] == "1" ? "Такси-1" : "Такси-2"));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    std::unique_ptr<ExchangeServer> ex;
};

TEST_F(LiveConnectionsTest, TableShowsTheSessionsOfTheLastAccept)
{
    auto a = ex->Connect(); // the greeting leaves after the table is written
    EXPECT_EQ(Shown(), (std::vector<int>{-1}));
    ASSERT_GT(a->Login("taxi1", "demo1"), 0);
    Settle();
    EXPECT_EQ(Shown(), (std::vector<int>{-1})) << "a login alone writes nothing";

    auto b = ex->Login("taxi2", "demo2");
    EXPECT_EQ(Shown(), (std::vector<int>{-1, 1})) << "b's accept shows a logged in, b not yet";
    a->Close();
    Settle();
    EXPECT_EQ(Shown(), (std::vector<int>{-1, 1})) << "a close alone writes nothing";

    std::vector<std::unique_ptr<velto::TVeltoClient>> more;
    for (int i = 0; i < 20; ++i)
        more.push_back(ex->Connect());
    ASSERT_EQ(more[3]->Login("taxi1", "demo1"), 1);
    more[5]->Close();
    Settle();
    auto last = ex->Connect();
    std::vector<int> want(19, -1); // 18 of `more` not logged in, and `last`
    want.push_back(1);             // more[3]
    want.push_back(2);             // b
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Shown(), want);
}

} // namespace
