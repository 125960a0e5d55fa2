// A second thread for the sends of a large fan-out. One small write to a
// socket costs several microseconds in the kernel (on loopback it delivers
// too), so an offer to ten thousand connections keeps one thread busy for
// tens of milliseconds; two threads on two cores share it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

class TSendSplit {
public:
    TSendSplit() = default;
    TSendSplit(const TSendSplit&) = delete;
    TSendSplit& operator=(const TSendSplit&) = delete;
    ~TSendSplit();

    // Calls work(i) for every i below count, the upper half on the helper
    // thread (started at the first call) and the lower half on the caller's,
    // and returns when both halves are done (all on the caller's when no
    // thread can be started). work(i) for different i must touch different
    // state; it must not throw.
    void Run(size_t count, const std::function<void(size_t)>& work);

private:
    void Loop();

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool stop_ = false;
};
