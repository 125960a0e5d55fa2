// The database machine dies and its synchronous standby is promoted: a real
// VeltoServer whose DBAddr and DBPort list both clusters follows the new
// primary by its ordinary reconnect, keeps every acknowledged publication and
// acceptance, and serves again without a restart. The test makes its own two
// clusters (a primary and a pg_basebackup -R standby) in a temporary folder
// and removes them; it stops clusters, so it runs alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "FaultSupport.h"
#include "LoadSupport.h"

namespace {

enum Phase { kBefore = 0, kOutage = 1, kAfter = 2 };
using Clock = std::chrono::steady_clock;

// A primary and its streaming standby on loopback ports, driven through the
// helpers of scripts/lib/pg.sh (as the postgres user when run as root).
class ReplicatedPair {
public:
    ReplicatedPair() : primaryPort_(FreeLocalPort()), standbyPort_(FreeLocalPort())
    {
        ::chmod(dir_.path().c_str(), 0755);
        char bytes[13];
        std::snprintf(bytes, sizeof bytes, "%06x%06x", std::rand() & 0xffffff, ::getpid() & 0xffffff);
        password_ = std::string("pw") + bytes;
    }
    ~ReplicatedPair() { Shell("pg_stop_cluster \"$D/standby\" fast; pg_stop_cluster \"$D/primary\" immediate"); }

    // Both clusters running, the database loaded with the demo data, the
    // standby confirmed as the primary's synchronous one.
    bool Create()
    {
        return Shell(R"sh(set -e
pg_init_cluster "$D/primary" "$P1"
pg_start_cluster "$D/primary"
pg_psql "$D/primary" "$P1" -d postgres -c "CREATE ROLE velto LOGIN SUPERUSER PASSWORD '$PW'"
pg_psql "$D/primary" "$P1" -d postgres -c "CREATE DATABASE velto OWNER velto"
pg_psql "$D/primary" "$P1" -d velto -U velto -f "$SRC/schema/velto.sql" >/dev/null
pg_psql "$D/primary" "$P1" -d velto -U velto -f "$SRC/schema/demo.sql" >/dev/null
mkdir -p "$D/standby"
[ "$(id -u)" -eq 0 ] && chown postgres: "$D/standby"
pg_as_owner "$(pg_bindir)/pg_basebackup" -D "$D/standby/data" -h "$D/primary" -p "$P1" -U postgres -R -X stream -c fast
pg_as_owner tee -a "$D/standby/data/postgresql.auto.conf" >/dev/null <<CONF
port = $P2
unix_socket_directories = '$D/standby'
cluster_name = 'standby1'
CONF
pg_start_cluster "$D/standby"
# Synchronous from now on: a commit returns once the standby has it too.
pg_psql "$D/primary" "$P1" -d postgres -c "ALTER SYSTEM SET synchronous_standby_names = '*'"
pg_psql "$D/primary" "$P1" -d postgres -c "ALTER SYSTEM SET synchronous_commit = 'on'"
pg_psql "$D/primary" "$P1" -d postgres -c "SELECT pg_reload_conf()" >/dev/null
for i in $(seq 100); do
  s=$(pg_psql "$D/primary" "$P1" -d postgres -Atc "SELECT sync_state FROM pg_stat_replication")
  [ "$s" = sync ] && exit 0
  sleep 0.1
done
echo "the standby never became synchronous: '$s'" >&2
exit 1)sh");
    }

    bool StopPrimaryImmediate() { return Shell("pg_stop_cluster \"$D/primary\" immediate"); }

    // The standby becomes the primary. With no standby of its own left, it
    // must not wait for one, or every commit would hang.
    bool Promote()
    {
        return Shell(R"sh(set -e
pg_as_owner "$(pg_bindir)/pg_ctl" -D "$D/standby/data" -w -t 60 promote >/dev/null)sh");
    }
    bool RunAlone()
    {
        return Shell(R"sh(set -e
pg_psql "$D/standby" "$P2" -d postgres -c "ALTER SYSTEM SET synchronous_standby_names = ''"
pg_psql "$D/standby" "$P2" -d postgres -c "SELECT pg_reload_conf()" >/dev/null)sh");
    }

    // Both clusters, in order, as DBAddr and DBPort list them.
    PgParams Both() const
    {
        return PgParams{"127.0.0.1,127.0.0.1", std::to_string(primaryPort_) + "," + std::to_string(standbyPort_),
                        "velto", password_, "velto"};
    }
    PgParams Standby() const
    {
        return PgParams{"127.0.0.1", std::to_string(standbyPort_), "velto", password_, "velto"};
    }
    std::string ShellLog() const { return ReadWholeFile(dir_.file("shell.log")); }

private:
    bool Shell(const std::string& body)
    {
        const std::string script = dir_.file("step.sh");
        WriteWholeFile(script, "source \"$SRC/scripts/lib/pg.sh\"\n" + body + "\n");
        const std::string cmd = "D='" + dir_.path() + "' P1=" + std::to_string(primaryPort_) +
                                " P2=" + std::to_string(standbyPort_) + " PW='" + password_ + "' SRC='" +
                                VELTO_SOURCE_DIR + "' bash '" + script + "' >>'" + dir_.file("shell.log") + "' 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    TempDir dir_;
    int primaryPort_;
    int standbyPort_;
    std::string password_;
};

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(Failover, PromotedStandbyTakesOverWithNothingAcknowledgedLost)
{
    if (EnvOr("VELTO_TEST_PGBIN", "").empty())
        GTEST_SKIP() << "no VELTO_TEST_PGBIN (run scripts/test or dev-pg)";
    const Clock::time_point begin = Clock::now();
    ReplicatedPair pair;
    ASSERT_TRUE(pair.Create()) << pair.ShellLog();
    std::printf("clusters ready after %.1f s\n", Since(begin));

    ServerProcess server(pair.Both());
    ASSERT_TRUE(server.Start()) << server.Log();
    std::vector<OrderLoad::Party> publishers;
    publishers.push_back({server.Login(kTaxi2.login, kTaxi2.password), kTaxi2.id});
    publishers.push_back({server.Login(kTaxi3.login, kTaxi3.password), kTaxi3.id});
    auto taker = server.Login(kTaxi1.login, kTaxi1.password);
    ASSERT_TRUE(publishers[0].client && publishers[1].client && taker);
    OrderLoad load(std::move(publishers), {std::move(taker), kTaxi1.id}, 2);
    load.Start();

    std::this_thread::sleep_for(std::chrono::seconds(3));
    load.SetPhase(kOutage);
    const bool stopped = pair.StopPrimaryImmediate();
    // The operator notices and promotes after a while.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bool promoted = pair.Promote();
    const Clock::time_point promotedAt = Clock::now();
    load.SetPhase(kAfter);
    promoted = promoted && pair.RunAlone();
    while (Since(promotedAt) < 60 && (load.CountOk(1, kAfter) < 10 || load.CountOk(3, kAfter) < 5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    load.Stop();
    std::printf("load ended %.1f s after the promotion\n", Since(promotedAt));
    ASSERT_TRUE(stopped && promoted) << pair.ShellLog();

    EXPECT_TRUE(load.AllOpen()) << "the server dropped a connection";
    EXPECT_GT(load.CountOk(1, kBefore), 0);
    EXPECT_GT(load.CountOk(3, kBefore), 0);
    EXPECT_GE(load.CountOk(1, kAfter), 10) << "publications did not come back";
    EXPECT_GE(load.CountOk(3, kAfter), 5) << "acceptances did not come back";
    const std::vector<LoadReply> replies = load.Replies();
    // The first publication acknowledged once the standby was promoted.
    double firstPublication = -1;
    for (const LoadReply& r : replies)
        if (r.command == 1 && r.text == "Ok" && r.at > promotedAt &&
            (firstPublication < 0 || std::chrono::duration<double>(r.at - promotedAt).count() < firstPublication))
            firstPublication = std::chrono::duration<double>(r.at - promotedAt).count();
    EXPECT_GE(firstPublication, 0);
    // A generous bound: the figure itself goes to docs/reliability.md.
    EXPECT_LT(firstPublication, 30.0);
    std::map<std::string, int> texts;
    for (const LoadReply& r : replies) {
        EXPECT_NE(r.text, "<no reply>") << "command " << r.command << " in phase " << r.phase;
        if (r.phase != kBefore)
            ++texts[r.text];
    }
    std::printf("promotion to the first successful publication: %.2f s; replies %zu; after the stop:", firstPublication,
                replies.size());
    for (const auto& [text, count] : texts)
        std::printf(" [%s] x%d", text.c_str(), count);
    std::printf("\n");

    // Everything is checked on the new primary alone.
    const PgParams now = pair.Standby();
    ExpectAcknowledgedStored(now, replies);
    ExpectFailedNotStored(now, replies);
    // One order per publication: none stored twice, no two replies naming one order.
    EXPECT_TRUE(QueryFresh(now, R"(SELECT "Publisher", "StreetFrom" FROM velto_orders GROUP BY 1, 2 )"
                                R"(HAVING count(*) > 1)")
                    .empty());
    std::set<int> published;
    for (const LoadReply& r : replies)
        if (r.command == 1 && r.text == "Ok")
            EXPECT_TRUE(published.insert(r.orderId).second) << "order " << r.orderId << " acknowledged twice";
    const std::string log = server.Log();
    EXPECT_NE(log.find("ConnectDB: the primary is 127.0.0.1 port " + now.port), std::string::npos);
    if (HasFailure()) {
        // What the server said about the database, to tell which change went wrong.
        size_t at = 0;
        for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = log.substr(at, end - at);
            if (line.find("SQL") != std::string::npos || line.find("ConnectDB") != std::string::npos ||
                line.find("Command=3") != std::string::npos)
                std::printf("%s\n", line.c_str());
        }
    }
}

} // namespace
