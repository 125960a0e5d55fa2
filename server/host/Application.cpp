#include "host/Application.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "dbupdate/SchemaCheck.h"
#include "exchange/VeltoServer.h"
#include "host/crash/CrashReport.h"
#include "host/Housekeeping.h"
#include "host/base/DbPassword.h"
#include "host/base/HomeFolders.h"
#include "host/base/ProcessInfo.h"
#include "host/base/Settings.h"
#include "host/Leadership.h"
#include "host/Privacy.h"
#include "host/StatusView.h"
#include "host/service/Service.h"
#include "host/service/Watchdog.h"
#include "log/Log.h"
#include "log/LogPrivacy.h"
#include "metrics/Metrics.h"
#include "metrics/MetricsHttp.h"
#include "net/LoopFault.h"
#include "net/ManualEvent.h"
#include "store/DbConnection.h"
#include "store/OrderStore.h"
#include "store/ReferenceData.h"
#include "wire/TlsChannel.h"

namespace {
const std::string kSeparator(66, '=');
constexpr int kConnectPauseMs = 10000;
constexpr int kStopWaitMs = 2000;

// Start-up and stop never overlap (the settings restart may run beside the main thread).
std::mutex g_lifecycle;
// Counts the stops: a restart of a failed network thread that finds another
// count than when it was asked for has been overtaken by a stop.
std::atomic<unsigned> g_stops{0};
// The plain port the network thread opens (-1: none, only the TLS port).
std::atomic<int> g_plainPort{0};
// When the database was lost after a connect (0: it is there, or never was).
std::atomic<std::time_t> g_dbDownSince{0};
std::atomic<bool> g_dbWasUp{false};

std::mutex g_problemLock;
std::string g_exchangeProblem; // see ExchangeProblem

void SetExchangeProblem(const std::string& text)
{
    {
        std::lock_guard<std::mutex> g(g_problemLock);
        g_exchangeProblem = text;
    }
    RepaintStatusView();
}

// Settings that cannot work are refused before the database is waited for.
bool SettingsUsable()
{
    const std::vector<std::string> refusals = StartRefusals(Settings());
    for (const std::string& line : refusals)
        WriteLog(line, 0);
    return refusals.empty();
}

// The ports a start opens, for the lines that say they could not be: the TLS
// port also when its certificate failed and no plain port was asked for.
std::string PortsText(int plainPort, int tlsPort)
{
    if (tlsPort == 0 && plainPort < 0)
        tlsPort = Settings().TlsPort;
    std::string text = plainPort >= 0 ? "port " + std::to_string(plainPort) : std::string();
    if (tlsPort > 0)
        text += (text.empty() ? "TLS port " : " or TLS port ") + std::to_string(tlsPort);
    return text;
}

TDbConnection& Database()
{
    static TDbConnection db;
    return db;
}

// The figures live as long as the process, so counters run on across restarts.
metrics::Recorder& Figures()
{
    static metrics::Recorder recorder;
    return recorder;
}

// Erases closed orders' personal data after PersonalDataDays, off the network thread.
TPersonalDataRetention& PersonalDataRetention()
{
    static TPersonalDataRetention retention;
    return retention;
}

metrics::TMetricsHttp& MetricsEndpoint()
{
    static metrics::TMetricsHttp endpoint;
    return endpoint;
}

void StartMetricsEndpoint()
{
    if (Settings().MetricsPort <= 0 || MetricsEndpoint().Running())
        return;
    MetricsEndpoint().SetLeaderQuery(Leading);
    MetricsEndpoint().Start(Settings().MetricsAddr, Settings().MetricsPort, Figures());
}

// With LeaderLock, a standby waits here; the lead taken, the database session
// is made afresh (it may have idled for days, or the primary moved) and the
// start goes on as any other. False after a stop or when the database fails.
bool TakeLead()
{
    if (!Settings().LeaderLock)
        return true;
    // A standby answers /leader from the start (503 until it serves).
    StartMetricsEndpoint();
    if (!WaitForLead(ShutdownEvent()))
        return false;
    if (!Database().ReconnectDB()) {
        WriteLog("LEAD: the database cannot be reached after taking the lead", 0);
        return false;
    }
    return true;
}

// A leader that lost its session may still serve for a bounded time: the new
// one listens only after it.
bool WaitOutFormerLeader()
{
    const int left = TakeoverWaitLeftMs();
    if (left <= 0)
        return true;
    WriteLog("LEAD: listening in " + std::to_string(left) + " ms, once a former leader has stopped", 0);
    return !ShutdownEvent().Wait(left);
}

void SetLocales()
{
    const std::string& wanted = Settings().locale;
    if (const char* name = std::setlocale(LC_ALL, wanted.c_str()))
        WriteLog(std::string("PROGRAM: set locale LC_ALL success ") + name, 0);
    else
        WriteLog("PROGRAM: set locale LC_ALL failed " + wanted, 0);
    // Numbers in JSON and SQL always use a point.
    if (const char* name = std::setlocale(LC_NUMERIC, "C"))
        WriteLog(std::string("PROGRAM: set locale LC_NUMERIC success ") + name, 0);
    else
        WriteLog("PROGRAM: set locale LC_NUMERIC failed", 0);
}

void LogNumberParsing()
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%13.6f", std::strtod("33.1111", nullptr));
    std::string text = buf;
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    for (char& c : text)
        if (c == ',')
            c = '.';
    WriteLog("PROGRAM: test atof=" + text, 0);
}

// The first line of a database error, without the password should it appear.
std::string ShownError(std::string text, const std::string& password)
{
    text = text.substr(0, text.find('\n'));
    if (!password.empty())
        for (size_t at; (at = text.find(password)) != std::string::npos;)
            text.replace(at, password.size(), "***");
    if (text.size() > 300)
        text.resize(300);
    return text;
}

std::string LocalTimeText(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Waits out the pause, telling the watchdog; false when a stop was requested.
bool PauseUnlessStopped(int ms)
{
    for (int waited = 0; waited < ms; waited += 1000) {
        WatchdogPass();
        if (ShutdownEvent().Wait(std::min(1000, ms - waited)))
            return false;
    }
    WatchdogPass();
    return true;
}

// Waits DBFirstDelay, then tries every 10 seconds until connected; false
// when a stop was requested. Each failure says why, in the log, the journal
// and the service's status.
bool ConnectUntilStopped()
{
    const ServerSettings& s = Settings();
    const TDbPassword password = DatabasePassword(s, std::getenv("CREDENTIALS_DIRECTORY"));
    if (!password.Error.empty())
        WriteErrorLog("PROGRAM: DBPasswordCredential: " + password.Error);
    else
        WriteLog("PROGRAM: database password from " + password.Source, 1);
    ReportServiceText("Waiting for the database " + s.DBAddr + ":" + s.DBPort + " (first attempt in " +
                      std::to_string(s.DBFirstDelay) + " s)");
    for (int attempt = 1;; ++attempt) {
        // Waiting for the database is no hang: the watchdog hears of it.
        if (!PauseUnlessStopped(attempt == 1 ? s.DBFirstDelay * 1000 : kConnectPauseMs))
            return false;
        if (Database().ConnectDB(s.DBAddr, s.DBPort, s.DBLogin, password.Password, s.DBName))
            break;
        const std::string why = ShownError(Database().LastConnectError(), password.Password);
        WriteErrorLog("PROGRAM: database " + s.DBAddr + ":" + s.DBPort + ": " + why);
        WriteErrorLog("PROGRAM: Can't connect to db. Attempt Num=" + std::to_string(attempt));
        ReportServiceText("Waiting for the database: attempt " + std::to_string(attempt) + " failed: " + why +
                          "; next in " + std::to_string(kConnectPauseMs / 1000) + " s");
    }
    WriteLog("PROGRAM: Connect to database success", 0);
    ReportServiceText("Database connected, loading");
    return true;
}

// On the thread that connects (the network thread once running): a loss and
// a return of the database after the first connect are level-0 lines.
void NoteDatabaseState()
{
    const bool up = Database().IsConnected();
    if (up) {
        const std::time_t since = g_dbDownSince.exchange(0);
        if (since != 0)
            WriteLog("PROGRAM: the database is back after " + std::to_string(std::time(nullptr) - since) + " s", 0);
        g_dbWasUp.store(true);
    } else if (g_dbWasUp.load()) {
        std::time_t none = 0;
        if (g_dbDownSince.compare_exchange_strong(none, std::time(nullptr)))
            WriteErrorLog("PROGRAM: the database is lost; reconnecting");
    }
}

// Every connection is a descriptor: take all the system allows this process.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            WriteLog("PROGRAM: descriptor limit stays " + std::to_string(before), 1);
            return;
        }
    }
    WriteLog("PROGRAM: descriptor limit " + std::to_string(limit.rlim_cur), 1);
}

// The network thread ended without a stop: a process that lives on without
// an exchange helps nobody, so the thread starts again on the same server
// (its free orders kept), unless a stop came in between.
void RestartEndedNetwork(unsigned stops)
{
    std::lock_guard<std::mutex> g(g_lifecycle);
    if (ShutdownEvent().IsSet() || g_stops.load() != stops)
        return;
    TVeltoServer& server = Server();
    if (!server.WaitSocketServer(2000)) {
        WriteLog("PROGRAM: socket server thread still running, no restart", 0);
        return;
    }
    if (server.StartSocketServer(g_plainPort.load(), &ShutdownEvent())) {
        WriteLog("PROGRAM: socket server thread restarted", 0);
        return;
    }
    const std::string problem = "the exchange stopped: " + PortsText(g_plainPort.load(), server.TlsPortWanted()) +
                                " cannot be opened again";
    WriteLog("PROGRAM: " + problem, 0);
    // Under systemd a failed service is restarted whole; a window shows it.
    SetLeading(false);
    if (!StopServiceAsFailed())
        SetExchangeProblem(problem);
}

void WatchNetworkThread(TVeltoServer& server)
{
    server.SetThreadEndHook([](bool stopRequested) {
        if (stopRequested)
            return;
        WriteLog("PROGRAM: socket server thread ended without a stop, restarting it", 0);
        // Not on the ending thread itself: the restart joins it.
        const unsigned stops = g_stops.load();
        try {
            std::thread([stops] { RestartEndedNetwork(stops); }).detach();
        } catch (const std::exception&) {
            WriteLog("PROGRAM: cannot start the restart of the socket server thread", 0);
        }
    });
}

// For the test of that restart: the network thread fails after the given
// number of connections.
void ArmFaultFromEnvironment(TVeltoServer& server)
{
    static bool armed = false;
    if (armed)
        return;
    armed = true;
    if (const char* after = std::getenv("VELTO_TEST_NET_FAULT")) {
        const long n = std::strtol(after, nullptr, 10);
        if (n > 0)
            ArmLoopFault(server, static_cast<uint64_t>(n));
    }
}

// The TLS port with its certificate and key read afresh, so that a renewed
// certificate is taken at every start. ServerPort=0 beside a TLS port opens
// no plain port. Returns the plain port to open.
int ConfigureNetwork(TVeltoServer& server)
{
    const ServerSettings& s = Settings();
    std::shared_ptr<SSL_CTX> context;
    if (s.TlsPort > 0 && s.TlsPort <= 65535) {
        const std::string folder = HomeFolders().Config;
        std::string error;
        context = velto::TlsServerContext(SettingsPath(s.TlsCert, folder), SettingsPath(s.TlsKey, folder), error,
                                          s.TlsGroups);
        if (!context)
            WriteLog("PROGRAM: TLS port " + std::to_string(s.TlsPort) + " not opened: " + error, 0);
    }
    server.SetTlsPort(s.TlsPort, context);
    server.SetClientMemoryBudget(ClientMemoryBudget(s.ClientMemoryMB));
    server.SetMaxClientSessions(s.MaxClientSessions);
    WriteLog("PROGRAM: connections may hold " + std::to_string(server.ClientMemoryBudget() >> 20) +
                 " MiB together, a client " + std::to_string(s.MaxClientSessions) + " sessions (0: any number)",
             0);
    server.ListenAddress = s.ListenAddr;
    return s.ServerPort == 0 && s.TlsPort > 0 ? -1 : s.ServerPort;
}

// False when the exchange cannot work without what is missing.
bool CheckDirectories(const ReferenceData& ref)
{
    if (ref.CarrierTypeDirectory.empty()) {
        WriteLog("LOAD: CarrierTypeDirectory size = 0", 0);
        return false;
    }
    if (ref.OrderStatusDirectory.empty())
        WriteLog("LOAD: OrderStatusDirectory size = 0", 0);
    if (ref.CityDirectory.empty())
        WriteLog("LOAD: CityDirectory size = 0", 0);
    if (ref.ClientDbList.empty())
        WriteLog("LOAD: ClientDb list size =0", 0);
    return true;
}
} // namespace

TManualEvent& ShutdownEvent()
{
    static TManualEvent event;
    return event;
}

TVeltoServer& Server()
{
    // The event outlives the server: the server's destructor may still signal it.
    ShutdownEvent();
    static TVeltoServer server(Database());
    return server;
}

bool DatabaseConnected() { return Database().IsConnected(); }

std::string ExchangeProblem()
{
    std::lock_guard<std::mutex> g(g_problemLock);
    return g_exchangeProblem;
}

int LoggedInConnections() { return Server().ConnectionCount(); }

bool ExchangeListening(int waitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (Server().ListeningPort() > 0 || Server().TlsListeningPort() > 0)
            return true;
        if (!Server().SocketServerRunning() || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ServiceStatusText()
{
    const std::string clients = std::to_string(LoggedInConnections()) + " logged-in clients";
    const std::time_t since = g_dbDownSince.load();
    if (since != 0)
        return "Database down since " + LocalTimeText(since) + ", reconnecting; " + clients;
    return "Serving, " + clients;
}

bool InitApplication()
{
    std::lock_guard<std::mutex> g(g_lifecycle);
    ProgramLog().Open(ProgramLogBaseName());
    SetLogLevel(Settings().AdvancedLog);
    SetLogPersonalData(Settings().LogPersonalData != 0);
    WriteLog(kSeparator, 0);
    SetLocales();
    LogNumberParsing();
    RaiseDescriptorLimit();
    SetExchangeProblem("");
    if (!SettingsUsable())
        return false;

    StartHousekeeping();
    g_dbDownSince.store(0);
    g_dbWasUp.store(false);
    Database().SetStateHook([] {
        NoteDatabaseState();
        RepaintStatusView();
    });
    Database().SetGroupCommit(Settings().GroupCommit != 0);
    Database().SetTimeout(Settings().DBTimeout);
    // Before the first connect, which makes them before any command is served.
    KeepOrderRepairsIn(Database(), HomeFolders().State + "/VeltoServer.repairs");
    if (!ConnectUntilStopped())
        return false;
    LogSchemaState(Database());
    if (!TakeLead())
        return false;

    TVeltoServer& server = Server();
    LoadDirectories(Database(), server.Ref());
    if (!CheckDirectories(server.Ref()))
        return false;
    WriteLog("LOAD: Command_Init", 0);
    server.LoadFreeOrders();
    server.SetRepaintHook(RepaintStatusView);
    server.SetThreadStartHook([] {
        InstallCrashStackForThisThread();
        Figures().BindToThisThread();
    });
    server.SetPassHook(WatchdogPass);
    // Only the endpoint reads the gauges, and gathering them walks every
    // connection once a second (milliseconds with ten thousand of them).
    if (Settings().MetricsPort > 0)
        server.SetMetrics(&Figures());
    WatchNetworkThread(server);
    ArmFaultFromEnvironment(server);
    g_plainPort.store(ConfigureNetwork(server));
    if (!WaitOutFormerLeader())
        return false;
    if (!server.StartSocketServer(g_plainPort.load(), &ShutdownEvent())) {
        const std::string ports = PortsText(g_plainPort.load(), server.TlsPortWanted());
        WriteLog("PROGRAM: the exchange does not run: " + ports + " cannot be opened", 0);
        SetExchangeProblem(ports + " NOT listening");
        return false;
    }
    SetLeading(true);
    // After the exchange listens, so that /metrics never speaks for one that
    // does not (a standby's endpoint runs already, for /leader).
    StartMetricsEndpoint();
    PersonalDataRetention().Start(RetentionFromSettings(Settings()));
    WriteLog("PROGRAM: starting... Version " + VersionText(), 0);
    return true;
}

void DestroyApplication()
{
    WriteLog(" PROGRAM: set shutdown event/Destroy application", 1);
    // Signalled before taking the lock, so that a start-up still waiting for the
    // database gives up and lets the stop go on.
    ShutdownEvent().Set();
    std::lock_guard<std::mutex> g(g_lifecycle);
    ++g_stops;
    // The network thread ends by itself within one pass; it is never killed, so
    // a restart can never run two of them.
    if (!Server().WaitSocketServer(kStopWaitMs)) {
        WriteLog("PROGRAM: socket server thread still running, waiting", 0);
        while (!Server().WaitSocketServer(kStopWaitMs)) {}
    }
    EndLead();
    MetricsEndpoint().Stop();
    StopHousekeeping();
    PersonalDataRetention().Stop();
    WriteLog("PROGRAM: END", 0);
    WriteLog(kSeparator, 0);
    ProgramLog().Close();
}

void RestartApplication()
{
    WriteLog("PROGRAM: restart object", 0);
    DestroyApplication();
    ShutdownEvent().Reset();
    RepaintStatusView();
    InitApplication();
}
