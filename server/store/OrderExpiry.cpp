// Closing old orders in bulk, paced so that the network thread never waits for it.
#include "log/Log.h"
#include "store/DbConnection.h"
#include "store/DbRetry.h"
#include "store/DbText.h"
#include "store/OrderStore.h"

namespace {
#define CLOSE_CONDITIONS                                                           \
    R"("WriteTime" < $1 AND "StatusId" <> 100 AND ()"                              \
    R"(("PreliminaryTime" = $2 AND "AcceptTime" <> $2 AND "AcceptTime" < $1) OR )" \
    R"(("PreliminaryTime" = $2 AND "AcceptTime" = $2) OR )"                        \
    R"(("PreliminaryTime" <> $2 AND "PreliminaryTime" < $1)))"
// $1 is the limit T, $2 the no-time text, $3 the most rows one run closes.
// The ids come from the partial index of orders not closed, oldest first, so
// a run that closes nothing reads a few index pages however long the
// history. The order keeps the generic plan on that index: with a bare LIMIT
// the planner counts on finding the rows early in a scan of the whole table.
// The conditions are checked again on the rows themselves, in case one
// changed between the two.
const Statement kCloseExpired{"orders_close_expired",
                              R"(UPDATE "velto_orders" SET "StatusId" = 100 WHERE "id" = ANY (ARRAY()"
                              R"(SELECT "id" FROM "velto_orders" WHERE )" CLOSE_CONDITIONS
                              R"( ORDER BY "WriteTime" LIMIT $3)) AND )" CLOSE_CONDITIONS};
#undef CLOSE_CONDITIONS
} // namespace

ExpiryRun CloseExpiredOrders(TDbConnection& db, ExpiryPacer& pacer, int dbExpiredTime, std::time_t now)
{
    // The loop's housekeeping reconnects (StepReconnect); this only waits for it.
    if (!db.IsConnected())
        return ExpiryRun::Skipped;
    // Once a second is plenty for limits of hours; a run that closed as many
    // as it may leaves the rest to the next pass.
    if (now == pacer.lastRun && !pacer.more)
        return ExpiryRun::Skipped;
    pacer.lastRun = now;
    pacer.more = false;
    std::vector<std::string> values{TimeText(static_cast<std::int64_t>(now) - dbExpiredTime), kNoTimeText,
                                    IntText(ExpiryPacer::kMostPerRun)};
    DbResult r = db.Exec(kCloseExpired, values, Accept::RowsOrCommand, FailureLog::Standard);
    if (r.ok()) {
        pacer.more = r.affected() >= ExpiryPacer::kMostPerRun;
        return ExpiryRun::Ran;
    }
    if (!r.deterministicFailure())
        db.RecoverConnection();
    return ExpiryRun::Failed;
}
