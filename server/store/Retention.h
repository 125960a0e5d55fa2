// The retention of customers' personal data: a thread of its own, with a
// database connection of its own, erases the personal fields of orders
// closed and older than PersonalDataDays, in small batches once a minute.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "store/DbConnection.h"

struct RetentionSettings {
    DbParams params;
    int timeoutSeconds = 5; // each statement and connect
    int days = 0;           // 0: nothing is erased and no thread starts
    std::chrono::milliseconds interval{60000};
    // Rows per statement: each statement's WAL is flushed ahead of the next
    // command's commit, so small ones keep the exchange's p99 (250: 1.05 ms
    // while erasing 1 000 000 orders, 1000: 4 ms; velto-retention-bench).
    int batch = 250;
    // A pass ends after this many batches or this long, whichever first; the
    // rest waits for the next pass.
    int mostBatches = 200;
    std::chrono::milliseconds passTime{20000};
    // Between two batches of a pass, so that commands queued behind one get through.
    std::chrono::milliseconds pause{20};
};

// One pass on `db` at `now` (UTC seconds), ended early once `stop` is set.
// Orders erased, or -1 on a failure.
long RetentionPass(TDbConnection& db, const RetentionSettings& s, std::int64_t now,
                   const std::atomic<bool>* stop = nullptr);

class TPersonalDataRetention {
public:
    TPersonalDataRetention() = default;
    ~TPersonalDataRetention() { Stop(); }
    TPersonalDataRetention(const TPersonalDataRetention&) = delete;
    TPersonalDataRetention& operator=(const TPersonalDataRetention&) = delete;

    // Starts the thread (a first pass at once) unless days is 0.
    void Start(const RetentionSettings& s);
    // Ends the thread within one statement's deadline.
    void Stop();
    // Orders erased since Start, and passes completed.
    long Erased() const { return erased_.load(); }
    long Passes() const { return passes_.load(); }

private:
    void Run(RetentionSettings s);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<long> erased_{0};
    std::atomic<long> passes_{0};
};
