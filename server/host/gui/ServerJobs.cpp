#include "host/gui/ServerJobs.h"

#include <chrono>

TServerJobs::TServerJobs(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

TServerJobs::~TServerJobs() { Finish(); }

void TServerJobs::Post(std::function<void()> job)
{
    std::lock_guard<std::mutex> g(lock_);
    if (finishing_)
        return;
    queue_.push_back(std::move(job));
    // Cancelled under the lock: the next job cannot begin in between, and
    // every job resets the stop event itself after stopping the server.
    if (running_ && cancel_)
        cancel_();
    if (!thread_.joinable())
        thread_ = std::thread([this] { Loop(); });
    wake_.notify_one();
}

bool TServerJobs::Busy() const
{
    std::lock_guard<std::mutex> g(lock_);
    return running_ || !queue_.empty();
}

bool TServerJobs::Superseded() const
{
    std::lock_guard<std::mutex> g(lock_);
    return !queue_.empty();
}

void TServerJobs::Loop()
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return finishing_ || !queue_.empty(); });
        if (queue_.empty())
            break;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        g.unlock();
        job();
        g.lock();
        running_ = false;
        idle_.notify_all();
    }
}

void TServerJobs::Finish()
{
    std::unique_lock<std::mutex> g(lock_);
    finishing_ = true;
    queue_.clear();
    wake_.notify_one();
    // A restart resets the stop event after stopping, so one cancel may come
    // too early; keep asking until the job has ended.
    while (running_) {
        if (cancel_)
            cancel_();
        idle_.wait_for(g, std::chrono::milliseconds(100));
    }
    g.unlock();
    if (thread_.joinable())
        thread_.join();
}
