// The module's side of WindowModule.h: the status window and the crash dialog
// behind plain functions. Every entry catches what Qt or the allocator may
// throw, so that nothing unwinds into the server.
#include "host/gui/WindowModule.h"

#include <QApplication>
#include <ctime>
#include <memory>
#include <string>

#include "host/crash/CrashDialog.h"
#include "host/gui/DisplayProbe.h"
#include "host/gui/StatusWindow.h"

// Members are destroyed in reverse order, so the window goes before the application also when Open
// throws halfway.
struct VeltoWindow {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<TStatusWindow> window;
};

namespace {
// QApplication keeps references to argc and argv for its whole life, so they live in static
// storage and not on Open's stack.
int g_argc = 1;
char g_name[] = "VeltoServer";
char* g_argv[] = {g_name, nullptr};

// The lambdas keep the host pointer, not a copy of the record, so host must outlive the window.
// The start time and the settings are copied here once.
TStatusSource SourceOf(const VeltoWindowHost* host)
{
    TStatusSource source;
    source.databaseConnected = [host] { return host->database_connected() != 0; };
    source.connectionCount = host->connection_count;
    source.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    source.startTime = host->start_time;
    source.exchangeProblem = [host] {
        // Starts as an empty string; a longer reason is cut to 511 characters and its zero.
        char text[512] = "";
        host->exchange_problem(text, sizeof text);
        return std::string(text);
    };
    source.confirmedClose = host->confirmed_close;
    source.stop = host->stop;
    source.save = [host](const ServerSettings& s) { host->save_settings(&s); };
    source.restart = [host](const ServerSettings& s) { host->restart(&s); };
    source.settings = *host->settings;
    return source;
}

int WindowPossibleC() noexcept
{
    try {
        return WindowPossible() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

VeltoWindow* Open(const VeltoWindowHost* host) noexcept
{
    try {
        auto w = std::make_unique<VeltoWindow>();
        w->app = std::make_unique<QApplication>(g_argc, g_argv);
        w->window = std::make_unique<TStatusWindow>(SourceOf(host));
        w->window->show();
        // Ownership passes to the caller, who gives it back through Close.
        return w.release();
    } catch (...) {
        return nullptr;
    }
}

int StartJob(VeltoWindow* w, void (*job)(void*), void* arg) noexcept
{
    try {
        // Only the pointer arg is captured, so what it points to must live until the job has run.
        w->window->StartJob([job, arg] { job(arg); });
        return 0;
    } catch (...) {
        return -1;
    }
}

int JobSuperseded(VeltoWindow* w) noexcept { return w->window->JobSuperseded() ? 1 : 0; }
void RequestRepaint(VeltoWindow* w) noexcept { w->window->RequestRepaint(); }
void Quit(VeltoWindow* w) noexcept { w->window->Quit(); }

int Run(VeltoWindow* w) noexcept
{
    try {
        return w->window->Run();
    } catch (...) {
        return 1;
    }
}

void Close(VeltoWindow* w) noexcept
{
    try {
        // Qt widgets must be gone before their QApplication, hence this order.
        w->window.reset();
        w->app.reset();
    } catch (...) {
    }
    delete w;
}

int CrashDialog(int argc, char** argv) noexcept
{
    try {
        return ShowCrashDialog(argc, argv);
    } catch (...) {
        return kCrashDialogClose;
    }
}

// Filled by position: the entries must stay in the order of the fields in VeltoWindowInterface.
const VeltoWindowInterface kInterface = {
    VELTO_WINDOW_INTERFACE_VERSION,
    WindowPossibleC,
    Open,
    StartJob,
    JobSuperseded,
    RequestRepaint,
    Run,
    Quit,
    Close,
    CrashDialog,
};
} // namespace

extern "C" __attribute__((visibility("default"))) const VeltoWindowInterface*
velto_server_window_interface(unsigned version)
{
    // Only an exact match is served, because the layout of the table belongs to its version.
    return version == VELTO_WINDOW_INTERFACE_VERSION ? &kInterface : nullptr;
}
