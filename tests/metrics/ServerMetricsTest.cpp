// The real server with its figures on: a scripted session over TCP, then the
// endpoint scraped over loopback gives back exactly what the session did.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ExchangeServer.h"
#include "FaultSupport.h"
#include "Scrape.h"
#include "TcpProxy.h"

namespace {

// The number of a published order, -1 when the publication failed.
int OrderIdOf(const std::optional<Json::Value>& reply)
{
    // Callers compare the result with 0, so a missing reply and a refused order fail the same way.
    return reply && (*reply)["OperationStatus"].asInt() == 0 ? (*reply)["Num"].asInt() : -1;
}

// Scrapes until the figures satisfy ready (they are published once a second).
std::map<std::string, double> ScrapeWhen(int port,
                                         const std::function<bool(const std::map<std::string, double>&)>& ready)
{
    // Holds the last scrape even when the time runs out. Callers therefore check the awaited
    // values again, and a failure then shows the figures that were really there.
    std::map<std::string, double> samples;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        std::string fault;
        samples = ParseExposition(HttpRequest("127.0.0.1", port, "GET", "/metrics").body, &fault);
        // A failed request parses to an empty map, so the condition must cope with missing series.
        // Comparing an empty optional with a number by == or >= is false, which simply means
        // another round.
        if (ready(samples))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < until);
    return samples;
}

} // namespace

TEST(ServerMetrics, ScrapeGivesTheCountsOfAScriptedSession)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    const int metricsPort = FreeLocalPort();
    ServerProcess server(db.params(), "MetricsPort=" + std::to_string(metricsPort) + "\nMetricsAddr=127.0.0.1\n");
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.WaitForLog("METRICS: serving /metrics on 127.0.0.1:" + std::to_string(metricsPort)))
        << server.Log();
    // What the start-up probe (a connection that closes) did is the baseline.
    const auto before = ScrapeWhen(metricsPort, [](const auto& s) {
        return Sample(s, "velto_db_up") == 1 && Sample(s, "velto_connections_opened_total") >= 1 &&
               Sample(s, "velto_connections_open") == 0;
    });
    ASSERT_EQ(Sample(before, "velto_db_up"), 1) << HttpRequest("127.0.0.1", metricsPort, "GET", "/metrics").body;
    ASSERT_EQ(Sample(before, "velto_connections_open"), 0);
    const double opened0 = Sample(before, "velto_connections_opened_total").value_or(-1);
    const double commands0 = Sample(before, "velto_command_duration_seconds_count{code=\"other\"}").value_or(-1);
    const double trips0 = Sample(before, "velto_db_round_trip_seconds_count").value_or(-1);

    auto taker = server.Login(kTaxi1.login, kTaxi1.password);
    auto publisher = server.Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(taker && publisher);
    {
        auto stranger = server.Connect();
        ASSERT_TRUE(stranger);
        EXPECT_LE(stranger->Login(kTaxi3.login, "not the password"), 0);
        EXPECT_TRUE(stranger->WaitClosed(3000));
    }
    const int given = OrderIdOf(publisher->Publish(SampleOrder(1, 1, 250, 9001)));
    const int recalled = OrderIdOf(publisher->Publish(SampleOrder(1, 1, 260, 9002)));
    const int refused = OrderIdOf(publisher->Publish(SampleOrder(1, 1, 270, 9003)));
    velto::OrderRequest brief = SampleOrder(1, 1, 280, 9004);
    brief.LatitudeFrom = 55.75;
    brief.LongitudeFrom = 37.61;
    brief.LatitudeTo = 55.76;
    brief.LongitudeTo = 37.62;
    brief.TimeToLiveSec = 1;
    const auto briefReply = publisher->Publish(brief);
    ASSERT_GT(OrderIdOf(briefReply), 0) << ErrorText(briefReply);
    ASSERT_GT(given, 0);
    ASSERT_GT(recalled, 0);
    ASSERT_GT(refused, 0);
    EXPECT_EQ(ErrorText(taker->Accept(given)), "Ok");
    EXPECT_EQ(ErrorText(taker->GiveBack(given)), "Ok");
    EXPECT_EQ(ErrorText(publisher->Recall(recalled)), "Ok");
    EXPECT_EQ(ErrorText(taker->Accept(refused)), "Ok");
    EXPECT_EQ(ErrorText(publisher->Refuse(refused)), "Ok");
    EXPECT_EQ(ErrorText(taker->Say(kTaxi2.id, "метрики")), "Ok");
    // Taken by nobody in its second: withdrawn for its age.

    // The queued bytes are a gauge: a publication can catch the expiry's
    // withdrawal in its 5 ms push hold, so the scrape waits for it to leave too.
    const auto after = ScrapeWhen(metricsPort, [](const auto& s) {
        return Sample(s, "velto_orders_expired_total") == 1 && Sample(s, "velto_connections_open") == 2 &&
               Sample(s, "velto_output_queued_bytes") == 0;
    });
    const struct {
        const char* series;
        double value;
    } expected[] = {
        {"velto_connections_open", 2},
        {"velto_connections_logged_in", 2},
        {"velto_logins_total", 2},
        {"velto_login_failures_total", 1},
        {"velto_orders_published_total", 4},
        {"velto_orders_accepted_total", 2},
        {"velto_orders_returned_total", 1},
        {"velto_orders_recalled_total", 1},
        {"velto_orders_refused_total", 1},
        {"velto_orders_expired_total", 1},
        {"velto_messages_total", 1},
        {"velto_db_up", 1},
        {"velto_db_reconnects_total", 0},
        {"velto_command_duration_seconds_count{code=\"0\"}", 3},
        {"velto_command_duration_seconds_count{code=\"1\"}", 4},
        {"velto_command_duration_seconds_count{code=\"3\"}", 2},
        {"velto_command_duration_seconds_count{code=\"6\"}", 1},
        {"velto_command_duration_seconds_count{code=\"7\"}", 1},
        {"velto_command_duration_seconds_count{code=\"13\"}", 1},
        {"velto_command_duration_seconds_count{code=\"14\"}", 1},
        {"velto_command_duration_seconds_count{code=\"other\"}", commands0},
        {"velto_connections_closed_by_limit_total{limit=\"send_buffer\"}", 0},
        {"velto_connections_closed_by_limit_total{limit=\"client_memory\"}", 0},
        {"velto_connections_closed_by_limit_total{limit=\"sessions_per_client\"}", 0},
    };
    for (const auto& e : expected)
        EXPECT_EQ(Sample(after, e.series), e.value) << e.series;
    EXPECT_EQ(Sample(after, "velto_connections_opened_total"), opened0 + 3);
    // Every stored change went to the database; the session made many round trips.
    EXPECT_GE(Sample(after, "velto_db_round_trip_seconds_count").value_or(0), trips0 + 8);
    EXPECT_EQ(Sample(after, "velto_output_queued_bytes"), 0);
    // What the connections still open hold (a little), and the default budget (64 MiB at least).
    EXPECT_LT(Sample(after, "velto_client_memory_bytes").value_or(-1), 64 * 1024);
    EXPECT_GE(Sample(after, "velto_client_memory_bytes").value_or(-1), 0);
    EXPECT_GE(Sample(after, "velto_client_memory_budget_bytes").value_or(0), 64.0 * (1 << 20));

    // Only /metrics is served on the port.
    EXPECT_EQ(HttpRequest("127.0.0.1", metricsPort, "GET", "/").status, 404);
}

// The database behind a proxy that cuts it off: the figures show it down,
// for how long, and the reconnect; a client that overflows its receive
// buffer shows under its limit.
TEST(ServerMetrics, OutageAndLimitShowInTheFigures)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    // Only the server goes through the proxy. The test database keeps its direct parameters, so
    // cutting the proxy does not touch it.
    TcpProxy proxy(db.params().host, std::stoi(db.params().port));
    PgParams through = db.params();
    through.host = "127.0.0.1";
    through.port = std::to_string(proxy.port());
    const int metricsPort = FreeLocalPort();
    ServerProcess server(through, "MetricsPort=" + std::to_string(metricsPort) + "\nDBTimeout=2\n");
    ASSERT_TRUE(server.Start()) << server.Log();
    auto up = ScrapeWhen(metricsPort, [](const auto& s) { return Sample(s, "velto_db_up") == 1; });
    ASSERT_EQ(Sample(up, "velto_db_up"), 1);
    EXPECT_EQ(Sample(up, "velto_db_down_seconds_total"), 0);

    {
        // Done while the database is still up; the closed connection is looked for at the end as
        // one under the receive_buffer limit.
        auto flood = server.Connect();
        ASSERT_TRUE(flood);
        // More than a line may hold, never ended.
        flood->SendRaw(std::string((1u << 20) + 4096, 'x'));
        EXPECT_TRUE(flood->WaitClosed(5000));
    }

    // Logs in before the cut, so that the session is already there when the database goes away.
    auto publisher = server.Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(publisher);
    proxy.SetMode(TcpProxy::Mode::Cut);
    // A command that needs the database finds it gone.
    EXPECT_NE(ErrorText(publisher->Publish(SampleOrder(1, 1, 250, 9101))), "Ok");
    // Both must hold in one scrape: the down time has to grow during the outage, not be added only
    // when it ends.
    const auto down = ScrapeWhen(metricsPort, [](const auto& s) {
        return Sample(s, "velto_db_up") == 0 && Sample(s, "velto_db_down_seconds_total") >= 2;
    });
    EXPECT_EQ(Sample(down, "velto_db_up"), 0);
    EXPECT_GE(Sample(down, "velto_db_down_seconds_total").value_or(0), 2);
    // Attempts that fail while the proxy is cut do not count as reconnects.
    EXPECT_EQ(Sample(down, "velto_db_reconnects_total"), 0);

    proxy.SetMode(TcpProxy::Mode::Pass);
    const auto back = ScrapeWhen(metricsPort, [](const auto& s) { return Sample(s, "velto_db_up") == 1; });
    EXPECT_EQ(Sample(back, "velto_db_up"), 1);
    EXPECT_EQ(Sample(back, "velto_db_reconnects_total"), 1);
    // The total is kept after the recovery. It is at least the 2 seconds already seen, and the
    // upper bound catches a clock that was started from a wrong moment.
    const double downFor = Sample(back, "velto_db_down_seconds_total").value_or(0);
    EXPECT_GE(downFor, 2);
    EXPECT_LT(downFor, 60);
    EXPECT_EQ(Sample(back, "velto_connections_closed_by_limit_total{limit=\"receive_buffer\"}"), 1);
    // The same client goes on without a new login, so its session has outlived the outage.
    EXPECT_EQ(ErrorText(publisher->Publish(SampleOrder(1, 1, 250, 9102))), "Ok");
}

// Clients that would blind the monitoring: 200 from other addresses each
// sending an unfinished request a byte a second, 100 from one address sending
// nothing, every one reconnecting at once when closed. A scraper at 127.0.0.1
// is answered within a second every time, and the exchange serves on.
TEST(ServerMetrics, SlowAndIdleClientsNeverDelayAScrape)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    const int metricsPort = FreeLocalPort();
    ServerProcess server(db.params(), "MetricsPort=" + std::to_string(metricsPort) + "\nMetricsAddr=127.0.0.1\n");
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.WaitForLog("METRICS: serving /metrics on 127.0.0.1:" + std::to_string(metricsPort)));
    auto partner = server.Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(partner);

    struct Attacker {
        std::string source;
        bool talks;
        int fd = -1;
        size_t sent = 0;
    };
    std::vector<Attacker> attackers;
    for (int i = 0; i < 200; ++i)
        attackers.push_back({"127.0.0." + std::to_string(2 + i), true});
    for (int i = 0; i < 100; ++i)
        attackers.push_back({"127.0.1.1", false});
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0}, slowConnects{0};
    std::thread attack([&] {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow-client";
        auto nextByte = std::chrono::steady_clock::now();
        while (!stop) {
            const bool byteDue = std::chrono::steady_clock::now() >= nextByte;
            if (byteDue)
                nextByte += std::chrono::seconds(1);
            for (Attacker& a : attackers) {
                char buf[512];
                if (a.fd >= 0) {
                    const ssize_t got = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ::close(a.fd);
                        a.fd = -1;
                    }
                }
                if (a.fd < 0) {
                    a.fd = TcpConnect("127.0.0.1", metricsPort, a.source.c_str());
                    a.sent = 0;
                    connects += a.fd >= 0;
                    slowConnects += a.fd >= 0 && a.talks;
                }
                if (a.fd >= 0 && a.talks && (byteDue || a.sent == 0) && a.sent < request.size())
                    a.sent += ::send(a.fd, request.data() + a.sent, 1, MSG_NOSIGNAL) == 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const Attacker& a : attackers)
            if (a.fd >= 0)
                ::close(a.fd);
    });

    // Past two head deadlines, so that every attacker is cut and comes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> seconds;
    int served = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < until) {
        const auto start = std::chrono::steady_clock::now();
        const HttpAnswer answer = HttpRequest("127.0.0.1", metricsPort, "GET", "/metrics");
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        served += answer.status == 200 && answer.body.find("velto_db_up 1") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ErrorText(partner->Statement()), "Ok");
    stop = true;
    attack.join();

    std::sort(seconds.begin(), seconds.end());
    std::printf("%zu scrapes beside %d attacking connects (%d slow): %d served, median %.2f ms, slowest %.2f ms\n",
                seconds.size(), connects.load(), slowConnects.load(), served, 1000 * seconds[seconds.size() / 2],
                1000 * seconds.back());
    EXPECT_EQ(served, static_cast<int>(seconds.size()));
    EXPECT_LT(seconds.back(), 1.0);
    // Each slow one was cut by the 2 s deadline and came back, at least once.
    EXPECT_GE(slowConnects.load(), 400) << "the slow clients were not cut";
}

TEST(ServerMetrics, OffByDefault)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    // No settings beyond the database are passed, and the log must then not mention the metrics at
    // all.
    ServerProcess server(db.params());
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(server.Log().find("METRICS:"), std::string::npos) << server.Log();
}
