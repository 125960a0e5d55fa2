#include "log/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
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

void WriteLog(std::string_view text, int level)
{
    if (LogLevel() < level)
        return;
    CLogFile& log = ProgramLog();
    std::time_t now = log.Now();
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    size_t n = std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &tm);
    std::string line;
    line.reserve(n + text.size() + 3);
    line.append(stamp, n);
    line.push_back(' ');
    line.append(text);
    line.append("\r\n");
    log.Write(line);
}

std::string ComposeLogMessage(int sock, int id, bool error, std::string_view text)
{
    char head[64];
    int n = std::snprintf(head, sizeof head, "[sock:%8.8d][id:%8.8d]%s", sock, id, error ? "ERR: " : " ");
    std::string line(head, static_cast<size_t>(n));
    line.append(text);
    line.push_back('\n');
    if (line.size() > kMaxMessageLine)
        line.resize(kMaxMessageLine);
    return line;
}

void LogMessage(int sock, int id, bool error, const char* format, ...)
{
    char buf[kMaxMessageLine + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    WriteLog(ComposeLogMessage(sock, id, error, buf), 1);
}
