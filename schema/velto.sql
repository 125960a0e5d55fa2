-- Velto exchange database: every table both programs use.
-- Names are mixed case and always quoted. Load into an empty database:
--   psql -v ON_ERROR_STOP=1 -f schema/velto.sql <database>

CREATE TABLE "velto_countries" (
    "id"          integer PRIMARY KEY,
    "CountryName" text
);

CREATE TABLE "velto_regions" (
    "id"         integer PRIMARY KEY,
    "RegionName" text,
    "CountryId"  integer,
    "RegionCode" integer
);

CREATE TABLE "velto_city" (
    "id"       integer PRIMARY KEY,
    "CityName" text,
    "RegionId" integer
);

CREATE TABLE "velto_car_type" (
    "id"          integer PRIMARY KEY,
    "CarTypeName" text
);

CREATE TABLE "velto_orders_status" (
    "id"         integer PRIMARY KEY,
    "StatusName" text
);

CREATE TABLE "velto_clients" (
    "id"              integer PRIMARY KEY,
    "FullName"        text,
    "ShortName"       text,
    "INN"             text,
    "KPP"             text,
    "LegalAddress"    text,
    "FactAddress"     text,
    "LeaderName"      text,
    "EMail"           text,
    "Comment"         text,
    "IsTest"          boolean DEFAULT false,
    "IsService"       boolean DEFAULT false,
    "isDialer"        boolean DEFAULT false,
    "IsDisp"          boolean DEFAULT false,
    "Login"           text,
    "Password"        text,
    "CreditLimit"     numeric(14,2) DEFAULT 0,
    "ContractDate"    timestamp without time zone,
    "ContractNum"     integer,
    "ContractEndedBy" timestamp without time zone,
    "TimeZone"        integer,
    "DateCreate"      timestamp without time zone,
    "DateUpdate"      timestamp without time zone
);

CREATE TABLE "velto_clients_city" (
    "id"            integer PRIMARY KEY,
    "city_id"       integer,
    "dispatcher_id" integer
);
CREATE INDEX "velto_clients_city_dispatcher" ON "velto_clients_city" ("dispatcher_id", "id");

-- A count of the changes to the clients and their cities, moved by every
-- statement that writes them: the server reads the clients again only when
-- it has moved since its last read.
CREATE TABLE "velto_clients_changes" (
    "Changes" bigint NOT NULL
);
INSERT INTO "velto_clients_changes" ("Changes") VALUES (0);
CREATE FUNCTION "velto_count_client_change"() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    UPDATE "velto_clients_changes" SET "Changes" = "Changes" + 1;
    RETURN NULL;
END
$$;
CREATE TRIGGER "velto_clients_changed"
    AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "velto_clients"
    FOR EACH STATEMENT EXECUTE FUNCTION "velto_count_client_change"();
CREATE TRIGGER "velto_clients_city_changed"
    AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "velto_clients_city"
    FOR EACH STATEMENT EXECUTE FUNCTION "velto_count_client_change"();

-- Directed settings between two clients, addressed by the pair.
CREATE TABLE "velto_disp_relation" (
    "From"     integer NOT NULL,
    "To"       integer NOT NULL,
    "NotSend"  boolean DEFAULT false,
    "NotRecv"  boolean DEFAULT false,
    "Priority" integer DEFAULT 0,
    PRIMARY KEY ("From", "To")
);

CREATE TABLE "velto_rates_disp" (
    "id"                    integer PRIMARY KEY,
    "ClientId"              integer,
    "BeginTime"             timestamp without time zone,
    "EndTime"               timestamp without time zone,
    "PublisherPercent"      numeric(14,4) DEFAULT 0,
    "PublisherFixed"        numeric(14,2) DEFAULT 0,
    "PublisherReturnForeit" numeric(14,2) DEFAULT 0
);

CREATE TABLE "velto_rates_service" (
    "id"                  integer PRIMARY KEY,
    "ClientId"            integer,
    "BeginTime"           timestamp without time zone,
    "EndTime"             timestamp without time zone,
    "ServicePercent"      numeric(14,4) DEFAULT 0,
    "ServiceFixed"        numeric(14,2) DEFAULT 0,
    "ServiceReturnForeit" numeric(14,2) DEFAULT 0
);

CREATE TABLE "velto_rates_service_city" (
    "id"                  integer PRIMARY KEY,
    "CityId"              integer,
    "BeginTime"           timestamp without time zone,
    "EndTime"             timestamp without time zone,
    "ServicePercent"      numeric(14,4) DEFAULT 0,
    "ServiceFixed"        numeric(14,2) DEFAULT 0,
    "ServiceReturnForeit" numeric(14,2) DEFAULT 0,
    "MinOrderPrice"       numeric(14,2) DEFAULT 0
);

CREATE TABLE "velto_orders" (
    "id"                 integer PRIMARY KEY,
    "CityIdFrom"         integer,
    "CityIdTo"           integer,
    "StreetFrom"         text,
    "AdditionalFrom"     text,
    "LatitudeFrom"       numeric(16,10),
    "LongitudeFrom"      numeric(16,10),
    "StreetTo"           text,
    "AdditionalTo"       text,
    "LatitudeTo"         numeric(16,10),
    "LongitudeTo"        numeric(16,10),
    "CarrierType"        integer,
    "Price"              numeric(14,2),
    "UniKey"             integer NOT NULL DEFAULT 0,
    "StatusId"           integer,
    "OrderState"         integer NOT NULL DEFAULT 0,
    "ClientPhone"        text,
    "PhoneId"            integer DEFAULT 0,
    "WriteTime"          timestamp without time zone,
    "Publisher"          integer,
    "Acceptor"           integer DEFAULT -1,
    "ServiceComission"   numeric(14,2) DEFAULT 0,
    "PublisherComission" numeric(14,2) DEFAULT 0,
    "PreliminaryTime"    timestamp without time zone,
    "Time0Km1Fixed2"     integer,
    "AcceptTime"         timestamp without time zone,
    "Comment"            text,
    "CarDescription"     text,
    "CarGovNumber"       text,
    "CarCallNumber"      integer DEFAULT 0,
    "TimeToLiveSec"      integer DEFAULT 0,
    "ToCarMin"           integer DEFAULT 0,
    "SetCarInfoTime"     timestamp without time zone
);
CREATE INDEX "velto_orders_writetime_status" ON "velto_orders" ("WriteTime", "StatusId");
-- Closing old orders reads only the orders not yet closed.
CREATE INDEX "velto_orders_open" ON "velto_orders" ("WriteTime") WHERE "StatusId" <> 100;
-- A client's orders by time, as publisher and as acceptor (command 10's replay).
CREATE INDEX "velto_orders_publisher_time" ON "velto_orders" ("Publisher", "WriteTime", "id");
CREATE INDEX "velto_orders_acceptor_time" ON "velto_orders" ("Acceptor", "WriteTime", "id");
CREATE INDEX "velto_orders_state" ON "velto_orders" ("OrderState");
-- The console's views of active orders: counted from the index alone, listed newest first.
CREATE INDEX "velto_orders_active" ON "velto_orders" ("WriteTime", "id")
    INCLUDE ("Publisher", "Acceptor", "PreliminaryTime") WHERE "StatusId" < 100;
CREATE UNIQUE INDEX "velto_orders_publisher_unikey" ON "velto_orders" ("Publisher", "UniKey")
    WHERE "UniKey" <> 0;
-- The console's filter and statistics read publication days (update 0003).
CREATE INDEX "velto_orders_writetime" ON "velto_orders" ("WriteTime");

CREATE TABLE "velto_orders_log" (
    "OrderId"            integer,
    "DateUpdate"         timestamp without time zone,
    "StatusId"           integer,
    "ClientId"           integer,
    "OrderState"         integer,
    "ServiceComission"   numeric(14,2),
    "PublisherComission" numeric(14,2)
);
CREATE INDEX "velto_orders_log_order" ON "velto_orders_log" ("OrderId");
CREATE INDEX "velto_orders_log_client" ON "velto_orders_log" ("ClientId");
-- The console's reports read the history by its dates (update 0003).
CREATE INDEX "velto_orders_log_time" ON "velto_orders_log" ("DateUpdate");

-- Orders whose personal fields the retention has not erased yet (update 0004).
CREATE INDEX "velto_orders_personal" ON "velto_orders" ("WriteTime")
    WHERE "ClientPhone" IS DISTINCT FROM '[удалено]';
-- Requests to see or erase a customer's data, with a salted hash of the phone only.
CREATE TABLE "velto_privacy_audit" (
    "id"        bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    "Time"      timestamp without time zone NOT NULL,
    "Action"    text NOT NULL,
    "Who"       text NOT NULL,
    "Orders"    integer NOT NULL,
    "PhoneHash" text NOT NULL
);
CREATE TABLE "velto_privacy_salt" (
    "Salt" text NOT NULL
);
INSERT INTO "velto_privacy_salt" ("Salt") VALUES (replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', ''));

CREATE TABLE "velto_param" (
    "ExpiredTime"   integer,
    "DBExpiredTime" integer
);

CREATE TABLE "velto_connected" (
    "ClientId"    integer,
    "ShortName"   text,
    "ConnectTime" timestamp without time zone,
    "SocketId"    integer,
    "FromAddr"    text
);

CREATE TABLE "velto_db_version" (
    "LastUpdate"     timestamp without time zone,
    "DBVersion"      text,
    "ProductVersion" text,
    "Fix"            text,
    "ProgramName"    text
);

-- Statuses the server relies on. 100 closes an order; the three names are
-- looked up by exact text when an order is returned, recalled or refused.
INSERT INTO "velto_orders_status" ("id", "StatusName") VALUES
    (1,   'новый'),
    (2,   'в работе'),
    (3,   'выполнен'),
    (10,  'возврат заказа'),
    (11,  'отозван диспетчером'),
    (12,  'отказ клиента'),
    (100, 'заказ закрыт');

INSERT INTO "velto_db_version" ("LastUpdate", "DBVersion", "ProductVersion", "Fix", "ProgramName")
VALUES (now() AT TIME ZONE 'UTC', '1', '1.1.0.3', '0', 'velto.sql'),
       (now() AT TIME ZONE 'UTC', '2', '1.1.0.3', '0', '0002-history-indexes.sql'),
       (now() AT TIME ZONE 'UTC', '3', '1.1.0.3', '0', '0003-console-time-indexes.sql'),
       (now() AT TIME ZONE 'UTC', '4', '1.1.0.3', '0', '0004-personal-data.sql'),
       (now() AT TIME ZONE 'UTC', '5', '1.1.0.3', '0', '0005-client-changes.sql');
