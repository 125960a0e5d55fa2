#include "log/LogFile.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr size_t kMaxName = 259;

std::tm LocalDate(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
} // namespace

CLogFile::CLogFile() : clock_([] { return std::time(nullptr); }) {}

CLogFile::~CLogFile()
{
    Close();
    StopWriter();
}

std::string CLogFile::DatedName(const std::string& baseName, int year, int month, int day)
{
    char date[32];
    std::snprintf(date, sizeof date, "_%4.4d_%2.2d_%2.2d", year, month, day);
    // Only a point in the last path component starts an extension.
    size_t slash = baseName.find_last_of('/');
    size_t point = baseName.find_last_of('.');
    std::string name;
    if (point == std::string::npos || (slash != std::string::npos && point < slash))
        name = baseName + date;
    else
        name = baseName.substr(0, point) + date + baseName.substr(point);
    if (name.size() > kMaxName)
        name.resize(kMaxName);
    return name;
}

void CLogFile::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> g(lock_);
    clock_ = std::move(clock);
}

std::time_t CLogFile::Now() const
{
    std::lock_guard<std::mutex> g(lock_);
    return clock_();
}

bool CLogFile::Open(const std::string& baseName)
{
    Lock lock(lock_);
    CloseLocked(lock);
    baseName_ = baseName;
    return OpenLocked(LocalDate(clock_()));
}

bool CLogFile::OpenLocked(const std::tm& today)
{
    year_ = today.tm_year + 1900;
    month_ = today.tm_mon + 1;
    day_ = today.tm_mday;
    SetDayBounds(today);
    path_ = DatedName(baseName_, year_, month_, day_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0)
        path_.clear();
    return fd_ >= 0;
}

// The day's first and the next day's first second, so that a line needs one
// comparison, not a local-time conversion, to know its file. A failed
// conversion leaves bounds that send every line through the full check.
void CLogFile::SetDayBounds(const std::tm& today)
{
    auto midnight = [&](int daysLater) {
        std::tm t{};
        t.tm_year = today.tm_year;
        t.tm_mon = today.tm_mon;
        t.tm_mday = today.tm_mday + daysLater;
        t.tm_isdst = -1;
        return std::mktime(&t);
    };
    dayStart_ = midnight(0);
    dayEnd_ = midnight(1);
}

void CLogFile::CloseLocked(Lock& lock)
{
    DrainLocked(lock);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void CLogFile::Close()
{
    Lock lock(lock_);
    CloseLocked(lock);
}

bool CLogFile::IsOpen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return fd_ >= 0;
}

std::string CLogFile::CurrentPath() const
{
    std::lock_guard<std::mutex> g(lock_);
    return path_;
}

void CLogFile::Write(std::string_view text)
{
    if (text.empty())
        return;
    Lock lock(lock_);
    const std::string_view parts[] = {text};
    PutLocked(lock, clock_(), parts);
}

void CLogFile::WriteStamped(std::string_view body) { WriteStamped(std::span<const std::string_view>(&body, 1)); }

void CLogFile::WriteStamped(std::span<const std::string_view> body)
{
    constexpr size_t kMaxPieces = 4;
    if (body.size() > kMaxPieces)
        body = body.first(kMaxPieces);
    Lock lock(lock_);
    const std::time_t now = clock_();
    if (now != stampTime_) {
        std::tm tm = LocalDate(now);
        stampSize_ = std::strftime(stampText_, sizeof stampText_, "%d.%m.%Y %H:%M:%S", &tm);
        stampTime_ = now;
    }
    std::string_view parts[kMaxPieces + 3] = {{stampText_, stampSize_}, " "};
    size_t count = 2;
    for (std::string_view piece : body)
        parts[count++] = piece;
    parts[count++] = "\r\n";
    PutLocked(lock, now, std::span<const std::string_view>(parts, count));
}

void CLogFile::PutLocked(Lock& lock, std::time_t now, std::span<const std::string_view> parts)
{
    if (fd_ < 0)
        return;
    if (now < dayStart_ || now >= dayEnd_) {
        std::tm today = LocalDate(now);
        if (today.tm_mday != day_ || today.tm_mon + 1 != month_ || today.tm_year + 1900 != year_) {
            CloseLocked(lock); // the waiting lines belong to the day that ended
            if (!OpenLocked(today))
                return;
        } else {
            SetDayBounds(today);
        }
    }
    size_t total = 0;
    for (std::string_view part : parts)
        total += part.size();
    if (batching_.load(std::memory_order_relaxed) && batchOwner_ == std::this_thread::get_id() &&
        total <= kBatchBytes) {
        size_t used = batchUsed_.load(std::memory_order_relaxed);
        if (used + total > kBatchBytes) {
            HandOverLocked(lock);
            used = 0;
        }
        size_t at = used;
        for (std::string_view part : parts) {
            std::memcpy(batch_.get() + at, part.data(), part.size());
            at += part.size();
        }
        // Published after the bytes, so a crash handler never writes half a line.
        batchUsed_.store(at, std::memory_order_release);
        return;
    }
    DrainLocked(lock);
    if (parts.size() == 1) {
        WriteAll(fd_, parts[0].data(), parts[0].size());
        return;
    }
    std::string line;
    line.reserve(total);
    for (std::string_view part : parts)
        line += part;
    WriteAll(fd_, line.data(), line.size());
}

// One write for the whole text where it can; O_APPEND keeps concurrent writers
// of other processes whole too.
void CLogFile::WriteAll(int fd, const char* p, size_t left)
{
    while (left > 0 && fd >= 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void CLogFile::HandOverLocked(Lock& lock)
{
    const size_t used = batchUsed_.load(std::memory_order_relaxed);
    if (used == 0)
        return;
    changed_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + used <= kMaxQueuedBytes; });
    // The full buffer itself goes to the writer, which hands it back when
    // written: no copy, and no fresh pages to fault in.
    std::unique_ptr<char[]> next;
    if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
    } else {
        next = std::make_unique_for_overwrite<char[]>(kBatchBytes);
    }
    // Published empty before the swap, so a crash handler never writes a
    // buffer that is already queued.
    batchUsed_.store(0, std::memory_order_release);
    queue_.push_back(Chunk{std::move(batch_), used});
    batch_ = std::move(next);
    queuedBytes_ += used;
    if (!writer_.joinable()) {
        stopWriter_ = false;
        writer_ = std::thread(&CLogFile::WriterThread, this);
    }
    changed_.notify_all();
}

void CLogFile::DrainLocked(Lock& lock)
{
    HandOverLocked(lock);
    changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

namespace {
// Nice value of the writer thread (the process runs at 0).
constexpr int kWriterNice = 10;
} // namespace

void CLogFile::WriterThread()
{
    // The log's disk writes wait while the disk has other work: a database on
    // the same disk commits first. (Ignored by I/O schedulers without classes.)
    constexpr int kWhoThread = 1, kClassIdle = 3, kClassShift = 13;
    ::syscall(SYS_ioprio_set, kWhoThread, 0, kClassIdle << kClassShift);
    // Copying tens of MiB a second into the file takes a good part of a core:
    // the thread serving clients and the database on the same machine go
    // first, and the writer catches up when they wait (a full queue still
    // holds the lines' writers back, so nothing grows without bound).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kWriterNice);
    Lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || stopWriter_; });
        if (queue_.empty())
            return;
        Chunk chunk = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        // The file stays open meanwhile: closing it drains the queue first.
        const int fd = fd_;
        lock.unlock();
        WriteAll(fd, chunk.data.get(), chunk.size);
        // Start writing the new lines to disk now, without waiting for it. Left
        // to the kernel, an extended log of tens of MiB a second went out every
        // half minute in one burst of hundreds of MiB, and the database's
        // commits on the same disk waited behind it for up to a second.
        if (fd >= 0)
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        lock.lock();
        writing_ = false;
        queuedBytes_ -= chunk.size;
        // A few buffers are kept for the batches to come; the rest go.
        if (spare_.size() < 4)
            spare_.push_back(std::move(chunk.data));
        changed_.notify_all();
    }
}

void CLogFile::StopWriter()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stopWriter_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void CLogFile::BeginBatch()
{
    std::lock_guard<std::mutex> g(lock_);
    if (!batch_)
        batch_ = std::make_unique_for_overwrite<char[]>(kBatchBytes);
    batchOwner_ = std::this_thread::get_id();
    batching_.store(true, std::memory_order_release);
}

void CLogFile::EndBatch()
{
    Lock lock(lock_);
    // Each hand-over wakes the writer, which costs the ending thread a switch or
    // two: a short pass's few lines wait for the next passes unless they have
    // waited long enough or fill half the buffer.
    const auto now = std::chrono::steady_clock::now();
    if (batchUsed_.load(std::memory_order_relaxed) >= kBatchBytes / 2 || now - lastHandOver_ >= kHandOverEvery) {
        HandOverLocked(lock);
        lastHandOver_ = now;
    }
    batching_.store(false, std::memory_order_release);
}

void CLogFile::Flush()
{
    Lock lock(lock_);
    DrainLocked(lock);
}

void CLogFile::FlushAfterCrash()
{
    batching_.store(false, std::memory_order_release);
    // The writer thread still runs: give it a moment to put down what it
    // writes, so that the waiting batches follow it in order. A lock held by
    // the crashed thread itself is never freed; then only the batch is written.
    for (int tries = 0; tries < 1000; ++tries) {
        if (lock_.try_lock()) {
            const bool idle = !writing_;
            if (idle) {
                for (const Chunk& chunk : queue_)
                    WriteAll(fd_, chunk.data.get(), chunk.size);
                queue_.clear();
                queuedBytes_ = 0;
            }
            lock_.unlock();
            if (idle)
                break;
        }
        ::usleep(1000);
    }
    const size_t used = batchUsed_.exchange(0, std::memory_order_acq_rel);
    if (used > 0 && fd_ >= 0 && batch_)
        WriteAll(fd_, batch_.get(), used);
}
