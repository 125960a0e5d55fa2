/*
 * Checks the service commands, the texts they produce and the life of a service process. The
 * command tests run the probe program as a child with a scripted systemctl first in PATH and a
 * temporary unit folder, then compare its output, the unit file and the recorded calls. The text
 * tests call the functions behind those commands directly. The service mode tests start the probe
 * with a notify socket owned by the test, follow its messages, send SIGTERM where a stop is
 * wanted, and read the exit code and the log once the process has ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ServiceTestProcess.h"
#include "TestEnv.h"
#include "host/service/Service.h"
#include "host/service/ServiceCommands.h"
#include "log/LogFile.h"

namespace {

// Writes its arguments down before anything else, so refused calls are recorded too. The variables
// choose the answers: show prints a path only for the unit named in FAKE_UNIT_NAME, is-active ends
// with 0 or 3, and the verb in FAKE_SYSTEMCTL_FAIL ends with 1. With "enable" and "Access denied"
// it prints "Failed to enable unit: Access denied". It remembers nothing between calls: a start
// does not make a unit active.
const char* kFakeSystemctl = R"(#!/bin/sh
echo "$*" >> "$FAKE_SYSTEMCTL_LOG"
if [ "$1" = show ]; then
  [ "$5" = "$FAKE_UNIT_NAME.service" ] && echo "$FAKE_UNIT_PATH"
  exit 0
fi
if [ "$1" = is-active ]; then
  [ "$FAKE_SYSTEMCTL_ACTIVE" = 1 ] && exit 0
  exit 3
fi
if [ "$1" = "$FAKE_SYSTEMCTL_FAIL" ]; then
  echo "Failed to $1 unit: $FAKE_SYSTEMCTL_MESSAGE" >&2
  exit 1
fi
exit 0
)";

// These texts are compared as a whole, line ends included.
const std::string kDoesNotExist = "The specified service does not exist as an installed service.\n";
const std::string kNotStartedByManager = "The service process could not connect to the service controller.\n"
                                         "Use the '-start' to start the service.\n";
// Ends with \r\n, unlike the other texts here.
const std::string kUsage = "Usage: VeltoServer.exe -[start|stop|install|uninstall] [ServiceName]\r\n";

// A unit folder and a systemctl that only writes down how it was called.
class ServiceCommandTest : public ::testing::Test {
protected:
    // Runs before each test. The script needs its execute bits, or the search through PATH would
    // pass over it.
    void SetUp() override
    {
        ::mkdir(dir.file("units").c_str(), 0755);
        ::mkdir(dir.file("bin").c_str(), 0755);
        WriteWholeFile(dir.file("bin/systemctl"), kFakeSystemctl);
        ::chmod(dir.file("bin/systemctl").c_str(), 0755);
    }

    // Runs the real command line code in a child process and returns what it printed and its exit
    // code. The options come without the program name, which is added here. The extra entries
    // follow the default ones; tests that set VELTO_SYSTEMD_DIR again count on the later entry
    // winning.
    TChildResult Probe(const std::vector<std::string>& options, TEnvList extra = {})
    {
        std::vector<std::string> args{probe};
        args.insert(args.end(), options.begin(), options.end());
        // The folder of the script comes first so that its systemctl hides a real one; the rest of
        // PATH stays for whatever else the child needs.
        TEnvList env{{"PATH", dir.file("bin") + ":" + EnvOr("PATH", "/usr/bin:/bin")},
                     {"VELTO_SYSTEMD_DIR", dir.file("units")},
                     {"FAKE_SYSTEMCTL_LOG", dir.file("systemctl.log")}};
        env.insert(env.end(), extra.begin(), extra.end());
        return RunChild(probe, args, dir.path(), env);
    }
    // Everything recorded since the file was last removed. Tests delete it to look at the calls of
    // a single step.
    std::string Calls() { return ReadWholeFile(dir.file("systemctl.log")); }
    std::string Unit(const std::string& name) { return ReadWholeFile(dir.file("units/" + name + ".service")); }
    // Asks only for the presence of the file, whatever it holds.
    bool UnitExists(const std::string& name)
    {
        return ::access(dir.file("units/" + name + ".service").c_str(), F_OK) == 0;
    }

    // gtest builds a new fixture for every test, so each one starts with an empty unit folder and
    // no recorded calls.
    TempDir dir;
    std::string probe = TestProgramPath("host_service_probe");
};

// The hardened unit: its own user, a sandbox that leaves the service only the
// folders it writes, a descriptor limit and the watchdog.
const std::string kHardening = "UMask=0027\n"
                               "Restart=on-failure\n"
                               "WatchdogSec=30\n"
                               "TimeoutStartSec=90\n"
                               "LimitNOFILE=65536\n"
                               "NoNewPrivileges=yes\n"
                               "ProtectSystem=strict\n";
// Kept apart from kHardening because ReadWritePaths and ProtectHome, which depend on the
// installation, stand between the two blocks. The order of the lines counts, as the unit is
// compared as one text. The empty CapabilityBoundingSet at the end leaves the service no
// capabilities.
const std::string kSandbox = "PrivateTmp=yes\n"
                             "PrivateDevices=yes\n"
                             "ProtectKernelTunables=yes\n"
                             "ProtectKernelModules=yes\n"
                             "ProtectKernelLogs=yes\n"
                             "ProtectControlGroups=yes\n"
                             "ProtectClock=yes\n"
                             "ProtectHostname=yes\n"
                             "RestrictNamespaces=yes\n"
                             "RestrictRealtime=yes\n"
                             "RestrictSUIDSGID=yes\n"
                             "LockPersonality=yes\n"
                             "RemoveIPC=yes\n"
                             "PrivateMounts=yes\n"
                             "ProtectProc=invisible\n"
                             "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
                             "SystemCallArchitectures=native\n"
                             "CapabilityBoundingSet=\n";

// "/usr/sbin/VeltoServer" gives "/usr/sbin". A path without a slash comes back whole.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The three folders are those that ProtectHome hides. The closing slash is part of each, so
// "/homes/velto" does not count as a home.
bool UnderHome(const std::string& path)
{
    for (const char* home : {"/home/", "/root/", "/run/user/"})
        if (path.rfind(home, 0) == 0)
            return true;
    return false;
}

// What -install writes: everything stays beside the executable, the one folder it may write.
std::string ExpectedUnit(const std::string& exe, const std::string& user = "nobody")
{
    // With ProtectHome=yes a service could not even read an executable that lies under a home
    // folder, so it becomes read-only there. The test program may be built in such a place, hence
    // the choice is made from its path. That path is put in unquoted and must therefore hold no
    // character that needs quoting.
    return "[Unit]\n"
           "Description=FARVO: Velto server\n"
           "Wants=network-online.target\n"
           "After=network-online.target postgresql.service\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           exe +
           " -service\n"
           "User=" +
           user + "\n" + kHardening + "ReadWritePaths=" + FolderOf(exe) +
           "\n"
           "ProtectHome=" +
           (UnderHome(exe) ? "read-only" : "yes") + "\n" + kSandbox +
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

} // namespace

TEST_F(ServiceCommandTest, InstallWritesTheUnitAndEnablesIt)
{
    // The user must be one that exists on the machine running the test, because -install refuses
    // unknown names.
    TChildResult r = Probe({"-install", "MyName", "-user", "nobody"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(Unit("MyName"), ExpectedUnit(probe));
    // systemd is told to read the new file before it is asked to enable the unit.
    EXPECT_EQ(Calls(), "daemon-reload\nenable MyName.service\n");

    // A second install finds it and changes nothing.
    r = Probe({"-install", "MyName", "-user", "daemon"});
    // The second call names another user on purpose: a unit that was written again would now say
    // daemon instead of nobody.
    EXPECT_EQ(r.Stdout, "The specified service already exists.\n");
    EXPECT_EQ(Unit("MyName"), ExpectedUnit(probe));
    // The record was not cleared in between, so the same two lines mean that the refused install
    // did not call systemctl at all.
    EXPECT_EQ(Calls(), "daemon-reload\nenable MyName.service\n");
}

TEST_F(ServiceCommandTest, OptionsIgnoreCaseAndTheNameDefaults)
{
    // No name stands between the two options, so "-User" must be read as an option and not as the
    // name of the service. The probe does not lie in /usr/sbin, which makes VeltoServer the
    // default name.
    TChildResult r = Probe({"-Install", "-User", "nobody"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(Unit("VeltoServer"), ExpectedUnit(probe));
    r = Probe({"-STOP"});
    // FAKE_SYSTEMCTL_ACTIVE is not set, so the script answers that the unit is not running.
    EXPECT_EQ(r.Stdout, "The service has not been started.\n");
    r = Probe({"-UnInstall"});
    EXPECT_EQ(r.Stdout, "");
    EXPECT_FALSE(UnitExists("VeltoServer"));
}

TEST_F(ServiceCommandTest, TheServiceUserMustExistAndNotBeRoot)
{
    // The rows share one unit folder and the order matters: the three refused ones come first. Had
    // one of them left a unit behind, the last would print that the service already exists. That
    // last row also shows that -user may stand before the name.
    struct Case {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"-install", "MyName", "-user", "root"}, "Cannot install service (1057)\n"},
        {{"-install", "MyName", "-user", "no-such-user-of-velto"}, "Cannot install service (1057)\n"},
        {{"-install", "MyName", "-user"}, "Cannot install service (1057)\n"},
        {{"-install", "-user", "daemon", "MyName"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        EXPECT_EQ(Probe(c.options).Stdout, c.out);
    }
    // The user and the name were both taken from the right places, although the options came in
    // the other order.
    EXPECT_EQ(Unit("MyName"), ExpectedUnit(probe, "daemon"));
    // One install in the record: the refused rows ended before systemctl was called.
    EXPECT_EQ(Calls(), "daemon-reload\nenable MyName.service\n");
}

TEST_F(ServiceCommandTest, OptionsThatDoNothing)
{
    // A first word without a dash prints the usage and ends with 0. A dashed word that is no
    // command, even a lone dash, ends with 0 and prints nothing. Only an empty command line goes
    // on to windowed mode, which the probe turns into exit code 3.
    struct Case {
        std::vector<std::string> options;
        std::string out;
        int exitCode; // 3: the probe was told to run windowed
    } cases[] = {
        {{}, kUsage, 3},       {{"install"}, kUsage, 0},         {{"install", "MyName"}, kUsage, 0},
        {{"-console"}, "", 0}, {{"-whatever", "MyName"}, "", 0}, {{"-"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        TChildResult r = Probe(c.options);
        EXPECT_EQ(r.ExitCode, c.exitCode);
        EXPECT_EQ(r.Stdout, c.out);
    }
    // Covers all rows together, since neither the record nor the unit folder is cleared between
    // them.
    EXPECT_EQ(Calls(), "");
    EXPECT_FALSE(UnitExists("MyName"));
    EXPECT_FALSE(UnitExists("VeltoServer"));
}

TEST_F(ServiceCommandTest, CommandsOnAServiceThatIsNotInstalled)
{
    // The unit folder stays empty throughout; the answer of is-active alone decides between the
    // two texts.
    struct Case {
        std::string option;
        bool active; // a unit still running after its file was removed
        std::string out;
    } cases[] = {
        {"-start", false, kDoesNotExist},
        {"-stop", false, kDoesNotExist},
        {"-uninstall", false, kDoesNotExist},
        {"-start", true, "The specified service has been marked for deletion.\n"},
        {"-uninstall", true, "The specified service has been marked for deletion.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + (c.active ? " active" : ""));
        TChildResult r = Probe({c.option, "MyName"}, {{"FAKE_SYSTEMCTL_ACTIVE", c.active ? "1" : "0"}});
        EXPECT_EQ(r.ExitCode, 1); // a failure never reads as success
        EXPECT_EQ(r.Stdout, c.out);
    }
    // Only questions were asked; nothing was started, stopped or disabled.
    for (const std::string& line : {std::string("start MyName"), std::string("stop MyName"), std::string("disable")})
        EXPECT_EQ(Calls().find(line), std::string::npos) << line;
}

TEST_F(ServiceCommandTest, StartStopAndUninstallAnInstalledService)
{
    ASSERT_EQ(Probe({"-install", "MyName", "-user", "nobody"}).Stdout, "");
    // Drops the two calls of the install, so that the list below begins with the first start.
    std::remove(dir.file("systemctl.log").c_str());

    EXPECT_EQ(Probe({"-start", "MyName"}).Stdout, "");
    // The script has no memory of the start before, so the running state has to be given with each
    // call.
    EXPECT_EQ(Probe({"-start", "MyName"}, {{"FAKE_SYSTEMCTL_ACTIVE", "1"}}).Stdout,
              "An instance of the service is already running.\n");
    EXPECT_EQ(Probe({"-stop", "MyName"}, {{"FAKE_SYSTEMCTL_ACTIVE", "1"}}).Stdout, "");
    EXPECT_EQ(Probe({"-stop", "MyName"}).Stdout, "The service has not been started.\n");
    // Every start and stop asks first and acts only if the answer allows it: four questions, but
    // one start and one stop.
    EXPECT_EQ(Calls(), "is-active --quiet MyName.service\nstart MyName.service\n"
                       "is-active --quiet MyName.service\n"
                       "is-active --quiet MyName.service\nstop MyName.service\n"
                       "is-active --quiet MyName.service\n");

    std::remove(dir.file("systemctl.log").c_str());
    EXPECT_EQ(Probe({"-uninstall", "MyName"}).Stdout, "");
    EXPECT_FALSE(UnitExists("MyName"));
    // The unit is disabled first, and systemd reads its folders again at the end, when the file is
    // gone.
    EXPECT_EQ(Calls(), "disable MyName.service\ndaemon-reload\n");
}

TEST_F(ServiceCommandTest, FailuresPrintTheirTextAndChangeNothing)
{
    // systemctl refusing the caller.
    TChildResult r = Probe({"-install", "MyName", "-user", "nobody"},
                           {{"FAKE_SYSTEMCTL_FAIL", "enable"}, {"FAKE_SYSTEMCTL_MESSAGE", "Access denied"}});
    // The script ends with 1 here as in the next case, so it is the message of systemctl, not its
    // exit status, that leads to this text.
    EXPECT_EQ(r.Stdout, "Access is denied. You do not have access rights.\n");
    // The install failed at its last step, enable, and must still leave no unit file behind.
    EXPECT_FALSE(UnitExists("MyName"));

    // Any other systemctl failure: the command's format with its exit status.
    r = Probe({"-install", "MyName", "-user", "nobody"},
              {{"FAKE_SYSTEMCTL_FAIL", "daemon-reload"}, {"FAKE_SYSTEMCTL_MESSAGE", "boom"}});
    // The 1 in brackets is the exit status of the script.
    EXPECT_EQ(r.Stdout, "Cannot install service (1)\n");
    EXPECT_FALSE(UnitExists("MyName"));

    // Succeeds only if the two failed installs left nothing; otherwise it would say that the
    // service already exists.
    ASSERT_EQ(Probe({"-install", "MyName", "-user", "nobody"}).Stdout, "");
    // is-active answers no here, so the command gets as far as the start that fails.
    r = Probe({"-start", "MyName"}, {{"FAKE_SYSTEMCTL_FAIL", "start"}, {"FAKE_SYSTEMCTL_MESSAGE", "boom"}});
    EXPECT_EQ(r.Stdout, "Cannot start service (1)\n");
    EXPECT_EQ(r.ExitCode, 1);
    r = Probe({"-uninstall", "MyName"}, {{"FAKE_SYSTEMCTL_FAIL", "disable"}, {"FAKE_SYSTEMCTL_MESSAGE", "boom"}});
    EXPECT_EQ(r.Stdout, "Cannot uninstall service (1)\n");
    // The file is removed only after disable has succeeded, so a failed uninstall can simply be
    // run again.
    EXPECT_TRUE(UnitExists("MyName"));

    // A name that would leave the unit folder or read as an option never reaches a path.
    for (const char* name : {"../evil", "-now", "a b", "x/y"}) {
        SCOPED_TRACE(name);
        // "-now" is refused as a bad name and not skipped as an unknown option. The stop below
        // must refuse the same names, since it builds paths and calls from them too.
        EXPECT_EQ(Probe({"-install", name}).Stdout, "Cannot install service (123)\n");
        EXPECT_EQ(Probe({"-stop", name}).Stdout, "Cannot stop service (123)\n");
    }
    // "units/../evil.service" and the "evil.service" looked for next are the same place, one level
    // above the unit folder.
    EXPECT_FALSE(UnitExists("../evil"));
    EXPECT_EQ(::access(dir.file("evil.service").c_str(), F_OK), -1);

    // Unit folder missing: the error number of the file system.
    r = Probe({"-install", "Other", "-user", "nobody"}, {{"VELTO_SYSTEMD_DIR", dir.file("nowhere")}});
    // 2 is ENOENT, passed on as it came.
    EXPECT_EQ(r.Stdout, "Cannot install service (2)\n");
    EXPECT_EQ(r.ExitCode, 1);
}

// --help and --version answer without touching a unit or a file.
TEST_F(ServiceCommandTest, HelpAndVersion)
{
    // The parts may stand anywhere in the output and in any order, so the wording around them can
    // change without touching this test.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> parts;
    } cases[] = {
        {{"--help"},
         {"VeltoServer 1.1.0.3", "-service", "-install [Name] [-user User]", "-uninstall", "-start", "-stop",
          "--version", "VeltoServer.ini", "VELTO_CONFIG_DIR", "/var/lib/velto"}},
        {{"-h"}, {"Usage: VeltoServer ", "Name defaults to VeltoServer"}},
        {{"--version"}, {"VeltoServer 1.1.0.3\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        TChildResult r = Probe(c.options);
        EXPECT_EQ(r.ExitCode, 0);
        for (const std::string& part : c.parts)
            EXPECT_NE(r.Stdout.find(part), std::string::npos) << part << "\n" << r.Stdout;
        EXPECT_EQ(r.Stdout.back(), '\n');
    }
    // The loop looks only for parts; here the whole output is compared, so nothing may be printed
    // beside the version.
    EXPECT_EQ(Probe({"--version"}).Stdout, "VeltoServer 1.1.0.3\n");
    EXPECT_EQ(Calls(), "");
}

// Units systemd keeps elsewhere (the package's in /lib/systemd/system) are
// found through systemd, started and stopped, never shadowed nor removed.
TEST_F(ServiceCommandTest, UnitsWhereverSystemdKeepsThem)
{
    ::mkdir(dir.file("lib").c_str(), 0755);
    // Lies outside the folder that Probe uses for units, so a command can learn of it only through
    // the answer of show.
    const std::string packaged = dir.file("lib/velto-server.service");
    WriteWholeFile(packaged, "[Service]\n");
    // No VELTO_SYSTEMD_DIR: systemd is asked where the unit is.
    const TEnvList systemd{{"VELTO_SYSTEMD_DIR", ""}, {"FAKE_UNIT_NAME", "velto-server"}, {"FAKE_UNIT_PATH", packaged}};
    // The entries of env come after those of Probe and so replace its unit folder. A row with an
    // empty env keeps that folder, and the script then knows of no unit.
    struct Case {
        std::vector<std::string> options;
        TEnvList env;
        std::string out;
        int exitCode;
        std::string calls; // what systemctl was asked to do beyond questions
    } cases[] = {
        {{"-start", "velto-server"}, systemd, "", 0, "start velto-server.service\n"},
        {{"-stop", "velto-server"}, systemd, "The service has not been started.\n", 1, ""},
        {{"-stop", "velto-server"},
         {{"VELTO_SYSTEMD_DIR", ""},
          {"FAKE_UNIT_NAME", "velto-server"},
          {"FAKE_UNIT_PATH", packaged},
          {"FAKE_SYSTEMCTL_ACTIVE", "1"}},
         "",
         0,
         "stop velto-server.service\n"},
        {{"-uninstall", "velto-server"}, systemd, packaged + " was not written by -install; it stays.\n", 1, ""},
        // Not installed anywhere: the name stays the package's all the same.
        {{"-install", "velto-server", "-user", "nobody"},
         {},
         "velto-server is the name of the packaged service; choose another name.\n",
         1,
         ""},
        {{"-start", "other"}, systemd, kDoesNotExist, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + (c.env.empty() ? " in the test folder" : ""));
        // Removed for every row, so that the calls compared are those of this row alone.
        std::remove(dir.file("systemctl.log").c_str());
        TChildResult r = Probe(c.options, c.env);
        EXPECT_EQ(r.Stdout, c.out);
        EXPECT_EQ(r.ExitCode, c.exitCode);
        std::string acts;
        std::string calls = Calls();
        // Goes through the record line by line and keeps the lines that change something.
        // "is-active --quiet velto-server.service" is dropped and "start velto-server.service"
        // stays, with its line end, as the rows expect it.
        for (size_t at = 0, nl; (nl = calls.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = calls.substr(at, nl - at + 1);
            if (line.rfind("show ", 0) != 0 && line.rfind("is-active ", 0) != 0)
                acts += line;
        }
        EXPECT_EQ(acts, c.calls);
    }
    // Looked at after all rows, so neither the refused uninstall nor any other command has removed
    // the file.
    EXPECT_TRUE(::access(packaged.c_str(), F_OK) == 0);
    // A unit of the same name in the administrator's folder would take the place of the packaged
    // one.
    EXPECT_FALSE(UnitExists("velto-server"));

    // The search without systemd: the first folder that holds the unit.
    ::mkdir(dir.file("etc").c_str(), 0755);
    // The order of the folders is their rank: the packaged file is found while etc is empty and
    // hidden once etc holds a unit of that name.
    const std::vector<std::string> folders{dir.file("etc"), dir.file("lib")};
    EXPECT_EQ(FindUnitFile("velto-server", folders, false), packaged);
    WriteWholeFile(dir.file("etc/velto-server.service"), "[Service]\n");
    EXPECT_EQ(FindUnitFile("velto-server", folders, false), dir.file("etc/velto-server.service"));
    // Nothing found is an empty path, not an error.
    EXPECT_EQ(FindUnitFile("none", folders, false), "");
}

TEST(ServiceCommandNames, ThePackagedExecutableDefaultsToThePackagedUnit)
{
    // The argument is the folder of the executable and must match as a whole: a folder below
    // /usr/sbin gets the ordinary name.
    EXPECT_EQ(DefaultServiceName("/usr/sbin"), "velto-server");
    EXPECT_EQ(DefaultServiceName("/opt/velto"), "VeltoServer");
    EXPECT_EQ(DefaultServiceName("/usr/sbin/x"), "VeltoServer");
}

TEST(ServiceUnitText, PathsWithSpecialCharactersAreQuoted)
{
    // A space calls for quotes. systemd expands % in both settings, so it is doubled in both; $ is
    // doubled only in ExecStart, where variables are expanded. The quote in the last name gets a
    // backslash. It belongs to the file name, so the line with the folder does not show it.
    struct Case {
        const char* exe;
        const char* execStart;
        const char* writable;
    } cases[] = {
        {"/opt/velto/VeltoServer", "ExecStart=/opt/velto/VeltoServer -service\n", "ReadWritePaths=/opt/velto\n"},
        {"/opt/my velto/VeltoServer", "ExecStart=\"/opt/my velto/VeltoServer\" -service\n",
         "ReadWritePaths=\"/opt/my velto\"\n"},
        {"/opt/v%h$HOME/V\"S", "ExecStart=\"/opt/v%%h$$HOME/V\\\"S\" -service\n",
         "ReadWritePaths=\"/opt/v%%h$HOME\"\n"},
    };
    for (const Case& c : cases) {
        // Without folders of its own the service may write only beside its executable, so the
        // expected path is exe up to its last slash.
        std::string unit = ServiceUnitText(TServiceUnit{c.exe, "velto", std::nullopt});
        EXPECT_NE(unit.find(c.execStart), std::string::npos) << unit;
        EXPECT_NE(unit.find(c.writable), std::string::npos) << unit;
    }
}

// The packaged service: its folders come through the environment, and only the
// log and state folders are writable; the settings are not.
TEST(ServiceUnitText, PackagedServiceGetsItsFolders)
{
    // Looked for as one unbroken text: a line missing, added or moved anywhere between ExecStart
    // and the end of the sandbox block makes the search fail.
    std::string unit = ServiceUnitText(TServiceUnit{"/usr/sbin/VeltoServer", "velto",
                                                    THomeFolders{"/etc/velto", "/var/log/velto", "/var/lib/velto"}});
    EXPECT_NE(unit.find("ExecStart=/usr/sbin/VeltoServer -service\nUser=velto\n"
                        "Environment=VELTO_CONFIG_DIR=/etc/velto\n"
                        "Environment=VELTO_LOG_DIR=/var/log/velto\n"
                        "Environment=VELTO_STATE_DIR=/var/lib/velto\n" +
                        kHardening +
                        "ReadWritePaths=/var/log/velto /var/lib/velto\n"
                        "ProtectHome=yes\n" +
                        kSandbox),
              std::string::npos)
        << unit;
}

TEST(ServiceErrorText, KnownAndOtherErrors)
{
    // An error with a text of its own ignores the format it is given. Any other number is put into
    // the format, and without a format into "Error 17".
    EXPECT_EQ(ServiceErrorText(kServiceNotStartedByManager, ""), kNotStartedByManager);
    EXPECT_EQ(ServiceErrorText(kServiceExists, "Cannot install service (%d)"),
              "The specified service already exists.\n");
    EXPECT_EQ(ServiceErrorText(17, "Cannot stop service (%d)"), "Cannot stop service (17)\n");
    EXPECT_EQ(ServiceErrorText(17, ""), "Error 17\n");
}

TEST(ServiceNotifyText, StatusReportsBecomeNotifyMessages)
{
    // The wait is given in milliseconds and sent in microseconds, so 3000 becomes 3000000; a wait
    // of 0 leaves the line out. A text of its own replaces the name of the state. READY=1 goes
    // with both running rows. The accepted controls and the number before the wait do not appear
    // in the message.
    struct Case {
        TServiceStatus status;
        std::string text;
    } cases[] = {
        {{TServiceState::StartPending, kAcceptNone, 1, 3000, ""}, "STATUS=Start pending\nEXTEND_TIMEOUT_USEC=3000000"},
        {{TServiceState::StartPending, kAcceptNone, 2, 1000, ""}, "STATUS=Start pending\nEXTEND_TIMEOUT_USEC=1000000"},
        {{TServiceState::StartPending, kAcceptStop | kAcceptShutdown, 0, 0, "Waiting for the database: attempt 2"},
         "STATUS=Waiting for the database: attempt 2"},
        {{TServiceState::Running, kAcceptStop | kAcceptShutdown, 0, 0, ""}, "READY=1\nSTATUS=Running"},
        {{TServiceState::Running, kAcceptStop | kAcceptShutdown, 0, 0, "Serving, 2 logged-in clients"},
         "READY=1\nSTATUS=Serving, 2 logged-in clients"},
        {{TServiceState::StopPending, kAcceptStop | kAcceptShutdown, 1, 3000, ""},
         "STOPPING=1\nSTATUS=Stop pending\nEXTEND_TIMEOUT_USEC=3000000"},
        {{TServiceState::Stopped, kAcceptStop | kAcceptShutdown, 0, 0, ""}, "STATUS=Stopped"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceNotifyText(c.status), c.text);
}

namespace {

// A search that starts from the npos of an earlier one gives npos again, so a chain of calls fails
// from the first missing text on.
size_t Find(const std::string& text, const std::string& part, size_t from = 0) { return text.find(part, from); }

} // namespace

TEST(ServiceMode, FromATerminalPrintsTheNotStartedTexts)
{
    TempDir dir;
    std::string probe = TestProgramPath("host_service_probe");
    // The variable is emptied because the tests may themselves run under a service manager, whose
    // socket the child would otherwise inherit. The exit code is 0 although the service did not
    // run.
    TChildResult r = RunChild(probe, {probe, "-service"}, dir.path(), {{"NOTIFY_SOCKET", ""}});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stdout, kNotStartedByManager);
}

namespace {
// The probe in service mode under this test as its service manager.
struct TProbeService {
    // First for the same reason as in any such holder: the socket path is built from it, and the
    // folder must outlive the listener and the process.
    TempDir dir;
    TNotifyListener manager{dir.file("notify")};
    TChildProcess process;

    // The word in db picks the behaviour of the probe. One it does not look for, such as "up",
    // gives a plain start that connects at once.
    bool Start(const std::string& db)
    {
        std::string probe = TestProgramPath("host_service_probe");
        return manager.bound() && process.Start(probe, {probe, "-service"}, dir.path(),
                                                {{"NOTIFY_SOCKET", dir.file("notify")}, {"VELTO_PROBE_DB", db}});
    }
    std::string Log() { return ReadWholeFile(dir.file(TodaysLogName("VeltoServer.log"))); }
    bool WaitForLog(const std::string& text)
    {
        // 200 rounds with a pause of 25 ms make about 5 s.
        for (int i = 0; i < 200; ++i, usleep(25000))
            if (Log().find(text) != std::string::npos)
                return true;
        return false;
    }
};
} // namespace

TEST(ServiceMode, ReportsReadyAndStopsOnSigterm)
{
    // The same stop is checked in both states, because it has to work while the start-up still
    // runs as well as afterwards.
    for (bool dbDown : {false, true}) {
        SCOPED_TRACE(dbDown ? "database unreachable" : "database up");
        TProbeService service;
        ASSERT_TRUE(service.Start(dbDown ? "down" : "up"));
        TNotifyListener& manager = service.manager;
        // Ready only once the start-up is through: never while the database is away.
        if (!dbDown) {
            // The probe writes its starting line before its start-up returns, so the line must be
            // in the log by the time ready is reported.
            ASSERT_TRUE(manager.WaitFor("READY=1", 10000));
            EXPECT_NE(service.Log().find("PROGRAM: starting..."), std::string::npos) << service.Log();
        } else {
            ASSERT_TRUE(manager.WaitFor("STATUS=Start pending", 10000));
            // The result of the wait after this is not used. It gives a wrong READY=1 time to
            // arrive, so that the loop over the messages would see it.
            usleep(300000);
            manager.WaitFor("READY=1", 100);
            for (const std::string& m : manager.messages)
                EXPECT_EQ(m.find("READY=1"), std::string::npos) << m;
        }
        // The very first message asks for 3 s more, before the start-up has done any of its work.
        EXPECT_EQ(manager.messages.front(), "STATUS=Start pending\nEXTEND_TIMEOUT_USEC=3000000");

        auto stopAt = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(service.process.pid(), SIGTERM), 0);
        EXPECT_TRUE(manager.WaitFor("STOPPING=1", 5000));
        EXPECT_TRUE(manager.WaitFor("STATUS=Stopped", 5000));
        TChildResult r = service.process.Wait(15000);
        auto took = std::chrono::steady_clock::now() - stopAt;
        // With the database down the start-up returns false because of the stop, and that must
        // still count as an orderly end.
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Stdout, "");
        // The probe waits up to 10 s between its attempts; the limit allows for one such wait and
        // a second more.
        EXPECT_LT(took, std::chrono::seconds(11));

        std::string log = service.Log();
        // Checks the order of the stop: the request is logged, then the shutdown, then the end.
        // The space before the second text belongs to it, as the probe writes it that way.
        size_t kill = Find(log, "PROGRAM: program exit/KillService");
        size_t destroy = Find(log, " PROGRAM: set shutdown event/Destroy application", kill);
        size_t end = Find(log, "PROGRAM: END", destroy);
        ASSERT_NE(kill, std::string::npos) << log;
        ASSERT_NE(destroy, std::string::npos) << log;
        ASSERT_NE(end, std::string::npos) << log;
        EXPECT_NE(Find(log, std::string(66, '='), end), std::string::npos);
    }
}

// A start-up that fails by itself, or a running server that can no longer
// serve, is a failed service: exit code 1, so that systemd shows it failed and
// restarts it; a stop is no failure (above).
TEST(ServiceMode, AFailureExitsWithOne)
{
    // Two ways to fail without a stop from outside. "fail" ends in the start-up and has a text of
    // its own; "lost" fails 200 ms after its worker starts and then logs the same line as an
    // ordinary stop, so only the exit code tells the two apart.
    struct Case {
        const char* db;
        const char* logged;
    } cases[] = {{"fail", "PROGRAM: class init error/StartServiceThread"},
                 {"lost", "PROGRAM: program exit/KillService"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        TProbeService service;
        ASSERT_TRUE(service.Start(c.db));
        // No signal is sent here: the service has to end by itself.
        EXPECT_TRUE(service.manager.WaitFor("STATUS=Stopped", 10000));
        TChildResult r = service.process.Wait(15000);
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_NE(Find(service.Log(), c.logged), std::string::npos) << service.Log();
    }
}

TEST(ServiceMode, AStopDuringTheLastStepsOfTheStartUpStopsWhatItStarted)
{
    TProbeService service;
    ASSERT_TRUE(service.Start("slow"));
    // The probe writes this line right before it sleeps for a second, and the log is read every 25
    // ms. The signal so arrives during the sleep, before the worker exists.
    ASSERT_TRUE(service.WaitForLog("PROGRAM: Connect to database success"));
    ASSERT_EQ(::kill(service.process.pid(), SIGTERM), 0);
    EXPECT_TRUE(service.manager.WaitFor("STATUS=Stopped", 5000));
    // A worker left unjoined would end the process through std::terminate, which raises a signal
    // instead of returning an exit code.
    TChildResult r = service.process.Wait(15000);
    // The worker started after the stop was stopped and joined as well.
    EXPECT_EQ(r.Signal, 0) << r.Output;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // The probe writes this line only after it has joined the worker.
    EXPECT_NE(Find(service.Log(), "PROGRAM: END"), std::string::npos) << service.Log();
}
