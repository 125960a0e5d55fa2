// Publication, propagation and acceptance with several real clients.
#include <gtest/gtest.h>

#include <set>

#include "ExchangeServer.h"
#include "wire/MessageEnd.h"
#include "wire/JsonText.h"

namespace {

// The tests drive a real server over sockets with several logged-in clients and check three
// things: the messages each client gets, the rows in the database and the program log. A client
// publishes an order, the server offers it to the clients that may see it, and one of them accepts
// it. Replies to commands carry reason 7, offers 3, withdrawals 4 and updates 5. Messages queue up
// in each client until they are read, so a test must consume or skip earlier ones before it checks
// later ones or expects silence.
const char kWaiting[] = "Установлен тайм-аут для приёма заказов данного публикатора";
// The same text answers for an order already taken and for an id that never existed.
const char kNotFree[] = "Не удалось найти заказ среди свободных";
// Both ends count: a client that serves the pick-up city but not the destination gets this too.
const char kOtherCity[] = "Невозможно взять заказ, размещенный для другом городе";
const char kOwn[] = "Невозможно взять заказ, размещенный самим клиентом";
// Seen when a publisher uses one of its own non-zero UniKeys again.
const char kNotStored[] = "не могу записать заказ в БД";

// Besides the demo (taxi1 = 1 in cities 1, 2; taxi2 = 2 in 1, 2, 4 waiting
// 30 s for taxi1; taxi3 = 3 in 3, 1): B = 11 in 1, 4; C = 12 in 4; D = 13 in
// 1, whom taxi1 does not send to; E = 14 in 1, 2; F = 15 without cities.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first, because creating the ExchangeServer already creates a database.
        REQUIRE_TEST_DB();
        ex = std::make_unique<ExchangeServer>();
        // Written before Start, because the server loads its reference data there. Rows added
        // later would not be part of that load.
        ex->db().Exec(R"SQL(
            INSERT INTO velto_clients (id, "FullName", "ShortName", "Login", "Password", "TimeZone")
            VALUES (11, 'B', 'B', 'b', 'pb', 3), (12, 'C', 'C', 'c', 'pc', 3), (13, 'D', 'D', 'd', 'pd', 3),
                   (14, 'E', 'E', 'e', 'pe', 3), (15, 'F', 'F', 'f', 'pf', 3);
            INSERT INTO velto_clients_city (id, city_id, dispatcher_id)
            VALUES (20, 1, 11), (21, 4, 11), (22, 4, 12), (23, 1, 13), (24, 1, 14), (25, 2, 14);
            INSERT INTO velto_disp_relation ("From", "To", "NotSend", "NotRecv", "Priority")
            VALUES (1, 13, true, false, 0);
        )SQL");
        ex->Start();
    }

    // Publishes and returns the new order id (0 on refusal).
    int Publish(velto::TVeltoClient& c, const velto::OrderRequest& o)
    {
        auto r = c.Publish(o);
        EXPECT_TRUE(r);
        // No reply and a refusal both give 0, so callers check for an id above 0 before they go
        // on.
        if (!r || (*r)["OperationStatus"].asInt() != 0)
            return 0;
        return (*r)["Num"].asInt();
    }

    // Sends the acceptance, waits for its reply and returns the error text, "Ok" on success. The
    // order id and reason 7 are checked on refusals as well, since they carry both.
    std::string Accept(velto::TVeltoClient& c, int orderId, int* status = nullptr)
    {
        auto r = c.Accept(orderId);
        EXPECT_TRUE(r);
        if (!r)
            return "<no reply>";
        EXPECT_EQ((*r)["Num"].asInt(), orderId);
        EXPECT_EQ((*r)["reason"].asInt(), 7);
        if (status)
            *status = (*r)["OperationStatus"].asInt();
        return (*r)["ErrorString"].asString();
    }

    // Clients are locals of the test body, so they are gone before the fixture destroys the
    // server.
    std::unique_ptr<ExchangeServer> ex;
};

TEST_F(ExchangeTest, PropagationToEveryKindOfReceiver)
{
    auto a = ex->Login("taxi1", "demo1");
    auto b = ex->Login("b", "pb");
    auto c = ex->Login("c", "pc");
    auto d = ex->Login("d", "pd");
    auto e = ex->Login("e", "pe");
    // Pick-up and destination are both city 1, which B, D and E serve and C does not. D is held
    // back by its relation alone.
    const int id = Publish(*a, SampleOrder(1, 1, 250, 501));
    ASSERT_GT(id, 0);

    for (auto* offered : {b.get(), e.get()}) {
        auto offer = WaitReason(*offered, 3, id);
        ASSERT_TRUE(offer);
        EXPECT_EQ((*offer)["VeltoOrderState"].asInt(), 0);
        // The phone number stays hidden in an offer. Only the publisher and the taker see it, in
        // the update after acceptance.
        EXPECT_EQ((*offer)["ClientPhone"].asString(), "");
        EXPECT_EQ((*offer)["Publisher"].asInt(), 1);
        EXPECT_EQ((*offer)["Acceptor"].asInt(), -1);
        EXPECT_EQ((*offer)["UniKey"].asInt(), 501);
        EXPECT_EQ((*offer)["StreetFrom"].asString(), "ул. Ленина, 1");
        EXPECT_EQ((*offer)["Price"].asDouble(), 250.0);
        EXPECT_EQ((*offer)["CommandId"].asInt(), 0);
        EXPECT_EQ((*offer)["ErrorString"].asString(), "Ok");
    }
    // Read after both offers have arrived, so the lines about this propagation should be there.
    std::string log = ex->Log();
    EXPECT_NE(log.find("PropagateOrder Reason=3, OrderId=" + std::to_string(id)), std::string::npos);
    EXPECT_NE(log.find("PropagateOrder ClientId=1 Order.Publisher==Publisher"), std::string::npos);
    EXPECT_NE(log.find("PropagateOrder ClientId=12 Not in city list"), std::string::npos);
    EXPECT_NE(log.find("PropagateOrder ClientId=13 RelationsCheck"), std::string::npos);
    // A receiver's line shows what waits for it, starting with this offer.
    EXPECT_NE(log.find("PropagateOrder ClientId=11, AdditionalInfo={\"AcceptTime\":0,"), std::string::npos);
    EXPECT_NE(log.find("FreeOrderList - size=1"), std::string::npos);

    ASSERT_EQ(Accept(*b, id), "Ok");
    // Withdrawal first, then the update; B sees its taken order as state 1.
    auto bw = b->Receive(3000), bu = b->Receive(3000);
    // Plain Receive is used instead of WaitReason because the order of the two messages is part of
    // the check.
    ASSERT_TRUE(bw && bu);
    EXPECT_EQ((*bw)["reason"].asInt(), 4);
    EXPECT_EQ((*bw)["OrderId"].asInt(), id);
    EXPECT_FALSE(bw->isMember("Price"));
    EXPECT_EQ((*bu)["reason"].asInt(), 5);
    EXPECT_EQ((*bu)["VeltoOrderState"].asInt(), 1);
    EXPECT_EQ((*bu)["ClientPhone"].asString(), "+79001234567");
    EXPECT_EQ((*bu)["Acceptor"].asInt(), 11);
    // The tariff takes 10 percent plus a fixed 5 for the service, so 250 gives 25 + 5 = 30. The
    // publisher's share is 3 percent, 7.5.
    EXPECT_EQ((*bu)["ServiceComission"].asDouble(), 30.0);
    EXPECT_EQ((*bu)["PublisherComission"].asDouble(), 7.5);
    auto aw = a->Receive(3000), au = a->Receive(3000);
    ASSERT_TRUE(aw && au);
    EXPECT_EQ((*aw)["reason"].asInt(), 4);
    EXPECT_EQ((*au)["reason"].asInt(), 5);
    // The publisher sees state 3 where the taker sees 1 for the same order. The database row below
    // holds 3.
    EXPECT_EQ((*au)["VeltoOrderState"].asInt(), 3);
    EXPECT_EQ((*au)["ClientPhone"].asString(), "+79001234567");
    // E had the offer but did not take the order, so it gets the withdrawal and no update.
    auto ew = e->Receive(3000);
    ASSERT_TRUE(ew);
    EXPECT_EQ((*ew)["reason"].asInt(), 4);
    // C and D have received nothing at all, and the other three nothing beyond the messages read
    // above.
    for (auto* quiet : {c.get(), d.get(), e.get(), a.get(), b.get()})
        EXPECT_TRUE(Collect(*quiet, 200).empty());
    EXPECT_NE(ex->Log().find("Del New Order send to publisher/acceptor"), std::string::npos);

    auto row = ex->db().Query(R"(SELECT "OrderState", "Acceptor", "ServiceComission", "PublisherComission"
                                 FROM velto_orders WHERE id = $1)",
                              {std::to_string(id)});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (Row{"3", "11", "30.00", "7.50"}));
    // The order left the free list: nobody can take it any more.
    EXPECT_EQ(Accept(*e, id), kNotFree);
}

// One published and accepted order with the two amounts expected for it. The taker must serve the
// city, as it is both pick-up and destination.
struct CommissionCase {
    const char* publisher;
    const char* password;
    int city;
    double price;
    const char* taker;
    const char* takerPassword;
    double service, publisherCommission;
};

TEST_F(ExchangeTest, CommissionsFromTheCurrentTariff)
{
    // For price 80 the minimum of 100 is used: 10 percent plus 5 is 15, and 3 percent is 3. The
    // last price is a float slightly below 333.3, and 3 percent of it rounded to float is
    // 9.998999786376953, not 9.999.
    const CommissionCase cases[] = {
        {"taxi1", "demo1", 1, 80, "e", "pe", 15, 3}, // the minimum price 100 applies
        {"taxi1", "demo1", 1, 250, "e", "pe", 30, 7.5},
        {"taxi2", "demo2", 4, 250, "c", "pc", 0, 0},                    // no current tariff at all
        {"taxi1", "demo1", 2, 333.3f, "e", "pe", 0, 9.998999786376953}, // publisher tariff only
    };
    for (const CommissionCase& c : cases) {
        SCOPED_TRACE(std::string(c.publisher) + " price " + std::to_string(c.price));
        auto pub = ex->Login(c.publisher, c.password);
        auto taker = ex->Login(c.taker, c.takerPassword);
        const int id = Publish(*pub, SampleOrder(c.city, c.city, c.price));
        ASSERT_GT(id, 0);
        ASSERT_EQ(Accept(*taker, id), "Ok");
        // WaitReason skips the offer and the withdrawal, which reach the taker before the update.
        auto update = WaitReason(*taker, 5, id);
        ASSERT_TRUE(update);
        // The expected value is narrowed to float because the amounts have single precision.
        // Compared as a double, 9.999 would not match.
        EXPECT_DOUBLE_EQ((*update)["ServiceComission"].asDouble(), static_cast<float>(c.service));
        EXPECT_DOUBLE_EQ((*update)["PublisherComission"].asDouble(), static_cast<float>(c.publisherCommission));
    }
}

TEST_F(ExchangeTest, WaitingTimeIsStrictAndZeroWaitsNothing)
{
    // Frozen before anything is published, so publication and acceptance fall in the same second
    // and the limit can be hit exactly.
    ex->Freeze();
    auto a = ex->Login("taxi1", "demo1");
    auto waiting = ex->Login("taxi2", "demo2");
    auto free = ex->Login("e", "pe");
    // Two orders are needed: the client without a waiting time takes one at once, and the other
    // stays free for taxi2.
    const int first = Publish(*a, SampleOrder(1, 1));
    const int second = Publish(*a, SampleOrder(1, 1));
    // No waiting time: taken within the second of publication.
    EXPECT_EQ(Accept(*free, second), "Ok");

    int status = 0;
    EXPECT_EQ(Accept(*waiting, first, &status), kWaiting);
    // Waiting has status 1, unlike the other refusals, which carry -11. The client may try the
    // same order again later.
    EXPECT_EQ(status, 1);
    // Advances add up: after 30 seconds the order is still refused, and the one second below makes
    // 31, the first value above the limit.
    ex->Advance(30);
    EXPECT_EQ(Accept(*waiting, first, &status), kWaiting) << "refused at exactly the waiting time";
    ex->Advance(1);
    EXPECT_EQ(Accept(*waiting, first, &status), "Ok");
    EXPECT_EQ(status, 0);
}

TEST_F(ExchangeTest, AcceptanceRefusals)
{
    auto a = ex->Login("taxi1", "demo1");
    auto c = ex->Login("c", "pc");
    auto b = ex->Login("b", "pb");
    const int local = Publish(*a, SampleOrder(1, 1));
    // City 4 is Клин, which taxi1 does not serve. This order therefore breaks two rules for its
    // own publisher, and the text shows which one is checked first.
    const int toKlin = Publish(*a, SampleOrder(1, 4));
    int status = 0;
    EXPECT_EQ(Accept(*a, local, &status), kOwn);
    EXPECT_EQ(status, -11);
    // The publisher serves no Клин: the city check comes first.
    EXPECT_EQ(Accept(*a, toKlin), kOtherCity);
    // C serves only city 4, so it may not take an order within city 1.
    EXPECT_EQ(Accept(*c, local), kOtherCity);
    // B serves the pick-up city but not the destination: offered, not takeable.
    const int toPodolsk = Publish(*a, SampleOrder(1, 2));
    EXPECT_TRUE(WaitReason(*b, 3, toPodolsk));
    EXPECT_EQ(Accept(*b, toPodolsk), kOtherCity);
    EXPECT_EQ(Accept(*b, 4242), kNotFree);
}

// Either client may win, so the test fixes only that one gets the order and the other is told it
// is no longer free.
TEST_F(ExchangeTest, TwoClientsRacingForOneOrder)
{
    auto a = ex->Login("taxi1", "demo1");
    auto b = ex->Login("b", "pb");
    auto e = ex->Login("e", "pe");
    const int id = Publish(*a, SampleOrder(1, 1));
    // Built by hand and sent without waiting. The Accept helper waits for its reply, so the second
    // client would start only after the first had finished.
    Json::Value cmd(Json::objectValue);
    cmd["CommandCode"] = 3;
    cmd["OrderId"] = id;
    cmd["CommandId"] = 90;
    ASSERT_TRUE(b->Send(cmd));
    ASSERT_TRUE(e->Send(cmd));
    auto rb = WaitReason(*b, 7), re = WaitReason(*e, 7);
    ASSERT_TRUE(rb && re);
    // Compared as a multiset because the winner is not known in advance.
    std::multiset<std::string> texts{(*rb)["ErrorString"].asString(), (*re)["ErrorString"].asString()};
    EXPECT_EQ(texts, (std::multiset<std::string>{"Ok", kNotFree}));
    // One history row for the publication and one for the acceptance. The losing attempt leaves
    // none.
    EXPECT_EQ(ex->db().Scalar("SELECT count(*) FROM velto_orders_log WHERE \"OrderId\" = $1", {std::to_string(id)}),
              "2");
}

// Each case starts from a valid order, spoils it with change and names the text expected. The text
// "Ok" also selects status 0 instead of -10.
struct PublishCase {
    const char* name;
    std::function<void(velto::OrderRequest&)> change;
    const char* error;
};

TEST_F(ExchangeTest, PublicationChecksInTheirOrder)
{
    auto a = ex->Login("taxi1", "demo1");
    // The first case breaks two rules at once, and the answer about the street shows that it is
    // checked before the phone. The accepted order must stay last, because storing it moves the
    // next id on.
    const PublishCase cases[] = {
        {"street and phone empty",
         [](auto& o) {
             o.StreetFrom = "";
             o.ClientPhone = "";
         },
         "не введено поле улица (откуда)"},
        {"phone empty", [](auto& o) { o.ClientPhone = ""; }, "не введено поле номера телефона"},
        {"unknown vehicle type", [](auto& o) { o.CarrierType = 9; },
         "указано транспортное средство, отсутсвующее в справочнике"},
        {"advance time past", [this](auto& o) { o.PreliminaryTime = static_cast<uint32_t>(ex->Now() - 1); },
         "указанное в предварительном заказе время, уже наступило"},
        {"advance time ahead", [this](auto& o) { o.PreliminaryTime = static_cast<uint32_t>(ex->Now() + 3600); }, "Ok"},
    };
    // Read once for all cases. This holds because a refusal stores nothing, so every case expects
    // the same id.
    const int next = std::stoi(ex->db().Scalar("SELECT coalesce(max(id), 0) + 1 FROM velto_orders"));
    for (const PublishCase& c : cases) {
        SCOPED_TRACE(c.name);
        velto::OrderRequest o = SampleOrder(1, 2, 100, 0);
        // The times are computed here, when the case runs, and not when the table is built, so
        // "past" and "ahead" hold against the server's present clock.
        c.change(o);
        auto r = a->Publish(o);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["ErrorString"].asString(), c.error);
        EXPECT_EQ((*r)["OperationStatus"].asInt(), std::string(c.error) == "Ok" ? 0 : -10);
        // Refused publications show the id they would have had; nothing is stored.
        EXPECT_EQ((*r)["Num"].asInt(), next);
        EXPECT_EQ((*r)["CommandCode"].asInt(), 1);
    }
    // Only the last case was stored.
    EXPECT_EQ(ex->db().Scalar("SELECT count(*) FROM velto_orders"), "1");
}

TEST_F(ExchangeTest, APublicationTakesTheLargestIdPlusOneWhateverAnotherWriterDid)
{
    auto a = ex->Login("taxi1", "demo1");
    const int first = Publish(*a, SampleOrder(1, 2, 100, 0));
    ASSERT_GT(first, 0);
    // Another writer adds an order above it; later two more, and deletes the larger.
    auto copy = [&](int id) {
        // The values go in by position, so the list must follow the table's column order. Columns
        // after the last value take their defaults.
        ex->db().Exec("INSERT INTO velto_orders SELECT " + std::to_string(id) +
                      R"(, "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", "LatitudeFrom",
                      "LongitudeFrom", "StreetTo", "AdditionalTo", "LatitudeTo", "LongitudeTo", "CarrierType",
                      "Price", 0 FROM velto_orders WHERE id = )" +
                      std::to_string(first));
    };
    copy(first + 5);
    // The id follows the row just added by the other writer, not the server's own last
    // publication.
    EXPECT_EQ(Publish(*a, SampleOrder(1, 2, 100, 0)), first + 6);
    copy(first + 20);
    copy(first + 21);
    ex->db().Exec("DELETE FROM velto_orders WHERE id = " + std::to_string(first + 21));
    // The largest id left is first + 20, so the deleted first + 21 is given out again. With first
    // = 10 the publications get 10, 16, 31 and 32.
    EXPECT_EQ(Publish(*a, SampleOrder(1, 2, 100, 0)), first + 21);
    EXPECT_EQ(Publish(*a, SampleOrder(1, 2, 100, 0)), first + 22);
    // Each publication has its history row; the other writer's rows have none.
    const std::string logged = ex->db().Scalar(
        R"(SELECT string_agg("OrderId"::text, ',' ORDER BY "OrderId") FROM velto_orders_log WHERE "OrderId" >= )" +
        std::to_string(first));
    EXPECT_EQ(logged, std::to_string(first) + "," + std::to_string(first + 6) + "," + std::to_string(first + 21) + "," +
                          std::to_string(first + 22));
}

TEST_F(ExchangeTest, CommandsReadTogetherAreAnsweredInTheirOrderWhateverTheDatabaseSays)
{
    auto a = ex->Login("taxi1", "demo1");
    auto b = ex->Login("b", "pb");
    const int first = Publish(*a, SampleOrder(1, 1, 100, 0));
    ASSERT_GT(first, 0);
    // Another writer takes the id the next publication expects: that one is
    // tried again, while the two behind it are stored at once.
    ex->db().Exec(R"(INSERT INTO velto_orders SELECT id + 1, "CityIdFrom", "CityIdTo", "StreetFrom",
                  "AdditionalFrom", "LatitudeFrom", "LongitudeFrom", "StreetTo", "AdditionalTo", "LatitudeTo",
                  "LongitudeTo", "CarrierType", "Price", 0 FROM velto_orders WHERE id = )" +
                  std::to_string(first));
    std::string lines;
    // Three publications with command ids 11 to 13, joined into one text together with the
    // acceptance that follows as 14.
    for (int k = 0; k < 3; ++k) {
        Json::Value o = SampleOrder(1, 1, 100, 0).ToJson();
        o["CommandId"] = 11 + k;
        // Each message is closed by two end characters, since the raw text skips whatever framing
        // the client's own send adds.
        lines += WriteJson(o) + std::string(2, kMessageEnd);
    }
    Json::Value take(Json::objectValue);
    take["CommandCode"] = 3;
    take["OrderId"] = first;
    take["CommandId"] = 14;
    lines += WriteJson(take) + std::string(2, kMessageEnd);
    // One send for all four commands, so that the server can read them together instead of one
    // after each reply.
    ASSERT_TRUE(a->SendRaw(lines));
    ASSERT_TRUE(b->Send(take));

    std::vector<int> commandIds;
    // A set, because it is not fixed which publication gets which id: the one that is tried again
    // may end up behind the others.
    std::set<int> ids;
    for (const Json::Value& m : Collect(*a, 1500)) {
        // B's acceptance also sends this publisher a withdrawal and an update, which are not
        // replies and would spoil the sequence.
        if (m["reason"].asInt() != 7)
            continue;
        commandIds.push_back(m["CommandId"].asInt());
        if (m["CommandCode"].asInt() == 1 && m["ErrorString"].asString() == "Ok")
            ids.insert(m["Num"].asInt());
    }
    // The first publication takes longer than those behind it, yet its reply must still come
    // first. Replies follow the order of the commands, not the order in which the database
    // finishes.
    EXPECT_EQ(commandIds, (std::vector<int>{11, 12, 13, 14}));
    // With first = 10, id 11 belongs to the other writer, so the three publications share 12, 13
    // and 14.
    EXPECT_EQ(ids, (std::set<int>{first + 2, first + 3, first + 4}));
    auto rb = WaitReason(*b, 7);
    ASSERT_TRUE(rb);
    EXPECT_EQ((*rb)["ErrorString"].asString(), "Ok") << "taxi1's own order is refused to it, so b takes it";
    const std::string logged = ex->db().Scalar(
        R"(SELECT string_agg("OrderId"::text, ',' ORDER BY "OrderId") FROM velto_orders_log WHERE "OrderId" > )" +
        std::to_string(first));
    // The id the other writer took is absent, so the failed first attempt has left no history row
    // behind.
    EXPECT_EQ(logged, std::to_string(first + 2) + "," + std::to_string(first + 3) + "," + std::to_string(first + 4));
}

TEST_F(ExchangeTest, UniKeyDuplicatesAndDefaults)
{
    auto a = ex->Login("taxi1", "demo1");
    auto two = ex->Login("taxi2", "demo2");
    auto f = ex->Login("f", "pf");
    const int firstId = Publish(*a, SampleOrder(1, 2, 100, 77));
    EXPECT_GT(firstId, 0);
    // Called directly because the helper returns only 0 for a refusal, while the fields of the
    // reply are checked here.
    auto dup = a->Publish(SampleOrder(1, 2, 100, 77));
    ASSERT_TRUE(dup);
    EXPECT_EQ((*dup)["ErrorString"].asString(), kNotStored);
    EXPECT_EQ((*dup)["OperationStatus"].asInt(), -10);
    EXPECT_EQ((*dup)["UniKey"].asInt(), 77);
    // The key has to be unique per publisher only, so another client may use 77 as well.
    EXPECT_GT(Publish(*two, SampleOrder(1, 2, 100, 77)), 0);
    // Key 0 counts as no key: the same publisher may repeat it.
    EXPECT_GT(Publish(*a, SampleOrder(1, 2, 100, 0)), 0);
    EXPECT_GT(Publish(*a, SampleOrder(1, 2, 100, 0)), 0);
    EXPECT_NE(ex->Log().find("InsertOrder whth same UniKey"), std::string::npos);
    // The refusal names the id the order would have had.
    EXPECT_EQ((*dup)["Num"].asInt(), firstId + 1);

    // Negative cities mean the publisher's first city; a client without cities keeps -1.
    velto::OrderRequest o = SampleOrder(-1, -1);
    // A negative status is not kept either: the row below shows 1.
    o.StatusId = -3;
    // Latitude is set without its longitude. Reading of the optional fields stops at the gap, so
    // the latitude is stored and the lifetime behind it stays 0.
    o.LatitudeFrom = 55.75;
    o.TimeToLiveSec = 60; // not read: LongitudeFrom before it is missing
    const int id = Publish(*a, o);
    auto row = ex->db().Query(R"(SELECT "CityIdFrom", "CityIdTo", "StatusId", "TimeToLiveSec", "LatitudeFrom"::float8
                                 FROM velto_orders WHERE id = $1)",
                              {std::to_string(id)});
    // at() throws when the order was not stored, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(row.at(0), (Row{"1", "1", "1", "0", "55.75"}));
    const int nowhere = Publish(*f, SampleOrder(-1, -1));
    EXPECT_EQ(ex->db().Scalar("SELECT \"CityIdFrom\" FROM velto_orders WHERE id = $1", {std::to_string(nowhere)}),
              "-1");
}

// A missing price is not answered with an error text as an empty street is. The server closes the
// connection without a reply and stores nothing.
TEST_F(ExchangeTest, MissingPriceIsAConversionFailure)
{
    auto a = ex->Login("taxi1", "demo1");
    Json::Value o = SampleOrder(1, 2).ToJson();
    o.removeMember("Price");
    o["CommandId"] = 3;
    // Sent raw, because Publish waits for a reply that does not come in this case.
    ASSERT_TRUE(a->Send(o));
    EXPECT_TRUE(a->WaitClosed(3000));
    // Shows that no message was left in the queue before the connection closed.
    EXPECT_EQ(a->Pending(), 0u);
    EXPECT_EQ(ex->db().Scalar("SELECT count(*) FROM velto_orders"), "0");
}

TEST_F(ExchangeTest, FreeOrdersSurviveARestartAndAreOfferedAtLogin)
{
    {
        auto a = ex->Login("taxi1", "demo1");
        ASSERT_GT(Publish(*a, SampleOrder(1, 1, 100, 1)), 0);
        ASSERT_GT(Publish(*a, SampleOrder(1, 2, 100, 2)), 0); // B does not serve city 2
    }
    // The server object is dropped and built again, so the free orders can only come back from the
    // database.
    ex->Restart();
    std::string log = ex->Log();
    EXPECT_NE(log.find("LOAD: Command_Init"), std::string::npos);
    EXPECT_NE(log.find("FreeOrderList - size=2", log.find("LOAD: Command_Init")), std::string::npos);
    auto b = ex->Login("b", "pb");
    auto offers = Collect(*b, 400);
    // Only the order within city 1 qualifies. The other one ends in city 2, and at login B is not
    // offered it.
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0]["reason"].asInt(), 3);
    EXPECT_EQ(offers[0]["UniKey"].asInt(), 1);
    // The relation that forbids offers at publication forbids them at login.
    auto d = ex->Login("d", "pd");
    EXPECT_TRUE(Collect(*d, 400).empty());
    // E serves both cities and is offered both.
    auto e = ex->Login("e", "pe");
    EXPECT_EQ(Collect(*e, 400).size(), 2u);
}

TEST_F(ExchangeTest, FailedAcceptanceLeavesTheOrderFree)
{
    auto a = ex->Login("taxi1", "demo1");
    auto e = ex->Login("e", "pe");
    const int id = Publish(*a, SampleOrder(1, 1, 120));
    // Takes the offer out of the queue, so that the silence checked after the failure is not
    // broken by it.
    ASSERT_TRUE(WaitReason(*e, 3, id));
    // The trigger makes the database reject every update of an order, so the acceptance passes the
    // server's own checks and fails only while it is being stored.
    ex->db().Exec(R"SQL(
        CREATE FUNCTION refuse_accept() RETURNS trigger LANGUAGE plpgsql AS
          $$ BEGIN RAISE EXCEPTION 'no acceptance today'; END $$;
        CREATE TRIGGER refuse_accept BEFORE UPDATE ON velto_orders FOR EACH ROW EXECUTE FUNCTION refuse_accept();
    )SQL");
    int status = 0;
    EXPECT_EQ(Accept(*e, id, &status), "не могу обновить заказ в БД");
    EXPECT_EQ(status, -11);
    // No withdrawal and no update may go out, since the order has not changed hands.
    EXPECT_TRUE(Collect(*e, 200).empty());
    // Offered as free to a client that logs in now.
    auto again = ex->Login("e", "pe");
    auto offer = WaitReason(*again, 3, id);
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["VeltoOrderState"].asInt(), 0);
    EXPECT_EQ((*offer)["Acceptor"].asInt(), -1);
    EXPECT_EQ((*offer)["AcceptTime"].asUInt(), 0u);
    // For price 120 the service's share would be 12 + 5 = 17. Any value but 0 would mean that part
    // of the failed acceptance had stayed on the order.
    EXPECT_EQ((*offer)["ServiceComission"].asDouble(), 0.0);
    // With the trigger gone the same order can be taken, so the failure did not block it for good.
    ex->db().Exec("DROP TRIGGER refuse_accept ON velto_orders");
    EXPECT_EQ(Accept(*again, id), "Ok");
}

TEST_F(ExchangeTest, TariffQueryEchoesAndWritesRealForms)
{
    auto a = ex->Login("taxi2", "demo2");
    Json::Value q(Json::objectValue);
    q["CommandCode"] = 9;
    q["CommandId"] = 6;
    q["Publisher"] = 1;
    // There is no client 999. The value is echoed in the reply all the same and causes no error.
    q["Acceptor"] = 999;
    q["CityId"] = 1;
    ASSERT_TRUE(a->Send(q));
    // Read as raw text, because parsing would hide the order of the keys and the way numbers are
    // written.
    auto raw = a->ReceiveRaw(3000);
    ASSERT_TRUE(raw);
    // Keys come in byte order, so the lowercase "reason" stands last. Real numbers keep a decimal
    // part, 100.0 and not 100, while whole ones such as the ids have none. The backslashes in the
    // tariff id are doubled by JSON escaping.
    EXPECT_EQ(*raw, R"({"Acceptor":999,"CityId":1,"CommandCode":9,"CommandId":6,"ErrorString":"Ok",)"
                    R"("MinOrderPrice":100.0,"Num":0,"OperationStatus":0,"Publisher":1,"PublisherFixed":0.0,)"
                    R"("PublisherPercent":3.0,"PublisherReturnForeit":10.0,"ServiceFixed":5.0,)"
                    R"("ServicePercent":10.0,"ServiceReturnForeit":20.0,"TariffId":"\\1\\1\\","reason":9})");
}

} // namespace
