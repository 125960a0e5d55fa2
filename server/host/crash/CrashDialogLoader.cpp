// The crash dialog process hands its work to the window module; without one
// (a headless system) it answers Close, and the crash ends the process as in
// service mode.
#include <cstring>

#include "host/base/WindowModuleLoader.h"
#include "host/crash/CrashDialogData.h"
#include "host/service/CommandLine.h"

bool IsCrashDialogProcess(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], kCrashDialogArgument) == 0;
}

int RunCrashDialogProcess(int argc, char** argv)
{
    const VeltoWindowInterface* api = LoadWindowModule(nullptr);
    return api ? api->crash_dialog(argc, argv) : kCrashDialogClose;
}
