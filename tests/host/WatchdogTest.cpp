// The watchdog report: sent to the socket systemd names when it asks for a
// watchdog, at most four times per interval however often the loop passes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "TestEnv.h"
#include "host/service/Watchdog.h"

namespace {
std::vector<std::string> Received(int fd)
{
    std::vector<std::string> all;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.emplace_back(buf, static_cast<size_t>(n));
    }
    return all;
}
} // namespace

TEST(Watchdog, ReportsWhenAskedAtMostFourTimesPerInterval)
{
    TempDir dir;
    const std::string path = dir.file("notify");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path);
    path.copy(a.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "800000", 1);
    ::unsetenv("WATCHDOG_PID");

    EXPECT_EQ(WatchdogInterval(), 800000u);
    for (int i = 0; i < 50; ++i)
        WatchdogPass(); // a busy loop: one report
    EXPECT_EQ(Received(fd), (std::vector<std::string>{"WATCHDOG=1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // past a quarter of the interval
    WatchdogPass();
    WatchdogPass();
    EXPECT_EQ(Received(fd), (std::vector<std::string>{"WATCHDOG=1"}));
    ::close(fd);
}
