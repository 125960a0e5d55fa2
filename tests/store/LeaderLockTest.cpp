// The lead's lock on a real database: one holder per exchange name, others
// told so, names apart never in each other's way, and a session the database
// ends is seen as the lead lost at the next check.
#include <gtest/gtest.h>

#include "TestDb.h"
#include "store/LeaderLock.h"

namespace {

LeaderLockTarget TargetOf(const PgParams& db, const std::string& exchange)
{
    return {db.host, db.port, db.user, db.password, db.dbname, exchange};
}

TEST(LeaderLock, OneHolderPerExchangeName)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test database (run scripts/test or dev-pg)";
    TestDatabase db;
    std::string why;
    TLeaderLock first, second, other;
    ASSERT_EQ(first.TryTake(TargetOf(db.params(), "north"), why), 1) << why;
    EXPECT_EQ(first.TryTake(TargetOf(db.params(), "north"), why), 1) << "held already";
    EXPECT_EQ(second.TryTake(TargetOf(db.params(), "north"), why), 0);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(other.TryTake(TargetOf(db.params(), "south"), why), 1) << "another exchange is not in the way";
    EXPECT_EQ(first.Check(why), 0) << why;
    first.Release();
    EXPECT_EQ(second.TryTake(TargetOf(db.params(), "north"), why), 1) << why;
    EXPECT_EQ(second.Check(why), 0) << why;
}

TEST(LeaderLock, EndedSessionIsALostLead)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test database (run scripts/test or dev-pg)";
    TestDatabase db;
    std::string why;
    TLeaderLock lock;
    ASSERT_EQ(lock.TryTake(TargetOf(db.params(), "velto"), why), 1) << why;
    db.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
            "WHERE application_name = 'VeltoServer lead' AND datname = current_database()");
    EXPECT_EQ(lock.Check(why), -1);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(lock.Held());
    // The next attempt connects afresh and takes it again.
    EXPECT_EQ(lock.TryTake(TargetOf(db.params(), "velto"), why), 1) << why;
}

TEST(LeaderLock, UnreachableDatabaseAndKeys)
{
    std::string why;
    TLeaderLock lock;
    EXPECT_EQ(lock.TryTake({"127.0.0.1", "1", "u", "p", "d", "velto"}, why), -1);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(lock.TryTake({"a b", "5432", "u", "p", "d", "velto"}, why), -1) << "a blank in a host is refused";
    // Stable across builds and machines: servers of one exchange must agree.
    EXPECT_EQ(LeaderLockKey("velto"), LeaderLockKey("velto"));
    EXPECT_NE(LeaderLockKey("velto"), LeaderLockKey("velto2"));
    EXPECT_EQ(TakeoverDelayMs(LeaderLockTiming{}), 1500);
}

} // namespace
