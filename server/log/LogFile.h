// A text file that carries the local date in its name and switches to a new
// file on the first write of a new day. Writes are single append-mode writes
// under the file's own lock, so lines of different threads never mix.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class CLogFile {
public:
    using Clock = std::function<std::time_t()>;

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
    // Path of the file now open ("" when closed).
    std::string CurrentPath() const;

    // Tests replace the clock to cross midnight without waiting for it.
    void SetClock(Clock clock);
    std::time_t Now() const;

    // "VeltoServer.log" on 2017-09-28 -> "VeltoServer_2017_09_28.log";
    // a name without a point gets the date appended.
    static std::string DatedName(const std::string& baseName, int year, int month, int day);

private:
    bool OpenLocked(const std::tm& today);
    void CloseLocked();

    mutable std::mutex lock_;
    int fd_ = -1;
    int day_ = 0, month_ = 0, year_ = 0;
    std::string baseName_;
    std::string path_;
    Clock clock_;
};
