// velto-cli against a real server: the directories, and a scripted session
// through the life of one order while a second client watches.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <regex>
#include <sys/wait.h>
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
    // The command goes through a shell. The password is quoted here but args is not, so callers
    // quote their own values that contain spaces, such as 'ул. Ленина, 1'.
    std::string cmd = "VELTO_PASSWORD='" + password + "' " + std::string(VELTO_BINARY_DIR) + "/bin/velto-cli --port " +
                      std::to_string(port) + " --login " + login + " --wait 400 " + args;
    FILE* p = popen(cmd.c_str(), "r");
    // EXPECT is used with an explicit return below because ASSERT macros only work in functions
    // returning void.
    EXPECT_TRUE(p) << cmd;
    std::vector<Json::Value> out;
    if (!p)
        return out;
    // One output line has to fit in this buffer; a longer one would arrive in pieces and fail to
    // parse.
    char buf[65536];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        // fgets keeps the line end, which is removed so that failure messages show the bare line.
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        Json::Value v;
        EXPECT_TRUE(ParseJson(line, v)) << line;
        out.push_back(v);
    }
    // pclose waits for the process and returns its wait status, which is 0 only for a normal exit
    // with code 0. RunCli therefore suits only runs that must succeed; expected failures go
    // through RunCliRaw or a direct call.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// Returns the first message with the given reason, for any order when orderId is 0, or null when
// there is none. The pointer leads into the vector passed in, so that vector must outlive it and
// must not be a temporary.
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
        REQUIRE_TEST_DB();
        ex = std::make_unique<ExchangeServer>();
        ex->Start();
    }
    // Held by pointer so that the server is built in SetUp, after the database check, and a new
    // one serves each test.
    std::unique_ptr<ExchangeServer> ex;
};

TEST_F(CliTest, PrintsTheDirectories)
{
    // A directory request prints exactly one line, with both directories in it. Their keys are ids
    // written as strings, hence "1" and "3".
    auto lines = RunCli(ex->port(), "taxi1", "demo1", "dirs");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["reason"].asInt(), 2);
    EXPECT_EQ(lines[0]["CityDirectory"]["1"].asString(), "Москва (Московская обл.,Россия)");
    EXPECT_EQ(lines[0]["ClientDbDirectory"]["3"]["ShortName"].asString(), "Тверь-Т");
}

TEST_F(CliTest, RefusedLoginExitsWithAnError)
{
    // RunCli cannot be used here, since it expects exit status 0 and JSON on every line.
    std::string cmd = "VELTO_PASSWORD=wrong " + std::string(VELTO_BINARY_DIR) + "/bin/velto-cli --port " +
                      std::to_string(ex->port()) + " --login taxi1 dirs 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST_F(CliTest, ScriptedSessionThroughTheLifeOfAnOrder)
{
    const int port = ex->port();
    // RunCli blocks until its process ends, so the watcher needs a thread of its own, and it has
    // to watch for longer than all the steps below take. If an ASSERT leaves the test early, the
    // destructor of a std::async future still waits for the thread.
    auto watch = std::async(std::launch::async, [port] { return RunCli(port, "taxi3", "demo3", "watch 6"); });
    // Gives the watcher time to log in before the order is published; otherwise it could miss the
    // first offer and the count of two would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    auto published = RunCli(port, "taxi1", "demo1",
                            "publish CityIdFrom=1 CityIdTo=1 StreetFrom='ул. Ленина, 1' ClientPhone=+79001234567 "
                            "Price=250 UniKey=31");
    const Json::Value* reply = Find(published, 7);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ErrorString"].asString(), "Ok");
    // Num in the reply is the id the exchange gave the order, and the later commands refer to the
    // order by it.
    const int id = (*reply)["Num"].asInt();
    const std::string order = std::to_string(id);

    auto step = [&](const char* login, const char* password, const std::string& args) {
        auto lines = RunCli(port, login, password, args);
        const Json::Value* r = Find(lines, 7);
        EXPECT_TRUE(r) << args;
        return r ? (*r)["ErrorString"].asString() : std::string("<none>");
    };
    // The sequence matters: a car is described for an order already accepted, and the publisher
    // recalls the order after the carrier has given it back. taxi3 acts here in sessions separate
    // from its watching one.
    EXPECT_EQ(step("taxi3", "demo3", "accept " + order), "Ok");
    EXPECT_EQ(step("taxi3", "demo3", "car " + order + " 'Лада Веста' А123ВС 7 5"), "Ok");
    EXPECT_EQ(step("taxi3", "demo3", "giveback " + order), "Ok");
    EXPECT_EQ(step("taxi1", "demo1", "recall " + order), "Ok");
    EXPECT_EQ(step("taxi1", "demo1", "say 3 'машина подана'"), "Ok");
    // Asked last, so the state checked is the one the recall left behind.
    auto info = RunCli(port, "taxi1", "demo1", "info " + order);
    ASSERT_TRUE(Find(info, 10));
    EXPECT_EQ((*Find(info, 10))["VeltoOrderState"].asInt(), 2);

    // Blocks until the watching process has ended, so the list is complete before anything is
    // counted.
    auto seen = watch.get();
    // The watcher was offered the order, offered it again after the give-back,
    // saw it withdrawn by the recall and received the text.
    int offers = 0;
    // Each comparison adds 0 or 1. The id is compared too, so that offers of other orders do not
    // count.
    for (const Json::Value& m : seen)
        offers += m["reason"].asInt() == 3 && m["OrderId"].asInt() == id;
    EXPECT_EQ(offers, 2);
    EXPECT_TRUE(Find(seen, 4, id));
    // The text message carries its content in ErrorString, the field that holds the outcome in
    // replies.
    const Json::Value* text = Find(seen, 12);
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["ErrorString"].asString(), "машина подана");
}

// Runs velto-cli with the environment and arguments given; its exit status,
// stdout and stderr apart.
struct CliRun {
    // Stays -1 when the process could not be started, and is also set to -1 when it ended by a
    // signal, so it cannot be mistaken for an exit code.
    int status = -1;
    std::string out, err;
};

// popen gives a single pipe, which carries stdout, so stderr goes to a file in a temporary
// directory. Nothing is asserted about the exit status here; that is left to the caller.
CliRun RunCliRaw(const std::string& env, const std::string& args)
{
    TempDir dir;
    const std::string errFile = dir.file("stderr");
    // env -u removes a password inherited from the environment of the test run. Without it the
    // case that expects "no password" would depend on who runs the tests. Assignments in env are
    // applied after the removal.
    const std::string cmd = "env -u VELTO_PASSWORD " + env + " " + std::string(VELTO_BINARY_DIR) + "/bin/velto-cli " +
                            args + " 2>" + errFile;
    CliRun run;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_TRUE(p) << cmd;
    if (!p)
        return run;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, p))
        run.out += buf;
    const int status = pclose(p);
    // pclose returns a wait status, not the exit code: on Linux an exit with 2 comes back as 512,
    // and WEXITSTATUS makes it 2 again.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose, when the process has finished writing, and before the temporary
    // directory goes out of scope.
    run.err = ReadWholeFile(errFile);
    return run;
}

// Wrong arguments never reach the server: a message that says what is wrong
// and exit status 2, before anything is sent (`accept abc` once sent order 0).
TEST(CliArguments, WrongArgumentsSayWhatIsWrongAndExitTwo)
{
    struct Case {
        const char* env;
        const char* args;
        const char* message;
    };
    // The messages are compared whole, line end included. The arguments pass through a shell, so
    // '{oops' reaches the program without its quotes. 99999999999 consists of digits only but
    // exceeds a 32-bit integer, whose maximum is 2147483647, and must be refused instead of being
    // cut to some other order number.
    const Case cases[] = {
        {"", "--login taxi1 dirs", "velto-cli: no password: set VELTO_PASSWORD or --password\n"},
        {"VELTO_PASSWORD=x", "dirs", "velto-cli: no login: give --login\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 frobnicate 1",
         "velto-cli: unknown command: frobnicate (--help lists the commands)\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 --frob dirs", "velto-cli: unknown option: --frob (--help lists them)\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 accept", "velto-cli: missing argument: accept ORDER\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 car 5 Лада",
         "velto-cli: missing argument: car ORDER DESCRIPTION PLATE CALLNUM [MIN]\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 recall 1 2", "velto-cli: too many arguments: recall ORDER\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 accept abc", "velto-cli: ORDER is not a whole number: abc\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 accept 12x", "velto-cli: ORDER is not a whole number: 12x\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 accept 99999999999",
         "velto-cli: ORDER is not a whole number: 99999999999\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 price 7 cheap -1", "velto-cli: PRICE is not a number: cheap\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 orders 1 -5",
         "velto-cli: BEGIN is not a whole number from 0 to 4294967295: -5\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 publish Price=abc", "velto-cli: Price is not a number: abc\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 publish Street=x",
         "velto-cli: unknown order key: Street (publish --help lists the keys)\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 publish Price",
         "velto-cli: not KEY=VALUE: Price (publish --help lists the keys)\n"},
        {"VELTO_PASSWORD=x", "--login taxi1 json '{oops'", "velto-cli: not JSON: {oops\n"},
        {"VELTO_PASSWORD=x", "--port 80x --login taxi1 dirs", "velto-cli: --port is not a port number: 80x\n"},
        {"VELTO_PASSWORD=x", "--login", "velto-cli: --login needs a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Port 9 on loopback: were anything sent, the run would fail to connect instead.
        const CliRun run = RunCliRaw(c.env, std::string("--port 9 ") + c.args);
        // Status, the complete stderr and an empty stdout are checked together, so a script
        // reading stdout never gets part of an error text.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

// publish --help names every key a publication carries, each with its default.
TEST(CliArguments, PublishHelpListsEveryKeyWithItsDefault)
{
    // Run without login, password or server: help has to be answered before any of them is asked
    // for.
    const CliRun run = RunCliRaw("", "publish --help");
    EXPECT_EQ(run.status, 0) << run.err;
    // The key list comes from the message itself, so a key added to the publication but not to the
    // help fails this test. The coordinates and the lifetime are set to 1 so that ToJson() cannot
    // take them for unset and leave their keys out.
    velto::OrderRequest every;
    every.LatitudeFrom = every.LongitudeFrom = every.LatitudeTo = every.LongitudeTo = 1;
    every.TimeToLiveSec = 1;
    for (const std::string& key : every.ToJson().getMemberNames()) {
        // The command code belongs to the message and not to the order, so a user cannot give it
        // as a key.
        if (key == "CommandCode")
            continue;
        SCOPED_TRACE(key);
        // "  Key  default  meaning": the default is the first word after the key.
        std::regex line("\n  " + key + " +(-?[0-9]+|\\(empty\\)|\\(not sent\\)) +[a-z]");
        // The pattern begins with a line end and two spaces, so a key mentioned inside the
        // explanation of another does not count.
        EXPECT_TRUE(std::regex_search(run.out, line)) << run.out;
    }
}

// --trace shows each message with its time and direction on stderr, the
// digest left out; stdout stays one JSON line per received message.
TEST_F(CliTest, TraceShowsEveryMessageWithTimeAndDirection)
{
    const CliRun run = RunCliRaw("VELTO_PASSWORD=demo1", "--port " + std::to_string(ex->port()) +
                                                             " --login taxi1 --wait 300 --trace statement");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string l; std::getline(err, l);)
        lines.push_back(l);
    // Greeting, login, its reply, the statement request and its reply make five. The loop below
    // indexes expected by line, so a different count has to stop the test here.
    ASSERT_EQ(lines.size(), 5u) << run.err;
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ";
    // Members appear in the sorted order JsonCpp keeps them in, capitals before small letters,
    // which is why "reason" comes last. Only the random string and the server time are matched by
    // pattern; the rest is exact, including the empty PassHash and the CommandId that each reply
    // repeats from its request.
    const std::pair<const char*, std::string> expected[] = {
        {"greeting", "<- \\{\"RndStr\":\"[0-9A-F]{40}\",\"reason\":1\\}"},
        {"login", "-> \\{\"CommandCode\":0,\"CommandId\":1,\"Login\":\"taxi1\",\"PassHash\":\"\"\\}"},
        {"login reply", "<- \\{\"CommandCode\":0,\"CommandId\":1,\"ErrorString\":\"Ok\",\"Num\":1,"
                        "\"OperationStatus\":0,\"ServerTime\":[0-9]+,\"reason\":1\\}"},
        {"statement", "-> \\{\"CommandCode\":5,\"CommandId\":2\\}"},
        {"its reply", "<- \\{\"CommandCode\":5,\"CommandId\":2,\"ErrorString\":\"Ok\",\"Num\":1234,"
                      "\"OperationStatus\":0,\"reason\":8\\}"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        // regex_match has to cover the whole line, so extra text before the stamp or after the
        // JSON fails.
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(stamp + expected[i].second))) << lines[i];
    }
    // The login message is something sent, so it must not turn up on stdout.
    EXPECT_EQ(run.out.find("PassHash"), std::string::npos);
    Json::Value printed;
    ASSERT_TRUE(ParseJson(run.out.substr(0, run.out.find('\n')), printed)) << run.out;
    EXPECT_EQ(printed["Num"].asInt(), 1234);
}

// --tls with --ca reaches the TLS port; a certificate the CA file does not
// vouch for ends the run with the reason.
TEST(CliTls, ConnectsWithTheGivenCaAndRefusesAnExpiredCertificate)
{
    // A plain TEST without the fixture, because CliTest would already have started a server, while
    // each round here needs one with its own certificate.
    REQUIRE_TEST_DB();
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    for (bool expired : {false, true}) {
        std::string error;
        auto context = velto::TlsServerContext(expired ? certs.expiredCert : certs.cert,
                                               expired ? certs.expiredKey : certs.key, error);
        ASSERT_TRUE(context) << error;
        ExchangeServer ex;
        // The TLS context is given before Start(), and only afterwards is the TLS port asked for.
        ex.UseTls(context);
        ex.Start();
        ASSERT_GT(ex.tlsPort(), 0);
        // 2>&1 joins both streams, so the reason for a refusal is found in the same text as the
        // output. In the accepted round the first line must therefore already be the directory
        // JSON.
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
            // The status alone would not tell a refused certificate from another failure, so the
            // reason is looked for as well.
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
