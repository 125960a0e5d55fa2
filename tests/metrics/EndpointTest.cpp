// The HTTP endpoint in-process: what it serves is the published copy of the
// figures, in a format a scraper reads back, and nothing but GET /metrics.
#include <gtest/gtest.h>

#include <cmath>

#include "Scrape.h"
#include "metrics/Metrics.h"
#include "metrics/MetricsHttp.h"

namespace {

void TimeCommand(int32_t codeRead)
{
    // Declared before the timer and so destroyed after it: the timer can still read the code when
    // the scope ends. A timer that took the value at its construction would file each command
    // under -1.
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
        const size_t bucket = series.find("_bucket{"), le = series.find("le=\"");
        if (bucket == std::string::npos || le == std::string::npos)
            continue;
        // Skips the 8 characters of "_bucket{" and stops before le=, which leaves code="3", with
        // its comma. The comma is dropped and the braces are put back, giving {code="3"}; a
        // histogram with no other label gives an empty text.
        std::string labels = series.substr(bucket + 8, le - bucket - 8);
        if (!labels.empty())
            labels = "{" + labels.substr(0, labels.size() - 1) + "}";
        // Takes off the 4 characters of le=" in front and the closing quote and brace behind:
        // le="10"} is 8 long, and 8 - 6 leaves the two of 10.
        const std::string bound = series.substr(le + 4, series.size() - le - 6);
        // Infinity sorts after each finite bound, so the +Inf bucket is the last one the loop
        // below visits.
        groups[series.substr(0, bucket) + labels][bound == "+Inf" ? INFINITY : std::stod(bound)] = value;
    }
    // Without this a scrape holding no histogram would pass unchecked.
    ASSERT_FALSE(groups.empty());
    for (const auto& [group, buckets] : groups) {
        double previous = 0;
        for (const auto& [bound, value] : buckets) {
            EXPECT_GE(value, previous) << group << " le=" << bound;
            previous = value;
        }
        const size_t brace = group.find('{');
        // The suffix goes between name and labels: name{code="3"} becomes name_count{code="3"}.
        const std::string count = brace == std::string::npos ? group + "_count"
                                                             : group.substr(0, brace) + "_count" + group.substr(brace);
        // After the loop this is the value of the largest bound. A missing count series gives
        // nullopt, which equals no number, so it fails too.
        EXPECT_EQ(Sample(samples, count), previous) << group;
    }
}

} // namespace

TEST(MetricsEndpoint, ServesThePublishedCopyInTheTextFormat)
{
    metrics::Recorder recorder;
    // Count and the timers take no recorder; they write to the one bound to the calling thread.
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
    { const metrics::DbTimer trip; }
    recorder.Publish();
    // Counted after the publication: readers see it only with the next one.
    metrics::Count(metrics::kLogins);
    recorder.UnbindFromThisThread();
    metrics::Count(metrics::kLogins); // not bound: goes nowhere

    metrics::TMetricsHttp http;
    // Port 0 lets the system choose a free port, which Port() then tells.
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
    // Worked out from two counters: 5 opened less 2 closed.
    EXPECT_EQ(Sample(samples, "velto_connections_open"), 3);
    EXPECT_EQ(Sample(samples, "velto_connections_closed_by_limit_total{limit=\"idle\"}"), 1);
    EXPECT_EQ(Sample(samples, "velto_connections_closed_by_limit_total{limit=\"send_buffer\"}"), 0);
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"3\"}"), 2);
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"14\"}"), 1);
    // A command that never ran is still exposed, with 0, so its series does not appear only at
    // first use.
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"1\"}"), 0);
    // The unknown code 77 and the missing code -1 share this one label.
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_count{code=\"other\"}"), 2);
    EXPECT_EQ(Sample(samples, "velto_db_round_trip_seconds_count"), 1);
    // A command takes far less than 10 s: it lies in a bounded bucket.
    EXPECT_EQ(Sample(samples, "velto_command_duration_seconds_bucket{code=\"3\",le=\"10\"}"), 2);
    const auto age = Sample(samples, "velto_snapshot_age_seconds");
    ASSERT_TRUE(age);
    // The age is -1 until something is published, so a value from 0 up also shows that the
    // publication was seen.
    EXPECT_GE(*age, 0);
    EXPECT_LE(*age, 5);
    ExpectHistogramsConsistent(samples);

    // The second publication brings in the login counted after the first one, 3 + 1 = 4. The login
    // counted while unbound stays out, otherwise this would be 5.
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
    EXPECT_EQ(Sample(samples, "velto_snapshot_age_seconds"), -1) << fault;

    // The path must match exactly: a slash or a letter more is a 404. The right path with a method
    // that does not read is a 405.
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/", 404},          {"GET", "/metrics/", 404},      {"GET", "/metricsx", 404},
        {"GET", "/index.html", 404}, {"GET", "/../../etc/passwd", 404}, {"POST", "/metrics", 405},
        {"PUT", "/metrics", 405},    {"DELETE", "/metrics", 405},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = HttpRequest("127.0.0.1", http.Port(), c.method, c.path);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
        // A refusal must not carry figures in its body either.
        EXPECT_EQ(a.body.find("velto_"), std::string::npos) << c.method << " " << c.path;
    }
    // HEAD succeeds as GET does, but without a body.
    const HttpAnswer head = HttpRequest("127.0.0.1", http.Port(), "HEAD", "/metrics");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

TEST(MetricsEndpoint, ListensOnlyOnAGivenAddressAndAFreePort)
{
    metrics::Recorder recorder;
    // Only a complete numeric address is valid. A host name, a port behind the address, three
    // parts instead of four or a trailing blank are each refused.
    const struct {
        const char* address;
        bool valid;
    } cases[] = {{"127.0.0.1", true}, {"::1", true},           {"0.0.0.0", true}, {"localhost", false},
                 {"", false},          {"127.0.0.1:80", false}, {"1.2.3", false},  {"127.0.0.1 ", false}};
    for (const auto& c : cases)
        EXPECT_EQ(metrics::ValidListenAddress(c.address), c.valid) << c.address;

    metrics::TMetricsHttp bad;
    // A refused address must leave the server stopped, not half started.
    EXPECT_FALSE(bad.Start("localhost", 0, recorder));
    EXPECT_FALSE(bad.Running());

    metrics::TMetricsHttp first;
    ASSERT_TRUE(first.Start("127.0.0.1", 0, recorder));
    metrics::TMetricsHttp second;
    EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), recorder)) << "a port in use was taken twice";
    // The first one serves on regardless.
    EXPECT_EQ(HttpRequest("127.0.0.1", first.Port(), "GET", "/metrics").status, 200);

    metrics::TMetricsHttp v6;
    // A machine without IPv6 loopback cannot listen on ::1, so a failed start here skips the check
    // and does not fail the test.
    if (v6.Start("::1", 0, recorder)) {
        EXPECT_EQ(HttpRequest("::1", v6.Port(), "GET", "/metrics").status, 200);
    }
    // Read while the server still runs, because the last request needs the number after Stop. Its
    // status 0 is what HttpRequest gives when it gets no answer.
    const int port = first.Port();
    first.Stop();
    EXPECT_EQ(HttpRequest("127.0.0.1", port, "GET", "/metrics").status, 0);
}
