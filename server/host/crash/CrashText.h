// The texts a crash is described with: the reason, the registers and one line
// per stack frame, for the crash log and the crash dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/crash/CrashInfo.h"

// Name of the fault: the historical exception names (SIGSEGV is
// "EXCEPTION_ACCESS_VIOLATION", a fault just below the stack pointer
// "EXCEPTION_STACK_OVERFLOW", ...), the C++ type of an uncaught exception, or
// the system's text for any other signal.
std::string ExceptionName(const TCrashInfo& crash);

// "<program> caused an <name> in module <module> at 0033:<address>" with the
// function and source line when they are known. Nothing without a crash
// (each function here describes the crash it is given, nothing when given none).
std::optional<std::string> FaultReasonText(const TCrashInfo* crash);
// The general registers of the fault, four lines.
std::optional<std::string> RegisterText(const TCrashInfo* crash);
// One frame per call: first restarts at the faulting instruction. Nothing when
// the walk has ended, which it does at the first frame outside the loaded modules.
std::optional<std::string> StackFrameText(const TCrashInfo* crash, bool first);

// Base name of the loaded module holding the address ("" when none does).
std::string ModuleBaseName(uintptr_t address);
