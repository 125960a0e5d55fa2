#include "net/SendSplit.h"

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

void TSendSplit::Run(size_t count, const std::function<void(size_t)>& work)
{
    size_t half = count / 2;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&TSendSplit::Loop, this);
            } catch (const std::system_error&) {
                // No thread to be had (a limit of the system): all on the caller's.
                half = count;
            }
        }
        if (half < count) {
            work_ = &work;
            begin_ = half;
            end_ = count;
        }
    }
    changed_.notify_all();
    for (size_t i = 0; i < half; ++i)
        work(i);
    if (half == count)
        return;
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return work_ == nullptr; });
}

void TSendSplit::Loop()
{
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return work_ != nullptr || stop_; });
        if (stop_)
            return;
        const std::function<void(size_t)>& work = *work_;
        const size_t begin = begin_, end = end_;
        lock.unlock();
        for (size_t i = begin; i < end; ++i)
            work(i);
        lock.lock();
        work_ = nullptr;
        changed_.notify_all();
    }
}
