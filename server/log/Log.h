// The program log: one dated file beside the executable, written by every thread.
#pragma once

#include <string>
#include <string_view>

#include "log/LogFile.h"

// The process-wide program log ("VeltoServer.log" plus the date).
CLogFile& ProgramLog();

// Texts of a level above this are not written (0 always, 1 extended, 2 traffic).
void SetLogLevel(int level);
int LogLevel();

// "dd.mm.YYYY HH:MM:SS text\r\n" when the level allows it; a level-0 line
// also goes to the journal under the service manager (log/Journal.h).
void WriteLog(std::string_view text, int level);
// A level-0 line that tells of a failure: the journal takes it as an error.
void WriteErrorLog(std::string_view text);

// "[sock:%8.8d][id:%8.8d]" + ("ERR: " or " ") + formatted text + "\n", cut to
// 1023 characters, written at level 1; an error line also goes to the journal.
void LogMessage(int sock, int id, bool error, const char* format, ...) __attribute__((format(printf, 4, 5)));

// LogMessage "%s%s" of head and tail, each ending at a zero byte as a %s
// argument does: a long queue of pushes is copied, not run through printf.
void LogMessageText(int sock, int id, bool error, std::string_view head, std::string_view tail);

// The same line LogMessage writes, without writing it (for tests and callers
// that already hold a formatted text).
std::string ComposeLogMessage(int sock, int id, bool error, std::string_view text);

// Holds the calling thread's program log lines for one piece of work (a pass of
// the network loop) and writes them out together at its end.
class TLogBatch {
public:
    TLogBatch() { ProgramLog().BeginBatch(); }
    ~TLogBatch() { ProgramLog().EndBatch(); }
    TLogBatch(const TLogBatch&) = delete;
    TLogBatch& operator=(const TLogBatch&) = delete;
};
