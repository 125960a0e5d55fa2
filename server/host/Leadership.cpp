/*
 * Takes the lock of an exchange, watches it while held and gives it back. WaitForLead polls until
 * the lock is taken, notes the time and starts the Watch thread, which ends the process when a
 * check fails. TakeoverWaitLeftMs counts from that noted time, so it belongs after WaitForLead,
 * and EndLead stops the thread before releasing the lock. Lead holds the shared state; g_leading
 * is separate and atomic, so Leading needs no mutex.
 */
#include "host/Leadership.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

#include "host/base/Settings.h"
#include "host/service/Watchdog.h"
#include "log/Log.h"
#include "net/ManualEvent.h"
#include "store/LeaderLock.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kRetryMs = 1000;
// The exit code of a leader that lost its lock: the service manager starts
// it again, and it comes back as a standby.
constexpr int kExitLeadLost = 3;

std::atomic<bool> g_leading{false};

struct Lead {
    TLeaderLock lock;
    std::thread watch;
    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    Clock::time_point takenAt{};
};

Lead& State()
{
    static Lead lead;
    return lead;
}

LeaderLockTarget Target()
{
    const ServerSettings& s = Settings();
    return {s.DBAddr, s.DBPort, s.DBLogin, s.DBPassword, s.DBName, s.ExchangeName};
}

void Announce(const std::string& status)
{
    WriteLog("LEAD: " + status, 0);
    (void)sd_notify(0, ("STATUS=" + status).c_str());
}

// A check fails or finds no answer in time: nothing may be served a moment
// longer, and a stop that waits for the network thread has no bound, so the
// process ends here and the kernel closes the ports and the clients.
[[noreturn]] void LoseLead(const std::string& why)
{
    WriteLog("LEAD: lost the lead of exchange " + Settings().ExchangeName + " (" + why + "), ending now", 0);
    (void)sd_notify(0, "STATUS=Lead lost");
    ::_exit(kExitLeadLost);
}

void Watch()
{
    Lead& lead = State();
    const auto every = std::chrono::milliseconds(lead.lock.Timing().checkMs);
    std::unique_lock<std::mutex> g(lead.m);
    // wait_for returns false when the interval passes without a stop, which is the cue for a
    // check; true ends the watch.
    while (!lead.wake.wait_for(g, every, [&] { return lead.stop; })) {
        // The mutex is free during the check, so EndLead can set stop without waiting for its
        // answer.
        g.unlock();
        std::string why;
        if (lead.lock.Check(why) < 0)
            LoseLead(why);
        g.lock();
    }
}
} // namespace

bool Leading() { return g_leading.load(); }

void SetLeading(bool leading) { g_leading.store(leading); }

bool WaitForLead(const TManualEvent& stop)
{
    if (!Settings().LeaderLock)
        return true;
    Lead& lead = State();
    const std::string name = Settings().ExchangeName;
    std::string last;
    for (;;) {
        WatchdogPass();
        std::string why;
        const int got = lead.lock.TryTake(Target(), why);
        if (got == 1)
            break;
        const std::string now = got == 0 ? "standby: exchange " + name + " has another leader"
                                         : "standby: the lock cannot be asked for: " + why;
        // Polled each second, but announced only when the text changes: an hour behind the same
        // leader gives one line.
        if (now != last)
            Announce(now);
        last = now;
        if (stop.Wait(kRetryMs))
            return false;
    }
    lead.takenAt = Clock::now();
    Announce("leading exchange " + name + ": loading and listening");
    {
        // An earlier EndLead leaves stop set; uncleared, a new watch would end at its first wait.
        std::lock_guard<std::mutex> g(lead.m);
        lead.stop = false;
    }
    try {
        lead.watch = std::thread(Watch);
    } catch (const std::exception&) {
        // A lock held with nobody watching it could be lost unnoticed, so it is released again.
        lead.lock.Release();
        WriteLog("LEAD: cannot start the watch of the lock, the lead is given up", 0);
        return false;
    }
    return true;
}

int TakeoverWaitLeftMs()
{
    if (!Settings().LeaderLock)
        return 0;
    Lead& lead = State();
    // Loading time counts toward the delay: with a delay of 5000 ms and 1200 ms gone since the
    // lock was taken, 3800 remain; after 6000 ms the answer is 0.
    const auto until = lead.takenAt + std::chrono::milliseconds(TakeoverDelayMs(lead.lock.Timing()));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void EndLead()
{
    SetLeading(false);
    Lead& lead = State();
    if (lead.watch.joinable()) {
        {
            std::lock_guard<std::mutex> g(lead.m);
            lead.stop = true;
        }
        lead.wake.notify_all();
        lead.watch.join();
    }
    lead.lock.Release();
}
