// Deadline waits: every wait of the database layer (a statement, a pipeline,
// a connect) is given DBTimeout seconds, and a cap may bring every deadline
// closer for a while (the retry table bounds its retries with it).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

struct pg_conn;

class TDbWaits {
public:
    using Clock = std::chrono::steady_clock;

    // Seconds each wait may take (default 5; less than 1 counts as 1).
    void SetTimeout(int seconds) { timeout_ = seconds > 0 ? seconds : 1; }
    int Timeout() const { return timeout_; }

    // The deadline of a wait starting now (the cap may bring it closer).
    Clock::time_point Deadline() const;
    // A connect may take one timeout per listed host; capped unless told not to.
    Clock::time_point ConnectDeadline(Clock::time_point now, size_t hosts, bool capped = true) const;

    // No wait lasts past this point until the cap is lifted. Caps only
    // tighten: a nested one never extends an outer one.
    std::optional<Clock::time_point> CapWaits(Clock::time_point until);
    void RestoreCap(std::optional<Clock::time_point> previous) { cap_ = previous; }

private:
    int timeout_ = 5;
    std::optional<Clock::time_point> cap_;
};

// Milliseconds to the deadline for poll(), rounded up; 0 once it passed.
long long MillisecondsLeft(TDbWaits::Clock::time_point deadline);

// Waits until libpq can hand over the next result without blocking; false
// when the deadline passed first. Results already read are handed over
// without asking the socket again.
bool AwaitResult(pg_conn* conn, TDbWaits::Clock::time_point deadline);
