#include <memory>

#include "host/Application.h"
#include "host/CommandLine.h"
#include "host/Settings.h"
#include "host/StatusView.h"
#include "host/TerminalStatus.h"
#include "log/Log.h"

int RunWindowed(bool crashFilterInstalled)
{
    StartSignalThread();
    std::unique_ptr<TStatusView> view = std::make_unique<TTerminalStatus>();
    SetCurrentStatusView(view.get());

    if (!InitApplication()) {
        WriteLog("PROGRAM: Initialization error class/WinMain", 1);
        DestroyApplication();
        SetCurrentStatusView(nullptr);
        return 0;
    }
    if (Settings().NETEXCEPT == 0)
        WriteLog(crashFilterInstalled ? "PROGRAM: SetCrashHandlerFilter!" : " PROGRAM: Unable to set crash filter!", 0);

    int code = view->Run();
    WriteLog("PROGRAM: exit /WinMain", 1);
    DestroyApplication();
    SetCurrentStatusView(nullptr);
    return code;
}
