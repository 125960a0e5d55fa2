// Two real VeltoServer processes of one exchange on one database, each on its
// own loopback port with LeaderLock: exactly one leads and listens, the other
// waits without listening and says "standby" on /leader. The leader is
// killed under load: the standby leads within the bound, partners that log in
// again are offered the free orders and trade, nothing acknowledged is lost and no order is taken twice. A
// leader whose lock session is ended by the database ends at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "FaultSupport.h"
#include "LoadSupport.h"

namespace {
using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The status code of GET target on the loopback port, 0 when there is no answer.
int HttpStatus(int port, const std::string& target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[512];
        for (ssize_t got; (got = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

struct Member {
    int metricsPort = FreeLocalPort();
    std::unique_ptr<ServerProcess> process;
    Member(const PgParams& db, const std::string& exchange)
        : process(std::make_unique<ServerProcess>(db, "LeaderLock=1\nExchangeName=" + exchange +
                                                          "\nMetricsPort=" + std::to_string(metricsPort) + "\n"))
    {
    }
    int Leader() const { return HttpStatus(metricsPort, "/leader"); }
};

// Waits until one of the two serves; its index, or -1.
int FirstServing(Member& a, Member& b, double limitSeconds)
{
    const Clock::time_point begin = Clock::now();
    while (Since(begin) < limitSeconds) {
        if (a.process->WaitServing(0.05))
            return 0;
        if (b.process->WaitServing(0.05))
            return 1;
    }
    return -1;
}

std::unique_ptr<OrderLoad> LoadOn(const ServerProcess& server) { return StartDemoLoad(server); }

TEST(Standby, OneLeadsTheStandbyTakesOverWhenTheLeaderIsKilled)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    Member members[2] = {Member(db.params(), "h50"), Member(db.params(), "h50")};
    members[0].process->Launch();
    members[1].process->Launch();
    const int first = FirstServing(members[0], members[1], 40);
    ASSERT_GE(first, 0) << members[0].process->Log() << members[1].process->Log();
    Member& leader = members[first];
    Member& standby = members[1 - first];
    ASSERT_TRUE(standby.process->WaitForLog("LEAD: standby: exchange h50 has another leader", 5000))
        << standby.process->Log();
    EXPECT_EQ(leader.Leader(), 200);
    EXPECT_EQ(standby.Leader(), 503);
    EXPECT_EQ(HttpStatus(standby.metricsPort, "/metrics"), 200);
    EXPECT_LT(RawConnect(standby.process->port()), 0) << "a standby must not listen";

    auto before = LoadOn(*leader.process);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    before->SetPhase(1);
    const Clock::time_point killedAt = Clock::now();
    leader.process->Kill();
    before->Stop();
    ASSERT_TRUE(standby.process->WaitServing(15)) << standby.process->Log();
    const double takeover = Since(killedAt);
    std::printf("from the kill to the standby listening: %.2f s\n", takeover);
    EXPECT_LT(takeover, 5.0);
    EXPECT_EQ(standby.Leader(), 200);

    // The new leader read the free orders at the takeover: a partner logging
    // in again is offered every one acknowledged and not taken before the kill.
    std::set<int> freeBefore, settled;
    for (const LoadReply& r : before->Replies()) {
        if (r.command == 1 && r.text == "Ok")
            freeBefore.insert(r.orderId);
        if (r.command == 3 && (r.text == "Ok" || r.text == "<no reply>"))
            settled.insert(r.orderId);
    }
    auto again = standby.process->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(again);
    std::set<int> offered;
    while (auto m = again->Receive(1500))
        if ((*m)["reason"].asInt() == 3)
            offered.insert((*m)["OrderId"].asInt());
    for (int id : freeBefore)
        if (!settled.count(id))
            EXPECT_EQ(offered.count(id), 1u) << "free order " << id << " not offered by the new leader";
    EXPECT_FALSE(offered.empty()) << "the load left no free order to check";
    again.reset();

    auto after = LoadOn(*standby.process);
    ExpectTradeSurvived(db.params(), *before, *after);
}

TEST(Standby, ALeaderWhoseLockSessionEndsStopsServingAtOnce)
{
    REQUIRE_TEST_DB();
    TestDatabase db;
    db.LoadDemo();
    Member one(db.params(), "h50");
    ASSERT_TRUE(one.process->Start()) << one.process->Log();
    auto client = one.process->Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(client);
    // As the database ends a session whose client went silent, or its restart does.
    const Clock::time_point cutAt = Clock::now();
    ASSERT_FALSE(QueryFresh(db.params(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                         "WHERE application_name = 'VeltoServer lead' AND datname = current_database()")
                     .empty());
    const int status = one.process->WaitExit(3000);
    const double stopped = Since(cutAt);
    std::printf("from the end of the lock session to the leader's end: %.2f s\n", stopped);
    ASSERT_TRUE(WIFEXITED(status)) << one.process->Log();
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_LT(stopped, 1.6);
    EXPECT_FALSE(client->Receive(2000) && client->IsOpen()) << "the client's connection outlived the lead";
    EXPECT_NE(one.process->Log().find("LEAD: lost the lead of exchange h50"), std::string::npos);
}

} // namespace
