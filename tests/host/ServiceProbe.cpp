// A stand-in for VeltoServer in the service tests: the real command line and
// service layer, with a start-up that only pretends to reach a database.
// VELTO_PROBE_DB=down keeps the start-up retrying until a stop arrives;
// VELTO_PROBE_DB=slow spends a second past the database (where a stop is not
// looked at) and then starts a worker that the stop must end and join;
// VELTO_PROBE_DB=fail makes the start-up fail without a stop; VELTO_PROBE_DB=lost
// starts and then finds it can no longer serve (StopServiceAsFailed).
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "host/service/CommandLine.h"
#include "log/Log.h"

namespace {
std::mutex g_lock;
std::condition_variable g_wake;
bool g_shutdown = false;
std::thread g_worker; // left joinable, it ends the process with std::terminate

bool WaitShutdown(int ms)
{
    std::unique_lock<std::mutex> hold(g_lock);
    if (ms < 0) {
        g_wake.wait(hold, [] { return g_shutdown; });
        return true;
    }
    return g_wake.wait_for(hold, std::chrono::milliseconds(ms), [] { return g_shutdown; });
}

bool ProbeInit()
{
    ProgramLog().Open("VeltoServer.log");
    WriteLog(std::string(66, '='), 0);
    const char* db = std::getenv("VELTO_PROBE_DB");
    bool dbDown = db && std::string(db) == "down";
    if (db && std::string(db) == "fail") // a start-up that fails by itself (no vehicle types, a port taken)
        return false;
    for (int attempt = 1;; ++attempt) {
        if (WaitShutdown(dbDown ? 10000 : 100))
            return false;
        if (!dbDown)
            break;
        WriteLog("PROGRAM: Can't connect to db. Attempt Num=" + std::to_string(attempt), 0);
    }
    WriteLog("PROGRAM: Connect to database success", 0);
    if (db && std::string(db) == "slow") {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        g_worker = std::thread([] { WaitShutdown(-1); });
    }
    if (db && std::string(db) == "lost")
        g_worker = std::thread([] {
            if (!WaitShutdown(200))
                StopServiceAsFailed();
        });
    WriteLog("PROGRAM: starting... Version probe", 0);
    return true;
}

void ProbeDestroy()
{
    WriteLog(" PROGRAM: set shutdown event/Destroy application", 1);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_shutdown = true;
    }
    g_wake.notify_all();
    if (g_worker.joinable())
        g_worker.join();
    WriteLog("PROGRAM: END", 0);
    WriteLog(std::string(66, '='), 0);
    ProgramLog().Close();
}
} // namespace

int main(int argc, char** argv)
{
    ProgramLog().Open("VeltoServer.log");
    SetLogLevel(1);
    int rc = DispatchCommandLine(argc, argv, TServiceApp{ProbeInit, ProbeDestroy, {}, {}});
    ProgramLog().Close();
    return rc == -1 ? 3 : rc; // 3 tells the test that windowed mode was chosen
}
