/*
 * Turns the program's arguments into one action and an exit code, where -1 tells the caller to go
 * on in windowed mode. Options that only print are tried first, then the service options, which
 * run through the service commands or the service dispatcher. A service command's error number is
 * reduced to 0 or 1 here, since the command has already printed its own message. Service names and
 * users are only picked out of the arguments here; checking them is left to the service commands.
 */
#include "host/service/CommandLine.h"

#include <cstdio>
#include <string>
#include <strings.h>

#include "host/base/HomeFolders.h"
#include "host/base/ProcessInfo.h"
#include "host/base/Settings.h"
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

// The root keeps its slash: "/opt/velto/VeltoServer" gives "/opt/velto", "/VeltoServer" gives "/",
// and a path without a slash gives "".
std::string ExeFolder()
{
    const std::string exe = ExecutablePath();
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash == 0 ? 1 : slash);
}

// Finds the first word after -install that is neither -user nor the word behind it. For "-install
// -user bob Shop" i goes from 2 past "bob" to 4 and "Shop" is returned.
std::string InstallName(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) {
        if (IsUserOption(argv[i]))
            ++i;
        else
            return argv[i];
    }
    // No name given: the default depends on where the executable lies, as it does for the other
    // service commands.
    return DefaultServiceName(ExeFolder());
}

// A service command's result as the process's exit code.
int ExitCode(int error) { return error == 0 ? 0 : 1; }

// Built at run time, so that the folders, the unit folder and the default name shown are the ones
// this process would use.
std::string HelpText()
{
    const THomeFolders& f = HomeFolders();
    const std::string name = DefaultServiceName(ExeFolder());
    return "VeltoServer " + VersionText() +
           ", the Velto order exchange server.\n"
           "\n"
           "Usage: VeltoServer                    run windowed: the status window on a display, else a status line\n"
           "       VeltoServer -service           run under systemd (the unit's ExecStart)\n"
           "       VeltoServer -install [Name] [-user User]\n"
           "                                      write and enable " +
           SystemdUnitFolder() +
           "/Name.service, run as User\n"
           "                                      (default " +
           kDefaultServiceUser +
           ")\n"
           "       VeltoServer -uninstall [Name]  disable and remove a unit -install wrote\n"
           "       VeltoServer -start [Name]      start the service\n"
           "       VeltoServer -stop [Name]       stop the service\n"
           "       VeltoServer -erase-phone PHONE erase the personal data of a phone's orders that are no longer open\n"
           "       VeltoServer -export-phone PHONE FILE\n"
           "                                      write the orders of a phone to FILE (CSV) for an access request\n"
           "       VeltoServer --help | -h        this text\n"
           "       VeltoServer --version          the version\n"
           "Name defaults to " +
           name +
           "; options ignore case. A failed service command exits with 1.\n"
           "\n"
           "Settings:     " +
           f.Config + "/" + kSettingsFile +
           " (section [MAIN]; see VeltoServer(8))\n"
           "Log folder:   " +
           f.Logs +
           " (VeltoServer_YYYY_MM_DD.log)\n"
           "State folder: " +
           f.State +
           " (crash logs and dumps, the working folder)\n"
           "The folders come from VELTO_CONFIG_DIR, VELTO_LOG_DIR and VELTO_STATE_DIR; without them they are\n"
           "the folder of the executable, or /etc/velto, /var/log/velto and /var/lib/velto for " +
           kPackagedExeFolder + "/VeltoServer.\n";
}

void Print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// A -user at the end with no name behind it gives "", which InstallService refuses as an invalid
// account; falling back to the default user would hide the mistake.
std::string InstallUser(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i)
        if (IsUserOption(argv[i]))
            return i + 1 < argc ? argv[i + 1] : "";
    return kDefaultServiceUser;
}
} // namespace

int InfoCommand(int argc, char** argv)
{
    // Exactly one option is accepted, so "--help" followed by another word is not taken here and
    // returns -1.
    if (argc != 2)
        return -1;
    const std::string option = argv[1];
    if (option == "--help" || option == "-h") {
        Print(HelpText());
        return 0;
    }
    if (option == "--version") {
        Print("VeltoServer " + VersionText() + "\n");
        return 0;
    }
    return -1;
}

int DispatchCommandLine(int argc, char** argv, const TServiceApp& app)
{
    // A result of 0 or more means the text was printed; -1 lets the dispatch go on.
    if (int code = InfoCommand(argc, argv); code >= 0)
        return code;
    // The third word is taken as the name without a look at it. That suits every option but
    // -install, where it may be "-user", so that one uses InstallName instead.
    std::string serviceName = DefaultServiceName(ExeFolder());
    if (argc >= 3)
        serviceName = argv[2];
    // No option: the usage line is printed and -1 still sends the caller into windowed mode.
    if (argc < 2) {
        PrintUsage();
        return -1;
    }
    const char* option = argv[1];
    // A word without a dash ends the program with the usage line and exit code 0, not in windowed
    // mode.
    if (option[0] != '-') {
        PrintUsage();
        return 0;
    }
    // Steps over the one dash, so the names below are compared without it and in any case:
    // "-START" is "start".
    ++option;
    if (strcasecmp(option, "service") == 0)
        return RunServiceDispatcher(serviceName, app);
    if (strcasecmp(option, "start") == 0)
        return ExitCode(StartService(serviceName));
    if (strcasecmp(option, "stop") == 0)
        return ExitCode(StopService(serviceName));
    if (strcasecmp(option, "install") == 0)
        return ExitCode(InstallService(InstallName(argc, argv), InstallUser(argc, argv)));
    if (strcasecmp(option, "uninstall") == 0)
        return ExitCode(UninstallService(serviceName));
    // "console" and every other option: nothing to do.
    return 0;
}
