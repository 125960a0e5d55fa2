#include "store/DbRetry.h"

bool RunWithRetry(TDbConnection& db, const RetryPolicy& policy,
                  const std::function<Attempt(FailureLog)>& attempt)
{
    for (int i = 0; i < policy.attempts; ++i) {
        Attempt a = attempt(policy.log);
        if (a == Attempt::Done)
            return true;
        // A deterministic failure would repeat on a fresh connection too.
        if (a == Attempt::Final)
            return false;
        if (policy.reconnect)
            db.ReconnectDB();
    }
    return false;
}
