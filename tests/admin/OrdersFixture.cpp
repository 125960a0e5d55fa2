/*
 * Fills the test database with orders by calling the server's store functions instead of writing
 * rows by hand. SetUp opens a second connection, store, with the parameters of the base fixture's
 * db and loads ref from it, and the order helpers need both. An order is first published and then
 * moved on by taking, returning, recalling or closing it.
 */
#include "OrdersFixture.h"

void OrdersTest::SetUp()
{
    AdminTest::SetUp();
    // A skip or a failed assertion in the base SetUp leaves only that function, so it is checked
    // here before db is used.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(ProgramLog().Open(logDir.file("VeltoServer.log")));
    const PgParams& p = db->params();
    ASSERT_TRUE(store.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
    LoadDirectories(store, ref);
}

void OrdersTest::TearDown()
{
    store.DisconnectDB();
    ProgramLog().Close();
    AdminTest::TearDown();
}

Order OrdersTest::Publish(int id, std::int64_t writeTime, int publisher, std::int64_t preliminary)
{
    Order o;
    o.id = id;
    o.CityIdFrom = 1;
    // Spreads the destinations over cities 1 to 4: order 2 goes to city 3, order 4 to city 1.
    o.CityIdTo = id % 4 + 1;
    o.StreetFrom = "Ленина";
    o.AdditionalFrom = "1";
    o.StreetTo = "Мира";
    o.AdditionalTo = "5";
    o.CarrierType = 1;
    o.Price = 100.0f * id + 0.5f;
    o.UniKey = 500 + id;
    o.StatusId = 1;
    o.OrderState = kOrderFree;
    o.ClientPhone = "+7999000000" + std::to_string(id);
    o.WriteTime = writeTime;
    o.Publisher = publisher;
    o.Acceptor = -1;
    o.Time0Km1Fixed2 = 2;
    o.PreliminaryTime = preliminary;
    EXPECT_EQ(InsertOrder(store, ref, o, writeTime), StoreResult::Stored);
    return o;
}

void OrdersTest::Take(Order& o, int acceptor, float service, float publisherCommission)
{
    o.OrderState = kOrderTaken;
    o.Acceptor = acceptor;
    o.AcceptTime = o.WriteTime + 60;
    o.ServiceComission = service;
    o.PublisherComission = publisherCommission;
    ASSERT_EQ(AcceptOrderDB(store, o), StoreResult::Stored);
}

void OrdersTest::StoreStandardOrders()
{
    const std::int64_t noon = kMidnight + 12 * 3600;
    Publish(1, noon);
    Order taken = Publish(2, noon);
    Take(taken, 2, 10, 5);
    Order returned = Publish(3, noon);
    Take(returned, 2, 12, 6);
    Order result;
    ASSERT_EQ(ForceReturnOrderDB(store, ref, 3, 2, noon + 120, result), ReturnResult::Done);
    Publish(4, noon);
    ASSERT_EQ(RecallOrderDB(store, ref, 4, 1, noon + 30, result), ReturnResult::OutOfExchange);
    Publish(5, noon, 1, noon + 86400);
    // Taken three days earlier, given vehicle details, closed by the expiry.
    const std::int64_t early = kMidnight - 3 * 86400;
    Order closed = Publish(6, early, 2);
    Take(closed, 3, 20, 8);
    ASSERT_EQ(SetCarInfoDB(store, 6, 3, "белый седан", "A123BC", 77, early + 300, 10, early + 300, result),
              CarInfoResult::Stored);
    ExpiryPacer pacer;
    // The limit passed is one day before kMidnight: order 6, three days old, lies behind it, while
    // the orders published at noon stay active.
    ASSERT_EQ(CloseExpiredOrders(store, pacer, 7200, kMidnight - 86400), ExpiryRun::Ran);
    Publish(7, kMidnight);
    Publish(8, kMidnight + 10 * 3600);
}
