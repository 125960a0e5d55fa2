// Start-up and settings restarts run here, off the window's thread, so the
// window keeps painting while they wait for the database. Jobs run one after
// another on one thread: a stop and a start never overlap, so two network
// threads never run at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TServerJobs {
public:
    // cancel makes a running start-up give up (it signals the stop event).
    explicit TServerJobs(std::function<void()> cancel);
    ~TServerJobs();
    TServerJobs(const TServerJobs&) = delete;
    TServerJobs& operator=(const TServerJobs&) = delete;

    // Queues a job. One that is still running is cancelled first: the new job
    // starts the server anew, so waiting for the old start-up is pointless.
    void Post(std::function<void()> job);
    // A job is running or waiting.
    bool Busy() const;
    // Asked from inside a job: another job waits behind this one.
    bool Superseded() const;
    // Drops the waiting jobs and cancels the running one until it has ended.
    void Finish();

private:
    void Loop();

    std::function<void()> cancel_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool finishing_ = false;
    std::thread thread_;
};
