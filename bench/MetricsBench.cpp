// What the figures cost the network thread: one command's worth of counting
// (its timer and one counter) with a recorder bound and without, and one
// publication (the copy made once a second), in nanoseconds.
//
//   velto-metrics-bench [commands (10000000)]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "metrics/Metrics.h"

namespace {
using SteadyClock = std::chrono::steady_clock;

double NanosecondsPer(long n, SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count() / static_cast<double>(n);
}

// A command as the server counts one: its timer, its code, one counter.
double CountCommands(long n)
{
    const auto start = SteadyClock::now();
    for (long i = 0; i < n; ++i) {
        int32_t code = -1;
        const metrics::CommandTimer timer(code);
        code = static_cast<int32_t>(i & 15);
        metrics::Count(metrics::kPublications);
    }
    return NanosecondsPer(n, start);
}
} // namespace

int main(int argc, char** argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    const double unbound = CountCommands(n);
    metrics::Recorder recorder;
    recorder.BindToThisThread();
    const double bound = CountCommands(n);
    const long publications = 10000;
    const auto start = SteadyClock::now();
    for (long i = 0; i < publications; ++i)
        recorder.Publish();
    const double publish = NanosecondsPer(publications, start);
    const auto figures = recorder.Snapshot();
    std::printf("figures: %.1f ns per command counted (%.1f ns with no recorder bound), %.0f ns per "
                "publication (%zu bytes copied), %llu commands seen\n",
                bound, unbound, publish, sizeof(metrics::Figures),
                static_cast<unsigned long long>(figures->counters[metrics::kPublications]));
    return figures->counters[metrics::kPublications] == static_cast<uint64_t>(n) ? 0 : 1;
}
