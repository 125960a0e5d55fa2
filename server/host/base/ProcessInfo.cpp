/*
 * Finds the executable through /proc, can make its folder the current one, and keeps the start
 * time and version text. The start time is atomic, so threads may read it while it is set.
 */
#include "host/base/ProcessInfo.h"

#include <atomic>
#include <climits>
#include <unistd.h>

#ifndef VELTO_VERSION_TEXT
#define VELTO_VERSION_TEXT "X.X.X.X"
#endif

namespace {
std::atomic<int64_t> g_startTime{0};
}

std::string ExecutablePath()
{
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string EnterExecutableFolder()
{
    std::string path = ExecutablePath();
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    // For "/server" the slash is at 0 and the folder is "/", not an empty string.
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (::chdir(folder.c_str()) != 0)
        return std::string();
    return folder;
}

void SetStartTime(int64_t seconds) { g_startTime.store(seconds); }
int64_t StartTime() { return g_startTime.load(); }

const std::string& VersionText()
{
    static const std::string v = VELTO_VERSION_TEXT;
    return v;
}

std::string RunningTimeText(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    // 3725 seconds give 1 hour and 125 / 60 = 2 minutes, so "1:2".
    return std::to_string(seconds / 3600) + ":" + std::to_string(seconds % 3600 / 60);
}
