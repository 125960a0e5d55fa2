// The crash reporter: what a fatal signal leaves behind. A dated crash log with
// the call stack beside the executable, a core dump that gdb opens, and in
// windowed mode the crash dialog (a process of its own, since a crashed process
// must not run a GUI).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <ucontext.h>
#include <vector>

#include "host/crash/CrashInfo.h"

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate stack (so a stack overflow is reported too), and a terminate
// handler that remembers the type of an uncaught exception. Once per process.
bool SetCrashHandlerFilter();
// Threads have their own alternate stacks: a thread that should survive its
// own stack overflow long enough to report it calls this when it starts.
bool InstallCrashStackForThisThread();

// Whether a crash shows the crash dialog: true while the status window exists.
void SetCrashDialogEnabled(bool enabled);
bool CrashDialogEnabled();

// The crash of this process being reported (nullptr before one).
const TCrashInfo* CurrentCrash();
// Sets the crash the text functions describe (the handler does this; tests too).
void SetCurrentCrash(const TCrashInfo* crash);
// The crash texts (CrashText.h) of the current crash; nothing before one.
std::optional<std::string> FaultReasonText();
std::optional<std::string> RegisterText();
std::optional<std::string> StackFrameText(bool first);

// Writes the crash log and the dated dump, shows the dialog when enabled.
// 1: end the process; 0: hand the fault to the system (the dialog's "Отладка").
int WriteCrashReport(const TCrashInfo& crash);

// "VeltoServer28092017_14-05-09.DMP" in folder for the local time t.
std::string DatedDumpName(const std::string& folder, std::time_t t);
// "crash_YYYY_MM_DD.log" comes from this base name.
std::string CrashLogBaseName(const std::string& folder);
