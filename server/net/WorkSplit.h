// Helper threads for the work of a pass that is many independent pieces:
// the sends of a large fan-out and the handshakes of a burst of TLS
// connections. One small write to a socket costs several microseconds in the
// kernel (on loopback it delivers too), so an offer to ten thousand
// connections keeps one thread busy for tens of milliseconds, and a handshake
// costs 0.1 ms (1 ms with an RSA key); a few threads on a few cores share it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWorkSplit {
public:
    // Indexes a thread takes at a time by default: few enough that the threads
    // end together, enough that the shared counter is not touched at every send.
    static constexpr size_t kChunk = 32;
    // A loopback send costs about 10 us of kernel time on the sending core
    // (the receiver's side of the delivery included), so ten thousand need
    // seven or eight cores to leave within 15 ms; the database, the log writer
    // and the receivers need cores of their own too. On a server held to
    // fewer cores (taskset) they are not fewer: measured there, the extra
    // threads cost nothing, and on cores shared with other processes they
    // kept the fan-out's share of them.
    static constexpr size_t kMaxHelpers = 7;

    // Helpers for this machine: one per further core, at least one, at most kMaxHelpers.
    static size_t DefaultHelpers();

    explicit TWorkSplit(size_t helpers = DefaultHelpers());
    TWorkSplit(const TWorkSplit&) = delete;
    TWorkSplit& operator=(const TWorkSplit&) = delete;
    ~TWorkSplit();

    // Calls work(i) once for every i below count, on the caller's thread and
    // on the helpers (started at the first call), each taking the next `chunk`
    // indexes until none are left, so that a thread slowed by the other
    // processes on its core does not hold up the end. Returns when every call
    // has returned (all on the caller's when no thread can be started; a
    // helper that wakes after the caller ran out of work takes none).
    // work(i) for different i must touch different state; it must not throw.
    void Run(size_t count, const std::function<void(size_t)>& work, size_t chunk = kChunk);

private:
    void Loop();
    // Calls work for chunks taken from next_ until count is reached.
    void Drain(size_t count, size_t chunk, const std::function<void(size_t)>& work);

    const size_t wanted_;
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_; // helpers wait here for work
    std::condition_variable idle_; // the caller waits here for the helpers
    const std::function<void(size_t)>* work_ = nullptr;
    size_t count_ = 0;
    size_t chunk_ = kChunk;
    uint64_t round_ = 0; // each Run is a new round; a helper joins it once
    size_t busy_ = 0;    // helpers inside Drain
    bool stop_ = false;
    std::atomic<size_t> next_{0};
};
