// A manual-reset event that a poll loop can wait on: while it is set its
// descriptor stays readable, so a stop request wakes the network loop at once.
#pragma once

#include <atomic>
#include <mutex>

class TManualEvent {
public:
    TManualEvent();
    ~TManualEvent();
    TManualEvent(const TManualEvent&) = delete;
    TManualEvent& operator=(const TManualEvent&) = delete;

    // Set stays in force until Reset; setting twice is the same as once.
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is set within the time (negative waits for ever).
    bool Wait(int milliseconds) const;
    // Readable exactly while the event is set; never read it yourself.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> set_{false};
    std::mutex lock_;
};
