// The command line: no option runs windowed; "-service" runs under the service
// manager; "-install", "-uninstall", "-start", "-stop" do that and exit.
#pragma once

// -1: run windowed; 0: the work is done, exit.
int DispatchCommandLine(int argc, char** argv);

// Installs the crash handler; true when it is in place.
bool InstallCrashHandler();

// Windowed mode: the status view (window or terminal), start-up, loop, stop.
int RunWindowed(bool crashFilterInstalled);
