/*
 * Maps the first argument to one service command, compared without regard to case, and runs it
 * before returning. With no argument it prints the usage and returns -1, the caller's sign to go
 * on in windowed mode; the other paths return 0, even when the command failed.
 */
#include "host/service/CommandLine.h"

#include <cstdio>
#include <string>
#include <strings.h>

#include "host/service/ServiceCommands.h"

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

// -install [ServiceName] [-user UserName]: the pair may come before or after the name.
bool IsUserOption(const char* word) { return strcasecmp(word, "-user") == 0; }

// Takes the first word that is not part of a -user pair: "-install -user bob Velto" skips two
// words and gives "Velto".
std::string InstallName(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) {
        if (IsUserOption(argv[i]))
            ++i;
        else
            return argv[i];
    }
    return kDefaultServiceName;
}

// A -user with nothing after it gives an empty name, which InstallService refuses instead of
// falling back to the default user.
std::string InstallUser(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i)
        if (IsUserOption(argv[i]))
            return i + 1 < argc ? argv[i + 1] : "";
    return kDefaultServiceUser;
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
    ++option;
    if (strcasecmp(option, "service") == 0)
        RunServiceDispatcher(serviceName, app);
    else if (strcasecmp(option, "start") == 0)
        StartService(serviceName);
    else if (strcasecmp(option, "stop") == 0)
        StopService(serviceName);
    else if (strcasecmp(option, "install") == 0)
        InstallService(InstallName(argc, argv), InstallUser(argc, argv));
    else if (strcasecmp(option, "uninstall") == 0)
        UninstallService(serviceName);
    // "console" and every other option: nothing to do.
    return 0;
}
