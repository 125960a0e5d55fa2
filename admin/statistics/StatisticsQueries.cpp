#include "admin/statistics/StatisticsQueries.h"

#include <QSqlField>

namespace {
// The history marks a change by the status it set; the names are the ones
// the exchange server looks its statuses up by.
const char* const kReturnName = "возврат заказа";
const char* const kRefusalName = "отказ клиента";
const char* const kRecallName = "отозван диспетчером";

QString TimeValue(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The ids of the three statuses; -1 for a name the directory lacks, which
// matches no history row.
bool EventStatuses(int* ret, int* refusal, int* recall)
{
    TStatement st{QStringLiteral("SELECT coalesce(max(\"id\") FILTER (WHERE \"StatusName\" = ?), -1) AS \"r\", "
                                 "coalesce(max(\"id\") FILTER (WHERE \"StatusName\" = ?), -1) AS \"f\", "
                                 "coalesce(max(\"id\") FILTER (WHERE \"StatusName\" = ?), -1) AS \"c\" "
                                 "FROM \"velto_orders_status\""),
                  {QString::fromUtf8(kReturnName), QString::fromUtf8(kRefusalName), QString::fromUtf8(kRecallName)}};
    TRows rows;
    if (!DM().Select(st, &rows) || rows.isEmpty())
        return false;
    *ret = rows.front().value(0).toInt();
    *refusal = rows.front().value(1).toInt();
    *recall = rows.front().value(2).toInt();
    return true;
}

// The history rows are read by the key range of the period's orders: keys
// grow with publication, so the range stays narrow and the index on OrderId
// serves it; the join to the period's orders keeps exactly theirs.
const char* const kBuckets = R"SQL(
WITH "o" AS (
    SELECT "id", date_trunc(?, "WriteTime") AS "Period", %1 AS "Taken",
           extract(epoch FROM "AcceptTime" - "WriteTime") AS "Wait"
    FROM "velto_orders" WHERE "WriteTime" >= CAST(? AS timestamp) AND "WriteTime" < CAST(? AS timestamp)),
"e" AS (
    SELECT l."OrderId",
           count(*) FILTER (WHERE l."StatusId" = ? AND l."OrderState" = 0) AS "Returns",
           count(*) FILTER (WHERE l."StatusId" = ? AND l."OrderState" = 2) AS "Refusals",
           count(*) FILTER (WHERE l."StatusId" = ? AND l."OrderState" = 2) AS "Recalls"
    FROM "velto_orders_log" l
    WHERE l."OrderId" BETWEEN (SELECT min("id") FROM "o") AND (SELECT max("id") FROM "o")
      AND l."StatusId" IN (?, ?, ?)
    GROUP BY l."OrderId")
SELECT o."Period" AS "Period", count(*) AS "Published", count(*) FILTER (WHERE o."Taken") AS "Taken",
       round(100.0 * count(*) FILTER (WHERE o."Taken") / nullif(count(*), 0), 1)::float8 AS "Share",
       round((percentile_cont(0.5) WITHIN GROUP (ORDER BY o."Wait") FILTER (WHERE o."Taken") / 60)::numeric,
             1)::float8 AS "MedianMinutes",
       coalesce(sum(e."Returns"), 0)::bigint AS "Returns", coalesce(sum(e."Refusals"), 0)::bigint AS "Refusals",
       coalesce(sum(e."Recalls"), 0)::bigint AS "Recalls"
FROM "o" LEFT JOIN "e" ON e."OrderId" = o."id"
GROUP BY GROUPING SETS (("Period"), ())
ORDER BY "Period" NULLS FIRST
)SQL";

const char* const kRanking = R"SQL(
WITH "o" AS (
    SELECT "Publisher", "Acceptor", "ServiceComission", "PublisherComission", %1 AS "Taken"
    FROM "velto_orders" WHERE "WriteTime" >= CAST(? AS timestamp) AND "WriteTime" < CAST(? AS timestamp)),
"p" AS (
    SELECT "Publisher" AS "id", count(*) AS "Published", count(*) FILTER (WHERE "Taken") AS "PlacedTaken",
           sum("PublisherComission") FILTER (WHERE "Taken") AS "Earned"
    FROM "o" GROUP BY "Publisher"),
"t" AS (
    SELECT "Acceptor" AS "id", count(*) AS "Taken", sum("ServiceComission") AS "Service"
    FROM "o" WHERE "Taken" GROUP BY "Acceptor")
SELECT "id", coalesce(c."ShortName", '#' || "id") AS "ShortName",
       coalesce(p."Published", 0) AS "Published", coalesce(t."Taken", 0) AS "Taken",
       round(100.0 * p."PlacedTaken" / nullif(p."Published", 0), 1)::float8 AS "Share",
       coalesce(p."Earned", 0)::float8 AS "Earned", coalesce(t."Service", 0)::float8 AS "Service"
FROM "p" FULL JOIN "t" USING ("id") LEFT JOIN "velto_clients" c USING ("id")
ORDER BY %2 DESC, "ShortName", "id"
)SQL";

QSqlRecord EmptyRow(const QSqlRecord& like, const QDateTime& period)
{
    QSqlRecord r = like;
    for (int i = 0; i < r.count(); ++i)
        r.setValue(i, QVariant(0));
    r.setValue(QStringLiteral("Share"), QVariant());
    r.setValue(QStringLiteral("MedianMinutes"), QVariant());
    r.setValue(QStringLiteral("Period"), period);
    return r;
}
} // namespace

bool LoadBuckets(const TStatPeriod& period, TStatBuckets* out)
{
    *out = {};
    if (!period.valid)
        return false;
    int ret = -1, refusal = -1, recall = -1;
    if (!EventStatuses(&ret, &refusal, &recall))
        return false;
    TStatement st{QString::fromUtf8(kBuckets).arg(QString::fromLatin1(kTakenCondition)),
                  {period.hourly ? QStringLiteral("hour") : QStringLiteral("day"), TimeValue(period.from),
                   TimeValue(period.to), ret, refusal, recall, ret, refusal, recall}};
    TRows rows;
    if (!DM().Select(st, &rows))
        return false;
    // The totals come first (no period); then the hours or days that had
    // orders, in order. Every step of the period gets its row.
    int next = 0;
    if (!rows.isEmpty() && rows.front().isNull(QStringLiteral("Period")))
        out->total = rows[next++];
    QSqlRecord like = !rows.isEmpty() ? rows.front() : QSqlRecord();
    if (like.isEmpty()) {
        for (const char* name :
             {"Period", "Published", "Taken", "Share", "MedianMinutes", "Returns", "Refusals", "Recalls"})
            like.append(QSqlField(QString::fromLatin1(name)));
    }
    if (out->total.isEmpty())
        out->total = EmptyRow(like, QDateTime());
    const qint64 step = period.hourly ? 3600 : 86400;
    for (QDateTime t = period.from; t < period.to; t = t.addSecs(step)) {
        QDateTime stored = next < rows.size() ? rows[next].value(QStringLiteral("Period")).toDateTime() : QDateTime();
        // The database hands back a time without zone: read it as UTC.
        if (stored.isValid() && QDateTime(stored.date(), stored.time(), Qt::UTC) == t)
            out->rows.push_back(rows[next++]);
        else
            out->rows.push_back(EmptyRow(like, QDateTime(t.date(), t.time())));
    }
    return true;
}

bool LoadRanking(const TStatPeriod& period, TRankBy by, TRows* rows)
{
    rows->clear();
    if (!period.valid)
        return false;
    // The order column is one of these fixed names, never a text from outside.
    const char* column = by == TRankBy::Taken ? "\"Taken\"" : by == TRankBy::Earned ? "\"Earned\"" : "\"Published\"";
    TStatement st{QString::fromUtf8(kRanking).arg(QString::fromLatin1(kTakenCondition), QString::fromLatin1(column)),
                  {TimeValue(period.from), TimeValue(period.to)}};
    return DM().Select(st, rows);
}
