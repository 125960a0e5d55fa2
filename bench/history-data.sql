-- A large history for the start-up scenario of scripts/bench: 1 000 000 orders after
-- those already there, 900 000 of them closed long ago and 100 000 free, published
-- within the last minute by client 1 from city 2 to city 2 (the generated clients
-- from 101 on serve only city 1, so the login that is timed gets none of them).
INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", "StreetTo",
    "AdditionalTo", "CarrierType", "Price", "UniKey", "StatusId", "OrderState", "ClientPhone", "WriteTime",
    "Publisher", "Acceptor", "ServiceComission", "PublisherComission", "PreliminaryTime", "Time0Km1Fixed2",
    "AcceptTime", "Comment", "CarDescription", "CarGovNumber", "CarCallNumber", "TimeToLiveSec")
SELECT base.m + i, 2, 2, 'ул. Ленина, ' || (i % 997), '', 'ул. Мира, ' || (i % 991), '', 1,
    100 + (i * 37) % 2000, 0,
    CASE WHEN i % 10 = 0 THEN 1 ELSE 100 END,
    CASE WHEN i % 10 = 0 THEN 0 ELSE 1 END,
    '+7900' || lpad((i % 10000000)::text, 7, '0'),
    CASE WHEN i % 10 = 0 THEN localtimestamp - make_interval(secs => i % 60)
         ELSE timestamp '2026-01-01' + make_interval(secs => i * 25) END,
    1, CASE WHEN i % 10 = 0 THEN -1 ELSE 2 END, 0, 0, timestamp '1970-01-01', 0,
    NULL, 'история', '', '', 0, 0
FROM generate_series(1, 1000000) AS i, (SELECT coalesce(max("id"), 0) AS m FROM "velto_orders") AS base;
ANALYZE "velto_orders";
