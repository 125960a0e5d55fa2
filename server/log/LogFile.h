// A text file that carries the local date in its name and switches to a new
// file on the first write of a new day. Writes are single append-mode writes
// under the file's own lock, so lines of different threads never mix.
//
// A thread may open a batch: its lines then collect in a 1 MiB buffer, which a
// writer thread of the file writes out when it is full, or when a batch ends
// 20 ms or more after the last hand-over (the few lines of a short batch wait
// for the next batches). The network loop writes hundreds of lines a pass under
// traffic (tens of KiB per order): one write per line cost more than the rest
// of its work, a disk that is busy writing back must not hold up the exchange,
// and each hand-over wakes the writer, so a small buffer cost a wake-up every
// order or two. Up to 8 MiB may wait for the writer; beyond that the batch's
// thread waits. A line of another thread first waits until everything before
// it is written, so the file keeps the order in which lines were written.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class CLogFile {
public:
    using Clock = std::function<std::time_t()>;
    // Bytes a batch holds before it goes to the writer.
    static constexpr size_t kBatchBytes = 1024 * 1024;

    CLogFile();
    virtual ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Closes any open file, remembers the base name and opens today's file.
    bool Open(const std::string& baseName);
    void Close();
    bool IsOpen() const;
    // Writes the bytes as they are; switches the file first when the day changed.
    void Write(std::string_view text);
    // Writes one line: "dd.mm.YYYY HH:MM:SS" of the file's clock, a blank,
    // the body and CR LF, with the clock read once for stamp and file.
    void WriteStamped(std::string_view body);
    // The same with the body in pieces (at most four), copied once into place.
    void WriteStamped(std::span<const std::string_view> body);
    // Lines of the calling thread wait in memory until a full buffer or an
    // EndBatch 20 ms after the last hand-over; Flush waits for all of them.
    void BeginBatch();
    void EndBatch();
    // Returns when everything written so far, batches included, is in the file.
    void Flush();
    // For a crash handler: writes what waits for the writer and what the batch
    // holds, taking the lock only if it is free (the crashed thread may hold
    // it), and ends the batch.
    void FlushAfterCrash();
    // Path of the file now open ("" when closed).
    std::string CurrentPath() const;

    // Tests replace the clock to cross midnight without waiting for it.
    void SetClock(Clock clock);
    std::time_t Now() const;

    // "VeltoServer.log" on 2017-09-28 -> "VeltoServer_2017_09_28.log";
    // a name without a point gets the date appended.
    static std::string DatedName(const std::string& baseName, int year, int month, int day);

private:
    using Lock = std::unique_lock<std::mutex>;
    bool OpenLocked(const std::tm& today);
    void SetDayBounds(const std::tm& today);
    void CloseLocked(Lock& lock);
    void WriteAll(int fd, const char* p, size_t left);
    // The parts as one piece, to the batch or the file (the day's file for now).
    void PutLocked(Lock& lock, std::time_t now, std::span<const std::string_view> parts);
    // Queues the batch's lines for the writer (waiting while too much waits).
    void HandOverLocked(Lock& lock);
    // Hands the batch over and waits until the writer has written everything.
    void DrainLocked(Lock& lock);
    void WriterThread();
    void StopWriter();

    static constexpr size_t kMaxQueuedBytes = 8 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kHandOverEvery{20};

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int fd_ = -1;
    int day_ = 0, month_ = 0, year_ = 0;
    std::time_t dayStart_ = 0, dayEnd_ = 0; // [start, end) of the open file's day
    std::string baseName_;
    std::string path_;
    Clock clock_;
    std::time_t stampTime_ = -1; // the second stampText_ shows
    char stampText_[64] = {};
    size_t stampSize_ = 0;
    std::unique_ptr<char[]> batch_;
    // Atomic for the crash handler, which reads them without the lock.
    std::atomic<size_t> batchUsed_{0};
    std::atomic<bool> batching_{false};
    std::thread::id batchOwner_;
    std::chrono::steady_clock::time_point lastHandOver_{};
    // Batches waiting for the writer, oldest first, and their bytes; written
    // buffers wait in spare_ to be filled again.
    struct Chunk {
        std::unique_ptr<char[]> data;
        size_t size = 0;
    };
    std::deque<Chunk> queue_;
    std::vector<std::unique_ptr<char[]>> spare_;
    size_t queuedBytes_ = 0;
    bool writing_ = false; // the writer holds a batch it took from the queue
    bool stopWriter_ = false;
    std::thread writer_;
};
