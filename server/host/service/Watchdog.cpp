#include "host/service/Watchdog.h"

#include <atomic>
#include <chrono>

#include <systemd/sd-daemon.h>

std::uint64_t WatchdogInterval()
{
    // Asked once: the environment does not change while the process runs.
    static const std::uint64_t interval = [] {
        std::uint64_t usec = 0;
        return sd_watchdog_enabled(0, &usec) > 0 ? usec : std::uint64_t{0};
    }();
    return interval;
}

void WatchdogPass()
{
    const std::uint64_t interval = WatchdogInterval();
    if (interval == 0)
        return;
    static std::atomic<std::int64_t> last{INT64_MIN};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t seen = last.load(std::memory_order_relaxed);
    // Four reports per interval: one late pass never costs a restart.
    if (seen != INT64_MIN && now - seen < static_cast<std::int64_t>(interval / 4))
        return;
    if (last.compare_exchange_strong(seen, now))
        sd_notify(0, "WATCHDOG=1");
}
