// The budget of all connections together and the sessions per client, against
// the real server process with a small budget of its own: a thousand
// connections from sixteen addresses that each grow an unfinished line never
// take the server past its budget, a logged-in client beside them is served,
// and one client cannot multiply itself past its share of sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FaultSupport.h"
#include "wire/LoginDigest.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr long kBudgetMiB = 64;
// What the server may hold beside its connections' buffers, on top of its
// level before: the heap's own overhead, the records of a thousand
// connections, freed blocks not yet given back (measured: 67 MiB growth in all).
constexpr long kBaseMiB = 32;

class MemoryBudgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!TestDbAvailable())
            return;
        db = new TestDatabase;
        db->LoadDemo();
        server = new ServerProcess(db->params(), "ClientMemoryMB=" + std::to_string(kBudgetMiB) + "\n");
        if (!server->Start())
            return;
        bystander = server->Login(kTaxi3.login, kTaxi3.password).release();
    }
    static void TearDownTestSuite()
    {
        delete bystander;
        delete server;
        delete db;
        bystander = nullptr;
        server = nullptr;
        db = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_TEST_DB();
        ASSERT_TRUE(server && bystander && bystander->IsOpen()) << (server ? server->Log() : "no server");
    }

    static TestDatabase* db;
    static ServerProcess* server;
    static velto::TVeltoClient* bystander;
};

TestDatabase* MemoryBudgetTest::db = nullptr;
ServerProcess* MemoryBudgetTest::server = nullptr;
velto::TVeltoClient* MemoryBudgetTest::bystander = nullptr;

// Command 5 in a loop on its own thread, each round trip timed.
class Bystander {
public:
    explicit Bystander(velto::TVeltoClient& client)
        : thread_([this, &client] {
              while (!stop_.load()) {
                  const auto start = Clock::now();
                  const bool answered = client.Statement(5000).has_value();
                  while (client.Receive(0)) {}
                  seconds_.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                  unanswered_ += answered ? 0 : 1;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    // Stops; the round trips in order of size.
    std::vector<double> Stop()
    {
        stop_.store(true);
        thread_.join();
        std::sort(seconds_.begin(), seconds_.end());
        return seconds_;
    }
    int Unanswered() const { return unanswered_; }

private:
    std::atomic<bool> stop_{false};
    std::vector<double> seconds_;
    int unanswered_ = 0;
    std::thread thread_;
};

double Percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
}

TEST_F(MemoryBudgetTest, ThousandUnfinishedLinesFromSixteenAddressesStayWithinTheBudget)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = server->RssKb();
    // 64 connections (all that may wait for their login) from each of
    // 127.0.0.2 to 127.0.0.17, each sending a line without its end in 64 KiB
    // pieces, up to the 1 MiB an unfinished line may reach: 1 GiB in all.
    std::vector<int> fds;
    for (int a = 2; a <= 17; ++a) {
        const std::string from = "127.0.0." + std::to_string(a);
        for (int i = 0; i < 64; ++i) {
            const int fd = RawConnect(server->port(), from.c_str());
            ASSERT_GE(fd, 0) << "connection " << fds.size() << " from " << from;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            fds.push_back(fd);
        }
    }
    Bystander load(*bystander);
    const std::string piece(64 * 1024, 'x');
    long peak = server->RssKb();
    int refused = 0;
    for (int round = 0; round < 16; ++round) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (i % 128 == 0)
                peak = std::max(peak, server->RssKb());
            if (fds[i] < 0)
                continue;
            const ssize_t n = ::send(fds[i], piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::close(fds[i]);
                fds[i] = -1;
                ++refused;
            }
        }
        peak = std::max(peak, server->RssKb());
    }
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, server->RssKb());
    }
    const std::vector<double> trips = load.Stop();
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);

    EXPECT_TRUE(server->WaitForLog("PROGRAM: Socket Delete memory budget 127.0.0."));
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed memory in quarantine: the size says nothing there.)
    EXPECT_LT(peak - before, (kBudgetMiB + kBaseMiB) * 1024) << "resident memory before " << before << " KiB";
#endif
    EXPECT_EQ(load.Unanswered(), 0);
    EXPECT_GT(trips.size(), 10u);
    std::printf("[ figures  ] resident %ld -> peak %ld KiB (budget %ld MiB); bystander %zu round trips, "
                "p50 %.2f ms, p99 %.2f ms, max %.2f ms; %d attackers saw their close while sending\n",
                before, peak, kBudgetMiB, trips.size(), 1000 * Percentile(trips, 0.5), 1000 * Percentile(trips, 0.99),
                trips.empty() ? 0 : 1000 * trips.back(), refused);
    EXPECT_TRUE(bystander->Statement(5000).has_value());
}

TEST_F(MemoryBudgetTest, SeventeenthSessionOfOneClientIsRefusedAndTheSixteenStay)
{
    std::vector<std::unique_ptr<velto::TVeltoClient>> sessions;
    for (int i = 0; i < 16; ++i) {
        sessions.push_back(server->Login(kTaxi2.login, kTaxi2.password));
        ASSERT_TRUE(sessions.back()) << "session " << i + 1;
    }
    auto extra = server->Connect();
    ASSERT_TRUE(extra);
    Json::Value login;
    login["CommandCode"] = 0;
    login["Login"] = kTaxi2.login;
    login["PassHash"] = LoginDigest(extra->Challenge(), kTaxi2.password);
    auto reply = extra->Call(login);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ErrorString"].asString(), "Превышено число подключений клиента");
    EXPECT_EQ((*reply)["OperationStatus"].asInt(), -8);
    EXPECT_EQ((*reply)["Num"].asInt(), -1);
    EXPECT_TRUE(extra->WaitClosed(3000));
    EXPECT_TRUE(
        server->WaitForLog("Authent: refused taxi2 from 127.0.0.1: 16 sessions of the client logged in already"));
    EXPECT_TRUE(server->WaitForLog("PROGRAM: connections may hold 64 MiB together, a client 16 sessions"));

    for (size_t i = 0; i < sessions.size(); ++i)
        EXPECT_TRUE(sessions[i]->Statement(3000)) << "session " << i + 1 << " after the refusal";
    // A session that logs in again keeps its own place.
    EXPECT_EQ(sessions[0]->Login(kTaxi2.login, kTaxi2.password), kTaxi2.id);
    // Other clients are not touched, and a freed place is taken again.
    EXPECT_TRUE(bystander->Statement(3000));
    sessions.pop_back();
    std::unique_ptr<velto::TVeltoClient> again;
    for (int i = 0; i < 50 && !again; ++i) {
        again = server->Login(kTaxi2.login, kTaxi2.password);
        if (!again)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(again) << "no login after one of the sixteen closed";
    auto over = server->Connect();
    ASSERT_TRUE(over);
    EXPECT_EQ(over->Login(kTaxi2.login, kTaxi2.password), -8);
}
} // namespace
