/*
 * Sends log lines to a descriptor the journal reads, dropping and counting what it refuses.
 * JournalLine builds the line before taking the lock, then sends any pending loss count and the
 * line under it.
 */
#include "log/Journal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {
std::atomic<int> g_fd{-1};
std::mutex g_lock; // lines of different threads never mix
// Guarded by g_lock; restarts at zero once a note with the count got through.
unsigned long g_lost = 0;
constexpr size_t kMaxJournalLine = 2048;

// One write of the whole line; false when the journal took none of it.
bool Send(int fd, const std::string& line)
{
    for (;;) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n >= 0)
            return true; // a part written is a line cut, not one to count again
        // Only an interrupted write is retried; a full pipe's EAGAIN counts as a loss, since
        // retrying would spin.
        if (errno != EINTR)
            return false;
    }
}
} // namespace

void SetJournalOutput(int fd)
{
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    // Stored after the flag change, so a thread that sees the new descriptor finds O_NONBLOCK
    // already attempted.
    g_fd.store(fd, std::memory_order_release);
}

bool JournalOn() { return g_fd.load(std::memory_order_acquire) >= 0; }

void JournalLine(int priority, std::string_view text)
{
    const int fd = g_fd.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.size() > kMaxJournalLine)
        text = text.substr(0, kMaxJournalLine);
    std::string line = "<" + std::to_string(priority) + ">";
    line.append(text);
    // Index 3 is the first character after a one-digit prefix such as "<6>".
    for (size_t i = 3; i < line.size(); ++i)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line.push_back('\n');

    std::lock_guard<std::mutex> hold(g_lock);
    if (g_lost > 0) {
        const std::string note = "<4>" + std::to_string(g_lost) +
                                 " lines did not reach the journal (see the log file)\n";
        if (!Send(fd, note)) {
            // The current line is given up untried: with 2 lost before, the next note says 3.
            ++g_lost;
            return;
        }
        g_lost = 0;
    }
    if (!Send(fd, line))
        ++g_lost;
}
