// The record of one crash: what the signal handler takes, what the crash
// texts describe.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <ucontext.h>
#include <vector>

// Everything about the current crash, taken in the signal handler.
struct TCrashInfo {
    int Signal = 0;
    int Code = 0;               // si_code
    uintptr_t FaultAddress = 0; // the address touched (si_addr)
    uintptr_t InstructionPointer = 0;
    uintptr_t StackPointer = 0;
    mcontext_t Context{}; // registers at the fault
    pid_t ProcessId = 0;
    pid_t ThreadId = 0;
    std::string ExceptionType;     // the C++ type of an uncaught exception, else empty
    std::vector<uintptr_t> Frames; // from the faulting instruction outwards
};
