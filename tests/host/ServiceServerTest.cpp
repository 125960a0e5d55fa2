// The real VeltoServer in service mode, with this test as its service manager.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ServiceTestProcess.h"
#include "TestDb.h"
#include "TestEnv.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server copied into a folder of its own, where its settings and log live.
struct TServiceRun {
    TempDir dir;
    TNotifyListener manager{dir.file("notify")};
    TChildProcess process;

    explicit TServiceRun(const std::string& ini)
    {
        std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir.file("VeltoServer"));
        WriteWholeFile(dir.file("VeltoServer.ini"), ini);
    }
    bool Start()
    {
        std::string exe = dir.file("VeltoServer");
        return manager.bound() &&
               process.Start(exe, {exe, "-service"}, dir.path(), {{"NOTIFY_SOCKET", dir.file("notify")}});
    }
    std::string Log() { return ReadWholeFile(dir.file(TodaysLogName("VeltoServer.log"))); }
    bool WaitForLog(const std::string& text, int seconds)
    {
        for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; usleep(100000))
            if (Log().find(text) != std::string::npos)
                return true;
        return false;
    }
};

// SIGTERM: stop pending, then stopped, the process ends with 0 and the log
// ends with the stop block. Returns how long the stop took.
Clock::duration StopAndCheck(TServiceRun& run)
{
    auto start = Clock::now();
    EXPECT_EQ(::kill(run.process.pid(), SIGTERM), 0);
    EXPECT_TRUE(run.manager.WaitFor("STOPPING=1", 15000));
    EXPECT_TRUE(run.manager.WaitFor("STATUS=Stopped", 15000));
    TChildResult r = run.process.Wait(20000);
    auto took = Clock::now() - start;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Stdout, "");

    std::string log = run.Log();
    size_t kill = log.find("PROGRAM: program exit/KillService");
    size_t end = log.find("PROGRAM: END", kill);
    EXPECT_NE(kill, std::string::npos) << log;
    EXPECT_NE(end, std::string::npos) << log;
    EXPECT_NE(log.find(std::string(66, '='), end), std::string::npos) << log;
    return took;
}

} // namespace

TEST(VeltoServerService, StopWhileTheDatabaseIsUnreachable)
{
    TServiceRun run("[MAIN]\nDBAddr=127.0.0.1\nDBPort=" + std::to_string(FreePort()) +
                    "\nDBName=none\nDBLogin=none\nServerPort=" + std::to_string(FreePort()) + "\nAdvancedLog=1\n");
    ASSERT_TRUE(run.Start());
    // Running is reported before the start-up, which now waits for the database.
    ASSERT_TRUE(run.manager.WaitFor("READY=1", 10000));
    ASSERT_TRUE(run.WaitForLog(std::string(66, '='), 5));
    usleep(500000);
    EXPECT_LT(StopAndCheck(run), std::chrono::seconds(11));
    EXPECT_EQ(run.Log().find("PROGRAM: starting..."), std::string::npos);
}

TEST(VeltoServerService, StartsServesAndStops)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster (scripts/test or scripts/dev-pg start)";
    TestDatabase db;
    db.LoadDemo();
    const PgParams& p = db.params();
    TServiceRun run("[MAIN]\nDBAddr=" + p.host + "\nDBPort=" + p.port + "\nDBName=" + p.dbname + "\nDBLogin=" +
                    p.user + "\nDBPassword=" + p.password + "\nServerPort=" + std::to_string(FreePort()) +
                    "\nAdvancedLog=1\n");
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.manager.WaitFor("READY=1", 10000));
    // The start-up pauses 10 s before its first database attempt.
    ASSERT_TRUE(run.WaitForLog("PROGRAM: starting... Version 1.1.0.3", 30)) << run.Log();
    StopAndCheck(run);
}
