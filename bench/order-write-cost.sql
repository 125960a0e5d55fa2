-- What a publication and an acceptance with their history rows (the statements
-- of bench/ceiling) cost the database itself: 50 000 pairs in one session,
-- commits not waited for, printed as microseconds and WAL bytes per pair.
-- Run it with and without an index to see what the index adds to a write; it
-- leaves its orders behind (UniKey below -2 000 000 000): use a throwaway copy.
--   psql -d DB -f bench/order-write-cost.sql
SET synchronous_commit = off;
SELECT pg_current_wal_insert_lsn() AS w0, clock_timestamp() AS t0 \gset
DO $$
DECLARE n int; pub int; taker int;
BEGIN
  FOR i IN 1..50000 LOOP
    pub := 2 + i % 10; taker := 12 + i % 20;
    SELECT coalesce(max("id"), 0) + 1 INTO n FROM "velto_orders";
    PERFORM "id" FROM "velto_orders" WHERE "Publisher" = pub AND "UniKey" = -2000000000 - n AND "UniKey" <> 0;
    INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", "LatitudeFrom", "LongitudeFrom", "StreetTo", "AdditionalTo", "LatitudeTo", "LongitudeTo", "CarrierType", "Price", "UniKey", "OrderState", "StatusId", "ClientPhone", "WriteTime", "Publisher", "Acceptor", "ServiceComission", "PublisherComission", "PreliminaryTime", "Time0Km1Fixed2", "AcceptTime", "Comment", "TimeToLiveSec", "ToCarMin", "SetCarInfoTime") VALUES (n, 2, 2, 'ул. Ленина, 1', '', 0, 0, 'ул. Мира, 5', '', 0, 0, 1, 250, -2000000000 - n, 0, 1, '+79001234567', date_trunc('second', localtimestamp), pub, -1, 0, 0, '1970-01-01 00:00:00', 0, '1970-01-01 00:00:00', 'bench', 0, 0, '1970-01-01 00:00:00');
    INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState", "ServiceComission", "PublisherComission") VALUES (n, date_trunc('second', localtimestamp), 1, pub, 0, 0, 0);
    COMMIT;
    UPDATE "velto_orders" SET "OrderState" = 3, "AcceptTime" = date_trunc('second', localtimestamp), "Acceptor" = taker, "ServiceComission" = 30, "PublisherComission" = 7.5 WHERE "id" = n;
    INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState", "ServiceComission", "PublisherComission") SELECT n, date_trunc('second', localtimestamp), 1, taker, 3, 30, 7.5 WHERE EXISTS (SELECT 1 FROM "velto_orders" WHERE "id" = n);
    COMMIT;
  END LOOP;
END $$;
SELECT round(extract(epoch FROM clock_timestamp() - :'t0') * 1e6 / 50000, 1) AS us_per_pair,
       round(pg_wal_lsn_diff(pg_current_wal_insert_lsn(), :'w0') / 50000) AS wal_bytes_per_pair;
