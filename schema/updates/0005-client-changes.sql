-- A count of the changes to the clients and their cities, moved by every
-- statement that writes them, whoever sends it: the server reads the clients
-- again only when the count has moved since it last read them, instead of at
-- every loop pass with a login.
CREATE TABLE IF NOT EXISTS "velto_clients_changes" (
    "Changes" bigint NOT NULL
);
INSERT INTO "velto_clients_changes" ("Changes")
SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM "velto_clients_changes");
CREATE OR REPLACE FUNCTION "velto_count_client_change"() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    UPDATE "velto_clients_changes" SET "Changes" = "Changes" + 1;
    RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER "velto_clients_changed"
    AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "velto_clients"
    FOR EACH STATEMENT EXECUTE FUNCTION "velto_count_client_change"();
CREATE OR REPLACE TRIGGER "velto_clients_city_changed"
    AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "velto_clients_city"
    FOR EACH STATEMENT EXECUTE FUNCTION "velto_count_client_change"();
