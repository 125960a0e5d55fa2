-- A long history for measuring the console: orders :lo+1 .. :hi of a history
-- of 5 000 000 at 10 000 a day (8.64 s apart) ending 2027-01-05 00:00, in
-- publication order, with their history rows (1.71 per order); the newest
-- 20 000 hold the active ones. A database with orders 4 000 001 .. 5 000 000
-- and one with all of them have the same last 30 days.
--   psql -d DB -f schema/demo.sql; psql -d DB -v lo=0 -v hi=5000000 -f bench/console-history.sql
INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", "StreetTo", "AdditionalTo",
    "CarrierType", "Price", "UniKey", "StatusId", "OrderState", "ClientPhone", "WriteTime", "Publisher", "Acceptor",
    "ServiceComission", "PublisherComission", "PreliminaryTime", "Time0Km1Fixed2", "AcceptTime", "Comment",
    "CarDescription", "CarGovNumber", "CarCallNumber", "TimeToLiveSec")
SELECT i, 1 + i % 4, 1 + (i / 4) % 4, 'Улица ' || (i % 997), 'д. ' || (i % 120) || ', п. 2', 'Проспект ' || (i % 991), 'д. 7',
    1 + i % 3, 100 + (i * 37) % 2000, i,
    CASE WHEN i > 4980000 AND i % 5 = 0 THEN (ARRAY[1, 2, 10, 11])[1 + (i / 5) % 4] ELSE 100 END,
    CASE WHEN i % 3 = 0 THEN 2 ELSE 3 END, '+7900' || lpad((i % 10000000)::text, 7, '0'),
    w, 1 + i % 3, CASE WHEN i % 3 = 0 THEN -1 ELSE 1 + (i + 1) % 3 END, 10, 5,
    CASE WHEN i % 50 = 0 THEN w + interval '3 hours' ELSE timestamp '1970-01-01' END, 0,
    CASE WHEN i % 3 = 0 THEN timestamp '1970-01-01' ELSE w + interval '1 minute' END,
    'заказ', (ARRAY['белый седан', 'серый универсал', 'черный минивэн'])[1 + i % 3], 'А' || (i % 1000) || 'ВС77',
    i % 500, 600
FROM generate_series(:lo + 1, :hi) AS i,
     LATERAL (SELECT timestamp '2027-01-05' - make_interval(secs => (5000000 - i) * 8.64) AS w) AS t;
INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState",
    "ServiceComission", "PublisherComission")
SELECT o."id", e."at", e."status", e."client", e."state", e."service", e."publisher"
FROM "velto_orders" o
CROSS JOIN LATERAL (VALUES
    (o."WriteTime", 1, o."Publisher", 0, 0::numeric, 0::numeric, true),
    (o."AcceptTime", 1, o."Acceptor", 3, 10, 5, o."Acceptor" > 0),
    (o."AcceptTime" + interval '5 minutes', 10, 0, 0, 3, 2, o."Acceptor" > 0 AND o."id" % 50 = 7),
    (o."AcceptTime", 12, o."Acceptor", 2, -10, -5, o."Acceptor" > 0 AND o."id" % 40 = 1),
    (o."WriteTime" + interval '2 minutes', 11, o."Publisher", 2, 0, 0, o."Acceptor" < 0 AND o."id" % 60 = 3)
) AS e("at", "status", "client", "state", "service", "publisher", "wanted")
WHERE e."wanted" AND o."id" > :lo AND o."id" <= :hi;
