// velto-bench: load on a running exchange server by generated clients "b<id>"
// (password <prefix><id>) that scripts/bench creates. Open-loop: every request
// has a planned time and its latency counts from that time, so a stalled
// server cannot hide behind a slowed-down generator. One line of figures per run.
//
//   velto-bench rtt    [--clients 100] [--rate 1000] [--seconds 10]
//   velto-bench fanout [--receivers 1000] [--repeats 5] [--threads 1]  (threads reading the receivers)
//   velto-bench trade  [--publishers 10] [--takers 20] [--rate 100] [--seconds 10] [--ceiling TPS]
//                      (exit 0 when it kept up with the rate, 2 when it fell behind)
//   velto-bench hold   [--clients 10000] [--seconds 10] [--threads 1] --pid SERVER_PID
//   velto-bench storm  [--clients 10000] --db CONNINFO
//   velto-bench publish --count N [--rate 500]   (free orders of city 1 by client 1, for a storm with a backlog)
//   velto-bench startup --pid SERVER_PID --log SERVER_LOG --db CONNINFO
//                      (from the server's database connection to its first login served)
//   velto-bench replay --first CLIENT [--clients 20] [--rate 500] [--seconds 120]
//                      (command 10 of CLIENT replays its whole history while bystanders
//                      send command 5 at --rate: how long the replay takes, how long a
//                      bystander waits meanwhile)
// Common: --port 4980 --host 127.0.0.1 --password-prefix bench --first ID
//         --json FILE appends the run's figures to FILE as one JSON line
// rtt and hold: --tls CAFILE speaks TLS to a TLS port, trusting the certificate in CAFILE.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <json/writer.h>
#include <libpq-fe.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "LoadClients.h"
#include "LoadHistogram.h"
#include "wire/Command.h"
#include "wire/JsonText.h"
#include "wire/Reason.h"

namespace {

constexpr int64_t kSec = 1000000000;
constexpr int64_t kMs = 1000000;
// A trade run keeps up when the p99 of both replies stays under this.
constexpr int64_t kKeptUpP99 = 500 * kMs;

// Client ids of the generated data: 1..100 serve cities 1 and 2, the rest city 1.
constexpr int kFanoutPublisher = 1;
constexpr int kTradeFirst = 2;
constexpr int kBulkFirst = 101;

struct Options {
    std::string scenario, host = "127.0.0.1", prefix = "bench", db, tlsCa;
    int port = 4980, clients = -1, rate = -1, seconds = -1, receivers = 1000, repeats = 5;
    int publishers = 10, takers = 20, first = -1, pid = 0, count = 0, threads = 1;
    double ceiling = 0;
    std::string json, log;
};

// The figures of this run, written as one JSON line when --json is given.
Json::Value& Figures()
{
    static Json::Value figures(Json::objectValue);
    return figures;
}

void Figure(const char* name, double value) { Figures()[name] = value; }

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

std::vector<int> Ids(int first, int count)
{
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(first + i);
    return ids;
}

// TLS for the connections when asked; false (with a line) when the CA file is unusable.
bool ApplyTls(TLoadClients& net, const Options& o)
{
    if (o.tlsCa.empty())
        return true;
    std::string error;
    auto context = velto::TlsClientContext(o.tlsCa, error);
    if (!context) {
        std::printf("%s: %s\n", o.scenario.c_str(), error.c_str());
        return false;
    }
    net.UseTls(std::move(context));
    return true;
}

// Logs every connection in; false (with a line) when some did not make it.
bool LogInAll(TLoadClients& net, int64_t timeoutNs, const char* scenario)
{
    const size_t want = net.conns().size();
    net.Run(NowNs() + timeoutNs, [&] { return net.loggedIn() + net.failed() >= want; });
    if (net.loggedIn() == want)
        return true;
    std::printf("%-7s only %zu of %zu clients logged in (%zu failed)\n", scenario, net.loggedIn(), want, net.failed());
    return false;
}

// Lets the pushes of the logins (free orders) drain: returns after `quietNs` without a message.
void WaitQuiet(TLoadClients& net, int64_t quietNs, int64_t maxNs)
{
    int64_t last = NowNs();
    net.OnMessage([&](size_t, const Json::Value&, int64_t now) { last = now; });
    const int64_t end = NowNs() + maxNs;
    while (NowNs() < end && NowNs() - last < quietNs)
        net.Run(std::min(end, last + quietNs), [] { return false; });
    net.OnMessage(nullptr);
}

// Runs `send(k)` for k = 0..count-1 at start + k*interval, serving the sockets between.
void Schedule(TLoadClients& net, int64_t start, int64_t interval, int64_t count,
              const std::function<void(int64_t)>& send)
{
    for (int64_t k = 0; k < count; ++k) {
        const int64_t planned = start + k * interval;
        if (NowNs() < planned)
            net.Run(planned, [] { return false; });
        send(k);
    }
}

void PrintLatency(const char* what, const TLatencyHistogram& h)
{
    const std::string key = *what ? std::string(what) + "_" : std::string();
    Figure((key + "p50_ms").c_str(), Ms(h.Percentile(0.5)));
    Figure((key + "p99_ms").c_str(), Ms(h.Percentile(0.99)));
    Figure((key + "p99_9_ms").c_str(), Ms(h.Percentile(0.999)));
    Figure((key + "max_ms").c_str(), Ms(h.Max()));
    std::printf("  %s p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms (%" PRIu64 ")", what,
                Ms(h.Percentile(0.5)), Ms(h.Percentile(0.99)), Ms(h.Percentile(0.999)), Ms(h.Max()), h.Count());
}

int UniKeyBase()
{
    std::mt19937 rng(static_cast<unsigned>(NowNs()));
    return 1 + static_cast<int>(rng() % 1000000000u);
}

Json::Value OrderMessage(int city, int uniKey, uint32_t commandId)
{
    Json::Value m(Json::objectValue);
    m["CommandCode"] = Code(Command::PublishOrder);
    m["CommandId"] = commandId;
    m["CityIdFrom"] = city;
    m["StreetFrom"] = "ул. Ленина, 1";
    m["AdditionalFrom"] = "";
    m["CityIdTo"] = city;
    m["StreetTo"] = "ул. Мира, 5";
    m["AdditionalTo"] = "";
    m["CarrierType"] = 1;
    m["Price"] = 250.0;
    m["UniKey"] = uniKey;
    m["ClientPhone"] = "+79001234567";
    m["StatusId"] = -1;
    m["PreliminaryTime"] = 0u;
    m["Time0Km1Fixed2"] = 0;
    m["Comment"] = "bench";
    return m;
}

int Rtt(const Options& o)
{
    const int clients = o.clients > 0 ? o.clients : 100, rate = o.rate > 0 ? o.rate : 1000;
    const int seconds = o.seconds > 0 ? o.seconds : 10;
    TLoadClients net(o.host, o.port, o.prefix);
    if (!ApplyTls(net, o))
        return 1;
    net.Open(Ids(o.first > 0 ? o.first : kBulkFirst, clients));
    if (!LogInAll(net, 60 * kSec, "rtt"))
        return 1;
    WaitQuiet(net, 300 * kMs, 30 * kSec);
    const int64_t count = static_cast<int64_t>(rate) * seconds, interval = kSec / rate;
    std::vector<int64_t> planned(static_cast<size_t>(count), 0);
    TLatencyHistogram h;
    int64_t answered = 0;
    net.OnMessage([&](size_t, const Json::Value& m, int64_t now) {
        const int64_t k = m["CommandId"].asInt64() - 2;
        if (m["CommandCode"].asInt() != Code(Command::GetTariffByPubisherAndAcceptor) || k < 0 || k >= count)
            return;
        h.Record(now - planned[static_cast<size_t>(k)]);
        ++answered;
    });
    const int64_t start = NowNs() + 100 * kMs;
    Schedule(net, start, interval, count, [&](int64_t k) {
        planned[static_cast<size_t>(k)] = start + k * interval;
        Json::Value m(Json::objectValue);
        m["CommandCode"] = Code(Command::GetTariffByPubisherAndAcceptor);
        m["CommandId"] = static_cast<Json::UInt>(k + 2);
        m["Publisher"] = kFanoutPublisher;
        m["Acceptor"] = kTradeFirst;
        m["CityId"] = 1;
        net.Send(static_cast<size_t>(k % clients), WriteJson(m));
    });
    net.Run(NowNs() + 5 * kSec, [&] { return answered == count; });
    std::printf("%s %d clients, %d req/s, %d s:", o.tlsCa.empty() ? "rtt    " : "rtt-tls", clients, rate, seconds);
    Figure("clients", clients);
    Figure("rate", rate);
    Figure("answered", static_cast<double>(answered));
    Figure("sent", static_cast<double>(count));
    PrintLatency("", h);
    // Where the tail begins: a stall once a second shows as a jump near p99.
    std::printf("  p90 %.3f p98 %.3f ms", Ms(h.Percentile(0.9)), Ms(h.Percentile(0.98)));
    std::printf("  answered %" PRId64 "/%" PRId64 "\n", answered, count);
    return answered == count ? 0 : 1;
}

// Runs fn(g) for every group on a thread of its own and waits for them all.
template <typename Fn> void OnEachThread(size_t groups, Fn fn)
{
    std::vector<std::thread> threads;
    for (size_t g = 0; g < groups; ++g)
        threads.emplace_back([&fn, g] { fn(g); });
    for (std::thread& t : threads)
        t.join();
}

using Groups = std::vector<std::unique_ptr<TLoadClients>>;

// The connections of `ids` split over `threads` generators, each to be run
// on a thread of its own; false (with a line) when TLS cannot be set up.
bool OpenGroups(const Options& o, const std::vector<int>& ids, int threads, Groups& groups)
{
    for (int g = 0; g < threads; ++g) {
        const size_t from = ids.size() * g / threads, to = ids.size() * (g + 1) / threads;
        auto net = std::make_unique<TLoadClients>(o.host, o.port, o.prefix);
        if (!ApplyTls(*net, o))
            return false;
        // Past the source address of a connection opened beside the groups.
        net->SpreadFrom(static_cast<unsigned>(from + 1));
        net->Open(std::vector<int>(ids.begin() + from, ids.begin() + to));
        groups.push_back(std::move(net));
    }
    return true;
}

// Logs every group in on its own thread; false when some connection did not make it.
bool LogInGroups(Groups& groups, int64_t timeoutNs, const char* scenario)
{
    std::atomic<size_t> done{0};
    OnEachThread(groups.size(), [&](size_t g) {
        if (LogInAll(*groups[g], timeoutNs, scenario))
            done.fetch_add(1);
    });
    return done.load() == groups.size();
}

int Fanout(const Options& o)
{
    const int receivers = o.receivers, repeats = o.repeats;
    // Receivers on several reading threads when asked: one thread reads ten
    // thousand sockets more slowly than a server on several cores fills them,
    // and would time its own reads rather than the server.
    const int threads = o.threads;
    TLoadClients publisher(o.host, o.port, o.prefix);
    Groups groups;
    if (!ApplyTls(publisher, o) || !OpenGroups(o, Ids(o.first > 0 ? o.first : kBulkFirst, receivers), threads, groups))
        return 1;
    publisher.Open({kFanoutPublisher});
    const bool publisherIn = LogInAll(publisher, 60 * kSec, "fanout");
    if (!LogInGroups(groups, 60 * kSec, "fanout") || !publisherIn)
        return 1;
    OnEachThread(groups.size(), [&](size_t g) { WaitQuiet(*groups[g], 500 * kMs, 60 * kSec); });
    WaitQuiet(publisher, 500 * kMs, 5 * kSec);
    const int base = UniKeyBase();
    // Written before each publication leaves, read by the receiving threads once its offers arrive.
    std::vector<std::atomic<int64_t>> planned(static_cast<size_t>(repeats));
    std::vector<TLatencyHistogram> h(groups.size());
    std::vector<int64_t> offers(groups.size(), 0);
    for (size_t g = 0; g < groups.size(); ++g) {
        // The offers are counted from their text: parsing 10 000 of them per
        // publication would take the generator longer than the server's sends.
        groups[g]->SkipUnless([&, g](size_t conn, std::string_view text) {
            if (NumberAfter(text, "\"reason\":") != kReasonOffer)
                return true;
            const int64_t k = NumberAfter(text, "\"UniKey\":") - base;
            if (k >= 0 && k < repeats) {
                h[g].Record(groups[g]->conns()[conn].readNs - planned[static_cast<size_t>(k)].load());
                ++offers[g];
            }
            return false;
        });
    }
    int64_t published = 0;
    publisher.OnMessage([&](size_t, const Json::Value& m, int64_t) {
        const int k = m["UniKey"].asInt() - base;
        if (k >= 0 && k < repeats && m["CommandCode"].asInt() == Code(Command::PublishOrder))
            published += m["OperationStatus"].asInt() == 0;
    });
    const int64_t start = NowNs() + 100 * kMs, end = start + repeats * kSec + 10 * kSec;
    std::thread sending([&] {
        Schedule(publisher, start, kSec, repeats, [&](int64_t k) {
            planned[static_cast<size_t>(k)].store(start + k * kSec);
            publisher.Send(0, WriteJson(OrderMessage(1, base + static_cast<int>(k), static_cast<uint32_t>(k + 2))));
        });
        publisher.Run(end, [&] { return published == repeats; });
    });
    OnEachThread(groups.size(), [&](size_t g) {
        const int64_t want = static_cast<int64_t>(groups[g]->conns().size()) * repeats;
        groups[g]->Run(end, [&] { return offers[g] == want; });
    });
    sending.join();
    TLatencyHistogram all;
    int64_t got = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        all.Merge(h[g]);
        got += offers[g];
    }
    const int64_t want = static_cast<int64_t>(receivers) * repeats;
    std::printf("fanout  %d receivers, %d publications:", receivers, repeats);
    Figure("receivers", receivers);
    Figure("reading_threads", threads);
    Figure("offers", static_cast<double>(got));
    Figure("offers_expected", static_cast<double>(want));
    PrintLatency("publish->offer", all);
    // p1 is when the sends began (commit, walk and hold); p1 to p99 is the sending.
    std::printf("  p1 %.3f p90 %.3f ms", Ms(all.Percentile(0.01)), Ms(all.Percentile(0.9)));
    std::printf("  offers %" PRId64 "/%" PRId64 ", %d reading thread%s\n", got, want, threads, threads == 1 ? "" : "s");
    return got == want && published == repeats ? 0 : 1;
}

int Trade(const Options& o)
{
    const int rate = o.rate > 0 ? o.rate : 100, seconds = o.seconds > 0 ? o.seconds : 10;
    const int P = o.publishers, T = o.takers;
    TLoadClients net(o.host, o.port, o.prefix);
    net.Open(Ids(kTradeFirst, P + T));
    if (!LogInAll(net, 60 * kSec, "trade"))
        return 1;
    WaitQuiet(net, 500 * kMs, 60 * kSec);
    const int base = UniKeyBase();
    const int64_t count = static_cast<int64_t>(rate) * seconds, interval = kSec / rate;
    std::vector<int64_t> planned(static_cast<size_t>(count), 0), acceptSent(static_cast<size_t>(count), 0);
    TLatencyHistogram hp, ha;
    int64_t done = 0, refused = 0, lastDone = 0;
    // A taker needs only the offers of its own orders; withdrawals, updates and the
    // other takers' offers are skipped unparsed.
    net.SkipUnless([&](size_t conn, std::string_view text) {
        const int64_t reason = NumberAfter(text, "\"reason\":");
        if (reason == kReasonWithdrawal || reason == kReasonUpdate)
            return false;
        if (reason != kReasonOffer)
            return true;
        const int64_t k = NumberAfter(text, "\"UniKey\":") - base;
        return k >= 0 && static_cast<int64_t>(conn) == P + k % T;
    });
    net.OnMessage([&](size_t conn, const Json::Value& m, int64_t now) {
        const int code = m["CommandCode"].asInt(), reason = m["reason"].asInt();
        if (code == Code(Command::PublishOrder) && reason != kReasonOffer) {
            const int64_t k = m["UniKey"].asInt() - base;
            if (k < 0 || k >= count)
                return;
            hp.Record(now - planned[static_cast<size_t>(k)]);
            refused += m["OperationStatus"].asInt() != 0;
        } else if (reason == kReasonOffer) {
            const int64_t k = m["UniKey"].asInt() - base;
            if (k < 0 || k >= count || static_cast<int64_t>(conn) != P + k % T)
                return;
            acceptSent[static_cast<size_t>(k)] = now;
            Json::Value a(Json::objectValue);
            a["CommandCode"] = Code(Command::AcceptOrder);
            a["CommandId"] = static_cast<Json::UInt>(k + 2);
            a["OrderId"] = m["OrderId"];
            net.Send(conn, WriteJson(a));
        } else if (code == 3) {
            const int64_t k = m["CommandId"].asInt64() - 2;
            if (k < 0 || k >= count)
                return;
            ha.Record(now - acceptSent[static_cast<size_t>(k)]);
            if (m["OperationStatus"].asInt() == 0) {
                ++done;
                lastDone = now;
            } else {
                ++refused;
            }
        }
    });
    const int64_t start = NowNs() + 100 * kMs;
    Schedule(net, start, interval, count, [&](int64_t k) {
        planned[static_cast<size_t>(k)] = start + k * interval;
        net.Send(static_cast<size_t>(k % P),
                 WriteJson(OrderMessage(2, base + static_cast<int>(k), static_cast<uint32_t>(k + 2))));
    });
    net.Run(NowNs() + 30 * kSec, [&] { return done + refused >= count; });
    const double elapsed = static_cast<double>(std::max<int64_t>(lastDone, start + count * interval) - start) / 1e9;
    const double tps = static_cast<double>(done) / elapsed;
    std::printf("trade   %d publishers, %d takers, %d orders/s offered, %d s: %.1f orders/s taken", P, T, rate, seconds,
                tps);
    if (o.ceiling > 0)
        std::printf(" = %.0f%% of pgbench %.1f", 100.0 * tps / o.ceiling, o.ceiling);
    PrintLatency("publish", hp);
    PrintLatency("accept", ha);
    // Kept up: every order taken, and the replies stayed near their schedule
    // instead of falling further behind it as the run went on.
    const bool keptUp = done == count && hp.Percentile(0.99) < kKeptUpP99 && ha.Percentile(0.99) < kKeptUpP99;
    Figure("offered_per_s", rate);
    Figure("taken_per_s", tps);
    Figure("done", static_cast<double>(done));
    Figure("refused", static_cast<double>(refused));
    Figure("kept_up", keptUp ? 1 : 0);
    std::printf("  done %" PRId64 "/%" PRId64 ", refused %" PRId64 "  %s\n", done, count, refused,
                keptUp ? "kept up" : "fell behind");
    return done != count ? 1 : keptUp ? 0 : 2;
}

// Resident memory (KiB) and CPU ticks of a process.
int64_t RssKiB(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

int64_t CpuTicks(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    int64_t utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

int Hold(const Options& o)
{
    const int clients = o.clients > 0 ? o.clients : 10000, seconds = o.seconds > 0 ? o.seconds : 10;
    if (o.pid <= 0) {
        std::printf("hold needs --pid of the server\n");
        return 2;
    }
    const int64_t rss0 = RssKiB(o.pid);
    // Several threads when asked: the client's side of 10 000 TLS handshakes
    // keeps one thread busy for longer than the server takes for them.
    const int threads = o.threads;
    const int64_t opened = NowNs();
    Groups groups;
    if (!OpenGroups(o, Ids(o.first > 0 ? o.first : kBulkFirst, clients), threads, groups) ||
        !LogInGroups(groups, 120 * kSec, "hold"))
        return 1;
    // All at once, as after a restart: through TLS this is the handshakes' time.
    int64_t lastLogin = opened;
    for (const auto& net : groups)
        for (const LoadConn& c : net->conns())
            lastLogin = std::max(lastLogin, c.loginNs);
    OnEachThread(groups.size(), [&](size_t g) { WaitQuiet(*groups[g], 1000 * kMs, 120 * kSec); });
    const int64_t rss1 = RssKiB(o.pid), ticks0 = CpuTicks(o.pid), t0 = NowNs();
    OnEachThread(groups.size(),
                 [&](size_t g) { groups[g]->Run(t0 + static_cast<int64_t>(seconds) * kSec, [] { return false; }); });
    const int64_t ticks1 = CpuTicks(o.pid), t1 = NowNs();
    const double cpu = 100.0 * static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                       (static_cast<double>(t1 - t0) / 1e9);
    Figure("clients", clients);
    Figure("kib_per_connection", static_cast<double>(rss1 - rss0) / clients);
    Figure("idle_cpu_percent", cpu);
    Figure("login_seconds", static_cast<double>(lastLogin - opened) / 1e9);
    std::printf("%s %d idle logged-in connections, %d s: %.1f KiB resident per connection "
                "(server %" PRId64 " -> %" PRId64 " KiB), idle CPU %.2f%% of a core; all logged in within %.2f s\n",
                o.tlsCa.empty() ? "hold   " : "hold-tls", clients, seconds, static_cast<double>(rss1 - rss0) / clients,
                rss0, rss1, cpu, static_cast<double>(lastLogin - opened) / 1e9);
    return 0;
}

// Rows of velto_connected per client id, or an empty map when the query fails.
std::map<int, int> ConnectedByClient(PGconn* pg)
{
    std::map<int, int> rows;
    PGresult* r = PQexec(pg, R"(SELECT "ClientId", count(*) FROM "velto_connected" GROUP BY 1)");
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r); ++i)
            rows[std::atoi(PQgetvalue(r, i, 0))] = std::atoi(PQgetvalue(r, i, 1));
    PQclear(r);
    return rows;
}

int64_t FreeOrdersOfCity1(PGconn* pg)
{
    PGresult* r = PQexec(pg, R"(SELECT count(*) FROM "velto_orders" WHERE "OrderState" = 0 )"
                             R"(AND "CityIdFrom" = 1 AND "CityIdTo" = 1)");
    int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
}

// Linux retries a SYN after a second; a greeting later than this followed a drop.
constexpr int64_t kSynRetryNs = 900 * kMs;

int Storm(const Options& o)
{
    const int clients = o.clients > 0 ? o.clients : 10000;
    PGconn* pg = PQconnectdb(o.db.c_str());
    if (PQstatus(pg) != CONNECTION_OK) {
        std::printf("storm: database: %s", PQerrorMessage(pg));
        PQfinish(pg);
        return 2;
    }
    const int64_t freeOrders = FreeOrdersOfCity1(pg);
    TLoadClients net(o.host, o.port, o.prefix);
    size_t complete = 0;
    int64_t lastComplete = 0;
    auto& conns = net.conns();
    // Thousands of offers per client: counted from the text, never parsed.
    net.SkipUnless([&](size_t conn, std::string_view text) {
        if (NumberAfter(text, "\"reason\":") != kReasonOffer)
            return true;
        if (++conns[conn].userCount == static_cast<uint64_t>(freeOrders)) {
            ++complete;
            lastComplete = NowNs();
        }
        return false;
    });
    const int64_t start = NowNs();
    net.Open(Ids(o.first > 0 ? o.first : kBulkFirst, clients));
    net.Run(start + 120 * kSec, [&] {
        return net.loggedIn() + net.failed() >= static_cast<size_t>(clients) &&
               (freeOrders == 0 || complete + net.failed() >= static_cast<size_t>(clients));
    });
    int64_t lastLogin = 0;
    for (auto& c : conns)
        lastLogin = std::max(lastLogin, c.loginNs);
    const int64_t end = std::max(lastLogin, lastComplete);

    // One more connection: its accept writes the table, which must list every
    // logged-in client once and the new connection as not logged in.
    TLoadClients probe(o.host, o.port, "-");
    probe.Open({0});
    bool exact = false;
    std::map<int, int> shown;
    for (int i = 0; i < 40 && !exact; ++i) {
        probe.Run(NowNs() + 50 * kMs, [] { return false; });
        shown = ConnectedByClient(pg);
        std::map<int, int> want{{-1, 1}};
        for (auto& c : conns)
            if (c.loggedIn)
                ++want[c.clientId];
        exact = shown == want;
    }
    size_t rows = 0;
    for (auto& [id, n] : shown)
        rows += static_cast<size_t>(n);
    // A connection the kernel dropped from a full backlog (net.core.somaxconn)
    // is greeted only after its SYN's retry a second later: the figure then
    // holds the kernel's timeout, which no server work can shorten.
    size_t late = 0;
    for (auto& c : conns)
        late += c.firstReadNs == 0 || c.firstReadNs - c.connectNs > kSynRetryNs;
    PQfinish(pg);
    Figure("clients", clients);
    Figure("free_orders", static_cast<double>(freeOrders));
    Figure("seconds", static_cast<double>(end - start) / 1e9);
    Figure("logged_in", static_cast<double>(net.loggedIn()));
    Figure("table_exact", exact ? 1 : 0);
    Figure("greeted_after_syn_retry", static_cast<double>(late));
    std::printf("storm   %d clients at once, %" PRId64 " free orders each: all logged in with their orders in "
                "%.2f s (logged in %zu, failed %zu; %zu greeted after 900 ms, a SYN dropped by a full backlog); "
                "velto_connected %s (%zu rows)\n",
                clients, freeOrders, static_cast<double>(end - start) / 1e9, net.loggedIn(), net.failed(), late,
                exact ? "exact" : "WRONG", rows);
    return exact && net.loggedIn() == static_cast<size_t>(clients) ? 0 : 1;
}

// Client 1 publishes `count` free orders of city 1, paced, and waits for every reply.
int Publish(const Options& o)
{
    const int count = o.count, rate = o.rate > 0 ? o.rate : 500;
    TLoadClients net(o.host, o.port, o.prefix);
    net.Open({kFanoutPublisher});
    if (!LogInAll(net, 30 * kSec, "publish"))
        return 1;
    WaitQuiet(net, 300 * kMs, 30 * kSec);
    const int base = UniKeyBase();
    int64_t ok = 0, answered = 0;
    net.OnMessage([&](size_t, const Json::Value& m, int64_t) {
        if (m["CommandCode"].asInt() != Code(Command::PublishOrder) || m["reason"].asInt() == kReasonOffer)
            return;
        ++answered;
        ok += m["OperationStatus"].asInt() == 0;
    });
    Schedule(net, NowNs(), kSec / rate, count, [&](int64_t k) {
        net.Send(0, WriteJson(OrderMessage(1, base + static_cast<int>(k), static_cast<uint32_t>(k + 2))));
    });
    net.Run(NowNs() + 30 * kSec, [&] { return answered == count; });
    Figure("published", static_cast<double>(ok));
    std::printf("publish %d free orders of city 1: %" PRId64 " published\n", count, ok);
    return ok == count ? 0 : 1;
}

// Bytes of a file, or 0 when it is not there yet.
int64_t FileSize(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<int64_t>(f.tellg()) : 0;
}

// Waits for `needle` in what is appended to `path` after `from`; the time it was seen, or -1.
int64_t WaitForLogLine(const std::string& path, int64_t from, const std::string& needle, int64_t deadlineNs)
{
    while (NowNs() < deadlineNs) {
        std::ifstream f(path, std::ios::binary);
        if (f && f.seekg(from)) {
            std::string rest((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (rest.find(needle) != std::string::npos)
                return NowNs();
        }
        usleep(2000);
    }
    return -1;
}

int64_t FreeOrders(PGconn* pg)
{
    PGresult* r = PQexec(pg, R"(SELECT count(*) FROM "velto_orders" WHERE "OrderState" = 0)");
    int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
}

// Started right after the server (which waits before its database): from the
// log line of its database connection to the reply of the first login.
int Startup(const Options& o)
{
    if (o.pid <= 0 || o.log.empty() || o.db.empty()) {
        std::printf("startup needs --pid, --log and --db\n");
        return 2;
    }
    const int64_t logFrom = FileSize(o.log), rss0 = RssKiB(o.pid);
    const int64_t connected = WaitForLogLine(o.log, logFrom, "PROGRAM: Connect to database success",
                                             NowNs() + 120 * kSec);
    if (connected < 0) {
        std::printf("startup the server did not reach its database\n");
        return 1;
    }
    // The port opens once the free orders are read: until then a connect is refused.
    int64_t served = -1;
    for (const int64_t deadline = NowNs() + 60 * kSec; served < 0 && NowNs() < deadline;) {
        TLoadClients net(o.host, o.port, o.prefix);
        net.Open({o.first > 0 ? o.first : kBulkFirst});
        net.Run(deadline, [&] { return net.loggedIn() + net.failed() > 0; });
        if (net.loggedIn() > 0)
            served = net.conns()[0].loginNs;
        else
            usleep(2000);
    }
    if (served < 0) {
        std::printf("startup no login was served within 60 s of the database connection\n");
        return 1;
    }
    const int64_t rss1 = RssKiB(o.pid);
    PGconn* pg = PQconnectdb(o.db.c_str());
    const int64_t free = PQstatus(pg) == CONNECTION_OK ? FreeOrders(pg) : -1;
    PQfinish(pg);
    const double seconds = static_cast<double>(served - connected) / 1e9;
    const double perOrder = free > 0 ? 1024.0 * static_cast<double>(rss1 - rss0) / static_cast<double>(free) : 0;
    Figure("free_orders", static_cast<double>(free));
    Figure("seconds_to_first_login", seconds);
    Figure("rss_before_kib", static_cast<double>(rss0));
    Figure("rss_after_kib", static_cast<double>(rss1));
    Figure("bytes_per_free_order", perOrder);
    std::printf("startup %" PRId64 " free orders: first login served %.2f s after the database connection; "
                "resident %" PRId64 " -> %" PRId64 " KiB (at most %.0f bytes per free order)\n",
                free, seconds, rss0, rss1, perOrder);
    return 0;
}

// Command 10 with mode 0 from one client with a long history, while other
// clients keep sending command 5 on a schedule: a replay that held the loop
// shows as the bystanders' maximum.
int Replay(const Options& o)
{
    const int bystanders = o.clients > 0 ? o.clients : 20, rate = o.rate > 0 ? o.rate : 500;
    const int maxSeconds = o.seconds > 0 ? o.seconds : 120;
    if (o.first <= 0) {
        std::printf("replay needs --first CLIENT (the client whose history is replayed)\n");
        return 2;
    }
    TLoadClients net(o.host, o.port, o.prefix);
    std::vector<int> ids{o.first};
    for (int id : Ids(kBulkFirst, bystanders))
        ids.push_back(id);
    net.Open(ids);
    if (!LogInAll(net, 60 * kSec, "replay"))
        return 1;
    WaitQuiet(net, 300 * kMs, 30 * kSec);
    // The replayed orders are counted from their text, unparsed.
    int64_t replayed = 0, firstNs = 0, lastNs = 0, replySeenNs = 0;
    net.SkipUnless([&](size_t conn, std::string_view text) {
        if (conn != 0)
            return true;
        if (NumberAfter(text, "\"reason\":") == kReasonUpdate) {
            lastNs = NowNs();
            if (replayed++ == 0)
                firstNs = lastNs;
            return false;
        }
        return true;
    });
    const int64_t interval = kSec / rate, maxCount = static_cast<int64_t>(rate) * maxSeconds;
    std::vector<int64_t> planned(static_cast<size_t>(maxCount), 0);
    TLatencyHistogram h;
    int64_t answered = 0;
    net.OnMessage([&](size_t conn, const Json::Value& m, int64_t now) {
        if (conn == 0) {
            if (m["CommandCode"].asInt() == Code(Command::SetOrderNotifyMode) && m["reason"].asInt() == kReasonResult)
                replySeenNs = now;
            return;
        }
        const int64_t k = m["CommandId"].asInt64() - 2;
        if (m["CommandCode"].asInt() != Code(Command::GetStatement) || k < 0 || k >= maxCount)
            return;
        h.Record(now - planned[static_cast<size_t>(k)]);
        ++answered;
    });
    const int64_t start = NowNs() + 100 * kMs;
    int64_t sent = 0, askedNs = 0;
    // The replay is asked for a second into the bystanders' schedule and is over
    // once no replayed order came for a second.
    for (int64_t k = 0; k < maxCount; ++k) {
        const int64_t plannedNs = start + k * interval;
        if (NowNs() < plannedNs)
            net.Run(plannedNs, [] { return false; });
        if (askedNs == 0 && plannedNs >= start + kSec) {
            Json::Value m(Json::objectValue);
            m["CommandCode"] = Code(Command::SetOrderNotifyMode);
            m["CommandId"] = 1u;
            m["Mode"] = 0;
            m["BeginTime"] = 0u;
            m["EndTime"] = 0u;
            askedNs = NowNs();
            net.Send(0, WriteJson(m));
        }
        if (askedNs != 0 && replySeenNs != 0 && NowNs() - std::max(lastNs, replySeenNs) > kSec)
            break;
        planned[static_cast<size_t>(k)] = plannedNs;
        Json::Value m(Json::objectValue);
        m["CommandCode"] = Code(Command::GetStatement);
        m["CommandId"] = static_cast<Json::UInt>(k + 2);
        net.Send(static_cast<size_t>(1 + k % bystanders), WriteJson(m));
        ++sent;
    }
    net.Run(NowNs() + 5 * kSec, [&] { return answered == sent; });
    const double replySeconds = replySeenNs ? Ms(replySeenNs - askedNs) / 1e3 : -1;
    const double replaySeconds = replayed ? Ms(lastNs - askedNs) / 1e3 : 0;
    Figure("client", o.first);
    Figure("replayed", static_cast<double>(replayed));
    Figure("reply_seconds", replySeconds);
    Figure("replay_seconds", replaySeconds);
    Figure("first_order_seconds", replayed ? Ms(firstNs - askedNs) / 1e3 : 0);
    Figure("bystanders", bystanders);
    Figure("rate", rate);
    Figure("answered", static_cast<double>(answered));
    Figure("sent", static_cast<double>(sent));
    std::printf("replay  client %d: %" PRId64 " orders replayed in %.2f s (reply after %.3f s); "
                "%d bystanders at %d cmd5/s:",
                o.first, replayed, replaySeconds, replySeconds, bystanders, rate);
    PrintLatency("", h);
    std::printf("  answered %" PRId64 "/%" PRId64 "\n", answered, sent);
    return answered == sent && replySeenNs != 0 ? 0 : 1;
}

void WriteFigures(const Options& o, int rc)
{
    Json::Value line = Figures();
    line["scenario"] = o.scenario;
    line["ok"] = rc == 0;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    std::ofstream f(o.json, std::ios::app);
    f << Json::writeString(w, line) << '\n';
}

void RaiseFileLimit()
{
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: velto-bench rtt|fanout|trade|hold|storm|publish|startup|replay [--option value]...\n");
        return 2;
    }
    o.scenario = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--host")
            o.host = v;
        else if (k == "--port")
            o.port = std::atoi(v.c_str());
        else if (k == "--password-prefix")
            o.prefix = v;
        else if (k == "--db")
            o.db = v;
        else if (k == "--clients")
            o.clients = std::atoi(v.c_str());
        else if (k == "--rate")
            o.rate = std::atoi(v.c_str());
        else if (k == "--seconds")
            o.seconds = std::atoi(v.c_str());
        else if (k == "--receivers")
            o.receivers = std::atoi(v.c_str());
        else if (k == "--repeats")
            o.repeats = std::atoi(v.c_str());
        else if (k == "--publishers")
            o.publishers = std::atoi(v.c_str());
        else if (k == "--takers")
            o.takers = std::atoi(v.c_str());
        else if (k == "--first")
            o.first = std::atoi(v.c_str());
        else if (k == "--pid")
            o.pid = std::atoi(v.c_str());
        else if (k == "--ceiling")
            o.ceiling = std::atof(v.c_str());
        else if (k == "--count")
            o.count = std::atoi(v.c_str());
        else if (k == "--threads")
            o.threads = std::atoi(v.c_str());
        else if (k == "--json")
            o.json = v;
        else if (k == "--log")
            o.log = v;
        else if (k == "--tls")
            o.tlsCa = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    // Threads of the generator's connections (hold, fanout).
    o.threads = std::clamp(o.threads, 1, 16);
    RaiseFileLimit();
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); // planned send times to the microsecond
    int rc = 2;
    if (o.scenario == "rtt")
        rc = Rtt(o);
    else if (o.scenario == "fanout")
        rc = Fanout(o);
    else if (o.scenario == "trade")
        rc = Trade(o);
    else if (o.scenario == "hold")
        rc = Hold(o);
    else if (o.scenario == "storm")
        rc = Storm(o);
    else if (o.scenario == "publish")
        rc = Publish(o);
    else if (o.scenario == "startup")
        rc = Startup(o);
    else if (o.scenario == "replay")
        rc = Replay(o);
    else {
        std::fprintf(stderr, "unknown scenario %s\n", o.scenario.c_str());
        return 2;
    }
    if (!o.json.empty())
        WriteFigures(o, rc);
    return rc;
}
