// velto-robot: a scripted partner on a Velto exchange (see --help).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>

#include "Robot.h"

namespace {
std::atomic<bool> g_stop{false};
// The handler only stores to an atomic flag, since little else is allowed inside a signal handler;
// Run receives that same flag by reference.
void OnSignal(int) { g_stop.store(true); }
} // namespace

int main(int argc, char** argv)
{
    using namespace velto::robot;
    RobotOptions options;
    std::string text;
    int rc = ParseRobotOptions(argc, argv, options, text);
    if (rc != 0) {
        std::fprintf(rc > 0 ? stdout : stderr, "%s%s", text.c_str(), rc > 0 ? "" : "\n");
        return rc > 0 ? kExitOk : kExitOptions;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without this, a write to a connection the peer has closed would kill the process instead of
    // returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    uint64_t seed = options.seedGiven ? options.seed : std::random_device{}();
    TRobot robot(options, seed);
    return robot.Run(g_stop);
}
