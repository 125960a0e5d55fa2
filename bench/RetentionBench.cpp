// The exchange's round trip while the retention erases a large backlog: a
// fresh database on the test cluster (scripts/dev-pg) with 1 000 000 orders
// closed long ago, the real server on loopback, and publications (command 1)
// timed one after another, first with the retention off, then while its own
// thread erases every one of those orders. Prints the percentiles of both
// phases and how long the erasure took.
//
//   eval "$(scripts/dev-pg start bench)"; build/bin/velto-retention-bench [orders [rows per statement]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ExchangeServer.h"
#include "log/Log.h"
#include "store/Retention.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Figures {
    size_t count = 0, over10 = 0, over100 = 0;
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
};
long g_failed = 0;

Figures Summary(std::vector<double> ms)
{
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.count = ms.size();
    f.p50 = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.p999 = ms[std::min(ms.size() - 1, ms.size() * 999 / 1000)];
    f.over10 = static_cast<size_t>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 10; }));
    f.over100 = static_cast<size_t>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 100; }));
    f.max = ms.back();
    return f;
}

double PublishMs(velto::TVeltoClient& client)
{
    const auto start = Clock::now();
    auto r = client.Publish(SampleOrder(1, 1));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r || (*r)["OperationStatus"].asInt() != 0)
        ++g_failed;
    return ms;
}

void Print(const char* phase, const Figures& f)
{
    std::printf("%-16s %6zu publications: p50 %.2f, p99 %.2f, p99.9 %.2f, max %.2f ms; %zu over 10 ms, %zu over "
                "100 ms; %ld failed\n",
                phase, f.count, f.p50, f.p99, f.p999, f.max, f.over10, f.over100, g_failed);
    g_failed = 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (!TestDbAvailable()) {
        std::fprintf(stderr, "no test cluster: eval \"$(scripts/dev-pg start bench)\" first\n");
        return 1;
    }
    const long orders = argc > 1 ? std::max(1000L, std::atol(argv[1])) : 1000000L;
    SetLogLevel(0);
    ExchangeServer ex;
    const auto fillStart = Clock::now();
    ex.db().Exec(R"(INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom",
        "LatitudeFrom", "LongitudeFrom", "StreetTo", "AdditionalTo", "CarrierType", "Price", "UniKey", "StatusId",
        "OrderState", "ClientPhone", "WriteTime", "Publisher", "Acceptor", "ServiceComission", "PublisherComission",
        "PreliminaryTime", "Time0Km1Fixed2", "AcceptTime", "Comment", "CarDescription", "CarGovNumber")
      SELECT 1000000 + i, 1, 1, 'ул. Ленина, ' || (i % 997), 'кв. ' || (i % 300), 55.75, 37.61, 'ул. Мира, 5', '',
        1, 100 + i % 2000, 0, 100, 3, '+7900' || lpad((i % 10000000)::text, 7, '0'),
        timestamp '2025-01-01' + make_interval(secs => i * 10), 1, 2, 30, 7.5, timestamp '1970-01-01', 0,
        timestamp '2025-01-01' + make_interval(secs => i * 10 + 60), 'подъезд 2', 'Лада', 'А123ВС77'
      FROM generate_series(1, )" +
                 std::to_string(orders) + R"() AS i;
      ANALYZE "velto_orders";)");
    if (ex.db().Scalar(R"(SELECT count(*) FROM "velto_orders" WHERE "id" > 1000000)") != std::to_string(orders)) {
        std::fprintf(stderr, "the orders were not written\n");
        return 1;
    }
    std::printf("%ld closed orders written in %.1f s\n", orders,
                std::chrono::duration<double>(Clock::now() - fillStart).count());
    ex.Start();
    auto client = ex.Login("taxi1", "demo1");
    if (!client) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }
    for (int i = 0; i < 200; ++i) // warm up: statements prepared, caches filled
        PublishMs(*client);
    g_failed = 0;

    // As long as the erasure takes below, so that both phases meet the same checkpoints.
    std::vector<double> quiet;
    const auto quietStart = Clock::now();
    while (Clock::now() - quietStart < std::chrono::seconds(45))
        quiet.push_back(PublishMs(*client));
    const Figures off = Summary(quiet);
    Print("retention off", off);

    RetentionSettings s;
    const PgParams& p = ex.db().params();
    s.params = {p.host, p.port, p.user, p.password, p.dbname};
    s.days = 90;
    if (argc > 2)
        s.batch = std::max(10, std::atoi(argv[2]));
    // Passes back to back instead of once a minute: the heaviest the erasure can weigh.
    s.interval = std::chrono::milliseconds(10);
    TPersonalDataRetention retention;
    const auto eraseStart = Clock::now();
    retention.Start(s);
    std::vector<double> busy;
    while (retention.Erased() < orders && Clock::now() - eraseStart < std::chrono::minutes(20))
        busy.push_back(PublishMs(*client));
    const double eraseSeconds = std::chrono::duration<double>(Clock::now() - eraseStart).count();
    retention.Stop();

    Print("while erasing", Summary(busy));
    std::printf("%d rows per statement: %ld orders erased in %.1f s (%.0f per second), %ld passes\n", s.batch,
                retention.Erased(), eraseSeconds, retention.Erased() / eraseSeconds, retention.Passes());
    ex.Stop();
    return retention.Erased() >= orders ? 0 : 1;
}
