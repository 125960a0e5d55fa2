/*
 * Exercises the loading of reference data from the database into the in-memory ReferenceData, and
 * the lookups that run on it: relations between clients, current tariffs, statuses by name. Each
 * test starts with the demo rows in the database and an empty ref, changes rows through tdb, calls
 * a loader on db, then checks ref and sometimes the log text written since a mark. Renaming a
 * table makes its query fail, which is how unreadable tables are told apart from empty ones.
 * Clients have to be read before relations, because relations are stored inside the client
 * entries.
 */
#include <gtest/gtest.h>

#include <set>

#include "StoreFixture.h"
#include "store/DbText.h"

namespace {
// The logins of the "ReadClients: a,b,c," line, in any order (the select has none).
std::multiset<std::string> SortedLogins(const std::string& log)
{
    std::multiset<std::string> out;
    // Only the first such line in the text is read, so callers pass the log since a mark that
    // covers one ReadClients call. Text without the line gives an empty set, the same as a line
    // without logins.
    size_t at = log.find("ReadClients: ");
    if (at == std::string::npos)
        return out;
    // 13 is the length of "ReadClients: ". If no newline follows, the unsigned length becomes huge
    // and substr takes the rest of the text.
    std::string line = log.substr(at + 13, log.find('\n', at) - at - 13);
    size_t start = 0;
    // For "a,b," this stores "a" and moves start to 2, then stores "b" and moves start to 4. An
    // empty login still counts, as "" before its comma.
    for (size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', start)) {
        out.insert(line.substr(start, comma - start));
        start = comma + 1;
    }
    // After the last comma start equals the size only if nothing follows it: "a,b" would leave
    // start at 2 with a size of 3.
    EXPECT_EQ(start, line.size()) << "the line ends in a comma: " << line;
    return out;
}

// Starts from empty reference data, as a fresh server does.
class ReferenceTest : public DemoStoreTest {
protected:
    void SetUp() override
    {
        DemoStoreTest::SetUp();
        // The base SetUp has already loaded ref from the demo data, so the reset has to come after
        // it. Otherwise entries from that load could satisfy the checks without the test's own
        // load. The database keeps its demo rows.
        ref = ReferenceData{};
    }
};

TEST_F(ReferenceTest, LoadDirectoriesFillsEveryStructure)
{
    // A city without a region is unknown to the server.
    tdb->Exec("INSERT INTO velto_city VALUES (5, 'Нигде', NULL)");
    // Both values differ from the 300 and 7200 that remain when the table is empty, so the checks
    // below prove that the row was read.
    tdb->Exec("UPDATE velto_param SET \"ExpiredTime\" = 120, \"DBExpiredTime\" = 3600");
    size_t mark = LogMark();
    LoadDirectories(db, ref);

    EXPECT_EQ(ref.ClientDbList.size(), 3u);
    EXPECT_EQ(ref.CarrierTypeDirectory.size(), 3u);
    EXPECT_EQ(ref.CarrierTypeDirectory.at(2), "универсал");
    EXPECT_EQ(ref.OrderStatusDirectory.at(100), "заказ закрыт");
    EXPECT_EQ(ref.CityDirectory.size(), 4u);
    EXPECT_EQ(ref.CityDirectory.at(3), "Тверь (Тверская обл.,Россия)");
    EXPECT_FALSE(ref.CityDirectory.count(5));
    EXPECT_EQ(ref.ExpiredTime, 120);
    EXPECT_EQ(ref.DBExpiredTime, 3600);

    ASSERT_EQ(ref.PublisherTariffs.size(), 2u);
    const Tariff& t = ref.PublisherTariffs.at(2);
    EXPECT_EQ(t.Owner, 2);
    EXPECT_EQ(TimeText(t.BeginTime), "2024-01-01 00:00:00");
    EXPECT_EQ(TimeText(t.EndTime), "2025-12-31 00:00:00");
    EXPECT_FLOAT_EQ(t.Percent, 2);
    EXPECT_FLOAT_EQ(t.ReturnForeit, 5);
    EXPECT_EQ(ref.PublisherTariffs.at(1).EndTime, 0); // NULL: open-ended
    EXPECT_FLOAT_EQ(ref.CityServiceTariffs.at(1).MinOrderPrice, 100);
    EXPECT_EQ(ref.ServiceTariffs.at(1).Owner, 3);

    const ClientDb& c = ref.ClientDbList.at(2);
    EXPECT_EQ(c.ShortName, "Такси-2");
    EXPECT_EQ(c.Login, "taxi2");
    EXPECT_EQ(c.Password, "demo2");
    EXPECT_TRUE(c.IsDisp);
    EXPECT_FALSE(c.IsService);
    EXPECT_TRUE(ref.ClientDbList.at(3).IsService);
    EXPECT_FLOAT_EQ(c.CreditLimit, 5000);
    EXPECT_EQ(TimeText(c.ContractDate), "2024-02-01 00:00:00");
    EXPECT_EQ(c.ContractEndedBy, 0);
    EXPECT_EQ(c.ContractNum, 102);
    EXPECT_EQ(c.TimeZone, 3);
    // The comparison is on a vector, so the order of the cities counts as well as their set.
    EXPECT_EQ(c.Cities, (std::vector<int>{1, 2, 4}));

    std::string log = LogSince(mark);
    EXPECT_EQ(SortedLogins(log), (std::multiset<std::string>{"taxi1", "taxi2", "taxi3"}));
    EXPECT_NE(log.find("SQLQuery result >0"), std::string::npos);
}

TEST_F(ReferenceTest, EmptyOrUnreadableTablesKeepWhatWasThere)
{
    // Both tables stay readable but hold no rows: the times are then 300 and 7200, and the
    // directory is empty.
    tdb->Exec("DELETE FROM velto_param; DELETE FROM velto_car_type");
    LoadDirectories(db, ref);
    EXPECT_EQ(ref.ExpiredTime, 300);
    EXPECT_EQ(ref.DBExpiredTime, 7200);
    EXPECT_TRUE(ref.CarrierTypeDirectory.empty());

    // Key 9 exists only in memory, so it survives the next load only if a failed query leaves the
    // directory alone instead of clearing it first.
    ref.CarrierTypeDirectory[9] = "kept";
    tdb->Exec("ALTER TABLE velto_car_type RENAME TO velto_car_type_old");
    size_t mark = LogMark();
    LoadDirectories(db, ref);
    EXPECT_EQ(ref.CarrierTypeDirectory.at(9), "kept");
    EXPECT_NE(LogSince(mark).find("ERR: SQLQuery result Error=7"), std::string::npos);
    EXPECT_EQ(ref.CityDirectory.size(), 4u); // the steps after the failed one still ran
}

TEST_F(ReferenceTest, ReadClientsCases)
{
    // NULL columns must not stop the load: a NULL login is read as an empty string and a NULL flag
    // as false.
    tdb->Exec("INSERT INTO velto_clients (\"id\", \"ShortName\", \"Login\", \"Password\", \"IsTest\") "
              "VALUES (4, 'NoLogin', NULL, NULL, NULL)");
    ReadClients(db, ref);
    ASSERT_EQ(ref.ClientDbList.size(), 4u);
    EXPECT_EQ(ref.ClientDbList.at(4).Login, "");
    EXPECT_FALSE(ref.ClientDbList.at(4).IsTest);
    // Gives client 1 its relation to 2, so that the next ReadClients has something to preserve.
    ASSERT_EQ(LoadRelations(db, ref, 1000), RelationsLoad::Done);
    ASSERT_EQ(ref.ClientDbList.at(1).Relations.count(2), 1u);

    // Deleted in the console: gone from the server, so it can no longer log in;
    // the remaining clients keep their relations and get their cities again.
    tdb->Exec("DELETE FROM velto_clients WHERE id = 3");
    tdb->Exec("UPDATE velto_clients SET \"ShortName\" = 'Renamed' WHERE id = 1");
    tdb->Exec("INSERT INTO velto_clients_city VALUES (8, 4, 1)");
    size_t mark = LogMark();
    ReadClients(db, ref);
    EXPECT_FALSE(ref.ClientDbList.count(3));
    EXPECT_EQ(ref.ClientDbList.at(1).ShortName, "Renamed");
    // The priority comes from the LoadRelations call above. ReadClients updates the existing
    // entry's name without dropping its relations.
    EXPECT_EQ(ref.ClientDbList.at(1).Relations.at(2).Priority, 30);
    EXPECT_EQ(ref.ClientDbList.at(1).Cities, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(RelationsCheck(ref, 3, 1), -1);
    // The empty login belongs to client 4, which is listed although its login is NULL.
    EXPECT_EQ(SortedLogins(LogSince(mark)), (std::multiset<std::string>{"", "taxi1", "taxi2"}));

    // Logins: the deleted one is gone, a client without a password is not
    // found, and a login two clients share finds the lower id.
    tdb->Exec("INSERT INTO velto_clients (\"id\", \"ShortName\", \"Login\", \"Password\") "
              "VALUES (6, 'Twin', 'taxi2', 'x'), (7, 'NoPassword', 'bare', '')");
    ReadClients(db, ref);
    ASSERT_NE(FindClientByLogin(ref, "taxi2"), nullptr);
    // Clients 2 and 6 both have the login taxi2, and 2 is returned.
    EXPECT_EQ(FindClientByLogin(ref, "taxi2")->id, 2);
    EXPECT_EQ(FindClientByLogin(ref, "bare"), nullptr);
    EXPECT_EQ(FindClientByLogin(ref, "taxi3"), nullptr);
    // Brings the list back to clients 1, 2 and 4, the three entries expected after the failed read
    // below.
    tdb->Exec("DELETE FROM velto_clients WHERE id IN (6, 7)");
    ReadClients(db, ref);

    // Unreadable: the text is empty, the list stays, the city lists are reloaded.
    tdb->Exec("ALTER TABLE velto_clients RENAME TO velto_clients_old");
    // Client 2 had cities 1, 2 and 4. Seeing 1 and 2 afterwards shows that the city lists are read
    // even when the client query fails.
    tdb->Exec("DELETE FROM velto_clients_city WHERE dispatcher_id = 2 AND city_id = 4");
    mark = LogMark();
    ReadClients(db, ref);
    EXPECT_NE(LogSince(mark).find("] ReadClients: \n"), std::string::npos) << LogSince(mark);
    EXPECT_EQ(ref.ClientDbList.size(), 3u);
    EXPECT_EQ(ref.ClientDbList.at(2).Cities, (std::vector<int>{1, 2}));
}

TEST_F(ReferenceTest, LoadRelationsIsThrottledAndSkipsUnknownClients)
{
    ReadClients(db, ref);
    // The first two values are the From and To clients. No client 77 exists, so one row has an
    // unknown receiver and the other an unknown sender; neither may create a client or break the
    // load.
    tdb->Exec("INSERT INTO velto_disp_relation VALUES (2, 3, true, false, 0), (1, 77, false, false, 5), "
              "(77, 1, false, true, 0)");
    ASSERT_EQ(LoadRelations(db, ref, 1000), RelationsLoad::Done);
    EXPECT_TRUE(ref.ClientDbList.at(2).Relations.at(3).NotSend);
    EXPECT_EQ(ref.ClientDbList.at(1).Relations.size(), 1u); // the row toward 77 is ignored

    tdb->Exec("UPDATE velto_disp_relation SET \"Priority\" = 45 WHERE \"From\" = 1 AND \"To\" = 2");
    // The last read was at 1000 and the next is allowed from 1060. A throttled call also returns
    // Done, so the result alone does not tell whether the table was read.
    EXPECT_EQ(LoadRelations(db, ref, 1059), RelationsLoad::Done); // 59 seconds later: nothing read
    EXPECT_EQ(ref.ClientDbList.at(1).Relations.at(2).Priority, 30);
    EXPECT_EQ(LoadRelations(db, ref, 1060), RelationsLoad::Done);
    EXPECT_EQ(ref.ClientDbList.at(1).Relations.at(2).Priority, 45);

    // No rows at all: relations are emptied and the call reports -1.
    tdb->Exec("DELETE FROM velto_disp_relation");
    // This call and the ones below are 1000 seconds apart, well beyond the 60-second limit, so
    // each of them reaches the table.
    EXPECT_EQ(LoadRelations(db, ref, 2000), RelationsLoad::Failed);
    EXPECT_TRUE(ref.ClientDbList.at(1).Relations.empty());

    // Unreadable: nothing logged, relations kept.
    tdb->Exec("INSERT INTO velto_disp_relation VALUES (1, 2, false, false, 7)");
    ASSERT_EQ(LoadRelations(db, ref, 3000), RelationsLoad::Done);
    tdb->Exec("ALTER TABLE velto_disp_relation RENAME TO velto_disp_relation_old");
    size_t mark = LogMark();
    EXPECT_EQ(LoadRelations(db, ref, 4000), RelationsLoad::Failed);
    EXPECT_EQ(ref.ClientDbList.at(1).Relations.at(2).Priority, 7);
    EXPECT_EQ(LogSince(mark), "");
}

TEST_F(ReferenceTest, RelationsCheckOutcomes)
{
    tdb->Exec("INSERT INTO velto_clients (\"id\", \"ShortName\") VALUES (4, 'four')");
    // 1 -> 2 priority 30 (demo); 2 sends to 3 but 3 refuses 2; 4 refuses to send to 1.
    tdb->Exec("INSERT INTO velto_disp_relation VALUES (2, 3, false, false, 15), (3, 2, false, true, 0), "
              "(4, 1, true, false, 0)");
    ReadClients(db, ref);
    ASSERT_EQ(LoadRelations(db, ref, 1000), RelationsLoad::Done);
    // Negative results name the reason for a refusal; otherwise the result is the relation's
    // priority, or 0 without a relation. Direction matters: 1 to 2 gives 30, while 2 to 1 gives 0.
    struct Case {
        int publisher, client, expected;
    } cases[] = {
        {99, 1, -1}, // unknown publisher
        {1, 99, -2}, // unknown client
        {2, 3, -3},  // the receiver's NotRecv wins over the publisher's allowing relation
        {4, 1, -3},  // NotSend
        {1, 3, 0},   // no relation
        {1, 2, 30},  // waiting time
        {2, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelationsCheck(ref, c.publisher, c.client), c.expected) << c.publisher << "->" << c.client;
}

TEST_F(ReferenceTest, CurTariffPicksTheCurrentRowOfEachTable)
{
    const std::int64_t T = kNoon; // 2026-03-01 12:00:00
    // The demo tariffs would otherwise compete with the rows below and change the expected ids.
    tdb->Exec("DELETE FROM velto_rates_disp; DELETE FROM velto_rates_service; DELETE FROM velto_rates_service_city");
    tdb->Exec(R"(INSERT INTO velto_rates_service_city VALUES
        (3, 2, '2025-01-01', '2026-01-01', 1, 1, 1, 10),   -- city 2: ended
        (4, 2, '2026-03-02', NULL, 9, 9, 9, 90),           -- city 2: not begun
        (5, 2, '2026-01-02', NULL, 7, 3, 20, 150),         -- city 2: current
        (6, 3, '2026-03-01 12:00:00', NULL, 6, 0, 0, 60),  -- city 3: begins exactly now
        (7, 4, '2020-01-01', '2026-03-01 12:00:00', 4, 0, 0, 40))"); // city 4: ends exactly now
    tdb->Exec(R"(INSERT INTO velto_rates_service VALUES
        (11, 1, '2024-01-01', '2025-06-01', 50, 50, 50),   -- ended
        (12, 1, '2025-06-01', NULL, 8, 2, 15),
        (13, 1, '2025-01-01', NULL, 99, 99, 99))");                  // later id: never reached
    tdb->Exec(R"(INSERT INTO velto_rates_disp VALUES
        (7, 1, NULL, NULL, 3, 1, 10),                      -- valid from the beginning, for ever
        (8, 2, '2024-01-01', '2025-12-31', 2, 0, 5))");              // ended
    LoadDirectories(db, ref);

    // ids lists the matching rows in the order city, service, publisher, each followed by a
    // backslash; no match leaves a single backslash. Ids are unique only within their table: 7 is
    // the publisher row in the first case and a city row in the fifth.
    struct Case {
        int client, city;
        std::int64_t now;
        const char* ids;
        float servicePercent, serviceFixed, serviceForfeit, minPrice, publisherPercent, publisherForfeit;
    } cases[] = {
        {1, 2, T, "\\5\\12\\7\\", 8, 2, 15, 150, 3, 10},
        {2, 2, T, "\\5\\", 7, 3, 20, 150, 0, 0},
        {2, 3, T, "\\6\\", 6, 0, 0, 60, 0, 0},
        {2, 3, T - 1, "\\", 0, 0, 0, 0, 0, 0},
        {2, 4, T, "\\7\\", 4, 0, 0, 40, 0, 0},
        {2, 4, T + 1, "\\", 0, 0, 0, 0, 0, 0},
        {2, 1, T, "\\", 0, 0, 0, 0, 0, 0},
        {3, 9, T, "\\", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // For client 1 in city 2, service row 12 replaces the city row's 7, 3, 20 with 8, 2, 15,
        // but the minimum price of 150 still comes from city row 5. Both ends of a period are
        // inclusive: row 6 applies at T and not at T - 1, row 7 at T and not at T + 1.
        CurTariff t = LookupCurTariff(ref, c.client, c.city, c.now);
        SCOPED_TRACE(std::to_string(c.client) + " in " + std::to_string(c.city) + " at " + std::to_string(c.now));
        EXPECT_EQ(t.TariffIds, c.ids);
        EXPECT_FLOAT_EQ(t.ServicePercent, c.servicePercent);
        EXPECT_FLOAT_EQ(t.ServiceFixed, c.serviceFixed);
        EXPECT_FLOAT_EQ(t.ServiceReturnForeit, c.serviceForfeit);
        EXPECT_FLOAT_EQ(t.MinOrderPrice, c.minPrice);
        EXPECT_FLOAT_EQ(t.PublisherPercent, c.publisherPercent);
        EXPECT_FLOAT_EQ(t.PublisherReturnForeit, c.publisherForfeit);
    }
}

TEST_F(ReferenceTest, FindStatusByNameIsExact)
{
    LoadDirectories(db, ref);
    EXPECT_EQ(FindStatusByName(ref, kReturnStatusName), 10);
    EXPECT_EQ(FindStatusByName(ref, kRecallStatusName), 11);
    EXPECT_EQ(FindStatusByName(ref, kRefuseStatusName), 12);
    // The trailing space is enough to miss, as names are compared without trimming. The result is
    // an optional, so a miss cannot be confused with a status id.
    EXPECT_FALSE(FindStatusByName(ref, "возврат заказа ").has_value());
    EXPECT_FALSE(FindStatusByName(ref, "").has_value());
}
} // namespace
