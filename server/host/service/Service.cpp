#include "host/service/Service.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

#include "host/service/ServiceCommands.h"
#include "log/Log.h"

namespace {

// ServiceStopEvent: manual reset, not signalled when created.
class TStopEvent {
public:
    void Set()
    {
        std::lock_guard<std::mutex> hold(lock_);
        set_ = true;
        wake_.notify_all();
    }
    // True when set within ms.
    bool Wait(int ms)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return set_; });
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool set_ = false;
};

struct TServiceRun {
    TServiceApp App;
    std::mutex Lock; // guards everything below
    TServiceStatus Status;
    TStopEvent* StopEvent = nullptr;
    bool Running = false;       // between a successful start-up and KillService
    bool StopRequested = false; // KillService has begun
    bool StartFailed = false;   // the start-up failed without a stop asked for
    bool Dispatching = false;   // RunServiceDispatcher runs
    bool Failed = false;        // the running server lost what it serves
    // The stop of the main thread and a stop on the service thread never overlap.
    std::mutex DestroyLock;
};

TServiceRun& Run()
{
    static TServiceRun run;
    return run;
}

// Destroy may run without a finished Init, and twice when a stop meets a start-up, so it has to
// cope with both.
void DestroyApp()
{
    std::lock_guard<std::mutex> hold(Run().DestroyLock);
    Run().App.Destroy();
}

bool Report(TServiceState state, int controls, int checkPoint, int waitHintMs)
{
    TServiceStatus status;
    {
        std::lock_guard<std::mutex> hold(Run().Lock);
        // The text belongs to the state it was given in.
        std::string text = Run().Status.State == state ? Run().Status.Text : std::string();
        Run().Status = {state, controls, checkPoint, waitHintMs, std::move(text)};
        status = Run().Status;
    }
    return sd_notify(0, ServiceNotifyText(status).c_str()) > 0;
}

// The service's own text, asked once a second while it runs.
void RefreshStatusText()
{
    {
        std::lock_guard<std::mutex> hold(Run().Lock);
        if (Run().Status.State != TServiceState::Running)
            return;
    }
    if (Run().App.Status)
        ReportServiceText(Run().App.Status());
}

constexpr int kAcceptStopShutdown = kAcceptStop | kAcceptShutdown;

} // namespace

std::string ServiceNotifyText(const TServiceStatus& status)
{
    std::string text;
    switch (status.State) {
    case TServiceState::StartPending:
        text = "STATUS=" + (status.Text.empty() ? std::string("Start pending") : status.Text);
        break;
    case TServiceState::Running:
        text = "READY=1\nSTATUS=" + (status.Text.empty() ? std::string("Running") : status.Text);
        break;
    case TServiceState::StopPending: text = "STOPPING=1\nSTATUS=Stop pending"; break;
    case TServiceState::Stopped: text = "STATUS=Stopped"; break;
    }
    if (status.WaitHintMs > 0)
        text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<long long>(status.WaitHintMs) * 1000);
    return text;
}

void ReportServiceText(const std::string& text)
{
    TServiceStatus status;
    {
        std::lock_guard<std::mutex> hold(Run().Lock);
        if (!Run().Dispatching || Run().Status.Text == text)
            return;
        // Once stopping, the stop's own words stay.
        if (Run().Status.State != TServiceState::StartPending && Run().Status.State != TServiceState::Running)
            return;
        Run().Status.Text = text;
        Run().Status.WaitHintMs = 0;
        status = Run().Status;
    }
    // READY=1 again changes nothing for systemd; only the text is new.
    sd_notify(0, ServiceNotifyText(status).c_str());
}

void ServiceMain(int, char**)
{
    if (!Report(TServiceState::StartPending, kAcceptNone, 1, 3000)) {
        KillService();
        return;
    }
    TStopEvent stopEvent;
    {
        std::lock_guard<std::mutex> hold(Run().Lock);
        Run().StopEvent = &stopEvent;
        if (Run().StopRequested)
            stopEvent.Set();
    }
    // READY=1 waits for the start-up: systemctl start returns when the
    // exchange serves, or fails after the unit's start timeout, while the
    // status says what the start-up waits for.
    if (StartServiceThread()) {
        while (!stopEvent.Wait(1000))
            RefreshStatusText();
    }
    std::lock_guard<std::mutex> hold(Run().Lock);
    Run().StopEvent = nullptr;
}

bool StartServiceThread()
{
    TServiceRun& run = Run();
    if (!run.App.Init()) {
        WriteLog("PROGRAM: class init error/StartServiceThread", 1);
        {
            std::lock_guard<std::mutex> hold(run.Lock);
            run.StartFailed = !run.StopRequested;
        }
        DestroyApp();
        Report(TServiceState::Stopped, kAcceptStopShutdown, 0, 0);
        return false;
    }
    bool stoppedMeanwhile = false;
    {
        std::lock_guard<std::mutex> hold(run.Lock);
        stoppedMeanwhile = run.StopRequested;
        run.Running = !stoppedMeanwhile;
    }
    // A stop that came while the start-up was past the database found parts
    // not started yet; stop what the start-up started since.
    if (stoppedMeanwhile) {
        DestroyApp();
        return true;
    }
    if (run.App.Ready && !run.App.Ready()) {
        WriteErrorLog("PROGRAM: the exchange port is not open; the service is not reported ready");
        ReportServiceText("The exchange port is not open (see the log)");
        return true;
    }
    Report(TServiceState::Running, kAcceptStopShutdown, 0, 0);
    RefreshStatusText();
    return true;
}

// The order matters: StopRequested comes first so that a start-up in progress notices it, and the
// event comes after DestroyApp so that ServiceMain does not return while the application is still
// being taken down. The lock is not held across DestroyApp, which may take long.
void KillService()
{
    TServiceRun& run = Run();
    WriteLog("PROGRAM: program exit/KillService", 1);
    {
        std::lock_guard<std::mutex> hold(run.Lock);
        run.StopRequested = true;
    }
    DestroyApp();
    {
        std::lock_guard<std::mutex> hold(run.Lock);
        run.Running = false;
        if (run.StopEvent)
            run.StopEvent->Set();
    }
    Report(TServiceState::Stopped, kAcceptStopShutdown, 0, 0);
}

// Runs on the main thread, so the poll loop handles no further signal until a stop has finished.
// Other controls, and a repeated stop, just send the current state again.
void ServiceControlHandler(int control)
{
    TServiceRun& run = Run();
    TServiceStatus current;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> hold(run.Lock);
        current = run.Status;
        stopped = run.StopRequested;
    }
    // A second SIGTERM while the first stop runs must not stop the server twice.
    if ((control == kControlStop || control == kControlShutdown) && !stopped) {
        Report(TServiceState::StopPending, kAcceptStopShutdown, 1, 3000);
        KillService();
        return;
    }
    Report(current.State, current.State == TServiceState::StartPending ? kAcceptNone : kAcceptStopShutdown, 0, 0);
}

int RunServiceDispatcher(const std::string& serviceName, const TServiceApp& app)
{
    (void)serviceName; // systemd knows the unit; the name matters only to the service commands
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (!notifySocket || !*notifySocket) {
        ReportServiceError(kServiceNotStartedByManager, "");
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(Run().Lock);
        Run().App = app;
        Run().Status = TServiceStatus{};
        Run().Running = false;
        Run().StopRequested = false;
        Run().StartFailed = false;
        Run().Failed = false;
        Run().Dispatching = true;
    }

    // Blocked before any thread starts, so the controls arrive here only.
    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGINT);
    sigaddset(&controls, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);
    int signalFd = ::signalfd(-1, &controls, SFD_CLOEXEC);
    int endedFd = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || endedFd < 0) {
        int err = errno;
        if (signalFd >= 0)
            ::close(signalFd);
        if (endedFd >= 0)
            ::close(endedFd);
        ReportServiceError(err, "");
        return 0;
    }

    std::thread serviceThread;
    try {
        serviceThread = std::thread([endedFd] {
            char name[] = "VeltoServer";
            char* argv[] = {name, nullptr};
            ServiceMain(1, argv);
            uint64_t one = 1;
            ssize_t n = ::write(endedFd, &one, sizeof one);
            (void)n;
        });
    } catch (const std::system_error& e) {
        ::close(signalFd);
        ::close(endedFd);
        ReportServiceError(e.code().value(), "");
        return 0;
    }

    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {endedFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                continue;
            if (info.ssi_signo == SIGHUP)
                ServiceControlHandler(kControlInterrogate);
            else
                ServiceControlHandler(info.ssi_signo == SIGTERM ? kControlStop : kControlShutdown);
        }
    }
    serviceThread.join();
    ::close(signalFd);
    ::close(endedFd);
    // A failed start-up is a failed service: the manager shows it and restarts it.
    std::lock_guard<std::mutex> hold(Run().Lock);
    Run().Dispatching = false;
    return Run().StartFailed || Run().Failed ? 1 : 0;
}

bool StopServiceAsFailed()
{
    {
        std::lock_guard<std::mutex> hold(Run().Lock);
        if (!Run().Dispatching)
            return false;
        Run().Failed = true;
    }
    // The control thread takes it as any stop; the exit code tells the failure.
    ::kill(::getpid(), SIGTERM);
    return true;
}
