// The database server stops and starts between two operations: the retrying
// operations reconnect and their next attempt succeeds. Disturbs the shared
// test cluster, so it runs alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include "StoreFixture.h"
#include "store/DbReconnect.h"
#include "store/OrderStore.h"

namespace {
class RestartTest : public StoreTest {
protected:
    void SetUp() override
    {
        if (!ClusterControlAvailable())
            GTEST_SKIP() << "no VELTO_TEST_PGBIN / VELTO_TEST_PGDIR";
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tdb->LoadDemo();
        LoadDirectories(db, ref);
    }
    void TearDown() override
    {
        // Whatever happened, leave the cluster running for the other tests.
        if (!IsSkipped())
            StartCluster();
        StoreTest::TearDown();
    }
    void Restart()
    {
        ASSERT_TRUE(StopClusterImmediate());
        ASSERT_TRUE(StartCluster());
    }
    // Checks through a connection of its own: the fixture's may have been cut.
    std::string Check(const std::string& sql)
    {
        PGconn* c = PQconnectdb(tdb->params().ConnInfo().c_str());
        std::string out;
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
                out = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        PQfinish(c);
        return out;
    }
};

TEST_F(RestartTest, RetryingOperationsReconnectAfterARestart)
{
    Restart();
    size_t mark = LogMark();
    EXPECT_EQ(NextOrderId(db), 1);
    EXPECT_NE(LogSince(mark).find("ConnectDB success"), std::string::npos);

    Restart();
    mark = LogMark();
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("ERR: SQLQuery result Error="), std::string::npos);
    EXPECT_NE(log.find("ConnectDB success"), std::string::npos);
    EXPECT_EQ(Check("SELECT count(*) FROM velto_orders_log WHERE \"OrderId\" = 1"), "1");

    Restart();
    EXPECT_EQ(SelectOrders(db, OrderFilter::Free).orders.size(), 1u);

    Restart();
    Order o = SampleOrder(1, 1);
    o.OrderState = kOrderTaken;
    o.Acceptor = 2;
    o.AcceptTime = kNoon + 60;
    EXPECT_EQ(AcceptOrderDB(db, o), StoreResult::Stored);
    EXPECT_EQ(Check("SELECT \"Acceptor\" FROM velto_orders WHERE id = 1"), "2");

    // The single-attempt operations load the order first, which reconnects.
    Restart();
    Order result;
    EXPECT_EQ(ForceReturnOrderDB(db, ref, 1, 2, kNoon + 120, result), ReturnResult::Done);
    EXPECT_EQ(Check("SELECT \"Acceptor\" FROM velto_orders WHERE id = 1"), "0");
}

TEST_F(RestartTest, ExpiryStatementRecoversOnALaterPass)
{
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    Restart();
    ExpiryPacer pacer;
    const std::int64_t now = kNoon + 10000;
    EXPECT_EQ(CloseExpiredOrders(db, pacer, 7200, now), ExpiryRun::Failed); // the cut connection fails, then reconnects
    EXPECT_TRUE(db.IsConnected());
    EXPECT_EQ(CloseExpiredOrders(db, pacer, 7200, now + 1), ExpiryRun::Ran);
    EXPECT_EQ(Check("SELECT \"StatusId\" FROM velto_orders WHERE id = 1"), "100");
}

TEST_F(RestartTest, WhileDownOperationsFailFastAndWorkAgainAfterTheStart)
{
    ASSERT_TRUE(StopClusterImmediate());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::NotStored);
    EXPECT_EQ(NextOrderId(db), 0); // the publication then fails: no order with id 0
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(NextOrderId(db), 1), kNoon), StoreResult::NotStored);
    EXPECT_FALSE(db.IsConnected());
    ExpiryPacer pacer;
    ReconnectPacer reconnect;
    EXPECT_EQ(StepReconnect(db, reconnect, kNoon), ReconnectTurn::Failed);
    EXPECT_EQ(CloseExpiredOrders(db, pacer, 7200, kNoon), ExpiryRun::Skipped);
    EXPECT_EQ(StepReconnect(db, reconnect, kNoon + 1), ReconnectTurn::Waiting);
    EXPECT_EQ(CloseExpiredOrders(db, pacer, 7200, kNoon + 1), ExpiryRun::Skipped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    ASSERT_TRUE(StartCluster());
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(NextOrderId(db), 1), kNoon), StoreResult::Stored);
    EXPECT_EQ(Check("SELECT string_agg(id::text, ',') FROM velto_orders"), "1");
}
TEST_F(RestartTest, GroupCommitFlushesOnDemandAndNoticesACrashBeforeTheFlush)
{
    db.SetGroupCommit(true);
    ASSERT_TRUE(db.ReconnectDB());
    EXPECT_EQ(db.Exec(Statement{"gc_show", "SHOW synchronous_commit"}, {}).text(0, 0), "off");

    // A read leaves nothing to flush; a commit does, until MakeDurable puts it on disk.
    EXPECT_EQ(NextOrderId(db), 1);
    EXPECT_FALSE(db.HasUnflushedCommits());
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    EXPECT_TRUE(db.HasUnflushedCommits());
    const std::string written = db.Exec(Statement{"gc_lsn", "SELECT pg_current_wal_insert_lsn()::text"}, {}).text(0, 0);
    EXPECT_EQ(db.MakeDurable(), Durability::Durable);
    EXPECT_FALSE(db.HasUnflushedCommits());
    EXPECT_EQ(Check("SELECT pg_current_wal_flush_lsn() >= '" + written + "'::pg_lsn"), "t");

    // The connection is cut but the database runs on: its commits are safe,
    // and the flush through a new connection covers them.
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(2, 1), kNoon), StoreResult::Stored);
    Check("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = 'VeltoServer'");
    EXPECT_EQ(db.MakeDurable(), Durability::Durable);
    EXPECT_FALSE(db.HasUnflushedCommits());

    // The database crashes before the flush: the commit may be gone, and the caller hears so.
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(3, 1), kNoon), StoreResult::Stored);
    Restart();
    EXPECT_EQ(db.MakeDurable(), Durability::MayBeLost);
    EXPECT_EQ(db.MakeDurable(), Durability::Durable);
    EXPECT_EQ(Check("SELECT count(*) FROM velto_orders WHERE id <= 2"), "2");
}
} // namespace
