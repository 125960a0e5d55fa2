// Two velto-robot processes trading with each other on a real server and a
// real database: one plain, one over TLS through a proxy that cuts its
// connection once, so that it must come back by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ExchangeServer.h"
#include "TcpProxy.h"
#include "TestCerts.h"
#include "wire/JsonText.h"
#include "wire/TlsChannel.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One line of a robot: "<date> <time> <login> <action> order=<id> <result> <details>".
struct RobotLine {
    std::string action, result, details;
    int order = 0;
};

struct RobotRun {
    std::vector<RobotLine> lines;
    std::string text;
    int status = -1;

    std::set<int> Orders(const std::string& action, const std::string& result) const
    {
        std::set<int> ids;
        for (const RobotLine& l : lines)
            if (l.action == action && l.result == result)
                ids.insert(l.order);
        return ids;
    }
    size_t Count(const std::string& action, const std::string& result) const
    {
        size_t n = 0;
        for (const RobotLine& l : lines)
            n += l.action == action && l.result == result;
        return n;
    }
};

RobotRun RunRobot(const std::string& login, const std::string& password, const std::string& args)
{
    const std::string cmd = "VELTO_PASSWORD='" + password + "' " + std::string(VELTO_BINARY_DIR) +
                            "/bin/velto-robot --login " + login + " " + args + " 2>&1";
    RobotRun run;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return run;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        run.text += buf;
        std::istringstream in(buf);
        std::string date, time, who, order;
        RobotLine l;
        in >> date >> time >> who >> l.action >> order >> l.result;
        std::getline(in, l.details);
        if (order.rfind("order=", 0) == 0 && order != "order=-")
            l.order = std::atoi(order.c_str() + 6);
        EXPECT_EQ(who, login) << buf;
        run.lines.push_back(l);
    }
    int rc = pclose(p);
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return run;
}

std::set<int> Common(const std::set<int>& a, const std::set<int>& b)
{
    std::set<int> both;
    for (int id : a)
        if (b.count(id))
            both.insert(id);
    return both;
}

// Quick trading for a short run: every delay in hundreds of milliseconds.
const std::string kBrisk =
    "--duration 20 --rate 30 --cities 1,2 --ttl 60 --take-share 0.9 --take-delay 200-800 --retry-wait 700 "
    "--car-delay 200-600 --ride-time 800-2500 --giveback-share 0.5 --refuse-share 0.3 --refuse-delay 300-1200 "
    "--text-share 1 --reply-delay 200 --reply-gap 0 --backoff-min 200 --backoff-max 1000 ";

} // namespace

TEST(RobotTrading, TwoRobotsTradeWithEachOtherAndComeBackAfterACut)
{
    REQUIRE_TEST_DB();
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    std::string error;
    auto context = velto::TlsServerContext(certs.cert, certs.key, error);
    ASSERT_TRUE(context) << error;
    ExchangeServer ex;
    // Такси-1 makes Такси-2 wait 2 s for its orders: the robot tries again.
    ex.db().Exec("UPDATE velto_disp_relation SET \"Priority\" = 2");
    ex.UseTls(context);
    ex.Start();
    ASSERT_GT(ex.tlsPort(), 0);
    TcpProxy proxy("127.0.0.1", ex.tlsPort());

    auto one = std::async(std::launch::async, [&] {
        return RunRobot("taxi1", "demo1",
                        kBrisk + "--seed 1 --tls --ca " + certs.caCert + " --port " + std::to_string(proxy.port()));
    });
    auto two = std::async(std::launch::async, [&] {
        return RunRobot("taxi2", "demo2", kBrisk + "--seed 2 --port " + std::to_string(ex.port()));
    });
    std::this_thread::sleep_for(std::chrono::seconds(8));
    proxy.SetMode(TcpProxy::Mode::Cut);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    proxy.SetMode(TcpProxy::Mode::Pass);
    RobotRun a = one.get(), b = two.get();

    for (const RobotRun* r : {&a, &b}) {
        SCOPED_TRACE(r->text);
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->Count("protocol-error", "fatal"), 0u);
        EXPECT_GE(r->Orders("publish", "ok").size(), 3u);
        EXPECT_GE(r->Count("answer", "ok"), 1u) << "texts answered";
        EXPECT_GE(r->Count("text-in", "no-answer"), 1u) << "answers are not answered";
    }
    // Each took orders of the other, named the car, and gave some back; the
    // publisher saw each step.
    for (auto [taker, publisher] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        SCOPED_TRACE(taker->text + "\n---\n" + publisher->text);
        std::set<int> taken = Common(taker->Orders("take", "ok"), publisher->Orders("publish", "ok"));
        EXPECT_GE(taken.size(), 2u);
        EXPECT_FALSE(Common(taken, publisher->Orders("taken-by", "ok")).empty());
        std::set<int> named = Common(taker->Orders("car", "ok"), taken);
        EXPECT_FALSE(named.empty());
        EXPECT_FALSE(Common(named, publisher->Orders("car-named", "ok")).empty());
        EXPECT_FALSE(Common(taker->Orders("text-out", "ok"), named).empty());
    }
    std::set<int> givenBack = a.Orders("giveback", "ok"), returned = b.Orders("returned", "ok");
    givenBack.merge(b.Orders("giveback", "ok"));
    returned.merge(a.Orders("returned", "ok"));
    EXPECT_FALSE(givenBack.empty());
    EXPECT_FALSE(Common(givenBack, returned).empty());
    EXPECT_GE(a.Count("refuse", "ok") + b.Count("refuse", "ok"), 1u);
    EXPECT_GE(b.Count("take", "wait"), 1u) << "Такси-2 waited for Такси-1's time-out";
    // The cut: Такси-1 lost its connection, waited and logged in again.
    EXPECT_GE(a.Count("disconnected", "lost"), 1u) << a.text;
    EXPECT_GE(a.Count("login", "ok"), 2u) << a.text;

    const std::string log = ex.Log();
    EXPECT_EQ(log.find("ERR"), std::string::npos)
        << log.substr(log.find("ERR") - std::min<size_t>(log.find("ERR"), 300), 600);
}

// The reply to an acceptance is lost with the connection: after the next
// login the replay of its orders tells the robot that the order is its own,
// and it goes on with it (names the car) instead of forgetting it.
TEST(RobotTrading, AnAcceptanceWhoseReplyWasLostIsCarriedOnAfterTheLogin)
{
    REQUIRE_TEST_DB();
    ExchangeServer ex;
    ex.Start();
    TcpProxy proxy("127.0.0.1", ex.port());
    auto robot = std::async(std::launch::async, [&] {
        return RunRobot("taxi2", "demo2",
                        "--duration 9 --rate 0 --take-share 1 --take-delay 1500 --car-delay 300 --ride-time 60000 "
                        "--text-share 0 --reply-timeout 1000 --backoff-min 200 --backoff-max 400 --port " +
                            std::to_string(proxy.port()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // logged in
    auto publisher = ex.Login("taxi3", "demo3");
    auto published = publisher->Publish(SampleOrder(1, 1));
    ASSERT_TRUE(published);
    const int order = (*published)["Num"].asInt();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the offer is there, the acceptance not yet
    proxy.SetMode(TcpProxy::Mode::HoldReplies);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // accepted, the reply held, the robot gave up on it
    proxy.SetMode(TcpProxy::Mode::Pass);
    RobotRun r = robot.get();
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(r.Count("disconnected", "lost"), 1u);
    EXPECT_EQ(r.Orders("take", "ok"), std::set<int>{order});
    EXPECT_EQ(r.Orders("car", "ok"), std::set<int>{order});
    EXPECT_NE(r.text.find("learned after the login"), std::string::npos);
    EXPECT_EQ(ex.db().Scalar("SELECT \"Acceptor\" FROM velto_orders WHERE id = $1", {std::to_string(order)}), "2");
    EXPECT_NE(ex.db().Scalar("SELECT \"CarDescription\" FROM velto_orders WHERE id = $1", {std::to_string(order)}), "");
}

// A refused login ends the run at once with its own exit status.
TEST(RobotTrading, RefusedLoginExitsWithStatusTwo)
{
    REQUIRE_TEST_DB();
    ExchangeServer ex;
    ex.Start();
    RobotRun r = RunRobot("taxi1", "wrong", "--duration 10 --port " + std::to_string(ex.port()));
    EXPECT_EQ(r.status, 2) << r.text;
    EXPECT_EQ(r.Count("login", "refused"), 1u) << r.text;
}

// An exchange that answers the login, the directories and the notify mode as
// the real one does, then pushes a kind of message no exchange sends: the
// robot must stop with status 3 and say why.
TEST(RobotTrading, AMessageItCannotExplainEndsTheRunWithStatusThree)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    std::thread fake([listener] {
        timeval limit{10, 0};
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        auto send = [c](const std::string& m) { ::send(c, (m + "\x08").data(), m.size() + 1, MSG_NOSIGNAL); };
        send(R"({"RndStr":"00112233445566778899AABBCCDDEEFF00112233","reason":1})");
        std::string in;
        char buf[4096];
        for (int answered = 0; answered < 3;) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = in.find('\x08')) != std::string::npos; in.erase(0, end + 1)) {
                Json::Value m;
                if (end == 0 || !ParseJson(in.substr(0, end), m))
                    continue;
                const std::string id = std::to_string(m["CommandId"].asUInt());
                switch (m["CommandCode"].asInt()) {
                case 0:
                    send(R"({"CommandCode":0,"CommandId":)" + id +
                         R"(,"ErrorString":"Ok","Num":1,"OperationStatus":0,"ServerTime":1,"reason":1})");
                    break;
                case 2:
                    send(
                        R"({"CarrierTypeDirectory":{"1":"седан"},"CityDirectory":{"1":"Москва"},"ClientDbDirectory":null,)"
                        R"("CommandCode":2,"CommandId":)" +
                        id +
                        R"(,"ErrorString":"Ok","Num":0,"OperationStatus":0,)"
                        R"("OrderStatusDirectory":null,"reason":2})");
                    break;
                case 10:
                    send(R"({"CommandCode":10,"CommandId":)" + id +
                         R"(,"ErrorString":"Ok","Num":0,"OperationStatus":0,"reason":7})");
                    break;
                }
                ++answered;
            }
        }
        send(
            R"({"CommandCode":0,"CommandId":0,"ErrorString":"Ok","Num":0,"OperationStatus":0,"OrderId":5,"reason":42})");
        recv(c, buf, sizeof buf, 0); // until the robot closes, or the time-out
        close(c);
    });
    RobotRun r = RunRobot("taxi1", "demo1", "--rate 0 --duration 10 --port " + std::to_string(port));
    fake.join();
    close(listener);
    EXPECT_EQ(r.status, 3) << r.text;
    ASSERT_EQ(r.Count("protocol-error", "fatal"), 1u) << r.text;
    EXPECT_NE(r.text.find("reason 42"), std::string::npos) << r.text;
}
