/*
 * Runs the order store functions against a real PostgreSQL database and checks both the value they
 * return and the rows they leave behind. Orders are written through db, the connection under test,
 * and many are read back as text through tdb, so the store's own row mapping cannot hide a wrong
 * write. A stored order and its row in velto_orders_log belong together: tests that break one half
 * check that the other is absent too. The log text between LogMark and LogSince shows how often a
 * statement was sent and whether a reconnect followed. Every test counts on order tables that are
 * empty when it starts.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "store/DbText.h"
#include "store/OrderStore.h"

namespace {
class OrderStoreTest : public DemoStoreTest {
protected:
    // History of one order as text, in the order date, status, client, state, service commission,
    // publisher commission. The client is the publisher in the row of a publication and the
    // acceptor in the row of an acceptance. An order without history gives an empty vector.
    std::vector<Row> History(int orderId)
    {
        // The casts to text keep the scale of the columns, so a commission is compared as "0.00"
        // to the cent and not through a float.
        return tdb->Query("SELECT \"DateUpdate\"::text, \"StatusId\", \"ClientId\", \"OrderState\", "
                          "\"ServiceComission\"::text, \"PublisherComission\"::text FROM velto_orders_log "
                          "WHERE \"OrderId\" = $1",
                          {std::to_string(orderId)});
    }
    // The table name is joined into the SQL because an identifier cannot be a bound parameter;
    // pass only names written in the tests.
    int Count(const char* table) { return std::stoi(Scalar(std::string("SELECT count(*) FROM ") + table)); }
};

TEST_F(OrderStoreTest, NextOrderIdIsLargestPlusOne)
{
    // With no orders the answer is 1, so 0 stays free to mean "no id".
    EXPECT_EQ(NextOrderId(db), 1);
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(41, 1), kNoon), StoreResult::Stored);
    // One row with id 41 gives 42: the largest id counts, not the number of rows.
    EXPECT_EQ(NextOrderId(db), 42);
}

TEST_F(OrderStoreTest, InsertStoresEveryColumnAndItsHistoryRow)
{
    Order o = SampleOrder(1, 1);
    o.UniKey = 555;
    o.PreliminaryTime = kNoon + 3600;
    o.TimeToLiveSec = 90;
    // The quotes, the backslash and the Cyrillic letters must arrive unchanged, which they would
    // not if the text were pasted into the SQL without escaping.
    o.StreetFrom = "O'Brien \\ \"дом\"";
    // The literal ends in a backslash and the letter n, not in a line break, so an extra round of
    // unescaping on the way would show.
    o.Comment = "it's a 'test'\\n";
    o.Price = 12.5f;
    ASSERT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::Stored);

    // Reads the raw columns first, so that a mistake made alike in writing and in reading back is
    // still caught.
    auto rows = tdb->Query("SELECT \"Price\"::text, \"LatitudeFrom\"::text, \"WriteTime\"::text, "
                           "\"PreliminaryTime\"::text, \"AcceptTime\"::text, \"SetCarInfoTime\"::text, \"PhoneId\", "
                           "\"StreetFrom\", \"Comment\", \"Acceptor\", \"CarDescription\" FROM velto_orders");
    ASSERT_EQ(rows.size(), 1u);
    // Price comes back with two decimals and the latitude with ten. Times that are 0 in the order
    // are stored as the epoch, not as NULL, while the car description of an order without a car is
    // NULL.
    EXPECT_EQ(rows[0],
              (Row{"12.50", "55.7500000000", "2026-03-01 12:00:00", "2026-03-01 13:00:00", "1970-01-01 00:00:00",
                   "1970-01-01 00:00:00", "0", o.StreetFrom, o.Comment, "-1", "<NULL>"}));
    EXPECT_EQ(History(1), (std::vector<Row>{{"2026-03-01 12:00:00", "1", "1", "0", "0.00", "0.00"}}));

    // The second half reads through the store itself: the epoch must turn back into 0 and the text
    // into the same bytes.
    const OrderRows found = SelectOrders(db, OrderFilter::ById, 1);
    ASSERT_TRUE(found.read);
    const std::vector<Order>& back = found.orders;
    ASSERT_EQ(back.size(), 1u);
    const Order& b = back[0];
    EXPECT_EQ(b.StreetFrom, o.StreetFrom);
    EXPECT_EQ(b.Comment, o.Comment);
    EXPECT_EQ(b.UniKey, 555);
    EXPECT_EQ(b.PreliminaryTime, o.PreliminaryTime);
    EXPECT_EQ(b.WriteTime, kNoon);
    EXPECT_EQ(b.AcceptTime, 0);
    EXPECT_EQ(b.SetCarInfoTime, 0);
    EXPECT_EQ(b.Acceptor, -1);
    EXPECT_EQ(b.TimeToLiveSec, 90);
    EXPECT_EQ(b.Time0Km1Fixed2, 2);
    EXPECT_EQ(b.ClientPhone, o.ClientPhone);
    // Price and the coordinates are floats in Order, so they are compared with the float
    // tolerance, not digit by digit.
    EXPECT_FLOAT_EQ(b.Price, 12.5f);
    EXPECT_FLOAT_EQ(b.LongitudeFrom, 37.62f);
    EXPECT_EQ(b.CityIdFrom, 1);
    EXPECT_EQ(b.CityIdTo, 2);
    EXPECT_EQ(b.CarrierType, 1);
}

TEST_F(OrderStoreTest, TimesAfter2038RoundTrip)
{
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. A cut to 32 bits
    // anywhere on the way would bring back a negative time.
    Order o = SampleOrder(1, 1, 2147483648LL + 100);
    ASSERT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::Stored);
    auto back = SelectOrders(db, OrderFilter::ById, 1).orders;
    ASSERT_EQ(back.size(), 1u);
    // The write time is the order's own; the kNoon passed to InsertOrder does not replace it.
    EXPECT_EQ(back[0].WriteTime, 2147483648LL + 100);
}

// The key is unique per publisher, not overall, and 0 stands outside the rule.
TEST_F(OrderStoreTest, SameUniKeyOfTheSamePublisherIsRefused)
{
    Order a = SampleOrder(1, 1);
    a.UniKey = 77;
    ASSERT_EQ(InsertOrder(db, ref, a, kNoon), StoreResult::Stored);
    Order b = SampleOrder(2, 1);
    b.UniKey = 77;
    size_t mark = LogMark();
    EXPECT_EQ(InsertOrder(db, ref, b, kNoon), StoreResult::NotStored);
    // The text is matched as the store logs it, spelling included; changing the message there
    // means changing it here.
    EXPECT_NE(LogSince(mark).find("ERR: InsertOrder whth same UniKey"), std::string::npos);
    Order c = SampleOrder(3, 2); // another publisher may use the same key
    c.UniKey = 77;
    EXPECT_EQ(InsertOrder(db, ref, c, kNoon), StoreResult::Stored);
    // Key 0 means none: both stored.
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(4, 1), kNoon), StoreResult::Stored);
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(5, 1), kNoon), StoreResult::Stored);
    // Orders 1, 3, 4 and 5 are there. The refused order 2 left nothing in either table.
    EXPECT_EQ(Count("velto_orders"), 4);
    EXPECT_EQ(Count("velto_orders_log"), 4);
}

// NextOrderIdFor answers two questions in one call: which id comes next and whether the publisher
// has used this key before. A caller can hand the second answer on to InsertOrder.
TEST_F(OrderStoreTest, TheNextIdComesWithTheDuplicateCheckOfItsOrder)
{
    Order stored = SampleOrder(7, 1);
    stored.UniKey = 77;
    ASSERT_EQ(InsertOrder(db, ref, stored, kNoon), StoreResult::Stored);
    struct Case {
        const char* name;
        int publisher, uniKey;
        bool check, duplicate;
    };
    // The stored order is 7 of publisher 1 with key 77, so each case gets id 8 and only the
    // duplicate flag varies. Without the check the flag stays false even for a key that does
    // exist.
    const Case cases[] = {
        {"same publisher and key", 1, 77, true, true}, {"check not asked for", 1, 77, false, false},
        {"another publisher", 2, 77, true, false},     {"another key", 1, 78, true, false},
        {"key 0 is none", 1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order has no id yet, hence 0.
        Order o = SampleOrder(0, c.publisher);
        o.UniKey = c.uniKey;
        const NewOrderId next = NextOrderIdFor(db, o, c.check);
        EXPECT_EQ(next.id, 8);
        EXPECT_EQ(next.duplicate, c.duplicate);
    }
    // The publication then trusts the answer: a duplicate stores nothing.
    Order again = SampleOrder(8, 1);
    again.UniKey = 77;
    // Id 8 is free, so it is not a clash of ids that refuses the order.
    EXPECT_EQ(InsertOrder(db, ref, again, kNoon, UniKeyCheck::Duplicate), StoreResult::NotStored);
    EXPECT_EQ(Count("velto_orders"), 1);
}

// PublishNewOrder and InsertOrder are two ways to the same row; this test keeps them from drifting
// apart when a column is added to one of them.
TEST_F(OrderStoreTest, APublicationInOneStatementStoresWhatInsertOrderStores)
{
    Order o = SampleOrder(1, 1);
    o.UniKey = 555;
    o.PreliminaryTime = kNoon + 3600;
    o.StreetFrom = "O'Brien \\ \"дом\"";
    o.Price = 12.5f;
    ASSERT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::Stored);
    // The id has to differ because it is unique, and the publisher because key 555 of publisher 1
    // is already used and would make the second order a duplicate.
    o.id = 2;
    o.Publisher = 2;
    ASSERT_EQ(PublishNewOrder(db, ref, o, kNoon), PublishResult::Stored);
    EXPECT_EQ(o.id, 2);
    // Turning the whole row into JSON and removing the two keys that differ compares every other
    // column, including ones added to the schema later.
    const char* columnsBut = "SELECT to_jsonb(o) - 'id' - 'Publisher' FROM velto_orders o ORDER BY id";
    auto rows = tdb->Query(columnsBut);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], rows[1]);
    // The client of the history row is 2, the publisher of the second order.
    EXPECT_EQ(History(2), (std::vector<Row>{{"2026-03-01 12:00:00", "1", "2", "0", "0.00", "0.00"}}));
}

// The id in the order is only an expectation. PublishNewOrder takes the order by reference and
// writes the id really used back into it.
TEST_F(OrderStoreTest, APublicationCorrectsTheIdItExpectsAndRefusesADuplicate)
{
    struct Case {
        const char* name;
        int expected, publisher, uniKey;
        PublishResult result;
        int id; // what order.id holds afterwards
    };
    constexpr PublishResult kStored = PublishResult::Stored;
    // Orders 1..3 are there (publisher 1, keys 0, 0, 77); every case adds to them.
    const Case cases[] = {
        {"expected right", 4, 1, 0, kStored, 4},
        {"unknown (0)", 0, 1, 0, kStored, 5},
        {"overtaken by another writer", 3, 2, 0, kStored, 6},
        {"above the largest: no id is skipped", 50, 2, 0, kStored, 7},
        {"same publisher and key", 8, 1, 77, PublishResult::Duplicate, 8},
        {"another publisher, same key", 8, 2, 77, kStored, 8},
    };
    for (int id = 1; id <= 3; ++id) {
        Order o = SampleOrder(id, 1);
        o.UniKey = id == 3 ? 77 : 0;
        ASSERT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::Stored);
    }
    int orders = 3;
    // The cases build on each other, so their order matters. The largest id is 3 at first; the
    // four stored cases take 4, 5, 6 and 7 whatever they expected. The duplicate stores nothing
    // and leaves the expected 8 in the order, so 8 is still free for the last case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order o = SampleOrder(c.expected, c.publisher);
        o.UniKey = c.uniKey;
        EXPECT_EQ(PublishNewOrder(db, ref, o, kNoon), c.result);
        EXPECT_EQ(o.id, c.id);
        // The comparison adds 1 for a stored order and 0 for a duplicate; both tables must then
        // hold the same count.
        orders += c.result == kStored;
        EXPECT_EQ(Count("velto_orders"), orders);
        EXPECT_EQ(Count("velto_orders_log"), orders);
        if (c.result == kStored) {
            // The history row must carry the corrected id, not the expected one.
            EXPECT_EQ(History(c.id).size(), 1u);
        }
    }
}

TEST_F(OrderStoreTest, DuplicateCheckUsesTheUniqueKeyIndexInItsGenericPlan)
{
    // A long-running connection ends up on the generic plan of a prepared
    // statement; reading all of a publisher's orders there grows with history.
    Order a = SampleOrder(1, 1);
    a.UniKey = 77;
    // The non-zero key makes this insert look for a duplicate, which prepares orders_find_unikey
    // on this connection.
    ASSERT_EQ(InsertOrder(db, ref, a, kNoon), StoreResult::Stored);
    Order b = SampleOrder(2, 1);
    b.UniKey = 78;
    ASSERT_EQ(PublishNewOrder(db, ref, b, kNoon), PublishResult::Stored); // prepares the publication's statement
    // Prepared statements and this setting belong to one session, so everything here has to run on
    // db. Forcing the generic plan saves running the statements often enough for the server to
    // switch by itself.
    ASSERT_TRUE(db.Exec({"t_generic", "SET plan_cache_mode = force_generic_plan"}, {}).ok());
    // EXPLAIN EXECUTE without ANALYZE only plans, so no order 3 is stored. The names and the
    // number of arguments have to follow the statements the store prepares.
    const char* statements[] = {
        "EXPLAIN EXECUTE orders_find_unikey(1, 77)",
        "EXPLAIN EXECUTE orders_publish(3, 1, 1, 'a', '', 0, 0, 'b', '', 0, 0, 1, 1, 77, 0, 1, 'p', "
        "'2026-03-01 12:00:00', 1, -1, 0, 0, '1970-01-01', 0, '1970-01-01', '', 0, 0, '1970-01-01')",
    };
    for (const char* explain : statements) {
        SCOPED_TRACE(explain);
        DbResult plan = db.Exec({"t_explain", explain}, {});
        ASSERT_TRUE(plan.ok()) << plan.error();
        std::string text;
        // EXPLAIN returns one line of the plan per row; they are joined because the index may be
        // named on any of them.
        for (int row = 0; row < plan.rows(); ++row)
            text += plan.text(row, 0) + "\n";
        EXPECT_NE(text.find("velto_orders_publisher_unikey"), std::string::npos) << text;
    }
}

TEST_F(OrderStoreTest, NothingIsStoredWithoutAnId)
{
    // Id 0 means that no id was obtained, and it must not become a real row.
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(0, 1), kNoon), StoreResult::NotStored);
    EXPECT_EQ(Count("velto_orders"), 0);
    EXPECT_EQ(Count("velto_orders_log"), 0);
}

TEST_F(OrderStoreTest, AFailedHistoryRowStoresNoOrder)
{
    // With the history table renamed, the order's own insert can still succeed while the one after
    // it fails, so only a common transaction keeps the order out.
    tdb->Exec("ALTER TABLE velto_orders_log RENAME TO velto_orders_log_old");
    size_t mark = LogMark();
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::NotStored);
    EXPECT_EQ(Count("velto_orders"), 0);
    // Tried once: a missing table would not come back with a retry... nor with ten.
    EXPECT_EQ(Occurrences(LogSince(mark), "SQLQuery: INSERT INTO \"velto_orders_log\""), 1u);
}

TEST_F(OrderStoreTest, ADuplicateIdIsNotRetried)
{
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    size_t mark = LogMark();
    // The other publisher and the key 0 rule out the UniKey check; the refusal comes from the id
    // alone. One logged error means one attempt, since the same id would clash again.
    EXPECT_EQ(InsertOrder(db, ref, SampleOrder(1, 2), kNoon), StoreResult::NotStored);
    EXPECT_EQ(Occurrences(LogSince(mark), "SQLQuery result Error="), 1u);
    EXPECT_EQ(Count("velto_orders_log"), 1);
}

TEST_F(OrderStoreTest, TextTheDatabaseRejectsFailsOnceAndStoresNothing)
{
    Order o = SampleOrder(1, 1);
    o.StreetFrom = "bad \xff byte"; // not UTF-8: the server refuses it however often it is sent
    size_t mark = LogMark();
    EXPECT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::NotStored);
    std::string log = LogSince(mark);
    EXPECT_EQ(Occurrences(log, "SQLQuery result Error="), 1u);
    // An error in the data says nothing against the connection, so it must not cause a reconnect.
    EXPECT_EQ(log.find("ConnectDB"), std::string::npos);
    EXPECT_EQ(Count("velto_orders"), 0);
}

// An insert also refreshes ref: the relations of client 1 are empty before it and afterwards hold
// client 2 with priority 30.
TEST_F(OrderStoreTest, InsertReloadsRelations)
{
    EXPECT_TRUE(ref.ClientDbList.at(1).Relations.empty());
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    EXPECT_EQ(ref.ClientDbList.at(1).Relations.at(2).Priority, 30);
}

TEST_F(OrderStoreTest, SelectByTheThreeConditions)
{
    Order a = SampleOrder(1, 1);
    Order b = SampleOrder(2, 2);
    Order c = SampleOrder(3, 3);
    for (const Order* o : {&a, &b, &c})
        ASSERT_EQ(InsertOrder(db, ref, *o, kNoon), StoreResult::Stored);
    // The change is made on the local copy first; AcceptOrderDB then writes the state, acceptor
    // and time it finds there.
    b.OrderState = kOrderTaken;
    b.Acceptor = 1;
    b.AcceptTime = kNoon + 60;
    ASSERT_EQ(AcceptOrderDB(db, b), StoreResult::Stored);

    auto ids = [](const std::vector<Order>& orders) {
        std::vector<int> out;
        for (const auto& o : orders)
            out.push_back(o.id);
        return out;
    };
    // Order 2 is taken and drops out of the free ones. The vectors are compared in sequence, so
    // the ids must also come back ascending.
    EXPECT_EQ(ids(SelectOrders(db, OrderFilter::Free).orders), (std::vector<int>{1, 3}));
    EXPECT_EQ(ids(SelectOrders(db, OrderFilter::ById, 2).orders), (std::vector<int>{2}));
    EXPECT_TRUE(SelectOrders(db, OrderFilter::ById, 99).orders.empty());
}

TEST_F(OrderStoreTest, ClientOrdersComePageByPageInTimeOrderEachOnce)
{
    // Client 1 published 1, 3, 5 and 6, took 2, and took 3 back from itself
    // (a recall: publisher and acceptor at once); 4 is none of its business.
    // 5 was written before 2 and 3 though its id is larger; 6 shares 5's time.
    struct Stored {
        int id, publisher, acceptor;
        std::int64_t writeTime;
    };
    // The acceptor is set by plain SQL, which allows any combination, even an order whose acceptor
    // is its own publisher, without going through an acceptance.
    for (const Stored& s : {Stored{1, 1, -1, kNoon}, Stored{2, 2, 1, kNoon + 10}, Stored{3, 1, 1, kNoon + 20},
                            Stored{4, 3, 2, kNoon + 30}, Stored{5, 1, -1, kNoon + 5}, Stored{6, 1, 2, kNoon + 5}}) {
        Order o = SampleOrder(s.id, s.publisher, s.writeTime);
        ASSERT_EQ(InsertOrder(db, ref, o, kNoon), StoreResult::Stored);
        tdb->Exec("UPDATE velto_orders SET \"Acceptor\" = " + std::to_string(s.acceptor) +
                  " WHERE id = " + std::to_string(s.id));
    }
    struct Case {
        std::int64_t from, to;
        int limit;
        std::vector<std::vector<int>> pages; // the last one ends the walk
    };
    // Sorted by time and then id, client 1 has 1, 5, 6, 2, 3. With limit 2 the first page ends
    // between 5 and 6, which share a time, so a cursor holding only the time would repeat or lose
    // one. With limit 1 the fifth page is full and cannot tell that it is the last, so an empty
    // sixth one ends the walk.
    const Case cases[] = {
        {INT64_MIN, INT64_MAX, 100, {{1, 5, 6, 2, 3}}},
        {INT64_MIN, INT64_MAX, 2, {{1, 5}, {6, 2}, {3}}},
        {INT64_MIN, INT64_MAX, 1, {{1}, {5}, {6}, {2}, {3}, {}}},
        {kNoon + 5, kNoon + 10, 100, {{5, 6, 2}}}, // both bounds included
        {kNoon + 6, INT64_MAX, 100, {{2, 3}}},
        {INT64_MIN, kNoon - 1, 100, {{}}},
    };
    for (const Case& c : cases) {
        // Each walk needs a fresh cursor, as every call moves it on to where the next page begins.
        ClientOrdersCursor cursor;
        for (size_t p = 0; p < c.pages.size(); ++p) {
            SCOPED_TRACE("from " + std::to_string(c.from) + " limit " + std::to_string(c.limit) + " page " +
                         std::to_string(p));
            std::vector<int> got;
            const OrderRows rows = SelectClientOrders(db, 1, c.from, c.to, cursor, c.limit);
            for (const Order& o : rows.orders)
                got.push_back(o.id);
            EXPECT_TRUE(rows.read);
            EXPECT_EQ(got, c.pages[p]);
            EXPECT_EQ(cursor.finished, p + 1 == c.pages.size());
        }
    }
    // The replay reads the orders as they are stored, whole.
    ClientOrdersCursor cursor;
    std::vector<Order> two = SelectClientOrders(db, 2, INT64_MIN, INT64_MAX, cursor, 100).orders;
    // Client 2 took 6 and 4 and published 2, three orders in all; 6 has the earliest time and
    // comes first.
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0].id, 6);
    EXPECT_EQ(two[0].WriteTime, kNoon + 5);
    EXPECT_EQ(two[0].ClientPhone, "+79990000000");
}

TEST_F(OrderStoreTest, SelectThatKeepsFailingGivesAnEmptyListAfterTenAttempts)
{
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    tdb->Exec("ALTER TABLE velto_orders RENAME TO velto_orders_old");
    size_t mark = LogMark();
    const OrderRows rows = SelectOrders(db, OrderFilter::Free);
    EXPECT_TRUE(rows.orders.empty());
    // An empty list alone could also mean that there are no free orders; read tells the failure
    // apart.
    EXPECT_FALSE(rows.read);
    std::string log = LogSince(mark);
    EXPECT_EQ(Occurrences(log, "SQLQuery result -- 7"), 10u);
    // Each of the ten failed attempts is followed by a reconnect, unlike the failed inserts above,
    // which are given up after one try. The last reconnect leaves the connection usable.
    EXPECT_EQ(Occurrences(log, "ConnectDB success"), 10u);
    EXPECT_TRUE(db.IsConnected());
}

TEST_F(OrderStoreTest, AcceptStoresTheRowAndItsHistory)
{
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(1, 1), kNoon), StoreResult::Stored);
    // Starts from the stored order so that only the acceptance fields differ from what the table
    // holds.
    Order o = SelectOrders(db, OrderFilter::ById, 1).orders.at(0);
    o.OrderState = kOrderTaken;
    o.Acceptor = 2;
    o.AcceptTime = kNoon + 120;
    o.ServiceComission = 12.75f;
    // 3.4 has no exact float form; the column must still hold 3.40.
    o.PublisherComission = 3.4f;
    size_t mark = LogMark();
    ASSERT_EQ(AcceptOrderDB(db, o), StoreResult::Stored);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("AcceptOrderDB to db"), std::string::npos);
    EXPECT_NE(log.find("SQLQuery: UPDATE \"velto_orders\" SET \"OrderState\" = '3'"), std::string::npos);
    auto row = tdb->Query("SELECT \"OrderState\", \"Acceptor\", \"AcceptTime\"::text, \"ServiceComission\"::text, "
                          "\"PublisherComission\"::text FROM velto_orders WHERE id = 1");
    EXPECT_EQ(row.at(0), (Row{"3", "2", "2026-03-01 12:02:00", "12.75", "3.40"}));
    // Row 0 is the publication, row 1 the acceptance, dated with the accept time: noon plus 120
    // seconds is 12:02:00.
    EXPECT_EQ(History(1).at(1), (Row{"2026-03-01 12:02:00", "1", "2", "3", "12.75", "3.40"}));

    // No such order: nothing stored, no history row.
    o.id = 9;
    // The update matches no row, which has to count as a failure, or a history row would appear
    // for an order that does not exist.
    EXPECT_EQ(AcceptOrderDB(db, o), StoreResult::NotStored);
    EXPECT_TRUE(History(9).empty());

    // The history row cannot be stored: neither is the acceptance.
    ASSERT_EQ(InsertOrder(db, ref, SampleOrder(2, 1), kNoon), StoreResult::Stored);
    tdb->Exec("ALTER TABLE velto_orders_log RENAME TO velto_orders_log_old");
    o.id = 2;
    EXPECT_EQ(AcceptOrderDB(db, o), StoreResult::NotStored);
    // The order is still free, state 0 and acceptor -1, so the update was rolled back with the
    // failed history row.
    EXPECT_EQ(Scalar("SELECT \"OrderState\" || ' ' || \"Acceptor\" FROM velto_orders WHERE id = 2"), "0 -1");
}
} // namespace
