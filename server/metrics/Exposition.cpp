/*
 * Turns one copy of the figures into a Prometheus text page. FormatFigures appends family after
 * family to a single string through Writer, then moves that string out as the result. Two tables
 * pair counters with their exported names or limit labels, and a loop over each writes its
 * samples. No lock is taken here, so the caller must pass figures that no other thread is writing,
 * such as a published snapshot.
 */
#include "metrics/Exposition.h"

#include <cstdio>

namespace metrics {
namespace {

// Up to ten significant digits without trailing zeros: 0.00025 stays 0.00025 and 10.0 becomes 10,
// which keeps the bucket labels short and the same on each call.
std::string Number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

class Writer {
public:
    // Must come once per name, before the samples of that name. The help text goes out unescaped,
    // so it must hold no line break or backslash.
    void Family(const char* name, const char* type, const char* help)
    {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // The labels arrive ready formatted and without braces, as in code="3"; an empty string leaves
    // the braces out. Quotes inside a label value would have to be escaped by the caller.
    void Sample(const std::string& name, const std::string& labels, const std::string& value)
    {
        out_ += name;
        if (!labels.empty())
            out_ += '{' + labels + '}';
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }
    void One(const char* name, const char* type, const char* help, const std::string& value)
    {
        Family(name, type, help);
        Sample(name, "", value);
    }
    // Buckets are cumulative in the format; ours are kept per bucket.
    void Buckets(const std::string& name, const std::string& label, const Histogram& h)
    {
        // The comma belongs to the prefix, so that le stands alone when the histogram has no label
        // of its own.
        const std::string prefix = label.empty() ? "" : label + ",";
        // Per-bucket counts of 2, 3 and 0 are written as 2, 5 and 5.
        uint64_t running = 0;
        for (size_t i = 0; i < kBucketBounds.size(); ++i) {
            running += h.buckets[i];
            Sample(name + "_bucket", prefix + "le=\"" + Number(kBucketBounds[i]) + "\"", std::to_string(running));
        }
        // The loop leaves out the last bucket, which lies above every bound. The total count
        // stands in for it, because Observe raises one bucket and the count together, so +Inf and
        // _count agree.
        Sample(name + "_bucket", prefix + "le=\"+Inf\"", std::to_string(h.count));
        Sample(name + "_sum", label, Number(h.sum));
        Sample(name + "_count", label, std::to_string(h.count));
    }
    // Moves the text out, so this is the last call on a writer.
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

struct CounterText {
    Counter id;
    const char* name;
    const char* help;
};

// The id indexes Figures::counters, and the rows are written in this order. A counter added to the
// enum does not reach the page until it has a row here or in kLimits; kConnectionsClosed has
// neither and shows only in the number of open connections.
constexpr CounterText kCounters[] = {
    {kConnectionsOpened, "velto_connections_opened_total", "Client connections accepted."},
    {kLogins, "velto_logins_total", "Successful logins."},
    {kLoginFailures, "velto_login_failures_total", "Refused logins (unknown login, wrong digest, throttled)."},
    {kPublications, "velto_orders_published_total", "Orders published (command 1 stored)."},
    {kAcceptances, "velto_orders_accepted_total", "Orders taken (command 3 stored)."},
    {kReturns, "velto_orders_returned_total", "Taken orders given back by their acceptor (command 7)."},
    {kRefusals, "velto_orders_refused_total", "Orders the publisher's customer refused (command 14)."},
    {kRecalls, "velto_orders_recalled_total", "Free orders taken back by their publisher (command 6)."},
    {kExpiries, "velto_orders_expired_total", "Free orders withdrawn for their age."},
    {kMessages, "velto_messages_total", "Text messages passed on (commands 13 and 15)."},
    {kDbReconnects, "velto_db_reconnects_total", "Successful reconnects to the database after it was lost."},
};

struct LimitText {
    Counter id;
    const char* limit;
};

// These counters share one metric name and differ only in the limit label.
constexpr LimitText kLimits[] = {
    {kClosedIdle, "idle"},
    {kClosedNoLogin, "login_time"},
    {kClosedReceiveLimit, "receive_buffer"},
    {kClosedSendLimit, "send_buffer"},
    {kRefusedPerPeer, "unlogged_per_address"},
    {kClosedMemoryBudget, "client_memory"},
    {kRefusedSessionsPerClient, "sessions_per_client"},
};

} // namespace

std::string FormatFigures(const Figures& f, int64_t nowSteadySeconds)
{
    Writer w;
    // Both totals are made signed before the subtraction, so the difference is taken as a signed
    // number: 12 opened and 9 closed give 3.
    const int64_t open = static_cast<int64_t>(f.counters[kConnectionsOpened]) -
                         static_cast<int64_t>(f.counters[kConnectionsClosed]);
    w.One("velto_connections_open", "gauge", "Client connections open now.", std::to_string(open));
    w.One("velto_connections_logged_in", "gauge", "Client connections logged in now.",
          std::to_string(f.gauges[kConnectionsLoggedIn]));
    for (const CounterText& c : kCounters)
        w.One(c.name, "counter", c.help, std::to_string(f.counters[c.id]));

    // The family is announced once, outside the loop; calling One for each limit would repeat the
    // HELP and TYPE lines for the same name.
    w.Family("velto_connections_closed_by_limit_total", "counter",
             "Connections closed, or refused at accept, by a limit.");
    for (const LimitText& l : kLimits)
        w.Sample("velto_connections_closed_by_limit_total", std::string("limit=\"") + l.limit + "\"",
                 std::to_string(f.counters[l.id]));

    w.One("velto_output_queued_bytes", "gauge", "Output of all connections waiting to be sent.",
          std::to_string(f.gauges[kOutputQueuedBytes]));
    w.One("velto_output_queued_max_bytes", "gauge", "Output waiting to be sent on the most backed-up connection.",
          std::to_string(f.gauges[kOutputQueuedMaxBytes]));
    w.One("velto_client_memory_bytes", "gauge", "Unread input and unsent output that all connections hold.",
          std::to_string(f.gauges[kClientMemoryBytes]));
    w.One("velto_client_memory_budget_bytes", "gauge",
          "What all connections may hold together; past it the largest holders are closed.",
          std::to_string(f.gauges[kClientMemoryBudgetBytes]));

    w.Family("velto_command_duration_seconds", "histogram",
             "Handling time of each received command by its code, reply included; the count is the commands handled.");
    // The bound is inclusive because the array has one histogram more than there are codes: 0 to
    // 15 are labelled with their number, index 16 with "other".
    for (int code = 0; code <= kCommandCodes; ++code) {
        const std::string label = "code=\"" + (code < kCommandCodes ? std::to_string(code) : std::string("other")) +
                                  "\"";
        w.Buckets("velto_command_duration_seconds", label, f.commands[code]);
    }

    w.Family("velto_db_round_trip_seconds", "histogram", "Time of each database round trip of the network thread.");
    w.Buckets("velto_db_round_trip_seconds", "", f.dbRoundTrips);
    w.One("velto_db_up", "gauge", "1 while the database connection is up.", std::to_string(f.gauges[kDbUp]));
    w.One("velto_db_down_seconds_total", "counter", "Seconds the database was down while the exchange served.",
          Number(f.dbDownSeconds));
    // A publishedAt of 0 means nothing was published yet and gives -1. Otherwise both values must
    // be seconds of the same steady clock: now 1000 and published 997 give an age of 3.
    const int64_t age = f.publishedAt > 0 ? nowSteadySeconds - f.publishedAt : -1;
    w.One("velto_snapshot_age_seconds", "gauge",
          "Seconds since the network thread last published these figures (-1: never; it does once a second).",
          std::to_string(age));
    return w.Take();
}

} // namespace metrics
