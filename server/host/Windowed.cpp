// Windowed mode: the status window when a display is there, the terminal status
// line otherwise; then start-up, the loop until a confirmed close, and the stop.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/Application.h"
#include "host/service/CommandLine.h"
#include "host/base/HomeFolders.h"
#include "host/base/ProcessInfo.h"
#include "host/base/Settings.h"
#include "host/base/WindowModuleLoader.h"
#include "host/crash/CrashReport.h"
#include "host/StatusView.h"
#include "host/TerminalStatus.h"
#include "log/Log.h"
#include "net/ManualEvent.h"

namespace {
void LogCrashFilter(bool crashFilterInstalled)
{
    if (Settings().NETEXCEPT == 0)
        WriteLog(crashFilterInstalled ? "PROGRAM: SetCrashHandlerFilter!" : " PROGRAM: Unable to set crash filter!", 0);
}

bool DisplayNamed()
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

// The status window lives in the window module; these are what it may call.
// The saved settings take effect through the restart. Only start-ups read
// them, and those run one at a time on the window's job thread, as this does.
const VeltoWindowHost& WindowHost()
{
    static VeltoWindowHost host = [] {
        VeltoWindowHost h{};
        h.database_connected = [] { return DatabaseConnected() ? 1 : 0; };
        h.connection_count = [] { return LoggedInConnections(); };
        h.start_time = StartTime();
        h.exchange_problem = [](char* text, size_t size) {
            const std::string problem = ExchangeProblem();
            if (size == 0)
                return;
            const size_t n = std::min(problem.size(), size - 1);
            std::memcpy(text, problem.data(), n);
            text[n] = 0;
        };
        h.confirmed_close = ConfirmedClose;
        h.stop = [] { ShutdownEvent().Set(); };
        h.save_settings = [](const ServerSettings* s) { SaveSettings(*s, HomeFolders().Config); };
        h.restart = [](const ServerSettings* s) {
            Settings() = *s;
            RestartApplication();
        };
        h.settings = &Settings();
        return h;
    }();
    return host;
}

// The module's window as the server's status view.
class TModuleWindow : public TStatusView {
public:
    TModuleWindow(const VeltoWindowInterface* api, VeltoWindow* window) : api_(api), window_(window) {}
    ~TModuleWindow() override { api_->close(window_); }
    void RequestRepaint() override { api_->request_repaint(window_); }
    int Run() override { return api_->run(window_); }
    void Quit() override { api_->quit(window_); }
    bool StartJob(void (*job)(void*), void* arg) { return api_->start_job(window_, job, arg) == 0; }
    bool JobSuperseded() const { return api_->job_superseded(window_) != 0; }

private:
    const VeltoWindowInterface* api_;
    VeltoWindow* window_;
};

struct TStartUp {
    TModuleWindow* window;
    bool crashFilterInstalled;
    std::atomic<bool> failed{false};
};

void StartUpJob(void* arg)
{
    auto* job = static_cast<TStartUp*>(arg);
    if (InitApplication()) {
        LogCrashFilter(job->crashFilterInstalled);
    } else if (!job->window->JobSuperseded() && ExchangeProblem().empty()) {
        WriteLog("PROGRAM: Initialization error class/WinMain", 1);
        job->failed = true;
        job->window->Quit();
    }
}

int RunInWindow(const VeltoWindowInterface* api, bool crashFilterInstalled)
{
    VeltoWindow* opened = api->open(&WindowHost());
    if (!opened) {
        WriteLog("PROGRAM: the status window cannot be made; the status goes to the terminal.", 0);
        return RunOnTerminal(crashFilterInstalled);
    }
    TStartUp job{nullptr, crashFilterInstalled};
    int code = 0;
    {
        TModuleWindow window(api, opened);
        job.window = &window;
        SetCurrentStatusView(&window);
        SetCrashDialogEnabled(true); // a crash now shows its dialog over the window

        // The start-up runs beside the loop, so the window paints while it
        // waits for the database and can still be closed. Run ends the jobs.
        if (window.StartJob(StartUpJob, &job))
            code = window.Run();
        else
            job.failed = true;
        if (!job.failed)
            WriteLog("PROGRAM: exit /WinMain", 1);
        DestroyApplication();
        SetCrashDialogEnabled(false);
        SetCurrentStatusView(nullptr);
    }
    return job.failed ? 0 : code;
}
} // namespace

int RunWindowed(bool crashFilterInstalled)
{
    StartSignalThread();
    if (DisplayNamed()) {
        std::string why;
        if (const VeltoWindowInterface* api = LoadWindowModule(&why)) {
            if (api->window_possible())
                return RunInWindow(api, crashFilterInstalled);
            std::fprintf(stderr, "VeltoServer: the display cannot be opened; the status goes to the terminal\n");
        } else {
            WriteLog("PROGRAM: no status window: " + why + "; the status goes to the terminal.", 0);
        }
    }
    return RunOnTerminal(crashFilterInstalled);
}
