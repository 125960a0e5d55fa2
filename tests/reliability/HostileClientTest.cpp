// Hostile and broken clients beside a well-behaved one, against the real
// server process: the well-behaved client is served throughout, what is
// stored is what was sent, and the server's memory comes back to its level.
// The tests share one server and run in the order written; the last one
// compares the memory with the level before the first attack.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "FaultSupport.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"

namespace {
using Clock = std::chrono::steady_clock;
using velto::TVeltoClient;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sends until done or the peer closes; false when the server closed first.
bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// True when the server closes the connection within the time (what it sent
// before is read and dropped).
bool ClosedByServer(int fd, int ms)
{
    auto start = Clock::now();
    char buf[65536];
    while (Since(start) * 1000 < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
    }
    return false;
}

// Whether the bytes up to the first 0x08 come within the time (the greeting).
bool Greeted(int fd, int ms)
{
    auto start = Clock::now();
    std::string got;
    char buf[4096];
    while (Since(start) * 1000 < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            got.append(buf, static_cast<size_t>(n));
            if (got.find('\x08') != std::string::npos)
                return true;
        }
    }
    return false;
}

// CPU seconds the process has used (user and system).
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = text.rfind(')');
    if (pos == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(pos + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int OpenDescriptors(pid_t pid)
{
    int count = 0;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

// The text of the next text message (reason 12), "<none>" when none came.
std::string WaitReasonText(TVeltoClient& c)
{
    auto m = c.WaitFor([](const Json::Value& v) { return v.isObject() && v["reason"].asInt() == 12; }, 3000);
    return m ? (*m)["ErrorString"].asString() : "<none>";
}

// A raw connection from another loopback address, so that what it earns
// (a throttled address) does not touch the well-behaved client's 127.0.0.1.
int RawConnectFrom(int port, const char* from)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The next line the server sends on a raw connection, "" on time-out or close.
std::string RawLine(int fd, std::string& inbox, int ms = 3000)
{
    auto start = Clock::now();
    for (;;) {
        size_t end = inbox.find('\x08');
        if (end != std::string::npos) {
            std::string line = inbox.substr(0, end);
            inbox.erase(0, end + 1);
            return line;
        }
        if (Since(start) * 1000 > ms)
            return "";
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return "";
            inbox.append(buf, static_cast<size_t>(n));
        }
    }
}

// A login from the given loopback address: the reply's ErrorString ("Ok",
// "Non autentif", or "<none>" when no reply came). The connection is closed.
std::string LoginFrom(int port, const char* from, const std::string& login, const std::string& password)
{
    int fd = RawConnectFrom(port, from);
    if (fd < 0)
        return "<no connection>";
    std::string inbox;
    Json::Value greeting;
    std::string reply = "<none>";
    if (ParseJson(RawLine(fd, inbox), greeting) && greeting.isObject()) {
        Json::Value m;
        m["CommandCode"] = 0;
        m["Login"] = login;
        m["PassHash"] = LoginDigest(greeting["RndStr"].asString(), password);
        Json::Value answer;
        if (SendAll(fd, WriteJson(m) + "\x08") && ParseJson(RawLine(fd, inbox), answer) && answer.isObject())
            reply = answer["ErrorString"].asString();
    }
    ::close(fd);
    return reply;
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

class HostileClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!TestDbAvailable())
            return;
        db = new TestDatabase;
        db->LoadDemo();
        server = new ServerProcess(db->params());
        if (!server->Start())
            return;
        well = server->Login(kTaxi3.login, kTaxi3.password).release();
        if (!well)
            return;
        // Warm up the paths the attacks use, then take the level.
        for (int i = 0; i < 20; ++i)
            well->Statement(3000);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rssBefore = server->RssKb();
    }
    static void TearDownTestSuite()
    {
        delete well;
        delete server;
        delete db;
        well = nullptr;
        server = nullptr;
        db = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_TEST_DB();
        ASSERT_TRUE(server && well && well->IsOpen()) << (server ? server->Log() : "no server");
    }

    // The well-behaved client gets its answer in good time.
    static void ExpectServed(const std::string& when)
    {
        auto start = Clock::now();
        auto reply = well->Statement(5000);
        ASSERT_TRUE(reply) << "not served " << when;
        EXPECT_LT(Since(start), 2.0) << "slow " << when;
        while (well->Receive(0)) {}
    }

    static TestDatabase* db;
    static ServerProcess* server;
    static TVeltoClient* well;
    static long rssBefore;
    static long peakRss;
};

TestDatabase* HostileClientTest::db = nullptr;
ServerProcess* HostileClientTest::server = nullptr;
TVeltoClient* HostileClientTest::well = nullptr;
long HostileClientTest::rssBefore = 0;
long HostileClientTest::peakRss = 0;

TEST_F(HostileClientTest, LineOfTwoMebibytesWithoutEndIsCutOff)
{
    int fd = RawConnect(server->port());
    ASSERT_GE(fd, 0);
    const std::string chunk(64 * 1024, 'x');
    bool closedEarly = false;
    for (int i = 0; i < 32 && !closedEarly; ++i) {
        closedEarly = !SendAll(fd, chunk);
        if (i % 8 == 0)
            ExpectServed("while a line grows to 2 MiB");
    }
    EXPECT_TRUE(closedEarly || ClosedByServer(fd, 5000));
    ::close(fd);
    ExpectServed("after the long line");
    EXPECT_TRUE(server->WaitForLog("PROGRAM: Socket Delete receive limit"));
}

TEST_F(HostileClientTest, ClientThatNeverReadsIsDroppedAtTheOutputLimit)
{
    // taxi1 logs in and then never reads; typed messages (queued at once) and
    // offers pile up for it. Each message is as long as a message may be, in
    // four-byte characters: 16000 bytes.
    auto deaf = server->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(deaf);
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "\xf0\x9f\x98\x80";
    Json::Value typed;
    typed["CommandCode"] = 15;
    typed["ClientId"] = kTaxi1.id;
    typed["OrderId"] = 0;
    typed["MsgType"] = 1;
    typed["MessageText"] = text;
    auto start = Clock::now();
    bool dropped = false;
    for (int i = 0; i < 8000 && !dropped; ++i) {
        ASSERT_TRUE(well->Send(typed));
        if (i % 400 == 0) {
            peakRss = std::max(peakRss, server->RssKb());
            ExpectServed("while output piles up for a client that never reads");
            dropped = server->Log().find("PROGRAM: Socket Delete send limit") != std::string::npos;
        }
    }
    for (int i = 0; i < 50 && !dropped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dropped = server->Log().find("PROGRAM: Socket Delete send limit") != std::string::npos;
    }
    EXPECT_TRUE(dropped) << "never dropped after " << Since(start) << " s";
    ExpectServed("after the client that never reads was dropped");
}

TEST_F(HostileClientTest, ThousandConnectionsOpenedAndDropped)
{
    int opened = 0;
    for (int round = 0; round < 10; ++round) {
        std::vector<int> fds;
        for (int i = 0; i < 100; ++i) {
            int fd = RawConnect(server->port());
            if (fd < 0)
                continue;
            ++opened;
            if (i % 3 == 0) {
                // Reset instead of an orderly close.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            } else if (i % 3 == 1) {
                SendAll(fd, "{\"CommandCode\":0,\"Login\":\"taxi1\",\"PassHash\":\"");
            }
            fds.push_back(fd);
        }
        for (int fd : fds)
            ::close(fd);
        ExpectServed("after round " + std::to_string(round) + " of opened and dropped connections");
    }
    EXPECT_EQ(opened, 1000);

    // A new connection may wait until the backlog of dropped ones has been
    // accepted and closed. Then the sessions of the dropped connections are
    // gone: the live table holds the new logins and the well-behaved client.
    auto dropped = Clock::now();
    std::unique_ptr<TVeltoClient> probe;
    while (!probe && Since(dropped) < 60)
        probe = server->Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(probe);
    std::printf("a new login got through %.1f s after the last round\n", Since(dropped));
    ExpectServed("after the new login");
    // The live table is written when a connection opens.
    auto second = server->Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(second);
    std::string live;
    for (int i = 0; i < 50; ++i) {
        auto rows = QueryFresh(db->params(), "SELECT count(*) FROM velto_connected");
        live = rows.empty() ? "" : rows[0][0];
        if (live == "3")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(live, "3") << "the well-behaved client, probe and second";
}

// SQL metacharacters, quotes, backslashes, percent signs, long texts and
// Cyrillic in every text field: each is stored and read back exactly.
TEST_F(HostileClientTest, TextsWithMetacharactersAreStoredExactly)
{
    const std::string texts[] = {
        "'; DROP TABLE velto_orders; --",
        "\" OR \"1\"=\"1",
        "Robert'); DELETE FROM velto_clients WHERE ('a'='a",
        "\\x00\\\\ back\\slash $1 $$ %s %n %% ?",
        "ул. Ленина, д. 1 «кв. 5» — подъезд №2",
        "tab\there\ttoo {}[]:,",
        // As long as an address part may be, with the two letters added below.
        std::string(253, 'w'),
    };
    auto acceptor = server->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(acceptor);
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 60));
        velto::OrderRequest o;
        o.CityIdFrom = 1;
        o.CityIdTo = 1;
        o.StreetFrom = t;
        o.AdditionalFrom = t + "af";
        o.StreetTo = t + "st";
        o.AdditionalTo = t + "at";
        o.ClientPhone = t + "ph";
        o.Comment = t + "co";
        auto r = well->Publish(o);
        ASSERT_EQ(ErrorText(r), "Ok");
        const std::string id = std::to_string((*r)["Num"].asInt());
        ASSERT_EQ(ErrorText(acceptor->Accept(std::stoi(id))), "Ok");
        ASSERT_EQ(ErrorText(acceptor->CarInfo(std::stoi(id), t + "cd", t + "gn", 7, 5)), "Ok");
        auto rows = QueryFresh(db->params(),
                               R"(SELECT "StreetFrom", "AdditionalFrom", "StreetTo", "AdditionalTo", "ClientPhone",
                                         "Comment", "CarDescription", "CarGovNumber"
                                  FROM velto_orders WHERE id = $1)",
                               {id});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], (Row{t, t + "af", t + "st", t + "at", t + "ph", t + "co", t + "cd", t + "gn"}));
        auto info = acceptor->OrderInfo(std::stoi(id));
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)["StreetFrom"].asString(), t);
        EXPECT_EQ((*info)["Comment"].asString(), t + "co");
        EXPECT_EQ(ErrorText(well->Say(kTaxi1.id, t)), "Ok");
        auto said = WaitReasonText(*acceptor);
        EXPECT_EQ(said, t);
        while (acceptor->Receive(0)) {}
    }
    // The tables are all still there and whole.
    EXPECT_EQ(QueryFresh(db->params(), "SELECT count(*) FROM velto_clients")[0][0], "3");
    ExpectServed("after texts with metacharacters");
}

// Bytes that are not UTF-8, and a NUL escaped into a string: the database
// cannot hold them as sent, so the server must not answer "Ok" for them
// unless what it stored is exactly what came.
TEST_F(HostileClientTest, TextsTheDatabaseCannotHoldAreNeverAcknowledged)
{
    const std::string texts[] = {
        "\xff\xfe bad start",          "lone \xc3( continuation", "overlong \xc0\xaf slash",
        "surrogate \xed\xa0\x80 half", "cut at the end \xd0",     std::string("nul \0 inside", 13),
    };
    auto acceptor = server->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(acceptor);
    for (const std::string& t : texts) {
        SCOPED_TRACE(::testing::PrintToString(t));
        for (const char* field :
             {"StreetFrom", "AdditionalFrom", "StreetTo", "AdditionalTo", "ClientPhone", "Comment"}) {
            SCOPED_TRACE(field);
            velto::OrderRequest o;
            o.CityIdFrom = 1;
            o.CityIdTo = 1;
            o.StreetFrom = "street";
            o.ClientPhone = "+7900";
            Json::Value request = o.ToJson();
            request[field] = t;
            request["CommandCode"] = 1;
            auto r = well->Call(request);
            ASSERT_TRUE(r);
            if (ErrorText(r) != "Ok")
                continue;
            auto rows = QueryFresh(db->params(),
                                   std::string("SELECT \"") + field + "\" FROM velto_orders WHERE id = $1",
                                   {std::to_string((*r)["Num"].asInt())});
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0][0], t) << "acknowledged but stored otherwise";
        }
        // Car details of a taken order.
        auto pub = well->Publish([] {
            velto::OrderRequest o;
            o.CityIdFrom = o.CityIdTo = 1;
            o.StreetFrom = "street";
            o.ClientPhone = "+7900";
            return o;
        }());
        ASSERT_EQ(ErrorText(pub), "Ok");
        const int id = (*pub)["Num"].asInt();
        ASSERT_EQ(ErrorText(acceptor->Accept(id)), "Ok");
        if (ErrorText(acceptor->CarInfo(id, t, t, 1, 5)) == "Ok") {
            auto rows = QueryFresh(db->params(), R"(SELECT "CarDescription" FROM velto_orders WHERE id = $1)",
                                   {std::to_string(id)});
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0][0], t) << "acknowledged but stored otherwise";
        }
        // A text message is not stored: it reaches the receiver as it was sent.
        if (ErrorText(well->Say(kTaxi1.id, t)) == "Ok") {
            EXPECT_EQ(WaitReasonText(*acceptor), t);
        }
        while (acceptor->Receive(0)) {}
        ExpectServed("after a text the database cannot hold");
    }
}

// Numbers beyond what a key or a column can take. A command that stores
// something is refused or closes the connection, unless the number is stored
// exactly as sent; queries may answer as they like. Nothing else is stored,
// and the well-behaved client is served after each.
TEST_F(HostileClientTest, NumbersOutOfRangeAreRefusedOrStoredExactly)
{
    struct Case {
        const char* json;
        const char* column = nullptr; // publication acknowledged: this column holds
        const char* value = nullptr;  // this value
    };
    const Case cases[] = {
        {R"({"CommandCode":1,"CityIdFrom":2147483648,"StreetFrom":"s","ClientPhone":"p"})"},
        {R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"s","CityIdTo":1,"CarrierType":1,"Price":1e39,"UniKey":1,"ClientPhone":"p","StatusId":-1,"PreliminaryTime":0,"Time0Km1Fixed2":0,"Comment":""})"},
        {R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"s","CityIdTo":1,"CarrierType":1,"Price":1e13,"UniKey":1,"ClientPhone":"p","StatusId":-1,"PreliminaryTime":0,"Time0Km1Fixed2":0,"Comment":""})"},
        {R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"s","CityIdTo":1,"CarrierType":1,"Price":-1e300,"UniKey":1,"ClientPhone":"p","StatusId":-1,"PreliminaryTime":0,"Time0Km1Fixed2":0,"Comment":""})"},
        {R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"s","CityIdTo":1,"CarrierType":1,"Price":100,"UniKey":2,"ClientPhone":"p","StatusId":2147483647,"PreliminaryTime":0,"Time0Km1Fixed2":0,"Comment":""})",
         "StatusId", "2147483647"},
        {R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"s","CityIdTo":1,"CarrierType":1,"Price":100,"UniKey":1,"ClientPhone":"p","StatusId":-1,"PreliminaryTime":4294967296,"Time0Km1Fixed2":0,"Comment":""})"},
        {R"({"CommandCode":1,"CityIdFrom":1,"StreetFrom":"s","CityIdTo":1,"CarrierType":1,"Price":100,"UniKey":1,"ClientPhone":"p","StatusId":-1,"PreliminaryTime":0,"Time0Km1Fixed2":0,"Comment":"","LatitudeFrom":1e308,"LongitudeFrom":-1e308,"LatitudeTo":1e39,"LongitudeTo":123456789})"},
        {R"({"CommandCode":1,"CityIdFrom":-2147483648,"StreetFrom":"s","CityIdTo":2147483647,"CarrierType":-2147483648,"Price":100,"UniKey":1,"ClientPhone":"p","StatusId":-1,"PreliminaryTime":0,"Time0Km1Fixed2":0,"Comment":""})"},
        {R"({"CommandCode":3,"OrderId":1e10})"},
        {R"({"CommandCode":3,"OrderId":-2147483648})"},
        {R"({"CommandCode":4,"OrderId":2147483647,"Price":1e39,"StatusId":-2147483648})"},
        {R"({"CommandCode":8,"OrderId":-1,"FullDescription":"d","GovNumber":"g","CallNumber":2147483647,"ToCarMin":2147483647})"},
        {R"({"CommandCode":9,"Publisher":-2147483648,"Acceptor":2147483647,"CityId":2147483647})"},
        {R"({"CommandCode":10,"Mode":2147483647,"BeginTime":4294967295,"EndTime":0})"},
        {R"({"CommandCode":11,"OrderId":2147483647})"},
        {R"({"CommandCode":13,"ClientId":-2147483648,"MessageText":"x"})"},
        {R"({"CommandCode":2147483647,"CommandId":4294967296})"},
        {R"({"CommandCode":-2147483649})"},
    };
    const std::string ordersBefore = QueryFresh(db->params(), "SELECT count(*) FROM velto_orders")[0][0];
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto hostile = server->Login(kTaxi2.login, kTaxi2.password);
        ASSERT_TRUE(hostile);
        ASSERT_TRUE(hostile->SendText(c.json));
        auto reply = hostile->WaitFor(
            [](const Json::Value& m) { return m.isObject() && m["reason"].asInt() >= 7 && m["reason"].asInt() <= 11; },
            2000);
        const int code = reply ? (*reply)["CommandCode"].asInt() : -1;
        if (reply && (*reply)["ErrorString"].asString() == "Ok" && (code == 1 || code == 3 || code == 4 || code == 8)) {
            if (code == 1 && c.column) {
                ++stored;
                auto rows = QueryFresh(db->params(),
                                       std::string("SELECT \"") + c.column + "\" FROM velto_orders WHERE id = $1",
                                       {std::to_string((*reply)["Num"].asInt())});
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_EQ(rows[0][0], c.value);
            } else {
                ADD_FAILURE() << "acknowledged a number out of range";
            }
        }
        ExpectServed("after a number out of range");
    }
    EXPECT_EQ(std::stoi(QueryFresh(db->params(), "SELECT count(*) FROM velto_orders")[0][0]),
              std::stoi(ordersBefore) + stored);
}

// Lines nested far beyond what the protocol uses (the JSON reader's depth
// limit once ended the network thread): each is a line that is not JSON, so
// only its connection closes, before and after login, and the server goes on
// serving and accepting.
TEST_F(HostileClientTest, DeeplyNestedLinesCloseOnlyTheirConnection)
{
    const std::pair<const char*, std::string> lines[] = {
        {"5000 arrays opened and closed", Repeat("[", 5000) + Repeat("]", 5000)},
        {"2048 arrays left open", Repeat("[", 2048)},
        {"1001 nested objects", Repeat("{\"a\":", 1001) + "1" + Repeat("}", 1001)},
    };
    double slowestClose = 0, slowestServed = 0;
    for (const auto& [name, line] : lines) {
        for (bool loggedIn : {false, true}) {
            SCOPED_TRACE(std::string(name) + (loggedIn ? " after login" : " before login"));
            auto attacker = loggedIn ? server->Login(kTaxi2.login, kTaxi2.password) : server->Connect();
            ASSERT_TRUE(attacker);
            auto sent = Clock::now();
            ASSERT_TRUE(attacker->SendText(line));
            EXPECT_TRUE(attacker->WaitClosed(3000));
            slowestClose = std::max(slowestClose, Since(sent));
            auto asked = Clock::now();
            ExpectServed("after a deeply nested line");
            slowestServed = std::max(slowestServed, Since(asked));
            auto fresh = server->Connect();
            EXPECT_TRUE(fresh) << "the server no longer accepts";
        }
    }
    std::printf("deeply nested lines: closed within %.1f ms, the well-behaved client answered within %.1f ms\n",
                slowestClose * 1000, slowestServed * 1000);
    // The server writes its loop's lines a little later.
    std::string log = server->Log();
    for (int i = 0; i < 50 && Occurrences(log, "ProcessCommand: the line is not JSON") < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = server->Log();
    }
    EXPECT_GE(Occurrences(log, "ProcessCommand: the line is not JSON"), 6u);
    EXPECT_EQ(log.find("VELTO: unknown exception"), std::string::npos);
    EXPECT_EQ(log.find("ProcessCommand: exception"), std::string::npos);
}

// One text of one command: refused texts get the command's failure reply,
// nothing is stored and nothing reaches the receiver; accepted ones arrive
// whole. Limits count characters, so Cyrillic and emoji texts at the limit pass.
struct TextRow {
    const char* name;
    int command; // 1, 8, 13 or 15
    const char* field;
    std::string value;
    bool accepted;
};

TEST_F(HostileClientTest, OverLongAndBrokenTextsAreRefusedAndNeitherStoredNorSent)
{
    const std::string notUtf8 = "\xff\xfe bad";
    const TextRow rows[] = {
        {"street at its limit in Cyrillic", 1, "StreetFrom", Repeat("ж", 255), true},
        {"street one past", 1, "StreetFrom", std::string(256, 's'), false},
        {"street of 900 KB", 1, "StreetFrom", std::string(900 * 1024, 's'), false},
        {"additional from one past", 1, "AdditionalFrom", Repeat("д", 256), false},
        {"street to one past", 1, "StreetTo", std::string(256, 't'), false},
        {"additional to one past", 1, "AdditionalTo", std::string(256, 'a'), false},
        {"phone at its limit", 1, "ClientPhone", std::string(255, '7'), true},
        {"phone one past", 1, "ClientPhone", std::string(256, '7'), false},
        {"comment at its limit in emoji", 1, "Comment", Repeat("\xf0\x9f\x98\x80", 2000), true},
        {"comment one past", 1, "Comment", std::string(2001, 'c'), false},
        {"street not UTF-8", 1, "StreetFrom", notUtf8, false},
        {"comment with a surrogate half", 1, "Comment", "a \xed\xa0\x80 b", false},
        {"phone with a zero byte", 1, "ClientPhone", std::string("+7\0 900", 7), false},
        {"vehicle at its limit", 8, "FullDescription", Repeat("м", 255), true},
        {"vehicle one past", 8, "FullDescription", std::string(256, 'v'), false},
        {"plate one past", 8, "GovNumber", std::string(256, 'g'), false},
        {"plate not UTF-8", 8, "GovNumber", notUtf8, false},
        {"message at its limit", 13, "MessageText", Repeat("я", 4000), true},
        {"message one past", 13, "MessageText", std::string(4001, 'm'), false},
        {"message of 500 KB", 13, "MessageText", std::string(500 * 1024, 'm'), false},
        {"message not UTF-8", 13, "MessageText", notUtf8, false},
        {"typed message at its limit", 15, "MessageText", Repeat("я", 4000), true},
        {"typed message one past", 15, "MessageText", std::string(4001, 'm'), false},
        {"typed message not UTF-8", 15, "MessageText", notUtf8, false},
    };
    auto receiver = server->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(receiver);
    auto plainOrder = [] {
        velto::OrderRequest o;
        o.CityIdFrom = o.CityIdTo = 1;
        o.StreetFrom = "street";
        o.ClientPhone = "+7900";
        return o;
    };
    // An order taken by the receiver, for the vehicle details.
    auto taken = well->Publish(plainOrder());
    ASSERT_EQ(ErrorText(taken), "Ok");
    const int takenId = (*taken)["Num"].asInt();
    ASSERT_EQ(ErrorText(receiver->Accept(takenId)), "Ok");
    const size_t connects = Occurrences(server->Log(), "ConnectDB success");

    for (const TextRow& r : rows) {
        SCOPED_TRACE(r.name);
        while (receiver->Receive(0)) {}
        const std::string ordersBefore = QueryFresh(db->params(), "SELECT count(*) FROM velto_orders")[0][0];
        if (r.command == 1) {
            Json::Value request = plainOrder().ToJson();
            request[r.field] = r.value;
            request["CommandCode"] = 1;
            auto reply = well->Call(request);
            ASSERT_TRUE(reply);
            if (r.accepted) {
                ASSERT_EQ(ErrorText(reply), "Ok");
                auto rows = QueryFresh(db->params(),
                                       std::string("SELECT \"") + r.field + "\" FROM velto_orders WHERE id = $1",
                                       {std::to_string((*reply)["Num"].asInt())});
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_EQ(rows[0][0], r.value);
            } else {
                EXPECT_NE(ErrorText(reply), "Ok");
                EXPECT_EQ((*reply)["OperationStatus"].asInt(), -10);
                EXPECT_EQ(QueryFresh(db->params(), "SELECT count(*) FROM velto_orders")[0][0], ordersBefore);
                // Nobody is offered it.
                EXPECT_FALSE(receiver->WaitFor([](const Json::Value& m) { return m["reason"].asInt() == 3; }, 300));
            }
        } else if (r.command == 8) {
            const std::string column = std::string(r.field) == "GovNumber" ? "CarGovNumber" : "CarDescription";
            const std::string sql = "SELECT \"" + column + "\" FROM velto_orders WHERE id = $1";
            const std::string before = QueryFresh(db->params(), sql, {std::to_string(takenId)})[0][0];
            auto reply = receiver->CarInfo(takenId, std::string(r.field) == "FullDescription" ? r.value : "desc",
                                           std::string(r.field) == "GovNumber" ? r.value : "A001AA", 7, 5);
            ASSERT_TRUE(reply);
            const std::string stored = QueryFresh(db->params(), sql, {std::to_string(takenId)})[0][0];
            if (r.accepted) {
                EXPECT_EQ(ErrorText(reply), "Ok");
                EXPECT_EQ(stored, r.value);
            } else {
                EXPECT_EQ(ErrorText(reply), "Ошибка добавления описания ТС");
                EXPECT_EQ(stored, before);
            }
        } else if (r.command == 13) {
            auto reply = well->Say(kTaxi1.id, r.value);
            ASSERT_TRUE(reply);
            EXPECT_EQ(ErrorText(reply) == "Ok", r.accepted);
            if (r.accepted)
                EXPECT_EQ(WaitReasonText(*receiver), r.value);
            else
                EXPECT_FALSE(receiver->WaitFor([](const Json::Value& m) { return m["reason"].asInt() == 12; }, 500));
        } else {
            ASSERT_TRUE(well->SayTyped(kTaxi1.id, 0, 1, r.value));
            auto typed = receiver->WaitFor([](const Json::Value& m) { return m["CommandCode"].asInt() == 15; },
                                           r.accepted ? 3000 : 500);
            EXPECT_EQ(typed.has_value(), r.accepted);
            if (typed) {
                EXPECT_EQ((*typed)["MessageText"].asString(), r.value);
            }
        }
        ExpectServed("after a text row");
    }
    // Refused before any statement: the database never saw them, so the
    // server never had to reconnect; and the receiver is still there.
    EXPECT_EQ(Occurrences(server->Log(), "ConnectDB success"), connects);
    EXPECT_TRUE(receiver->Statement(3000));
}

// The login digest never reaches the log, whatever line carries it.
TEST_F(HostileClientTest, LoginDigestNeverReachesTheLog)
{
    const std::string secrets[] = {"5EC2E7000000000000000000000000A1", "5EC2E7000000000000000000000000A2",
                                   "5EC2E7000000000000000000000000A3", "5EC2E7000000000000000000000000A4"};
    // Not JSON, before login.
    int fd = RawConnect(server->port());
    ASSERT_GE(fd, 0);
    SendAll(fd, "{\"CommandCode\":0,\"Login\":\"taxi1\",\"PassHash\":\"" + secrets[0] + "\",\x08");
    EXPECT_TRUE(ClosedByServer(fd, 3000));
    ::close(fd);
    // Not JSON either: cut short inside the digest.
    fd = RawConnect(server->port());
    ASSERT_GE(fd, 0);
    SendAll(fd, "{\"PassHash\": \"" + secrets[1] + "\x08");
    EXPECT_TRUE(ClosedByServer(fd, 3000));
    ::close(fd);
    // An unknown command after login.
    auto client = server->Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->SendText("{\"CommandCode\":77,\"PassHash\":\"" + secrets[2] + "\"}"));
    EXPECT_TRUE(client->WaitClosed(3000));
    // A deeply nested line with a digest inside.
    client = server->Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->SendText("{\"PassHash\":\"" + secrets[3] + "\",\"x\":" + Repeat("[", 100) + "}"));
    EXPECT_TRUE(client->WaitClosed(3000));
    ASSERT_TRUE(server->WaitForLog("ProcessCommand unknown command=77"));
    ExpectServed("after lines with digests");
    const std::string log = server->Log();
    for (const std::string& secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find("5EC2E7"), std::string::npos);
}

// The console deletes an organisation, clears its password, renames its
// login, or gives its key to a new organisation: at the next reload of the
// clients (here: another client's login) its open session is closed, and
// what it sends afterwards is not stored.
TEST_F(HostileClientTest, SessionsOfDeletedOrChangedClientsAreClosed)
{
    struct Row {
        const char* name;
        int id;
        const char* change; // $1 is the id
        const char* why;
    };
    const Row rows[] = {
        {"deleted", 10, R"(DELETE FROM velto_clients WHERE id = $1)", "the client no longer exists"},
        {"password cleared", 11, R"(UPDATE velto_clients SET "Password" = NULL WHERE id = $1)", "its password changed"},
        {"password changed", 12, R"(UPDATE velto_clients SET "Password" = 'other' WHERE id = $1)",
         "its password changed"},
        {"login changed", 13, R"(UPDATE velto_clients SET "Login" = 'renamed13' WHERE id = $1)", "its login changed"},
        {"key given to a new organisation", 14,
         R"(WITH gone AS (DELETE FROM velto_clients WHERE id = $1 RETURNING id)
            INSERT INTO velto_clients (id, "FullName", "ShortName", "IsService", "Login", "Password", "TimeZone")
            SELECT id, 'Новая', 'Новая', false, 'newcomer', 'newpass', 0 FROM gone)",
         "its login changed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = std::to_string(r.id);
        const std::string login = "org" + id, password = "pw" + id;
        QueryFresh(
            db->params(),
            R"(INSERT INTO velto_clients (id, "FullName", "ShortName", "IsService", "Login", "Password", "TimeZone")
                      VALUES ($1::int, $2, $2, false, $2, $3, 0))",
            {id, login, password});
        QueryFresh(db->params(),
                   R"(INSERT INTO velto_clients_city (id, city_id, dispatcher_id) VALUES ($1::int + 1000, 1, $1::int))",
                   {id});
        auto session = server->Login(login, password);
        ASSERT_TRUE(session);
        // An unchanged organisation logged in beside it stays.
        auto unchanged = server->Login(kTaxi2.login, kTaxi2.password);
        ASSERT_TRUE(unchanged);

        QueryFresh(db->params(), r.change, {id});
        auto trigger = server->Login(kTaxi1.login, kTaxi1.password);
        ASSERT_TRUE(trigger);
        EXPECT_TRUE(session->WaitClosed(3000));
        EXPECT_TRUE(server->WaitForLog("Authent: session of ClientId=" + id + " closed: " + r.why));
        velto::OrderRequest o;
        o.CityIdFrom = o.CityIdTo = 1;
        o.StreetFrom = "after the change";
        o.ClientPhone = "+7900";
        session->Publish(o, 500);
        EXPECT_EQ(QueryFresh(db->params(), "SELECT count(*) FROM velto_orders WHERE \"Publisher\" = $1::int",
                             {id})[0][0],
                  "0");
        EXPECT_TRUE(unchanged->Statement(3000)) << "an unchanged session was closed";
        ExpectServed("after a client changed under its session");
    }
    QueryFresh(db->params(), "DELETE FROM velto_clients_city WHERE id > 1000");
    QueryFresh(db->params(), "DELETE FROM velto_clients WHERE id >= 10");
}

// Guessing passwords: from 127.0.0.2, five wrong digests for taxi1 within a
// minute; then taxi1 is refused there and from 127.0.0.3, where it never
// logged in, even with the right password; another client from the guessing
// address, and from the well-behaved client's, logs in as usual. After the
// first lock (5 s) taxi1's right password works again.
TEST_F(HostileClientTest, PasswordGuessingIsThrottled)
{
    const int port = server->port();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(LoginFrom(port, "127.0.0.2", kTaxi1.login, "guess" + std::to_string(i)), "Non autentif");
    EXPECT_TRUE(server->WaitForLog(
        "Authent: 5 failed logins for taxi1 from 127.0.0.2 within a minute, taxi1 refused there for 5 s"));
    EXPECT_TRUE(server->WaitForLog("Authent: 5 failed logins for taxi1 within a minute (the last from 127.0.0.2), "
                                   "refused for 5 s where it has not logged in before"));
    auto blockedAt = Clock::now();
    EXPECT_EQ(LoginFrom(port, "127.0.0.2", kTaxi1.login, kTaxi1.password), "Non autentif");
    EXPECT_EQ(LoginFrom(port, "127.0.0.3", kTaxi1.login, kTaxi1.password), "Non autentif");
    EXPECT_TRUE(server->WaitForLog("Authent: refused taxi1 from 127.0.0.3: too many failed logins"));
    EXPECT_EQ(LoginFrom(port, "127.0.0.2", kTaxi2.login, kTaxi2.password), "Ok");
    EXPECT_EQ(LoginFrom(port, "127.0.0.1", kTaxi2.login, kTaxi2.password), "Ok");
    ExpectServed("while a name is throttled");
    ASSERT_LT(Since(blockedAt), 4.5) << "too slow to see the block";
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>((5.5 - Since(blockedAt)) * 1000)));
    EXPECT_EQ(LoginFrom(port, "127.0.0.3", kTaxi1.login, kTaxi1.password), "Ok");
}

// Guessers cannot lock partners out of where they log in from. Partner K
// (taxi2) logs in from 127.0.0.4, partner M (taxi3) from 127.0.0.5; then the
// attacks of the table run, K and M log in at once from their own addresses
// and are let in, while the attackers' locks hold.
TEST_F(HostileClientTest, GuessersLockNoPartnerOut)
{
    const int port = server->port();
    const char* kHome = "127.0.0.4";
    const char* mHome = "127.0.0.5";
    ASSERT_EQ(LoginFrom(port, kHome, kTaxi2.login, kTaxi2.password), "Ok");
    ASSERT_EQ(LoginFrom(port, mHome, kTaxi3.login, kTaxi3.password), "Ok");
    struct Attack {
        const char* what;
        const char* from;
        std::string (*login)(int i);
        const char* lockLine;
    };
    const Attack attacks[] = {
        {"30 wrong passwords of K's name from one address", "127.0.0.6", [](int) { return std::string(kTaxi2.login); },
         "Authent: 5 failed logins for taxi2 from 127.0.0.6 within a minute, taxi2 refused there for 5 s"},
        {"30 failed logins of other names from M's address", mHome,
         [](int i) { return "stranger" + std::to_string(i); },
         "Authent: 10 failed logins from 127.0.0.5 within a minute (the last for stranger9), names not known there "
         "refused for 5 s"},
    };
    auto start = Clock::now();
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(LoginFrom(port, a.from, a.login(i), "guess" + std::to_string(i)), "Non autentif");
        EXPECT_TRUE(server->WaitForLog(a.lockLine));
    }
    EXPECT_TRUE(server->WaitForLog("Authent: 5 failed logins for taxi2 within a minute (the last from 127.0.0.6), "
                                   "refused for 5 s where it has not logged in before"));
    std::string kGot, mGot;
    std::thread k([&] { kGot = LoginFrom(port, kHome, kTaxi2.login, kTaxi2.password); });
    std::thread m([&] { mGot = LoginFrom(port, mHome, kTaxi3.login, kTaxi3.password); });
    k.join();
    m.join();
    EXPECT_EQ(kGot, "Ok") << "K from its own address";
    EXPECT_EQ(mGot, "Ok") << "M from its own address";
    // The locks are on the attackers: the right passwords from where the
    // names have not logged in are refused.
    struct Refused {
        const char* from;
        DemoLogin who;
    };
    for (const Refused& r : {Refused{"127.0.0.6", kTaxi2}, Refused{"127.0.0.7", kTaxi2}, Refused{mHome, kTaxi1}})
        EXPECT_EQ(LoginFrom(port, r.from, r.who.login, r.who.password), "Non autentif")
            << r.who.login << " from " << r.from;
    ASSERT_LT(Since(start), 4.5) << "too slow to see the locks";
    ExpectServed("after partners' names and addresses were attacked");
}

// One client with 500 orders writes 1000 command-10 lines at once (each
// replays all its orders) and never reads. Its output stops at the soft
// limit, its further lines wait unread, and everybody else is served at once.
TEST_F(HostileClientTest, PipelinedReplaysOfAClientThatNeverReadsStarveNobody)
{
    auto flooder = server->Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(flooder);
    std::string publications;
    velto::OrderRequest o;
    o.CityIdFrom = o.CityIdTo = 1;
    o.StreetFrom = "street of the flood, house " + std::string(200, 'h');
    o.ClientPhone = "+7900";
    o.Comment = std::string(200, 'c');
    std::vector<int> orders;
    for (int i = 0; i < 500; ++i) {
        Json::Value request = o.ToJson();
        request["CommandCode"] = 1;
        request["UniKey"] = 9000 + i;
        auto reply = flooder->Call(request);
        ASSERT_EQ(ErrorText(reply), "Ok") << i;
        orders.push_back((*reply)["Num"].asInt());
    }
    ExpectServed("after the flooder's publications");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    while (well->Receive(0)) {}
    const long rssStart = server->RssKb();

    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += R"({"CommandCode":10,"Mode":0,"BeginTime":0,"EndTime":0})"
                 "\x08";
    ASSERT_TRUE(flooder->SendRaw(lines));

    std::vector<double> trips;
    long peak = rssStart;
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        auto reply = well->Statement(5000);
        ASSERT_TRUE(reply) << "not served during the flood, round trip " << i;
        trips.push_back(Since(start) * 1000);
        while (well->Receive(0)) {}
        peak = std::max(peak, server->RssKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(trips.begin(), trips.end());
    const double p50 = trips[trips.size() / 2];
    const double p99 = trips[trips.size() * 99 / 100];
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long settled = server->RssKb();
    peakRss = std::max(peakRss, peak);
    std::printf("flood of 1000 replays: bystander command 5 p50 %.2f ms, p99 %.2f ms, max %.2f ms; server memory "
                "%ld KiB before, %ld KiB at most (+%ld), %ld KiB 3 s later\n",
                p50, p99, trips.back(), rssStart, peak, peak - rssStart, settled);
    RecordProperty("flood_p99_ms", std::to_string(p99));
    RecordProperty("flood_rss_growth_kb", std::to_string(peak - rssStart));
    // Generous bounds (the figures to reach are 50 ms, 64 MiB and 10 %).
    EXPECT_LT(p99, 250.0);
    EXPECT_LT(peak - rssStart, 64 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(settled, rssStart + rssStart / 10 + 4096);
#endif
    // The flooder is still connected and was not read: its lines wait.
    EXPECT_TRUE(flooder->IsOpen());
    flooder.reset();
    ExpectServed("after the flooder left");

    // Its orders go, so that the rows below meet the exchange as it was.
    auto owner = server->Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(owner);
    for (int id : orders)
        EXPECT_EQ(ErrorText(owner->Recall(id)), "Ok") << id;
    while (well->Receive(0)) {}
}

// Wrong logins pipelined in one write: the first is answered, the
// connection closes, and none of the others is tried.
TEST_F(HostileClientTest, PipelinedWrongLoginsGetOneReplyAndTheClose)
{
    velto::TVeltoClient guesser;
    ASSERT_TRUE(guesser.Connect("127.0.0.1", server->port()));
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += R"({"CommandCode":0,"Login":"taxi1","PassHash":"0123456789abcdef0123456789abcde)" +
                 std::to_string(i % 10) + "\"}\x08";
    ASSERT_TRUE(guesser.SendRaw(lines));
    EXPECT_TRUE(guesser.WaitClosed(5000));
    EXPECT_EQ(guesser.Pending(), 1u) << "replies to pipelined logins";
    if (auto reply = guesser.Receive(0)) {
        EXPECT_EQ((*reply)["CommandCode"].asInt(), 0);
        EXPECT_NE((*reply)["ErrorString"].asString(), "Ok");
    }
    ExpectServed("after pipelined wrong logins");
}

// Connections that never log in: at most 64 per peer address; the next is
// closed at accept, another address and logged-in clients are not affected.
TEST_F(HostileClientTest, ConnectionsNotLoggedInArePerPeerBounded)
{
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
        int fd = RawConnect(server->port(), "127.0.0.77");
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    for (int fd : fds)
        ASSERT_TRUE(Greeted(fd, 3000)) << "one of the first 64";
    int excess = RawConnect(server->port(), "127.0.0.77");
    ASSERT_GE(excess, 0);
    EXPECT_FALSE(Greeted(excess, 1000));
    EXPECT_TRUE(ClosedByServer(excess, 2000));
    ::close(excess);
    EXPECT_TRUE(server->WaitForLog("PROGRAM: Socket Delete too many connections not logged in from 127.0.0.77"));
    int other = RawConnect(server->port(), "127.0.0.78");
    ASSERT_GE(other, 0);
    EXPECT_TRUE(Greeted(other, 2000)) << "another peer address";
    ::close(other);
    ExpectServed("beside 64 connections that never log in");

    // One of them closing makes room for one more.
    ::close(fds.back());
    fds.pop_back();
    bool room = false;
    for (int i = 0; i < 20 && !room; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int again = RawConnect(server->port(), "127.0.0.77");
        room = again >= 0 && Greeted(again, 500);
        if (room)
            fds.push_back(again);
        else if (again >= 0)
            ::close(again);
    }
    EXPECT_TRUE(room);
    for (int fd : fds)
        ::close(fd);
}

// The server runs out of descriptors: the listener rests instead of
// spinning, logged-in clients are served, and new connections get through
// once descriptors are free again.
TEST_F(HostileClientTest, DescriptorExhaustionDoesNotSpinTheLoop)
{
    const pid_t pid = server->pid();
    rlimit before{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
    // The connections of the attack before may still be closing: count once the number holds still.
    int open = OpenDescriptors(pid);
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = OpenDescriptors(pid);
        if (now == open)
            break;
        open = now;
    }
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(open + 8);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    // Connect until the server runs out: descriptors it frees meanwhile (the
    // closes of earlier attacks) only take a few more connections.
    std::vector<int> fds;
    bool exhausted = false;
    for (int i = 0; i < 200 && !exhausted; i += 10) {
        for (int k = i; k < i + 10; ++k) {
            int fd = RawConnect(server->port(), ("127.0.1." + std::to_string(k + 1)).c_str());
            if (fd >= 0)
                fds.push_back(fd);
        }
        exhausted = server->WaitForLog("PROGRAM: accept failed, error ", 1000);
    }
    EXPECT_TRUE(exhausted) << OpenDescriptors(pid) << " descriptors open, limit " << low.rlim_cur << "\n"
                           << server->Log().substr(server->Log().size() > 3000 ? server->Log().size() - 3000 : 0);
    const double cpuStart = CpuSeconds(pid);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpuShare = (CpuSeconds(pid) - cpuStart) / Since(start);
    ExpectServed("while no descriptor is left");
    std::printf("server CPU while accept fails: %.0f %% of a core\n", cpuShare * 100);
    EXPECT_LT(cpuShare, 0.3) << "the loop spins on the listener";

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
    int greeted = 0;
    for (int fd : fds)
        greeted += Greeted(fd, 2000);
    EXPECT_EQ(greeted, static_cast<int>(fds.size())) << "waiting connections accepted once descriptors are free";
    for (int fd : fds)
        ::close(fd);
    ExpectServed("after descriptors are free again");
}

TEST_F(HostileClientTest, MemoryReturnsToItsLevelAfterTheAttacks)
{
    ASSERT_GT(rssBefore, 0);
    ExpectServed("at the end");
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: the size says nothing there.
    GTEST_SKIP() << "memory level not comparable under AddressSanitizer";
#endif
    // Every hostile connection is gone; give the server a moment to settle.
    long after = 0;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = server->RssKb();
        if (after <= rssBefore + 8 * 1024)
            break;
    }
    RecordProperty("rss_before_kb", std::to_string(rssBefore));
    RecordProperty("rss_after_kb", std::to_string(after));
    std::printf("server memory: %ld KiB before the attacks, %ld KiB at most seen during them, %ld KiB after\n",
                rssBefore, peakRss, after);
    EXPECT_LE(after, rssBefore + 8 * 1024) << "before " << rssBefore << " KiB";
}

} // namespace
