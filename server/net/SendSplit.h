// A second thread for the sends of a large fan-out. One small write to a
// socket costs several microseconds in the kernel (on loopback it delivers
// too), so an offer to ten thousand connections keeps one thread busy for
// tens of milliseconds; two threads on two cores share it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

class TSendSplit {
public:
    // Indexes a thread takes at a time: few enough that both threads end
    // together, enough that the shared counter is not touched at every send.
    static constexpr size_t kChunk = 32;

    TSendSplit() = default;
    TSendSplit(const TSendSplit&) = delete;
    TSendSplit& operator=(const TSendSplit&) = delete;
    ~TSendSplit();

    // Calls work(i) once for every i below count, on the caller's thread and
    // on the helper thread (started at the first call), each taking the next
    // kChunk indexes until none are left, so that a thread slowed by the other
    // processes on its core does not hold up the end. Returns when every call
    // has returned (all on the caller's when no thread can be started, or when
    // the helper had not woken by the time the caller ran out of work).
    // work(i) for different i must touch different state; it must not throw.
    void Run(size_t count, const std::function<void(size_t)>& work);

private:
    void Loop();
    // Calls work for chunks taken from next_ until count is reached.
    void Drain(size_t count, const std::function<void(size_t)>& work);

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t count_ = 0;
    // The helper took the work of this Run: the caller waits for it to finish.
    bool taken_ = false;
    bool stop_ = false;
    std::atomic<size_t> next_{0};
};
