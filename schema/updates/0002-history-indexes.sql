-- velto-update: concurrent
-- Closing old orders reads only the orders not yet closed; command 10 reads a
-- client's orders by time, as publisher and as acceptor. The indexes on the
-- parties alone are prefixes of the new ones and only cost writes.
CREATE INDEX CONCURRENTLY IF NOT EXISTS "velto_orders_open" ON "velto_orders" ("WriteTime")
    WHERE "StatusId" <> 100;
CREATE INDEX CONCURRENTLY IF NOT EXISTS "velto_orders_publisher_time" ON "velto_orders" ("Publisher", "WriteTime", "id");
CREATE INDEX CONCURRENTLY IF NOT EXISTS "velto_orders_acceptor_time" ON "velto_orders" ("Acceptor", "WriteTime", "id");
DROP INDEX CONCURRENTLY IF EXISTS "velto_orders_publisher";
DROP INDEX CONCURRENTLY IF EXISTS "velto_orders_acceptor";
