// The real server with a TLS port beside the plain one (certificates made for
// the test): partners on either port trade with each other, peers speaking
// the wrong thing on either port end alone, a handshake that stalls is closed,
// and ServerPort=0 leaves only the TLS port; what its handshake takes, and
// that no session resumes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/time.h>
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
    return c.WaitFor(
        [&](const Json::Value& m) { return m["reason"].asInt() == reason && m["OrderId"].asInt() == orderId; }, 5000);
}

// What a client offers in a handshake; null fields take OpenSSL's defaults.
struct Offer {
    int version = 0; // 0: TLS 1.2 to 1.3
    const char* ciphers12 = nullptr;
    const char* suites13 = nullptr;
    const char* groups = nullptr;
};

struct Handshake {
    bool ok = false;
    std::string version, cipher, group;
    bool reused = false;
    std::shared_ptr<SSL_SESSION> session;
};

// One handshake with the server's TLS port as a client offering `offer`
// (security level 0, so that it may offer what the server must refuse),
// resuming `resume` when given. It reads the greeting, so that tickets a
// server sends after a TLS 1.3 handshake arrive too.
Handshake Shake(int port, const Offer& offer, SSL_SESSION* resume = nullptr)
{
    Handshake result;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX* c = ctx.get();
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_min_proto_version(c, offer.version ? offer.version : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(c, offer.version ? offer.version : TLS1_3_VERSION);
    if ((offer.ciphers12 && SSL_CTX_set_cipher_list(c, offer.ciphers12) != 1) ||
        (offer.suites13 && SSL_CTX_set_ciphersuites(c, offer.suites13) != 1) ||
        (offer.groups && SSL_CTX_set1_groups_list(c, offer.groups) != 1)) {
        ADD_FAILURE() << "the client cannot offer " << (offer.ciphers12 ? offer.ciphers12 : "")
                      << (offer.suites13 ? offer.suites13 : "") << (offer.groups ? offer.groups : "");
        return result;
    }
    const int fd = RawConnect(port);
    if (fd < 0)
        return result;
    const timeval deadline{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
    SSL* ssl = SSL_new(c);
    SSL_set_fd(ssl, fd);
    if (resume)
        SSL_set_session(ssl, resume);
    if (SSL_connect(ssl) == 1) {
        result.ok = true;
        result.version = SSL_get_version(ssl);
        result.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
        const char* group = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
        result.group = group ? group : "";
        result.reused = SSL_session_reused(ssl) == 1;
        char greeting[256];
        SSL_read(ssl, greeting, sizeof greeting);
        result.session.reset(SSL_get1_session(ssl), SSL_SESSION_free);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
    return result;
}

// The TLS 1.2 suites this OpenSSL knows, CBC, RC4 and anonymous ones included.
std::vector<std::string> AllTls12Ciphers()
{
    std::vector<std::string> names;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_cipher_list(ctx.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
    STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(list, i);
        const std::string name = SSL_CIPHER_get_name(cipher);
        if (name.rfind("TLS_", 0) != 0) // TLS 1.3's suites are named so
            names.push_back(name);
    }
    return names;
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

// The handshake holds to the documented protocols, suites and key exchanges
// (the test certificate's key is P-256, so of the TLS 1.2 suites the ECDSA
// ones answer), probed one offer at a time as a scanner does.
TEST_F(TlsServer, HandshakeTakesOnlyTheDocumentedSuitesGroupsAndVersions)
{
    const int port = server_->tlsPort();
    std::set<std::string> taken12;
    const std::vector<std::string> all12 = AllTls12Ciphers();
    ASSERT_GT(all12.size(), 30u);
    for (const std::string& name : all12) {
        if (Shake(port, {TLS1_2_VERSION, name.c_str()}).ok)
            taken12.insert(name);
    }
    EXPECT_EQ(taken12, (std::set<std::string>{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                              "ECDHE-ECDSA-CHACHA20-POLY1305"}));

    std::set<std::string> taken13;
    for (const char* name : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                             "TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256"}) {
        if (Shake(port, {TLS1_3_VERSION, nullptr, name}).ok)
            taken13.insert(name);
    }
    EXPECT_EQ(taken13, (std::set<std::string>{"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                              "TLS_CHACHA20_POLY1305_SHA256"}));

    const struct {
        Offer offer;
        bool ok = false;
        const char* version = "";
        const char* cipher = ""; // the server's choice, whatever the client's order
        const char* group = "";
    } cases[] = {
        {{}, true, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "x25519"},
        {{TLS1_2_VERSION}, true, "TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256", "x25519"},
        {{TLS1_3_VERSION, nullptr, "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256"},
         true,
         "TLSv1.3",
         "TLS_AES_128_GCM_SHA256",
         "x25519"},
        {{TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256"},
         true,
         "TLSv1.2",
         "ECDHE-ECDSA-AES128-GCM-SHA256",
         "x25519"},
        {{TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA"}, false},
        {{TLS1_1_VERSION, "ALL:@SECLEVEL=0"}, false},
        {{TLS1_VERSION, "ALL:@SECLEVEL=0"}, false},
        // The key exchanges: X25519 and P-256 only (TlsGroups' default), in either version.
        {{TLS1_3_VERSION, nullptr, nullptr, "X25519"}, true, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "x25519"},
        {{TLS1_3_VERSION, nullptr, nullptr, "P-256"}, true, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "secp256r1"},
        {{TLS1_3_VERSION, nullptr, nullptr, "P-384:P-256"}, true, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "secp256r1"},
        {{TLS1_3_VERSION, nullptr, nullptr, "P-384"}, false},
        {{TLS1_3_VERSION, nullptr, nullptr, "P-521"}, false},
        {{TLS1_3_VERSION, nullptr, nullptr, "X448"}, false},
        {{TLS1_3_VERSION, nullptr, nullptr, "ffdhe2048"}, false},
        {{TLS1_2_VERSION, nullptr, nullptr, "P-256"}, true, "TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256", "secp256r1"},
        {{TLS1_2_VERSION, nullptr, nullptr, "P-384"}, false},
    };
    for (const auto& c : cases) {
        const Handshake h = Shake(port, c.offer);
        const std::string what = std::string("version ") + std::to_string(c.offer.version) + " " +
                                 (c.offer.ciphers12 ? c.offer.ciphers12 : "") +
                                 (c.offer.suites13 ? c.offer.suites13 : "") + " " +
                                 (c.offer.groups ? c.offer.groups : "");
        ASSERT_EQ(h.ok, c.ok) << what;
        if (!c.ok)
            continue;
        EXPECT_EQ(h.version, c.version) << what;
        EXPECT_EQ(h.cipher, c.cipher) << what;
        EXPECT_EQ(h.group, c.group) << what;
    }
    // Refused handshakes ended alone.
    EXPECT_EQ(ErrorText(server_->Login(kTaxi3.login, kTaxi3.password)->Statement()), "Ok");
}

// A client that offers the session of its last connection gets a full
// handshake, in both versions: no ticket is issued and no session is kept.
TEST_F(TlsServer, NoSessionResumesInEitherVersion)
{
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        Handshake last = Shake(server_->tlsPort(), {version});
        ASSERT_TRUE(last.ok && last.session) << version;
        for (int reconnect = 0; reconnect < 5; ++reconnect) {
            EXPECT_EQ(SSL_SESSION_has_ticket(last.session.get()), 0) << version;
            const Handshake next = Shake(server_->tlsPort(), {version}, last.session.get());
            ASSERT_TRUE(next.ok) << version;
            EXPECT_FALSE(next.reused) << version << " reconnect " << reconnect;
            last = next;
        }
    }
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
