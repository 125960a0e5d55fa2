// The connection's deadlines against a database that stops answering (a
// proxy that holds the bytes) and against a table another session keeps
// locked: each wait ends at its deadline, the database is then down and
// statements fail at once, the reconnect never waits, and the connection
// comes back by itself once the database answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "StoreFixture.h"
#include "TcpProxy.h"
#include "store/DbRetry.h"
#include "store/OrderStore.h"

namespace {
using Clock = std::chrono::steady_clock;
// A step never waits for the database; it may compute (the password
// exchange), which takes longer in a sanitizer build on a shared machine.
constexpr double kStepLimit = 0.25;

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
            const ConnectProgress r = db.ReconnectStep();
            *slowestStep = std::max(*slowestStep, Since(step));
            if (r == ConnectProgress::Connected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(r == ConnectProgress::Failed ? 200 : 10));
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
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::NotStored);
    EXPECT_EQ(NextOrderId(db), 0);
    EXPECT_LT(Since(start), 1.5);
    start = Clock::now();
    EXPECT_FALSE(db.RecoverConnection());
    EXPECT_FALSE(db.Exec(count, {}).ok());
    EXPECT_LT(Since(start), 0.05);

    // The stepwise reconnect never waits, neither while the proxy hangs...
    double slowest = 0;
    EXPECT_FALSE(ReconnectWithin(2.5, &slowest));
    EXPECT_LT(slowest, kStepLimit);
    // ...nor once it passes again; then the database is back.
    proxy->SetMode(TcpProxy::Mode::Pass);
    start = Clock::now();
    EXPECT_TRUE(ReconnectWithin(3, &slowest));
    EXPECT_LT(slowest, kStepLimit);
    EXPECT_LT(Since(start), 3);
    EXPECT_FALSE(db.IsDown());
    EXPECT_TRUE(db.Exec(count, {}).ok());
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(NextOrderId(db), 1), kNoon), StoreResult::Stored);
}

TEST_F(DeadlineTest, AConnectToAHostThatNeverAnswersEndsAtItsDeadline)
{
    proxy->SetMode(TcpProxy::Mode::Hang);
    auto start = Clock::now();
    EXPECT_FALSE(db.ReconnectDB());
    EXPECT_LT(Since(start), 1.5);
    EXPECT_TRUE(db.IsDown());
}

// DBAddr lists a host that takes the connection and never answers before the
// real one: one deadline on the first, then the next is tried, in a waiting
// connect and in the stepwise reconnect alike.
TEST_F(DeadlineTest, ASilentFirstHostOfAListCostsOneDeadline)
{
    const PgParams& p = tdb->params();
    proxy->SetMode(TcpProxy::Mode::Hang);
    const std::string hosts = "127.0.0.1," + p.host;
    const std::string ports = std::to_string(proxy->port()) + "," + p.port;
    size_t mark = LogMark();
    auto start = Clock::now();
    EXPECT_TRUE(db.ConnectDB(hosts, ports, p.user, p.password, p.dbname));
    EXPECT_GE(Since(start), 0.9);
    EXPECT_LT(Since(start), 2.5);
    EXPECT_NE(LogSince(mark).find("the next host is tried"), std::string::npos);
    EXPECT_NE(LogSince(mark).find("ConnectDB: the primary is " + p.host + " port " + p.port), std::string::npos);
    EXPECT_TRUE(db.Exec(count, {}).ok());

    db.DisconnectDB();
    double slowest = 0;
    start = Clock::now();
    EXPECT_TRUE(ReconnectWithin(4, &slowest));
    EXPECT_LT(slowest, kStepLimit);
    EXPECT_LT(Since(start), 2.5);
    EXPECT_TRUE(db.Exec(count, {}).ok());
}

TEST_F(DeadlineTest, MismatchedListsAreRefusedWithoutAConnect)
{
    const PgParams& p = tdb->params();
    size_t mark = LogMark();
    EXPECT_FALSE(db.ConnectDB("127.0.0.1,127.0.0.1,127.0.0.1", p.port + "," + p.port, p.user, p.password, p.dbname));
    EXPECT_NE(LogSince(mark).find("DBPort lists 2 ports for 3 hosts"), std::string::npos);
    EXPECT_FALSE(db.IsConnected());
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
    EXPECT_LT(slowest, kStepLimit);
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
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::NotStored);
    EXPECT_LT(Since(start), 2.5);
    EXPECT_FALSE(db.IsDown()); // refused, not stalled: the next command may reconnect at once
    proxy->SetMode(TcpProxy::Mode::Pass);
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(NextOrderId(db), 1), kNoon), StoreResult::Stored);
}
} // namespace

namespace {
// The COMMIT reaches the database, its answer does not: the change is
// reported as failed, and the next connect puts the database in line with that.
class UncertainCommitTest : public DeadlineTest {
protected:
    // Runs op with the answers held until its deadline has passed, then
    // lets them through and reconnects as the loop would.
    template <class Op> void LoseTheAnswer(Op op)
    {
        const long sent = proxy->BytesUp();
        proxy->SetMode(TcpProxy::Mode::HoldAfterCommit);
        op();
        EXPECT_GT(proxy->BytesUp(), sent);
        EXPECT_TRUE(db.IsDown());
        EXPECT_EQ(db.PendingRepairs(), 1u);
        proxy->SetMode(TcpProxy::Mode::Pass);
        double slowest = 0;
        ASSERT_TRUE(ReconnectWithin(3, &slowest));
        EXPECT_EQ(db.PendingRepairs(), 0u);
    }
    Row OrderRow(int id)
    {
        return tdb
            ->Query(
                R"(SELECT "OrderState", "StatusId", "Acceptor", "AcceptTime"::text FROM velto_orders WHERE id = $1)",
                {std::to_string(id)})
            .at(0);
    }
    // Order 1 free and ready to be taken by client 2, after an acceptance of
    // order 2 prepared the statements.
    Order AcceptedOnce()
    {
        Order o = SampleOrder(1, 1);
        EXPECT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::Stored);
        Order other = SampleOrder(2, 1);
        EXPECT_EQ(InsertOrder(db, ref, other, kNoon), StoreResult::Stored);
        for (Order* x : {&o, &other}) {
            x->OrderState = kOrderTaken;
            x->Acceptor = 2;
            x->AcceptTime = kNoon + 60;
        }
        EXPECT_EQ(AcceptOrderDB(db, other), StoreResult::Stored);
        return o;
    }
    std::vector<Row> History(int id)
    {
        return tdb->Query(R"(SELECT "StatusId", "ClientId", "OrderState", "ServiceComission"::text, )"
                          R"("PublisherComission"::text FROM velto_orders_log WHERE "OrderId" = $1 ORDER BY ctid)",
                          {std::to_string(id)});
    }
};

TEST_F(UncertainCommitTest, APublicationReportedAsFailedIsClosed)
{
    // Once, so that the statements are prepared: the next one sends its COMMIT at once.
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(2, 1), kNoon), StoreResult::Stored);
    size_t mark = LogMark();
    LoseTheAnswer([&] {
        EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon, UniKeyCheck::Clear), StoreResult::NotStored);
    });
    EXPECT_EQ(OrderRow(1), (Row{"2", "100", "-1", "1970-01-01 00:00:00"}));
    EXPECT_EQ(History(1), (std::vector<Row>{{"1", "1", "0", "0.00", "0.00"}, {"100", "1", "2", "0.00", "0.00"}}));
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("no answer to the COMMIT of the publication of order 1"), std::string::npos);
    EXPECT_NE(log.find("the publication of order 1 was committed although reported as failed: put back"),
              std::string::npos);
    // Not a free order: a restart would not offer it.
    const std::vector<Order> free = SelectOrders(db, OrderFilter::Free).orders;
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].id, 2);
}

TEST_F(UncertainCommitTest, AnAcceptanceReportedAsFailedIsUndoneWithItsCommissions)
{
    Order o = AcceptedOnce();
    o.ServiceComission = 12.75f;
    o.PublisherComission = 3.4f;
    LoseTheAnswer([&] { EXPECT_EQ(AcceptOrderDB(db, o), StoreResult::NotStored); });
    EXPECT_EQ(OrderRow(1), (Row{"0", "1", "-1", "1970-01-01 00:00:00"}));
    EXPECT_EQ(History(1), (std::vector<Row>{{"1", "1", "0", "0.00", "0.00"},
                                            {"1", "2", "3", "12.75", "3.40"},
                                            {"1", "2", "0", "-12.75", "-3.40"}}));
    ASSERT_EQ(SelectOrders(db, OrderFilter::Free).orders.size(), 1u);
}

// The connection breaks while the COMMIT's answer is on its way (a server
// shut down, a primary lost): libpq reports an error of its own, and that is
// no answer either.
TEST_F(UncertainCommitTest, AnAcceptanceWhoseConnectionBrokeAtTheCommitIsUndone)
{
    Order o = AcceptedOnce();
    proxy->SetMode(TcpProxy::Mode::HoldAfterCommit);
    std::thread cut([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        proxy->SetMode(TcpProxy::Mode::Cut);
    });
    size_t mark = LogMark();
    EXPECT_EQ(AcceptOrderDB(db, o), StoreResult::NotStored);
    cut.join();
    EXPECT_EQ(db.PendingRepairs(), 1u);
    proxy->SetMode(TcpProxy::Mode::Pass);
    double slowest = 0;
    ASSERT_TRUE(ReconnectWithin(3, &slowest));
    EXPECT_EQ(db.PendingRepairs(), 0u);
    EXPECT_EQ(OrderRow(1), (Row{"0", "1", "-1", "1970-01-01 00:00:00"}));
    EXPECT_NE(LogSince(mark).find("the acceptance of order 1 was committed although reported as failed: put back"),
              std::string::npos);
}

TEST_F(UncertainCommitTest, AChangeThatNeverReachedTheDatabaseIsLeftAlone)
{
    Order o = AcceptedOnce();
    proxy->SetMode(TcpProxy::Mode::Hang);
    EXPECT_EQ(AcceptOrderDB(db, o), StoreResult::NotStored);
    EXPECT_EQ(db.PendingRepairs(), 1u);
    // The held request is dropped with the connection before the proxy lets anything through.
    proxy->SetMode(TcpProxy::Mode::Cut);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    proxy->SetMode(TcpProxy::Mode::Pass);
    size_t mark = LogMark();
    double slowest = 0;
    ASSERT_TRUE(ReconnectWithin(3, &slowest));
    EXPECT_EQ(OrderRow(1), (Row{"0", "1", "-1", "1970-01-01 00:00:00"}));
    EXPECT_EQ(History(1).size(), 1u);
    EXPECT_NE(LogSince(mark).find("the acceptance of order 1 was not committed"), std::string::npos);
}

// Command 4 reads the row it changes in the same statement: its lost answer
// puts back the price and status it found, with a history row.
TEST_F(UncertainCommitTest, APriceChangeReportedAsFailedIsUndone)
{
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(2, 1), kNoon), StoreResult::Stored);
    Order result;
    ASSERT_EQ(SetPriceStatusDB(db, 2, 99.9f, 2, kOrderStateUnchanged, kNoon + 10, result), PriceResult::Free);
    const TempDir state;
    KeepOrderRepairsIn(db, state.file("VeltoServer.repairs"));
    size_t mark = LogMark();
    LoseTheAnswer([&] {
        EXPECT_EQ(SetPriceStatusDB(db, 1, 99.9f, 2, kOrderStateUnchanged, kNoon + 10, result),
                  PriceResult::WriteFailed);
        // Kept on disk before the caller hears of the failure.
        const std::string kept = ReadWholeFile(state.file("VeltoServer.repairs"));
        EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1);
        EXPECT_NE(kept.find("repair_price_status"), std::string::npos);
    });
    EXPECT_EQ(tdb->Query(R"(SELECT "Price"::text, "StatusId", "OrderState" FROM velto_orders WHERE id = 1)"),
              (std::vector<Row>{{"450.50", "1", "0"}}));
    // Publication, the change, its undo (naming the status and state put back).
    EXPECT_EQ(History(1), (std::vector<Row>{{"1", "1", "0", "0.00", "0.00"},
                                            {"2", "-1", "4", "0.00", "0.00"},
                                            {"1", "-1", "0", "0.00", "0.00"}}));
    EXPECT_NE(LogSince(mark).find("the price and status change of order 1 was committed although reported as failed: "
                                  "put back"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(state.file("VeltoServer.repairs"))) << "a repair done leaves the file";
}

// A repair puts back only what the row still shows: a later change of the
// price by someone else is kept.
TEST_F(UncertainCommitTest, APriceChangeOverwrittenMeanwhileIsLeftAlone)
{
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    Order result;
    ASSERT_EQ(SetPriceStatusDB(db, 1, 260, -1, kOrderStateUnchanged, kNoon + 10, result), PriceResult::Free);
    const long sent = proxy->BytesUp();
    proxy->SetMode(TcpProxy::Mode::HoldAfterCommit);
    EXPECT_EQ(SetPriceStatusDB(db, 1, 270, -1, kOrderStateUnchanged, kNoon + 10, result), PriceResult::WriteFailed);
    EXPECT_GT(proxy->BytesUp(), sent);
    EXPECT_EQ(db.PendingRepairs(), 1u);
    proxy->SetMode(TcpProxy::Mode::Pass);
    tdb->Exec(R"(UPDATE velto_orders SET "Price" = 280 WHERE id = 1)");
    size_t mark = LogMark();
    double slowest = 0;
    ASSERT_TRUE(ReconnectWithin(3, &slowest));
    EXPECT_EQ(tdb->Query(R"(SELECT "Price"::text FROM velto_orders WHERE id = 1)"), (std::vector<Row>{{"280.00"}}));
    EXPECT_NE(LogSince(mark).find("the price and status change of order 1 was not committed"), std::string::npos);
}

TEST_F(UncertainCommitTest, AForcedReturnReportedAsFailedGetsItsVehicleBack)
{
    Order o = AcceptedOnce();
    ASSERT_EQ(AcceptOrderDB(db, o), StoreResult::Stored);
    Order result;
    ASSERT_EQ(SetCarInfoDB(db, 1, 2, "Лада\tбелая", "А123ВС", 42, kNoon + 70, 9, kNoon + 70, result),
              CarInfoResult::Stored);
    ASSERT_EQ(SetCarInfoDB(db, 2, 2, "Гранта", "В456ОР", 7, kNoon + 70, 3, kNoon + 70, result), CarInfoResult::Stored);
    ASSERT_EQ(ForceReturnOrderDB(db, ref, 2, 2, kNoon + 80, result), ReturnResult::Done);
    EXPECT_EQ(result.CarDescription, "");
    LoseTheAnswer([&] { EXPECT_EQ(ForceReturnOrderDB(db, ref, 1, 2, kNoon + 80, result), ReturnResult::WriteFailed); });
    auto vehicle = [&](int id) {
        return tdb->Query(R"(SELECT "OrderState", "Acceptor", coalesce("CarDescription", ''), "CarGovNumber", )"
                          R"("CarCallNumber", "ToCarMin", "SetCarInfoTime"::text FROM velto_orders WHERE id = $1)",
                          {std::to_string(id)});
    };
    EXPECT_EQ(vehicle(1), (std::vector<Row>{{"3", "2", "Лада\tбелая", "А123ВС", "42", "9", "2026-03-01 12:01:10"}}));
    EXPECT_EQ(vehicle(2), (std::vector<Row>{{"0", "0", "", "", "0", "0", "1970-01-01 00:00:00"}}));
}

TEST_F(UncertainCommitTest, ARecallReportedAsFailedIsUndone)
{
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(2, 1), kNoon), StoreResult::Stored);
    Order result;
    ASSERT_EQ(RecallOrderDB(db, ref, 2, 1, kNoon + 30, result), ReturnResult::OutOfExchange);
    LoseTheAnswer([&] { EXPECT_EQ(RecallOrderDB(db, ref, 1, 1, kNoon + 30, result), ReturnResult::WriteFailed); });
    EXPECT_EQ(OrderRow(1), (Row{"0", "1", "-1", "1970-01-01 00:00:00"}));
    EXPECT_EQ(History(1).size(), 3u);
}
} // namespace
