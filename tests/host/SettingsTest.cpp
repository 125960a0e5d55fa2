#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestEnv.h"
#include "host/base/HomeFolders.h"
#include "host/base/IniFile.h"
#include "host/base/SecretBox.h"
#include "host/base/Settings.h"
#include "log/Log.h"

namespace {
void ExpectSettings(const ServerSettings& s, int port, const char* db, const char* user, const char* locale)
{
    EXPECT_EQ(s.ServerPort, port);
    EXPECT_EQ(s.DBName, db);
    EXPECT_EQ(s.DBLogin, user);
    EXPECT_EQ(s.locale, locale);
    EXPECT_EQ(s.DBAddr, "127.0.0.1");
    EXPECT_EQ(s.DBPort, "5432");
    EXPECT_EQ(s.DBPassword, "");
    EXPECT_EQ(s.AdvancedLog, 1);
    EXPECT_EQ(s.GroupCommit, 0);
}
} // namespace

TEST(Settings, DefaultsWithoutFileAndWithEmptySection)
{
    TempDir dir;
    ServerSettings none;
    EXPECT_FALSE(LoadSettings(none, dir.path()));
    ExpectSettings(none, 2222, "farvo_velto", "Login", "");

    WriteWholeFile(dir.file(kSettingsFile), "[MAIN]\r\n");
    ServerSettings empty;
    EXPECT_TRUE(LoadSettings(empty, dir.path()));
    ExpectSettings(empty, 4980, "farvo", "", "Russian");
}

TEST(Settings, NumbersReadLikeTheOldReader)
{
    TempDir dir;
    WriteWholeFile(dir.file(kSettingsFile),
                   "[MAIN]\nServerPort=abc\nAdvancedLog=2\nNETEXCEPT=7\nSO_RCVBUF= 12x\nSocketReadTimeout=-5\n"
                   "GroupCommit=3\n");
    ServerSettings s;
    ASSERT_TRUE(LoadSettings(s, dir.path()));
    EXPECT_EQ(s.ServerPort, 0);
    EXPECT_EQ(s.AdvancedLog, 2);
    EXPECT_EQ(s.NETEXCEPT, 1);
    EXPECT_EQ(s.ReceiveBufferSize, 12);
    EXPECT_EQ(s.SocketReadTimeout, -5);
    EXPECT_EQ(s.GroupCommit, 1);
}

TEST(Settings, DBTimeoutOutsideOneTo300SecondsFallsBackToFive)
{
    struct Case {
        const char* text;
        int seconds;
    } cases[] = {{"", 5}, {"DBTimeout=2\n", 2}, {"DBTimeout=300\n", 300}, {"DBTimeout=0\n", 5},
                 {"DBTimeout=-3\n", 5}, {"DBTimeout=301\n", 5}, {"DBTimeout=abc\n", 5}, {"DBTimeout=7s\n", 7}};
    for (const Case& c : cases) {
        TempDir dir;
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\n") + c.text);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        EXPECT_EQ(s.DBTimeout, c.seconds) << c.text;
    }
    TempDir dir;
    ServerSettings s;
    s.DBTimeout = 3;
    SaveSettings(s, dir.path());
    EXPECT_NE(ReadWholeFile(dir.file(kSettingsFile)).find("DBTimeout=3"), std::string::npos);
    ServerSettings again;
    ASSERT_TRUE(LoadSettings(again, dir.path()));
    EXPECT_EQ(again.DBTimeout, 3);
}

TEST(Settings, MetricsOffUnlessAValidPortAndAnAddressOnlyAsANumber)
{
    struct Case {
        const char* text;
        int port;
        const char* address;
    } cases[] = {
        {"", 0, "127.0.0.1"},
        {"MetricsPort=9464\n", 9464, "127.0.0.1"},
        {"MetricsPort=65535\nMetricsAddr=::1\n", 65535, "::1"},
        {"MetricsPort=65536\n", 0, "127.0.0.1"},
        {"MetricsPort=-1\n", 0, "127.0.0.1"},
        {"MetricsPort=abc\n", 0, "127.0.0.1"},
        {"MetricsPort=9464\nMetricsAddr=0.0.0.0\n", 9464, "0.0.0.0"},
        // A name would be looked up, a port or junk would be handed to the listener.
        {"MetricsPort=9464\nMetricsAddr=localhost\n", 9464, "127.0.0.1"},
        {"MetricsPort=9464\nMetricsAddr=10.0.0.1:80\n", 9464, "127.0.0.1"},
        {"MetricsPort=9464\nMetricsAddr=\n", 9464, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\n") + c.text);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        EXPECT_EQ(s.MetricsPort, c.port) << c.text;
        EXPECT_EQ(s.MetricsAddr, c.address) << c.text;
    }
    TempDir dir;
    ServerSettings s;
    s.MetricsPort = 9100;
    s.MetricsAddr = "::1";
    SaveSettings(s, dir.path());
    ServerSettings again;
    ASSERT_TRUE(LoadSettings(again, dir.path()));
    EXPECT_EQ(again.MetricsPort, 9100);
    EXPECT_EQ(again.MetricsAddr, "::1");
}

TEST(Settings, SaveKeepsForeignKeysAndSectionsAndProtectsThePassword)
{
    TempDir dir;
    const std::string path = dir.file(kSettingsFile);
    WriteWholeFile(path, "; operator notes\r\n[OTHER]\r\nDBName=keep-me\r\n\r\n[MAIN]\r\nCustom=1\r\n"
                         "DBPassword=plain secret\r\nServerPort=4000\r\n\r\n[TAIL]\r\nx=y\r\n");
    ServerSettings s;
    ASSERT_TRUE(LoadSettings(s, dir.path()));
    EXPECT_EQ(s.DBPassword, "plain secret"); // a hand-written password still reads
    s.ServerPort = 5000;
    SaveSettings(s, dir.path());

    std::string text = ReadWholeFile(path);
    EXPECT_EQ(text.find("plain secret"), std::string::npos);
    EXPECT_NE(text.find("; operator notes\r\n[OTHER]\r\nDBName=keep-me\r\n"), std::string::npos);
    EXPECT_NE(text.find("[TAIL]\r\nx=y\r\n"), std::string::npos);
    EXPECT_NE(text.find("Custom=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("ServerPort=5000\r\n"), std::string::npos);
    EXPECT_NE(text.find("DBPassword=enc:"), std::string::npos);
    EXPECT_LT(text.find("DBName=farvo"), text.find("[TAIL]")); // new keys land in their section

    struct stat st {};
    ASSERT_EQ(::stat(dir.file(kSettingsKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ServerSettings again;
    ASSERT_TRUE(LoadSettings(again, dir.path()));
    EXPECT_EQ(again.DBPassword, "plain secret");
    EXPECT_EQ(again.ServerPort, 5000);
    TIniFile ini;
    ini.Load(path);
    EXPECT_EQ(ini.Get("OTHER", "DBName").value_or(""), "keep-me");
}

TEST(SecretBox, TamperedOrKeylessValuesDoNotDecrypt)
{
    TempDir dir;
    const std::string key = dir.file("k");
    auto sealed = ProtectSecret("pa'ss\\word", key);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(UnprotectSecret(*sealed, key).value_or("?"), "pa'ss\\word");
    std::string bad = *sealed;
    bad[bad.size() - 3] = bad[bad.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(UnprotectSecret(bad, key));
    EXPECT_FALSE(UnprotectSecret(*sealed, dir.file("missing")));
    EXPECT_EQ(UnprotectSecret("plain", key).value_or("?"), "plain");
}

// Each folder comes from its variable when that is an absolute path; anything
// else keeps the file beside the executable.
TEST(HomeFolders, FromTheEnvironmentOrBesideTheExecutable)
{
    static const char* config = nullptr;
    static const char* logs = nullptr;
    static const char* state = nullptr;
    auto env = [](const char* name) -> const char* {
        std::string n(name);
        return n == "VELTO_CONFIG_DIR" ? config : n == "VELTO_LOG_DIR" ? logs : n == "VELTO_STATE_DIR" ? state : nullptr;
    };
    struct Case {
        const char *config, *logs, *state;
        THomeFolders expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, {"/opt/v", "/opt/v", "/opt/v"}},
        {"/etc/velto", "/var/log/velto/", "/var/lib/velto", {"/etc/velto", "/var/log/velto", "/var/lib/velto"}},
        {"etc/velto", "", "/", {"/opt/v", "/opt/v", "/"}},
    };
    for (const Case& c : cases) {
        config = c.config;
        logs = c.logs;
        state = c.state;
        THomeFolders f = ResolveHomeFolders("/opt/v", env);
        EXPECT_EQ(f.Config, c.expected.Config);
        EXPECT_EQ(f.Logs, c.expected.Logs);
        EXPECT_EQ(f.State, c.expected.State);
    }
    // A path too long to be a folder is not taken either.
    static const std::string tooLong = "/" + std::string(4096, 'x');
    config = tooLong.c_str();
    logs = state = nullptr;
    EXPECT_EQ(ResolveHomeFolders("/opt/v", env).Config, "/opt/v");
}

// The TLS keys are off when missing, survive a save as written, and relative
// certificate paths are taken from the folder of the settings.
TEST(Settings, TlsKeysRoundTripAndRelativePathsAreBesideTheFile)
{
    TempDir dir;
    WriteWholeFile(dir.file(kSettingsFile), "[MAIN]\nServerPort=4000\n");
    ServerSettings s;
    ASSERT_TRUE(LoadSettings(s, dir.path()));
    EXPECT_EQ(s.TlsPort, 0);
    EXPECT_EQ(s.TlsCert, "");
    s.TlsPort = 4981;
    s.TlsCert = "tls/server.crt";
    s.TlsKey = "/etc/velto/server.key";
    SaveSettings(s, dir.path());
    ServerSettings again;
    ASSERT_TRUE(LoadSettings(again, dir.path()));
    EXPECT_EQ(again.TlsPort, 4981);
    EXPECT_EQ(again.TlsCert, "tls/server.crt");
    EXPECT_EQ(again.TlsKey, "/etc/velto/server.key");
    EXPECT_EQ(SettingsPath(again.TlsCert, dir.path()), dir.path() + "/tls/server.crt");
    EXPECT_EQ(SettingsPath(again.TlsKey, dir.path()), "/etc/velto/server.key");
    EXPECT_EQ(SettingsPath("", dir.path()), "");
}

// The key exchanges of the TLS port: the cheap two when missing, an empty
// value for the system's list, and a hand-written list that a save from
// the dialog leaves as it is.
TEST(Settings, TlsGroupsDefaultEmptyAndKeptBySave)
{
    TempDir dir;
    struct {
        const char* line;
        const char* groups;
    } cases[] = {{"", "X25519:P-256"}, {"TlsGroups=\n", ""}, {"TlsGroups=P-384:X25519\n", "P-384:X25519"}};
    for (const auto& c : cases) {
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\nServerPort=4000\n") + c.line);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        EXPECT_EQ(s.TlsGroups, c.groups) << c.line;
        s.TlsPort = 4981;
        SaveSettings(s, dir.path());
        ServerSettings again;
        ASSERT_TRUE(LoadSettings(again, dir.path()));
        EXPECT_EQ(again.TlsGroups, c.groups) << c.line;
    }
}

TEST(Settings, FirstDelayAndWhatIsKeptAreWholeNumbersInTheirRanges)
{
    struct Case {
        const char* text;
        int firstDelay, keepDays, crashKeep;
        const char* logged; // "" when nothing is
    } cases[] = {
        {"", 10, 30, 3, ""},
        {"DBFirstDelay=1\nLogKeepDays=0\nCrashKeep=0\n", 1, 0, 0, ""},
        {"DBFirstDelay=600\nLogKeepDays=3650\nCrashKeep=1000\n", 600, 3650, 1000, ""},
        {"DBFirstDelay=601\n", 10, 30, 3, "PROGRAM: DBFirstDelay=601 is not 0 to 600; 10 is used."},
        {"LogKeepDays=abc\n", 10, 30, 3, "PROGRAM: LogKeepDays=abc is not 0 to 3650; 30 is used."},
        {"CrashKeep=-1\n", 10, 30, 3, "PROGRAM: CrashKeep=-1 is not 0 to 1000; 3 is used."},
        {"CrashKeep=2 dumps\n", 10, 30, 3, "PROGRAM: CrashKeep=2 dumps is not 0 to 1000; 3 is used."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        ProgramLog().Open(dir.file("VeltoServer.log"));
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\n") + c.text);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        const std::string log = ReadWholeFile(ProgramLog().CurrentPath());
        ProgramLog().Close();
        EXPECT_EQ(s.DBFirstDelay, c.firstDelay);
        EXPECT_EQ(s.LogKeepDays, c.keepDays);
        EXPECT_EQ(s.CrashKeep, c.crashKeep);
        if (*c.logged)
            EXPECT_NE(log.find(std::string(c.logged) + "\r\n"), std::string::npos) << log;
        else
            EXPECT_EQ(log.find(" is not "), std::string::npos) << log;
    }
}
