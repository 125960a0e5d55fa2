/*
 * Checks how the settings are read, judged and saved, in the test process and without a server.
 * Most tests write a settings file into a temporary folder, load it into a ServerSettings and
 * compare the fields. Those interested in messages open the program log, which the whole process
 * shares, in that folder before loading and close it before the next case. Tests of saving load
 * the file again into a fresh object, so a value can only have come through the file. The rest
 * cover the refusals that stop a start, the sealing of a secret with a key file and the choice of
 * folders from the environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "TestEnv.h"
#include "host/base/HomeFolders.h"
#include "host/base/IniFile.h"
#include "host/base/SecretBox.h"
#include "host/base/Settings.h"
#include "log/Log.h"

namespace {
// The parameters are the fields whose defaults depend on whether a file exists. The values written
// out here must be the same in both situations.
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

// There are two sets of defaults. Without a file LoadSettings returns false and leaves port 2222
// and database farvo_velto. With a file that has an empty [MAIN] it returns true, and the missing
// keys become 4980, farvo and Russian. A changed default has to be looked at in both sets.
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

// The program log of the test process goes into dir; its text.
std::string Logged(const TempDir& dir)
{
    // The tests open "test.log", but the files are found by "test_": the log puts more text
    // between the stem and the extension, so the name given to Open is not the name on disk.
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("test_", 0) == 0)
            all += ReadWholeFile(e.path());
    return all;
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The tests use it to show that a message was written exactly once, which a plain find
// cannot.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The value a key's row holds in s, as text.
std::string FieldText(const ServerSettings& s, const std::string& key)
{
    // A row points to its field in ServerSettings either through Text or through Number; when Text
    // is null the number is converted. An unknown key fails the test here instead of passing as an
    // empty value.
    for (const TSettingKey& row : SettingKeys())
        if (key == row.Key)
            return row.Text ? s.*row.Text : std::to_string(s.*row.Number);
    ADD_FAILURE() << "no row " << key;
    return "";
}

// Every key with its type and range: a usable value is taken, anything else
// gets exactly one level-0 line naming the key, the value and what is used instead.
TEST(Settings, EveryKeyIsReadWithItsTypeAndRange)
{
    // 1024 characters is the first length refused, one more than the 1023 the messages name.
    const std::string longAddr(1024, 'a');
    const std::string longSecret(1024, 'p');
    // Keys react to a bad value in two ways. ServerPort and TlsPort become -1 and ListenAddr keeps
    // the bad text, and the line says that the start-up stops; the others fall back to a default
    // and the line names it. Switches are more tolerant: NETEXCEPT=7 and GroupCommit=3 are stored
    // as 1 without a line, and only text that is no number is reported.
    struct Case {
        std::string line;   // key=value in [MAIN]
        std::string value;  // what the field holds afterwards
        std::string logged; // the one line, "" for none
    } cases[] = {
        {"ServerPort=5000", "5000", ""},
        {"ServerPort=70000", "-1", "PROGRAM: ServerPort=70000 is not a number from 0 to 65535; the start-up stops."},
        {"ServerPort=abc", "-1", "PROGRAM: ServerPort=abc is not a number from 0 to 65535; the start-up stops."},
        {"ServerPort=", "-1", "PROGRAM: ServerPort= is not a number from 0 to 65535; the start-up stops."},
        {"TlsPort=-2", "-1", "PROGRAM: TlsPort=-2 is not a number from 0 to 65535; the start-up stops."},
        {"AdvancedLog=2", "2", ""},
        {"AdvancedLog=7", "1", "PROGRAM: AdvancedLog=7 is not a number from 0 to 2; 1 is used."},
        {"NETEXCEPT=7", "1", ""},
        {"NETEXCEPT=yes", "0", "PROGRAM: NETEXCEPT=yes is not a number (0 or 1); 0 is used."},
        {"GroupCommit=3", "1", ""},
        {"SO_RCVBUF= 12x", "0", "PROGRAM: SO_RCVBUF=12x is not a number from 0 to 16777216; 0 is used."},
        {"SO_SNDBUF=65536", "65536", ""},
        {"SocketReadTimeout=-5", "60", "PROGRAM: SocketReadTimeout=-5 is not a number from 0 to 86400; 60 is used."},
        {"DBTimeout=abc", "5", "PROGRAM: DBTimeout=abc is not a number from 1 to 300; 5 is used."},
        {"DBTimeout=7s", "5", "PROGRAM: DBTimeout=7s is not a number from 1 to 300; 5 is used."},
        {"DBTimeout=99999999999999999999", "5",
         "PROGRAM: DBTimeout=99999999999999999999 is not a number from 1 to 300; 5 is used."},
        {"MetricsPort=65536", "0", "PROGRAM: MetricsPort=65536 is not a number from 0 to 65535; 0 is used."},
        {"MetricsAddr=localhost", "127.0.0.1",
         "PROGRAM: MetricsAddr=localhost is not an IPv4 or IPv6 address; 127.0.0.1 is used."},
        {"ListenAddr=::1", "::1", ""},
        {"ListenAddr=127.0.0.1", "127.0.0.1", ""},
        {"ListenAddr=localhost", "localhost",
         "PROGRAM: ListenAddr=localhost is not an IPv4 or IPv6 address; the start-up stops."},
        {"DBAddr=" + longAddr, "127.0.0.1",
         "PROGRAM: DBAddr=" + longAddr.substr(0, 64) + "... is longer than 1023 characters; 127.0.0.1 is used."},
        {"DBPassword=" + longSecret, "",
         "PROGRAM: DBPassword=(1024 characters) is longer than 1023 characters; empty is used."},
        {"locale=C.UTF-8", "C.UTF-8", ""},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters, since two of the lines carry values of 1024.
        SCOPED_TRACE(c.line.substr(0, 40));
        TempDir dir;
        WriteWholeFile(dir.file(kSettingsFile), "[MAIN]\n" + c.line + "\n");
        // The log must be open before LoadSettings runs, because the messages under test are
        // written while it reads.
        ASSERT_TRUE(ProgramLog().Open(dir.file("test.log")));
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        ProgramLog().Close();
        // The key serves twice: to find the field through its row and to recognise messages about
        // it in the log.
        const std::string key = c.line.substr(0, c.line.find('='));
        EXPECT_EQ(FieldText(s, key), c.value);
        const std::string log = Logged(dir);
        // Each complaint about a value starts with the key and an equals sign, so a case without a
        // message looks for that start and catches any wording.
        if (c.logged.empty())
            EXPECT_EQ(Count(log, "PROGRAM: " + key + "="), 0u) << log;
        else
            EXPECT_EQ(Count(log, c.logged + "\r\n"), 1u) << log;
        // Eight letters are enough to notice even a part of the long password. The message may
        // give its length, "(1024 characters)", but not its text, while a long DBAddr is shown by
        // its first 64 characters.
        EXPECT_EQ(log.find("pppppppp"), std::string::npos) << "a password reached the log";
    }
}

// The file's path is always logged; no file, a key nobody reads and a file
// without [MAIN] are each named.
TEST(Settings, TheFileAndWhatItCannotSayAreNamed)
{
    // The port tells which defaults were applied: 2222 without a file, 4980 when a file exists but
    // gives no usable ServerPort. The "[Main]" case reads 5000, so the section name is matched
    // without regard to case.
    struct Case {
        const char* text; // nullptr: no file
        int port;
        std::vector<std::string> lines; // the path stands for the file's full path
    } cases[] = {
        {nullptr,
         2222,
         {"PROGRAM: Load from ini file failed.",
          "PROGRAM: settings file $: No such file or directory; the built-in defaults apply."}},
        {"[MAIN]\nServerPort=5000\n", 5000, {"PROGRAM: settings file $"}},
        {"[MAIN]\nServerPrt=5000\n",
         4980,
         {"PROGRAM: settings file $", "PROGRAM: $: unknown key ServerPrt in [MAIN] is ignored."}},
        {"ServerPort=5000\n",
         4980,
         {"PROGRAM: $ has no [MAIN] section; every key takes its default.",
          "PROGRAM: $: ServerPort above [MAIN] is ignored; settings are read from [MAIN] only."}},
        {"[Main]\nServerPort=5000\n[extra]\nx=1\n",
         5000,
         {"PROGRAM: $: x in [extra] is ignored; settings are read from [MAIN] only."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        TempDir dir;
        if (c.text)
            WriteWholeFile(dir.file(kSettingsFile), c.text);
        ASSERT_TRUE(ProgramLog().Open(dir.file("test.log")));
        ServerSettings s;
        // The result says whether there was a file to read, not whether it was usable: a file
        // without [MAIN] still gives true.
        EXPECT_EQ(LoadSettings(s, dir.path()), c.text != nullptr);
        ProgramLog().Close();
        EXPECT_EQ(s.ServerPort, c.port);
        const std::string log = Logged(dir);
        for (std::string line : c.lines) {
            // Each expected line holds one $, so replacing the first is enough. With the line
            // break added, "settings file $" matches only the plain line with the path and not the
            // one that goes on with "No such file or directory".
            if (size_t at = line.find('$'); at != std::string::npos)
                line.replace(at, 1, dir.file(kSettingsFile));
            EXPECT_EQ(Count(log, line + "\r\n"), 1u) << line << "\n" << log;
        }
    }
}

// The packaged template is read without a word: every key known, every value usable.
TEST(Settings, ThePackagedTemplateReadsCleanly)
{
    TempDir dir;
    // The template comes from the source tree, so a key that is renamed in the code but not in the
    // packaged file makes this test fail.
    WriteWholeFile(dir.file(kSettingsFile), ReadWholeFile(std::string(VELTO_SOURCE_DIR) + "/debian/VeltoServer.ini"));
    ASSERT_TRUE(ProgramLog().Open(dir.file("test.log")));
    ServerSettings s;
    ASSERT_TRUE(LoadSettings(s, dir.path()));
    ProgramLog().Close();
    // Messages are counted by their common start, so a new line written on each load would have to
    // be allowed for here.
    const std::string log = Logged(dir);
    EXPECT_EQ(Count(log, "PROGRAM: "), 1u) << log; // the file's path only
    EXPECT_EQ(s.ServerPort, 4980);
    EXPECT_EQ(s.ListenAddr, "");
    EXPECT_TRUE(StartRefusals(s).empty());
}

// Ports that would meet on one address, and values without a fallback, stop the start-up.
TEST(Settings, StartRefusalsNameBothPortsOfAClash)
{
    struct Case {
        int server, tls, metrics;
        const char* listen;
        const char* metricsAddr;
        std::vector<std::string> refusals;
    } cases[] = {
        {4980, 0, 0, "", "127.0.0.1", {}},
        {0, 0, 0, "", "127.0.0.1", {}},
        {4980,
         0,
         4980,
         "",
         "127.0.0.1",
         {"PROGRAM: ServerPort=4980 and MetricsPort=4980 are the same port on every address; the start-up stops."}},
        {4980,
         4980,
         0,
         "::1",
         "127.0.0.1",
         {"PROGRAM: ServerPort=4980 and TlsPort=4980 are the same port on ::1; the start-up stops."}},
        {4980,
         4981,
         4981,
         "10.0.0.1",
         "0.0.0.0",
         {"PROGRAM: TlsPort=4981 and MetricsPort=4981 are the same port on 10.0.0.1; the start-up stops."}},
        {4980, 0, 4980, "10.0.0.1", "127.0.0.1", {}}, // different addresses do not meet
        {-1,
         0,
         0,
         "localhost",
         "127.0.0.1",
         {"PROGRAM: ServerPort cannot be used; the start-up stops.",
          "PROGRAM: ListenAddr cannot be used; the start-up stops."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.server) + " " + std::to_string(c.tls) + " " + std::to_string(c.metrics));
        // The fields are set directly, without a file, because StartRefusals judges only the
        // finished settings.
        ServerSettings s;
        s.ServerPort = c.server;
        s.TlsPort = c.tls;
        s.MetricsPort = c.metrics;
        s.ListenAddr = c.listen;
        s.MetricsAddr = c.metricsAddr;
        // The whole list is compared, so a refusal too many or a different order fails as well.
        EXPECT_EQ(StartRefusals(s), c.refusals);
    }
}

// 2 and 300 are taken; 0 and 301, the nearest values outside the range, give 5, as do a negative
// number, a word and a number with a unit. None of them may keep the file from loading.
TEST(Settings, DBTimeoutOutsideOneTo300SecondsFallsBackToFive)
{
    struct Case {
        const char* text;
        int seconds;
    } cases[] = {{"", 5},
                 {"DBTimeout=2\n", 2},
                 {"DBTimeout=300\n", 300},
                 {"DBTimeout=0\n", 5},
                 {"DBTimeout=-3\n", 5},
                 {"DBTimeout=301\n", 5},
                 {"DBTimeout=abc\n", 5},
                 {"DBTimeout=7s\n", 5}};
    for (const Case& c : cases) {
        TempDir dir;
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\n") + c.text);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        EXPECT_EQ(s.DBTimeout, c.seconds) << c.text;
    }
    TempDir dir;
    ServerSettings s;
    // 3 is valid but not the default. If saving dropped the key, loading would give 5 and the test
    // would notice.
    s.DBTimeout = 3;
    SaveSettings(s, dir.path());
    EXPECT_NE(ReadWholeFile(dir.file(kSettingsFile)).find("DBTimeout=3"), std::string::npos);
    ServerSettings again;
    ASSERT_TRUE(LoadSettings(again, dir.path()));
    EXPECT_EQ(again.DBTimeout, 3);
}

// The port and the address fall back separately: a bad address leaves port 9464 as it is and only
// returns to 127.0.0.1. 65535 is the last port taken; 65536 and -1 switch the metrics off.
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

// A save changes the existing file instead of writing a new one: notes, foreign sections and
// unknown keys stay, known keys are updated in place or added to [MAIN], and the password is
// written sealed.
TEST(Settings, SaveKeepsForeignKeysAndSectionsAndProtectsThePassword)
{
    TempDir dir;
    const std::string path = dir.file(kSettingsFile);
    // [OTHER] stands before [MAIN] and has a DBName too. A save that looked for the key without
    // its section would overwrite this one first.
    WriteWholeFile(path, "; operator notes\r\n[OTHER]\r\nDBName=keep-me\r\n\r\n[MAIN]\r\nCustom=1\r\n"
                         "DBPassword=plain secret\r\nServerPort=4000\r\n\r\n[TAIL]\r\nx=y\r\n");
    ServerSettings s;
    ASSERT_TRUE(LoadSettings(s, dir.path()));
    EXPECT_EQ(s.DBPassword, "plain secret"); // a hand-written password still reads
    s.ServerPort = 5000;
    SaveSettings(s, dir.path());

    std::string text = ReadWholeFile(path);
    // The load read the password as plain text, and the save must leave no copy of it in the file,
    // only the value starting with "enc:".
    EXPECT_EQ(text.find("plain secret"), std::string::npos);
    EXPECT_NE(text.find("; operator notes\r\n[OTHER]\r\nDBName=keep-me\r\n"), std::string::npos);
    EXPECT_NE(text.find("[TAIL]\r\nx=y\r\n"), std::string::npos);
    EXPECT_NE(text.find("Custom=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("ServerPort=5000\r\n"), std::string::npos);
    EXPECT_NE(text.find("DBPassword=enc:"), std::string::npos);
    // The file had no DBName in [MAIN], so loading gave the default farvo and saving has to add
    // it. Placed at the end of the file it would belong to [TAIL] and not be read again.
    EXPECT_LT(text.find("DBName=farvo"), text.find("[TAIL]")); // new keys land in their section

    // Whoever can read this key file can open the password, so only its owner may have access. The
    // mask 0777 removes the file type from st_mode and leaves the permission bits to compare with
    // 0600.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(kSettingsKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // This load has to open the sealed password with the key file the save left in the same
    // folder.
    ServerSettings again;
    ASSERT_TRUE(LoadSettings(again, dir.path()));
    EXPECT_EQ(again.DBPassword, "plain secret");
    EXPECT_EQ(again.ServerPort, 5000);
    TIniFile ini;
    ini.Load(path);
    EXPECT_EQ(ini.Get("OTHER", "DBName").value_or(""), "keep-me");
}

// A sealed value opens only unchanged and with its key file. Failure is an empty result, not wrong
// text, so a caller can tell it from a password.
TEST(SecretBox, TamperedOrKeylessValuesDoNotDecrypt)
{
    TempDir dir;
    // No such file exists yet, so ProtectSecret has to create the key on first use.
    // UnprotectSecret then reads it from the same path.
    const std::string key = dir.file("k");
    auto sealed = ProtectSecret("pa'ss\\word", key);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(UnprotectSecret(*sealed, key).value_or("?"), "pa'ss\\word");
    std::string bad = *sealed;
    // Replaces one character with one that is certain to differ: an A becomes B, anything else
    // becomes A. Always writing A would change nothing when an A already stood there.
    bad[bad.size() - 3] = bad[bad.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(UnprotectSecret(bad, key));
    EXPECT_FALSE(UnprotectSecret(*sealed, dir.file("missing")));
    // Text that was never sealed comes back as it is, which is what lets an operator write a
    // password into the file by hand.
    EXPECT_EQ(UnprotectSecret("plain", key).value_or("?"), "plain");
}

// Each folder comes from its variable when that is an absolute path; anything
// else keeps the file beside the executable.
TEST(HomeFolders, FromTheEnvironmentOrBesideTheExecutable)
{
    // The lambda below reads these without capturing them, which statics allow, so it can also be
    // passed as a plain function pointer. Setting them changes what the next ResolveHomeFolders
    // call sees, and the real environment is not touched.
    static const char* config = nullptr;
    static const char* logs = nullptr;
    static const char* state = nullptr;
    auto env = [](const char* name) -> const char* {
        std::string n(name);
        return n == "VELTO_CONFIG_DIR"  ? config
               : n == "VELTO_LOG_DIR"   ? logs
               : n == "VELTO_STATE_DIR" ? state
                                        : nullptr;
    };
    // The three folders are decided one by one. A slash at the end is dropped, so
    // "/var/log/velto/" gives "/var/log/velto", but "/" alone has to stay "/". The relative
    // "etc/velto" and the empty text both give the executable's folder, /opt/v.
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
    // A slash and 4096 letters make 4097 characters, more than the 4096 Linux allows for a path.
    // It is absolute, so only its length can be the reason to refuse it.
    config = tooLong.c_str();
    logs = state = nullptr;
    EXPECT_EQ(ResolveHomeFolders("/opt/v", env).Config, "/opt/v");

    // The packaged executable keeps the package's folders, never /usr/sbin.
    config = logs = state = nullptr;
    // /usr/sbin as the executable's folder replaces the "beside the executable" rule with three
    // fixed folders.
    THomeFolders packaged = ResolveHomeFolders("/usr/sbin", env);
    EXPECT_EQ(packaged.Config, "/etc/velto");
    EXPECT_EQ(packaged.Logs, "/var/log/velto");
    EXPECT_EQ(packaged.State, "/var/lib/velto");
    // A variable still wins over the packaged folder, and only for its own one: the logs move
    // while the configuration stays in /etc/velto.
    logs = "/tmp/velto-logs";
    packaged = ResolveHomeFolders("/usr/sbin", env);
    EXPECT_EQ(packaged.Logs, "/tmp/velto-logs");
    EXPECT_EQ(packaged.Config, "/etc/velto");
}

// The TLS keys are off when missing, survive a save as written, and relative
// certificate paths are taken from the folder of the settings.
TEST(Settings, TlsKeysRoundTripAndRelativePathsAreBesideTheFile)
{
    // This file has no TLS key at all, as one written before TLS was wanted would look: port 0
    // keeps TLS off, and loading must not complain.
    TempDir dir;
    WriteWholeFile(dir.file(kSettingsFile), "[MAIN]\nServerPort=4000\n");
    ServerSettings s;
    ASSERT_TRUE(LoadSettings(s, dir.path()));
    EXPECT_EQ(s.TlsPort, 0);
    EXPECT_EQ(s.TlsCert, "");
    s.TlsPort = 4981;
    // A relative path is stored as typed. It becomes a full path only when SettingsPath is asked,
    // so the folder of the settings can move together with its certificates.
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
    // An empty path stays empty. Joined to the folder it would name the folder itself, and "no
    // certificate given" could no longer be told apart.
    EXPECT_EQ(SettingsPath("", dir.path()), "");
}

// The key exchanges of the TLS port: the cheap two when missing, an empty
// value for the system's list, and a hand-written list that a save from
// the dialog leaves as it is.
TEST(Settings, TlsGroupsDefaultEmptyAndKeptBySave)
{
    // All three cases use the same folder, and each writes its settings file anew before loading.
    TempDir dir;
    struct {
        const char* line;
        const char* groups;
    } cases[] = {{"", "X25519:P-256"}, {"TlsGroups=\n", ""}, {"TlsGroups=P-384:X25519\n", "P-384:X25519"}};
    // A missing key and an empty value mean different things: the first gives "X25519:P-256", the
    // second stays empty. Saving must therefore write TlsGroups= even when it is empty, or the
    // next load would bring the default back.
    for (const auto& c : cases) {
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\nServerPort=4000\n") + c.line);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        EXPECT_EQ(s.TlsGroups, c.groups) << c.line;
        // Changes another key before saving, so the list has to survive a save that was made for a
        // different reason.
        s.TlsPort = 4981;
        SaveSettings(s, dir.path());
        ServerSettings again;
        ASSERT_TRUE(LoadSettings(again, dir.path()));
        EXPECT_EQ(again.TlsGroups, c.groups) << c.line;
    }
}

// 0 is a valid value for both keys and is kept, while a number outside the range gives the
// default: -1 session becomes 16. For the memory the default is 0 itself, so -5 and 1048577 both
// end as 0, and ClientMemoryBudget then works out the amount.
TEST(Settings, ClientMemoryAndSessionsPerClient)
{
    struct Case {
        const char* text;
        int megabytes;
        int sessions;
    } cases[] = {{"", 0, 16},
                 {"ClientMemoryMB=256\nMaxClientSessions=4\n", 256, 4},
                 {"ClientMemoryMB=0\nMaxClientSessions=0\n", 0, 0},
                 {"ClientMemoryMB=-5\nMaxClientSessions=-1\n", 0, 16},
                 {"ClientMemoryMB=1048577\n", 0, 16}};
    for (const Case& c : cases) {
        TempDir dir;
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\n") + c.text);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        EXPECT_EQ(s.ClientMemoryMB, c.megabytes) << c.text;
        EXPECT_EQ(s.MaxClientSessions, c.sessions) << c.text;
    }
    // 1 shifted by 20 is 1048576 bytes, so a setting of 256 must give 268435456. A number set by
    // the operator is taken as it is, whatever memory the machine has.
    constexpr size_t kMiB = size_t{1} << 20;
    EXPECT_EQ(ClientMemoryBudget(256), 256 * kMiB);
    // The default: an eighth of the machine's memory within 64 MiB and 4 GiB.
    const size_t eighth = static_cast<size_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<size_t>(sysconf(_SC_PAGE_SIZE)) /
                          8;
    // With 16 GiB of memory the eighth is 2 GiB and is used unchanged. With 256 MiB it would be 32
    // MiB and is raised to 64 MiB; with 64 GiB it would be 8 GiB and is cut to 4 GiB. The expected
    // value is worked out from the machine the test runs on, so the test holds on any size.
    EXPECT_EQ(ClientMemoryBudget(0), std::clamp(eighth, 64 * kMiB, 4096 * kMiB));
}

// Both ends are tried for what is accepted: 600, 3650 and 1000 are the upper limits, and 0 is
// allowed for LogKeepDays and CrashKeep. 601 is one too many, and "2 dumps" is refused as a whole
// instead of being read as 2. A bad value affects only its own key; the other two keep their
// defaults.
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
        {"DBFirstDelay=601\n", 10, 30, 3, "PROGRAM: DBFirstDelay=601 is not a number from 0 to 600; 10 is used."},
        {"LogKeepDays=abc\n", 10, 30, 3, "PROGRAM: LogKeepDays=abc is not a number from 0 to 3650; 30 is used."},
        {"CrashKeep=-1\n", 10, 30, 3, "PROGRAM: CrashKeep=-1 is not a number from 0 to 1000; 3 is used."},
        {"CrashKeep=2 dumps\n", 10, 30, 3, "PROGRAM: CrashKeep=2 dumps is not a number from 0 to 1000; 3 is used."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        ProgramLog().Open(dir.file("VeltoServer.log"));
        WriteWholeFile(dir.file(kSettingsFile), std::string("[MAIN]\n") + c.text);
        ServerSettings s;
        ASSERT_TRUE(LoadSettings(s, dir.path()));
        // Reads the file while the log is still open. CurrentPath gives its real name, which is
        // not the one passed to Open.
        const std::string log = ReadWholeFile(ProgramLog().CurrentPath());
        ProgramLog().Close();
        EXPECT_EQ(s.DBFirstDelay, c.firstDelay);
        EXPECT_EQ(s.LogKeepDays, c.keepDays);
        EXPECT_EQ(s.CrashKeep, c.crashKeep);
        // An empty text means that no complaint is expected. The search is then for " is not ",
        // which the range messages have in common, because the log still holds the line with the
        // file's path.
        if (*c.logged)
            EXPECT_NE(log.find(std::string(c.logged) + "\r\n"), std::string::npos) << log;
        else
            EXPECT_EQ(log.find(" is not "), std::string::npos) << log;
    }
}
