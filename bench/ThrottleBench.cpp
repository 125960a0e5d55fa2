// The login throttle at its bounds: the memory of full tables, and what a
// failed login costs the network loop while they are full (each new second
// walks the full tables once).
//
//   velto-throttle-bench
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "exchange/LoginThrottle.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double MiB(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

double Ms(SteadyClock::time_point since)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

// The i-th of many distinct IPv4 addresses.
std::string Address(int i)
{
    return std::to_string(10 + i / 65536) + '.' + std::to_string(i / 256 % 256) + '.' + std::to_string(i % 256) + ".1";
}

} // namespace

int main()
{
    const size_t base = mallinfo2().uordblks;
    TLoginThrottle throttle;
    // Strangers from more addresses than the address table holds, then
    // clients' names from more addresses than the pair table holds.
    for (int i = 0; i < 100000; ++i)
        throttle.Failed("nobody", false, Address(i), 1);
    for (int i = 0; i < 100000; ++i)
        throttle.Failed("client" + std::to_string(i % TLoginThrottle::kMaxNames), true, Address(100000 + i), 1);
    const size_t failures = mallinfo2().uordblks;
    std::printf("failure tables full: %zu entries, %.1f MiB\n", throttle.Entries(), MiB(failures - base));

    for (size_t n = 0; n < TLoginThrottle::kMaxKnownNames; ++n)
        for (size_t k = 0; k < TLoginThrottle::kKnownPerName; ++k)
            throttle.Succeeded("client" + std::to_string(n), Address(static_cast<int>(k * 100000 + n)), 2);
    std::printf("known addresses full (%zu names x %zu): %.1f MiB\n", TLoginThrottle::kMaxKnownNames,
                TLoginThrottle::kKnownPerName, MiB(mallinfo2().uordblks - failures));

    // The first failure of a new second walks the full tables; the others do not.
    auto start = SteadyClock::now();
    throttle.Failed("client1", true, Address(300000), 3);
    const double walk = Ms(start);
    start = SteadyClock::now();
    const int calls = 100000;
    for (int i = 0; i < calls; ++i)
        throttle.Failed("client" + std::to_string(i % 100), true, Address(300001 + i), 3);
    const double each = Ms(start) * 1000.0 / calls;
    start = SteadyClock::now();
    int64_t sum = 0;
    for (int i = 0; i < calls; ++i)
        sum += throttle.Blocked("client" + std::to_string(i % 100), Address(i), 3);
    const double check = Ms(start) * 1000.0 / calls;
    // Once a minute the walk takes in the known addresses too.
    start = SteadyClock::now();
    throttle.Failed("client1", true, Address(300000), 60);
    const double minute = Ms(start);
    std::printf("while full: first failure of a second %.2f ms (the walk), of a minute %.2f ms (with the known "
                "addresses), a further failure %.2f us, a check %.2f us (%lld)\n",
                walk, minute, each, check, static_cast<long long>(sum > 0));
    return 0;
}
