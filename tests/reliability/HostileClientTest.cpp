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

namespace {
using Clock = std::chrono::steady_clock;
using velto::TVeltoClient;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A raw connection, for clients that do not follow the protocol; from the
// loopback source address when one is given (another peer).
int RawConnect(int port, const char* source = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
        while (well->Receive(0)) {
        }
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
    // offers pile up for it.
    auto deaf = server->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(deaf);
    const std::string text(512 * 1024, 'm');
    Json::Value typed;
    typed["CommandCode"] = 15;
    typed["ClientId"] = kTaxi1.id;
    typed["OrderId"] = 0;
    typed["MsgType"] = 1;
    typed["MessageText"] = text;
    auto start = Clock::now();
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i) {
        ASSERT_TRUE(well->Send(typed));
        if (i % 10 == 0) {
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
        std::string(3000, 'w'),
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
        while (acceptor->Receive(0)) {
        }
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
        "\xff\xfe bad start",
        "lone \xc3( continuation",
        "overlong \xc0\xaf slash",
        "surrogate \xed\xa0\x80 half",
        "cut at the end \xd0",
        std::string("nul \0 inside", 13),
    };
    auto acceptor = server->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(acceptor);
    for (const std::string& t : texts) {
        SCOPED_TRACE(::testing::PrintToString(t));
        for (const char* field : {"StreetFrom", "AdditionalFrom", "StreetTo", "AdditionalTo", "ClientPhone", "Comment"}) {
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
            auto rows = QueryFresh(db->params(), std::string("SELECT \"") + field + "\" FROM velto_orders WHERE id = $1",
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
        while (acceptor->Receive(0)) {
        }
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
                auto rows = QueryFresh(db->params(), std::string("SELECT \"") + c.column + "\" FROM velto_orders WHERE id = $1",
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
    while (well->Receive(0)) {
    }
    const long rssStart = server->RssKb();

    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += R"({"CommandCode":10,"Mode":0,"BeginTime":0,"EndTime":0})" "\x08";
    ASSERT_TRUE(flooder->SendRaw(lines));

    std::vector<double> trips;
    long peak = rssStart;
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        auto reply = well->Statement(5000);
        ASSERT_TRUE(reply) << "not served during the flood, round trip " << i;
        trips.push_back(Since(start) * 1000);
        while (well->Receive(0)) {
        }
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
    while (well->Receive(0)) {
    }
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
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(OpenDescriptors(pid) + 8);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        int fd = RawConnect(server->port(), ("127.0.1." + std::to_string(i + 1)).c_str());
        if (fd >= 0)
            fds.push_back(fd);
    }
    EXPECT_TRUE(server->WaitForLog("PROGRAM: accept failed, error ", 10000))
        << OpenDescriptors(pid) << " descriptors open, limit " << low.rlim_cur << "\n"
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
