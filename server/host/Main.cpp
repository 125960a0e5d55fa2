// VeltoServer entry: the executable's folder becomes the current directory, the
// log and settings are opened, and the command line picks windowed mode, service
// mode or a one-shot service command.
#include <ctime>
#include <memory>

#include "host/Application.h"
#include "host/CommandLine.h"
#include "host/ProcessInfo.h"
#include "host/Settings.h"
#include "host/StatusView.h"
#include "log/Log.h"

int main(int argc, char** argv)
{
    if (IsCrashDialogProcess(argc, argv)) // the crash dialog of a crashed server, nothing else
        return RunCrashDialogProcess(argc, argv);
    EnterExecutableFolder();
    SetStartTime(static_cast<int64_t>(std::time(nullptr)));
    ProgramLog().Open("VeltoServer.log");
    LoadSettings(Settings());
    SetLogLevel(Settings().AdvancedLog);

    bool crashFilter = false;
    if (Settings().NETEXCEPT == 0)
        crashFilter = InstallCrashHandler();

    if (DispatchCommandLine(argc, argv) != -1) {
        ProgramLog().Close();
        return 0;
    }
    return RunWindowed(crashFilter);
}
