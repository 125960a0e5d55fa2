// Windowed mode: the status window when a display is there, the terminal status
// line otherwise; then start-up, the loop until a confirmed close, and the stop.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/Application.h"
#include "host/service/CommandLine.h"
#include "host/base/HomeFolders.h"
#include "host/base/ProcessInfo.h"
#include "host/base/Settings.h"
#include "host/StatusView.h"
#include "host/TerminalStatus.h"
#include "log/Log.h"
#include "net/ManualEvent.h"

#if defined(VELTO_WITH_GUI)
#include <QApplication>
#include <ctime>

#include "host/gui/DisplayProbe.h"
#include "host/gui/StatusWindow.h"
#include "host/crash/CrashReport.h"
#endif

namespace {
void LogCrashFilter(bool crashFilterInstalled)
{
    if (Settings().NETEXCEPT == 0)
        WriteLog(crashFilterInstalled ? "PROGRAM: SetCrashHandlerFilter!" : " PROGRAM: Unable to set crash filter!", 0);
}

[[maybe_unused]] bool DisplayNamed()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

int RunOnTerminal(bool crashFilterInstalled)
{
    std::unique_ptr<TStatusView> view = std::make_unique<TTerminalStatus>();
    SetCurrentStatusView(view.get());

    if (InitApplication()) {
        LogCrashFilter(crashFilterInstalled);
    } else if (ExchangeProblem().empty()) {
        // The reason is in the log; a terminal should at least hear where to look.
        if (!ShutdownEvent().IsSet())
            std::fprintf(stderr, "VeltoServer: the start-up failed; the reason is in the log in %s\n",
                         HomeFolders().Logs.c_str());
        WriteLog("PROGRAM: Initialization error class/WinMain", 1);
        DestroyApplication();
        SetCurrentStatusView(nullptr);
        return 0;
    } else {
        // Stays on the status line until the close.
        std::fprintf(stderr, "VeltoServer: %s\n", ExchangeProblem().c_str());
    }

    int code = view->Run();
    WriteLog("PROGRAM: exit /WinMain", 1);
    DestroyApplication();
    SetCurrentStatusView(nullptr);
    return code;
}

#if defined(VELTO_WITH_GUI)
// The saved settings take effect through the restart. Only start-ups read
// them, and those run one at a time on the window's job thread, as this does.
void RestartWith(const ServerSettings& s)
{
    Settings() = s;
    RestartApplication();
}

int RunInWindow(bool crashFilterInstalled)
{
    static int argc = 1;
    static char name[] = "VeltoServer";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    TStatusSource source;
    source.databaseConnected = DatabaseConnected;
    source.connectionCount = LoggedInConnections;
    source.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    source.startTime = StartTime();
    source.exchangeProblem = ExchangeProblem;
    source.confirmedClose = ConfirmedClose;
    source.restart = RestartWith;
    source.stop = [] { ShutdownEvent().Set(); };
    source.settings = Settings();
    source.settingsFolder = HomeFolders().Config;

    TStatusWindow window(std::move(source));
    SetCurrentStatusView(&window);
    window.show();
    SetCrashDialogEnabled(true); // a crash now shows its dialog over the window

    // The start-up runs beside the loop, so the window paints while it waits
    // for the database and can still be closed.
    std::atomic<bool> failed{false};
    window.StartJob([&] {
        if (InitApplication()) {
            LogCrashFilter(crashFilterInstalled);
        } else if (!window.JobSuperseded() && ExchangeProblem().empty()) {
            WriteLog("PROGRAM: Initialization error class/WinMain", 1);
            failed = true;
            window.Quit();
        }
    });

    int code = window.Run();
    if (!failed)
        WriteLog("PROGRAM: exit /WinMain", 1);
    DestroyApplication();
    SetCrashDialogEnabled(false);
    SetCurrentStatusView(nullptr);
    return failed ? 0 : code;
}
#endif
} // namespace

int RunWindowed(bool crashFilterInstalled)
{
    StartSignalThread();
#if defined(VELTO_WITH_GUI)
    if (DisplayNamed()) {
        if (WindowPossible())
            return RunInWindow(crashFilterInstalled);
        std::fprintf(stderr, "VeltoServer: the display cannot be opened; the status goes to the terminal\n");
    }
#endif
    return RunOnTerminal(crashFilterInstalled);
}
