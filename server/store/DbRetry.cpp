#include "store/DbRetry.h"

#include <chrono>

bool RunWithRetry(TDbConnection& db, const RetryPolicy& policy, const std::function<Attempt(FailureLog)>& attempt)
{
    // One statement and one connect: beyond that a retry only holds the loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2 * db.Timeout());
    const auto previous = db.CapWaits(until);
    bool done = false;
    for (int i = 0; i < policy.attempts; ++i) {
        Attempt a = attempt(policy.log);
        if (a == Attempt::Done) {
            done = true;
            break;
        }
        // A deterministic failure would repeat on a fresh connection too.
        if (a == Attempt::Final || db.IsDown() || std::chrono::steady_clock::now() >= until)
            break;
        if (policy.reconnect)
            db.RecoverConnection();
    }
    db.RestoreCap(previous);
    return done;
}
