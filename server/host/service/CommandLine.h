// The command line: no option runs windowed; "-service" runs under the service
// manager; "-install", "-uninstall", "-start", "-stop" do that and exit.
// "-install [ServiceName] [-user UserName]" names the user the service runs as.
// "--help" and "--version" print and exit.
#pragma once

#include "host/Application.h"
#include "host/service/Service.h"

// -1: run windowed; otherwise the work is done and this is the exit code (a
// failed service command or start-up: 1). The service runs app.
int DispatchCommandLine(int argc, char** argv, const TServiceApp& app);

// "--help", "-h", "--version" alone: prints the usage text (options, settings
// file, folders, version) or the version and returns 0; -1 for anything else.
// Main asks first, before any file is opened.
int InfoCommand(int argc, char** argv);

// The server's own start-up and stop as the service's.
inline int DispatchCommandLine(int argc, char** argv)
{
    return DispatchCommandLine(argc, argv,
                               TServiceApp{InitApplication, DestroyApplication, [] { return ExchangeListening(5000); },
                                           ServiceStatusText});
}

// Installs the crash handler; true when it is in place.
bool InstallCrashHandler();

// The crash dialog runs in a process of its own: the same executable started
// by the crash reporter with an internal argument. main checks this first.
bool IsCrashDialogProcess(int argc, char** argv);
int RunCrashDialogProcess(int argc, char** argv);

// Windowed mode: the status view (window or terminal), start-up, loop, stop.
int RunWindowed(bool crashFilterInstalled);
