// The TLS port of the engine beside the plain one, over real loopback sockets
// with certificates made for the test: the same lines both ways, peers that
// speak the wrong thing on either port, the client's checks of the server's
// certificate, and the deadline of the handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include "NetTestServer.h"
#include "TestCerts.h"
#include "TestEnv.h"
#include "VeltoClient.h"
#include "net/ManualEvent.h"
#include "wire/MessageEnd.h"
#include "wire/TlsChannel.h"

namespace {

// Greets like the exchange does, so that the client library connects. A line
// "pushes:N" defers N pushes, one shared text for every other one, then replies.
class GreetingServer : public TestServer {
public:
    int ProcessLine(int socket, const std::string& line) override
    {
        if (line.rfind("pushes:", 0) != 0)
            return TestServer::ProcessLine(socket, line);
        const int count = std::stoi(line.substr(7));
        const SharedText shared = MakeSharedLine("shared:" + std::string(20000, 's'));
        for (int i = 0; i < count; ++i) {
            if (i % 2 == 0)
                DeferPush(SessionMap.at(socket), shared);
            else
                DeferPush(SessionMap.at(socket), std::to_string(i) + ":" + std::string(100 + i, 'p'));
        }
        SendToClient("done", socket);
        return 0;
    }

protected:
    void OnConnectionEstablished(SocketRecord& record) override
    {
        TestServer::OnConnectionEstablished(record);
        SendToClient(R"({"RndStr":"test"})", record.Socket);
    }
};

std::shared_ptr<SSL_CTX> ServerContext(const std::string& cert, const std::string& key,
                                       const std::string& groups = velto::kTlsServerGroups)
{
    std::string error;
    auto context = velto::TlsServerContext(cert, key, error, groups);
    EXPECT_TRUE(context) << error;
    return context;
}

// The network thread serves a plain and a TLS port.
struct ThreadedTls : ::testing::Test {
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    GreetingServer server;
    TManualEvent stop;

    void Start(const std::string& cert, const std::string& key, const std::string& groups = velto::kTlsServerGroups)
    {
        ASSERT_FALSE(certs.caCert.empty());
        server.SetTlsPort(0, ServerContext(cert, key, groups));
        ASSERT_TRUE(server.StartSocketServer(0, &stop));
        for (int i = 0; i < 200 && (server.ListeningPort() == 0 || server.TlsListeningPort() == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(server.ListeningPort(), 0);
        ASSERT_GT(server.TlsListeningPort(), 0);
    }
    void SetUp() override { Start(certs.cert, certs.key); }
    void TearDown() override
    {
        stop.Set();
        EXPECT_TRUE(server.WaitSocketServer(5000));
    }
    std::unique_ptr<velto::TVeltoClient> Tls(const std::string& host = "127.0.0.1")
    {
        auto client = std::make_unique<velto::TVeltoClient>();
        client->UseTls(certs.caCert);
        EXPECT_TRUE(client->Connect(host, server.TlsListeningPort(), 5000)) << client->LastError();
        return client;
    }
};

void ExpectEcho(velto::TVeltoClient& client, const std::string& line)
{
    ASSERT_TRUE(client.SendText(line));
    auto reply = client.ReceiveRaw(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "echo:" + line);
}

struct EchoCase {
    const char* name;
    size_t size; // bytes of one line
    int count;   // lines sent in one write
};

class TlsEcho : public ThreadedTls, public ::testing::WithParamInterface<EchoCase> {};

// Many lines in one write, lines of several TLS records, and lines larger
// than one read of the loop: every byte comes back once and in order.
TEST_P(TlsEcho, EveryLineComesBackInOrder)
{
    auto client = Tls();
    ASSERT_TRUE(client->IsOpen());
    std::vector<std::string> lines;
    std::string frame;
    for (int i = 0; i < GetParam().count; ++i) {
        std::string line = std::to_string(i) + ":";
        line.append(GetParam().size, static_cast<char>('a' + i % 26));
        frame += line;
        frame.push_back(kMessageEnd);
        lines.push_back(std::move(line));
    }
    ASSERT_TRUE(client->SendRaw(frame));
    for (const std::string& line : lines) {
        auto reply = client->ReceiveRaw(10000);
        ASSERT_TRUE(reply) << "no reply to line " << line.substr(0, 8);
        ASSERT_EQ(reply->size(), line.size() + 5);
        EXPECT_EQ(*reply, "echo:" + line);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TlsEcho,
                         ::testing::Values(EchoCase{"ManySmall", 8, 300}, EchoCase{"SeveralRecords", 40000, 3},
                                           EchoCase{"LargerThanOneRead", 300000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pushes leave as pieces, shared ones among them, many more than the socket
// takes at once: through TLS each arrives whole and in order, after the reply
// of the command that deferred them.
TEST_F(ThreadedTls, SharedPushesArriveWholeAndInOrder)
{
    auto client = Tls();
    ASSERT_TRUE(client->IsOpen());
    const int count = 200;
    ASSERT_TRUE(client->SendText("pushes:" + std::to_string(count)));
    auto done = client->ReceiveRaw(10000);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, "done");
    for (int i = 0; i < count; ++i) {
        auto push = client->ReceiveRaw(10000);
        ASSERT_TRUE(push) << "push " << i << " missing";
        if (i % 2 == 0)
            EXPECT_EQ(*push, "shared:" + std::string(20000, 's')) << "push " << i;
        else
            EXPECT_EQ(*push, std::to_string(i) + ":" + std::string(100 + i, 'p')) << "push " << i;
    }
    ExpectEcho(*client, "after");
}

TEST_F(ThreadedTls, PlainTextOnTheTlsPortClosesOnlyThatConnection)
{
    auto tls = Tls();
    velto::TVeltoClient plain;
    ASSERT_TRUE(plain.Connect("127.0.0.1", server.ListeningPort()));

    TestClient stranger(server.TlsListeningPort());
    stranger.Send(std::string(R"({"CommandCode":0,"Login":"taxi1"})") + kMessageEnd);
    EXPECT_TRUE(stranger.SeesClose(3000));
    EXPECT_TRUE(server.LoggedStart("PROGRAM: Socket Delete TLS handshake failed 127.0.0.1", 1));

    ExpectEcho(*tls, "still here");
    ExpectEcho(plain, "me too");
}

// A burst of handshakes at once, as after a restart, has its steps shared
// with the helpers: every client comes through with its own channel, and
// the strangers among them end only their own connections.
TEST_F(ThreadedTls, BurstOfHandshakesIsServedWholeAndStrangersAlone)
{
    const int clients = 48, strangers = 8;
    std::atomic<int> waiting{clients + strangers}, echoed{0}, closed{0};
    auto together = [&] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0)
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            velto::TVeltoClient client;
            client.UseTls(certs.caCert);
            together();
            if (!client.Connect("127.0.0.1", server.TlsListeningPort(), 10000))
                return;
            const std::string line = "client " + std::to_string(i);
            auto reply = client.SendText(line) ? client.ReceiveRaw(10000) : std::nullopt;
            if (reply && *reply == "echo:" + line)
                echoed.fetch_add(1);
        });
    }
    for (int i = 0; i < strangers; ++i) {
        threads.emplace_back([&] {
            TestClient stranger(server.TlsListeningPort());
            together();
            stranger.Send(std::string(R"({"CommandCode":0,"Login":"taxi1"})") + kMessageEnd);
            if (stranger.SeesClose(10000))
                closed.fetch_add(1);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(echoed.load(), clients);
    EXPECT_EQ(closed.load(), strangers);
    ExpectEcho(*Tls(), "after the burst");
}

TEST_F(ThreadedTls, TlsClientOnThePlainPortFailsAndOthersAreServed)
{
    auto tls = Tls();
    velto::TVeltoClient plain;
    ASSERT_TRUE(plain.Connect("127.0.0.1", server.ListeningPort()));

    velto::TVeltoClient wrong;
    wrong.UseTls(certs.caCert);
    EXPECT_FALSE(wrong.Connect("127.0.0.1", server.ListeningPort(), 3000));
    EXPECT_NE(wrong.LastError().find("TLS handshake failed"), std::string::npos) << wrong.LastError();

    ExpectEcho(*tls, "still here");
    ExpectEcho(plain, "me too");
}

// A blocking handshake from a client context whose key exchanges are
// `clientGroups` (empty: as the client library sets them): the group agreed
// on, or 0 when the handshake failed.
int NegotiatedGroup(int port, const std::string& caFile, const std::string& clientGroups)
{
    std::string error;
    auto context = velto::TlsClientContext(caFile, error);
    if (!context || (!clientGroups.empty() && SSL_CTX_set1_groups_list(context.get(), clientGroups.c_str()) != 1))
        return 0;
    TestClient client;
    if (!client.Connect(port))
        return 0;
    timeval limit{5, 0};
    setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context.get());
    SSL_set_fd(ssl, client.fd());
    const int group = SSL_connect(ssl) == 1 ? static_cast<int>(SSL_get_negotiated_group(ssl)) : 0;
    SSL_free(ssl);
    return group;
}

struct GroupCase {
    const char* name;
    const char* serverGroups;
    const char* clientGroups; // empty: the client library's own
    int expected;             // the group agreed on; 0: no handshake
};

class KeyExchange : public ThreadedTls, public ::testing::WithParamInterface<GroupCase> {
    void SetUp() override { Start(certs.cert, certs.key, GetParam().serverGroups); }
};

// A client whose first key share is a slow curve is asked for a cheap one
// instead; one that has no other fails; an operator can take it by setting.
TEST_P(KeyExchange, TheServerTakesOnlyTheGroupsItIsSetTo)
{
    const GroupCase& c = GetParam();
    EXPECT_EQ(NegotiatedGroup(server.TlsListeningPort(), certs.caCert, c.clientGroups), c.expected);
    // A refused handshake ends only that connection.
    auto after = Tls();
    ExpectEcho(*after, "served");
}

INSTANTIATE_TEST_SUITE_P(Groups, KeyExchange,
                         ::testing::Values(GroupCase{"ClientLibrary", velto::kTlsServerGroups, "", NID_X25519},
                                           GroupCase{"ClientPrefersP384", velto::kTlsServerGroups,
                                                     "P-384:P-521:P-256:X25519", NID_X25519},
                                           GroupCase{"ClientOnlyP384", velto::kTlsServerGroups, "P-384", 0},
                                           GroupCase{"ServerSetToP384", "P-384:X25519", "P-384", NID_secp384r1},
                                           GroupCase{"SystemDefault", "", "P-384:X25519", NID_secp384r1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CertCase {
    const char* name;
    std::string TestCertFiles::*cert;
    std::string TestCertFiles::*key;
    std::string TestCertFiles::*trusted;
    const char* host;
    const char* refusal; // part of the client's error; null: accepted
};

class ClientChecksCertificate : public ThreadedTls, public ::testing::WithParamInterface<CertCase> {
    void SetUp() override { Start(certs.*GetParam().cert, certs.*GetParam().key); }
};

TEST_P(ClientChecksCertificate, RefusesWhatItCannotTrust)
{
    const CertCase& c = GetParam();
    velto::TVeltoClient client;
    client.UseTls(certs.*c.trusted);
    const bool connected = client.Connect(c.host, server.TlsListeningPort(), 5000);
    if (!c.refusal) {
        ASSERT_TRUE(connected) << client.LastError();
        ExpectEcho(client, "trusted");
        return;
    }
    EXPECT_FALSE(connected);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_NE(client.LastError().find(c.refusal), std::string::npos) << client.LastError();
    // The server keeps serving others on the same port.
    auto good = std::make_unique<velto::TVeltoClient>();
    good->UseTls(certs.caCert);
    if (c.cert == &TestCertFiles::cert) {
        EXPECT_TRUE(good->Connect("127.0.0.1", server.TlsListeningPort(), 5000)) << good->LastError();
    }
}

using F = TestCertFiles;
INSTANTIATE_TEST_SUITE_P(Cases, ClientChecksCertificate,
                         ::testing::Values(CertCase{"ValidByAddress", &F::cert, &F::key, &F::caCert, "127.0.0.1",
                                                    nullptr},
                                           CertCase{"ValidByName", &F::cert, &F::key, &F::caCert, "localhost", nullptr},
                                           CertCase{"Expired", &F::expiredCert, &F::expiredKey, &F::caCert, "127.0.0.1",
                                                    "certificate has expired"},
                                           CertCase{"UnknownIssuer", &F::cert, &F::key, &F::otherCaCert, "127.0.0.1",
                                                    "unable to get local issuer certificate"},
                                           CertCase{"OtherName", &F::otherNameCert, &F::otherNameKey, &F::caCert,
                                                    "127.0.0.1", "IP address mismatch"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsContext, UnusableFilesAreRefusedWithTheReason)
{
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    WriteWholeFile(dir.file("junk.pem"), "not a certificate\n");
    struct {
        std::string cert, key, reason;
    } cases[] = {{dir.file("missing.crt"), certs.key, "TlsCert"},
                 {dir.file("junk.pem"), certs.key, "TlsCert"},
                 {certs.cert, dir.file("missing.key"), "TlsKey"},
                 {certs.cert, certs.expiredKey, "key values mismatch"}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(velto::TlsServerContext(c.cert, c.key, error)) << c.cert << " " << c.key;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(velto::TlsServerContext(certs.cert, certs.key, error, "X25519:no-such-curve"));
    EXPECT_NE(error.find("TlsGroups X25519:no-such-curve"), std::string::npos) << error;
}

// The loop driven by the test, with the test's clock.
struct SteppedTls : ::testing::Test {
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    TestServer server;

    void SetUp() override
    {
        ASSERT_FALSE(certs.caCert.empty());
        server.SetTlsPort(0, ServerContext(certs.cert, certs.key));
        server.OpenServer(0);
        ASSERT_GT(server.TlsListeningPort(), 0);
    }
    void TearDown() override { server.CloseServer(); }
};

// A peer that never starts its handshake and one that sends it a byte at a
// time both end 10 s after their accept, however much they sent.
TEST_F(SteppedTls, HandshakeNotDoneWithinTenSecondsIsClosed)
{
    TestClient silent(server.TlsListeningPort());
    TestClient dribbling(server.TlsListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 2; }));
    const std::string hello("\x16\x03\x01\x02\x00\x01", 6);
    for (size_t i = 0; i < hello.size(); ++i) {
        server.clock += 1;
        dribbling.Send(hello.substr(i, 1));
        server.RunPasses(3);
    }
    server.clock = 1000 + 10;
    server.RunPasses(3);
    EXPECT_FALSE(silent.SeesClose(50));
    EXPECT_FALSE(dribbling.SeesClose(50));
    server.clock = 1000 + 11;
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 0; }));
    EXPECT_TRUE(silent.SeesClose(1000));
    EXPECT_TRUE(dribbling.SeesClose(1000));
    EXPECT_TRUE(server.LoggedStart("PROGRAM: Socket Delete TLS handshake not done within 10 s 127.0.0.1", 1));
}

TEST_F(SteppedTls, UnloggedConnectionsPerAddressAreCappedAlike)
{
    server.maxPendingPerPeer = 2;
    TestClient first(server.TlsListeningPort());
    TestClient second(server.TlsListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 2; }));
    TestClient third(server.TlsListeningPort());
    server.RunPasses(5);
    EXPECT_TRUE(third.SeesClose(1000));
    EXPECT_EQ(server.SessionCount(), 2);
    EXPECT_TRUE(server.Logged("TEST: refused 127.0.0.1", 1));
}

} // namespace
