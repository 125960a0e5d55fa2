// The real VeltoServer binary, copied into a folder of its own, started and stopped by signals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <pty.h>

#include "TestDb.h"
#include "TestEnv.h"

namespace {
using Clock = std::chrono::steady_clock;

// Starts the built VeltoServer as a child process, follows it through its log files or its
// terminal, and checks how it reacts to signals. ServerProcess owns the temporary folder and the
// child: a test gives it the ini text, calls Start, waits for a log text and then calls Stop. The
// terminal test forks by itself, because it needs a pseudo-terminal, but keeps the pid in the same
// object. Whichever way a test ends, the destructor kills and reaps a child that is still recorded
// in pid.
struct ServerProcess {
    TempDir dir;
    // -1 while there is no child. Whoever reaps the child sets it back, since the system may give
    // the number to another process.
    pid_t pid = -1;

    explicit ServerProcess(const std::string& ini)
    {
        std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir.file("VeltoServer"));
        WriteWholeFile(dir.file("VeltoServer.ini"), ini);
    }
    ~ServerProcess()
    {
        // The check is essential: kill with -1 would signal every process this user is allowed to
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void Start(const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        pid = ::fork();
        if (pid == 0) {
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            // No terminal for input or output, so what the server does is read from its log. The
            // error stream stays that of the test program.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            std::string exe = dir.file("VeltoServer");
            ::execl(exe.c_str(), exe.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    std::string Log() const { return LogIn(dir.path()); }
    std::string LogIn(const std::string& folder) const
    {
        // The underscore in the prefix keeps out the executable and VeltoServer.ini, which lie in
        // the same folder.
        std::string all;
        for (auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind("VeltoServer_", 0) == 0)
                all += ReadWholeFile(e.path());
        return all;
    }
    // Waits until the log holds the text; the seconds it took, or -1.
    double WaitFor(const std::string& text, double limit, const std::string& logFolder = "")
    {
        // A steady clock, because a test compares the result with limits and a change of the
        // system time must not disturb it.
        auto start = Clock::now();
        while (std::chrono::duration<double>(Clock::now() - start).count() < limit) {
            if (LogIn(logFolder.empty() ? dir.path() : logFolder).find(text) != std::string::npos)
                return std::chrono::duration<double>(Clock::now() - start).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    // Exit code after SIGTERM, or -1 when it did not end in time.
    int Stop(double limit)
    {
        ::kill(pid, SIGTERM);
        auto start = Clock::now();
        // WNOHANG lets the loop watch the time; a plain waitpid would hang on a server that
        // ignores the signal.
        while (std::chrono::duration<double>(Clock::now() - start).count() < limit) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // A server killed by SIGTERM instead of ending in order gives 128 + 15 = 143, so
                // it cannot pass for a clean exit with 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // pid stays set here, so the destructor still ends the process.
        return -1;
    }
};

} // namespace

TEST(ServerProcess, WithoutDatabaseRetriesEveryTenSecondsAndStopsOnSigterm)
{
    ServerProcess p("[MAIN]\nDBAddr=127.0.0.1\nDBPort=" + std::to_string(FreeLocalPort()) +
                    "\nDBName=none\nDBLogin=none\nServerPort=" + std::to_string(FreeLocalPort()) + "\nAdvancedLog=1\n");
    p.Start();
    double first = p.WaitFor("PROGRAM: Can't connect to db. Attempt Num=1\r\n", 20);
    // The first failure is reported after the ten seconds of waiting, not at once. 9 to 13 leaves
    // room for the start-up and the polling; the -1 of a timeout fails here too.
    EXPECT_GE(first, 9.0);
    EXPECT_LE(first, 13.0);
    EXPECT_EQ(p.Stop(12), 0);
    std::string log = p.Log();
    EXPECT_NE(log.find("PROGRAM: test atof=33.111100\r\n"), std::string::npos);
    EXPECT_NE(log.find("PROGRAM: set close event/WM_CLOSE"), std::string::npos);
    EXPECT_NE(log.find("PROGRAM: Initialization error class/WinMain"), std::string::npos);
    EXPECT_NE(log.find("PROGRAM: END\r\n"), std::string::npos);
    // The stop has to break into the wait for the second attempt, not sit it out.
    EXPECT_EQ(log.find("Attempt Num=2"), std::string::npos);
}

TEST(ServerProcess, StartsOnTheDatabaseAndStopsWithTheStopBlock)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster";
    TestDatabase db;
    db.LoadDemo();
    // A database left at the first schema version: the server runs on it and says so.
    const std::string pending = db.Scalar("SELECT count(*) FROM velto_db_version WHERE \"DBVersion\" <> '1'");
    // Must follow the count above, which would otherwise be 0. Only the version rows go; the
    // tables keep their present form, so the server can work with them.
    db.Exec("DELETE FROM velto_db_version WHERE \"DBVersion\" <> '1'");
    const std::string behind = "DB: schema version 1, " + pending + " updates pending: run velto-dbupdate\r\n";
    const PgParams& pg = db.params();
    ServerProcess p("[MAIN]\nDBAddr=" + pg.host + "\nDBPort=" + pg.port + "\nDBName=" + pg.dbname +
                    "\nDBLogin=" + pg.user + "\nDBPassword=" + pg.password +
                    "\nServerPort=" + std::to_string(FreeLocalPort()) + "\nAdvancedLog=1\nlocale=C.UTF-8\n");
    p.Start();
    ASSERT_GT(p.WaitFor("PROGRAM: starting... Version 1.1.0.3\r\n", 30), 0) << p.Log();
    EXPECT_EQ(p.Stop(10), 0);
    std::string log = p.Log();
    const char* order[] = {"==================================================================\r\n",
                           "PROGRAM: set locale LC_ALL success C.UTF-8\r\n",
                           "PROGRAM: set locale LC_NUMERIC success C\r\n",
                           "PROGRAM: Connect to database success\r\n",
                           behind.c_str(),
                           "LOAD: Command_Init\r\n",
                           "PROGRAM: starting... Version 1.1.0.3\r\n",
                           "PROGRAM: exit /WinMain\r\n",
                           " PROGRAM: set shutdown event/Destroy application\r\n",
                           "PROGRAM: END\r\n"};
    size_t pos = 0;
    for (const char* line : order) {
        // Each search starts where the last line was found, so a line that appears only earlier
        // counts as missing. After a miss pos stays, and the remaining lines are still checked.
        size_t at = log.find(line, pos);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (at != std::string::npos)
            pos = at;
    }
    EXPECT_EQ(log.find("SQLQuery result Error"), std::string::npos) << log;
}

// The packaged service's folders: settings from VELTO_CONFIG_DIR, the log in
// VELTO_LOG_DIR, nothing beside the executable (which a package keeps in /usr).
TEST(ServerProcess, HomeFoldersFromTheEnvironment)
{
    // Both ini files share these lines and differ only in the locale: C beside the executable,
    // C.UTF-8 in etc. The locale in the log thus tells which file was read.
    const std::string db = "DBAddr=127.0.0.1\nDBPort=" + std::to_string(FreeLocalPort()) +
                           "\nDBName=none\nDBLogin=none\nServerPort=" + std::to_string(FreeLocalPort()) + "\n";
    ServerProcess p("[MAIN]\n" + db + "locale=C\n");
    for (const char* sub : {"etc", "log", "state"})
        std::filesystem::create_directory(p.dir.file(sub));
    WriteWholeFile(p.dir.file("etc/VeltoServer.ini"), "[MAIN]\n" + db + "locale=C.UTF-8\n");
    p.Start({{"VELTO_CONFIG_DIR", p.dir.file("etc")},
             {"VELTO_LOG_DIR", p.dir.file("log") + "/"},
             {"VELTO_STATE_DIR", p.dir.file("state")}});
    ASSERT_GT(p.WaitFor("PROGRAM: set locale LC_ALL success C.UTF-8\r\n", 10, p.dir.file("log")), 0)
        << p.LogIn(p.dir.file("log"));
    EXPECT_EQ(p.Stop(12), 0);
    // No log file may appear beside the executable.
    EXPECT_EQ(p.Log(), "");
    EXPECT_NE(p.LogIn(p.dir.file("log")).find("PROGRAM: END\r\n"), std::string::npos);
}

namespace {
// Reads the terminal's output until it holds part (true) or the time is up.
bool ReadUntil(int fd, std::string& seen, const std::string& part, double seconds)
{
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    // seen keeps its text between calls, so a part already in it counts at once without reading.
    // Callers who want new output must empty it first.
    while (seen.find(part) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the time check, which ends the loop.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // Once the child has closed its side of the terminal, read on Linux fails instead of
        // returning 0; both end the wait.
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}
} // namespace

// On a terminal the status line repaints every second, but never over the
// close question: it stays readable until answered, and "n" keeps serving.
TEST(ServerProcess, TheCloseQuestionStaysReadableOnATerminal)
{
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test cluster";
    TestDatabase db;
    db.LoadDemo();
    const PgParams& pg = db.params();
    ServerProcess p("[MAIN]\nDBAddr=" + pg.host + "\nDBPort=" + pg.port + "\nDBName=" + pg.dbname +
                    "\nDBLogin=" + pg.user + "\nDBPassword=" + pg.password +
                    "\nServerPort=" + std::to_string(FreeLocalPort()) + "\nAdvancedLog=1\nlocale=C.UTF-8\n");
    int master = -1;
    // The child gets the new terminal as its input, output and error stream, and master is the
    // test's end of it.
    p.pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(p.pid, 0);
    // Empty display names keep the server on the terminal even when the tests run on a desktop.
    if (p.pid == 0) {
        ::setenv("DISPLAY", "", 1);
        ::setenv("WAYLAND_DISPLAY", "", 1);
        std::string exe = p.dir.file("VeltoServer");
        ::execl(exe.c_str(), exe.c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string seen;
    // The status line has been painted, so the server is serving before the question is asked.
    ASSERT_TRUE(ReadUntil(master, seen, "Connections:0", 30)) << seen << p.Log();

    const std::string question = "Close the program? (y/N) ";
    ::kill(p.pid, SIGINT);
    ASSERT_TRUE(ReadUntil(master, seen, question, 5)) << seen;
    // Three repaint periods: nothing is written over the question.
    seen.erase(0, seen.find(question) + question.size());
    // A timeout is the good outcome, so the result is not checked. A repaint begins with "\r",
    // would end the wait early and leave its text in seen.
    ReadUntil(master, seen, "\r", 3.0);
    EXPECT_EQ(seen, "");

    ASSERT_EQ(::write(master, "n\n", 2), 2);
    EXPECT_TRUE(ReadUntil(master, seen, "\rTamrix FARVO Velto Server", 3)) << seen;
    // Otherwise the next searches would also look through the old output.
    seen.clear();
    ::kill(p.pid, SIGINT);
    ASSERT_TRUE(ReadUntil(master, seen, question, 5)) << seen;
    ASSERT_EQ(::write(master, "y\n", 2), 2);
    // -1 does not count as a normal exit for WIFEXITED, so the last check also fails when the
    // process never ended.
    int status = -1;
    // Stop would send SIGTERM and hide whether the answer "y" alone ends the server, so the wait
    // is written out here.
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        if (::waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(p.pid, -1) << "still running after y";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(master);
    EXPECT_NE(p.Log().find("PROGRAM: set close event/WM_CLOSE"), std::string::npos) << p.Log();
}
