#include "log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
std::atomic<int> g_level{1};
constexpr size_t kMaxMessageLine = 1023;
} // namespace

CLogFile& ProgramLog()
{
    static CLogFile log;
    return log;
}

void SetLogLevel(int level) { g_level.store(level, std::memory_order_relaxed); }
int LogLevel() { return g_level.load(std::memory_order_relaxed); }

namespace {
// "dd.mm.YYYY HH:MM:SS" of a time; the last one is kept per thread, as most
// lines of a second share it.
std::string_view Stamp(std::time_t now)
{
    thread_local std::time_t last = -1;
    thread_local char text[64];
    thread_local size_t size = 0;
    if (now != last) {
        std::tm tm{};
        localtime_r(&now, &tm);
        size = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &tm);
        last = now;
    }
    return {text, size};
}

// The LogMessage line of Compose, cut to kMaxMessageLine; returns its length.
size_t ComposeInto(char (&out)[kMaxMessageLine + 1], int sock, int id, bool error, std::string_view text)
{
    int n = std::snprintf(out, sizeof out, "[sock:%8.8d][id:%8.8d]%s", sock, id, error ? "ERR: " : " ");
    size_t size = static_cast<size_t>(n);
    const size_t take = std::min(text.size(), kMaxMessageLine - size);
    std::memcpy(out + size, text.data(), take);
    size += take;
    if (size < kMaxMessageLine)
        out[size++] = '\n';
    return size;
}
} // namespace

void WriteLog(std::string_view text, int level)
{
    if (LogLevel() < level)
        return;
    CLogFile& log = ProgramLog();
    const std::string_view stamp = Stamp(log.Now());
    // Most lines fit the stack; the file gets the whole line in one piece either way.
    char small[2048];
    std::string big;
    char* line = small;
    const size_t size = stamp.size() + 1 + text.size() + 2;
    if (size > sizeof small) {
        big.resize(size);
        line = big.data();
    }
    std::memcpy(line, stamp.data(), stamp.size());
    line[stamp.size()] = ' ';
    std::memcpy(line + stamp.size() + 1, text.data(), text.size());
    std::memcpy(line + size - 2, "\r\n", 2);
    log.Write(std::string_view(line, size));
}

std::string ComposeLogMessage(int sock, int id, bool error, std::string_view text)
{
    char line[kMaxMessageLine + 1];
    return std::string(line, ComposeInto(line, sock, id, error, text));
}

void LogMessage(int sock, int id, bool error, const char* format, ...)
{
    // Formatting is the expensive part: skip it when the line would not be written.
    if (LogLevel() < 1)
        return;
    char buf[kMaxMessageLine + 1];
    va_list ap;
    va_start(ap, format);
    if (std::vsnprintf(buf, sizeof buf, format, ap) < 0)
        buf[0] = '\0';
    va_end(ap);
    const size_t size = strnlen(buf, sizeof buf);
    char line[kMaxMessageLine + 1];
    WriteLog(std::string_view(line, ComposeInto(line, sock, id, error, std::string_view(buf, size))), 1);
}
