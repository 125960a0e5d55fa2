// The figures' gauges and their publication, once a second on the network
// thread: the counters themselves are counted where things happen.
#include "exchange/VeltoServer.h"

#include <algorithm>
#include <chrono>

#include "metrics/Metrics.h"
#include "store/DbConnection.h"

namespace {
constexpr int64_t kPublishEveryMs = 1000;

// The steady clock does not jump when the system time is set, so the intervals measured with it
// stay true.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void TVeltoServer::PublishMetrics()
{
    if (!metrics_)
        return;
    const int64_t nowMs = SteadyMs();
    // INT64_MIN means nothing was published yet. It must be tested first, because subtracting it
    // from the current time would overflow.
    if (metricsPublishedMs_ != INT64_MIN && nowMs - metricsPublishedMs_ < kPublishEveryMs)
        return;
    metricsPublishedMs_ = nowMs;
    metrics::Figures& live = metrics_->Live();

    const bool up = db_.IsConnected() && !db_.IsDown();
    // The whole interval since the last check is charged as down time if the database is down now:
    // checks at 1000 and 3500 ms add 2.5 s.
    if (!up && dbCheckedMs_ != INT64_MIN)
        live.dbDownSeconds += static_cast<double>(nowMs - dbCheckedMs_) / 1000.0;
    // Moved on while the database is up as well, so an outage is charged from the last check
    // before it was noticed and not from the outage before.
    dbCheckedMs_ = nowMs;
    live.gauges[metrics::kDbUp] = up ? 1 : 0;

    int64_t loggedIn = 0, queued = 0, queuedMax = 0;
    for (const auto& [socket, session] : SessionMap) {
        const ProtocolSession* protocol = ProtocolOf(session);
        loggedIn += protocol && protocol->LoggedIn ? 1 : 0;
        const SocketRecord* record = FindRecord(socket);
        // Output may wait in three places for one connection; a socket without a record adds
        // nothing for the first.
        const int64_t bytes = static_cast<int64_t>((record ? record->PendingSendBytes() : 0) +
                                                   session.QueuedOutput.Bytes() + session.PendingPushBytes());
        queued += bytes;
        queuedMax = std::max(queuedMax, bytes);
    }
    live.gauges[metrics::kConnectionsLoggedIn] = loggedIn;
    live.gauges[metrics::kOutputQueuedBytes] = queued;
    live.gauges[metrics::kOutputQueuedMaxBytes] = queuedMax;
    live.gauges[metrics::kClientMemoryBytes] = static_cast<int64_t>(ClientMemoryBytes());
    live.gauges[metrics::kClientMemoryBudgetBytes] = static_cast<int64_t>(ClientMemoryBudget());
    metrics_->Publish();
}
