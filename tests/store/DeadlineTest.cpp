// The connection's deadlines against a database that stops answering (a
// proxy that holds the bytes) and against a table another session keeps
// locked: each wait ends at its deadline, the database is then down and
// statements fail at once, the reconnect never waits, and the connection
// comes back by itself once the database answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "StoreFixture.h"
#include "TcpProxy.h"
#include "store/DbRetry.h"
#include "store/OrderStore.h"

namespace {
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class DeadlineTest : public DemoStoreTest {
protected:
    void SetUp() override
    {
        DemoStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const PgParams& p = tdb->params();
        proxy = std::make_unique<TcpProxy>(p.host, std::stoi(p.port));
        db.SetTimeout(1);
        ASSERT_TRUE(db.ConnectDB("127.0.0.1", std::to_string(proxy->port()), p.user, p.password, p.dbname));
    }

    // Drives the reconnect as the network loop does: each step must return
    // at once. True once connected within the time.
    bool ReconnectWithin(double seconds, double* slowestStep)
    {
        const auto start = Clock::now();
        while (Since(start) < seconds) {
            const auto step = Clock::now();
            const int r = db.ReconnectStep();
            *slowestStep = std::max(*slowestStep, Since(step));
            if (r > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(r < 0 ? 200 : 10));
        }
        return false;
    }

    std::unique_ptr<TcpProxy> proxy;
    const Statement count{"t_count_orders", R"(SELECT count(*) FROM "velto_orders")"};
};

TEST_F(DeadlineTest, AHungDatabaseCostsOneDeadlineThenFailsAtOnceAndComesBack)
{
    ASSERT_TRUE(db.Exec(count, {}).ok());
    proxy->SetMode(TcpProxy::Mode::Hang);
    size_t mark = LogMark();
    auto start = Clock::now();
    EXPECT_FALSE(db.Exec(count, {}).ok());
    const double first = Since(start);
    EXPECT_GE(first, 0.9);
    EXPECT_LT(first, 1.5);
    EXPECT_TRUE(db.IsDown());
    EXPECT_FALSE(db.IsConnected());
    EXPECT_NE(LogSince(mark).find("the connection is abandoned and the database marked down"), std::string::npos);

    // Down: every operation fails at once, retries and their reconnects included.
    start = Clock::now();
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), -1);
    EXPECT_EQ(NextOrderId(db), 0);
    EXPECT_LT(Since(start), 1.5);
    start = Clock::now();
    EXPECT_FALSE(db.RecoverConnection());
    EXPECT_FALSE(db.Exec(count, {}).ok());
    EXPECT_LT(Since(start), 0.05);

    // The stepwise reconnect never waits, neither while the proxy hangs...
    double slowest = 0;
    EXPECT_FALSE(ReconnectWithin(2.5, &slowest));
    EXPECT_LT(slowest, 0.05);
    // ...nor once it passes again; then the database is back.
    proxy->SetMode(TcpProxy::Mode::Pass);
    start = Clock::now();
    EXPECT_TRUE(ReconnectWithin(3, &slowest));
    EXPECT_LT(slowest, 0.05);
    EXPECT_LT(Since(start), 3);
    EXPECT_FALSE(db.IsDown());
    EXPECT_TRUE(db.Exec(count, {}).ok());
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(NextOrderId(db), 1), kNoon), 1);
}

TEST_F(DeadlineTest, AConnectToAHostThatNeverAnswersEndsAtItsDeadline)
{
    proxy->SetMode(TcpProxy::Mode::Hang);
    auto start = Clock::now();
    EXPECT_FALSE(db.ReconnectDB());
    EXPECT_LT(Since(start), 1.5);
    EXPECT_TRUE(db.IsDown());
}

TEST_F(DeadlineTest, ATableLockedByAnotherSessionKeepsTheDatabaseDownUntilReleased)
{
    PGconn* other = PQconnectdb(tdb->params().ConnInfo().c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN; LOCK TABLE velto_orders"));
    auto start = Clock::now();
    EXPECT_FALSE(db.Exec(count, {}).ok());
    EXPECT_LT(Since(start), 1.5);
    EXPECT_TRUE(db.IsDown());
    // The reconnect's probe waits for the lock on the server, never here.
    double slowest = 0;
    EXPECT_FALSE(ReconnectWithin(2.5, &slowest));
    EXPECT_LT(slowest, 0.05);
    PQclear(PQexec(other, "ROLLBACK"));
    PQfinish(other);
    EXPECT_TRUE(ReconnectWithin(3, &slowest));
    EXPECT_TRUE(db.Exec(count, {}).ok());
}

TEST_F(DeadlineTest, RetriesOfAConnectionThatBreaksStayWithinOneStatementAndOneConnect)
{
    // Every connection is cut and new ones too: the retry table's reconnects
    // fail at once, and the whole publication ends quickly, without a deadline passing.
    proxy->SetMode(TcpProxy::Mode::Cut);
    auto start = Clock::now();
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), -1);
    EXPECT_LT(Since(start), 2.5);
    EXPECT_FALSE(db.IsDown()); // refused, not stalled: the next command may reconnect at once
    proxy->SetMode(TcpProxy::Mode::Pass);
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(NextOrderId(db), 1), kNoon), 1);
}
} // namespace
