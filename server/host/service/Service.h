// Service mode ("-service") under systemd: the main thread plays the service
// control dispatcher (it turns SIGTERM into the stop control), a thread of its
// own runs ServiceMain, and the status reports go out through sd_notify.
#pragma once

#include <functional>
#include <string>

// What the service starts and stops: InitApplication and DestroyApplication in
// the server, something smaller in tests. Ready (when given) says whether the
// started service serves, so that READY=1 is not sent for a process that
// cannot; Status (when given) is asked every second while it runs for the
// STATUS= text systemctl shows.
struct TServiceApp {
    std::function<bool()> Init;
    std::function<void()> Destroy;
    std::function<bool()> Ready;
    std::function<std::string()> Status;
};

enum class TServiceState { StartPending, Running, StopPending, Stopped };

// Controls the service accepts (reported for completeness; systemd only ever stops).
enum : int { kAcceptNone = 0, kAcceptStop = 1, kAcceptShutdown = 4 };

// Control codes: SIGTERM and SIGINT arrive as stop, SIGHUP asks for the status again.
enum : int { kControlStop = 1, kControlInterrogate = 4, kControlShutdown = 5 };

struct TServiceStatus {
    TServiceState State = TServiceState::Stopped;
    int ControlsAccepted = kAcceptNone;
    int CheckPoint = 0;
    int WaitHintMs = 0;
    // What the service does now, in place of "Start pending" or "Running".
    std::string Text;
};

// The sd_notify message of one status report: STATUS= always, READY=1 when
// running, STOPPING=1 when stopping, EXTEND_TIMEOUT_USEC= for a wait hint.
std::string ServiceNotifyText(const TServiceStatus& status);

// Sets the text of the status (kept for the state it is given in) and reports
// it when it changed; nothing outside service mode. Any thread.
void ReportServiceText(const std::string& text);

// "-service": when NOTIFY_SOCKET is not set the process was not started by the
// service manager, and the texts of that error are printed. Otherwise runs the
// service until it has stopped. Returns the exit code: 1 when the start-up
// failed without a stop being asked for, else 0.
int RunServiceDispatcher(const std::string& serviceName, const TServiceApp& app);

// Under the service manager: stops the service so that the process exits
// with 1 (systemd restarts it); false, doing nothing, in any other mode.
// For a running server that can no longer serve; callable from any thread.
bool StopServiceAsFailed();

// The service's own steps, run by RunServiceDispatcher on its threads.
void ServiceMain(int argc, char** argv);
void ServiceControlHandler(int control);
bool StartServiceThread();
void KillService();
