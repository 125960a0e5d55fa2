-- Three partners: alpha (1) and beta (2) trade with each other and with gamma (3).
-- Alpha took beta's 103 and gave it back; gamma took it next, with figures and a car of its own.
INSERT INTO "velto_countries" ("id", "CountryName") VALUES (1, 'Россия');
INSERT INTO "velto_regions" ("id", "RegionName", "CountryId") VALUES (1, 'Московская область', 1);
INSERT INTO "velto_city" ("id", "CityName", "RegionId") VALUES (1, 'Москва', 1), (2, 'Химки', 1), (3, 'Тверь', 1);
INSERT INTO "velto_car_type" ("id", "CarTypeName") VALUES (1, 'седан');
INSERT INTO "velto_clients" ("id", "FullName", "ShortName", "Login", "Password", "IsDisp") VALUES
    (1, 'ООО "Альфа"', 'Альфа', 'alpha', 'pa-secret', true),
    (2, 'ООО "Бета <b>"', 'Бета-SECRETNAME', 'beta', 'pb-secret', true),
    (3, 'ООО "Гамма"', 'Гамма', 'gamma', 'pc-secret', true);
INSERT INTO "velto_clients_city" ("id", "city_id", "dispatcher_id") VALUES (1, 1, 1), (2, 2, 1), (3, 1, 2), (4, 3, 2), (5, 1, 3);
INSERT INTO "velto_disp_relation" ("From", "To", "NotSend", "NotRecv", "Priority") VALUES (1, 2, false, true, 30), (2, 3, true, false, 99);
INSERT INTO "velto_rates_disp" ("id", "ClientId", "BeginTime", "EndTime", "PublisherPercent", "PublisherFixed", "PublisherReturnForeit") VALUES
    (1, 1, '2026-01-01', NULL, 2, 1, 4), (2, 2, '2026-01-01', NULL, 77.77, 7, 9);
INSERT INTO "velto_rates_service" ("id", "ClientId", "BeginTime", "EndTime", "ServicePercent", "ServiceFixed", "ServiceReturnForeit") VALUES
    (1, 1, '2026-01-01', '2026-12-31', 5, 2, 1.5);

INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "Price", "StatusId", "OrderState", "WriteTime",
    "Publisher", "Acceptor", "ServiceComission", "PublisherComission", "AcceptTime", "Comment") VALUES
    (101, 1, 2, 'Тверская, 1', 200, 2, 3, '2026-11-30 23:00:00', 1, 2, 10.00, 5.00, '2026-11-30 23:59:59', ''),
    (102, 1, 1, 'Арбат, 2', 250, 12, 2, '2026-12-01 00:00:00', 1, 2, 0, 0, '2026-12-01 00:00:00', ''),
    (103, 1, 1, 'Ленина, 3', 300, 2, 3, '2026-12-03 09:00:00', 2, 3, 8.88, 3.33, '2026-12-05 12:00:00', ''),
    (104, 2, 1, 'Мира, 4', 150, 11, 2, '2026-12-06 08:00:00', 1, 1, 0, 0, '2026-12-06 08:10:00', ''),
    (105, 3, 1, 'SECRET-STREET', 999, 2, 3, '2026-12-07 08:00:00', 2, 3, 55.55, 44.44, '2026-12-07 08:05:00', 'SECRET-COMMENT'),
    (106, 1, 2, 'Садовая, 6', 120, 2, 3, '2026-12-31 23:59:59', 1, 3, 6.00, 2.40, '2027-01-01 00:00:00', '');

UPDATE "velto_orders" SET "CarDescription" = 'SECRET-CAR', "CarGovNumber" = 'SECRET-PLATE' WHERE "id" = 103;

-- The history as the exchange books it. Beta's vehicle details for 101 in December
-- follow its acceptance in November: no acceptance of December.
INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState", "ServiceComission", "PublisherComission") VALUES
    (101, '2026-11-30 23:00:00', 1, 1, 0, 0, 0),
    (101, '2026-11-30 23:59:59', 2, 2, 3, 10.00, 5.00),
    (101, '2026-12-01 09:00:00', 2, 2, 3, 0, 0),
    (101, '2026-12-01 10:00:00', -1, -1, 4, 0, 0),
    (102, '2026-12-01 00:00:00', 1, 1, 0, 0, 0),
    (102, '2026-12-01 00:00:00', 2, 2, 3, 12.50, 3.40),
    (102, '2026-12-02 12:00:00', 12, 2, 2, -12.00, -3.00),
    (103, '2026-12-03 09:00:00', 1, 2, 0, 0, 0),
    (103, '2026-12-03 10:00:00', 2, 1, 3, 7.00, 2.00),
    (103, '2026-12-03 10:05:00', 2, 1, 3, 0, 0),
    (103, '2026-12-04 11:00:00', 10, 0, 0, 1.50, 4.00),
    (103, '2026-12-05 12:00:00', 2, 3, 3, 8.88, 3.33),
    (103, '2026-12-05 12:10:00', 2, 3, 3, 0, 0),
    (103, '2026-12-05 13:00:00', -1, -1, 4, 0, 0),
    (104, '2026-12-06 08:00:00', 1, 1, 0, 0, 0),
    (104, '2026-12-06 08:10:00', 11, 1, 2, 0, 0),
    (105, '2026-12-07 08:00:00', 1, 2, 0, 0, 0),
    (105, '2026-12-07 08:05:00', 2, 3, 3, 55.55, 44.44),
    (106, '2026-12-31 23:59:59', 1, 1, 0, 0, 0),
    (106, '2027-01-01 00:00:00', 2, 3, 3, 6.00, 2.40);
