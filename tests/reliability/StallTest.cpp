// A database that stops answering (a proxy that holds the bytes), a table
// another session keeps locked, and values the database refuses, under a
// steady load of publications and acceptances: commands that need the
// database fail within one deadline, a bystander's command 5 waits for at
// most one deadline once and then not at all, service resumes by itself, and
// nothing acknowledged is lost, nothing reported as failed is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ExchangeServer.h"
#include "FaultSupport.h"
#include "LoadSupport.h"
#include "TcpProxy.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kTimeout = 1; // DBTimeout of these tests, seconds

enum Phase { kBefore = 0, kStall = 1, kAfter = 2 };

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A client that needs no database: command 5 again and again, each reply timed.
class Bystander {
public:
    explicit Bystander(std::unique_ptr<velto::TVeltoClient> c) : client_(std::move(c))
    {
        thread_ = std::thread([this] {
            while (!stop_.load() && client_->IsOpen()) {
                const int phase = phase_.load();
                const auto start = Clock::now();
                auto r = client_->Call(
                    [&] {
                        Json::Value m;
                        m["CommandCode"] = 5;
                        m["CommandId"] = client_->NextCommandId();
                        return m;
                    }(),
                    30000);
                const double took = Since(start);
                {
                    std::lock_guard<std::mutex> g(lock_);
                    (r ? samples_[phase] : missing_[phase]).push_back(took);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Bystander() { Stop(); }
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    void SetPhase(int phase) { phase_.store(phase); }
    std::vector<double> Samples(int phase)
    {
        std::lock_guard<std::mutex> g(lock_);
        return samples_[phase];
    }
    size_t Missing()
    {
        std::lock_guard<std::mutex> g(lock_);
        return missing_[0].size() + missing_[1].size() + missing_[2].size();
    }

private:
    std::unique_ptr<velto::TVeltoClient> client_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> phase_{0};
    std::mutex lock_;
    std::vector<double> samples_[3], missing_[3];
};

// A server whose database connection runs through a proxy the test controls.
class ThroughProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestDbAvailable())
            GTEST_SKIP() << "no test database (run scripts/test or dev-pg)";
        ex = std::make_unique<ExchangeServer>();
        params = ex->db().params();
        proxy = std::make_unique<TcpProxy>(params.host, std::stoi(params.port));
        ex->ConnectThrough(proxy->port());
        ex->connection().SetTimeout(kTimeout);
        ex->Start();
    }

    std::unique_ptr<ExchangeServer> ex;
    PgParams params;
    std::unique_ptr<TcpProxy> proxy;
};

class StalledDatabase : public ThroughProxy {
protected:
    void SetUp() override
    {
        ThroughProxy::SetUp();
        if (IsSkipped())
            return;
        load = StartDemoLoad(*ex);
        bystander = std::make_unique<Bystander>(ex->Login(kTaxi1.login, kTaxi1.password));
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    void TearDown() override
    {
        if (bystander)
            bystander->Stop();
        if (load)
            load->Stop();
    }

    void SetPhase(int phase)
    {
        load->SetPhase(phase);
        bystander->SetPhase(phase);
    }

    // The stall costs the bystander one deadline at most, once; the commands
    // that need the database fail within a deadline; after the release the
    // load is served again within 5 s; the tables hold exactly what was acknowledged.
    void CheckFigures(double resumedAfter)
    {
        load->Stop();
        bystander->Stop();
        EXPECT_TRUE(load->AllOpen()) << "the server dropped a connection";
        EXPECT_EQ(bystander->Missing(), 0u);

        std::vector<double> stall = bystander->Samples(kStall);
        ASSERT_GT(stall.size(), 20u);
        const double worst = *std::max_element(stall.begin(), stall.end());
        std::vector<double> rest(stall.begin(), stall.end());
        std::sort(rest.begin(), rest.end());
        rest.pop_back(); // the one command 5 that waited behind the first stalled statement
        const double restWorst = rest.empty() ? 0 : rest.back();
        size_t slow = std::count_if(rest.begin(), rest.end(), [](double s) { return s >= 0.05; });
        EXPECT_LT(worst, kTimeout + 0.5);
        EXPECT_LE(slow, 2u) << "command 5 answers of 50 ms or more after the first stall";

        double worstFailure = 0;
        std::map<std::string, int> stallTexts;
        for (const LoadReply& r : load->Replies()) {
            EXPECT_NE(r.text, "<no reply>");
            if (r.phase != kStall)
                continue;
            ++stallTexts[r.text];
            if (r.text != "Ok")
                worstFailure = std::max(worstFailure, r.seconds);
        }
        EXPECT_LT(worstFailure, kTimeout + 0.5);
        EXPECT_GT(stallTexts[kPublicationNotStored], 0);
        EXPECT_LT(resumedAfter, 5.0 + 1.0);
        std::printf("command 5 during the stall: %zu answers, first stall %.3f s, then worst %.3f s, %zu of 50 ms or "
                    "more; slowest failure %.3f s; service back %.2f s after the release; replies:",
                    stall.size(), worst, restWorst, slow, worstFailure, resumedAfter);
        for (const auto& [text, count] : stallTexts)
            std::printf(" [%s] x%d", text.c_str(), count);
        std::printf("\n");

        ExpectAcknowledgedStored(params, load->Replies());
        ExpectFailedNotStored(params, load->Replies());
    }

    // Seconds from now until a publication after the release is acknowledged.
    double WaitForService()
    {
        const auto released = Clock::now();
        SetPhase(kAfter);
        while (Since(released) < 20 && load->CountOk(1, kAfter) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double back = Since(released);
        while (Since(released) < 20 && (load->CountOk(1, kAfter) < 5 || load->CountOk(3, kAfter) < 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(load->CountOk(1, kAfter), 5) << "publications did not come back";
        EXPECT_GE(load->CountOk(3, kAfter), 2) << "acceptances did not come back";
        return back;
    }

    std::unique_ptr<OrderLoad> load;
    std::unique_ptr<Bystander> bystander;
};

TEST_F(StalledDatabase, AHungDatabaseCostsOneDeadlineAndServiceResumesByItself)
{
    EXPECT_GT(load->CountOk(1, kBefore), 0);
    proxy->SetMode(TcpProxy::Mode::Hang);
    SetPhase(kStall);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    proxy->SetMode(TcpProxy::Mode::Pass);
    CheckFigures(WaitForService());
    EXPECT_NE(ex->Log().find("the connection is abandoned and the database marked down"), std::string::npos);
}

TEST_F(StalledDatabase, ATableLockedByAnotherSessionCostsOneDeadline)
{
    PGconn* other = PQconnectdb(params.ConnInfo().c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN; LOCK TABLE velto_orders"));
    SetPhase(kStall);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    PQclear(PQexec(other, "ROLLBACK"));
    PQfinish(other);
    CheckFigures(WaitForService());
}

TEST_F(StalledDatabase, RefusedValuesFailTheirCommandWithoutAReconnect)
{
    load->Stop();
    // Taxi 3 publishes, taxi 2 takes: its vehicle details then reach the database.
    auto publisher = ex->Login(kTaxi3.login, kTaxi3.password);
    auto taker = ex->Login(kTaxi2.login, kTaxi2.password);
    auto published = publisher->Publish(SampleOrder(1, 1));
    ASSERT_TRUE(published);
    const int id = (*published)["Num"].asInt();
    ASSERT_EQ(ErrorText(taker->Accept(id)), "Ok");
    const std::string before = ex->Log();
    auto count = [](const std::string& log, const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    const size_t successesBefore = count(before, "ConnectDB success");
    SetPhase(kStall);
    const auto start = Clock::now();
    size_t refused = 0;
    for (int i = 0; i < 200; ++i) {
        // Bytes that are not UTF-8: refused where they enter, before any statement.
        auto r = taker->CarInfo(id, std::string("Лада \xff\xfe ") + std::to_string(i), "A123BC", 7, 0, 5);
        // A push naming the bytes may upset this client's reader: only an "Ok" would be wrong.
        refused += !r || (*r)["ErrorString"].asString() != "Ok";
    }
    const double took = Since(start);
    // Refused at entry, the 200 take less than the bystander's pace: hear it a few times in the phase.
    for (int i = 0; i < 100 && bystander->Samples(kStall).size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bystander->Stop();
    const std::string log = ex->Log();
    EXPECT_EQ(count(log, "ConnectDB success"), successesBefore) << "a refused value reconnected";
    EXPECT_EQ(refused, 200u);
    EXPECT_EQ(count(log, "не в кодировке UTF-8"), 200u) << "each was refused where it entered, once";
    EXPECT_EQ(count(log, "invalid byte sequence"), 0u) << "none reached the database";
    EXPECT_EQ(QueryFresh(params, R"(SELECT count(*) FROM velto_orders WHERE "CarDescription" LIKE 'Лада%')")[0][0],
              "0");
    std::vector<double> samples = bystander->Samples(kStall);
    ASSERT_FALSE(samples.empty());
    std::sort(samples.begin(), samples.end());
    EXPECT_LT(samples.back(), 0.05 + 0.2) << "generous: the machine is shared";
    std::printf("200 refused vehicle details in %.2f s; command 5 worst %.3f s, median %.3f s over %zu answers\n", took,
                samples.back(), samples[samples.size() / 2], samples.size());
}
} // namespace

namespace {
// The COMMIT reaches the database and its answer is held past the deadline:
// the client hears of a failure, and once the database answers again it
// holds what the client was told.
class UncertainCommit : public ThroughProxy {};

TEST_F(UncertainCommit, WhatTheClientWasToldIsWhatTheDatabaseHolds)
{
    auto publisher = ex->Login(kTaxi2.login, kTaxi2.password);
    auto taker = ex->Login(kTaxi1.login, kTaxi1.password);
    auto first = publisher->Publish(SampleOrder(1, 1));
    ASSERT_EQ(ErrorText(first), "Ok");
    const int taken = (*first)["Num"].asInt();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto order = [&](int id) {
        return QueryFresh(params, R"(SELECT "OrderState", "StatusId", "Acceptor" FROM velto_orders WHERE id = $1)",
                          {std::to_string(id)});
    };
    auto waitRepaired = [&](const std::string& what) {
        for (int i = 0;
             i < 150 && ex->Log().find(what + " was committed although reported as failed") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_NE(ex->Log().find(what + " was committed although reported as failed: put back"), std::string::npos);
    };

    // A publication whose answer is lost is closed.
    proxy->SetMode(TcpProxy::Mode::HoldAfterCommit);
    auto start = Clock::now();
    auto lost = publisher->Publish(SampleOrder(1, 1, 300));
    EXPECT_LT(Since(start), kTimeout + 0.5);
    ASSERT_EQ(ErrorText(lost), kPublicationNotStored);
    const int closed = (*lost)["Num"].asInt();
    proxy->SetMode(TcpProxy::Mode::Pass);
    waitRepaired("the publication of order " + std::to_string(closed));
    EXPECT_EQ(order(closed), (std::vector<Row>{{"2", "100", "-1"}}));

    // An acceptance whose answer is lost is undone: the order is free and can be taken.
    proxy->SetMode(TcpProxy::Mode::HoldAfterCommit);
    EXPECT_EQ(ErrorText(taker->Accept(taken)), kAcceptanceNotStored);
    proxy->SetMode(TcpProxy::Mode::Pass);
    waitRepaired("the acceptance of order " + std::to_string(taken));
    EXPECT_EQ(order(taken), (std::vector<Row>{{"0", "1", "-1"}}));
    std::string text;
    for (int i = 0; i < 100 && text != "Ok"; ++i) {
        text = ErrorText(taker->Accept(taken));
        if (text != "Ok")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(text, "Ok");
    EXPECT_EQ(order(taken), (std::vector<Row>{{"3", "1", "1"}}));
}
} // namespace

namespace {
// After a reconnect the free orders follow the database: one no longer free
// there is withdrawn from the clients, one free there is offered.
class Reconnect : public ThroughProxy {};

TEST_F(Reconnect, FreeOrdersInMemoryFollowTheDatabase)
{
    auto publisher = ex->Login(kTaxi2.login, kTaxi2.password);
    auto taker = ex->Login(kTaxi1.login, kTaxi1.password);
    auto a = publisher->Publish(SampleOrder(1, 1));
    auto d = publisher->Publish(SampleOrder(1, 1, 400));
    ASSERT_EQ(ErrorText(a), "Ok");
    ASSERT_EQ(ErrorText(d), "Ok");
    const int withdrawn = (*a)["Num"].asInt(), freed = (*d)["Num"].asInt();
    ASSERT_TRUE(WaitReason(*taker, 3, freed));
    ASSERT_EQ(ErrorText(taker->Accept(freed)), "Ok");
    Collect(*taker, 200);

    // Meanwhile, behind the server's back (as a change whose answer was lost would leave it):
    QueryFresh(params, R"(UPDATE velto_orders SET "OrderState" = 2 WHERE id = $1)", {std::to_string(withdrawn)});
    QueryFresh(params, R"(UPDATE velto_orders SET "OrderState" = 0, "Acceptor" = -1 WHERE id = $1)",
               {std::to_string(freed)});
    proxy->SetMode(TcpProxy::Mode::Cut);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    proxy->SetMode(TcpProxy::Mode::Pass);
    EXPECT_TRUE(WaitReason(*taker, 4, withdrawn, 8000)) << "no withdrawal of the order that is no longer free";
    EXPECT_TRUE(WaitReason(*taker, 3, freed, 8000)) << "no offer of the order that is free again";
    EXPECT_NE(ex->Log().find("is free in the database: offered again"), std::string::npos);
}

// A login while the database is down is served from memory, and the table of
// live connections shows it once the database is back.
TEST_F(Reconnect, LoginsWhileDownReachTheConnectionsTableAfterwards)
{
    auto first = ex->Login(kTaxi2.login, kTaxi2.password);
    auto rows = [&] { return QueryFresh(params, "SELECT count(*) FROM velto_connected").at(0).at(0); };
    for (int i = 0; i < 50 && rows() != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rows(), "1");
    proxy->SetMode(TcpProxy::Mode::Hang);
    auto second = ex->Login(kTaxi3.login, kTaxi3.password); // waits out the one stalled statement
    auto start = Clock::now();
    auto third = ex->Login(kTaxi1.login, kTaxi1.password);
    EXPECT_LT(Since(start), 0.5) << "a login while down waited for the database";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    proxy->SetMode(TcpProxy::Mode::Pass);
    for (int i = 0; i < 160 && rows() != "3"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rows(), "3");
}
} // namespace
