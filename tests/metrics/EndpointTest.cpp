// The HTTP endpoint in-process: what it serves is the published copy of the
// figures, in a format a scraper reads back, and nothing but GET /metrics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Scrape.h"
#include "metrics/Metrics.h"
#include "metrics/MetricsHttp.h"

namespace {

void TimeCommand(int32_t codeRead)
{
    // `code` is declared before the timer and so outlives it. The timer's destructor ends the
    // measurement and has to see the value assigned last, not the -1 it was constructed with.
    int32_t code = -1;
    const metrics::CommandTimer timer(code);
    code = codeRead; // the code becomes known while the command runs
}

// Every histogram's cumulative buckets grow with their bound, and +Inf is its count.
void ExpectHistogramsConsistent(const std::map<std::string, double>& samples)
{
    // "name_bucket{labels,le=..." grouped by "name" + "{labels}", bound -> value.
    std::map<std::string, std::map<double, double>> groups;
    for (const auto& [series, value] : samples) {
        // For velto_command_duration_seconds_bucket{code="3",le="10"} the labels come out as
        // code="3", with a trailing comma, which is dropped before the braces go back on. A series
        // without other labels leaves an empty string and is grouped by its bare name.
        const size_t bucket = series.find("_bucket{"), le = series.find("le=\"");
        if (bucket == std::string::npos || le == std::string::npos)
            continue;
        std::string labels = series.substr(bucket + 8, le - bucket - 8);
        if (!labels.empty())
            labels = "{" + labels.substr(0, labels.size() - 1) + "}";
        // Takes off le=" in front and the closing quote and brace behind, which leaves 10 in the
        // example above.
        const std::string bound = series.substr(le + 4, series.size() - le - 6);
        // The bounds are keyed as numbers because as text "10" would sort before "5"; infinity
        // sorts last, so the loop below ends on the +Inf bucket.
        groups[series.substr(0, bucket) + labels][bound == "+Inf" ? INFINITY : std::stod(bound)] = value;
    }
    // Without this check a page with no histogram at all would pass, as the loop would have
    // nothing to look at.
    ASSERT_FALSE(groups.empty());
    for (const auto& [group, buckets] : groups) {
        double previous = 0;
        for (const auto& [bound, value] : buckets) {
            EXPECT_GE(value, previous) << group << " le=" << bound;
            previous = value;
        }
        const size_t brace = group.find('{');
        const std::string count = brace == std::string::npos ? group + "_count"
                                                             : group.substr(0, brace) + "_count" + group.substr(brace);
        // After the inner loop `previous` is the value of the last bucket. A missing _count series
        // gives nullopt, which equals no number, so it fails here as well.
        EXPECT_EQ(Sample(samples, count), previous) << group;
    }
}

} // namespace

TEST(MetricsEndpoint, ServesThePublishedCopyInTheTextFormat)
{
    metrics::Recorder recorder;
    // metrics::Count names no recorder: it adds to the one bound to the calling thread, so binding
    // has to come before the first count.
    recorder.BindToThisThread();
    metrics::Count(metrics::kLogins, 3);
    metrics::Count(metrics::kLoginFailures);
    metrics::Count(metrics::kConnectionsOpened, 5);
    metrics::Count(metrics::kConnectionsClosed, 2);
    metrics::Count(metrics::kClosedIdle);
    TimeCommand(3);
    TimeCommand(3);
    TimeCommand(14);
    TimeCommand(77); // no such command
    TimeCommand(-1); // a line without a code
    {
        const metrics::DbTimer trip;
    }
    recorder.Publish();
    // Counted after the publication: readers see it only with the next one.
    metrics::Count(metrics::kLogins);
    recorder.UnbindFromThisThread();
    metrics::Count(metrics::kLogins); // not bound: goes nowhere

    metrics::TMetricsHttp http;
    // Port 0 lets the system choose a free port, so test runs side by side do not collide; Port()
    // tells which one it became.
    ASSERT_TRUE(http.Start("127.0.0.1", 0, recorder));
    ASSERT_GT(http.Port(), 0);
    const HttpAnswer answer = HttpRequest("127.0.0.1", http.Port(), "GET", "/metrics");
    ASSERT_EQ(answer.status, 200) << answer.headers;
    EXPECT_NE(answer.headers.find("text/plain; version=0.0.4"), std::string::npos) << answer.headers;
    std::string fault;
    const auto samples = ParseExposition(answer.body, &fault);
    ASSERT_FALSE(samples.empty()) << fault << "\n" << answer.body;

    EXPECT_EQ(Sample(samples, "velto_logins_total"), 3);
    EXPECT_EQ(Sample(samples, "velto_login_failures_total"), 1);
    // Open connections are derived from two counters: 5 opened less 2 closed.
    EXPECT_EQ(Sample(samples, "velto_connections_open"), 3);
    EXPECT_EQ(Sample(samples, "velto_connections_closed_by_limit_total{limit=\"idle\"}"), 1);
    EXPECT_EQ(Sample(samples, "velto_connections_closed_by_limit_total{limit=\"send_buffer\"}"), 0);
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"3\"}"), 2);
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"14\"}"), 1);
    // A known command that never ran is still listed with 0. Codes 77 and -1 share the label
    // "other", which is why that count is 2.
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"1\"}"), 0);
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"other\"}"), 2);
    EXPECT_EQ(Sample(samples, "velto_db_round_trip_seconds_count"), 1);
    // A command takes far less than 10 s: it lies in a bounded bucket.
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_bucket{code=\"3\",le=\"10\"}"), 2);
    // Sample returns an optional, so its presence is asserted before it is dereferenced. The upper
    // bound of 5 s only leaves room for a slow machine.
    const auto age = Sample(samples, "velto_snapshot_age_seconds");
    ASSERT_TRUE(age);
    EXPECT_GE(*age, 0);
    EXPECT_LE(*age, 5);
    ExpectHistogramsConsistent(samples);

    // The second publication brings in the login counted after the first, 3 + 1 = 4. The one
    // counted after unbinding would have made it 5.
    recorder.Publish();
    const auto again = ParseExposition(HttpRequest("127.0.0.1", http.Port(), "GET", "/metrics").body, &fault);
    EXPECT_EQ(Sample(again, "velto_logins_total"), 4);
}

TEST(MetricsEndpoint, AnswersNothingButGetOfMetrics)
{
    metrics::Recorder recorder;
    metrics::TMetricsHttp http;
    ASSERT_TRUE(http.Start("127.0.0.1", 0, recorder));
    // Before any publication the figures are all zero, and say so.
    const HttpAnswer first = HttpRequest("127.0.0.1", http.Port(), "GET", "/metrics");
    ASSERT_EQ(first.status, 200);
    std::string fault;
    const auto samples = ParseExposition(first.body, &fault);
    // An age of -1 marks that nothing was ever published, which tells these zeros apart from those
    // of an idle server.
    EXPECT_EQ(Sample(samples, "velto_snapshot_age_seconds"), -1) << fault;

    // The path has to match exactly: a trailing slash, a longer name or a climb through ".." gives
    // 404. On /metrics itself another method gives 405.
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/", 404},           {"GET", "/metrics/", 404},         {"GET", "/metricsx", 404},
        {"GET", "/index.html", 404}, {"GET", "/../../etc/passwd", 404}, {"POST", "/metrics", 405},
        {"PUT", "/metrics", 405},    {"DELETE", "/metrics", 405},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = HttpRequest("127.0.0.1", http.Port(), c.method, c.path);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
        // A refusal must not carry any figures in its body either.
        EXPECT_EQ(a.body.find("velto_"), std::string::npos) << c.method << " " << c.path;
    }
    const HttpAnswer head = HttpRequest("127.0.0.1", http.Port(), "HEAD", "/metrics");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

// What a check script of the virtual address asks: 200 while the server
// leads, 503 while it stands by, the answer following the server's state.
TEST(MetricsEndpoint, LeaderAnswersWhetherTheServerLeads)
{
    metrics::Recorder recorder;
    // This endpoint is never given a leader query, and then /leader answers 200.
    metrics::TMetricsHttp alone;
    ASSERT_TRUE(alone.Start("127.0.0.1", 0, recorder));
    EXPECT_EQ(HttpRequest("127.0.0.1", alone.Port(), "GET", "/leader").status, 200) << "without a lock it always leads";

    // Atomic because the query is answered while this thread is blocked waiting for the reply, so
    // it runs on another thread. Declared before `http`, it also outlives the server that reads
    // it.
    std::atomic<bool> leads{false};
    metrics::TMetricsHttp http;
    http.SetLeaderQuery([&leads] { return leads.load(); });
    ASSERT_TRUE(http.Start("127.0.0.1", 0, recorder));
    HttpAnswer a = HttpRequest("127.0.0.1", http.Port(), "GET", "/leader");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "standby\n");
    leads = true;
    a = HttpRequest("127.0.0.1", http.Port(), "GET", "/leader");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "leader\n");
    EXPECT_TRUE(HttpRequest("127.0.0.1", http.Port(), "HEAD", "/leader").body.empty());
    EXPECT_EQ(HttpRequest("127.0.0.1", http.Port(), "POST", "/leader").status, 405);
    // /leader follows the same rules as /metrics: no body for HEAD, 405 for another method, 404
    // for a trailing slash.
    EXPECT_EQ(HttpRequest("127.0.0.1", http.Port(), "GET", "/leader/").status, 404);
    EXPECT_EQ(HttpRequest("127.0.0.1", http.Port(), "GET", "/metrics").status, 200);
}

TEST(MetricsEndpoint, ListensOnlyOnAGivenAddressAndAFreePort)
{
    metrics::Recorder recorder;
    // Only complete numeric addresses pass, IPv4 or IPv6. A host name, an empty string, an added
    // port, a shortened form or a trailing blank is refused, and Start below refuses the name too.
    const struct {
        const char* address;
        bool valid;
    } cases[] = {{"127.0.0.1", true}, {"::1", true},           {"0.0.0.0", true}, {"localhost", false},
                 {"", false},         {"127.0.0.1:80", false}, {"1.2.3", false},  {"127.0.0.1 ", false}};
    for (const auto& c : cases)
        EXPECT_EQ(metrics::ValidListenAddress(c.address), c.valid) << c.address;

    metrics::TMetricsHttp bad;
    EXPECT_FALSE(bad.Start("localhost", 0, recorder));
    EXPECT_FALSE(bad.Running());

    metrics::TMetricsHttp first;
    ASSERT_TRUE(first.Start("127.0.0.1", 0, recorder));
    // Asks for the exact port the first endpoint holds, so Start has to report the failed bind
    // instead of sharing the port.
    metrics::TMetricsHttp second;
    EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), recorder)) << "a port in use was taken twice";
    // The first one serves on regardless.
    EXPECT_EQ(HttpRequest("127.0.0.1", first.Port(), "GET", "/metrics").status, 200);

    metrics::TMetricsHttp v6;
    ASSERT_TRUE(v6.Start("::1", 0, recorder));
    EXPECT_EQ(HttpRequest("::1", v6.Port(), "GET", "/metrics").status, 200);
    // Read before Stop, so the last request does not depend on what a stopped endpoint reports as
    // its port. Status 0 is what HttpRequest returns when it gets no HTTP reply.
    const int port = first.Port();
    first.Stop();
    EXPECT_EQ(HttpRequest("127.0.0.1", port, "GET", "/metrics").status, 0);
}

namespace {
// The status line of the reply, and the reply whole in *all.
std::string StatusLine(int port, const std::string& request, std::string* all = nullptr)
{
    const std::string reply = HttpExchange("127.0.0.1", port, request);
    if (all)
        *all = reply;
    // If there is no line end, find gives npos and the whole reply is returned; an empty reply
    // thus equals none of the expected status lines.
    return reply.substr(0, reply.find("\r\n"));
}

// Seconds until the server closed fd (-1: not within limit), and what it sent.
double SecondsUntilClosed(int fd, double limit, std::string* sent = nullptr)
{
    // Time runs from this call, not from the connect, so a close that happened earlier is reported
    // as nearly 0.
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    char buf[4096];
    while (since() < limit) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 50 ms so that the limit is looked at again even when the peer stays
        // silent; the limit can be overrun by about one slice.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        // 0 means the peer closed in an orderly way, a negative value an error such as a reset;
        // both count as closed.
        if (got <= 0)
            return since();
        if (sent)
            sent->append(buf, static_cast<size_t>(got));
    }
    return -1;
}
} // namespace

// Every request as bytes on the wire, and the status line it gets: only GET
// and HEAD of /metrics itself are served, every other method is 405 with
// Allow, nothing is decoded or normalised, an absolute-form target is served.
TEST(MetricsEndpoint, AnswersEachRequestFormWithItsStatus)
{
    metrics::Recorder recorder;
    recorder.Publish();
    metrics::TMetricsHttp http;
    ASSERT_TRUE(http.Start("127.0.0.1", 0, recorder));
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string ok = "HTTP/1.1 200 OK", notFound = "HTTP/1.1 404 Not Found",
                      notAllowed = "HTTP/1.1 405 Method Not Allowed", bad = "HTTP/1.1 400 Bad Request";
    // Some neighbouring rows differ in one point. HTTP/1.0 may leave out Host while HTTP/1.1
    // without it, or with two, is 400. Lines ending in a bare LF are accepted. A query is ignored,
    // but "#" or "%00" belongs to the path and gives 404. An absolute target without a path is
    // 404, one without a host is 400. An unknown method is 405 even on a path that does not exist,
    // and lower-case "get" counts as unknown.
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\n" + host + "\r\n", ok},
        {"GET /metrics HTTP/1.0\r\n\r\n", ok},
        {"GET /metrics?x=1 HTTP/1.1\r\n" + host + "\r\n", ok},
        {"GET /metrics HTTP/1.1\nHost: a\n\n", ok},
        {"GET /metrics HTTP/1.1\r\n" + host + "Accept: text/plain\r\nUser-Agent: Prometheus/2.45\r\n\r\n", ok},
        {"GET http://127.0.0.1:9464/metrics HTTP/1.1\r\nHost: 127.0.0.1:9464\r\n\r\n", ok},
        {"GET HTTPS://example/metrics?q HTTP/1.1\r\n" + host + "\r\n", ok},
        {"GET http://example HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET http://example/ HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET http:///metrics HTTP/1.1\r\n" + host + "\r\n", bad},
        {"GET ftp://example/metrics HTTP/1.1\r\n" + host + "\r\n", bad},
        {"GET * HTTP/1.1\r\n" + host + "\r\n", bad},
        {"GET //metrics HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET /metrics%00 HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET /metrics/../metrics HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET /./metrics HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET /%6detrics HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET /METRICS HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"GET /metrics# HTTP/1.1\r\n" + host + "\r\n", notFound},
        {"TRACE /metrics HTTP/1.1\r\n" + host + "\r\n", notAllowed},
        {"TRACE / HTTP/1.1\r\n" + host + "\r\n", notAllowed},
        {"OPTIONS * HTTP/1.1\r\n" + host + "\r\n", notAllowed},
        {"CONNECT 127.0.0.1:80 HTTP/1.1\r\n" + host + "\r\n", notAllowed},
        {"POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", notAllowed},
        {"get /metrics HTTP/1.1\r\n" + host + "\r\n", notAllowed},
        {"GET /metrics HTTP/1.1\r\n\r\n", bad},
        {"GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", bad},
        {"GET /metrics HTTP/1.1\r\nHost : a\r\n\r\n", bad},
        {"GET /metrics HTTP/1.1\r\n" + host + " folded\r\n\r\n", bad},
        {"GET /metrics HTTP/1.1\r\n" + host + "X: a\x01b\r\n\r\n", bad},
        {"GET /met\x01rics HTTP/1.1\r\n" + host + "\r\n", bad},
        {"GET /m\xc3\xa9trics HTTP/1.1\r\n" + host + "\r\n", bad},
        {"GET  /metrics HTTP/1.1\r\n" + host + "\r\n", bad},
        {"GET /metrics\r\n\r\n", bad},
        {"GET /metrics HTTP/1.10\r\n" + host + "\r\n", bad},
        {"GET /metrics HTTP/2.0\r\n" + host + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"\r\n\r\n", bad},
        {"GET /metrics HTTP/1.1\r\n" + host + "X: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    std::string got;
    for (const auto& c : cases) {
        // Only the first 80 characters go into the message, because one request carries a header
        // of 9000 bytes.
        EXPECT_EQ(StatusLine(http.Port(), c.request, &got), c.status) << c.request.substr(0, 80);
        const bool served = c.status == ok;
        // Looks for the blank line followed directly by the first line of the figures. Comparing
        // with `served` checks both directions: 200 has them, every other status must not.
        EXPECT_EQ(got.find("\r\n\r\n# HELP velto_") != std::string::npos, served) << c.request.substr(0, 80);
        // Likewise in both directions: Allow comes with 405 and with no other status in the table.
        EXPECT_EQ(got.find("\r\nAllow: GET, HEAD\r\n") != std::string::npos, c.status == notAllowed)
            << c.request.substr(0, 80);
        EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << c.request.substr(0, 80);
    }

    // HEAD: the headers of GET, Content-Length of its body, and no body.
    std::string get, head;
    ASSERT_EQ(StatusLine(http.Port(), "GET /metrics HTTP/1.1\r\n" + host + "\r\n", &get), ok);
    ASSERT_EQ(StatusLine(http.Port(), "HEAD /metrics HTTP/1.1\r\n" + host + "\r\n", &head), ok);
    // The offset of the body, past the four bytes of the blank line; what remains of the GET reply
    // is the length that HEAD has to announce.
    const size_t body = get.find("\r\n\r\n") + 4;
    // The HEAD reply must end right at the blank line.
    EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(get.size() - body) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(get.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
}

// A client that does not finish its request in time is told 408 and closed;
// one address holds a few connections, the endpoint a bounded number, and a
// new connection always gets in by closing the oldest.
TEST(MetricsEndpoint, SlowClientsAreCutAndConnectionsBounded)
{
    metrics::Recorder recorder;
    metrics::HttpLimits limits;
    // Short enough to wait for in a test; the two connection limits are small so that a handful of
    // sockets reaches them.
    limits.headMs = 300;
    limits.perAddress = 2;
    limits.total = 3;
    metrics::TMetricsHttp http;
    ASSERT_TRUE(http.Start("127.0.0.1", 0, recorder, limits));

    // One client sends nothing at all, the other stops in the middle of a header name; both must
    // run into the same time limit.
    for (const std::string start : {"", "GET /metrics HTTP/1.1\r\nHo"}) {
        const int fd = TcpConnect("127.0.0.1", http.Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
        std::string sent;
        const double closed = SecondsUntilClosed(fd, 3, &sent);
        ::close(fd);
        // Lower than the configured 0.3 s because the measurement starts after connect and send,
        // when the server's time may already be running.
        EXPECT_GE(closed, 0.2) << start;
        EXPECT_LE(closed, 1.0) << start;
        EXPECT_EQ(sent.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << sent;
    }

    // With 10 s for the request head, none of the connections below times out during the test, so
    // any close must come from the connection limits.
    metrics::HttpLimits patient = limits;
    patient.headMs = 10000;
    // Start on the running endpoint applies the new limits. The port may change with it, which is
    // why openFrom asks for Port() on each call.
    ASSERT_TRUE(http.Start("127.0.0.1", 0, recorder, patient));
    // Binds to different loopback addresses so that one machine looks like several clients to the
    // per-address limit.
    auto openFrom = [&](const char* source) {
        const int fd = TcpConnect("127.0.0.1", http.Port(), source);
        EXPECT_GE(fd, 0) << source;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // accepted in this order
        return fd;
    };
    // A "still open" answer costs the full half second, so the checks below take a few seconds
    // together, well within the 10 s.
    auto isClosed = [](int fd) { return SecondsUntilClosed(fd, 0.5) >= 0; };
    const int a = openFrom("127.0.0.2"), b = openFrom("127.0.0.2"), c = openFrom("127.0.0.2");
    EXPECT_TRUE(isClosed(a)) << "a third connection of one address left the first open";
    // d comes from another address and is the third in total, which is just allowed, so nobody is
    // closed.
    const int d = openFrom("127.0.0.3");
    EXPECT_FALSE(isClosed(b));
    EXPECT_FALSE(isClosed(c));
    EXPECT_FALSE(isClosed(d));
    // e would be the fourth, so b, now the oldest, has to go; c, d and e remain.
    const int e = openFrom("127.0.0.4");
    EXPECT_TRUE(isClosed(b)) << "the oldest made no room";
    // This request needs a place as well and gets it by closing c, which the next check confirms.
    EXPECT_EQ(HttpRequest("127.0.0.1", http.Port(), "GET", "/metrics").status, 200);
    EXPECT_TRUE(isClosed(c));
    EXPECT_FALSE(isClosed(d));
    EXPECT_FALSE(isClosed(e));
    // The server closing its end does not release these descriptors, so a, b and c are closed here
    // too.
    for (const int fd : {a, b, c, d, e})
        ::close(fd);
}
