// docs/protocol.md cannot drift from the server: every example message in it
// is sent to, or expected from, a real server, byte for byte.
//
// The markup the reference uses (see its section "How the examples are checked"):
//   <!-- session -->            a fresh exchange with the demo data, its clock
//                               frozen at 2027-01-01 09:00:00 UTC (1798794000)
//   <!-- advance N -->          the server's clock moves N seconds on
//   <!-- connect CONN -->       CONN opens (and a taxi connection logs in) before
//                               the next example, without a block of its own
//   <!-- closed CONN -->        the server closes CONN within 3 s, sending nothing more
//   ```json request CONN        each line is one message CONN sends
//   ```json reply CONN          each line is the next message CONN receives, exactly;
//                               <challenge> stands for 40 upper-case hex digits
//   ```text digest              "challenge: ", "password: " and "digest: " lines:
//                               the worked example of the login digest
//   ```python client            a client program, run by the next block:
//   ```text client-output       what the program prints, run with the arguments
//                               127.0.0.1, the session's port, taxi1 and demo1
// CONN names a connection: taxi1, taxi2, taxi3 (optionally ".2" and so on for a
// second connection of the same client) or guest. A connection opens at its
// first block. A taxi connection whose first block is a request without
// "Login" is logged in first (with the demo password) and what the login
// brings is dropped; otherwise its login is in the document, and <digest> in
// a request stands for the digest of its challenge and password. A session
// ends with a check that no connection received a message the document does
// not show.
//
// VELTO_DOC_RECORD=FILE writes the document to FILE with each reply block
// holding what the server sent (all it sent within 400 ms, the challenge as
// <challenge>): a help for writing examples, never a substitute for reading
// what the server says.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ExchangeServer.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"

namespace {

constexpr std::time_t kDocTime = 1798794000; // 2027-01-01 09:00:00 UTC

struct Block {
    int line = 0;     // of the opening fence, for the messages
    std::string kind; // "request", "reply", "digest", "session", "advance", "closed"
    std::string conn; // or the seconds of "advance"
    std::vector<std::string> lines;
};

std::vector<Block> ReadBlocks(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<Block> blocks;
    std::string text;
    int number = 0;
    const std::regex directive(R"(^<!-- (session|advance|closed|connect)(?: (\S+))? -->$)");
    const std::regex fence(R"(^```(json (request|reply) (\S+)|text (digest|client-output)|python client)$)");
    Block* open = nullptr;
    while (std::getline(in, text)) {
        ++number;
        if (open) {
            if (text == "```")
                open = nullptr;
            else if (!text.empty() || open->kind == "python")
                open->lines.push_back(text);
            continue;
        }
        std::smatch m;
        if (std::regex_match(text, m, directive)) {
            blocks.push_back({number, m[1], m[2], {}});
        } else if (std::regex_match(text, m, fence)) {
            const std::string kind = m[2].matched ? std::string(m[2]) : m[4].matched ? std::string(m[4]) : "python";
            blocks.push_back({number, kind, m[3], {}});
            open = &blocks.back();
        } else if (text.rfind("```json", 0) == 0) {
            ADD_FAILURE() << "line " << number << ": a JSON block the test cannot run: " << text;
        }
    }
    return blocks;
}

// A reply line of the document as a pattern: everything literal but the placeholders.
std::regex ReplyPattern(const std::string& expected)
{
    std::string pattern;
    for (size_t i = 0; i < expected.size();) {
        if (expected.compare(i, 11, "<challenge>") == 0) {
            pattern += "[0-9A-F]{40}";
            i += 11;
            continue;
        }
        const char c = expected[i++];
        if (std::strchr("\\^$.|?*+()[]{}", c))
            pattern += '\\';
        pattern += c;
    }
    return std::regex(pattern);
}

struct Connection {
    std::unique_ptr<velto::TVeltoClient> client;
    std::deque<std::string> received; // raw lines not yet compared
    std::string login, password;
};

class ProtocolDocTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TEST_DB(); }

    void StartSession()
    {
        EndSession();
        conns.clear();
        ex = std::make_unique<ExchangeServer>();
        ex->Freeze();
        ex->Advance(static_cast<long>(kDocTime - ex->Now()));
        ex->Start();
    }

    // What nobody expected is a difference too.
    void EndSession()
    {
        for (auto& [name, c] : conns) {
            Pull(c, 300);
            for (const std::string& line : c.received)
                ADD_FAILURE() << name << " received a message the document does not show: " << line;
        }
        conns.clear();
        ex.reset();
    }

    // Reads what arrives within the time into c.received; false on close.
    bool Pull(Connection& c, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (c.client->IsOpen()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            c.client->ReceiveRaw(static_cast<int>(left.count()));
        }
        return false;
    }

    Connection& Open(const std::string& name, bool logIn)
    {
        auto found = conns.find(name);
        if (found != conns.end())
            return found->second;
        Connection& c = conns[name];
        c.client = std::make_unique<velto::TVeltoClient>();
        c.client->SetTrace([&c](bool sent, std::string_view text) {
            if (!sent)
                c.received.emplace_back(text);
        });
        const std::string login = name.substr(0, name.find('.'));
        c.login = login;
        c.password = login.rfind("taxi", 0) == 0 ? "demo" + login.substr(4) : "";
        EXPECT_TRUE(c.client->Connect("127.0.0.1", ex->port(), 5000)) << name;
        if (logIn) {
            EXPECT_GT(c.client->Login(c.login, c.password), 0) << name;
            // The login reply and the free orders it brings.
            for (size_t seen = SIZE_MAX; seen != c.received.size();) {
                seen = c.received.size();
                Pull(c, 200);
            }
            c.received.clear();
        }
        return c;
    }

    void Run(const Block& b)
    {
        SCOPED_TRACE("docs/protocol.md line " + std::to_string(b.line));
        if (b.kind == "session")
            return StartSession();
        ASSERT_TRUE(ex) << "an example before the first <!-- session -->";
        if (b.kind == "advance")
            return ex->Advance(std::stol(b.conn));
        if (b.kind == "digest")
            return CheckDigest(b);
        if (b.kind == "python") {
            program = b.lines;
            return;
        }
        if (b.kind == "client-output")
            return RunProgram(b);
        if (b.kind == "connect") {
            Open(b.conn, b.conn.rfind("taxi", 0) == 0);
            return;
        }
        const bool logIn = b.kind == "request" && b.conn.rfind("taxi", 0) == 0 && !b.lines.empty() &&
                           b.lines[0].find("\"Login\"") == std::string::npos;
        Connection& c = Open(b.conn, logIn);
        if (b.kind == "request") {
            for (std::string line : b.lines) {
                if (auto at = line.find("<digest>"); at != std::string::npos)
                    line.replace(at, 8, LoginDigest(c.client->Challenge(), c.password));
                EXPECT_TRUE(c.client->SendText(line)) << line;
            }
        } else if (b.kind == "reply" && recording) {
            std::vector<std::string>& out = recorded[b.line];
            for (size_t seen = SIZE_MAX; seen != c.received.size();) {
                seen = c.received.size();
                Pull(c, 400);
            }
            static const std::regex challenge("\"RndStr\":\"[0-9A-F]{40}\"");
            for (const std::string& line : c.received)
                out.push_back(std::regex_replace(line, challenge, "\"RndStr\":\"<challenge>\""));
            c.received.clear();
        } else if (b.kind == "reply") {
            for (const std::string& expected : b.lines) {
                for (int i = 0; i < 60 && c.received.empty() && Pull(c, 50);)
                    ++i;
                if (c.received.empty()) {
                    ADD_FAILURE() << b.conn << " received nothing; the document expects " << expected;
                    return;
                }
                const std::string got = c.received.front();
                c.received.pop_front();
                EXPECT_TRUE(std::regex_match(got, ReplyPattern(expected)))
                    << b.conn << " received\n  " << got << "\nthe document expects\n  " << expected;
            }
        } else if (b.kind == "closed") {
            EXPECT_TRUE(c.client->WaitClosed(3000)) << b.conn << " is still open";
            Pull(c, 0);
            for (const std::string& line : c.received)
                ADD_FAILURE() << b.conn << " received before the close: " << line;
            c.received.clear();
        }
    }

    // The page's client program against this session's server, as an integrator runs it.
    void RunProgram(const Block& b)
    {
        ASSERT_FALSE(program.empty()) << "client-output without a python client block before it";
        TempDir dir;
        const std::string file = dir.file("client.py");
        {
            std::ofstream out(file);
            for (const std::string& line : program)
                out << line << "\n";
        }
        const std::string cmd = "/usr/bin/python3 " + file + " 127.0.0.1 " + std::to_string(ex->port()) +
                                " taxi1 demo1 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p) << cmd;
        std::string got;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p))
            got += buf;
        EXPECT_EQ(pclose(p), 0) << got;
        std::string expected;
        for (const std::string& line : b.lines)
            expected += line + "\n";
        EXPECT_EQ(got, expected);
    }

    static void CheckDigest(const Block& b)
    {
        std::map<std::string, std::string> v;
        for (const std::string& line : b.lines)
            if (auto colon = line.find(": "); colon != std::string::npos)
                v[line.substr(0, colon)] = line.substr(colon + 2);
        ASSERT_EQ(v.size(), 3u) << "challenge, password and digest";
        EXPECT_EQ(LoginDigest(v["challenge"], v["password"]), v["digest"]);
    }

    std::unique_ptr<ExchangeServer> ex;
    std::map<std::string, Connection> conns;
    std::vector<std::string> program; // the last python client block
    const bool recording = std::getenv("VELTO_DOC_RECORD") != nullptr;
    std::map<int, std::vector<std::string>> recorded; // by the line of the block's fence
};

// The document with each reply block replaced by what was recorded for it.
void WriteRecorded(const std::string& from, const std::string& to,
                   const std::map<int, std::vector<std::string>>& recorded)
{
    std::ifstream in(from);
    std::ofstream out(to);
    std::string text;
    int number = 0;
    bool skipping = false;
    while (std::getline(in, text)) {
        ++number;
        if (skipping) {
            if (text != "```")
                continue;
            skipping = false;
        }
        out << text << "\n";
        if (auto r = recorded.find(number); r != recorded.end()) {
            for (const std::string& line : r->second)
                out << line << "\n";
            skipping = true;
        }
    }
}

TEST_F(ProtocolDocTest, EveryExampleIsWhatTheServerSays)
{
    const std::vector<Block> blocks = ReadBlocks(std::string(VELTO_SOURCE_DIR) + "/docs/protocol.md");
    size_t messages = 0;
    for (const Block& b : blocks)
        messages += b.kind == "request" || b.kind == "reply" ? b.lines.size() : 0;
    ASSERT_GT(messages, 0u) << "no examples found";
    for (const Block& b : blocks)
        Run(b);
    EndSession();
    if (recording)
        WriteRecorded(std::string(VELTO_SOURCE_DIR) + "/docs/protocol.md", std::getenv("VELTO_DOC_RECORD"), recorded);
}

// The page shows every command (0 to 15, and 16 as an unknown one) sent and
// every kind of message received, so none can lose its example unnoticed.
TEST(ProtocolDoc, ShowsEveryCommandAndEveryReason)
{
    std::set<int> sent, received;
    for (const Block& b : ReadBlocks(std::string(VELTO_SOURCE_DIR) + "/docs/protocol.md")) {
        for (const std::string& line : b.lines) {
            Json::Value m;
            if ((b.kind != "request" && b.kind != "reply") || !ParseJson(line, m) || !m.isObject())
                continue;
            if (b.kind == "request")
                sent.insert(m["CommandCode"].asInt());
            else if (m.isMember("reason"))
                received.insert(m["reason"].asInt());
        }
    }
    for (int code = 0; code <= 16; ++code)
        EXPECT_TRUE(sent.count(code)) << "no example sends command " << code;
    for (int reason = 1; reason <= 12; ++reason)
        EXPECT_TRUE(received.count(reason)) << "no example receives reason " << reason;
}

} // namespace
