// Windowed mode without a display: one status line on the terminal instead of
// the window. Ctrl+C asks before closing; SIGTERM is a confirmed close.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/StatusView.h"

class TTerminalStatus : public TStatusView {
public:
    TTerminalStatus();
    ~TTerminalStatus() override;
    void RequestRepaint() override;
    int Run() override;
    void Quit() override;

private:
    void Paint();

    std::mutex lock_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool dirty_ = true;
    bool tty_ = false;
};

// Blocks SIGINT and SIGTERM in every thread started after this call and
// handles them on a thread of their own: SIGTERM closes at once, SIGINT asks on
// the terminal first ("Close the program?") when there is one.
void StartSignalThread();
