/*
 * Deletes old logs and crash files on a background thread, at most once an hour. StartHousekeeping
 * copies the folders and limits into the thread, so changed settings take effect only with the
 * next start. Loop alternates between a run and a wait, and StopHousekeeping ends it through
 * g_stop and g_wake. g_lock guards the stop flag and the time of the last run.
 */
#include "host/Housekeeping.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "host/base/HomeFolders.h"
#include "host/base/Retention.h"
#include "host/base/Settings.h"
#include "log/Log.h"

namespace {
constexpr auto kEvery = std::chrono::hours(1);

std::mutex g_lock;
std::condition_variable g_wake;
bool g_stop = false;
std::thread g_thread;
// The last run: steady time survives a restart of the server, not of the process.
std::chrono::steady_clock::time_point g_lastRun{};
bool g_ran = false;

void RunOnce(const THomeFolders& folders, TRetention keep)
{
    const TRetentionResult r = DeleteOldFiles(folders.Logs, folders.State, keep, std::time(nullptr));
    if (const std::string line = RetentionLogLine(keep, r); !line.empty())
        WriteLog(line, 1);
    if (r.Failed > 0)
        WriteErrorLog("PROGRAM: " + std::to_string(r.Failed) + " old logs or crash files could not be deleted");
}

void Loop(THomeFolders folders, TRetention keep)
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    std::unique_lock<std::mutex> hold(g_lock);
    while (!g_stop) {
        const auto now = std::chrono::steady_clock::now();
        if (!g_ran || now - g_lastRun >= kEvery) {
            g_ran = true;
            g_lastRun = now;
            // The lock is dropped for the deletion, so a stop can set g_stop meanwhile; the loop
            // condition then sees it before waiting.
            hold.unlock();
            RunOnce(folders, keep);
            hold.lock();
            continue;
        }
        // A thread started 20 minutes after the last run waits the other 40, because g_lastRun
        // outlives the thread.
        g_wake.wait_until(hold, g_lastRun + kEvery, [] { return g_stop; });
    }
}
} // namespace

void StartHousekeeping()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_thread.joinable())
        return;
    g_stop = false;
    const TRetention keep{Settings().LogKeepDays, Settings().CrashKeep};
    try {
        g_thread = std::thread(Loop, HomeFolders(), keep);
    } catch (const std::exception&) {
        WriteErrorLog("PROGRAM: cannot start the thread that deletes old logs");
    }
}

void StopHousekeeping()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_stop = true;
    }
    g_wake.notify_all();
    // Joined without g_lock, since the loop must take it again before it can return.
    if (g_thread.joinable())
        g_thread.join();
}
