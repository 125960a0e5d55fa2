-- Generated data of the load benchmark (psql variable :clients): one country,
-- one region, cities 1 and 2, one vehicle type, the required statuses come with
-- the schema. Client <id> logs in as b<id> with password bench<id>; clients
-- 1..100 serve cities 1 and 2, the others city 1. No relations, no tariffs.
INSERT INTO "velto_countries" ("id", "CountryName") VALUES (1, 'Россия');
INSERT INTO "velto_regions" ("id", "RegionName", "CountryId", "RegionCode") VALUES (1, 'Московская обл.', 1, 50);
INSERT INTO "velto_city" ("id", "CityName", "RegionId") VALUES (1, 'Москва', 1), (2, 'Подольск', 1);
INSERT INTO "velto_car_type" ("id", "CarTypeName") VALUES (1, 'седан');
INSERT INTO "velto_clients" ("id", "FullName", "ShortName", "IsDisp", "Login", "Password", "TimeZone",
    "DateCreate", "DateUpdate")
SELECT i, 'Служба ' || i, 'S-' || i, true, 'b' || i, 'bench' || i, 3, now(), now()
FROM generate_series(1, :clients) AS i;
INSERT INTO "velto_clients_city" ("id", "city_id", "dispatcher_id")
SELECT i, 1, i FROM generate_series(1, :clients) AS i;
INSERT INTO "velto_clients_city" ("id", "city_id", "dispatcher_id")
SELECT :clients + i, 2, i FROM generate_series(1, 100) AS i;
INSERT INTO "velto_param" ("ExpiredTime", "DBExpiredTime") VALUES (300, 7200);
