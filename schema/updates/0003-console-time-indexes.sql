-- velto-update: concurrent
-- The console reads orders and their history by time: the orders filter and
-- the statistics by publication days, the commissions report by the history's
-- dates. One key column each, so that the planner sees how closely the table
-- follows time and reads only the period's rows however long the history.
CREATE INDEX CONCURRENTLY IF NOT EXISTS "velto_orders_writetime" ON "velto_orders" ("WriteTime");
CREATE INDEX CONCURRENTLY IF NOT EXISTS "velto_orders_log_time" ON "velto_orders_log" ("DateUpdate");
