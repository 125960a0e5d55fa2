/*
 * Deletes old program logs by age, and crash dumps and crash logs by number. Age comes from the
 * date in the file name, not from the file system, and a name that does not fit its pattern
 * exactly is left alone. DeleteOldFiles opens each folder once and hands the descriptor to one
 * pass, which lists the names first and then deletes relative to that same descriptor. The name
 * patterns do not overlap, so both passes may work on the same folder.
 */
#include "host/base/Retention.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// A file's date (and time for a dump) as one sortable number: YYYYMMDD, or YYYYMMDDhhmmss.
struct TDated {
    std::string Name;
    long long Stamp = 0;
    long Day = 0; // YYYYMMDD
};

// Takes exactly count digits from position at; out is written only on success.
bool Digits(const std::string& s, size_t at, size_t count, int* out)
{
    if (at + count > s.size())
        return false;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// A rough check that lets 31 February through; the numbers are only compared with each other.
bool ValidDate(int y, int m, int d) { return y >= 1970 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31; }

// "<prefix>YYYY_MM_DD.log" exactly.
bool DatedLogName(const std::string& name, const std::string& prefix, long* day)
{
    int y = 0, m = 0, d = 0;
    // The 14 is ten characters of date and four of ".log". With the length fixed, the indexes
    // below stay inside the name. "VeltoServer_2024_03_05.log" gives the day 20240305.
    if (name.size() != prefix.size() + 14 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0)
        return false;
    const size_t at = prefix.size();
    if (!Digits(name, at, 4, &y) || name[at + 4] != '_' || !Digits(name, at + 5, 2, &m) || name[at + 7] != '_' ||
        !Digits(name, at + 8, 2, &d) || !ValidDate(y, m, d))
        return false;
    *day = y * 10000L + m * 100L + d;
    return true;
}

// "VeltoServerDDMMYYYY_HH-MM-SS.DMP" exactly.
bool DumpName(const std::string& name, TDated* out)
{
    static const std::string prefix = "VeltoServer";
    int d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
    // The 21 is eight digits of date, an underscore, eight characters of time and four of ".DMP".
    if (name.size() != prefix.size() + 21 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".DMP") != 0)
        return false;
    const size_t at = prefix.size();
    if (!Digits(name, at, 2, &d) || !Digits(name, at + 2, 2, &m) || !Digits(name, at + 4, 4, &y) ||
        name[at + 8] != '_' || !Digits(name, at + 9, 2, &hh) || name[at + 11] != '-' ||
        !Digits(name, at + 12, 2, &mm) || name[at + 14] != '-' || !Digits(name, at + 15, 2, &ss) ||
        !ValidDate(y, m, d) || hh > 23 || mm > 59 || ss > 60)
        return false;
    out->Name = name;
    out->Day = y * 10000L + m * 100L + d;
    // "VeltoServer05032024_14-07-09.DMP" gives 20240305140709, so a plain comparison sorts by time
    // although the name starts with the day.
    out->Stamp = out->Day * 1000000LL + hh * 10000 + mm * 100 + ss;
    return true;
}

// Regular files of folder (links and folders are never deleted).
std::vector<std::string> PlainFiles(int dirFd)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given; the copy keeps dirFd open for the deletions.
    // Both share one read position, so a second listing of the same dirFd would start where this
    // one ended.
    const int copy = ::dup(dirFd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (dirent* e = ::readdir(dir)) {
        struct stat st {};
        // Without the flag a link to a regular file would count as a regular file.
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

void Delete(int dirFd, const std::string& name, int* counter, TRetentionResult& result)
{
    if (::unlinkat(dirFd, name.c_str(), 0) == 0)
        ++*counter;
    else
        ++result.Failed;
}

// The local date keepDays days before now's, as YYYYMMDD.
long FirstKeptDay(std::time_t now, int keepDays)
{
    std::tm tm{};
    localtime_r(&now, &tm);
    // May drop below 1; mktime puts it right. 5 March 2023 less 10 days is day -5 of March, which
    // becomes 23 February.
    tm.tm_mday -= keepDays;
    tm.tm_hour = 12; // away from a daylight saving shift
    tm.tm_isdst = -1;
    std::time_t then = std::mktime(&tm);
    std::tm day{};
    localtime_r(&then, &day);
    return (day.tm_year + 1900) * 10000L + (day.tm_mon + 1) * 100L + day.tm_mday;
}

void DeleteOldLogs(int dirFd, int keepDays, std::time_t now, TRetentionResult& result)
{
    // Zero or less switches the deletion of logs off.
    if (keepDays <= 0)
        return;
    const long first = FirstKeptDay(now, keepDays);
    for (const std::string& name : PlainFiles(dirFd)) {
        long day = 0;
        // The first kept day itself stays: if it is 20230223, the log of 20230222 goes.
        if (DatedLogName(name, "VeltoServer_", &day) && day < first)
            Delete(dirFd, name, &result.Logs, result);
    }
}

void DeleteOldCrashFiles(int dirFd, int keep, TRetentionResult& result)
{
    // A negative number would turn into a huge size_t below. Zero keeps no dump and no crash log,
    // unlike the days for logs, where zero keeps them all.
    keep = std::max(keep, 0);
    std::vector<TDated> dumps, logs;
    for (const std::string& name : PlainFiles(dirFd)) {
        TDated f;
        if (DumpName(name, &f)) {
            dumps.push_back(f);
        } else if (DatedLogName(name, "crash_", &f.Day)) {
            f.Name = name;
            f.Stamp = f.Day;
            logs.push_back(f);
        }
    }
    auto newestFirst = [](const TDated& a, const TDated& b) { return a.Stamp > b.Stamp; };
    std::sort(dumps.begin(), dumps.end(), newestFirst);
    std::sort(logs.begin(), logs.end(), newestFirst);
    std::set<long> keptDays;
    // Has to run before the crash logs are handled, as it collects the days of the dumps that
    // stay.
    for (size_t i = 0; i < dumps.size(); ++i) {
        if (i < static_cast<size_t>(keep))
            keptDays.insert(dumps[i].Day);
        else
            Delete(dirFd, dumps[i].Name, &result.Dumps, result);
    }
    // A log beyond the newest ones still stays when a kept dump is from its day. With keep 1, a
    // newest dump of 20240305 and logs of 20240307, 20240305 and 20240304, only the last log goes.
    for (size_t i = static_cast<size_t>(keep); i < logs.size(); ++i)
        if (!keptDays.count(logs[i].Day))
            Delete(dirFd, logs[i].Name, &result.CrashLogs, result);
}

int OpenFolder(const std::string& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
} // namespace

TRetentionResult DeleteOldFiles(const std::string& logFolder, const std::string& stateFolder, const TRetention& keep,
                                std::time_t now)
{
    TRetentionResult result;
    // A folder that cannot be opened is skipped without counting as a failure, and the other one
    // is still handled.
    if (int fd = OpenFolder(logFolder); fd >= 0) {
        DeleteOldLogs(fd, keep.LogKeepDays, now, result);
        ::close(fd);
    }
    if (int fd = OpenFolder(stateFolder); fd >= 0) {
        DeleteOldCrashFiles(fd, keep.CrashKeep, result);
        ::close(fd);
    }
    return result;
}

std::string RetentionLogLine(const TRetention& keep, const TRetentionResult& r)
{
    // Empty when nothing was deleted, even if some deletions failed.
    if (r.Logs + r.Dumps + r.CrashLogs == 0)
        return "";
    return "PROGRAM: deleted " + std::to_string(r.Logs) + " logs older than " + std::to_string(keep.LogKeepDays) +
           " days, " + std::to_string(r.Dumps) + " crash dumps and " + std::to_string(r.CrashLogs) +
           " crash logs beyond the newest " + std::to_string(keep.CrashKeep);
}
