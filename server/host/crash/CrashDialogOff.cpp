// A build without Qt has no crash dialog: a crash in windowed mode then ends
// the process as in service mode.
#include "host/service/CommandLine.h"
#include "host/crash/CrashDialogData.h"

#include <cstring>

bool IsCrashDialogProcess(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], kCrashDialogArgument) == 0;
}

int RunCrashDialogProcess(int, char**) { return kCrashDialogClose; }
