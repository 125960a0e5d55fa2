// velto-cli against a real server: the directories, and a scripted session
// through the life of one order while a second client watches.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <sstream>

#include "ExchangeServer.h"
#include "TestCerts.h"
#include "wire/TlsChannel.h"
#include "wire/JsonText.h"

namespace {

// Runs velto-cli and returns every output line parsed.
std::vector<Json::Value> RunCli(int port, const std::string& login, const std::string& password,
                                const std::string& args)
{
    // The password travels in the environment, not as an argument. args reaches the shell as
    // written, so callers quote values with spaces themselves, as in 'Лада Веста'.
    std::string cmd = "VELTO_PASSWORD='" + password + "' " + std::string(VELTO_BINARY_DIR) +
                      "/bin/velto-cli --port " + std::to_string(port) + " --login " + login + " --wait 400 " + args;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_TRUE(p) << cmd;
    std::vector<Json::Value> out;
    if (!p)
        return out;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        Json::Value v;
        // A line that does not parse fails the test yet keeps its place in the result, so indexes
        // still match the output lines.
        EXPECT_TRUE(ParseJson(line, v)) << line;
        out.push_back(v);
    }
    // pclose waits for the process to end; 0 means it exited normally with code 0.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// Returns the first match, or null. The pointer leads into lines, so the vector must outlive it;
// orderId 0 matches a message of any order.
const Json::Value* Find(const std::vector<Json::Value>& lines, int reason, int orderId = 0)
{
    for (const Json::Value& m : lines)
        if (m["reason"].asInt() == reason && (orderId == 0 || m["OrderId"].asInt() == orderId))
            return &m;
    return nullptr;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // On a skip the macro returns from SetUp before a server is created, and the test body
        // does not run.
        REQUIRE_TEST_DB();
        ex = std::make_unique<ExchangeServer>();
        ex->Start();
    }
    std::unique_ptr<ExchangeServer> ex;
};

TEST_F(CliTest, PrintsTheDirectories)
{
    auto lines = RunCli(ex->port(), "taxi1", "demo1", "dirs");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["reason"].asInt(), 2);
    EXPECT_EQ(lines[0]["CityDirectory"]["1"].asString(), "Москва (Московская обл.,Россия)");
    EXPECT_EQ(lines[0]["ClientDbDirectory"]["3"]["ShortName"].asString(), "Тверь-Т");
}

TEST_F(CliTest, RefusedLoginExitsWithAnError)
{
    // RunCli expects exit code 0, so the refused login is run directly; its error text is kept out
    // of the test output.
    std::string cmd = "VELTO_PASSWORD=wrong " + std::string(VELTO_BINARY_DIR) + "/bin/velto-cli --port " +
                      std::to_string(ex->port()) + " --login taxi1 dirs 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST_F(CliTest, ScriptedSessionThroughTheLifeOfAnOrder)
{
    const int port = ex->port();
    // RunCli blocks until its process ends, so the watcher runs on a second thread while the steps
    // below act on the order.
    auto watch = std::async(std::launch::async, [port] { return RunCli(port, "taxi3", "demo3", "watch 6"); });
    // Nothing reports that the watcher has logged in, so the pause gives it time to be there for
    // the first offer.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    auto published = RunCli(port, "taxi1", "demo1",
                            "publish CityIdFrom=1 CityIdTo=1 StreetFrom='ул. Ленина, 1' ClientPhone=+79001234567 "
                            "Price=250 UniKey=31");
    const Json::Value* reply = Find(published, 7);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ErrorString"].asString(), "Ok");
    const int id = (*reply)["Num"].asInt();
    const std::string order = std::to_string(id);

    auto step = [&](const char* login, const char* password, const std::string& args) {
        auto lines = RunCli(port, login, password, args);
        const Json::Value* r = Find(lines, 7);
        EXPECT_TRUE(r) << args;
        return r ? (*r)["ErrorString"].asString() : std::string("<none>");
    };
    // taxi3 must hold the order before it can give it back, and the recall comes after that, when
    // the order is free again.
    EXPECT_EQ(step("taxi3", "demo3", "accept " + order), "Ok");
    EXPECT_EQ(step("taxi3", "demo3", "car " + order + " 'Лада Веста' А123ВС 7 5"), "Ok");
    EXPECT_EQ(step("taxi3", "demo3", "giveback " + order), "Ok");
    EXPECT_EQ(step("taxi1", "demo1", "recall " + order), "Ok");
    EXPECT_EQ(step("taxi1", "demo1", "say 3 'машина подана'"), "Ok");
    auto info = RunCli(port, "taxi1", "demo1", "info " + order);
    ASSERT_TRUE(Find(info, 10));
    EXPECT_EQ((*Find(info, 10))["VeltoOrderState"].asInt(), 2);

    // Blocks until the watcher's process has ended, then holds its whole output.
    auto seen = watch.get();
    // The watcher was offered the order, offered it again after the give-back,
    // saw it withdrawn by the recall and received the text.
    int offers = 0;
    for (const Json::Value& m : seen)
        offers += m["reason"].asInt() == 3 && m["OrderId"].asInt() == id;
    EXPECT_EQ(offers, 2);
    EXPECT_TRUE(Find(seen, 4, id));
    const Json::Value* text = Find(seen, 12);
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["ErrorString"].asString(), "машина подана");
}

// --tls with --ca reaches the TLS port; a certificate the CA file does not
// vouch for ends the run with the reason.
TEST(CliTls, ConnectsWithTheGivenCaAndRefusesAnExpiredCertificate)
{
    REQUIRE_TEST_DB();
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    // The valid certificate goes first: it proves that the CA file, port and login work, so the
    // second run can be blamed on the expiry.
    for (bool expired : {false, true}) {
        std::string error;
        auto context = velto::TlsServerContext(expired ? certs.expiredCert : certs.cert,
                                               expired ? certs.expiredKey : certs.key, error);
        ASSERT_TRUE(context) << error;
        ExchangeServer ex;
        ex.UseTls(context);
        ex.Start();
        ASSERT_GT(ex.tlsPort(), 0);
        // 2>&1 joins the error stream to the pipe, since the refusal text is looked for in out.
        const std::string cli = "VELTO_PASSWORD=demo1 " + std::string(VELTO_BINARY_DIR) + "/bin/velto-cli --tls --ca " +
                                certs.caCert + " --port " + std::to_string(ex.tlsPort()) + " --login taxi1 dirs 2>&1";
        FILE* p = popen(cli.c_str(), "r");
        ASSERT_TRUE(p);
        std::string out;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        const int status = pclose(p);
        if (expired) {
            EXPECT_NE(status, 0);
            EXPECT_NE(out.find("certificate refused: certificate has expired"), std::string::npos) << out;
        } else {
            EXPECT_EQ(status, 0) << out;
            Json::Value dirs;
            ASSERT_TRUE(ParseJson(out.substr(0, out.find('\n')), dirs)) << out;
            EXPECT_EQ(dirs["reason"].asInt(), 2) << out;
            EXPECT_EQ(dirs["CityDirectory"]["1"].asString(), "Москва (Московская обл.,Россия)");
        }
    }
}

} // namespace
