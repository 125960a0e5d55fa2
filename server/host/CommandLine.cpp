#include "host/CommandLine.h"

#include <cstdio>
#include <string>

namespace {
std::string UsageText() { return "Usage: VeltoServer.exe -[start|stop|install|uninstall] [ServiceName]\r\n"; }
} // namespace

int DispatchCommandLine(int argc, char** argv)
{
    (void)argv;
    std::fputs(UsageText().c_str(), stdout);
    if (argc < 2)
        return -1;
    return 0;
}

// Replaced by the crash reporter.
bool InstallCrashHandler() { return false; }
