// The settings as the operator meets them: the real VeltoServer started with
// one faulty settings file per case, in windowed mode (no display, no
// terminal) or under this test as its service manager. Every case runs at
// once; each checks its log lines, how the process ends and whether the
// exchange port listens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ServiceTestProcess.h"
#include "TestDb.h"
#include "TestEnv.h"

namespace {
using Clock = std::chrono::steady_clock;

// Service starts the executable with -service and a notify socket this test listens on; Windowed
// passes no option. The mode also decides how a refused start shows in the exit code: the cases
// expect 1 under a service manager and 0 in windowed mode.
enum class Mode { Windowed, Service };
// How the case ends: stops at once by itself, keeps running (until the test
// stops it), or fails once the database was reached.
enum class Ends { AtOnce, KeepsRunning, AfterTheDatabase };

bool Listening(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A process that has not ended (a zombie has ended).
bool Alive(pid_t pid)
{
    // The command name stands in parentheses and may hold blanks or a ')' itself, so the last ')'
    // is the one to look for. The state letter is two characters after it: in "123 (VeltoServer) S
    // 1" that is S. Text without a ')' counts as ended.
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// One row of the table. Not every field is checked in every case: exitCode counts only when the
// process ends by itself, listens only when it keeps running and no blocker holds the port.
struct TCase {
    const char* name;
    Mode mode;
    std::string ini; // "": no file; "$PORT" becomes the case's exchange port, "$DB" the database keys
    bool needsDb;
    bool blockPort; // something else listens on the exchange port
    Ends ends;
    int exitCode;                   // when it ends by itself
    bool listens;                   // the exchange port answers at the end
    std::vector<std::string> lines; // "$PATH" is the settings file's full path
};

// Everything one started case owns. The case itself is only referenced, so the table must outlive
// the runs. Members are destroyed in reverse order: process goes first, then the notify listener
// it reports to, and the folder it runs in last; keep that order when adding members.
struct TRun {
    const TCase& c;
    TempDir dir;
    // Each run takes its own port, because the servers of all the cases are up at the same time.
    int port = FreeLocalPort();
    int blocker = -1;
    std::unique_ptr<TNotifyListener> manager;
    TChildProcess process;

    explicit TRun(const TCase& c) : c(c) {}
    ~TRun()
    {
        if (blocker >= 0)
            ::close(blocker);
    }
    // Replaces each token wherever it stands. The search starts again from the front after each
    // replacement, so a replacement must not contain its own token. The database keys end with a
    // line break, which is why "$DBServerPort=$PORT" in a case becomes those keys followed by
    // ServerPort on a line of its own.
    std::string Expand(std::string text, const std::string& db) const
    {
        for (auto [from, to] : {std::pair<std::string, std::string>{"$PORT", std::to_string(port)},
                                {"$DB", db},
                                {"$PATH", dir.file("VeltoServer.ini")}})
            for (size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        return text;
    }
    // Reads the files anew on each call, so a polling caller sees the log grow. The underscore in
    // the prefix leaves out the executable and VeltoServer.ini in the same folder. Directory order
    // is not defined, so callers may look for lines but not for their order across files.
    std::string Log() const
    {
        std::string all;
        for (auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("VeltoServer_", 0) == 0)
                all += ReadWholeFile(e.path());
        return all;
    }
    // The settings file, the blocker and the notify socket must all be in place before the process
    // starts, since it may use them at once. False means that the blocker could not take the port
    // or that the process did not start.
    bool Start(const std::string& db)
    {
        // The server looks for its settings and writes its log beside the executable, so a copy in
        // a folder of its own keeps cases that run together apart.
        std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir.file("VeltoServer"));
        if (!c.ini.empty())
            WriteWholeFile(dir.file("VeltoServer.ini"), Expand(c.ini, db));
        if (c.blockPort) {
            blocker = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(blocker, 4) != 0)
                return false;
        }
        const std::string exe = dir.file("VeltoServer");
        TEnvList env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        std::vector<std::string> args{exe};
        if (c.mode == Mode::Service) {
            // The listener exists before the server does, so no early notification is lost, and it
            // stays in the run for as long as the process may send one.
            manager = std::make_unique<TNotifyListener>(dir.file("notify"));
            env.push_back({"NOTIFY_SOCKET", dir.file("notify")});
            args.push_back("-service");
        }
        return process.Start(exe, args, dir.path(), env);
    }
};

// Well-formed database keys that lead nowhere: the settings are accepted, but no database is
// expected on port 1. There is no section header, so the text has to follow a [MAIN] line.
const std::string kNoDb = "DBAddr=127.0.0.1\nDBPort=1\nDBName=none\nDBLogin=none\n";

} // namespace

// Starts every case first and only then checks them one by one, so the long pause before the
// database is waited for once and not once per case.
TEST(SettingsAtStart, EachFaultIsNamedAndNothingPretendsToRun)
{
    const std::string mainPort = "[MAIN]\nServerPort=$PORT\n";
    // Cases that keep running without a database expect a closed exchange port. "unknown key"
    // shows it: its ServerPort is valid and the process stays alive, yet nothing answers there.
    const TCase cases[] = {
        {"port out of range",
         Mode::Windowed,
         "[MAIN]\n" + kNoDb + "ServerPort=70000\n",
         false,
         false,
         Ends::AtOnce,
         0,
         false,
         {"PROGRAM: ServerPort=70000 is not a number from 0 to 65535; the start-up stops.",
          "PROGRAM: ServerPort cannot be used; the start-up stops."}},
        {"port not a number, service",
         Mode::Service,
         "[MAIN]\n" + kNoDb + "ServerPort=abc\n",
         false,
         false,
         Ends::AtOnce,
         1,
         false,
         {"PROGRAM: ServerPort=abc is not a number from 0 to 65535; the start-up stops."}},
        {"unknown key",
         Mode::Windowed,
         mainPort + kNoDb + "ServerPrt=5000\n",
         false,
         false,
         Ends::KeepsRunning,
         0,
         false,
         {"PROGRAM: $PATH: unknown key ServerPrt in [MAIN] is ignored."}},
        {"no [MAIN]",
         Mode::Windowed,
         "ServerPort=$PORT\n" + kNoDb,
         false,
         false,
         Ends::KeepsRunning,
         0,
         false,
         {"PROGRAM: $PATH has no [MAIN] section; every key takes its default.",
          "PROGRAM: $PATH: ServerPort above [MAIN] is ignored; settings are read from [MAIN] only."}},
        {"no file",
         Mode::Windowed,
         "",
         false,
         false,
         Ends::KeepsRunning,
         0,
         false,
         {"PROGRAM: Load from ini file failed.",
          "PROGRAM: settings file $PATH: No such file or directory; the built-in defaults apply."}},
        {"clashing ports, service",
         Mode::Service,
         mainPort + kNoDb + "MetricsPort=$PORT\n",
         false,
         false,
         Ends::AtOnce,
         1,
         false,
         {"PROGRAM: ServerPort=$PORT and MetricsPort=$PORT are the same port on every address; the start-up stops."}},
        {"clashing TLS port",
         Mode::Windowed,
         mainPort + kNoDb + "TlsPort=$PORT\n",
         false,
         false,
         Ends::AtOnce,
         0,
         false,
         {"PROGRAM: ServerPort=$PORT and TlsPort=$PORT are the same port on every address; the start-up stops."}},
        {"bad value with a fallback",
         Mode::Windowed,
         "[MAIN]\n$DBServerPort=$PORT\nDBTimeout=abc\n",
         true,
         false,
         Ends::KeepsRunning,
         0,
         true,
         {"PROGRAM: DBTimeout=abc is not a number from 1 to 300; 5 is used."}},
        {"port in use, service",
         Mode::Service,
         "[MAIN]\n$DBServerPort=$PORT\nListenAddr=127.0.0.1\n",
         true,
         true,
         Ends::AfterTheDatabase,
         1,
         false,
         {"PROGRAM: the exchange does not run: port $PORT cannot be opened"}},
        {"port in use, windowed",
         Mode::Windowed,
         "[MAIN]\n$DBServerPort=$PORT\nListenAddr=127.0.0.1\n",
         true,
         true,
         Ends::KeepsRunning,
         0,
         false,
         {"PROGRAM: the exchange does not run: port $PORT cannot be opened"}},
        {"TLS only, no certificate",
         Mode::Service,
         "[MAIN]\n$DBServerPort=0\nTlsPort=$PORT\nTlsCert=none.crt\n",
         true,
         false,
         Ends::AfterTheDatabase,
         1,
         false,
         {"PROGRAM: the exchange does not run: TLS port $PORT cannot be opened"}},
        {"listen address",
         Mode::Service,
         "[MAIN]\n$DBServerPort=$PORT\nListenAddr=127.0.0.1\n",
         true,
         false,
         Ends::KeepsRunning,
         0,
         true,
         {"PROGRAM: starting... Version 1.1.0.3"}},
    };

    // One demo database serves all the cases that need one. Without a test cluster db stays empty
    // and those cases are skipped below.
    std::unique_ptr<TestDatabase> db;
    std::string dbKeys;
    if (TestDbAvailable()) {
        db = std::make_unique<TestDatabase>();
        db->LoadDemo();
        const PgParams& p = db->params();
        dbKeys = "DBAddr=" + p.host + "\nDBPort=" + p.port + "\nDBName=" + p.dbname + "\nDBLogin=" + p.user +
                 "\nDBPassword=" + p.password + "\n";
    }
    // Declared after db, so the runs are destroyed before the database their servers are connected
    // to, also when the ASSERT below leaves the test early.
    std::vector<std::unique_ptr<TRun>> runs;
    for (const TCase& c : cases) {
        if (c.needsDb && !db)
            continue;
        runs.push_back(std::make_unique<TRun>(c));
        ASSERT_TRUE(runs.back()->Start(dbKeys)) << c.name;
    }
    if (!db)
        std::printf("no test cluster: the cases that need the database are left out\n");

    // The start-up pauses 10 s before the database; every line is there by 25 s.
    // The cases without a database come first, checked before any attempt.
    const auto deadline = Clock::now() + std::chrono::seconds(25);
    // The deadline is shared: time spent waiting for one case is gone for the later ones, which
    // have been running meanwhile.
    for (auto& run : runs) {
        SCOPED_TRACE(run->c.name);
        const TCase& c = run->c;
        // The line break is part of the search, so a message with more text behind it does not
        // match. The start is left open. The database text can be empty here because no expected
        // line uses $DB.
        auto allLogged = [&] {
            for (const std::string& line : c.lines)
                if (run->Log().find(run->Expand(line, "") + "\r\n") == std::string::npos)
                    return false;
            return true;
        };
        while (!allLogged() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string log = run->Log();
        for (const std::string& line : c.lines)
            EXPECT_NE(log.find(run->Expand(line, "") + "\r\n"), std::string::npos) << run->Expand(line, "") << "\n"
                                                                                   << log;

        if (c.ends == Ends::KeepsRunning) {
            // The port may open well after the expected line. In "bad value with a fallback" that
            // line comes from reading the settings, while the port has to wait for the database.
            if (c.listens)
                while (!Listening(run->port) && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(Alive(run->process.pid())) << log;
            // With a blocker the connection would reach the blocker, so the answer would say
            // nothing about the server.
            if (!c.blockPort)
                EXPECT_EQ(Listening(run->port), c.listens);
            ::kill(run->process.pid(), SIGTERM);
            // A server stopped by SIGTERM has to shut down in order and return 0, in both modes.
            TChildResult r = run->process.Wait(15000);
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        } else {
            // A start refused by its settings gets 5 s, less than the 10 s pause before the
            // database. The other endings have to go through that pause.
            TChildResult r = run->process.Wait(c.ends == Ends::AtOnce ? 5000 : 20000);
            EXPECT_EQ(r.ExitCode, c.exitCode) << r.Output << log;
            // Refused before the database was waited for.
            if (c.ends == Ends::AtOnce)
                EXPECT_EQ(log.find("Can't connect to db"), std::string::npos) << log;
            // This is the line of a start that succeeded, as the "listen address" case expects it,
            // so a process that gave up must not have written it.
            EXPECT_EQ(log.find("PROGRAM: starting..."), std::string::npos) << log;
        }
    }
}

// --help and --version of the real executable: the text names the folders it
// would use, the process exits 0, and no log or other file is created.
TEST(SettingsAtStart, HelpAndVersionPrintAndOpenNoFile)
{
    // The copied executable is alone in a fresh folder, so anything the process creates there
    // shows up in the count at the end.
    TempDir dir;
    std::filesystem::copy_file(std::string(VELTO_BINARY_DIR) + "/bin/VeltoServer", dir.file("VeltoServer"));
    const std::string exe = dir.file("VeltoServer");
    struct Case {
        const char* option;
        std::vector<std::string> parts;
    } cases[] = {
        {"--help", {"Settings:     " + dir.file("VeltoServer.ini"), "Log folder:   " + dir.path(), "-install"}},
        {"-h", {"VeltoServer 1.1.0.3, the Velto order exchange server."}},
        {"--version", {"VeltoServer 1.1.0.3\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // An empty VELTO_LOG_DIR is not an absolute path, so the log folder falls back to the
        // executable's folder, which is what the --help text is expected to name.
        TChildResult r = RunChild(exe, {exe, c.option}, dir.path(), {{"VELTO_LOG_DIR", ""}});
        EXPECT_EQ(r.ExitCode, 0);
        for (const std::string& part : c.parts)
            EXPECT_NE(r.Stdout.find(part), std::string::npos) << part << "\n" << r.Stdout;
    }
    // The comparison adds 1 for each entry other than the executable itself, so 0 means that
    // nothing was created.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().filename() != "VeltoServer";
    EXPECT_EQ(files, 0u);
}
