// The real VeltoServer in service mode, with this test as its service manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ServiceTestProcess.h"
#include "TestDb.h"
#include "TestEnv.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server copied into a folder of its own, where its settings and log live.
struct TServiceRun {
    // Declared first, because the path of the manager's socket is built from it, and so destroyed
    // last, after the process and the listener that use the folder.
    TempDir dir;
    TNotifyListener manager{dir.file("notify")};
    TChildProcess process;
    TChildResult result; // when stopped: standard error (the journal's lines) in Output

    // Binary and settings are both in place before Start, since the server is run from this folder
    // and finds VeltoServer.ini there.
    explicit TServiceRun(const std::string& ini)
    {
        std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir.file("VeltoServer"));
        WriteWholeFile(dir.file("VeltoServer.ini"), ini);
    }
    // Takes the environment by value so that the socket path can be added to the caller's entries.
    // When the listener has no socket the process is not started at all, and the caller sees
    // false.
    bool Start(TEnvList env = {})
    {
        std::string exe = dir.file("VeltoServer");
        env.emplace_back("NOTIFY_SOCKET", dir.file("notify"));
        return manager.bound() && process.Start(exe, {exe, "-service"}, dir.path(), env);
    }
    std::string Log() { return ReadWholeFile(dir.file(TodaysLogName("VeltoServer.log"))); }
    // Reads the whole log again every 100 ms until the text turns up or the time is over. The text
    // may stand anywhere in the log, also in lines written before the call.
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
    // The clock runs until the process has ended, not just until it reports that it stopped.
    auto start = Clock::now();
    EXPECT_EQ(::kill(run.process.pid(), SIGTERM), 0);
    EXPECT_TRUE(run.manager.WaitFor("STOPPING=1", 15000));
    EXPECT_TRUE(run.manager.WaitFor("STATUS=Stopped", 15000));
    TChildResult r = run.process.Wait(20000);
    auto took = Clock::now() - start;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // In service mode the server's lines go to standard error and to its log; standard output
    // stays empty.
    EXPECT_EQ(r.Stdout, "");
    // Kept for the caller, which can look through the journal lines only after the process has
    // ended.
    run.result = r;

    // Read after the process has ended, so the last lines of the stop are in it.
    std::string log = run.Log();
    // Each search starts where the one before it matched, which checks the order as well. A text
    // that is missing gives npos, and a search from npos fails too. The rule of 66 signs is also
    // written at the start-up, so only one after the END line counts.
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
    // The database port comes from FreePort and the test starts nothing on it. DBFirstDelay is not
    // set, so the pause before the first attempt applies as well.
    TServiceRun run("[MAIN]\nDBAddr=127.0.0.1\nDBPort=" + std::to_string(FreePort()) +
                    "\nDBName=none\nDBLogin=none\nServerPort=" + std::to_string(FreePort()) + "\nAdvancedLog=1\n");
    ASSERT_TRUE(run.Start());
    // Not ready while the start-up waits for the database.
    ASSERT_TRUE(run.manager.WaitFor("STATUS=Waiting for the database", 10000));
    // The opening rule in the log shows that logging is up; the half second after it lets the
    // start-up settle into its wait before the stop arrives.
    ASSERT_TRUE(run.WaitForLog(std::string(66, '='), 5));
    usleep(500000);
    // Eleven seconds leave room for one full pause of 10 s and a second for the stop itself.
    EXPECT_LT(StopAndCheck(run), std::chrono::seconds(11));
    // The start-up was cut short, so it must not have written its last line.
    EXPECT_EQ(run.Log().find("PROGRAM: starting..."), std::string::npos);
}

TEST(VeltoServerService, StartsServesAndStops)
{
    // GTEST_SKIP leaves the test at once, so it has to come before the database is created.
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster (scripts/test or scripts/dev-pg start)";
    // Declared before the run and therefore destroyed after it: the server and its connections are
    // gone before the database object is.
    TestDatabase db;
    db.LoadDemo();
    const PgParams& p = db.params();
    TServiceRun run("[MAIN]\nDBAddr=" + p.host + "\nDBPort=" + p.port + "\nDBName=" + p.dbname + "\nDBLogin=" + p.user +
                    "\nDBPassword=" + p.password + "\nServerPort=" + std::to_string(FreePort()) + "\nAdvancedLog=1\n");
    // These settings leave DBFirstDelay out, unlike those from IniFor, so the waits below must be
    // longer than the pause.
    ASSERT_TRUE(run.Start());
    // The start-up pauses 10 s before its first database attempt; ready comes after it.
    ASSERT_TRUE(run.manager.WaitFor("READY=1", 30000));
    ASSERT_TRUE(run.WaitForLog("PROGRAM: starting... Version 1.1.0.3", 30)) << run.Log();
    StopAndCheck(run);
}

namespace {

// Settings for the test database, with the password given and the lines added.
std::string IniFor(const PgParams& p, const std::string& password, const std::string& more)
{
    // DBFirstDelay=0 drops the pause before the first attempt, which is why the tests using this
    // can wait 10 s or less for a result. The added lines come last and still belong to [MAIN];
    // each must bring its own line end, as "DBPasswordCredential=velto-db\n" does.
    return "[MAIN]\nDBAddr=" + p.host + "\nDBPort=" + p.port + "\nDBName=" + p.dbname + "\nDBLogin=" + p.user +
           "\nDBPassword=" + password + "\nServerPort=" + std::to_string(FreePort()) +
           "\nAdvancedLog=1\nDBFirstDelay=0\n" + more;
}

// Tells whether something listens on the port of the loopback address. The kernel completes the
// connection, so true means a listening socket, not that the server has answered anything.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Reads back the port that IniFor picked, since the settings text is the one place that holds it.
// 11 is the length of "ServerPort=", and atoi stops at the line end: "ServerPort=5000\n" gives
// 5000. The key must be in the text.
int PortOf(const std::string& ini)
{
    const size_t at = ini.find("ServerPort=");
    return std::atoi(ini.c_str() + at + 11);
}

// Every line of standard error carries a priority prefix for the journal.
void ExpectJournalLines(const std::string& err)
{
    // from always points behind the last line end found. After the loop it equals the size only if
    // the text ends with a line end; an empty text passes.
    size_t from = 0;
    for (size_t end; (end = err.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = err.substr(from, end - from);
        EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 || line.rfind("<6>", 0) == 0) << line;
    }
    EXPECT_EQ(from, err.size()) << "a line without its end: " << err.substr(from);
}

// One message can hold several lines, so a separator line shows where each ends in the failure
// output.
std::string Joined(const std::vector<std::string>& messages)
{
    std::string all;
    for (const std::string& m : messages)
        all += m + "\n--\n";
    return all;
}

} // namespace

TEST(VeltoServerService, TheJournalAndTheStatusTellAStartUpWithAWrongPassword)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster (scripts/test or scripts/dev-pg start)";
    TestDatabase db;
    db.LoadDemo();
    // Differs from the real password for certain, and is long enough to be searched for as a whole
    // in the messages and the journal below.
    const std::string wrong = "wrong-" + db.params().password;
    TServiceRun run(IniFor(db.params(), wrong, ""));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.manager.WaitFor("attempt 1 failed", 10000)) << Joined(run.manager.messages);
    // The message that ended the wait is expected to be the last one received.
    const std::string status = run.manager.messages.back();
    EXPECT_NE(status.find("STATUS=Waiting for the database: attempt 1 failed: "), std::string::npos) << status;
    EXPECT_NE(status.find("password authentication failed"), std::string::npos) << status;
    // In a notify message a line end starts the next assignment, so an error text of several lines
    // would be cut off in the status.
    EXPECT_EQ(status.find('\n', status.find("STATUS=")), std::string::npos) << "one line: " << status;
    StopAndCheck(run);
    // Checked after the stop, so that the messages of the whole run are covered: a server that
    // never reached its database must not have reported ready at any time.
    for (const std::string& m : run.manager.messages) {
        EXPECT_EQ(m.find("READY=1"), std::string::npos) << m;
        EXPECT_EQ(m.find(wrong), std::string::npos) << m;
    }
    const std::string& journal = run.result.Output;
    ExpectJournalLines(journal);
    EXPECT_EQ(journal.find(wrong), std::string::npos);
    // An empty result means that all the parts were found in this order. The errors of the
    // database carry <3> and the ordinary progress lines <6>, so the prefixes are checked together
    // with the texts.
    EXPECT_EQ(MissingInOrder(journal, 0,
                             {"<6>" + std::string(66, '='), "<6>PROGRAM: set locale LC_ALL",
                              "<3>PROGRAM: database " + db.params().host + ":" + db.params().port + ": ",
                              "password authentication failed", "<3>PROGRAM: Can't connect to db. Attempt Num=1\n",
                              "<6>PROGRAM: END\n"}),
              "")
        << journal;
}

TEST(VeltoServerService, ReadyOnceServingAndTheJournalTellsTheStartUp)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster (scripts/test or scripts/dev-pg start)";
    TestDatabase db;
    db.LoadDemo();
    const std::string ini = IniFor(db.params(), db.params().password, "");
    TServiceRun run(ini);
    // Taken before the start so that the limit of 5 s below covers the whole start-up. A server
    // that ignored DBFirstDelay=0 and paused 10 s would miss it.
    auto start = Clock::now();
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.manager.WaitFor("READY=1", 10000)) << Joined(run.manager.messages) << run.Log();
    // Ready means served: the port takes a connection the moment it is said.
    EXPECT_TRUE(Accepts(PortOf(ini)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(run.manager.WaitFor("STATUS=Serving, 0 logged-in clients", 5000)) << Joined(run.manager.messages);
    StopAndCheck(run);
    const std::string& journal = run.result.Output;
    ExpectJournalLines(journal);
    EXPECT_EQ(MissingInOrder(journal, 0,
                             {"<6>" + std::string(66, '=') + "\n", "<6>PROGRAM: Connect to database success\n",
                              "<6>LOAD: Command_Init\n", "<6>PROGRAM: starting... Version ", "<6>PROGRAM: END\n"}),
              "")
        << journal;
    // The password in use here is the right one; it must not show up in the journal of a
    // successful start either.
    EXPECT_EQ(journal.find(db.params().password), std::string::npos);
}

// Stops the shared cluster for a while: registered again as a test that runs alone.
TEST(VeltoServerService, TheStatusAndTheJournalTellADatabaseOutage)
{
    // Without the variable the test is skipped, so an ordinary run of all tests does not take the
    // cluster away from the others.
    if (!std::getenv("VELTO_TEST_SERVICE_OUTAGE"))
        GTEST_SKIP() << "runs as host_service_outage_tests, alone";
    if (!TestDbAvailable() || !ClusterControlAvailable())
        GTEST_SKIP() << "no test cluster with VELTO_TEST_PGBIN / VELTO_TEST_PGDIR";
    TestDatabase db;
    db.LoadDemo();
    TServiceRun run(IniFor(db.params(), db.params().password, ""));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.manager.WaitFor("STATUS=Serving", 10000)) << Joined(run.manager.messages) << run.Log();
    // The result is only kept here. Neither it nor the status check may leave the test before
    // StartCluster has run, or the shared cluster would stay down; the ASSERT comes after that.
    const bool stopped = StopClusterImmediate();
    EXPECT_TRUE(run.manager.WaitFor("STATUS=Database down since ", 20000)) << Joined(run.manager.messages);
    const bool started = StartCluster();
    ASSERT_TRUE(stopped && started) << "pg_ctl failed";
    // The same server process must find its way back without a restart.
    EXPECT_TRUE(run.manager.WaitFor("STATUS=Serving", 30000)) << Joined(run.manager.messages);
    StopAndCheck(run);
    const std::string& journal = run.result.Output;
    ExpectJournalLines(journal);
    EXPECT_EQ(MissingInOrder(journal, 0,
                             {"<6>PROGRAM: starting... Version ", "<3>PROGRAM: the database is lost; reconnecting\n",
                              "<6>PROGRAM: the database is back after ", "<6>PROGRAM: END\n"}),
              "")
        << journal;
    // The connection's own error lines reach the journal as errors.
    EXPECT_NE(journal.find("<3>[sock:00000000][id:00000000]ERR: "), std::string::npos) << journal;
}

TEST(VeltoServerService, ThePasswordFromACredentialOrLibpqsPasswordFile)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster (scripts/test or scripts/dev-pg start)";
    TestDatabase db;
    db.LoadDemo();
    const PgParams& p = db.params();
    TempDir secrets;
    // One credential file ends with a line end and the other does not; both must give the same
    // password.
    WriteWholeFile(secrets.file("dbpassword"), p.password + "\n");
    WriteWholeFile(secrets.file("velto-db"), p.password);
    // libpq reads its password file only when nobody else may.
    const std::string pgpass = secrets.file("pgpass");
    WriteWholeFile(pgpass, p.host + ":" + p.port + ":" + p.dbname + ":" + p.user + ":" + p.password + "\n");
    // The mode is set after the file has been written, so it does not depend on the umask of the
    // test run.
    ASSERT_EQ(::chmod(pgpass.c_str(), 0600), 0);
    TempDir empty;

    // Each row pairs settings with an environment. The rows cover the order of the sources: a
    // credential the settings name comes before their password, and libpq's own file is used when
    // there is neither. A named credential that is missing makes the attempt fail.
    struct Case {
        const char* what;
        std::string password, more;
        TEnvList env;
        bool serves;
    } cases[] = {
        {"the credential dbpassword when the settings hold none",
         "",
         "",
         {{"CREDENTIALS_DIRECTORY", secrets.path()}},
         true},
        {"a credential the settings name wins over their password",
         "wrong",
         "DBPasswordCredential=velto-db\n",
         {{"CREDENTIALS_DIRECTORY", secrets.path()}},
         true},
        {"libpq's password file when nothing else gives one", "", "", {{"PGPASSFILE", pgpass}}, true},
        {"a named credential that is not there",
         "",
         "DBPasswordCredential=velto-db\n",
         {{"CREDENTIALS_DIRECTORY", empty.path()}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets its own folder, port and log, so nothing of one start can satisfy the
        // checks of the next.
        TServiceRun run(IniFor(p, c.password, c.more));
        ASSERT_TRUE(run.Start(c.env));
        EXPECT_TRUE(run.manager.WaitFor(c.serves ? "READY=1" : "attempt 1 failed", 10000))
            << Joined(run.manager.messages) << run.Log();
        // The failing row is stopped in the same way: a server still waiting for its database must
        // also end with 0.
        StopAndCheck(run);
        const std::string& journal = run.result.Output;
        // Holds for every row, whichever source the password came from.
        EXPECT_EQ(journal.find(p.password), std::string::npos);
        // The error must name the full path that was tried, so that a wrong folder or name can be
        // told from the journal.
        if (!c.serves)
            EXPECT_NE(journal.find("<3>PROGRAM: DBPasswordCredential: " + empty.path() + "/velto-db: "),
                      std::string::npos)
                << journal;
    }
}
