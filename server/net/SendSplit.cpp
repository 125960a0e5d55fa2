/*
 * Spreads a range of indexes over the calling thread and one helper thread that is kept between
 * runs. Run publishes the work under the mutex, drains chunks itself, then either withdraws the
 * work or waits for the helper; one condition variable serves both directions. The callable is
 * only borrowed, so Run must not return while the helper uses it. Runs must not overlap, as they
 * share the counter.
 */
#include "net/SendSplit.h"

#include <algorithm>
#include <system_error>

TSendSplit::~TSendSplit()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TSendSplit::Drain(size_t count, const std::function<void(size_t)>& work)
{
    for (;;) {
        // With count 70 the starts are 0, 32 and 64, the last chunk ending at 70; a start of 96
        // then ends the loop.
        const size_t begin = next_.fetch_add(kChunk, std::memory_order_relaxed);
        if (begin >= count)
            return;
        const size_t end = std::min(count, begin + kChunk);
        for (size_t i = begin; i < end; ++i)
            work(i);
    }
}

void TSendSplit::Run(size_t count, const std::function<void(size_t)>& work)
{
    bool helped = true;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&TSendSplit::Loop, this);
            } catch (const std::system_error&) {
                // No thread to be had (a limit of the system): all on the caller's.
                helped = false;
            }
        }
        next_.store(0, std::memory_order_relaxed);
        if (helped) {
            work_ = &work;
            count_ = count;
            taken_ = false;
        }
    }
    if (helped)
        changed_.notify_all();
    Drain(count, work);
    if (!helped)
        return;
    std::unique_lock<std::mutex> lock(lock_);
    if (!taken_) {
        // The helper has not woken yet: nothing is left for it.
        work_ = nullptr;
        return;
    }
    changed_.wait(lock, [&] { return !taken_; });
}

void TSendSplit::Loop()
{
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return work_ != nullptr || stop_; });
        if (stop_)
            return;
        const std::function<void(size_t)>& work = *work_;
        const size_t count = count_;
        // Cleared so that the next wait sleeps until a new Run.
        work_ = nullptr;
        taken_ = true;
        lock.unlock();
        Drain(count, work);
        lock.lock();
        taken_ = false;
        changed_.notify_all();
    }
}
