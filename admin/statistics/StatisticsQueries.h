// The statements of the statistics section. Everything is grouped and summed
// by the database; the console only lays the few result rows out.
//
// An order belongs to the period in which it was published (its WriteTime),
// and so do its acceptance, returns, refusals and recalls: the history rows
// of refusals carry the acceptance time (or none), so only the order's own
// publication dates them all alike.
#pragma once

#include "admin/base/DataModule.h"
#include "admin/statistics/StatisticsPeriod.h"

// Taken: accepted by another organisation and not given back since. A recall
// stores the publisher as the acceptor, a forced return stores 0.
inline constexpr const char* kTakenCondition =
    "coalesce(\"Acceptor\" > 0 AND \"Acceptor\" <> \"Publisher\" AND \"AcceptTime\" > timestamp '1970-01-01', false)";

// One row per hour or day of the period, every one present (zeros where
// nothing was published), plus the totals: Period, Published, Taken, Share
// (percent), MedianMinutes (publication to acceptance), Returns, Refusals,
// Recalls.
struct TStatBuckets {
    TRows rows;
    QSqlRecord total;
};
bool LoadBuckets(const TStatPeriod& period, TStatBuckets* out);

// What the organisations are ranked by.
enum class TRankBy { Published, Taken, Earned };

// One row per organisation that published or took orders in the period, best
// first: id, ShortName, Published, Taken, Share (of its own orders taken),
// Earned (publisher's commission on its taken orders), Service (the
// exchange's commission on the orders it took).
bool LoadRanking(const TStatPeriod& period, TRankBy by, TRows* rows);
