/*
 * Maps the first argument to one service command and tells the caller whether to go on: -1 when no
 * argument was given, 0 otherwise. The second argument, if present, replaces the default service
 * name, and a first argument without a dash only gets the usage text.
 */
#include "host/CommandLine.h"

#include <cstdio>
#include <string>
#include <strings.h>

#include "host/ServiceCommands.h"

namespace {
std::string UsageText()
{
    return std::string("Usage: ") + "VeltoServer" + ".exe -[start|stop|install|uninstall] [ServiceName]\r\n";
}

void PrintUsage()
{
    std::fputs(UsageText().c_str(), stdout);
    std::fflush(stdout);
}
} // namespace

int DispatchCommandLine(int argc, char** argv, const TServiceApp& app)
{
    std::string serviceName = kDefaultServiceName;
    if (argc >= 3)
        serviceName = argv[2];
    if (argc < 2) {
        PrintUsage();
        return -1;
    }
    const char* option = argv[1];
    if (option[0] != '-') {
        PrintUsage();
        return 0;
    }
    // Skips the dash, and case is ignored from here: "-Start" becomes "Start" and matches "start".
    ++option;
    if (strcasecmp(option, "service") == 0)
        RunServiceDispatcher(serviceName, app);
    else if (strcasecmp(option, "start") == 0)
        StartService(serviceName);
    else if (strcasecmp(option, "stop") == 0)
        StopService(serviceName);
    else if (strcasecmp(option, "install") == 0)
        InstallService(serviceName);
    else if (strcasecmp(option, "uninstall") == 0)
        UninstallService(serviceName);
    // "console" and every other option: nothing to do.
    return 0;
}
