// What the crashed process hands to the crash dialog process on its standard
// input, and what the dialog answers with its exit code.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The internal argument that makes the executable show the crash dialog.
constexpr const char* kCrashDialogArgument = "--velto-crash-dialog";

// Exit codes of the dialog process: the button that ended it.
enum : int { kCrashDialogClose = 1, kCrashDialogDebug = 2 };

struct TCrashDialogData {
    pid_t ProcessId = 0; // the crashed process, which the dialog may dump
    pid_t ThreadId = 0;
    std::string Reason;
    std::string Registers;
    std::vector<std::string> Frames;
    bool DumpAvailable = false;
};

// Each field as its length in decimal, a line feed and its bytes.
std::string EncodeCrashDialogData(const TCrashDialogData& data);
bool DecodeCrashDialogData(const std::string& text, TCrashDialogData* data);
