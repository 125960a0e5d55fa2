/*
 * Erases old personal data in batches on a background thread. Start launches Run, which owns the
 * connection and makes one RetentionPass per interval. Stop sets two flags: stop_, guarded by the
 * mutex, ends the wait, and the atomic stopping_ ends a pass between batches without the lock.
 */
#include "store/Retention.h"

#include <ctime>

#include "log/Log.h"
#include "store/PersonalData.h"

long RetentionPass(TDbConnection& db, const RetentionSettings& s, std::int64_t now, const std::atomic<bool>* stop)
{
    if (s.days <= 0)
        return 0;
    const std::int64_t before = now - static_cast<std::int64_t>(s.days) * 86400;
    const auto until = std::chrono::steady_clock::now() + s.passTime;
    // The cap is put back after the loop, so a batch must leave by break, not by return.
    const auto previous = db.CapWaits(until);
    long total = 0;
    for (int batch = 0; batch < s.mostBatches && std::chrono::steady_clock::now() < until && !(stop && stop->load());
         ++batch) {
        const long n = EraseOrdersBefore(db, before, s.batch);
        if (n < 0) {
            // A failure after 500 erased rows still reports 500; -1 means none were erased.
            total = total > 0 ? total : -1;
            break;
        }
        total += n;
        // A batch that is not full means no more rows were waiting.
        if (n < s.batch)
            break;
        std::this_thread::sleep_for(s.pause);
    }
    db.RestoreCap(previous);
    return total;
}

void TPersonalDataRetention::Start(const RetentionSettings& s)
{
    Stop();
    if (s.days <= 0)
        return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = false;
    }
    stopping_ = false;
    thread_ = std::thread([this, s] { Run(s); });
}

void TPersonalDataRetention::Stop()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    stopping_ = true;
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TPersonalDataRetention::Run(RetentionSettings s)
{
    TDbConnection db;
    db.SetTimeout(s.timeoutSeconds);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Unlocked during database work, so that Stop can set its flags meanwhile.
        lock.unlock();
        if (db.IsConnected() ||
            db.ConnectDB(s.params.host, s.params.port, s.params.user, s.params.password, s.params.database)) {
            const long n = RetentionPass(db, s, static_cast<std::int64_t>(std::time(nullptr)), &stopping_);
            if (n > 0) {
                erased_ += n;
                LogMessage(0, 0, false, "PersonalData: erased the personal data of %ld orders older than %d days", n,
                           s.days);
            } else if (n < 0) {
                // Makes the next round connect afresh.
                db.DisconnectDB();
            }
            ++passes_;
        }
        lock.lock();
        wake_.wait_for(lock, s.interval, [this] { return stop_; });
    }
}
