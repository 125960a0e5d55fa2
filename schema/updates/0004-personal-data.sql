-- velto-update: concurrent
-- Customers' personal data: the requests to see or erase it by phone, kept
-- with a salted hash of the phone only (the salt below, made once per
-- database), and the orders whose personal fields the retention has not
-- erased yet, by time, so that each batch reads only those. Every statement
-- may run again after an interruption.
CREATE TABLE IF NOT EXISTS "velto_privacy_audit" (
    "id"        bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    "Time"      timestamp without time zone NOT NULL,
    "Action"    text NOT NULL,
    "Who"       text NOT NULL,
    "Orders"    integer NOT NULL,
    "PhoneHash" text NOT NULL
);
CREATE TABLE IF NOT EXISTS "velto_privacy_salt" (
    "Salt" text NOT NULL
);
INSERT INTO "velto_privacy_salt" ("Salt")
SELECT replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '')
WHERE NOT EXISTS (SELECT 1 FROM "velto_privacy_salt");
CREATE INDEX CONCURRENTLY IF NOT EXISTS "velto_orders_personal" ON "velto_orders" ("WriteTime")
    WHERE "ClientPhone" IS DISTINCT FROM '[удалено]';
