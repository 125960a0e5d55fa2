// With LogPersonalData=0 the log traces every command, push, reply and
// statement without a customer's phone, address, comment, vehicle or position.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeServer.h"
#include "log/Log.h"
#include "log/LogPrivacy.h"

namespace {

// What the orders of this test hold; none may reach the log.
const std::vector<std::string> kPersonal = {"+79001234567", "Ленина",   "Мира",    "подъезд", "кв. 7",   "офис 3",
                                            "Лада",         "А123ВС77", "55.7558", "37.6173", "55.6512", "37.5311"};

// Each coordinate in kPersonal is the four-decimal form of one set here: 55.755831 is looked for
// as 55.7558, so a log that cuts or rounds to four decimals or more is still caught. Phone and
// streets are not set here; they come with SampleOrder.
velto::OrderRequest PersonalOrder(double price = 250)
{
    velto::OrderRequest o = SampleOrder(1, 1, price);
    o.AdditionalFrom = "кв. 7";
    o.AdditionalTo = "офис 3";
    o.LatitudeFrom = 55.755831;
    o.LongitudeFrom = 37.617303;
    o.LatitudeTo = 55.651244;
    o.LongitudeTo = 37.531127;
    return o;
}

// Everything is public because the commands of the table below are lambdas outside the class that
// reach in for ex, a and e.
class PersonalLogTest : public ::testing::Test {
public:
    void SetUp() override
    {
        REQUIRE_TEST_DB();
        ex = std::make_unique<ExchangeServer>();
        // Client 14 shares cities 1 and 2 with the publishing side, and its rows go in before the
        // server starts.
        ex->db().Exec(R"SQL(
            INSERT INTO velto_clients (id, "FullName", "ShortName", "Login", "Password", "TimeZone")
            VALUES (14, 'E', 'E', 'e', 'pe', 3);
            INSERT INTO velto_clients_city (id, city_id, dispatcher_id) VALUES (24, 1, 14), (25, 2, 14);
        )SQL");
        ex->Start();
        SetLogLevel(2);
        a = ex->Login("taxi1", "demo1");
        e = ex->Login("e", "pe");
    }
    void TearDown() override
    {
        // Both settings outlive the fixture, so they are put back here, where gtest comes even
        // after a failed assertion.
        SetLogLevel(1);
        SetLogPersonalData(true);
    }
    // Gives the new order's id from the reply's Num, or 0 when no reply came.
    int Publish()
    {
        auto r = a->Publish(PersonalOrder());
        return r ? (*r)["Num"].asInt() : 0;
    }
    // An order published by a and accepted by e, for the commands that need a taken one. Settling
    // inside puts the pushes of both steps in the caller's slice of the log.
    int Taken()
    {
        const int id = Publish();
        e->Accept(id);
        Settle();
        return id;
    }
    // Lets the pushes of the last command go out (and be logged).
    void Settle()
    {
        for (auto* c : {a.get(), e.get()})
            Collect(*c, 100);
    }

    // Members are destroyed in reverse order, so the two clients go before the server they talk
    // to.
    std::unique_ptr<ExchangeServer> ex;
    std::unique_ptr<velto::TVeltoClient> a, e;
};

struct CommandCase {
    const char* name;
    int code;
    std::function<void(PersonalLogTest&)> run;
};

// Each command is judged by the part of the log it added. The closing count compares the orders
// holding the full phone with all orders, which shows that what is left out of the log still
// reaches the database.
TEST_F(PersonalLogTest, EveryCommandIsLoggedWithoutPersonalData)
{
    SetLogPersonalData(false);
    const std::vector<CommandCase> cases = {
        {"login", 0, [](PersonalLogTest& t) { t.ex->Login("taxi1", "demo1"); }},
        {"publish", 1, [](PersonalLogTest& t) { t.Publish(); }},
        {"directories", 2, [](PersonalLogTest& t) { t.a->Directories(); }},
        {"accept", 3, [](PersonalLogTest& t) { t.Taken(); }},
        {"price and status", 4, [](PersonalLogTest& t) { t.a->ChangePriceStatus(t.Taken(), 300, 2); }},
        {"statement", 5, [](PersonalLogTest& t) { t.a->Statement(); }},
        {"recall", 6, [](PersonalLogTest& t) { t.a->Recall(t.Publish()); }},
        {"give back", 7, [](PersonalLogTest& t) { t.e->GiveBack(t.Taken()); }},
        {"vehicle", 8, [](PersonalLogTest& t) { t.e->CarInfo(t.Taken(), "Лада Веста, белая", "А123ВС77", 42, 9); }},
        {"tariff", 9, [](PersonalLogTest& t) { t.a->Tariff(1, 14, 1); }},
        {"notify mode", 10, [](PersonalLogTest& t) { t.e->NotifyMode(0, 0, 0); }},
        {"full info", 11, [](PersonalLogTest& t) { t.e->OrderInfo(t.Taken()); }},
        {"short info", 12, [](PersonalLogTest& t) { t.e->OrderShortInfo(t.Publish()); }},
        {"text", 13, [](PersonalLogTest& t) { t.a->Say(14, "привет"); }},
        {"refuse", 14, [](PersonalLogTest& t) { t.e->Refuse(t.Taken()); }},
        {"typed text", 15, [](PersonalLogTest& t) { t.a->SayTyped(14, t.Taken(), 1, "едем"); }},
    };
    for (const CommandCase& c : cases) {
        // The log's length before the command marks where its slice starts, so a leak is reported
        // under the command that caused it.
        const size_t from = ex->Log().size();
        c.run(*this);
        Settle();
        const std::string log = ex->Log().substr(from);
        // Still traced: the command itself is there.
        EXPECT_NE(log.find("\"CommandCode\":" + std::to_string(c.code)), std::string::npos) << c.name;
        for (const std::string& value : kPersonal)
            EXPECT_EQ(log.find(value), std::string::npos) << c.name << ": " << value << " in\n" << log;
    }
    // The orders themselves kept everything.
    EXPECT_EQ(ex->db().Scalar(R"(SELECT count(*) FROM velto_orders WHERE "ClientPhone" = '+79001234567')"),
              ex->db().Scalar("SELECT count(*) FROM velto_orders"));
}

TEST_F(PersonalLogTest, LoggedWholeWhenAllowed)
{
    SetLogPersonalData(true);
    const size_t from = ex->Log().size();
    // Taken() runs first, as the argument, so the slice holds the publication and the acceptance
    // besides the full info.
    e->OrderInfo(Taken());
    Settle();
    const std::string log = ex->Log().substr(from);
    // This also guards the test above: if the log wrote Cyrillic as escapes, searching for the
    // plain text would find nothing there and prove nothing, but here it would fail.
    for (const char* value : {"+79001234567", "Ленина", "кв. 7"})
        EXPECT_NE(log.find(value), std::string::npos) << value;
}

} // namespace
