// Receive framing over a real loopback connection: what the client sends in
// which packets, and which lines the protocol gets, in which order.
#include <gtest/gtest.h>

#include "NetTestServer.h"
#include "wire/Framing.h"

namespace {
using namespace std::string_literals;

struct FramingCase {
    const char* name;
    std::vector<std::string> packets;     // each sent and served before the next
    std::vector<std::string> expected;    // lines processed, in order
    std::vector<size_t> linesAfterPacket; // lines processed after each packet
    bool sameRead = false;                // all lines handled in one pass
};

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, LinesReachTheProtocolAsSent)
{
    const FramingCase& c = GetParam();
    TestServer server;
    server.OpenServer(0);
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));

    for (size_t i = 0; i < c.packets.size(); ++i) {
        client.Send(c.packets[i]);
        // Loopback delivers at once; a few passes give the engine every chance.
        server.RunUntil([&] { return server.Lines().size() >= c.linesAfterPacket[i]; }, 500);
        server.RunPasses(5);
        EXPECT_EQ(server.Lines().size(), c.linesAfterPacket[i]) << "after packet " << i;
    }
    std::vector<std::string> got;
    for (const ReceivedLine& line : server.Lines())
        got.push_back(line.Line);
    EXPECT_EQ(got, c.expected);
    if (c.sameRead && server.Lines().size() > 1) {
        EXPECT_EQ(server.Lines().front().Pass, server.Lines().back().Pass);
    }

    // Every processed line was answered, in order, each ended by one 0x08.
    std::vector<std::string> replies = SplitMessages(client.Read());
    ASSERT_EQ(replies.size(), c.expected.size());
    for (size_t i = 0; i < replies.size(); ++i)
        EXPECT_EQ(replies[i], "echo:" + c.expected[i]);
    server.CloseServer();
}

const FramingCase kCases[] = {
    {"EndedBy08Then00", {"{\"a\":1}\x08\0"s}, {"{\"a\":1}"}, {1}},
    {"EndedBy08Alone", {"{\"a\":1}\x08"s}, {"{\"a\":1}"}, {1}},
    {"LeftoverZeroBeforeNextMessage", {"one\x08\0"s, "two\x08\0"s}, {"one", "two"}, {1, 2}},
    {"TwoMessagesEachWithTwo08", {"one\x08\x08two\x08\x08"s}, {"one", "two"}, {2}, true},
    {"TwoMessagesEachWith08And00", {"one\x08\0two\x08\0"s}, {"one", "two"}, {2}, true},
    {"SplitOverThreePackets", {"{\"Comm", "andCode\":", "0}\x08\0"s}, {"{\"CommandCode\":0}"}, {0, 0, 1}},
    {"ZeroInsideLineCutsIt", {"abc\0def\x08"s}, {"abc"}, {1}},
    {"FillerInFrontIsDropped", {"\0\x08\0\x08hello\x08"s}, {"hello"}, {1}},
    {"OnlyFillerGivesNothing", {"\x08\0\x08\x08\0"s, "x\x08"}, {"x"}, {0, 1}},
    {"Utf8TextPassesUnchanged", {"{\"t\":\"Привет\"}\x08"s}, {"{\"t\":\"Привет\"}"}, {1}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FramingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutgoingText, CarriageReturnsAndLineFeedsAreRemoved)
{
    TestServer server;
    server.OpenServer(0);
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(server.RunUntil([&] { return server.SessionCount() == 1; }));
    int socket = server.AcceptedSocket(0);
    server.SendToClient("{\r\n\"a\": 1,\r\n\"b\": \"x\"\n}\r", socket);
    server.SendToClient("second", socket);
    server.SendToClient("to nobody", 0);
    server.RunPasses(3);
    EXPECT_EQ(client.Read(), "{\"a\": 1,\"b\": \"x\"}\x08second\x08"s);
    server.CloseServer();
}
} // namespace
