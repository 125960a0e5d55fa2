-- The exchange beside the portal's benchmark (after bench/portal-data.sql):
-- 49 more partners for the portal, p201..p249 (password demo<id>), each the
-- publisher of 1 000 orders of the console's history (those with id % 20 = 5),
-- and the load generator's exchange clients b101..b200 (password bench<id>,
-- city 1) that velto-bench rtt logs in as.
--   psql -d DB -f bench/portal-partners.sql
INSERT INTO "velto_clients" ("id", "FullName", "ShortName", "IsDisp", "Login", "Password", "DateCreate", "DateUpdate")
SELECT i, 'Служба ' || i, 'П-' || i, true, 'p' || i, 'demo' || i, now(), now() FROM generate_series(201, 249) AS i
UNION ALL
SELECT i, 'Служба ' || i, 'S-' || i, true, 'b' || i, 'bench' || i, now(), now() FROM generate_series(101, 200) AS i;
INSERT INTO "velto_clients_city" ("id", "city_id", "dispatcher_id")
SELECT 1000 + i, 1, i FROM generate_series(101, 249) AS i;

UPDATE "velto_orders_log" l SET "ClientId" = 201 + (o."id" / 20) % 49
FROM "velto_orders" o
WHERE o."id" = l."OrderId" AND o."id" % 20 = 5 AND l."ClientId" = o."Publisher";
UPDATE "velto_orders" SET "Publisher" = 201 + ("id" / 20) % 49 WHERE "id" % 20 = 5;
VACUUM ANALYZE;
