/*
 * Turns repairs into checked text lines and back, and swaps the file that holds them in one
 * rename. On the way out, fields are escaped, joined by tabs and closed with a hash, and the text
 * reaches the disk under a temporary name before it takes the real one. On the way in, the hash is
 * compared before a line is split, and a bad line is logged without stopping the ones after it.
 * The file holds only the name of a statement; its SQL comes from the list the caller passes.
 */
#include "store/RepairFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/Log.h"
#include "log/WholeFd.h"

namespace {
// Written as the first field and compared when read: a new value makes lines already on disk
// unreadable.
constexpr char kVersion[] = "1";
// A repair's values are one order's columns: far below these.
constexpr size_t kMaxLine = 1 << 20;
constexpr off_t kMaxFile = 64 << 20;
constexpr size_t kMaxRepairs = 100000;
// The count field is also limited to two digits in ParseRepairLine, so a limit above 99 needs that
// test changed as well.
constexpr size_t kMaxValues = 64;

// Multiplication wraps modulo 2^64, as the hash expects. The cast to unsigned char matters for
// UTF-8: a negative char would be sign-extended and flip the upper bits too.
std::uint64_t Fnv1a(const std::string& text, size_t length)
{
    std::uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 1099511628211ull;
    }
    return h;
}

std::string HexHash(const std::string& text, size_t length)
{
    // Sixteen digits and the closing zero. Leading zeros are kept because ParseRepairLine accepts
    // a check of exactly 16 characters.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Fnv1a(text, length)));
    return buf;
}

// Escaping tab and line feed is what lets them serve as separators, and '%' is escaped so that
// Unescape can tell it from an escape. A value of a, tab, b, % becomes a%09b%25.
void Escape(const std::string& value, std::string& out)
{
    static const char kHex[] = "0123456789ABCDEF";
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through instead of comparing as below 0x20.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// False on a broken escape or a zero byte (libpq cannot bind one).
bool Unescape(const std::string& field, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // A missing digit counts as a wrong one, so "%4" at the end of a field is refused. "%25"
        // gives 2 * 16 + 5 = 37, the percent sign.
        const int hi = i + 1 < field.size() ? HexDigit(field[i + 1]) : -1;
        const int lo = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::vector<std::string> SplitTabs(const std::string& line, size_t length)
{
    // Begins with one field, so n tabs give n + 1 fields and an empty value between two tabs keeps
    // its place.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < length; ++i) {
        if (line[i] == '\t')
            fields.emplace_back();
        else
            fields.back() += line[i];
    }
    return fields;
}

// The highest $n of the statement: how many values it binds.
size_t ParameterCount(const char* sql)
{
    // Takes the highest number, not the number of uses: a statement with $1, $2 and $1 again binds
    // 2 values.
    size_t most = 0;
    for (const char* p = sql; *p; ++p) {
        if (*p != '$' || p[1] < '0' || p[1] > '9')
            continue;
        // The bound of 1000 stops a long run of digits before it can overflow; n reaches 9999 at
        // most.
        size_t n = 0;
        while (p[1] >= '0' && p[1] <= '9' && n < 1000)
            n = n * 10 + static_cast<size_t>(*++p - '0');
        most = std::max(most, n);
    }
    return most;
}

// A rename or unlink is sure to survive a power loss only once the folder itself is synced.
// "repairs" syncs ".", "/repairs" syncs "/" and "/a/b/repairs" syncs "/a/b".
bool SyncFolderOf(const std::string& path, std::string& error)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // The text is built before close, which may change errno.
        error = "cannot sync the folder " + folder + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

std::string RepairLine(const DbRepair& repair)
{
    std::string line = kVersion;
    line += '\t';
    Escape(repair.undo ? repair.undo->name : "", line);
    line += '\t';
    Escape(repair.what, line);
    line += '\t';
    line += std::to_string(repair.values.size());
    for (const std::string& v : repair.values) {
        line += '\t';
        Escape(v, line);
    }
    // The hash is computed before the tab is appended, so it covers the same bytes that
    // ParseRepairLine finds before the last tab.
    line += '\t' + HexHash(line, line.size());
    return line;
}

// `out` is assigned only after the last test, so a refused line leaves it as it was.
bool ParseRepairLine(const std::string& line, const std::vector<const Statement*>& known, DbRepair& out,
                     std::string& why)
{
    if (line.size() > kMaxLine) {
        why = "longer than " + std::to_string(kMaxLine) + " bytes";
        return false;
    }
    const size_t last = line.rfind('\t');
    if (last == std::string::npos || line.size() - last - 1 != 16 || line.compare(last + 1, 16, HexHash(line, last))) {
        why = "its check does not match (cut short or changed)";
        return false;
    }
    const std::vector<std::string> fields = SplitTabs(line, last);
    // Version, name, description and count are the four fields present even with no values.
    if (fields.size() < 4 || fields[0] != kVersion) {
        why = "not a repair line of this version";
        return false;
    }
    const Statement* st = nullptr;
    // Null entries and statements without SQL never match. If two share a name, the later one is
    // used.
    for (const Statement* k : known)
        if (k && k->sql && fields[1] == k->name)
            st = k;
    if (!st) {
        why = "no such repair: " + fields[1].substr(0, 64);
        return false;
    }
    const std::string& count = fields[3];
    // The tests for length and digits come first so that stoul cannot throw. A count of 3 needs 7
    // fields here and a statement whose highest parameter is $3.
    if (count.empty() || count.size() > 2 || count.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(count) > kMaxValues || std::stoul(count) != fields.size() - 4 ||
        std::stoul(count) != ParameterCount(st->sql)) {
        why = "the number of values does not fit the repair";
        return false;
    }
    DbRepair r;
    r.undo = st;
    // What goes to the log as it is: no control bytes that could forge a line.
    if (!Unescape(fields[2], r.what) || r.what.size() > 200 ||
        std::any_of(r.what.begin(), r.what.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        why = "a broken description";
        return false;
    }
    for (size_t i = 4; i < fields.size(); ++i) {
        std::string v;
        if (!Unescape(fields[i], v)) {
            why = "a broken escape";
            return false;
        }
        r.values.push_back(std::move(v));
    }
    out = std::move(r);
    return true;
}

bool WriteRepairFile(const std::string& path, const std::vector<DbRepair>& repairs, std::string& error)
{
    if (repairs.empty()) {
        // A file that is already gone counts as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + path + ": " + std::strerror(errno);
            return false;
        }
        return SyncFolderOf(path, error);
    }
    std::string text;
    for (const DbRepair& r : repairs)
        text += RepairLine(r) + '\n';
    const std::string temp = path + ".tmp";
    // Truncation clears what an interrupted write left behind, and mode 0600 keeps the values
    // readable by the owner only. Being in the same folder, the temporary file can be renamed
    // without crossing file systems.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    // Synced before the rename; otherwise a crash could leave the real name on incomplete data.
    const bool written = WriteWholeFd(fd, text) && ::fsync(fd) == 0;
    // Saved because close and unlink may overwrite it.
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        error = "cannot write " + temp + ": " + std::strerror(writeErrno);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // A failure here comes after the rename, so the new file is already in place even though false
    // is returned.
    return SyncFolderOf(path, error);
}

std::vector<DbRepair> ReadRepairFile(const std::string& path, const std::vector<const Statement*>& known)
{
    std::vector<DbRepair> repairs;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            LogMessage(0, 0, true, "SQL: cannot read the repairs of %s: %s", path.c_str(), std::strerror(errno));
        return repairs;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && st.st_size > kMaxFile)
        LogMessage(0, 0, true, "SQL: %s is larger than %lld bytes: only its start is read", path.c_str(),
                   static_cast<long long>(kMaxFile));
    char buf[65536];
    while (text.size() < static_cast<size_t>(kMaxFile)) {
        // Asks for no more than is left up to kMaxFile, so the text cannot exceed it.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, static_cast<size_t>(kMaxFile) - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t start = 0;
    // Counts skipped lines too, so the number in the log is the line's place in the file.
    for (int number = 1; start < text.size(); ++number) {
        const size_t end = text.find('\n', start);
        // A last line without its line feed was cut short by the crash it is meant for.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::string why;
        DbRepair r;
        if (end == std::string::npos) {
            why = "cut short";
        } else if (repairs.size() >= kMaxRepairs) {
            why = "more than " + std::to_string(kMaxRepairs) + " repairs";
        } else if (ParseRepairLine(line, known, r, why)) {
            LogMessage(0, 0, true, "SQL: %s, reported as failed before the last stop, is looked up at the next connect",
                       r.what.c_str());
            repairs.push_back(std::move(r));
            continue;
        }
        LogMessage(0, 0, true, "SQL: line %d of %s skipped: %s", number, path.c_str(), why.c_str());
    }
    return repairs;
}
