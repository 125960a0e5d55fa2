#include <gtest/gtest.h>

#include <chrono>

#include "StoreFixture.h"
#include "store/DbReconnect.h"
#include "store/OrderStore.h"

namespace {
class ExpiryTest : public DemoStoreTest {
protected:
    void Store(int id, std::int64_t writeTime, std::int64_t preliminary, std::int64_t acceptTime)
    {
        Order o = SampleOrder(id, 1, writeTime);
        o.PreliminaryTime = preliminary;
        ASSERT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::Stored);
        if (acceptTime) {
            o.OrderState = kOrderTaken;
            o.Acceptor = 2;
            o.AcceptTime = acceptTime;
            ASSERT_EQ(AcceptOrderDB(db, o), StoreResult::Stored);
        }
    }
    std::string Closed()
    {
        return Scalar(
            "SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM velto_orders WHERE \"StatusId\" = 100");
    }
};

constexpr int kLimit = 7200;
constexpr std::int64_t kNow = kNoon + 10000; // the limit T is kNoon + 2800

TEST_F(ExpiryTest, ClosesTheThreeKindsOfFinishedOrdersOnly)
{
    Store(1, kNoon, 0, kNoon + 60);              // taken long ago
    Store(2, kNoon, 0, 0);                       // never taken
    Store(3, kNoon, kNoon + 1000, 0);            // booked for a time long past
    Store(4, kNoon, kNoon + 100000, 0);          // booked for the future: never closed
    Store(5, kNoon, 0, kNoon + 5000);            // taken too recently
    Store(6, kNoon + 9000, 0, 0);                // published too recently
    Store(7, kNoon, kNoon + 100000, kNoon + 60); // booked ahead, already taken
    size_t historyRows = std::stoul(Scalar("SELECT count(*) FROM velto_orders_log"));

    ExpiryPacer pacer;
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow), ExpiryRun::Ran);
    EXPECT_EQ(Closed(), "1,2,3");
    EXPECT_EQ(std::stoul(Scalar("SELECT count(*) FROM velto_orders_log")), historyRows);

    // However late it gets, the future booking stays open until its time has passed by the limit.
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNoon + 100000 + kLimit), ExpiryRun::Ran);
    EXPECT_EQ(Closed(), "1,2,3,5,6");
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNoon + 100001 + kLimit), ExpiryRun::Ran);
    EXPECT_EQ(Closed(), "1,2,3,4,5,6,7");
}

TEST_F(ExpiryTest, RunsAtMostOncePerSecond)
{
    ExpiryPacer pacer;
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow), ExpiryRun::Ran);
    Store(1, kNoon, 0, 0);
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow), ExpiryRun::Skipped);
    EXPECT_EQ(Closed(), "");
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow + 1), ExpiryRun::Ran);
    EXPECT_EQ(Closed(), "1");
}

TEST_F(ExpiryTest, ABacklogIsClosedABoundedShareAtATimeWithoutWaitingASecond)
{
    const int backlog = ExpiryPacer::kMostPerRun + ExpiryPacer::kMostPerRun / 2;
    Store(1, kNoon, kNoon + 100000, 0); // booked for the future: stays open throughout
    tdb->Exec("INSERT INTO velto_orders (id, \"StatusId\", \"WriteTime\", \"PreliminaryTime\", \"AcceptTime\", "
              "\"Publisher\") SELECT 1 + g, 1, '2026-01-01 00:00:00', '1970-01-01 00:00:00', "
              "'1970-01-01 00:00:00', 1 FROM generate_series(1, " +
              std::to_string(backlog) + ") g");
    auto closed = [&] { return std::stoi(Scalar("SELECT count(*) FROM velto_orders WHERE \"StatusId\" = 100")); };
    ExpiryPacer pacer;
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow), ExpiryRun::Ran);
    EXPECT_EQ(closed(), ExpiryPacer::kMostPerRun);
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow), ExpiryRun::Ran); // same second: the rest
    EXPECT_EQ(closed(), backlog);
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow), ExpiryRun::Skipped); // done: once a second again
    EXPECT_EQ(Scalar("SELECT \"StatusId\" FROM velto_orders WHERE id = 1"), "1");
}

TEST_F(ExpiryTest, NeverWaitsWhileTheDatabaseIsDown)
{
    const PgParams& p = tdb->params();
    // A port nobody listens on: every connect is refused at once.
    ASSERT_FALSE(db.ConnectDB(p.host, "1", p.user, p.password, p.dbname));
    ExpiryPacer pacer;
    ReconnectPacer reconnect;
    auto start = std::chrono::steady_clock::now();
    size_t mark = LogMark();
    // As the loop's housekeeping runs them: the reconnect's step, then the expiry.
    auto pass = [&](std::time_t now) {
        const ReconnectTurn turn = StepReconnect(db, reconnect, now);
        EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, now), ExpiryRun::Skipped);
        return turn;
    };
    EXPECT_EQ(pass(kNow), ReconnectTurn::Failed); // one reconnect attempt
    for (int s = 1; s < 5; ++s)
        EXPECT_EQ(pass(kNow + s), ReconnectTurn::Waiting); // no attempt
    EXPECT_EQ(pass(kNow + 5), ReconnectTurn::Failed);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    std::string log = LogSince(mark);
    size_t attempts = 0;
    for (size_t at = log.find("ConnectDB not success"); at != std::string::npos;
         at = log.find("ConnectDB not success", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 2u);
    // A statement's retry that reconnects (and fails) counts as the last attempt too.
    EXPECT_FALSE(db.ReconnectDB());
    EXPECT_EQ(pass(kNow + 10), ReconnectTurn::Waiting);

    // Connected again, the next second runs the statement.
    ASSERT_TRUE(db.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
    Store(1, kNoon, 0, 0);
    EXPECT_EQ(StepReconnect(db, reconnect, kNow + 11), ReconnectTurn::Connected);
    EXPECT_EQ(CloseExpiredOrders(db, pacer, kLimit, kNow + 11), ExpiryRun::Ran);
    EXPECT_EQ(Closed(), "1");
}
} // namespace
