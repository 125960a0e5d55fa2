// Liveness for systemd: when the unit sets WatchdogSec=, the service says
// "WATCHDOG=1" while its loops run, so a loop that stops getting through
// gets the service restarted.
#pragma once

#include <cstdint>

// Reports that the caller's loop got through once more: sends "WATCHDOG=1"
// when systemd asked for it and a quarter of its interval has passed since
// the last report; otherwise nothing. Any thread.
void WatchdogPass();

// The interval systemd asked for in microseconds, 0 when it asked for none.
std::uint64_t WatchdogInterval();
