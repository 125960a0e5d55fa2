// The real server with a TLS port beside the plain one (certificates made for
// the test): partners on either port trade with each other, peers speaking
// the wrong thing on either port end alone, a handshake that stalls is closed,
// and ServerPort=0 leaves only the TLS port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FaultSupport.h"
#include "TestCerts.h"
#include "wire/MessageEnd.h"

namespace {
using Clock = std::chrono::steady_clock;
using velto::TVeltoClient;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds until the server closed the connection, or -1 when it did not within limit.
double SecondsUntilClosed(int fd, double limit)
{
    const auto start = Clock::now();
    char buf[4096];
    while (Since(start) < limit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)
            return Since(start);
    }
    return -1;
}

velto::OrderRequest Order(int uniKey)
{
    velto::OrderRequest o;
    o.CityIdFrom = o.CityIdTo = 1;
    o.StreetFrom = "Lenina 1";
    o.StreetTo = "Mira 2";
    o.ClientPhone = "+79001234567";
    o.Price = 250;
    o.UniKey = uniKey;
    return o;
}

std::optional<Json::Value> WaitReason(TVeltoClient& c, int reason, int orderId)
{
    return c.WaitFor([&](const Json::Value& m) { return m["reason"].asInt() == reason && m["OrderId"].asInt() == orderId; },
                     5000);
}

// One server for the suite: it takes about ten seconds to start.
class TlsServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!TestDbAvailable())
            return;
        db_ = new TestDatabase;
        db_->LoadDemo();
        dir_ = new TempDir;
        certs_ = new TestCertFiles(MakeTestCerts(dir_->path()));
        server_ = new ServerProcess(db_->params(), certs_->cert, certs_->key, true);
        started_ = server_->Start();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete certs_;
        delete dir_;
        delete db_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_TEST_DB();
        ASSERT_TRUE(started_) << server_->Log();
    }

    static TestDatabase* db_;
    static TempDir* dir_;
    static TestCertFiles* certs_;
    static ServerProcess* server_;
    static bool started_;
};
TestDatabase* TlsServer::db_ = nullptr;
TempDir* TlsServer::dir_ = nullptr;
TestCertFiles* TlsServer::certs_ = nullptr;
ServerProcess* TlsServer::server_ = nullptr;
bool TlsServer::started_ = false;

// Offers and acceptances cross between the ports both ways, pushes included.
TEST_F(TlsServer, TlsAndPlainPartnersTradeWithEachOther)
{
    // Taxi 1 lets taxi 2 take its orders only after a while; taxi 3 at once.
    auto tls = server_->LoginTls(kTaxi1.login, kTaxi1.password, certs_->caCert);
    auto plain = server_->Login(kTaxi3.login, kTaxi3.password);
    ASSERT_TRUE(tls && plain) << server_->Log();

    for (int round = 0; round < 2; ++round) {
        TVeltoClient& publisher = round == 0 ? *plain : *tls;
        TVeltoClient& taker = round == 0 ? *tls : *plain;
        auto published = publisher.Publish(Order(700 + round));
        ASSERT_TRUE(published);
        ASSERT_EQ(ErrorText(published), "Ok");
        const int id = (*published)["Num"].asInt();
        ASSERT_GT(id, 0);
        auto offer = WaitReason(taker, 3, id);
        ASSERT_TRUE(offer) << "round " << round;
        EXPECT_EQ((*offer)["StreetFrom"].asString(), "Lenina 1");
        EXPECT_EQ(ErrorText(taker.Accept(id)), "Ok") << "round " << round;
        auto told = WaitReason(publisher, 5, id);
        ASSERT_TRUE(told) << "round " << round;
        EXPECT_EQ((*told)["ClientPhone"].asString(), "+79001234567");
    }
}

// Wrong speakers on both ports, and one that never starts its handshake:
// each ends alone while the partners go on.
TEST_F(TlsServer, WrongSpeakersEndAloneAndAStalledHandshakeIsClosed)
{
    auto tls = server_->LoginTls(kTaxi1.login, kTaxi1.password, certs_->caCert);
    auto plain = server_->Login(kTaxi2.login, kTaxi2.password);
    ASSERT_TRUE(tls && plain);
    const int stalled = RawConnect(server_->tlsPort());
    ASSERT_GE(stalled, 0);
    const auto stalledAt = Clock::now();

    const int stranger = RawConnect(server_->tlsPort());
    ASSERT_GE(stranger, 0);
    const std::string login = std::string(R"({"CommandCode":0,"Login":"taxi1"})") + kMessageEnd;
    ASSERT_EQ(::send(stranger, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
    EXPECT_GE(SecondsUntilClosed(stranger, 5), 0);
    ::close(stranger);

    TVeltoClient wrongPort;
    wrongPort.UseTls(certs_->caCert);
    EXPECT_FALSE(wrongPort.Connect("127.0.0.1", server_->port(), 5000));
    EXPECT_NE(wrongPort.LastError().find("TLS handshake failed"), std::string::npos) << wrongPort.LastError();

    for (TVeltoClient* partner : {tls.get(), plain.get()}) {
        auto reply = partner->Statement();
        ASSERT_TRUE(reply);
        EXPECT_EQ(ErrorText(reply), "Ok");
    }

    const double closedAfter = SecondsUntilClosed(stalled, 20 - Since(stalledAt));
    ::close(stalled);
    ASSERT_GE(closedAfter, 0) << "a stalled handshake stayed open";
    EXPECT_GE(Since(stalledAt), 9.0);
    EXPECT_TRUE(server_->WaitForLog("PROGRAM: Socket Delete TLS handshake not done within 10 s 127.0.0.1"));
    EXPECT_TRUE(server_->WaitForLog("PROGRAM: Socket Delete TLS handshake failed 127.0.0.1"));
    EXPECT_TRUE(tls->Statement().has_value());
}

TEST(TlsOnlyServer, ServerPortZeroLeavesOnlyTheTlsPort)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    ServerProcess server(db.params(), certs.cert, certs.key, false);
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_TRUE(server.WaitForLog("VELTO: socket server thread starting... TLS only"));
    EXPECT_TRUE(server.WaitForLog("VELTO: TLS port " + std::to_string(server.tlsPort())));
    auto tls = server.LoginTls(kTaxi1.login, kTaxi1.password, certs.caCert);
    ASSERT_TRUE(tls) << server.Log();
    EXPECT_EQ(ErrorText(tls->Statement()), "Ok");
}

} // namespace
