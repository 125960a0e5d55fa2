// Live figures of the exchange: counters and histograms kept by the network
// thread in plain memory, and a copy of them published once a second for the
// thread that serves them over HTTP.
//
// The hot path takes no lock and writes no shared cache line: the counting
// calls below write the figures of the recorder bound to the calling thread
// (Recorder::BindToThisThread), and do nothing on a thread without one (the
// start-up's database connect, tests that run no recorder). Only the
// network thread binds one, so every figure has one writer. Publish copies
// them under a mutex once a second; readers take that copy and never see the
// live ones.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace metrics {

enum Counter : int {
    kConnectionsOpened,
    kConnectionsClosed,
    kLogins,
    kLoginFailures,
    kPublications,
    kAcceptances,
    kReturns,  // the acceptor gave a taken order back
    kRefusals, // the publisher's customer refused the order
    kRecalls,  // the publisher took its free order back
    kExpiries, // free orders withdrawn for their age
    kMessages, // text messages sent on between services
    kDbReconnects,
    // Connections closed (or refused) by a limit, one counter per limit.
    kClosedIdle,
    kClosedNoLogin,
    kClosedReceiveLimit,
    kClosedSendLimit,
    kRefusedPerPeer,
    kClosedMemoryBudget,       // the largest holder past the budget of all connections
    kRefusedSessionsPerClient, // a login past the client's sessions
    kCounterCount
};

enum Gauge : int {
    kConnectionsLoggedIn,
    kOutputQueuedBytes,    // unsent output of all connections
    kOutputQueuedMaxBytes, // the largest of one connection
    kClientMemoryBytes,    // unread input and unsent output of all connections (their budget's ledger)
    kClientMemoryBudgetBytes,
    kDbUp,
    kGaugeCount
};

// Upper bounds (seconds) of the histogram buckets; the last bucket is +Inf.
inline constexpr std::array<double, 16> kBucketBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                         0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};

struct Histogram {
    std::array<uint64_t, kBucketBounds.size() + 1> buckets{}; // not cumulative; the last is above every bound
    uint64_t count = 0;
    double sum = 0;

    void Observe(double seconds)
    {
        size_t i = 0;
        while (i < kBucketBounds.size() && seconds > kBucketBounds[i])
            ++i;
        ++buckets[i];
        ++count;
        sum += seconds;
    }
};

// Command codes 0 to 15 have their own histogram; any other is counted as "other".
inline constexpr int kCommandCodes = 16;

struct Figures {
    std::array<uint64_t, kCounterCount> counters{};
    std::array<int64_t, kGaugeCount> gauges{};
    // Handling time of each command, by its code (the last: other codes).
    std::array<Histogram, kCommandCodes + 1> commands{};
    Histogram dbRoundTrips;
    double dbDownSeconds = 0;
    // Steady seconds of the publication (for the age of a snapshot).
    int64_t publishedAt = 0;
};

class Recorder {
public:
    // Counting calls on this thread go to this recorder from now on.
    void BindToThisThread();
    // Stops counting on this thread (when it bound this recorder).
    void UnbindFromThisThread();
    // The live figures; only for the thread bound to the recorder.
    Figures& Live() { return live_; }
    // Copies the live figures for readers (the bound thread, once a second).
    void Publish();
    // The last published copy; any thread. Never null.
    std::shared_ptr<const Figures> Snapshot() const;

private:
    Figures live_;
    mutable std::mutex lock_;
    std::shared_ptr<const Figures> published_ = std::make_shared<Figures>();
};

// The figures of the recorder bound to the calling thread, or null.
Figures* Current();

inline void Count(Counter counter, uint64_t n = 1)
{
    if (Figures* f = Current())
        f->counters[counter] += n;
}

// A command that is finished after its handler returned (its answer waits
// for the database): its code and start, recorded by Finish.
struct LaterCommand {
    int32_t code = -1;
    std::chrono::steady_clock::time_point start{};
    bool timed = false;
    void Finish() const;
};

// Times one command from construction to destruction, under the code it has
// then (the code is read from the request while the timer runs), unless the
// command goes on later (ContinueLater).
class CommandTimer {
public:
    explicit CommandTimer(const int32_t& code);
    ~CommandTimer();
    CommandTimer(const CommandTimer&) = delete;
    CommandTimer& operator=(const CommandTimer&) = delete;

    // The command this thread is handling now: its timing, for its finish to
    // record, and from then on this timer records nothing. Outside a timed
    // command the result is not timed.
    static LaterCommand ContinueLater();

private:
    const int32_t& code_;
    Figures* figures_;
    std::chrono::steady_clock::time_point start_{};
    CommandTimer* outer_ = nullptr;
};

// Times one database round trip, from construction to destruction.
class DbTimer {
public:
    DbTimer() : figures_(Current())
    {
        if (figures_)
            start_ = std::chrono::steady_clock::now();
    }
    ~DbTimer();
    DbTimer(const DbTimer&) = delete;
    DbTimer& operator=(const DbTimer&) = delete;

private:
    Figures* figures_;
    std::chrono::steady_clock::time_point start_{};
};

} // namespace metrics
