// Envelope, dispatch, login and directories through a real server and real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "ExchangeServer.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"

namespace {

// Each test builds its own ExchangeServer and adds clients under fixed ids, so it counts on
// starting from the demo data: it may delete clients or change passwords without putting them back
// for the next test.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DB();
        ex = std::make_unique<ExchangeServer>();
        // Client 4 serves only Клин, client 5 serves nothing, client 6 has no login.
        ex->db().Exec(R"SQL(
            INSERT INTO velto_clients (id, "FullName", "ShortName", "LeaderName", "Comment", "IsService",
                                       "Login", "Password", "TimeZone")
            VALUES (4, 'Клин-Такси', 'Клин', 'Кузнецов', 'c4', false, 'klin', 'pw4', 2),
                   (5, 'Без городов', 'Пусто', '', '', false, 'empty', 'pw5', 0),
                   (6, 'Без входа', 'Нет', '', '', false, NULL, NULL, 0);
            INSERT INTO velto_clients_city (id, city_id, dispatcher_id) VALUES (8, 4, 4);
        )SQL");
        ex->Start();
    }

    std::unique_ptr<ExchangeServer> ex;
};

// A line sent on a fresh connection, and what must come back before the close.
struct EnvelopeCase {
    const char* name;
    std::string line;
    // When false, the connection must close in silence and the two fields below are not looked at.
    bool replies;
    int commandCode; // of the reply
    uint32_t commandId;
};

TEST_F(SessionTest, EnvelopeBeforeLogin)
{
    // The line between the two outcomes is whether the envelope can be read. A readable code gets
    // "Non autentif" and then the close; an unreadable one gets the close alone. Null and false
    // read as code 0, 2.9 is cut to 2, and a CommandId of -5 comes back as 0. A login key of the
    // wrong type also ends in silence, although its code is valid.
    const EnvelopeCase cases[] = {
        {"other command", R"({"CommandCode":1,"CommandId":7})", true, 1, 7},
        {"no CommandId", R"({"CommandCode":5})", true, 5, 0},
        {"negative CommandId", R"({"CommandCode":3,"CommandId":-5})", true, 3, 0},
        {"CommandCode null is a login", R"({"CommandCode":null,"CommandId":1})", true, 0, 1},
        {"CommandCode false is a login", R"({"CommandCode":false,"CommandId":2})", true, 0, 2},
        {"CommandCode 2.9 is 2 without login keys", R"({"CommandCode":2.9,"CommandId":3})", true, 2, 3},
        {"command 2 without login keys", R"({"CommandCode":2})", true, 2, 0},
        {"not JSON", "hello", false, 0, 0},
        {"array root", "[1,2]", false, 0, 0},
        {"missing CommandCode", R"({"CommandId":4})", false, 0, 0},
        {"CommandCode as text", R"({"CommandCode":"1"})", false, 0, 0},
        {"Login as a number", R"({"CommandCode":0,"Login":5,"PassHash":"AB"})", false, 0, 0},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The server closes the connection in every case, so each needs a new one.
        auto client = ex->Connect();
        ASSERT_TRUE(client->SendText(c.line));
        auto raw = client->ReceiveRaw(3000);
        if (c.replies) {
            ASSERT_TRUE(raw);
            // The whole line is matched, so an extra or reordered key fails too; ServerTime is the
            // one value left open.
            std::string expected = "\\{\"CommandCode\":" + std::to_string(c.commandCode) +
                                   ",\"CommandId\":" + std::to_string(c.commandId) +
                                   ",\"ErrorString\":\"Non autentif\",\"Num\":-1,\"OperationStatus\":-7,"
                                   "\"ServerTime\":[0-9]+,\"reason\":1\\}";
            EXPECT_TRUE(std::regex_match(*raw, std::regex(expected))) << *raw;
        } else {
            // gtest evaluates the streamed text only when the check fails, that is, when raw holds
            // a line, so the dereference is not reached on empty.
            EXPECT_FALSE(raw) << *raw;
        }
        EXPECT_TRUE(client->WaitClosed(3000));
    }
}

TEST_F(SessionTest, UnknownCodesAfterLoginCloseWithoutReply)
{
    // 16 is the first code past the last command, 15; -1 and 255 lie outside the range at either
    // end.
    for (int code : {16, -1, 255}) {
        auto client = ex->Login("taxi1", "demo1");
        Json::Value m(Json::objectValue);
        m["CommandCode"] = code;
        m["CommandId"] = 9;
        ASSERT_TRUE(client->Send(m));
        EXPECT_TRUE(client->WaitClosed(3000)) << code;
        // Checked after the close, when nothing more can arrive; before it, an empty queue could
        // just mean a late reply.
        EXPECT_EQ(client->Pending(), 0u) << code;
        EXPECT_NE(ex->Log().find("ERR: ProcessCommand unknown command=" + std::to_string(code)), std::string::npos);
    }
}

// Every line that closes its connection without a reply says why in the log,
// naming the command and the key, with secret values left out; the wire
// stays silent as before.
TEST_F(SessionTest, ClosingWithoutReplyLogsTheCommandAndTheKey)
{
    struct Case {
        const char* name;
        // Chooses between a session of taxi1 and a bare connection, since the same line can fail
        // for different reasons before and after login.
        bool loggedIn;
        std::string line;
        std::string logged; // the line's text after "ERR: "
    };
    // Where no code can be read, the log says command -1. A key of the wrong type is logged with
    // its value, a missing key by name alone, and PassHash with its value blank. The order of the
    // checks is pinned as well: the publication without CarrierType lacks Price too, yet
    // CarrierType is the key named.
    const Case cases[] = {
        {"not JSON", false, "hello",
         "ProcessCommand: the line is not JSON (or nests deeper than 64), connection closed"},
        {"array root", true, "[1,2]", "ProcessCommand: the line is JSON but not an object, connection closed"},
        {"no CommandCode", false, R"({"CommandId":4})",
         "ProcessCommand: command -1: key CommandCode missing, connection closed"},
        {"CommandCode as text", true, R"({"CommandCode":"1"})",
         "ProcessCommand: command -1: key CommandCode not an integer, connection closed {\"CommandCode\":\"1\"}"},
        {"Login as a number", false, R"({"CommandCode":0,"Login":5,"PassHash":"AB"})",
         "ProcessCommand: command 0: key Login not a string, connection closed {\"Login\":5}"},
        {"PassHash value stays out", false, R"({"CommandCode":2,"Login":"taxi1","PassHash":12345})",
         "ProcessCommand: command 2: key PassHash not a string, connection closed {\"PassHash\":}"},
        {"publication without CarrierType", true,
         R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"a","AdditionalFrom":"","CityIdTo":1,"StreetTo":"","AdditionalTo":""})",
         "ProcessCommand: command 1: key CarrierType missing, connection closed"},
        {"price as text", true,
         R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"a","AdditionalFrom":"","CityIdTo":1,"StreetTo":"",)"
         R"("AdditionalTo":"","CarrierType":1,"Price":"250"})",
         "ProcessCommand: command 1: key Price not a number, connection closed {\"Price\":\"250\"}"},
        {"negative BeginTime", true, R"({"CommandCode":10,"Mode":1,"BeginTime":-5,"EndTime":0})",
         "ProcessCommand: command 10: key BeginTime not an unsigned integer, connection closed {\"BeginTime\":-5}"},
        {"OrderId missing", true, R"({"CommandCode":3})",
         "ProcessCommand: command 3: key OrderId missing, connection closed"},
        {"typed text without MsgType", true, R"({"CommandCode":15,"ClientId":2,"OrderId":0})",
         "ProcessCommand: command 15: key MsgType missing, connection closed"},
        {"unknown code", true, R"({"CommandCode":16,"CommandId":3})",
         R"(ProcessCommand unknown command=16 {"CommandCode":16,"CommandId":3})"},
        {"command before login", false, R"({"CommandCode":9})",
         "ProcessCommand: command 9 before login, connection closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = c.loggedIn ? ex->Login("taxi1", "demo1") : ex->Connect();
        // Lets what the login brings arrive before the bad line is sent.
        Collect(*client, 100);
        ASSERT_TRUE(client->SendText(c.line));
        EXPECT_TRUE(client->WaitClosed(3000));
        std::string log;
        // The client may see the close before the log line can be read, so the log is read up to
        // 50 times, 20 ms apart. The assignment inside the condition keeps the last copy for the
        // check below. The newline at the end of the search text makes sure nothing follows the
        // expected words.
        for (int i = 0; i < 50 && (log = ex->Log()).find("ERR: " + c.logged + "\n") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(log.find("ERR: " + c.logged + "\n"), std::string::npos)
            << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
    // The log of all cases together is searched once more, so the value must not have slipped out
    // in some other line either.
    const std::string log = ex->Log();
    EXPECT_EQ(log.find("12345"), std::string::npos) << "a PassHash value reached the log";
}

TEST_F(SessionTest, LoginReplies)
{
    auto client = ex->Connect();
    // The digest is made from this connection's own challenge, so it has to be worked out after
    // connecting.
    std::string hash = LoginDigest(client->Challenge(), "demo1");
    Json::Value m(Json::objectValue);
    m["CommandCode"] = 0;
    m["CommandId"] = 41;
    m["Login"] = "taxi1";
    m["PassHash"] = hash;
    ASSERT_TRUE(client->Send(m));
    auto raw = client->ReceiveRaw(3000);
    ASSERT_TRUE(raw);
    // Num carries the client's id on success, 1 for taxi1, where a refused login has -1.
    EXPECT_TRUE(std::regex_match(*raw, std::regex("\\{\"CommandCode\":0,\"CommandId\":41,\"ErrorString\":\"Ok\","
                                                  "\"Num\":1,\"OperationStatus\":0,\"ServerTime\":[0-9]+,"
                                                  "\"reason\":1\\}")))
        << *raw;
    std::string log = ex->Log();
    EXPECT_EQ(log.find(hash), std::string::npos) << "the digest must not reach the log";
    EXPECT_NE(log.find("Authent: success taxi1"), std::string::npos);
    EXPECT_EQ(ex->server().ConnectionCount(), 1);
}

struct LoginCase {
    const char* name;
    std::string login;
    // How the test spoils the digest: not at all, by letter case, by leaving the key out, or by
    // using another password.
    enum { Right, LowerCase, Missing, WrongPassword } hash;
    // Searched for as it stands, so each case spells its login out.
    const char* logLine; // expected in the log, "%s" is the login
};

TEST_F(SessionTest, FailedLoginsAnswerNonAutentifAndClose)
{
    // Each case spoils one thing. TAXI1 comes with the correct digest for demo1, so the letter
    // case of the login alone must refuse it. The empty login comes with the digest of an empty
    // password, so that client 6, whose login and password are NULL, would be found if NULL were
    // treated as empty text.
    const LoginCase cases[] = {
        {"lower-case digest", "taxi1", LoginCase::LowerCase, "Authent: failed taxi1 require RndString"},
        {"login differs in case", "TAXI1", LoginCase::Right, "Authent: login not found [TAXI1]"},
        {"missing PassHash", "taxi1", LoginCase::Missing, "Authent: failed taxi1"},
        {"wrong password", "taxi1", LoginCase::WrongPassword, "Authent: failed taxi1"},
        {"NULL login never matches the empty one", "", LoginCase::Right, "Authent: login not found []"},
        {"unknown login", "nobody", LoginCase::Right, "Authent: login not found [nobody]"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = ex->Connect();
        Json::Value m(Json::objectValue);
        m["CommandCode"] = 0;
        m["CommandId"] = 5;
        m["Login"] = c.login;
        std::string password = c.login == "" ? "" : "demo1";
        std::string hash = LoginDigest(client->Challenge(), c.hash == LoginCase::WrongPassword ? "demo2" : password);
        if (c.hash == LoginCase::LowerCase)
            for (char& ch : hash)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Missing means that the key is absent, not that it is empty.
        if (c.hash != LoginCase::Missing)
            m["PassHash"] = hash;
        // On the wire all six failures look the same; which one it was can be told from the log
        // line checked at the end of the loop.
        auto reply = client->Call(m, 3000);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["ErrorString"].asString(), "Non autentif");
        EXPECT_EQ((*reply)["OperationStatus"].asInt(), -7);
        EXPECT_EQ((*reply)["Num"].asInt(), -1);
        EXPECT_TRUE(reply->isMember("ServerTime"));
        EXPECT_TRUE(client->WaitClosed(3000));
        EXPECT_NE(ex->Log().find(c.logLine), std::string::npos);
    }
    // Refused logins must leave nothing behind in the count of connections.
    EXPECT_EQ(ex->server().ConnectionCount(), 0);
}

TEST_F(SessionTest, CommandTwoLogsInFirstOnlyWhenNeeded)
{
    // A command 2 that carries login keys on a fresh connection gets two messages: the login reply
    // (reason 1, still with CommandCode 2, Num 2 being the client's id) and then the directories
    // (reason 2).
    auto client = ex->Connect();
    Json::Value m(Json::objectValue);
    m["CommandCode"] = 2;
    m["CommandId"] = 12;
    m["Login"] = "taxi2";
    m["PassHash"] = LoginDigest(client->Challenge(), "demo2");
    ASSERT_TRUE(client->Send(m));
    auto first = client->Receive(3000);
    auto second = client->Receive(3000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["reason"].asInt(), 1);
    EXPECT_EQ((*first)["CommandCode"].asInt(), 2);
    EXPECT_EQ((*first)["Num"].asInt(), 2);
    EXPECT_EQ((*second)["reason"].asInt(), 2);
    EXPECT_EQ((*second)["CommandId"].asUInt(), 12u);

    // Logged in now: one reply only.
    auto again = client->Directories();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["reason"].asInt(), 2);
    // Waits a little longer to show that no second login reply trails behind the directories.
    EXPECT_TRUE(Collect(*client, 300).empty());
}

TEST_F(SessionTest, ChallengesDifferAcrossConnectionsAndRestarts)
{
    // The set lives across both rounds, so the three challenges made after the restart are also
    // compared with the three made before it. A generator that started from the same state each
    // time would repeat them and fail here.
    std::set<std::string> seen;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            auto c = ex->Connect();
            EXPECT_TRUE(std::regex_match(c->Challenge(), std::regex("[0-9A-F]{40}")));
            EXPECT_TRUE(seen.insert(c->Challenge()).second);
        }
        ex->Restart();
    }
}

TEST_F(SessionTest, TwoConnectionsOfOneClientBothStayAndBothHear)
{
    auto a1 = ex->Login("taxi2", "demo2");
    auto a2 = ex->Login("taxi2", "demo2");
    auto sender = ex->Login("taxi1", "demo1");
    // The count is of connections, not clients: two of taxi2 and one of taxi1 make 3.
    EXPECT_EQ(ex->server().ConnectionCount(), 3);
    auto reply = sender->Say(2, "привет");
    ASSERT_TRUE(reply);
    // The text is addressed to client id 2, so each of its connections must get its own copy as
    // reason 12.
    for (auto* c : {a1.get(), a2.get()}) {
        auto text = WaitReason(*c, 12);
        ASSERT_TRUE(text);
        EXPECT_EQ((*text)["ErrorString"].asString(), "привет");
    }
}

TEST_F(SessionTest, ClientDeletedInTheConsoleCannotLogIn)
{
    // This login makes the server know client 2 before the rows go, so the refusal below cannot
    // come from a client it had never read.
    auto first = ex->Login("taxi2", "demo2");
    ex->db().Exec("DELETE FROM velto_clients_city WHERE dispatcher_id = 2; DELETE FROM velto_clients WHERE id = 2;");
    auto client = ex->Connect();
    EXPECT_EQ(client->Login("taxi2", "demo2"), -7);
    EXPECT_TRUE(client->WaitClosed(3000));
}

TEST_F(SessionTest, PasswordChangedInTheConsoleCountsAtTheNextLogin)
{
    // The server is already running, so the new password has to be noticed without a restart: the
    // old one gives -7, the new one gives client id 1.
    ex->db().Exec("UPDATE velto_clients SET \"Password\" = 'new1' WHERE id = 1");
    auto old = ex->Connect();
    EXPECT_EQ(old->Login("taxi1", "demo1"), -7);
    auto fresh = ex->Connect();
    EXPECT_EQ(fresh->Login("taxi1", "new1"), 1);
}

// The clients are read again at a login only when the database counts a
// change since the last read; a database without the count (not updated yet)
// has them read at every login as before. Either way a change made in the
// console counts at the next login.
TEST_F(SessionTest, ClientsAreReadAgainAtALoginOnlyAfterAChange)
{
    // Counts the reads by their log lines; moving on by one character after each hit finds the
    // next one.
    auto reads = [&] {
        const std::string log = ex->Log();
        size_t n = 0;
        for (size_t at = log.find("ReadClients: "); at != std::string::npos; at = log.find("ReadClients: ", at + 1))
            ++n;
        return n;
    };
    struct Case {
        const char* name;
        const char* schema;
        // Whether logins with nothing changed in between must still read the clients.
        bool readsUnchanged;
    };
    // The second case takes the counting out of the database. The triggers go first, because
    // PostgreSQL refuses to drop a function that a trigger still uses.
    const Case cases[] = {
        {"counted", "", false},
        {"without the count", R"SQL(
            DROP TRIGGER velto_clients_changed ON velto_clients;
            DROP TRIGGER velto_clients_city_changed ON velto_clients_city;
            DROP FUNCTION velto_count_client_change();
            DROP TABLE velto_clients_changes;
        )SQL",
         true},
    };
    // Counts on across the cases, giving "new1" with city row 101 and then "new2" with 102, so
    // neither value repeats.
    int password = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.schema) {
            ex->db().Exec(c.schema);
            // The server asks whether the count is kept once per connect.
            ex->Stop();
            ex->Start();
        }
        // This login takes up whatever changed before it, such as the rows put in by the previous
        // case, so that the count taken next starts from a settled state.
        auto first = ex->Login("taxi1", "demo1");
        ASSERT_TRUE(first);
        const size_t before = reads();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(ex->Login("taxi2", "demo2"));
        // Three logins without a change: the number of reads must stand still when changes are
        // counted and must grow when they are not.
        EXPECT_EQ(reads() > before, c.readsUnchanged);

        const std::string fresh = "new" + std::to_string(++password);
        ex->db().Query("UPDATE velto_clients SET \"Password\" = $1 WHERE id = 2", {fresh});
        EXPECT_EQ(ex->Connect()->Login("taxi2", "demo2"), -7);
        EXPECT_EQ(ex->Connect()->Login("taxi2", fresh), 2);
        // Puts the password back, since the next case logs in with demo2 again.
        ex->db().Exec("UPDATE velto_clients SET \"Password\" = 'demo2' WHERE id = 2");
        // A city added alone (no change to the client's own row) counts too.
        ex->db().Query("INSERT INTO velto_clients_city (id, city_id, dispatcher_id) VALUES ($1, 4, 5)",
                       {std::to_string(100 + password)});
        // Client 5 had no city until now. With city 4 it shares one with client 4, who therefore
        // has to appear in its directory, although no row of velto_clients was touched for it.
        auto empty = ex->Login("empty", "pw5");
        ASSERT_TRUE(empty);
        auto d = empty->Directories();
        ASSERT_TRUE(d);
        EXPECT_TRUE((*d)["ClientDbDirectory"].isMember("4")) << "client 5 shares city 4 with client 4 now";
        // Takes the city away again, so the next case also starts with client 5 serving nothing.
        ex->db().Exec("DELETE FROM velto_clients_city WHERE dispatcher_id = 5");
    }
}

TEST_F(SessionTest, DirectoriesOfAnOrdinaryClient)
{
    auto client = ex->Login("taxi1", "demo1");
    auto d = client->Directories();
    ASSERT_TRUE(d);
    // The raw string needs the delimiter J because the text itself contains a bracket followed by
    // a quote, which would end a plain one.
    EXPECT_EQ(WriteJson((*d)["CityDirectory"]),
              R"J({"1":"Москва (Московская обл.,Россия)","2":"Подольск (Московская обл.,Россия)"})J");
    EXPECT_EQ(WriteJson((*d)["CarrierTypeDirectory"]), R"({"1":"седан","2":"универсал","3":"минивэн"})");
    EXPECT_EQ((*d)["OrderStatusDirectory"]["100"].asString(), "заказ закрыт");
    const Json::Value& clients = (*d)["ClientDbDirectory"];
    // Itself, client 2 (shares 1 and 2) and client 3 (shares 1); not 4, 5 or 6.
    EXPECT_EQ(clients.getMemberNames(), (std::vector<std::string>{"1", "2", "3"}));
    // Client 3 serves cities 1 and 3, but the list shows city 1 alone: it is cut down to what the
    // asking client serves too.
    EXPECT_EQ(WriteJson(clients["3"]),
              R"({"CityIdList":{"1":1},"ClientId":3,"Comment":"","FullName":"ООО \"Тверь-Трансфер\"",)"
              R"("LeaderName":"Сидоров С.С.","ShortName":"Тверь-Т","TimeZone":3})");
    EXPECT_EQ(WriteJson(clients["2"]["CityIdList"]), R"({"1":1,"2":2})");
    EXPECT_EQ((*d)["Num"].asInt(), 0);
    EXPECT_EQ((*d)["ErrorString"].asString(), "Ok");
}

TEST_F(SessionTest, DirectoriesOfAServiceClientListEveryone)
{
    auto client = ex->Login("taxi3", "demo3");
    auto d = client->Directories();
    ASSERT_TRUE(d);
    const Json::Value& clients = (*d)["ClientDbDirectory"];
    // A service client sees even those it shares no city with, including client 5 without cities
    // and client 6 without a login.
    EXPECT_EQ(clients.getMemberNames(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    // Being listed does not widen the city list: clients 3 and 4 share no city, so it is null.
    // Client 2 below serves 1 and 2 but shows only 1, the one it shares with client 3.
    EXPECT_TRUE(clients["4"]["CityIdList"].isNull());
    EXPECT_EQ(clients["4"]["TimeZone"].asInt(), 2);
    EXPECT_EQ(WriteJson(clients["3"]["CityIdList"]), R"({"1":1,"3":3})");
    EXPECT_EQ(WriteJson(clients["2"]["CityIdList"]), R"({"1":1})");
}

TEST_F(SessionTest, DirectoriesOfAClientWithoutCities)
{
    auto client = ex->Login("empty", "pw5");
    auto d = client->Directories();
    ASSERT_TRUE(d);
    // Without cities the client directory is empty as well, so the client does not find even
    // itself there. The carrier types do not depend on cities and still come.
    EXPECT_TRUE((*d)["CityDirectory"].isNull());
    EXPECT_TRUE((*d)["ClientDbDirectory"].isNull());
    EXPECT_FALSE((*d)["CarrierTypeDirectory"].isNull());
}

TEST_F(SessionTest, MalformedClientNeverDisturbsAnother)
{
    // Stays connected through all the bad lines and must get a proper answer after each one.
    auto good = ex->Login("taxi1", "demo1");
    const char* bad[] = {"hello", "[]", R"({"CommandCode":1,"CommandId":1})", R"({"CommandCode":"x"})",
                         "{\"CommandCode\":3,\"OrderId\":\"1\"}"};
    for (const char* line : bad) {
        auto evil = ex->Login("taxi2", "demo2");
        // Matches the third line alone: it is a valid envelope whose fault is to come before a
        // login, so the session of taxi2 is exchanged for a bare connection.
        if (std::string(line).find("CommandCode\":1,") != std::string::npos)
            evil = ex->Connect(); // not logged in
        ASSERT_TRUE(evil->SendText(line));
        EXPECT_TRUE(evil->WaitClosed(3000)) << line;
        auto reply = good->Tariff(1, 2, 1);
        ASSERT_TRUE(reply) << line;
        EXPECT_EQ((*reply)["OperationStatus"].asInt(), 0);
    }
    // The one left is the good client; each of the others must be gone from the count.
    EXPECT_EQ(ex->server().ConnectionCount(), 1);
}

// Without any login, the clients are read again at least once a minute while
// someone is logged in: a session whose organisation the console deleted, or
// whose login or password it changed, is closed then; the others stay.
TEST_F(SessionTest, ChangedClientsLoseTheirSessionsWithinAMinuteWithoutLogins)
{
    struct Case {
        const char* name;
        const char* change;
        const char* why;
    };
    const Case cases[] = {
        {"deleted", "DELETE FROM velto_clients WHERE id = 4", "the client no longer exists"},
        {"password changed", "UPDATE velto_clients SET \"Password\" = 'new4' WHERE id = 4", "its password changed"},
        {"login changed", "UPDATE velto_clients SET \"Login\" = 'klin2' WHERE id = 4", "its login changed"},
    };
    // With the clock frozen, time for the server moves by Advance alone, so the minute can be
    // approached to the second however slowly the test runs.
    ex->Freeze();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts client 4 back as it was, because the previous case deleted it or changed its login
        // or password.
        ex->db().Exec(R"SQL(
            DELETE FROM velto_clients WHERE id = 4;
            INSERT INTO velto_clients (id, "FullName", "ShortName", "IsService", "Login", "Password", "TimeZone")
            VALUES (4, 'Клин-Такси', 'Клин', false, 'klin', 'pw4', 2);
        )SQL");
        // Both logins come after the row is restored and before the change, so the sessions start
        // with valid data, and no later login can prompt a read.
        auto changed = ex->Login("klin", "pw4");
        auto other = ex->Login("taxi1", "demo1");
        ASSERT_TRUE(changed && other);
        ex->db().Exec(c.change);
        // Not at once: nothing has read the clients yet.
        EXPECT_FALSE(changed->WaitClosed(300));
        // 59 s after the logins the sessions must still be open; the 2 s added next make it 61,
        // past the minute.
        ex->Advance(59);
        EXPECT_FALSE(changed->WaitClosed(300));
        ex->Advance(2);
        EXPECT_TRUE(changed->WaitClosed(3000));
        EXPECT_NE(ex->Log().find(std::string("Authent: session of ClientId=4 closed: ") + c.why), std::string::npos);
        // The read that closes one session must leave the other working, and the count of 1
        // confirms that just the changed one went.
        auto reply = other->Tariff(1, 2, 1);
        ASSERT_TRUE(reply) << "an unchanged session was closed";
        EXPECT_EQ(ex->server().ConnectionCount(), 1);
    }
}

// The status window reads the count on its own thread while the network
// thread changes it.
TEST_F(SessionTest, ConnectionCountIsReadableFromAnotherThread)
{
    auto first = ex->Login("taxi1", "demo1");
    auto second = ex->Login("taxi2", "demo2");
    auto silent = ex->Connect();
    // Three sockets are open but the count is 2: a connection that has not logged in is left out.
    EXPECT_EQ(ex->server().ConnectionCount(), 2);
    first->Close();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The server notices a close in its own time, so the count is polled for up to 2 s. Reading it
    // every millisecond from this thread also makes the reads overlap with the change.
    while (ex->server().ConnectionCount() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ex->server().ConnectionCount(), 1);
    second->Close();
    // This one was not in the count, so closing it must not take the count below 0.
    silent->Close();
    end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ex->server().ConnectionCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ex->server().ConnectionCount(), 0);
}

// A connection has a minute to log in; a logged-in one has no such limit.
TEST_F(SessionTest, ConnectionsThatDoNotLogInCloseAfterAMinute)
{
    // Frozen before connecting, so that the full minute of the silent connection is measured by
    // the Advance calls.
    ex->Freeze();
    auto silent = ex->Connect();
    auto member = ex->Login("taxi1", "demo1");
    ex->Advance(60);
    // At exactly 60 s the connection is still allowed. The 1.5 s of real waiting give the server
    // time to close it wrongly; one more second on its clock must then close it.
    EXPECT_FALSE(silent->WaitClosed(1500));
    ex->Advance(1);
    EXPECT_TRUE(silent->WaitClosed(3000));
    // Logged in for the same 61 s, this connection still gets its statement, so the limit ends
    // with the login.
    EXPECT_TRUE(member->Statement(3000));
    EXPECT_NE(ex->Log().find("PROGRAM: Socket Delete no login within 60 s 127.0.0.1 socket="), std::string::npos);
}

} // namespace
