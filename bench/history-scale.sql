-- Years of history for the history scenario of scripts/bench, one chunk per run
-- (psql variables :offset, the largest order id before, :chunk, 0-based, :size
-- orders per chunk, :total orders in all).
-- Orders are written over the three years before yesterday by clients 101..10100
-- and taken by others; client 99 is the busiest, with 100 000 orders
-- published and 100 000 taken whatever :total is. 70% were taken (a second
-- history row), the rest withdrawn; all are closed. Chunk 0 adds 100 000 free
-- orders of city 3, published within the last minute by client 1: no client of
-- the load data serves city 3, so no login is offered them.
\set first (:offset + :chunk * :size)
INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", "LatitudeFrom",
    "LongitudeFrom", "StreetTo", "AdditionalTo", "LatitudeTo", "LongitudeTo", "CarrierType", "Price", "UniKey",
    "StatusId", "OrderState", "ClientPhone", "PhoneId", "WriteTime", "Publisher", "Acceptor", "ServiceComission",
    "PublisherComission", "PreliminaryTime", "Time0Km1Fixed2", "AcceptTime", "Comment", "CarDescription",
    "CarGovNumber", "CarCallNumber", "TimeToLiveSec", "ToCarMin", "SetCarInfoTime")
SELECT g, 1, 1, 'ул. Ленина, ' || (g % 997), 'подъезд ' || (g % 9), 55.7 + (g % 1000) / 10000.0,
    37.6 + (g % 777) / 10000.0, 'ул. Мира, ' || (g % 991), '', 55.8, 37.5, 1, 100 + (g * 37) % 2000, 0,
    100, CASE WHEN taken THEN 3 ELSE 2 END,
    '+7900' || lpad((g % 10000000)::text, 7, '0'), 0, wt, publisher,
    CASE WHEN taken THEN acceptor ELSE -1 END,
    CASE WHEN taken THEN 10 ELSE 0 END, CASE WHEN taken THEN 5 ELSE 0 END,
    timestamp '1970-01-01', 0,
    CASE WHEN taken THEN wt + interval '90 seconds' ELSE timestamp '1970-01-01' END,
    'история заказов, подъезд с торца', CASE WHEN taken THEN 'Шкода Октавия, белая' ELSE '' END,
    CASE WHEN taken THEN 'А' || (g % 1000) || 'ВС77' ELSE '' END, CASE WHEN taken THEN g % 500 ELSE 0 END,
    0, CASE WHEN taken THEN 7 ELSE 0 END, CASE WHEN taken THEN wt + interval '2 minutes' END
FROM (
    SELECT g, g % 10 < 7 AS taken,
        localtimestamp - interval '1 day' - (interval '3 years') * (1 - g::float8 / :total) AS wt,
        CASE WHEN g % step = 0 THEN 99 ELSE 101 + g % 10000 END AS publisher,
        CASE WHEN g % step = 1 AND g % 10 < 7 THEN 99 ELSE 101 + (g * 7919 + 13) % 10000 END AS acceptor
    FROM generate_series((:first + 1)::bigint, :first + :size) AS g,
         (SELECT greatest(1, :total / 100000) AS step) AS s
) AS o;
-- A publication row for every order, an acceptance row for the taken ones.
INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState",
    "ServiceComission", "PublisherComission")
SELECT "id", "WriteTime", -1, "Publisher", 0, 0, 0
FROM "velto_orders" WHERE "id" BETWEEN :first + 1 AND :first + :size;
INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState",
    "ServiceComission", "PublisherComission")
SELECT "id", "AcceptTime", -1, "Acceptor", 3, "ServiceComission", "PublisherComission"
FROM "velto_orders" WHERE "id" BETWEEN :first + 1 AND :first + :size AND "OrderState" = 3;
\if :{?free}
INSERT INTO "velto_city" ("id", "CityName", "RegionId") VALUES (3, 'Климовск', 1) ON CONFLICT DO NOTHING;
INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", "StreetTo",
    "AdditionalTo", "CarrierType", "Price", "UniKey", "StatusId", "OrderState", "ClientPhone", "WriteTime",
    "Publisher", "Acceptor", "ServiceComission", "PublisherComission", "PreliminaryTime", "Time0Km1Fixed2",
    "AcceptTime", "Comment", "CarDescription", "CarGovNumber", "CarCallNumber", "TimeToLiveSec")
SELECT :offset + :total + 1000000 + i, 3, 3, 'ул. Ленина, ' || (i % 997), '', 'ул. Мира, ' || (i % 991), '', 1,
    100 + (i * 37) % 2000, 0, 1, 0, '+7900' || lpad(i::text, 7, '0'),
    localtimestamp - make_interval(secs => i % 60), 1, -1, 0, 0, timestamp '1970-01-01', 0,
    timestamp '1970-01-01', 'свободный', '', '', 0, 0
FROM generate_series(1, :free) AS i;
INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState",
    "ServiceComission", "PublisherComission")
SELECT "id", "WriteTime", 1, 1, 0, 0, 0 FROM "velto_orders" WHERE "id" > :offset + :total + 1000000;
\endif
