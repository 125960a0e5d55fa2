// The database stops (immediate mode) under a steady load of publications and
// acceptances and comes back: the server keeps its connections, answers at
// once with failure texts meanwhile, reconnects, and loses nothing it
// acknowledged. Stops the shared test cluster, so it runs alone.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "ExchangeServer.h"
#include "FaultSupport.h"
#include "LoadSupport.h"

namespace {

enum Phase { kBefore = 0, kOutage = 1, kAfter = 2 };

TEST(DatabaseOutage, LoadRidesThroughAnImmediateStopAndStart)
{
    REQUIRE_TEST_DB();
    if (!ClusterControlAvailable())
        GTEST_SKIP() << "no VELTO_TEST_PGBIN / VELTO_TEST_PGDIR";
    ExchangeServer ex;
    ex.Start();
    const PgParams params = ex.db().params();

    std::unique_ptr<OrderLoad> load = StartDemoLoad(ex);

    std::this_thread::sleep_for(std::chrono::seconds(3));
    bool stopped = StopClusterImmediate();
    load->SetPhase(kOutage);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    load->SetPhase(kAfter);
    bool started = StartCluster();
    // Enough work after the restart to show that the server is back.
    for (int i = 0; i < 200 && (load->CountOk(1, kAfter) < 10 || load->CountOk(3, kAfter) < 5); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    load->Stop();
    ASSERT_TRUE(stopped && started) << "pg_ctl failed";

    EXPECT_TRUE(load->AllOpen()) << "the server dropped a connection";
    const std::vector<LoadReply> replies = load->Replies();
    std::map<std::string, int> outageTexts;
    double slowest = 0;
    for (const LoadReply& r : replies) {
        EXPECT_NE(r.text, "<no reply>") << "command " << r.command << " in phase " << r.phase;
        slowest = std::max(slowest, r.seconds);
        if (r.phase == kOutage)
            ++outageTexts[r.text];
    }
    // The outage costs each command at most a few seconds, never minutes.
    EXPECT_LT(slowest, 5.0);
    for (const auto& [text, count] : outageTexts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(text == kPublicationNotStored || text == kAcceptanceNotStored) << count;
    }
    EXPECT_GT(outageTexts[kPublicationNotStored], 0) << "no publication met the outage";
    EXPECT_GT(outageTexts[kAcceptanceNotStored], 0) << "no acceptance met the outage";
    EXPECT_GT(load->CountOk(1, kBefore), 0);
    EXPECT_GE(load->CountOk(1, kAfter), 10) << "publications did not come back";
    EXPECT_GE(load->CountOk(3, kAfter), 5) << "acceptances did not come back";
    std::printf("replies: %zu, slowest %.2f s, during the outage:", replies.size(), slowest);
    for (const auto& [text, count] : outageTexts)
        std::printf(" [%s] x%d", text.c_str(), count);
    std::printf("\n");

    ExpectAcknowledgedStored(params, replies);
}

TEST(DatabaseOutage, WithGroupCommitNothingAcknowledgedIsLostInACrash)
{
    REQUIRE_TEST_DB();
    if (!ClusterControlAvailable())
        GTEST_SKIP() << "no VELTO_TEST_PGBIN / VELTO_TEST_PGDIR";
    ExchangeServer ex;
    const PgParams params = ex.db().params();
    // Left alone, the WAL writer puts a commit on disk within 200 ms; here it
    // waits 10 s, so that only the server's own flush counts.
    QueryFresh(params, "ALTER SYSTEM SET wal_writer_delay = '10s'");
    QueryFresh(params, "SELECT pg_reload_conf()");
    ex.connection().SetGroupCommit(true);
    ex.Start();

    std::unique_ptr<OrderLoad> load = StartDemoLoad(ex);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const bool stopped = StopClusterImmediate();
    load->SetPhase(kOutage);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool started = StartCluster();
    QueryFresh(params, "ALTER SYSTEM RESET wal_writer_delay");
    QueryFresh(params, "SELECT pg_reload_conf()");
    load->SetPhase(kAfter);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    load->Stop();
    ASSERT_TRUE(stopped && started) << "pg_ctl failed";

    EXPECT_GT(load->CountOk(1, kBefore), 0);
    // The server keeps its connections, or closes them all because commits
    // it had not flushed may have gone with the crash.
    if (!load->AllOpen()) {
        EXPECT_NE(ex.Log().find("the database restarted before the last commits were on disk"), std::string::npos);
    }
    std::printf("connections %s\n", load->AllOpen() ? "kept" : "closed");
    ExpectAcknowledgedStored(params, load->Replies());
}

} // namespace
