// The real VeltoServer meeting a fault (a SIGSEGV sent to it): in service mode
// and in windowed mode with its window (offscreen), where the dialog answers.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include "ServiceTestProcess.h"
#include "TestEnv.h"

namespace {

// Starts the built VeltoServer in a temporary folder, sends it SIGSEGV and judges the outcome by
// how the process ended, what the crash log holds and which dump files lie in the folder. TServer
// prepares the folder and its settings and holds the child process; each test then chooses the
// arguments and environment that select service mode, the dialog or the terminal. The tests wait
// for the "test atof=" log line before they send the signal, so the fault meets a server that is
// already running its start-up.
int CountFiles(const std::string& folder, const std::regex& pattern)
{
    int count = 0;
    for (auto& e : std::filesystem::directory_iterator(folder))
        count += std::regex_match(e.path().filename().string(), pattern) ? 1 : 0;
    return count;
}

// Both programs must be executable at these paths. The tests expect one dump when they are and
// none when they are not, so they hold on either kind of machine.
bool HaveGdb() { return ::access("/usr/bin/gdb", X_OK) == 0 && ::access("/usr/bin/gcore", X_OK) == 0; }

// Members are destroyed in reverse order, so the child process object goes before the folder
// object it works in.
struct TServer {
    TempDir dir;
    TChildProcess process;
    // extraIni goes after the lines of [MAIN], so a bare "NETEXCEPT=1\n" becomes a key of that
    // section.
    explicit TServer(const std::string& extraIni = "", bool withWindowModule = true)
    {
        std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir.file("VeltoServer"));
        // The window module is found beside the executable, as in the build tree.
        const std::string module = std::string(VELTO_BINARY_DIR) + "/bin/libvelto-server-window.so";
        // copy_file throws when its source is missing, so a build without the window module has to
        // skip the copy.
        if (withWindowModule && std::filesystem::exists(module))
            std::filesystem::copy_file(module, dir.file("libvelto-server-window.so"));
        // The database never answers: the server stays in its start-up.
        WriteWholeFile(dir.file("VeltoServer.ini"), "[MAIN]\nDBPort=" + std::to_string(FreePort()) +
                                                        "\nServerPort=" + std::to_string(FreePort()) + "\n" + extraIni);
    }
    bool WaitForLog(const std::string& text)
    {
        // A hundred looks 0.1 s apart, about ten seconds in all. The whole file is read again each
        // time, so a line only half written at one look is found at the next.
        for (int i = 0; i < 100; ++i, usleep(100000))
            if (ReadWholeFile(dir.file(TodaysLogName("VeltoServer.log"))).find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string CrashLog() { return ReadWholeFile(dir.file(TodaysLogName("crash.log"))); }
};

// Matched against the whole file name: VeltoServer20260110_10-00-00.DMP counts, the same name with
// anything after .DMP does not.
const std::regex kDatedDump("VeltoServer[0-9]{8}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.DMP");
// For example "10.01.2026 10:00:00", then 44 equals signs with no space before them and a CRLF.
const std::regex kHeader("^[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9:]{8}={44}\r\n");

} // namespace

TEST(VeltoServerCrash, ServiceModeWritesTheReportAndEnds)
{
    TServer server;
    // Listens before the server starts, so that no early status message is lost.
    TNotifyListener manager(server.dir.file("notify"));
    std::string exe = server.dir.file("VeltoServer");
    // A display is named here too, which shows that -service decides the mode even then.
    ASSERT_TRUE(server.process.Start(exe, {exe, "-service"}, server.dir.path(),
                                     {{"NOTIFY_SOCKET", server.dir.file("notify")}, {"DISPLAY", ":0"}}));
    // Not ready: the database never answers, and the start-up waits for it.
    ASSERT_TRUE(manager.WaitFor("STATUS=Waiting for the database", 10000));
    ASSERT_TRUE(server.WaitForLog("PROGRAM: test atof="));
    ::kill(server.process.pid(), SIGSEGV);
    TChildResult r = server.process.Wait(120000);
    // 128 + 11 = 139 on Linux: the process ended by an exit of its own after the report. Death by
    // the signal itself would show in Signal, as in the "debug" case below.
    EXPECT_EQ(r.ExitCode, 128 + SIGSEGV) << r.Output;
    std::string log = server.CrashLog();
    EXPECT_TRUE(std::regex_search(log, kHeader)) << log;
    EXPECT_NE(log.find(" 0033:"), std::string::npos) << log;
    EXPECT_EQ(CountFiles(server.dir.path(), kDatedDump), HaveGdb() ? 1 : 0);
}

TEST(VeltoServerCrash, WindowedModeAsksTheOperator)
{
    if (!VELTO_TEST_GUI)
        GTEST_SKIP() << "built without the status window";
    // "close" ends with exit code 139 and no signal; "debug" lets the signal kill the process, so
    // there is no exit code (-1) and Signal holds SIGSEGV.
    struct Case {
        const char* press;
        int exitCode, signal;
    } cases[] = {{"close", 128 + SIGSEGV, 0}, {"debug", -1, SIGSEGV}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        TServer server;
        std::string exe = server.dir.file("VeltoServer");
        // Nobody can click on an offscreen window, so the answer to the dialog travels in
        // VELTO_CRASH_DIALOG_PRESS.
        ASSERT_TRUE(server.process.Start(
            exe, {exe}, server.dir.path(),
            {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}, {"VELTO_CRASH_DIALOG_PRESS", c.press}}));
        ASSERT_TRUE(server.WaitForLog("PROGRAM: test atof="));
        usleep(300000);
        ::kill(server.process.pid(), SIGSEGV);
        TChildResult r = server.process.Wait(120000);
        EXPECT_EQ(r.ExitCode, c.exitCode) << r.Output;
        EXPECT_EQ(r.Signal, c.signal) << r.Output;
        // The report and the dump are expected after either answer; only the way the process ends
        // differs.
        EXPECT_TRUE(std::regex_search(server.CrashLog(), kHeader)) << server.CrashLog();
        EXPECT_EQ(CountFiles(server.dir.path(), kDatedDump), HaveGdb() ? 1 : 0);
    }
}

TEST(VeltoServerCrash, NetexceptOneLeavesItToTheSystem)
{
    TServer server("NETEXCEPT=1\n");
    std::string exe = server.dir.file("VeltoServer");
    ASSERT_TRUE(server.process.Start(exe, {exe}, server.dir.path(), {{"DISPLAY", ""}}));
    ASSERT_TRUE(server.WaitForLog("PROGRAM: test atof="));
    ::kill(server.process.pid(), SIGSEGV);
    TChildResult r = server.process.Wait(60000);
    // With no handler in the way the default action of SIGSEGV kills the process.
    EXPECT_EQ(r.Signal, SIGSEGV);
    EXPECT_EQ(server.CrashLog(), "");
    // Wider than kDatedDump on purpose: a dump with another name or an ending after .DMP would
    // fail the test too.
    EXPECT_EQ(CountFiles(server.dir.path(), std::regex(".*\\.DMP.*")), 0);
}

// A display is named but the window module is missing or broken: one log line
// says why, the status goes to the terminal, and a crash ends the process
// without a dialog, as in service mode.
TEST(VeltoServerWindowModule, WithoutAUsableModuleTheServerRunsOnTheTerminal)
{
    // Three ways to have no usable module: no file, a file that cannot be loaded, and a library
    // that loads but lacks the expected symbol. For the second only the start of the message is
    // compared.
    struct Case {
        const char* name;
        std::string moduleFrom; // copied in as libvelto-server-window.so; "" none
        const char* logged;
    } cases[] = {
        {"missing", "", "no status window: libvelto-server-window.so is not installed (package velto-server-window)"},
        {"not a library", "/etc/hostname", "no status window: "},
        {"another library", std::string(VELTO_BINARY_DIR) + "/bin/libvelto-portal-tls.so",
         "libvelto-server-window.so has no velto_server_window_interface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The other library may not have been built; its case is then passed over and the loop
        // goes on.
        if (!c.moduleFrom.empty() && !std::filesystem::exists(c.moduleFrom))
            continue;
        // false keeps the real module out. Otherwise the copy below would throw, since copy_file
        // does not overwrite by default.
        TServer server("", false);
        if (!c.moduleFrom.empty())
            std::filesystem::copy_file(c.moduleFrom, server.dir.file("libvelto-server-window.so"));
        std::string exe = server.dir.file("VeltoServer");
        ASSERT_TRUE(server.process.Start(exe, {exe}, server.dir.path(),
                                         {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}}));
        ASSERT_TRUE(server.WaitForLog(c.logged));
        ASSERT_TRUE(server.WaitForLog("; the status goes to the terminal."));
        ASSERT_TRUE(server.WaitForLog("PROGRAM: test atof="));
        ::kill(server.process.pid(), SIGSEGV);
        TChildResult r = server.process.Wait(120000);
        EXPECT_EQ(r.ExitCode, 128 + SIGSEGV) << r.Output;
        EXPECT_TRUE(std::regex_search(server.CrashLog(), kHeader)) << server.CrashLog();
    }
}
