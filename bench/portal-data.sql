-- The portal's benchmark partner: on the console's history (schema/demo.sql,
-- then bench/console-history.sql), partner 9 holds 100 000 of the orders:
-- it publishes those with id % 20 = 0, and of those with id % 20 = 10 it is
-- the taker when somebody took them, else the publisher. Their history rows
-- name it where they named the party it replaces.
--   psql -d DB -f bench/portal-data.sql
INSERT INTO "velto_clients" ("id", "FullName", "ShortName", "IsDisp", "Login", "Password", "DateCreate", "DateUpdate")
VALUES (9, 'ООО "Такси Девятое"', 'Такси-9', true, 'taxi9', 'demo9', now(), now());
INSERT INTO "velto_clients_city" ("id", "city_id", "dispatcher_id") VALUES (90, 1, 9), (91, 2, 9);
INSERT INTO "velto_rates_disp" ("id", "ClientId", "BeginTime", "EndTime", "PublisherPercent", "PublisherFixed",
    "PublisherReturnForeit") VALUES (90, 9, '2024-01-01', NULL, 4, 1, 10);

UPDATE "velto_orders_log" l SET "ClientId" = 9
FROM "velto_orders" o
WHERE o."id" = l."OrderId" AND o."id" % 10 = 0 AND l."ClientId" > 0
  AND CASE WHEN o."id" % 20 = 10 AND o."Acceptor" > 0 THEN l."ClientId" = o."Acceptor"
           ELSE l."ClientId" = o."Publisher" END;
UPDATE "velto_orders" SET "Acceptor" = 9 WHERE "id" % 20 = 10 AND "Acceptor" > 0;
UPDATE "velto_orders" SET "Publisher" = 9 WHERE "id" % 20 = 0 OR ("id" % 20 = 10 AND "Acceptor" <> 9);
-- Vacuumed as autovacuum would have: the publisher index answers alone.
VACUUM ANALYZE;
