// The C library against a real server, through its C header only: logins,
// a publication with its reply and pushes, texts, timeouts, a closed
// connection, TLS, threads sharing a handle, and arguments it must refuse.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ExchangeServer.h"
#include "TestCerts.h"
#include "velto_client.h"
#include "wire/TlsChannel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns one handle for its scope and converts to the raw pointer, so it goes straight into the C
// calls. The destructor frees the handle, so pass it on by reference or through the conversion; a
// copy would free the same handle twice.
struct Client {
    velto_client* c = velto_client_new();
    ~Client() { velto_client_free(c); }
    operator velto_client*() const { return c; }
};

// A message slot that frees what it held before each use.
struct Msg {
    velto_message* m = nullptr;
    ~Msg() { velto_message_free(m); }
    // Frees and clears the slot before handing out its address, so a call that delivers nothing
    // leaves null instead of the previous message. Anything still needed from the old message must
    // be copied out first, as the order id is below.
    velto_message** out()
    {
        velto_message_free(m);
        m = nullptr;
        return &m;
    }
    operator const velto_message*() const { return m; }
    std::string Text(const char* key) const
    {
        const char* s = nullptr;
        return velto_message_get_string(m, key, &s) == VELTO_OK ? s : "<none>";
    }
    // The result code is ignored; a read that writes nothing leaves -999. The fallback can't be
    // -1, because that is a real value here: a plain text has OrderId -1.
    long long Int(const char* key) const
    {
        int64_t v = -999;
        velto_message_get_int(m, key, &v);
        return v;
    }
};

// The cast drops fractions, so 199.9 ms counts as 199 and a lower bound of 200 passes only once
// 200 full milliseconds have gone by.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One server serves the whole suite, so orders published by one test can show up as offers in
// another. Tests therefore look for pushes by order id or by kind, not by position.
class CApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a database the pointers stay null. SetUp makes its own check before each test,
        // because Port() dereferences ex_ unconditionally.
        if (!TestDbAvailable())
            return;
        // The tests pass paths inside this directory to the client, so it has to live until the
        // suite ends, not just until the server has started.
        certDir_ = new TempDir;
        certs_ = MakeTestCerts(certDir_->path());
        std::string error;
        ex_ = new ExchangeServer;
        // TLS is set up before Start; the same server then takes plain connections on port() and
        // TLS ones on tlsPort().
        ex_->UseTls(velto::TlsServerContext(certs_.cert, certs_.key, error));
        ex_->Start();
    }
    static void TearDownTestSuite()
    {
        // The server goes before the directory that holds its certificate files. Deleting null
        // does nothing, so this also works after a set-up that returned early.
        delete ex_;
        delete certDir_;
        ex_ = nullptr;
        certDir_ = nullptr;
    }
    void SetUp() override { REQUIRE_TEST_DB(); }

    static int Port() { return ex_->port(); }
    // Connects and logs in; the client id.
    static int LogIn(velto_client* c, const char* login, const char* password)
    {
        // An ASSERT can't be used in a function that returns a value. After a failed connect the
        // login still runs, and its negative result then fails the caller's comparison with the
        // client id.
        EXPECT_EQ(velto_connect(c, "127.0.0.1", Port(), 5000), VELTO_OK) << velto_last_error();
        return velto_autentif(c, login, password, 5000, nullptr);
    }
    // The order only borrows its strings: street must outlive the returned struct, which literals
    // do. velto_order_init runs first because the lines after it set only some of the fields.
    static velto_order Order(const char* street, int uniKey)
    {
        velto_order o;
        velto_order_init(&o);
        o.CityIdFrom = o.CityIdTo = 1;
        o.StreetFrom = street;
        o.StreetTo = "ул. Мира, 5";
        o.ClientPhone = "+79001234567";
        o.Price = 250;
        o.UniKey = uniKey;
        o.Comment = "подъезд 2";
        return o;
    }

    static inline ExchangeServer* ex_ = nullptr;
    static inline TempDir* certDir_ = nullptr;
    static inline TestCertFiles certs_;
};

TEST_F(CApiTest, LoginIsAcceptedOrRefusedAndARefusalClosesTheConnection)
{
    // velto_autentif returns either a positive client id or a negative code, so one field holds
    // both expectations. The cases include another client's password and a login that differs only
    // in the case of its first letter.
    struct Case {
        const char* login;
        const char* password;
        int result;
    } cases[] = {
        {"taxi1", "demo1", 1},
        {"taxi3", "demo3", 3},
        {"taxi1", "demo2", VELTO_E_REFUSED},
        {"Taxi1", "demo1", VELTO_E_REFUSED},
        {"nobody", "", VELTO_E_REFUSED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.login + std::string("/") + k.password);
        Client c;
        Msg reply;
        ASSERT_EQ(velto_connect(c, "127.0.0.1", Port(), 5000), VELTO_OK);
        EXPECT_EQ(velto_autentif(c, k.login, k.password, 5000, reply.out()), k.result);
        // A refusal hands over its reply as well, so the message is checked in both branches.
        ASSERT_NE(reply.m, nullptr);
        EXPECT_EQ(velto_message_reason(reply), VELTO_REASON_LOGIN);
        EXPECT_EQ(velto_message_command_code(reply), 0);
        if (k.result > 0) {
            EXPECT_EQ(velto_message_num(reply), k.result);
            EXPECT_STREQ(velto_message_error_text(reply), "Ok");
            EXPECT_EQ(velto_get_statement(c, 5000, nullptr), VELTO_OK);
        } else {
            EXPECT_EQ(velto_message_status(reply), -7);
            EXPECT_STREQ(velto_message_error_text(reply), "Non autentif");
            // Read before the next call, which fails too and could replace the last error.
            EXPECT_STREQ(velto_last_error(), "Non autentif");
            // This call waits for the outcome on the connection, so velto_is_open below doesn't
            // depend on how soon the server's close is noticed.
            EXPECT_EQ(velto_get_statement(c, 5000, nullptr), VELTO_E_CLOSED);
            EXPECT_EQ(velto_is_open(c), 0);
        }
    }
}

TEST_F(CApiTest, PublicationRepliesAndReachesThePartnerAsPushes)
{
    Client taxi1, taxi3;
    ASSERT_EQ(LogIn(taxi1, "taxi1", "demo1"), 1);
    ASSERT_EQ(LogIn(taxi3, "taxi3", "demo3"), 3);
    velto_order o = Order("ул. Ленина, 1", 501);
    o.LatitudeFrom = 56.5;
    o.TimeToLiveSec = 3600;
    Msg reply;
    ASSERT_EQ(velto_publish_order(taxi1, &o, 5000, reply.out()), VELTO_OK) << velto_last_error();
    // The number in the reply is the id of the new order, and the pushes below are picked by it.
    // It is kept as an int because reply is reused for later calls.
    const int id = velto_message_num(reply);
    EXPECT_GT(id, 0);
    EXPECT_EQ(velto_message_reason(reply), VELTO_REASON_RESULT);
    EXPECT_EQ(velto_message_command_code(reply), 1);
    EXPECT_EQ(reply.Int("UniKey"), 501);

    Msg offer;
    // Filtering by id as well as reason passes over offers of other orders that may already be
    // queued for this client.
    ASSERT_EQ(velto_next_push(taxi3, 5000, VELTO_REASON_OFFER, id, offer.out()), VELTO_OK) << velto_last_error();
    EXPECT_EQ(offer.Text("StreetFrom"), "ул. Ленина, 1");
    EXPECT_EQ(offer.Text("Comment"), "подъезд 2");
    EXPECT_EQ(offer.Text("ClientPhone"), ""); // an offer never carries the phone
    EXPECT_EQ(offer.Int("Publisher"), 1);
    EXPECT_EQ(offer.Int("TimeToLiveSec"), 3600);
    double price = 0, latitude = 0;
    EXPECT_EQ(velto_message_get_double(offer, "Price", &price), VELTO_OK);
    EXPECT_EQ(velto_message_get_double(offer, "LatitudeFrom", &latitude), VELTO_OK);
    // Exact comparison is fine here: 250 and 56.5 (56 + 1/2) have exact binary forms, so no
    // rounding comes in.
    EXPECT_EQ(price, 250);
    EXPECT_EQ(latitude, 56.5);
    EXPECT_NE(std::string(velto_message_json(offer)).find("\"StreetFrom\":\"ул. Ленина, 1\""), std::string::npos);

    ASSERT_EQ(velto_accept_order(taxi3, id, 5000, reply.out()), VELTO_OK) << velto_last_error();
    EXPECT_EQ(velto_message_num(reply), id);
    Msg update;
    ASSERT_EQ(velto_next_push(taxi1, 5000, VELTO_REASON_UPDATE, id, update.out()), VELTO_OK);
    EXPECT_EQ(update.Int("Acceptor"), 3);
    // The same phone that was empty in the offer is filled in here, in the update to the
    // publisher.
    EXPECT_EQ(update.Text("ClientPhone"), "+79001234567");
    double commission = 0;
    EXPECT_EQ(velto_message_get_double(update, "ServiceComission", &commission), VELTO_OK);
    EXPECT_EQ(commission, 30);

    // A refusal is a reply too, with the server's text.
    o = Order("", 502);
    EXPECT_EQ(velto_publish_order(taxi1, &o, 5000, reply.out()), VELTO_E_REFUSED);
    EXPECT_EQ(velto_message_status(reply), -10);
    EXPECT_STREQ(velto_message_error_text(reply), "не введено поле улица (откуда)");
    // The order was taken above, by this same client, so it is no longer among the free ones.
    EXPECT_EQ(velto_accept_order(taxi3, id, 5000, reply.out()), VELTO_E_REFUSED);
    EXPECT_STREQ(velto_message_error_text(reply), "Не удалось найти заказ среди свободных");
}

TEST_F(CApiTest, TextsArriveAsPushesOfTheirKind)
{
    Client taxi1, taxi2;
    ASSERT_EQ(LogIn(taxi1, "taxi1", "demo1"), 1);
    ASSERT_EQ(LogIn(taxi2, "taxi2", "demo2"), 2);
    Msg m;
    ASSERT_EQ(velto_send_text_message(taxi1, 2, "машина подана", 5000, m.out()), VELTO_OK);
    EXPECT_EQ(velto_message_command_code(m), 13);
    // This call has no timeout and no reply slot: it reports only that the text was sent, not that
    // it arrived.
    ASSERT_EQ(velto_send_text_typed_message(taxi1, 2, 77, 4, "жду у подъезда"), VELTO_OK);
    // The typed text leaves at once and may overtake the plain one; each is found by its kind.
    ASSERT_EQ(velto_next_push(taxi2, 5000, VELTO_REASON_TEXT, VELTO_ANY, m.out()), VELTO_OK);
    EXPECT_STREQ(velto_message_error_text(m), "машина подана");
    EXPECT_EQ(m.Int("OrderId"), -1);
    // A typed text is found by the absence of a reason together with its order id, 77, unlike the
    // plain text, which has a reason of its own.
    ASSERT_EQ(velto_next_push(taxi2, 5000, VELTO_REASON_NONE, 77, m.out()), VELTO_OK);
    EXPECT_EQ(velto_message_command_code(m), 15);
    EXPECT_EQ(m.Text("MessageText"), "жду у подъезда");
    // In the command the client id named the receiver, 2; in the push it names the sender, 1.
    EXPECT_EQ(m.Int("ClientId"), 1);
    EXPECT_EQ(m.Int("MsgType"), 4);

    ASSERT_EQ(velto_get_directories(taxi2, 5000, m.out()), VELTO_OK);
    EXPECT_EQ(velto_message_reason(m), VELTO_REASON_DIRECTORIES);
    const char* cities = nullptr;
    ASSERT_EQ(velto_message_get_json(m, "CityDirectory", &cities), VELTO_OK);
    EXPECT_EQ(cities[0], '{');
}

TEST_F(CApiTest, WaitsEndAtTheirTimeoutsAndTheConnectionStaysUsable)
{
    Client c;
    ASSERT_EQ(LogIn(c, "taxi2", "demo2"), 2);
    Msg m;
    auto start = Clock::now();
    EXPECT_EQ(velto_next_push(c, 200, VELTO_REASON_TEXT, VELTO_ANY, m.out()), VELTO_E_TIMEOUT);
    EXPECT_GE(MsSince(start), 200);
    EXPECT_LT(MsSince(start), 2000);
    // The slot is null after a timeout, so callers must not read a message without checking the
    // result.
    EXPECT_EQ(m.m, nullptr);
    // Command 15 has no reply: a call that waits for one times out.
    start = Clock::now();
    EXPECT_EQ(velto_call_json(c, R"({"CommandCode":15,"ClientId":99,"OrderId":1,"MsgType":1})", 200, m.out()),
              VELTO_E_TIMEOUT);
    EXPECT_LT(MsSince(start), 2000);
    // The call that timed out must not upset the next one: this one still gets its own reply on
    // the same connection.
    EXPECT_EQ(velto_get_statement(c, 5000, m.out()), VELTO_OK);
    EXPECT_EQ(velto_message_num(m), 1234);

    // A server that accepts and never greets.
    int quiet = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // The kernel completes TCP connections for a listening socket even if nobody calls accept. The
    // client therefore connects and then waits in vain for the greeting.
    ASSERT_EQ(listen(quiet, 4), 0);
    // The port was bound as 0, so the system chose a free one; this reads back which.
    ASSERT_EQ(getsockname(quiet, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    start = Clock::now();
    // The handle is still logged in to the real server. The failed attempt costs it that
    // connection too, as velto_is_open shows below, and a missing greeting counts as a connect
    // error, not a timeout.
    EXPECT_EQ(velto_connect(c, "127.0.0.1", ntohs(addr.sin_port), 300), VELTO_E_CONNECT);
    // The bound is 10 ms under the timeout to allow for timer rounding.
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(velto_is_open(c), 0);
    close(quiet);
}

TEST_F(CApiTest, AClosedConnectionFailsEveryCallUntilItConnectsAgain)
{
    Client c;
    ASSERT_EQ(LogIn(c, "taxi2", "demo2"), 2);
    Msg m;
    // An unknown command code: the server closes without a reply.
    EXPECT_EQ(velto_call_json(c, R"({"CommandCode":16})", 5000, m.out()), VELTO_E_CLOSED);
    EXPECT_EQ(velto_is_open(c), 0);
    // With a closed connection the result has to be the closed code, not a timeout, in each kind
    // of call: request, read and send without reply.
    EXPECT_EQ(velto_get_statement(c, 100, nullptr), VELTO_E_CLOSED);
    EXPECT_EQ(velto_next_message(c, 100, m.out()), VELTO_E_CLOSED);
    EXPECT_EQ(velto_send_text_typed_message(c, 2, 0, 0, "x"), VELTO_E_CLOSED);
    ASSERT_EQ(LogIn(c, "taxi2", "demo2"), 2);
    velto_close(c);
    // A close by the caller gives the same code as one by the server, and so does a handle that
    // never connected.
    EXPECT_EQ(velto_get_statement(c, 100, nullptr), VELTO_E_CLOSED);
    Client never;
    EXPECT_EQ(velto_get_statement(never, 100, nullptr), VELTO_E_CLOSED);
    EXPECT_EQ(velto_connect(never, "127.0.0.1", FreeLocalPort(), 2000), VELTO_E_CONNECT);
}

TEST(CApiPeerTest, ALineAboveTheReceiveCapClosesTheConnection)
{
    // A peer that greets, sends one message, then a line that never ends.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::thread peer([listener] {
        int fd = accept(listener, nullptr, nullptr);
        // Each message ends with the byte 0x08. The escape stops there because a brace or the
        // closing quote follows; a hex digit in that place would become part of it.
        std::string start =
            "{\"RndStr\":\"AB\",\"reason\":1}\x08{\"CommandId\":0,\"ErrorString\":\"hi\",\"reason\":12}\x08";
        send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        const std::string chunk(1 << 16, 'x');
        // The limit of 40 MiB, 640 chunks of 65536 bytes, ends the loop even if the client keeps
        // reading. The cap of 16777216 bytes is exactly 256 chunks, so the line exceeds it in the
        // 257th.
        for (size_t sent = 0; sent < (40u << 20);) {
            // Sending to a client that has closed would raise SIGPIPE and end the test process;
            // MSG_NOSIGNAL turns that into an error return, which ends the loop.
            ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break; // the client closed
            sent += static_cast<size_t>(n);
        }
        close(fd);
    });
    Client c;
    ASSERT_EQ(velto_connect(c, "127.0.0.1", ntohs(addr.sin_port), 5000), VELTO_OK) << velto_last_error();
    Msg m;
    // The complete message ahead of the endless line is still delivered; only the next read
    // reports the close.
    ASSERT_EQ(velto_next_message(c, 5000, m.out()), VELTO_OK);
    EXPECT_STREQ(velto_message_error_text(m), "hi");
    EXPECT_EQ(velto_next_message(c, 10000, m.out()), VELTO_E_CLOSED);
    EXPECT_STREQ(velto_last_error(), "closed: a message longer than 16777216 bytes");
    EXPECT_EQ(velto_is_open(c), 0);
    peer.join();
    close(listener);
}

TEST_F(CApiTest, TlsChecksTheCertificateUnlessTold)
{
    // With verification on, a wrong or unreadable CA file fails the connection; with it off, even
    // a wrong CA is accepted. The pointers stay valid because certs_ lives as long as the suite.
    struct Case {
        const char* ca;
        int verify;
        int result;
    } cases[] = {
        {certs_.caCert.c_str(), 1, VELTO_OK},
        {certs_.otherCaCert.c_str(), 1, VELTO_E_TLS},
        {"/nonexistent/ca.pem", 1, VELTO_E_TLS},
        {certs_.otherCaCert.c_str(), 0, VELTO_OK},
        {nullptr, 0, VELTO_OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.ca ? k.ca : "(system)") + " verify " + std::to_string(k.verify));
        Client c;
        ASSERT_EQ(velto_connect_tls(c, "127.0.0.1", ex_->tlsPort(), k.ca, k.verify, 5000), k.result)
            << velto_last_error();
        if (k.result == VELTO_OK) {
            // A login shows that data passes in both directions after the handshake.
            EXPECT_EQ(velto_autentif(c, "taxi2", "demo2", 5000, nullptr), 2);
        }
    }
    // A plain connection after a TLS one on the same handle.
    Client c;
    ASSERT_EQ(velto_connect_tls(c, "127.0.0.1", ex_->tlsPort(), certs_.caCert.c_str(), 1, 5000), VELTO_OK);
    EXPECT_EQ(LogIn(c, "taxi2", "demo2"), 2);
}

TEST_F(CApiTest, ThreadsShareAHandleAndEachReplyFindsItsCaller)
{
    Client c;
    ASSERT_EQ(LogIn(c, "taxi2", "demo2"), 2);
    std::atomic<int> heard{0};
    // Only the listener thread writes this, and it is read after join, so it needs no lock.
    std::string texts;
    std::thread listener([&] {
        Msg m;
        // The count is tested first, so the loop ends right after the third text and doesn't sit
        // out another 5 s wait, which would break the time bound below.
        while (heard < 3 && velto_next_push(c, 5000, VELTO_REASON_TEXT, VELTO_ANY, m.out()) == VELTO_OK) {
            texts += velto_message_error_text(m);
            ++heard;
        }
    });
    std::thread asker([&] {
        Msg m;
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(velto_get_tariff_by_pubisher_and_acceptor(c, 1, 2, 1, 5000, m.out()), VELTO_OK);
            EXPECT_EQ(velto_message_reason(m), VELTO_REASON_TARIFF);
        }
    });
    const auto start = Clock::now();
    Msg m;
    for (const char* word : {"раз", "два", "три"}) {
        // Client 2 writes to itself, so each word yields both a reply for this thread and a push
        // for the listener. Waiting for the reply before the next word keeps the words in order.
        EXPECT_EQ(velto_send_text_message(c, 2, word, 5000, m.out()), VELTO_OK);
        EXPECT_EQ(velto_message_command_code(m), 13);
    }
    asker.join();
    listener.join();
    EXPECT_EQ(texts, "раздватри");
    EXPECT_LT(MsSince(start), 3000); // nobody waited out a timeout
    // What is left is pushes (offers of free orders), never a reply.
    while (velto_next_message(c, 100, m.out()) == VELTO_OK) {
        // Pushes carry command id 0, which is why velto_call_json refuses 0 as a request's id. Any
        // other id here would be a reply that never reached its caller.
        EXPECT_EQ(velto_message_command_id(m), 0u) << velto_message_json(m);
    }
}

TEST_F(CApiTest, InvalidArgumentsAreRefusedBeforeAnythingIsSent)
{
    Client c;
    ASSERT_EQ(LogIn(c, "taxi1", "demo1"), 1);
    velto_order o = Order("ул. Ленина, 1", 503);
    // These copies share the string pointers of o; each then gets a single bad field, so only that
    // field can cause the refusal.
    velto_order nan = o, small = o, badText = o;
    nan.Price = std::nan("");
    small.struct_size = 8;
    // An overlong form: C0 AF carries the bits of 0x2F, a slash, in two bytes where UTF-8 allows
    // only one.
    badText.Comment = "\xC0\xAF";
    velto_message* out = nullptr;
    const std::function<int()> calls[] = {
        [&] { return velto_connect(nullptr, "127.0.0.1", Port(), 100); },
        [&] { return velto_connect(c, nullptr, Port(), 100); },
        [&] { return velto_connect(c, "127.0.0.1", 0, 100); },
        [&] { return velto_connect(c, "127.0.0.1", 70000, 100); },
        [&] { return velto_connect(c, "127.0.0.1", Port(), -1); },
        [&] { return velto_autentif(c, nullptr, "demo1", 100, nullptr); },
        [&] { return velto_autentif(c, "taxi1", "\xFF", 100, nullptr); },
        [&] { return velto_get_statement(nullptr, 100, nullptr); },
        [&] { return velto_get_statement(c, -5, nullptr); },
        [&] { return velto_publish_order(c, nullptr, 100, nullptr); },
        [&] { return velto_publish_order(c, &nan, 100, nullptr); },
        [&] { return velto_publish_order(c, &small, 100, nullptr); },
        [&] { return velto_publish_order(c, &badText, 100, nullptr); },
        [&] { return velto_change_price_status(c, 1, INFINITY, 1, 100, nullptr); },
        [&] { return velto_send_text_message(c, 1, "\xED\xA0\x80", 100, nullptr); }, // a surrogate
        [&] { return velto_send_text_typed_message(nullptr, 1, 1, 1, "x"); },
        [&] { return velto_call_json(c, "not json", 100, nullptr); },
        [&] { return velto_call_json(c, "[1]", 100, nullptr); },
        [&] { return velto_call_json(c, R"({"CommandCode":5,"CommandId":0})", 100, nullptr); },
        [&] { return velto_call_json(c, R"({"CommandCode":5,"CommandId":"7"})", 100, nullptr); },
        [&] { return velto_next_message(c, 100, nullptr); },
        [&] { return velto_next_push(c, -1, VELTO_ANY, VELTO_ANY, &out); },
        [&] { return velto_message_get_int(nullptr, "Num", nullptr); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i](), VELTO_E_INVALID) << "call " << i;
    }
    // None of them reached the server or broke the connection.
    Msg m;
    // A normal request on the same handle proves that the refused calls left the connection and
    // the login intact.
    ASSERT_EQ(velto_get_statement(c, 5000, m.out()), VELTO_OK);
    EXPECT_EQ(velto_is_open(c), 1);

    int64_t i = 0;
    double d = 0;
    const char* s = nullptr;
    EXPECT_EQ(velto_message_get_int(m, "NoSuchKey", &i), VELTO_E_NO_KEY);
    EXPECT_EQ(velto_message_get_int(m, "ErrorString", &i), VELTO_E_TYPE);
    EXPECT_EQ(velto_message_get_double(m, "ErrorString", &d), VELTO_E_TYPE);
    EXPECT_EQ(velto_message_get_string(m, "Num", &s), VELTO_E_TYPE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(velto_message_reason(nullptr), VELTO_REASON_NONE);
    EXPECT_STREQ(velto_message_error_text(nullptr), "");
    EXPECT_STREQ(velto_message_json(nullptr), "");
    std::set<std::string> texts;
    // The loop steps through the codes one by one. The set drops duplicates, so two codes with the
    // same text would lower the count; a new code in this range needs its own text and a higher
    // number below.
    for (int code = VELTO_OK; code >= VELTO_E_INTERNAL; --code)
        texts.insert(velto_strerror(code));
    EXPECT_EQ(texts.size(), 11u);
    EXPECT_STREQ(velto_strerror(-100), "unknown result");
    EXPECT_STREQ(velto_version(), VELTO_VERSION_TEXT);
    // Null is accepted by these four; the test passes if none of them crashes.
    velto_client_free(nullptr);
    velto_message_free(nullptr);
    velto_close(nullptr);
    velto_order_init(nullptr);
}

} // namespace
