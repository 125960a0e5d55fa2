// How many times each kind of statement is tried, and what follows a failed
// attempt: a log line, a reconnect, both or neither.
#pragma once

#include <functional>

#include "store/DbConnection.h"

struct RetryPolicy {
    int attempts;
    FailureLog log; // how each failed attempt is logged
    bool reconnect; // reconnect after each failed attempt
};

namespace Retry {
inline constexpr RetryPolicy InsertOrder{10, FailureLog::Standard, true};
inline constexpr RetryPolicy AcceptOrder{10, FailureLog::Standard, true};
inline constexpr RetryPolicy NextOrderId{10, FailureLog::Quiet, true};
inline constexpr RetryPolicy SelectOrders{10, FailureLog::Quiet, true};
inline constexpr RetryPolicy ReturnUpdate{1, FailureLog::Standard, true};
inline constexpr RetryPolicy SetCarInfo{1, FailureLog::Standard, true};
inline constexpr RetryPolicy SetPriceStatus{1, FailureLog::Standard, false};
inline constexpr RetryPolicy InsertOrderLog{1, FailureLog::Standard, false};
inline constexpr RetryPolicy ReferenceLoad{1, FailureLog::Standard, false};
inline constexpr RetryPolicy LoadRelations{1, FailureLog::Quiet, false};
inline constexpr RetryPolicy WriteConnected{1, FailureLog::WithStatement, false};
// Seconds between the end of one connect attempt and the next one the loop's
// housekeeping starts (StepReconnect); the expiry statement retries on later
// passes instead of attempts of its own.
inline constexpr int ReconnectPause = 5;
} // namespace Retry

// What one attempt came to.
enum class Attempt {
    Done,   // success: stop
    Failed, // failure: try again if the policy allows
    Final,  // failure that another attempt would only repeat: stop
};

// Runs attempt up to policy.attempts times, reconnecting after each failure
// when the policy says so. The attempt gets the log mode for its statements.
// True when an attempt was Done. All attempts and reconnects together wait at
// most one statement deadline plus one connect; once the database is down
// (a deadline passed) nothing is tried again.
bool RunWithRetry(TDbConnection& db, const RetryPolicy& policy, const std::function<Attempt(FailureLog)>& attempt);
