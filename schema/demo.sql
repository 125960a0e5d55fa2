-- Demo data: one country, two regions, four cities, three dispatch services.
-- Logins and passwords: taxi1/demo1, taxi2/demo2, taxi3/demo3.

INSERT INTO "velto_countries" ("id", "CountryName") VALUES (1, 'Россия');

INSERT INTO "velto_regions" ("id", "RegionName", "CountryId", "RegionCode") VALUES
    (1, 'Московская обл.', 1, 50),
    (2, 'Тверская обл.', 1, 69);

INSERT INTO "velto_city" ("id", "CityName", "RegionId") VALUES
    (1, 'Москва', 1),
    (2, 'Подольск', 1),
    (3, 'Тверь', 2),
    (4, 'Клин', 1);

INSERT INTO "velto_car_type" ("id", "CarTypeName") VALUES
    (1, 'седан'),
    (2, 'универсал'),
    (3, 'минивэн');

INSERT INTO "velto_clients" ("id", "FullName", "ShortName", "INN", "KPP", "LegalAddress", "FactAddress",
    "LeaderName", "EMail", "Comment", "IsTest", "IsService", "isDialer", "IsDisp", "Login", "Password",
    "CreditLimit", "ContractDate", "ContractNum", "ContractEndedBy", "TimeZone", "DateCreate", "DateUpdate")
VALUES
    (1, 'ООО "Такси Первое"', 'Такси-1', '7701000001', '770101001', 'Москва, ул. Ленина, 1',
     'Москва, ул. Ленина, 1', 'Иванов И.И.', 'taxi1@example.org', '', false, false, false, true,
     'taxi1', 'demo1', 10000, '2024-01-10', 101, NULL, 3, now(), now()),
    (2, 'ООО "Такси Второе"', 'Такси-2', '7701000002', '770101002', 'Подольск, ул. Мира, 5',
     'Подольск, ул. Мира, 5', 'Петров П.П.', 'taxi2@example.org', '', false, false, false, true,
     'taxi2', 'demo2', 5000, '2024-02-01', 102, NULL, 3, now(), now()),
    (3, 'ООО "Тверь-Трансфер"', 'Тверь-Т', '6901000003', '690101003', 'Тверь, пр. Победы, 9',
     'Тверь, пр. Победы, 9', 'Сидоров С.С.', 'taxi3@example.org', '', false, true, false, true,
     'taxi3', 'demo3', 0, '2024-03-15', 103, NULL, 3, now(), now());

INSERT INTO "velto_clients_city" ("id", "city_id", "dispatcher_id") VALUES
    (1, 1, 1), (2, 2, 1),
    (3, 1, 2), (4, 2, 2), (5, 4, 2),
    (6, 3, 3), (7, 1, 3);

-- Такси-1 lets Такси-2 take its orders only after 30 seconds.
INSERT INTO "velto_disp_relation" ("From", "To", "NotSend", "NotRecv", "Priority") VALUES
    (1, 2, false, false, 30);

INSERT INTO "velto_rates_service_city" ("id", "CityId", "BeginTime", "EndTime", "ServicePercent",
    "ServiceFixed", "ServiceReturnForeit", "MinOrderPrice") VALUES
    (1, 1, '2024-01-01', NULL, 10, 5, 20, 100);

INSERT INTO "velto_rates_service" ("id", "ClientId", "BeginTime", "EndTime", "ServicePercent",
    "ServiceFixed", "ServiceReturnForeit") VALUES
    (1, 3, '2024-01-01', NULL, 8, 0, 15);

INSERT INTO "velto_rates_disp" ("id", "ClientId", "BeginTime", "EndTime", "PublisherPercent",
    "PublisherFixed", "PublisherReturnForeit") VALUES
    (1, 1, '2024-01-01', NULL, 3, 0, 10),
    (2, 2, '2024-01-01', '2025-12-31', 2, 0, 5);

INSERT INTO "velto_param" ("ExpiredTime", "DBExpiredTime") VALUES (300, 7200);
