#include "log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "log/Journal.h"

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
// "[sock:%8.8d][id:%8.8d]" + ("ERR: " or " ") at out (room for 64); returns its length.
size_t PutPrefix(char* out, int sock, int id, bool error)
{
    if (sock < 0 || sock > 99999999 || id < 0 || id > 99999999)
        return static_cast<size_t>(std::snprintf(out, 64, "[sock:%8.8d][id:%8.8d]%s", sock, id, error ? "ERR: " : " "));
    // Written by hand: it heads every line, and snprintf cost as much as the rest.
    auto eightDigits = [](char* at, int v) {
        for (int i = 7; i >= 0; --i, v /= 10)
            at[i] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(out, "[sock:", 6);
    eightDigits(out + 6, sock);
    std::memcpy(out + 14, "][id:", 5);
    eightDigits(out + 19, id);
    out[27] = ']';
    if (!error) {
        out[28] = ' ';
        return 29;
    }
    std::memcpy(out + 28, "ERR: ", 5);
    return 33;
}

// The LogMessage line of Compose, cut to kMaxMessageLine; returns its length.
size_t ComposeInto(char (&out)[kMaxMessageLine + 1], int sock, int id, bool error, std::string_view text)
{
    size_t size = PutPrefix(out, sock, id, error);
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
    if (level <= 0)
        JournalLine(kJournalInfo, text);
    if (LogLevel() < level)
        return;
    ProgramLog().WriteStamped(text);
}

void WriteErrorLog(std::string_view text)
{
    JournalLine(kJournalError, text);
    ProgramLog().WriteStamped(text);
}

std::string ComposeLogMessage(int sock, int id, bool error, std::string_view text)
{
    char line[kMaxMessageLine + 1];
    return std::string(line, ComposeInto(line, sock, id, error, text));
}

namespace {
// Error lines reach the journal whatever the level; the file gets them from level 1.
bool MessageWanted(bool error) { return LogLevel() >= 1 || (error && JournalOn()); }

// Ends a message line whose first `size` characters are in place and writes it.
void WriteMessageLine(char (&line)[kMaxMessageLine + 1], size_t size, bool error)
{
    if (error)
        JournalLine(kJournalError, std::string_view(line, size));
    if (LogLevel() < 1)
        return;
    if (size < kMaxMessageLine)
        line[size++] = '\n';
    ProgramLog().WriteStamped(std::string_view(line, size));
}
} // namespace

void LogMessage(int sock, int id, bool error, const char* format, ...)
{
    // Formatting is the expensive part: skip it when the line would not be written.
    if (!MessageWanted(error))
        return;
    // The line of ComposeLogMessage, formatted in place.
    char line[kMaxMessageLine + 1];
    size_t size = PutPrefix(line, sock, id, error);
    const size_t room = kMaxMessageLine - size;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line + size, room + 1, format, ap);
    va_end(ap);
    // A zero byte a %c put in ends the text, as it ends a C string.
    size += n < 0 ? 0 : strnlen(line + size, std::min(static_cast<size_t>(n), room));
    WriteMessageLine(line, size, error);
}

void LogMessageText(int sock, int id, bool error, std::string_view head, std::string_view tail)
{
    if (!MessageWanted(error))
        return;
    if (!error) {
        // A line for every receiver of a fan-out comes this way: its pieces
        // are copied once, into the file's batch, not first into a line here.
        char prefix[64];
        size_t size = PutPrefix(prefix, sock, id, error);
        std::string_view pieces[4] = {{prefix, size}};
        size_t count = 1;
        for (std::string_view part : {head, tail}) {
            // Each part ends at a zero byte, as a %s argument does.
            size_t take = std::min(part.size(), kMaxMessageLine - size);
            if (const void* zero = std::memchr(part.data(), '\0', take))
                take = static_cast<size_t>(static_cast<const char*>(zero) - part.data());
            pieces[count++] = part.substr(0, take);
            size += take;
        }
        if (size < kMaxMessageLine)
            pieces[count++] = "\n";
        if (LogLevel() >= 1)
            ProgramLog().WriteStamped(std::span<const std::string_view>(pieces, count));
        return;
    }
    char line[kMaxMessageLine + 1];
    size_t size = PutPrefix(line, sock, id, error);
    for (std::string_view part : {head, tail}) {
        // Each part ends at a zero byte, as a %s argument does.
        size_t take = std::min(part.size(), kMaxMessageLine - size);
        if (const void* zero = std::memchr(part.data(), '\0', take))
            take = static_cast<size_t>(static_cast<const char*>(zero) - part.data());
        std::memcpy(line + size, part.data(), take);
        size += take;
    }
    WriteMessageLine(line, size, error);
}
