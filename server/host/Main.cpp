// VeltoServer entry: the home folders are settled (beside the executable, or the
// packaged service's own), the state folder becomes the current directory, the
// log and settings are opened, and the command line picks windowed mode, service
// mode or a one-shot service command.
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <memory>

#include "host/Application.h"
#include "host/service/CommandLine.h"
#include "host/base/HomeFolders.h"
#include "host/base/ProcessInfo.h"
#include "host/base/Settings.h"
#include "host/Privacy.h"
#include "host/StatusView.h"
#include "log/Journal.h"
#include "log/Log.h"
#include "log/LogPrivacy.h"

int main(int argc, char** argv)
{
    if (IsCrashDialogProcess(argc, argv)) // the crash dialog of a crashed server, nothing else
        return RunCrashDialogProcess(argc, argv);
    const std::string exeFolder = EnterExecutableFolder();
    SetHomeFolders(ResolveHomeFolders(exeFolder, [](const char* name) -> const char* { return std::getenv(name); }));
    // Crash logs and dumps are written into the current folder.
    if (HomeFolders().State != exeFolder && ::chdir(HomeFolders().State.c_str()) != 0) {
        THomeFolders folders = HomeFolders();
        folders.State = exeFolder;
        SetHomeFolders(folders);
    }
    if (int code = InfoCommand(argc, argv); code >= 0)
        return code;
    SetStartTime(static_cast<int64_t>(std::time(nullptr)));
    // Under the service manager standard error is the journal.
    if (const char* notify = std::getenv("NOTIFY_SOCKET"); notify && *notify)
        SetJournalOutput(2);
    ProgramLog().Open(ProgramLogBaseName());
    LoadSettings(Settings(), HomeFolders().Config);
    SetLogLevel(Settings().AdvancedLog);
    SetLogPersonalData(Settings().LogPersonalData != 0);
    if (int code = PrivacyCommand(argc, argv, Settings()); code >= 0) {
        ProgramLog().Close();
        return code;
    }

    bool crashFilter = false;
    if (Settings().NETEXCEPT == 0)
        crashFilter = InstallCrashHandler();

    if (int code = DispatchCommandLine(argc, argv); code != -1) {
        ProgramLog().Close();
        return code;
    }
    return RunWindowed(crashFilter);
}
