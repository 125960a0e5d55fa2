#include "portal/Queries.h"

const char* const kClientNames =
    R"SQL(SELECT coalesce("ShortName", ''), coalesce("FullName", '') FROM "velto_clients" WHERE "id" = $1::int)SQL";

// Taken means held by a partner now: state 1 or 3 with a real acceptor.
const char* const kOverview = R"SQL(
SELECT count(*) FILTER (WHERE o."Publisher" = $1::int),
       count(*) FILTER (WHERE o."Publisher" = $1::int AND o."OrderState" IN (1, 3) AND o."Acceptor" > 0
                        AND o."Acceptor" <> $1::int),
       count(*) FILTER (WHERE o."Acceptor" = $1::int AND o."Publisher" <> $1::int AND o."OrderState" IN (1, 3)),
       coalesce(sum(o."PublisherComission") FILTER (WHERE o."Publisher" = $1::int AND o."OrderState" IN (1, 3)
                    AND o."Acceptor" > 0 AND o."Acceptor" <> $1::int), 0)::text,
       coalesce(sum(coalesce(o."PublisherComission", 0) + coalesce(o."ServiceComission", 0))
                FILTER (WHERE o."Acceptor" = $1::int AND o."Publisher" <> $1::int AND o."OrderState" IN (1, 3)),
                0)::text
FROM "velto_orders" o
WHERE (o."Publisher" = $1::int OR o."Acceptor" = $1::int)
  AND o."WriteTime" >= $2::timestamp AND o."WriteTime" < $3::timestamp)SQL";

// What a partner sees of an order's present: all of it when it published or
// holds the order; of one it took and gave back, nothing of the next taker's
// business (the view's state is -1, and it has no status, acceptor,
// commissions, acceptance time or car). Filters read the view, not the row.
#define ORDER_VIEW                                                                                   \
    " FROM \"velto_orders\" o CROSS JOIN LATERAL (SELECT o.\"Publisher\" = $1::int OR "              \
    "o.\"Acceptor\" = $1::int AS holds) vh CROSS JOIN LATERAL (SELECT "                              \
    "CASE WHEN vh.holds THEN o.\"OrderState\" ELSE -1 END AS state, "                                \
    "CASE WHEN vh.holds THEN o.\"StatusId\" END AS status, "                                         \
    "CASE WHEN vh.holds THEN o.\"Acceptor\" ELSE -1 END AS acceptor, "                               \
    "CASE WHEN vh.holds THEN coalesce(o.\"ServiceComission\", 0)::text ELSE '' END AS service, "     \
    "CASE WHEN vh.holds THEN coalesce(o.\"PublisherComission\", 0)::text ELSE '' END AS publisher, " \
    "CASE WHEN vh.holds THEN o.\"AcceptTime\" END AS accepted, "                                     \
    "CASE WHEN vh.holds THEN coalesce(o.\"CarDescription\", '') ELSE '' END AS car, "                \
    "CASE WHEN vh.holds THEN coalesce(o.\"CarGovNumber\", '') ELSE '' END AS plate) v "
#define ORDER_COLUMNS                                                                                  \
    "o.\"id\", extract(epoch FROM o.\"WriteTime\")::bigint, coalesce(cf.\"CityName\", ''), "           \
    "coalesce(ct.\"CityName\", ''), coalesce(o.\"Price\", 0)::text, v.state, "                         \
    "coalesce(s.\"StatusName\", ''), coalesce(pc.\"ShortName\", '#' || o.\"Publisher\"), v.acceptor, " \
    "coalesce(ac.\"ShortName\", ''), v.service, v.publisher"
#define ORDER_JOINS                                                             \
    ORDER_VIEW "LEFT JOIN \"velto_city\" cf ON cf.\"id\" = o.\"CityIdFrom\" "   \
               "LEFT JOIN \"velto_city\" ct ON ct.\"id\" = o.\"CityIdTo\" "     \
               "LEFT JOIN \"velto_orders_status\" s ON s.\"id\" = v.status "    \
               "LEFT JOIN \"velto_clients\" pc ON pc.\"id\" = o.\"Publisher\" " \
               "LEFT JOIN \"velto_clients\" ac ON ac.\"id\" = v.acceptor "

const char* const kOrders = "SELECT " ORDER_COLUMNS ORDER_JOINS R"SQL(
WHERE CASE $4::text WHEN 'pub' THEN o."Publisher" = $1::int
                    WHEN 'acc' THEN o."Acceptor" = $1::int AND o."Publisher" <> $1::int
                    ELSE )SQL" VELTO_PORTAL_MINE("o") R"SQL( END
  AND o."WriteTime" >= coalesce(nullif($2::text, '')::timestamp, '-infinity')
  AND o."WriteTime" < coalesce(nullif($3::text, '')::timestamp + interval '1 day', 'infinity')
  AND ($5::int < 0 OR o."CityIdFrom" = $5::int OR o."CityIdTo" = $5::int)
  AND ($6::int < 0 OR v.state = $6::int OR ($6::int = 3 AND v.state = 1))
  AND ($7::int < 0 OR v.status = $7::int)
  AND ($8::text = '' OR (o."WriteTime", o."id") <
       (to_timestamp(nullif($8::text, '')::bigint) AT TIME ZONE 'UTC', $9::int))
ORDER BY o."WriteTime" DESC, o."id" DESC
LIMIT $10::int)SQL";

const char* const kOrder = "SELECT " ORDER_COLUMNS R"SQL(,
       coalesce(o."StreetFrom", ''), coalesce(o."AdditionalFrom", ''), coalesce(o."StreetTo", ''),
       coalesce(o."AdditionalTo", ''), extract(epoch FROM o."PreliminaryTime")::bigint,
       extract(epoch FROM v.accepted)::bigint, coalesce(o."Comment", ''), v.car, v.plate)SQL" ORDER_JOINS R"SQL(
WHERE o."id" = $2::int AND )SQL" VELTO_PORTAL_MINE("o");

// The publisher sees every row of its order; any other partner the rows it
// is named in and the returns that end a taking of its own (the row after
// its taken row, booked to nobody, with its forfeits). Rows of a change
// that left the state (4) do not count as the row before.
const char* const kOrderHistory = R"SQL(
SELECT extract(epoch FROM l."DateUpdate")::bigint, l."OrderState", coalesce(s."StatusName", l."StatusId"::text),
       l."ClientId", coalesce(c."ShortName", ''), coalesce(l."ServiceComission", 0)::text,
       coalesce(l."PublisherComission", 0)::text
FROM "velto_orders_log" l JOIN "velto_orders" o ON o."id" = l."OrderId"
LEFT JOIN "velto_orders_status" s ON s."id" = l."StatusId" LEFT JOIN "velto_clients" c ON c."id" = l."ClientId"
WHERE l."OrderId" = $2::int AND )SQL" VELTO_PORTAL_MINE("o") R"SQL(
  AND (o."Publisher" = $1::int OR l."ClientId" = $1::int
       OR (l."OrderState" = 0 AND l."ClientId" = 0 AND EXISTS (
           SELECT 1 FROM (SELECT p."ClientId", p."OrderState" FROM "velto_orders_log" p
                          WHERE p."OrderId" = l."OrderId" AND p."OrderState" <> 4
                            AND (p."DateUpdate", p.ctid) < (l."DateUpdate", l.ctid)
                          ORDER BY p."DateUpdate" DESC, p.ctid DESC LIMIT 1) prev
           WHERE prev."ClientId" = $1::int AND prev."OrderState" IN (1, 3))))
ORDER BY l."DateUpdate", l.ctid)SQL";

// The exchange's choice: the first current tariff by id of the pick-up
// city, of the publisher's service tariffs and of its publisher tariffs, at
// the last acceptance the client may see (any for the publisher, its own
// for a taker).
const char* const kOrderTariffs = R"SQL(
WITH a AS (
    SELECT o."Publisher", o."CityIdFrom", max(l."DateUpdate") AS t
    FROM "velto_orders" o JOIN "velto_orders_log" l ON l."OrderId" = o."id" AND l."OrderState" IN (1, 3)
        AND (o."Publisher" = $1::int OR l."ClientId" = $1::int)
    WHERE o."id" = $2::int AND )SQL" VELTO_PORTAL_MINE("o") R"SQL(
    GROUP BY o."Publisher", o."CityIdFrom")
(SELECT 'city', r."id", extract(epoch FROM r."BeginTime")::bigint, extract(epoch FROM r."EndTime")::bigint,
        r."ServicePercent"::text, r."ServiceFixed"::text, r."ServiceReturnForeit"::text, r."MinOrderPrice"::text
 FROM "velto_rates_service_city" r, a
 WHERE r."CityId" = a."CityIdFrom" AND coalesce(r."BeginTime", '-infinity') <= a.t
   AND (r."EndTime" IS NULL OR a.t <= r."EndTime") ORDER BY r."id" LIMIT 1)
UNION ALL
(SELECT 'service', r."id", extract(epoch FROM r."BeginTime")::bigint, extract(epoch FROM r."EndTime")::bigint,
        r."ServicePercent"::text, r."ServiceFixed"::text, r."ServiceReturnForeit"::text, NULL
 FROM "velto_rates_service" r, a
 WHERE r."ClientId" = a."Publisher" AND coalesce(r."BeginTime", '-infinity') <= a.t
   AND (r."EndTime" IS NULL OR a.t <= r."EndTime") ORDER BY r."id" LIMIT 1)
UNION ALL
(SELECT 'publisher', r."id", extract(epoch FROM r."BeginTime")::bigint, extract(epoch FROM r."EndTime")::bigint,
        r."PublisherPercent"::text, r."PublisherFixed"::text, r."PublisherReturnForeit"::text, NULL
 FROM "velto_rates_disp" r, a
 WHERE r."ClientId" = a."Publisher" AND coalesce(r."BeginTime", '-infinity') <= a.t
   AND (r."EndTime" IS NULL OR a.t <= r."EndTime") ORDER BY r."id" LIMIT 1))SQL";

// The month's bookings in the history of the client's orders (published,
// held or once taken by it). A change that leaves the state (4) is skipped;
// an acceptance is the first taken row after an untaken one, a return the
// free row with the return status after a taken one (its acceptor is the
// taken row's client), a refusal and a recall the withdrawn rows with their
// statuses. Only the month's rows are read; the row before the first of an
// order in the month is looked up when its kind depends on it (in a CASE, so
// that no other row pays for the lookup), and the cost follows the month, not
// the client's whole history. The client before a row counts only for a return.
// The client's orders join the month's rows in two parts, each one table
// (its own publications from the publisher index alone; the others it holds
// or once took): the planner then hashes the orders, not the month's rows,
// which it does for a union of sets whose ids it cannot estimate.
const char* const kStatement = R"SQL(
WITH st AS (
    SELECT coalesce(max("id") FILTER (WHERE "StatusName" = 'возврат заказа'), -1) AS ret,
           coalesce(max("id") FILTER (WHERE "StatusName" = 'отказ клиента'), -1) AS refusal,
           coalesce(max("id") FILTER (WHERE "StatusName" = 'отозван диспетчером'), -1) AS recall
    FROM "velto_orders_status"),
pub AS (SELECT "id" FROM "velto_orders" WHERE "Publisher" = $1::int),
took AS (
    SELECT "id", "Publisher" FROM "velto_orders"
    WHERE ("Acceptor" = $1::int
           OR "id" = ANY (ARRAY(SELECT "OrderId" FROM "velto_orders_log"
                                WHERE "ClientId" = $1::int AND "OrderState" IN (1, 3))))
      AND "Publisher" IS DISTINCT FROM $1::int),
cur AS (
    SELECT l."OrderId", l."DateUpdate", l.ctid AS row_id, l."StatusId", l."ClientId", l."OrderState",
           $1::int AS "Publisher", coalesce(l."ServiceComission", 0) AS sc, coalesce(l."PublisherComission", 0) AS pc
    FROM "velto_orders_log" l JOIN pub ON pub."id" = l."OrderId"
    WHERE l."OrderState" <> 4 AND l."DateUpdate" >= $2::timestamp AND l."DateUpdate" < $3::timestamp
    UNION ALL
    SELECT l."OrderId", l."DateUpdate", l.ctid, l."StatusId", l."ClientId", l."OrderState", took."Publisher",
           coalesce(l."ServiceComission", 0), coalesce(l."PublisherComission", 0)
    FROM "velto_orders_log" l JOIN took ON took."id" = l."OrderId"
    WHERE l."OrderState" <> 4 AND l."DateUpdate" >= $2::timestamp AND l."DateUpdate" < $3::timestamp),
inm AS (
    SELECT cur.*, lag(cur."OrderState") OVER w AS lag_state, lag(cur."ClientId") OVER w AS lag_client,
           row_number() OVER w = 1 AS first
    FROM cur WINDOW w AS (PARTITION BY cur."OrderId" ORDER BY cur."DateUpdate", cur.row_id)),
ev AS (
    SELECT inm.*,
           CASE WHEN NOT inm.first THEN inm.lag_state WHEN inm."OrderState" IN (1, 3) OR inm."StatusId" = st.ret THEN (
               SELECT p."OrderState" FROM "velto_orders_log" p
               WHERE p."OrderId" = inm."OrderId" AND p."OrderState" <> 4
                 AND (p."DateUpdate", p.ctid) < (inm."DateUpdate", inm.row_id)
               ORDER BY p."DateUpdate" DESC, p.ctid DESC LIMIT 1) END AS prev_state,
           CASE WHEN NOT inm.first THEN inm.lag_client WHEN inm."OrderState" = 0 AND inm."StatusId" = st.ret THEN (
               SELECT p."ClientId" FROM "velto_orders_log" p
               WHERE p."OrderId" = inm."OrderId" AND p."OrderState" <> 4
                 AND (p."DateUpdate", p.ctid) < (inm."DateUpdate", inm.row_id)
               ORDER BY p."DateUpdate" DESC, p.ctid DESC LIMIT 1) END AS prev_client
    FROM inm, st),
k AS (
    SELECT ev.*, CASE
             WHEN ev."OrderState" IN (1, 3) AND ev."ClientId" > 0
                  AND (ev.prev_state IS NULL OR ev.prev_state NOT IN (1, 3)) THEN 'accept'
             WHEN ev."OrderState" = 0 AND ev."StatusId" = st.ret AND ev.prev_state IN (1, 3) THEN 'return'
             WHEN ev."OrderState" = 2 AND ev."StatusId" = st.refusal THEN 'refusal'
             WHEN ev."OrderState" = 2 AND ev."StatusId" = st.recall THEN 'recall' END AS kind,
           CASE WHEN ev."OrderState" = 0 THEN ev.prev_client ELSE ev."ClientId" END AS actor
    FROM ev, st),
e AS (
    SELECT k.*, k.actor = $1::int AND k."Publisher" <> $1::int AS by_me,
           k."Publisher" = $1::int AND k.actor IS DISTINCT FROM $1::int AS of_mine,
           CASE WHEN k."Publisher" = $1::int THEN CASE WHEN k.actor > 0 AND k.actor <> $1::int THEN k.actor ELSE 0 END
                ELSE k."Publisher" END AS cp
    FROM k WHERE k.kind IS NOT NULL AND (k."Publisher" = $1::int OR k.actor = $1::int)),
g AS (
    SELECT e.cp,
        count(*) FILTER (WHERE kind = 'accept' AND by_me) AS took_n,
        coalesce(sum(pc) FILTER (WHERE kind = 'accept' AND by_me), 0) AS took_pub,
        coalesce(sum(sc) FILTER (WHERE kind = 'accept' AND by_me), 0) AS took_svc,
        count(*) FILTER (WHERE kind = 'accept' AND of_mine) AS gave_n,
        coalesce(sum(pc) FILTER (WHERE kind = 'accept' AND of_mine), 0) AS gave_pub,
        count(*) FILTER (WHERE kind = 'refusal') AS ref_n,
        coalesce(sum(pc) FILTER (WHERE kind = 'refusal' AND by_me), 0) AS ref_pub_owed,
        coalesce(sum(sc) FILTER (WHERE kind = 'refusal' AND by_me), 0) AS ref_svc,
        coalesce(sum(pc) FILTER (WHERE kind = 'refusal' AND of_mine), 0) AS ref_pub_due,
        count(*) FILTER (WHERE kind = 'return') AS ret_n,
        coalesce(sum(pc) FILTER (WHERE kind = 'return' AND by_me), 0) AS ret_pub_owed,
        coalesce(sum(sc) FILTER (WHERE kind = 'return' AND by_me), 0) AS ret_svc,
        coalesce(sum(pc) FILTER (WHERE kind = 'return' AND of_mine), 0) AS ret_pub_due,
        count(*) FILTER (WHERE kind = 'recall') AS recall_n
    FROM e GROUP BY GROUPING SETS ((e.cp), ()))
SELECT g.cp, CASE WHEN g.cp IS NULL THEN '' WHEN g.cp = 0 THEN '' ELSE coalesce(c."ShortName", '#' || g.cp) END,
       took_n, took_pub::text, took_svc::text, gave_n, gave_pub::text,
       ref_n, ref_pub_owed::text, ref_svc::text, ref_pub_due::text,
       ret_n, ret_pub_owed::text, ret_svc::text, ret_pub_due::text, recall_n,
       (took_pub + ref_pub_owed + ret_pub_owed)::text, (took_svc + ref_svc + ret_svc)::text,
       (gave_pub + ref_pub_due + ret_pub_due)::text
FROM g LEFT JOIN "velto_clients" c ON c."id" = g.cp
ORDER BY g.cp IS NULL, c."ShortName", g.cp)SQL";

const char* const kCities = R"SQL(
SELECT c."id", coalesce(c."CityName", '') FROM "velto_clients_city" l JOIN "velto_city" c ON c."id" = l."city_id"
WHERE l."dispatcher_id" = $1::int ORDER BY l."id")SQL";

const char* const kRelations = R"SQL(
SELECT coalesce(c."ShortName", '#' || r."To"), coalesce(r."NotSend", false), coalesce(r."NotRecv", false),
       coalesce(r."Priority", 0)
FROM "velto_disp_relation" r LEFT JOIN "velto_clients" c ON c."id" = r."To"
WHERE r."From" = $1::int ORDER BY c."ShortName", r."To")SQL";

const char* const kPublisherTariffs = R"SQL(
SELECT extract(epoch FROM "BeginTime")::bigint, extract(epoch FROM "EndTime")::bigint,
       coalesce("PublisherPercent", 0)::text, coalesce("PublisherFixed", 0)::text,
       coalesce("PublisherReturnForeit", 0)::text
FROM "velto_rates_disp" WHERE "ClientId" = $1::int ORDER BY "BeginTime", "id")SQL";

const char* const kServiceTariffs = R"SQL(
SELECT extract(epoch FROM "BeginTime")::bigint, extract(epoch FROM "EndTime")::bigint,
       coalesce("ServicePercent", 0)::text, coalesce("ServiceFixed", 0)::text, coalesce("ServiceReturnForeit", 0)::text
FROM "velto_rates_service" WHERE "ClientId" = $1::int ORDER BY "BeginTime", "id")SQL";

const char* const kOrderCities = R"SQL(
SELECT c."id", coalesce(c."CityName", '') FROM "velto_city" c
WHERE c."id" IN (SELECT "city_id" FROM "velto_clients_city" WHERE "dispatcher_id" = $1::int)
ORDER BY c."CityName", c."id")SQL";

const char* const kStatuses =
    R"SQL(SELECT "id", coalesce("StatusName", '') FROM "velto_orders_status" ORDER BY "id")SQL";
