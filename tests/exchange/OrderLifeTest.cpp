// After publication: recall, refusal, give-back, vehicle details, price and
// status, expiry, notify windows, queries and text messages.
#include <gtest/gtest.h>

#include "ExchangeServer.h"
#include "wire/JsonText.h"

namespace {

// These texts are compared with ErrorString in full, so a change of wording on the server, even of
// one letter, has to be repeated here.
const char kNotFound[] = "Заказ не найден";
const char kNeverTaken[] = "Заказ не принят ни одним клиентом";
const char kBadParams[] = "Некорректно указаны параметры состояния заказа и цены";
const char kNotOwner[] = "Заказ не принадлежит пользователю, возвращающему его";
const char kNotWritten[] = "Не удалось записать изменения в БД";
const char kClosed[] = "Заказ закрыт";
const char kBadState[] = "Состояние заказа не позволяет его вернуть";
const char kCarError[] = "Ошибка добавления описания ТС";

// Demo clients plus B = 11 (cities 1, 4) and E = 14 (cities 1, 2), both
// without relations to taxi1.
class OrderLifeTest : public ::testing::Test {
protected:
    // The order matters: the extra clients and the expiry limit are written before the server
    // starts, and the logins need both the rows and a running server. The tests then move the
    // clock with Advance and compare stored times with Now().
    void SetUp() override
    {
        REQUIRE_TEST_DB();
        ex = std::make_unique<ExchangeServer>();
        // B and E share city 1, so an order published there is offered to both. With ExpiredTime
        // at 100 a free order is withdrawn once the clock has moved more than 100 seconds, which
        // any test that advances the clock has to allow for.
        ex->db().Exec(R"SQL(
            INSERT INTO velto_clients (id, "FullName", "ShortName", "Login", "Password", "TimeZone")
            VALUES (11, 'B', 'B', 'b', 'pb', 3), (14, 'E', 'E', 'e', 'pe', 3);
            INSERT INTO velto_clients_city (id, city_id, dispatcher_id)
            VALUES (20, 1, 11), (21, 4, 11), (24, 1, 14), (25, 2, 14);
            UPDATE velto_param SET "ExpiredTime" = 100;
        )SQL");
        ex->Freeze();
        ex->Start();
        a = ex->Login("taxi1", "demo1");
        b = ex->Login("b", "pb");
        e = ex->Login("e", "pe");
    }

    // Returns the new order's id from Num, or 0 when no reply came. A failure is recorded with
    // EXPECT because the ASSERT macros cannot be used in a function that returns a value, so the
    // calling test goes on.
    int Publish(const velto::OrderRequest& o)
    {
        auto r = a->Publish(o);
        EXPECT_TRUE(r && (*r)["OperationStatus"].asInt() == 0);
        return r ? (*r)["Num"].asInt() : 0;
    }
    // Published by taxi1 and taken by E; every push so far is read.
    int Taken(double price = 250)
    {
        const int id = Publish(SampleOrder(1, 1, price));
        auto r = e->Accept(id);
        EXPECT_TRUE(r && (*r)["ErrorString"].asString() == "Ok");
        // Removes the pushes caused by publishing and accepting, so that a test can count exactly
        // what its own command sends.
        Drain();
        return id;
    }
    // Reads and discards what has reached the three fixture clients. Connections that a test opens
    // itself are not covered and have to be read there.
    void Drain()
    {
        for (auto* c : {a.get(), b.get(), e.get()})
            Collect(*c, 150);
    }
    // Reads one column straight from the database, as text, so states are compared with "2" and
    // not 2. The column name is joined into the statement because an identifier cannot be a bound
    // parameter; the id is bound as $1.
    std::string Order(int id, const char* column)
    {
        return ex->db().Scalar(std::string("SELECT \"") + column + "\" FROM velto_orders WHERE id = $1",
                               {std::to_string(id)});
    }
    // Builds the command by hand, so that one table of refusals can drive commands 4, 6, 7, 8 and
    // 14 through the same Call.
    static Json::Value OrderCommand(int code, int orderId)
    {
        Json::Value m(Json::objectValue);
        m["CommandCode"] = code;
        m["OrderId"] = orderId;
        return m;
    }

    std::unique_ptr<ExchangeServer> ex;
    std::unique_ptr<velto::TVeltoClient> a, b, e;
};

struct RefusalCase {
    const char* name;
    int code;          // command sent
    const char* who;   // "a" publisher, "b" stranger, "e" acceptor
    // Two more words are in use: "closed-taken" is taken by E and then closed, and "zero" sends
    // order id 0. A word that no branch of the test matches leaves a freshly published free order.
    const char* setup; // "free", "taken", "closed", "missing", "self-taken", "withdrawn"
    Json::Value extra; // more keys of the command
    const char* text;
    int status;
    // Not always the code sent: command 14 is answered with code 6, as a recall is.
    int replyCode;
};

// Each case gets an order of its own, brings it into the wanted state, sends one command and
// checks the whole reply. The last step checks that no client, the sender included, is pushed
// anything.
TEST_F(OrderLifeTest, EveryRefusalText)
{
    Json::Value noChange(Json::objectValue);
    // -1 stands for "leave as it is". With both fields at -1 nothing would change, and the server
    // answers that with kBadParams; newPrice below changes the price alone.
    noChange["Price"] = -1;
    noChange["StatusId"] = -1;
    Json::Value newPrice(Json::objectValue);
    newPrice["Price"] = 300;
    newPrice["StatusId"] = -1;
    Json::Value car(Json::objectValue);
    car["FullDescription"] = "Лада";
    car["GovNumber"] = "А123ВС";
    car["CallNumber"] = 7;
    Json::Value none(Json::objectValue);
    const RefusalCase cases[] = {
        {"recall by a stranger", 6, "b", "free", none, kNotOwner, -11, 6},
        {"recall of a taken order", 6, "a", "taken", none, kBadState, -11, 6},
        {"recall of a missing order", 6, "a", "missing", none, kNotFound, -11, 6},
        {"recall of a closed order", 6, "a", "closed", none, kClosed, -11, 6},
        {"refusal by a stranger", 14, "b", "free", none, kNotOwner, -11, 6},
        {"refusal of a closed order", 14, "a", "closed", none, kClosed, -11, 6},
        {"refusal of a missing order", 14, "a", "missing", none, kNotFound, -11, 6},
        {"give-back of a free order", 7, "e", "free", none, kNeverTaken, -11, 7},
        {"give-back by a stranger", 7, "b", "taken", none, kNotOwner, -11, 7},
        {"give-back by the publisher that took it", 7, "a", "self-taken", none, kNotOwner, -11, 7},
        {"give-back of a closed order", 7, "e", "closed-taken", none, kClosed, -11, 7},
        {"give-back of a withdrawn order", 7, "e", "withdrawn", none, kBadState, -11, 7},
        {"give-back of a missing order", 7, "e", "missing", none, kNotFound, -11, 7},
        {"price change without change", 4, "a", "free", noChange, kBadParams, -11, 4},
        {"price change of order 0", 4, "a", "zero", newPrice, kNotFound, -11, 4},
        {"price change by a stranger", 4, "b", "taken", newPrice, kNotFound, -11, 4},
        {"price change of a closed order", 4, "a", "closed", newPrice, kClosed, -11, 4},
        {"vehicle by the publisher", 8, "a", "taken", car, kCarError, -1, 8},
        {"vehicle for a free order", 8, "e", "free", car, kCarError, -1, 8},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string setup = c.setup;
        // The two taken setups go through a real acceptance by E. The others start from a free
        // order and are altered below where needed.
        int id = setup == "taken" || setup == "closed-taken" ? Taken() : Publish(SampleOrder(1, 1));
        Drain();
        // The row is changed behind the server's back, with no command sent, so the refusal has to
        // come from what the database holds.
        if (setup == "closed" || setup == "closed-taken")
            ex->db().Exec("UPDATE velto_orders SET \"StatusId\" = 100 WHERE id = " + std::to_string(id));
        // Acceptor 1 is taxi1 itself, which makes publisher and taker the same client. Giving back
        // is still refused, as not owned.
        if (setup == "self-taken")
            ex->db().Exec("UPDATE velto_orders SET \"OrderState\" = 3, \"Acceptor\" = 1 WHERE id = " +
                          std::to_string(id));
        // E (14) is entered as the taker so that the ownership check cannot be what refuses; the
        // refusal then comes from state 2.
        if (setup == "withdrawn")
            ex->db().Exec("UPDATE velto_orders SET \"OrderState\" = 2, \"Acceptor\" = 14 WHERE id = " +
                          std::to_string(id));
        // The order just published stays free; the command merely names an id that does not exist.
        if (setup == "missing")
            id = 9999;
        if (setup == "zero")
            id = 0;
        // The first letter of who is enough to choose the client; anything other than a or b means
        // E.
        velto::TVeltoClient& sender = *(c.who[0] == 'a' ? a : c.who[0] == 'b' ? b : e);
        Json::Value cmd = OrderCommand(c.code, id);
        for (const auto& key : c.extra.getMemberNames())
            cmd[key] = c.extra[key];
        auto r = sender.Call(cmd);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["ErrorString"].asString(), c.text);
        EXPECT_EQ((*r)["OperationStatus"].asInt(), c.status);
        EXPECT_EQ((*r)["CommandCode"].asInt(), c.replyCode);
        EXPECT_EQ((*r)["reason"].asInt(), 7);
        // Num repeats the id that was sent, even when it is 9999 or 0 and no such order exists.
        EXPECT_EQ((*r)["Num"].asInt(), id);
        // A refusal changes nothing that others would hear of.
        for (auto* other : {a.get(), b.get(), e.get()})
            EXPECT_TRUE(Collect(*other, 100).empty());
    }
}

// Makes the database reject writes while the server keeps running, then checks that the failed
// commands left the order free in the server's memory as well.
TEST_F(OrderLifeTest, DatabaseFailureTexts)
{
    const int id = Publish(SampleOrder(1, 1));
    Drain();
    // A BEFORE UPDATE trigger that raises makes each update of a velto_orders row fail, while
    // reading still works. The server therefore finds the order and fails at the writing step,
    // which is the path under test.
    ex->db().Exec(R"SQL(
        CREATE FUNCTION refuse_change() RETURNS trigger LANGUAGE plpgsql AS
          $$ BEGIN RAISE EXCEPTION 'read only today'; END $$;
        CREATE TRIGGER refuse_change BEFORE UPDATE ON velto_orders FOR EACH ROW EXECUTE FUNCTION refuse_change();
    )SQL");
    auto recall = a->Recall(id);
    ASSERT_TRUE(recall);
    EXPECT_EQ((*recall)["ErrorString"].asString(), kNotWritten);
    auto price = a->ChangePriceStatus(id, 99, -1);
    ASSERT_TRUE(price);
    EXPECT_EQ((*price)["ErrorString"].asString(), kNotWritten);
    EXPECT_EQ((*price)["OperationStatus"].asInt(), -11);
    // The trigger has to go before B accepts, because taking the order updates the same table.
    ex->db().Exec("DROP TRIGGER refuse_change ON velto_orders");
    // Still free in memory: B may take it.
    auto taken = b->Accept(id);
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["ErrorString"].asString(), "Ok");
}

TEST_F(OrderLifeTest, RecallWithdrawsTheOfferAndUpdatesThePublisher)
{
    const int id = Publish(SampleOrder(1, 1));
    // B must have seen the offer (reason 3) before the recall, so that the withdrawal (reason 4)
    // awaited below belongs to an order B knows.
    ASSERT_TRUE(WaitReason(*b, 3, id));
    auto r = a->Recall(id);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    EXPECT_EQ((*r)["CommandCode"].asInt(), 6);
    auto w = WaitReason(*b, 4, id);
    EXPECT_TRUE(w);
    // The publisher: withdrawal, update of the free order, update of the recalled one.
    auto pushes = Collect(*a, 300);
    // The count is exact and the positions are checked, so an additional push or a changed order
    // of sending fails here.
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0]["reason"].asInt(), 4);
    EXPECT_EQ(pushes[1]["VeltoOrderState"].asInt(), 0);
    EXPECT_EQ(pushes[2]["VeltoOrderState"].asInt(), 2);
    // A recall is stored as state 2 with status 11 and the publisher (1) as its own acceptor. This
    // tells it from a refusal, which uses status 12, and from an expiry, which leaves 10.
    EXPECT_EQ(pushes[2]["StatusId"].asInt(), 11);
    EXPECT_EQ(pushes[2]["Acceptor"].asInt(), 1);
    EXPECT_EQ(Order(id, "OrderState"), "2");
    auto again = e->Accept(id);
    EXPECT_EQ((*again)["ErrorString"].asString(), "Не удалось найти заказ среди свободных");
}

TEST_F(OrderLifeTest, GiveBackOffersTheOrderAgainAndBooksTheForfeits)
{
    const int id = Taken(250);
    // Vehicle details are set first, including 9 for ToCarMin, so that the checks below prove they
    // are cleared and were not simply absent from the start.
    auto car = e->CarInfo(id, "Лада Веста, белая", "А123ВС77", 42, 9);
    ASSERT_TRUE(car);
    ASSERT_EQ((*car)["ErrorString"].asString(), "Ok");
    Drain();
    auto r = e->GiveBack(id);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    EXPECT_EQ((*r)["CommandCode"].asInt(), 7);
    auto offer = WaitReason(*b, 3, id);
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["VeltoOrderState"].asInt(), 0);
    EXPECT_EQ((*offer)["Acceptor"].asInt(), 0);
    EXPECT_EQ((*offer)["StatusId"].asInt(), 10);
    // Offers go to clients who have not taken the order, so the phone is blank; a party to a taken
    // order gets it in full, as the query test shows.
    EXPECT_EQ((*offer)["ClientPhone"].asString(), "");
    // Nobody learns which car the former taker had sent.
    auto noVehicle = [](const Json::Value& m) {
        // JsonCpp reads an absent key as null, which converts to empty text or 0, so these checks
        // accept a field that is left out as well as one that is cleared.
        EXPECT_EQ(m["CarDescription"].asString(), "");
        EXPECT_EQ(m["CarGovNumber"].asString(), "");
        EXPECT_EQ(m["CarCallNumber"].asInt(), 0);
        EXPECT_EQ(m["ToCarMin"].asInt(), 0);
        EXPECT_EQ(m["SetCarInfoTime"].asUInt(), 0u);
    };
    noVehicle(*offer);
    // The former taker is offered it like anybody else.
    auto own = WaitReason(*e, 3, id);
    ASSERT_TRUE(own);
    noVehicle(*own);
    // The publisher: removal of its updated order, then the update of the returned one.
    auto pa = Collect(*a, 300);
    // Two pushes exactly: the drain before the give-back has removed what the acceptance and the
    // vehicle details sent.
    ASSERT_EQ(pa.size(), 2u);
    EXPECT_EQ(pa[0]["reason"].asInt(), 6);
    EXPECT_EQ(pa[1]["reason"].asInt(), 5);
    EXPECT_EQ(pa[1]["ServiceComission"].asDouble(), 0.0);
    for (const Json::Value& m : pa)
        noVehicle(m);
    // coalesce lets NULL and empty text both count as cleared. The time goes back to the epoch,
    // the stored form of the 0 seen in the messages.
    EXPECT_EQ(ex->db().Query(R"(SELECT coalesce("CarDescription", ''), coalesce("CarGovNumber", ''), "CarCallNumber",
                                       "ToCarMin", "SetCarInfoTime"::text FROM velto_orders WHERE id = $1)",
                             {std::to_string(id)}),
              (std::vector<Row>{{"", "", "0", "0", "1970-01-01 00:00:00"}}));
    // The forfeits are looked up by ClientId 0, apart from the rows booked for real clients.
    // Amounts come back as text with two decimals, so 20 has to be written as "20.00".
    auto log = ex->db().Query(R"(SELECT "ClientId", "OrderState", "ServiceComission", "PublisherComission"
                                 FROM velto_orders_log WHERE "OrderId" = $1 AND "ClientId" = 0)",
                              {std::to_string(id)});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Row{"0", "0", "20.00", "10.00"}));
    // Free again for real.
    auto retake = b->Accept(id);
    ASSERT_TRUE(retake);
    EXPECT_EQ((*retake)["ErrorString"].asString(), "Ok");
}

// The log must balance after the refusal: acceptance books 30.00 and 7.50 under state 3, the
// refusal books -30.00 and -7.50 under state 2, and each pair adds up to zero.
TEST_F(OrderLifeTest, RefusalOfATakenOrderReversesTheCommissions)
{
    const int id = Taken(250);
    auto r = a->Refuse(id);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    EXPECT_EQ((*r)["CommandCode"].asInt(), 6);
    for (auto* party : {a.get(), e.get()}) {
        auto u = WaitReason(*party, 5, id);
        ASSERT_TRUE(u);
        EXPECT_EQ((*u)["VeltoOrderState"].asInt(), 2);
        EXPECT_EQ((*u)["StatusId"].asInt(), 12);
    }
    // B hears nothing, because the order left the free list when E took it and there is no offer
    // to withdraw.
    EXPECT_TRUE(Collect(*b, 200).empty());
    // Sorting by state fixes the positions: state 2, the reversal, comes before state 3, the
    // acceptance, although it was booked later.
    auto log = ex->db().Query(R"(SELECT "OrderState", "ServiceComission", "PublisherComission"
                                 FROM velto_orders_log WHERE "OrderId" = $1 ORDER BY "OrderState")",
                              {std::to_string(id)});
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], (Row{"2", "-30.00", "-7.50"}));
    EXPECT_EQ(log[2], (Row{"3", "30.00", "7.50"}));
    EXPECT_EQ(Order(id, "OrderState"), "2");
}

// A free order has no taker and no commission to reverse. What matters is that the offer is
// withdrawn from B and that E can no longer take it.
TEST_F(OrderLifeTest, RefusalOfAFreeOrderLeavesTheExchange)
{
    const int id = Publish(SampleOrder(1, 1));
    ASSERT_TRUE(WaitReason(*b, 3, id));
    auto r = a->Refuse(id);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    EXPECT_TRUE(WaitReason(*b, 4, id));
    auto gone = e->Accept(id);
    EXPECT_EQ((*gone)["ErrorString"].asString(), "Не удалось найти заказ среди свободных");
}

TEST_F(OrderLifeTest, VehicleDetailsReachBothParties)
{
    const int id = Taken();
    // Leaving out the last argument is allowed and counts as 0, both in the pushed updates and in
    // the database row.
    auto r = e->CarInfo(id, "Лада Веста, белая", "А123ВС77", 42, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    EXPECT_EQ((*r)["OperationStatus"].asInt(), 0);
    for (auto* party : {a.get(), e.get()}) {
        auto u = WaitReason(*party, 5, id);
        ASSERT_TRUE(u);
        EXPECT_EQ((*u)["CarDescription"].asString(), "Лада Веста, белая");
        EXPECT_EQ((*u)["CarCallNumber"].asInt(), 42);
        EXPECT_EQ((*u)["ToCarMin"].asInt(), 0);
        // An exact match is possible because the clock does not move between the command and this
        // comparison.
        EXPECT_EQ((*u)["SetCarInfoTime"].asUInt(), static_cast<uint32_t>(ex->Now()));
    }
    EXPECT_EQ(Order(id, "ToCarMin"), "0");
}

TEST_F(OrderLifeTest, PriceChangeOfAFreeOrderOffersItAgain)
{
    const int id = Publish(SampleOrder(1, 1, 100));
    // The first offer, at 100, has to be awaited here; otherwise the wait after the price change
    // could return it in place of the new one.
    ASSERT_TRUE(WaitReason(*b, 3, id));
    auto r = a->ChangePriceStatus(id, 180, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
    auto offer = WaitReason(*b, 3, id);
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["Price"].asDouble(), 180.0);
    EXPECT_EQ((*offer)["StatusId"].asInt(), 2);
    auto u = WaitReason(*a, 5, id);
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["Price"].asDouble(), 180.0);
    // The free list holds the new price: the taker's commission follows it.
    auto t = e->Accept(id);
    ASSERT_TRUE(t);
    auto taken = WaitReason(*e, 5, id);
    ASSERT_TRUE(taken);
    // The commission of 23 at price 180, like the 30 at 250 in other tests, fits 5 plus a tenth of
    // the price. At the old price of 100 the same rule would give 15, so a stale price in the free
    // list would show.
    EXPECT_EQ((*taken)["ServiceComission"].asDouble(), 23.0);
}

struct ExpiryCase {
    int expiredTime; // velto_param
    int timeToLive;  // of the order
    int lifetime;    // seconds after which it is still free; one more and it is gone
};

// The shorter of the two limits decides, and a TimeToLiveSec of 0 means the order has none of its
// own: 100 and 0 give 100, 100 and 60 give 60, 100 and 7200 give 100.
TEST_F(OrderLifeTest, ExpiryByTheGeneralLimitAndByTheOrdersOwn)
{
    const ExpiryCase cases[] = {{100, 0, 100}, {100, 60, 60}, {100, 7200, 100}};
    for (const ExpiryCase& c : cases) {
        SCOPED_TRACE("TimeToLiveSec " + std::to_string(c.timeToLive));
        velto::OrderRequest o = SampleOrder(1, 1);
        o.LatitudeFrom = o.LongitudeFrom = o.LatitudeTo = o.LongitudeTo = 1.0;
        o.TimeToLiveSec = c.timeToLive;
        const int id = Publish(o);
        ASSERT_TRUE(WaitReason(*b, 3, id));
        ASSERT_TRUE(WaitReason(*e, 3, id));
        Drain();
        // An order exactly as old as its limit is still free. With a limit of 60 nothing may
        // happen at 60 seconds, and the withdrawal comes at 61.
        ex->Advance(c.lifetime);
        for (auto* x : {a.get(), b.get(), e.get()})
            EXPECT_TRUE(Collect(*x, 150).empty());
        ex->Advance(1);
        for (auto* offered : {b.get(), e.get()}) {
            auto pushes = Collect(*offered, 300);
            ASSERT_EQ(pushes.size(), 1u);
            EXPECT_EQ(pushes[0]["reason"].asInt(), 4);
        }
        auto pa = Collect(*a, 300);
        // The publisher gets the withdrawal first and then the update to state 2, while B and E,
        // who had only the offer, get the withdrawal alone.
        ASSERT_EQ(pa.size(), 2u);
        EXPECT_EQ(pa[0]["reason"].asInt(), 4);
        EXPECT_EQ(pa[1]["reason"].asInt(), 5);
        EXPECT_EQ(pa[1]["VeltoOrderState"].asInt(), 2);
        // Expiry changes the state but not the status, which stays at 10 in the message and in the
        // row.
        EXPECT_EQ(pa[1]["StatusId"].asInt(), 10);
        EXPECT_EQ(Order(id, "OrderState"), "2");
        EXPECT_EQ(Order(id, "StatusId"), "10");
        EXPECT_NE(ex->Log().find("FreeOrderList - item OrderId=" + std::to_string(id) + " delete"), std::string::npos);
    }
}

// More orders expire at once than one pass withdraws: every one goes, in
// publication order, over several passes, and the order that is not due stays.
TEST_F(OrderLifeTest, ManyOrdersExpiringAtOnceAreAllWithdrawnInOrder)
{
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(Publish(SampleOrder(1, 1)));
    // After this step and the next, the first 40 orders are 101 seconds old and past the limit of
    // 100, while the late one is only 51 seconds old.
    ex->Advance(50);
    const int late = Publish(SampleOrder(1, 1));
    Drain();
    ex->Advance(51);
    std::vector<int> withdrawn;
    // Withdrawals arrive in portions, so reading goes on until all 40 are in; the limit of 20
    // rounds ends the test if some never come.
    for (int round = 0; round < 20 && withdrawn.size() < ids.size(); ++round)
        for (const Json::Value& p : Collect(*b, 300))
            if (p["reason"].asInt() == 4)
                withdrawn.push_back(p["OrderId"].asInt());
    EXPECT_EQ(withdrawn, ids);
    for (int id : ids)
        EXPECT_EQ(Order(id, "OrderState"), "2") << id;
    EXPECT_EQ(Order(late, "OrderState"), "0");
    // Brings the late order to 101 seconds, which shows that it was still being watched after the
    // large batch.
    ex->Advance(50);
    auto last = WaitReason(*b, 4, late);
    ASSERT_TRUE(last);
}

TEST_F(OrderLifeTest, ReplayFollowsTheNotifyMode)
{
    const int old = Publish(SampleOrder(1, 1));
    const int taken = Taken();
    const int fresh = Publish(SampleOrder(1, 2));
    // The age is changed in the database alone, so a replay that leaves this order out has to be
    // working from the stored WriteTime.
    ex->db().Exec("UPDATE velto_orders SET \"WriteTime\" = \"WriteTime\" - interval '2 hours' WHERE id = " +
                  std::to_string(old));
    Drain();
    const uint32_t now = static_cast<uint32_t>(ex->Now());
    // Mode -1 replays nothing and mode 0 everything. Mode 1 takes begin as a length back from now,
    // so 3600 leaves out the order that is two hours old. Mode 2 takes two points in time, here
    // three hours and one hour ago, and just that order lies between them.
    struct {
        int mode;
        uint32_t begin, end;
        std::vector<int> replayed;
    } cases[] = {
        {-1, 0, 0, {}},
        {0, 0, 0, {old, taken, fresh}},
        {1, 3600, 0, {taken, fresh}},
        {2, now - 3 * 3600, now - 3600, {old}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        auto r = a->NotifyMode(c.mode, c.begin, c.end);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["CommandCode"].asInt(), 10);
        EXPECT_EQ((*r)["ErrorString"].asString(), "Ok");
        std::vector<int> got;
        for (const Json::Value& m : Collect(*a, 300))
            if (m["reason"].asInt() == 5)
                got.push_back(m["OrderId"].asInt());
        EXPECT_EQ(got, c.replayed);
    }
    // The taker sees the taken order as state 1, the publisher as state 3.
    ASSERT_TRUE(e->NotifyMode(0, 0, 0));
    auto mine = WaitReason(*e, 5, taken);
    ASSERT_TRUE(mine);
    EXPECT_EQ((*mine)["VeltoOrderState"].asInt(), 1);
    EXPECT_EQ((*mine)["ClientPhone"].asString(), "+79001234567");
}

TEST_F(OrderLifeTest, ALongReplayComesOverManyPassesInOrderOnceAndANewModeEndsIt)
{
    // Withdrawn orders of taxi1 (client 1), one a second, ids against time
    // in two halves; one of them taken back from itself (a recall).
    const int n = 1500;
    const std::int64_t now = ex->Now();
    // Even g are written at now - 3000 + g, odd g at now - 1500 + g, so all even ids are older
    // than all odd ones and no two times are equal. AT TIME ZONE 'UTC' keeps the stored time
    // independent of the session's zone. Order 1007 has client 1 as publisher and acceptor and
    // must still be replayed once.
    ex->db().Exec("INSERT INTO velto_orders (id, \"CityIdFrom\", \"StatusId\", \"OrderState\", \"WriteTime\", "
                  "\"Publisher\", \"Acceptor\", \"PreliminaryTime\", \"AcceptTime\") "
                  "SELECT 1000 + g, 1, 10, 2, to_timestamp(" +
                  std::to_string(now - 2 * n) + " + CASE WHEN g % 2 = 0 THEN g ELSE " + std::to_string(n) +
                  " + g END) AT TIME ZONE 'UTC', "
                  "1, CASE WHEN g = 7 THEN 1 ELSE -1 END, '1970-01-01', '1970-01-01' FROM generate_series(1, " +
                  std::to_string(n) + ") g");
    // In order of time: 1002, 1004 up to 2500, then 1001, 1003 up to 2499. A replay sorted by id
    // would fail the comparison.
    std::vector<int> expected;
    for (int g = 2; g <= n; g += 2)
        expected.push_back(1000 + g);
    for (int g = 1; g <= n; g += 2)
        expected.push_back(1000 + g);
    Drain();
    auto replayed = [&](size_t want) {
        std::vector<int> got;
        // Stops when enough updates have come or after three empty reads in a row. One empty read
        // is not the end, since the replay comes in several passes with possible gaps.
        for (int quiet = 0; quiet < 3 && got.size() < want;) {
            auto batch = Collect(*a, 200);
            quiet = batch.empty() ? quiet + 1 : 0;
            for (const Json::Value& m : batch)
                if (m["reason"].asInt() == 5)
                    got.push_back(m["OrderId"].asInt());
        }
        return got;
    };
    ASSERT_TRUE(a->NotifyMode(0, 0, 0));
    // Asking for one more than expected makes the reading go on after the last order, so a
    // repeated one would be noticed.
    EXPECT_EQ(replayed(expected.size() + 1), expected);

    // Sent together: the second command ends the first's replay, whose
    // first page has gone out already; the second replays its window.
    Json::Value all(Json::objectValue), window(Json::objectValue);
    all["CommandCode"] = window["CommandCode"] = 10;
    all["CommandId"] = 1;
    window["CommandId"] = 2;
    all["Mode"] = 0;
    all["BeginTime"] = all["EndTime"] = 0;
    window["Mode"] = 2;
    // These bounds are the exact times of 1002 and 1008, and neither order is replayed: both ends
    // of the window are exclusive, which leaves 1004 and 1006.
    window["BeginTime"] = static_cast<Json::UInt>(now - 2 * n + 2); // after 1002
    window["EndTime"] = static_cast<Json::UInt>(now - 2 * n + 8);   // before 1008
    // Each message ends with the byte 0x08. Both go out in one write, so that the second command
    // is there before the first replay can finish.
    ASSERT_TRUE(a->SendRaw(WriteJson(all) + '\x08' + WriteJson(window) + '\x08'));
    std::vector<int> got = replayed(expected.size() + 10);
    ASSERT_GE(got.size(), 2u);
    // Fewer than a full replay shows that the first one was cut short; the last two ids show that
    // the second ran to its end.
    EXPECT_LT(got.size(), expected.size());
    EXPECT_EQ(std::vector<int>(got.end() - 2, got.end()), (std::vector<int>{1004, 1006}));
    EXPECT_TRUE(a->Statement());

    // A connection that closes in the middle of its replay ends it; the
    // socket's next connection replays nothing it did not ask for.
    ASSERT_TRUE(a->SendRaw(WriteJson(all) + '\x08'));
    // The old connection is closed before the new login. Assigning directly would log in first and
    // close afterwards, and the server would see both connections at once.
    a.reset();
    a = ex->Login("taxi1", "demo1");
    ASSERT_TRUE(a);
    for (const Json::Value& m : Collect(*a, 300))
        EXPECT_NE(m["reason"].asInt(), 5) << WriteJson(m);
    EXPECT_TRUE(b->Statement());
}

TEST_F(OrderLifeTest, OrdersLeaveTheWindowOncePerEntry)
{
    // A taken order: free ones would expire on the way.
    const int id = Taken();
    ASSERT_TRUE(a->NotifyMode(-1, 0, 0)); // drops the acceptance update's entry
    Drain();
    // Three replays give three entries of one order.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(a->NotifyMode(1, 600, 0));
    EXPECT_EQ(Collect(*a, 300).size(), 3u);
    // At 599 seconds the order is still inside the window of 600; at exactly 600 it is out. Expiry
    // differs here, as an order exactly at its limit is still free.
    ex->Advance(599);
    for (auto& m : Collect(*a, 200))
        ADD_FAILURE() << WriteJson(m);
    ASSERT_TRUE(a->Statement()); // keeps the connection clear of the idle limit
    ex->Advance(1);
    auto removals = Collect(*a, 400);
    ASSERT_EQ(removals.size(), 3u);
    for (const Json::Value& m : removals) {
        EXPECT_EQ(m["reason"].asInt(), 6);
        EXPECT_EQ(m["OrderId"].asInt(), id);
    }
    ex->Advance(50);
    EXPECT_TRUE(Collect(*a, 200).empty()) << "no second removal";
    EXPECT_TRUE(a->Statement());
}

TEST_F(OrderLifeTest, ModeMinusOneRemovesEverythingUpdated)
{
    const int one = Publish(SampleOrder(1, 1));
    const int two = Publish(SampleOrder(1, 2));
    Drain();
    ASSERT_TRUE(a->NotifyMode(0, 0, 0));
    EXPECT_EQ(Collect(*a, 300).size(), 2u);
    ASSERT_TRUE(a->NotifyMode(-1, 0, 0));
    std::vector<int> removed;
    for (const Json::Value& m : Collect(*a, 300)) {
        EXPECT_EQ(m["reason"].asInt(), 6);
        removed.push_back(m["OrderId"].asInt());
    }
    // The removals come in the order of publication, one for each order that was replayed.
    EXPECT_EQ(removed, (std::vector<int>{one, two}));
    // No longer following: an acceptance gives the publisher the withdrawal only.
    ASSERT_TRUE(e->Accept(one));
    auto pushes = Collect(*a, 300);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["reason"].asInt(), 4);
}

TEST_F(OrderLifeTest, OrderQueriesHideThePhoneFromOthers)
{
    const int id = Taken();
    // The third client is neither publisher nor taker, so it may see the order and the commission
    // but gets an empty phone.
    auto third = ex->Login("taxi3", "demo3");
    struct {
        velto::TVeltoClient* who;
        std::string phone;
    } askers[] = {{a.get(), "+79001234567"}, {e.get(), "+79001234567"}, {third.get(), ""}};
    for (const auto& asker : askers) {
        auto full = asker.who->OrderInfo(id);
        ASSERT_TRUE(full);
        EXPECT_EQ((*full)["reason"].asInt(), 10);
        EXPECT_EQ((*full)["Num"].asInt(), id);
        EXPECT_EQ((*full)["ClientPhone"].asString(), asker.phone);
        EXPECT_EQ((*full)["StreetTo"].asString(), "ул. Мира, 5");
        auto brief = asker.who->OrderShortInfo(id);
        ASSERT_TRUE(brief);
        EXPECT_EQ((*brief)["reason"].asInt(), 11);
        EXPECT_EQ((*brief)["CommandCode"].asInt(), 12);
        EXPECT_EQ((*brief)["ClientPhone"].asString(), asker.phone);
        EXPECT_EQ((*brief)["ServiceComission"].asDouble(), 30.0);
        // The short answer leaves the key out entirely, whereas a hidden phone is present and
        // empty.
        EXPECT_FALSE(brief->isMember("StreetTo"));
    }
    auto missing = a->OrderInfo(9999);
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["ErrorString"].asString(), "Не удалось получить информацию о заказе");
    EXPECT_EQ((*missing)["OperationStatus"].asInt(), -1);
    auto statement = a->Statement();
    ASSERT_TRUE(statement);
    EXPECT_EQ((*statement)["reason"].asInt(), 8);
    EXPECT_EQ((*statement)["Num"].asInt(), 1234);
}

TEST_F(OrderLifeTest, TextMessagesToAClientWithTwoConnections)
{
    auto second = ex->Login("e", "pe");
    auto r = a->Say(14, "машина подана");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["CommandCode"].asInt(), 13);
    EXPECT_EQ((*r)["Num"].asInt(), -1);
    for (auto* x : {e.get(), second.get()}) {
        auto text = WaitReason(*x, 12);
        ASSERT_TRUE(text);
        EXPECT_EQ((*text)["ErrorString"].asString(), "машина подана");
        EXPECT_EQ((*text)["OrderId"].asInt(), -1);
    }
    auto nobody = a->Say(77, "никому");
    // A message to an unknown client is still answered with Ok, so the sender cannot tell from the
    // reply that nobody received it.
    ASSERT_TRUE(nobody);
    EXPECT_EQ((*nobody)["ErrorString"].asString(), "Ok");

    ASSERT_TRUE(a->SayTyped(14, 5, 3, "тип 3"));
    // Typed messages are recognised by their command code because they carry no reason, as checked
    // below.
    auto isTyped = [](const Json::Value& m) { return m["CommandCode"].asInt() == 15; };
    auto first = e->WaitFor(isTyped, 1000);
    auto other = second->WaitFor(isTyped, 300);
    // e connected before second, so its socket number is the lower one.
    ASSERT_TRUE(first);
    EXPECT_FALSE(other);
    EXPECT_EQ((*first)["CommandStr"].asString(), "FVXCommand_SendTypedMessage");
    // In the command ClientId names the recipient, 14; in the delivered message it names the
    // sender, 1.
    EXPECT_EQ((*first)["ClientId"].asInt(), 1);
    EXPECT_EQ((*first)["MsgType"].asInt(), 3);
    EXPECT_EQ((*first)["OrderId"].asInt(), 5);
    EXPECT_EQ((*first)["MessageText"].asString(), "тип 3");
    EXPECT_FALSE(first->isMember("reason"));
    EXPECT_TRUE(Collect(*a, 200).empty()) << "command 15 has no reply";

    // A missing MsgType is a conversion failure: nothing sent, connection closed.
    Json::Value bad(Json::objectValue);
    bad["CommandCode"] = 15;
    bad["ClientId"] = 14;
    bad["OrderId"] = 1;
    // Send is used and not Call, because no reply is expected. B sends it since the connection is
    // lost afterwards and no later step needs B.
    ASSERT_TRUE(b->Send(bad));
    EXPECT_TRUE(b->WaitClosed(2000));
    EXPECT_FALSE(e->WaitFor(isTyped, 200));
}

} // namespace

namespace {

// Both orders are taken, so that expiry of free orders plays no part. One is made three hours
// older in the database, the other stays as the control that must keep status 1.
TEST_F(OrderLifeTest, OrdersOlderThanTheDatabaseLimitAreClosed)
{
    const int taken = Taken();
    const int recent = Taken();
    ex->db().Exec("UPDATE velto_orders SET \"WriteTime\" = \"WriteTime\" - interval '3 hours', "
                  "\"AcceptTime\" = \"AcceptTime\" - interval '3 hours' WHERE id = " +
                  std::to_string(taken));
    ex->Advance(1); // the closing statement runs at most once per second of the clock
    std::string status;
    // The server closes old orders on its own, with no reply to wait for, so the row is polled,
    // for about four seconds of real time at most.
    for (int i = 0; i < 40 && status != "100"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = Order(taken, "StatusId");
    }
    EXPECT_EQ(status, "100");
    EXPECT_EQ(Order(recent, "StatusId"), "1");
    // Closed orders refuse the order commands.
    auto r = e->GiveBack(taken);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ErrorString"].asString(), kClosed);
}

} // namespace
