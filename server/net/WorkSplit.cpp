/*
 * Spreads a range of indexes over the calling thread and helper threads that are kept between
 * calls. Run publishes the work under lock_, wakes the helpers and joins in, and all of them claim
 * chunks from next_. The rounds share one set of fields, so only one Run may be active at a time.
 */
#include "net/WorkSplit.h"

#include <algorithm>
#include <system_error>

size_t TWorkSplit::DefaultHelpers()
{
    // An unknown core count is reported as 0 and also gives one helper; 4 cores give 3, 16 give 7.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores > 1 ? cores - 1 : 1, 1, kMaxHelpers);
}

TWorkSplit::TWorkSplit(size_t helpers) : wanted_(std::max<size_t>(helpers, 1)) {}

TWorkSplit::~TWorkSplit()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void TWorkSplit::Drain(size_t count, size_t chunk, const std::function<void(size_t)>& work)
{
    for (;;) {
        // Each claim is unique: with count 70 and chunk 32 the claims are 0-31, 32-63 and 64-69,
        // and the next one, at 96, ends the loop.
        const size_t begin = next_.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= count)
            return;
        const size_t end = std::min(count, begin + chunk);
        for (size_t i = begin; i < end; ++i)
            work(i);
    }
}

void TWorkSplit::Run(size_t count, const std::function<void(size_t)>& work, size_t chunk)
{
    // A chunk of 0 would never advance next_.
    chunk = std::max<size_t>(chunk, 1);
    bool helped;
    {
        std::lock_guard<std::mutex> g(lock_);
        while (threads_.size() < wanted_) {
            try {
                threads_.emplace_back(&TWorkSplit::Loop, this);
            } catch (const std::system_error&) {
                // No more threads to be had (a limit of the system): fewer helpers.
                break;
            }
        }
        helped = !threads_.empty();
        next_.store(0, std::memory_order_relaxed);
        if (helped) {
            work_ = &work;
            count_ = count;
            chunk_ = chunk;
            ++round_;
        }
    }
    if (helped)
        wake_.notify_all();
    Drain(count, chunk, work);
    if (!helped)
        return;
    std::unique_lock<std::mutex> lock(lock_);
    // Helpers that have not woken yet find nothing; those inside finish their chunk.
    work_ = nullptr;
    // Helpers use the caller's function by reference, so Run must not return while one is inside
    // Drain.
    idle_.wait(lock, [&] { return busy_ == 0; });
}

void TWorkSplit::Loop()
{
    std::unique_lock<std::mutex> lock(lock_);
    uint64_t joined = 0;
    for (;;) {
        wake_.wait(lock, [&] { return (work_ != nullptr && round_ != joined) || stop_; });
        if (stop_)
            return;
        joined = round_;
        const std::function<void(size_t)>& work = *work_;
        const size_t count = count_, chunk = chunk_;
        // Counted before the lock is released, so Run cannot see zero while this helper is
        // starting.
        ++busy_;
        lock.unlock();
        Drain(count, chunk, work);
        lock.lock();
        if (--busy_ == 0)
            idle_.notify_all();
    }
}
