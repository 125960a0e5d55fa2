#include "host/TerminalStatus.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <unistd.h>

#include "host/Application.h"
#include "host/base/ProcessInfo.h"

namespace {
constexpr std::chrono::milliseconds kRepaintPause{200};

// The terminal is shared by the status line and the close question: while
// the question waits for its answer the line is not painted, so the question
// stays readable. The lock covers each write and the flag.
std::mutex g_terminal;
bool g_asking = false;
} // namespace

TTerminalStatus::TTerminalStatus() : tty_(::isatty(STDOUT_FILENO) != 0) {}

TTerminalStatus::~TTerminalStatus() = default;

void TTerminalStatus::RequestRepaint()
{
    // Asked for at every login and close. Without a terminal there is nothing
    // to paint; with one, a request while a repaint is pending shares it, so a
    // reconnect storm does not wake the painter once per connection.
    if (!tty_)
        return;
    bool pending = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        pending = dirty_;
        dirty_ = true;
    }
    if (!pending)
        wake_.notify_one();
}

void TTerminalStatus::Quit()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_ = true;
    }
    wake_.notify_one();
}

void TTerminalStatus::Paint()
{
    if (!tty_)
        return;
    std::string line = "Tamrix FARVO Velto Server " + VersionText() + "  " +
                       RunningTimeText(std::time(nullptr) - StartTime()) +
                       "  SQL Server: " + (DatabaseConnected() ? "connected" : "NOT connected") +
                       "  Connections:" + std::to_string(LoggedInConnections());
    const std::string problem = ExchangeProblem();
    if (!problem.empty())
        line += "  Exchange: " + problem;
    std::lock_guard<std::mutex> g(g_terminal);
    if (g_asking)
        return;
    std::printf("\r%-100s", line.c_str());
    std::fflush(stdout);
}

int TTerminalStatus::Run()
{
    std::unique_lock<std::mutex> g(lock_);
    while (!quit_) {
        // The running time changes every minute; a second keeps the line honest.
        wake_.wait_for(g, std::chrono::seconds(1), [this] { return quit_ || dirty_; });
        dirty_ = false;
        g.unlock();
        Paint();
        g.lock();
        // At most a few lines a second: the requests of this pause share the next one.
        wake_.wait_for(g, kRepaintPause, [this] { return quit_; });
    }
    if (tty_) {
        std::lock_guard<std::mutex> t(g_terminal);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

namespace {
bool AskOnTerminal()
{
    if (!::isatty(STDIN_FILENO))
        return true;
    {
        std::lock_guard<std::mutex> g(g_terminal);
        g_asking = true;
        std::printf("\nClose the program? (y/N) ");
        std::fflush(stdout);
    }
    std::string answer;
    const bool answered = static_cast<bool>(std::getline(std::cin, answer));
    {
        std::lock_guard<std::mutex> g(g_terminal);
        g_asking = false;
    }
    RepaintStatusView();
    if (!answered)
        return true;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}
} // namespace

void StartSignalThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                continue;
            if (sig == SIGTERM || AskOnTerminal())
                ConfirmedClose();
        }
    }).detach();
}
