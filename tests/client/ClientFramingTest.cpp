// The client cuts what a server sends with the same framer as the server:
// filler in front of a message, a 0x00 inside one, several in one packet, and
// a message that never ends, against a small loopback server of the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "VeltoClient.h"
#include "wire/Framing.h"

namespace {
using namespace std::string_literals;

// 0x08 ends a message on the wire.
const std::string kGreeting = "{\"RndStr\":\"abc\",\"reason\":1}\x08"s;

// Accepts one connection and writes the greeting and then the bytes.
class FakeServer {
public:
    FakeServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is zero, so the kernel picks a free one and getsockname writes it back
        // into addr. port_ stays 0 if any of the three calls fails, which the tests check before
        // going on.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(listener_, 1) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~FakeServer()
    {
        // The writer uses both sockets, so it is joined before they are closed. The join also
        // waits for accept4, so a test that calls Serve() has to connect.
        if (writer_.joinable())
            writer_.join();
        if (peer_ >= 0)
            close(peer_);
        close(listener_);
    }
    int Port() const { return port_; }
    void Serve(std::string bytes)
    {
        // Runs in a thread because the test itself must go on to connect. The thread owns its copy
        // of the bytes. Serve() is for one call per server: assigning to a std::thread that is
        // still joinable ends the program.
        writer_ = std::thread([this, bytes = kGreeting + std::move(bytes)] {
            peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            for (size_t sent = 0; peer_ >= 0 && sent < bytes.size();) {
                // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing
                // to a closed connection into an error, where SIGPIPE would kill the test process;
                // the client does close early in the endless-message test.
                const ssize_t n = send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<size_t>(n);
            }
        });
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
    std::thread writer_;
};

struct ClientFramingCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

class ClientFraming : public ::testing::TestWithParam<ClientFramingCase> {};

TEST_P(ClientFraming, LinesAreCutAsTheServerCutsThem)
{
    FakeServer server;
    ASSERT_GT(server.Port(), 0);
    server.Serve(GetParam().bytes);
    velto::TVeltoClient client;
    // Connect reads the greeting, so the first ReceiveRaw starts with the bytes of the case.
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), 2000)) << client.LastError();
    EXPECT_EQ(client.Challenge(), "abc");
    std::vector<std::string> got;
    // The server keeps the connection open until its destructor, so the loop ends by running 200
    // ms without a complete line. That is how "half" shows up as waiting and not as a line.
    while (auto line = client.ReceiveRaw(200))
        got.push_back(*line);
    EXPECT_EQ(got, GetParam().lines);
}

// The s suffix keeps the zero bytes; as plain C strings the cases would end at the first one. In
// "ab\0cd\x08" the line is cut to "ab" and "cd" is dropped with the rest of that message. A hex
// escape swallows hex digits after it, so text following \x08 must not begin with one: "\x08done"
// would not mean 0x08 and "done".
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientFraming,
    ::testing::Values(ClientFramingCase{"OneMessage", "{\"a\":1}\x08"s, {"{\"a\":1}"}},
                      ClientFramingCase{"FillerInFront", "\0\x08\0{\"a\":1}\x08\0"s, {"{\"a\":1}"}},
                      ClientFramingCase{"TwoInOnePacket", "one\x08two\x08\x08"s, {"one", "two"}},
                      ClientFramingCase{"ZeroInsideCutsTheLine", "ab\0cd\x08next\x08"s, {"ab", "next"}},
                      ClientFramingCase{"UnfinishedTailWaits", "done\x08half"s, {"done"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientFraming, AMessageThatNeverEndsClosesTheConnection)
{
    FakeServer server;
    ASSERT_GT(server.Port(), 0);
    // One complete message, then one byte more than kClientReceiveBytes without an end mark.
    server.Serve("ok\x08"s + std::string(kClientReceiveBytes + 1, 'x'));
    velto::TVeltoClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), 2000)) << client.LastError();
    // The complete message in front must still be delivered, although the data after it is too
    // long.
    EXPECT_EQ(client.ReceiveRaw(2000), std::optional<std::string>("ok"));
    // An empty result could also mean a timeout; the closed connection and the error text below
    // tell the two apart.
    EXPECT_FALSE(client.ReceiveRaw(5000));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_NE(client.LastError().find("longer than"), std::string::npos) << client.LastError();
}

} // namespace
