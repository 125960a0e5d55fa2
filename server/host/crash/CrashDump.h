// Core dumps of a crashed process, written by gcore (from gdb), which the
// crashed process allows to trace it.
#pragma once

#include <signal.h>
#include <string>
#include <sys/types.h>

// Status of the dump writer, with the meanings the crash log and the dialog show.
enum : int {
    kDumpOk = 0,
    kDumpWriterMissing = 1,  // no gcore on PATH
    kDumpWriterUnusable = 2, // gcore is there but gdb, which it runs, is not
    kDumpBadArguments = 3,   // no file name, no crash, or no thread
    kDumpFileNotCreatable = 4,
    kDumpWriterFailed = 5,
    kDumpNotLookedUp = 8,
};

// Finds gcore and gdb once; kDumpOk when both are there.
int LookUpDumpWriter();
bool DumpWriterAvailable();

// Writes a core of process pid (thread tid crashed) to fileName, replacing it.
// Waits for gcore; the traced process must allow it (done here for itself).
int WriteMiniDump(const std::string& fileName, pid_t pid, pid_t tid);

// A child of a crashed process starts with the signal being handled blocked,
// and the service's control signals too; its program must get them all.
inline void UnblockAllSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
