/*
 * Answers the command-line requests to export or erase the orders of one phone number, and turns
 * the server settings into those of the retention job. PrivacyCommand opens its own database
 * connection, does the work, writes an audit row and only then reports success. Its result is -1
 * when the arguments ask for neither, so that the caller goes on starting; otherwise it is the
 * exit code, with Fail supplying 1.
 */
#include "host/Privacy.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "log/Log.h"
#include "store/PersonalData.h"

namespace {
std::string OsUser()
{
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string("os:") + found->pw_name;
    // A user id without a password entry, or a failed lookup, is named by number, such as os:uid
    // 1001.
    return "os:uid " + std::to_string(geteuid());
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "VeltoServer: %s\n", text.c_str());
    WriteLog("PRIVACY: " + text, 0);
    return 1;
}

// Written readable by its owner only: it holds a customer's data.
bool WriteFileText(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part: of 10000 bytes 4096 may go out first, and the next turn
        // sends the remaining 5904 from there.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    return ::close(fd) == 0;
}
} // namespace

RetentionSettings RetentionFromSettings(const ServerSettings& s)
{
    RetentionSettings r;
    r.params = {s.DBAddr, s.DBPort, s.DBLogin, s.DBPassword, s.DBName};
    r.timeoutSeconds = s.DBTimeout;
    r.days = s.PersonalDataDays;
    return r;
}

int PrivacyCommand(int argc, char** argv, const ServerSettings& s)
{
    if (argc < 2)
        return -1;
    // One leading dash is optional and case is ignored: erase-phone and -Erase-Phone both match,
    // --erase-phone does not.
    const char* option = argv[1][0] == '-' ? argv[1] + 1 : argv[1];
    const bool erase = strcasecmp(option, "erase-phone") == 0;
    const bool exportIt = strcasecmp(option, "export-phone") == 0;
    if (!erase && !exportIt)
        return -1;
    // argc counts the program name too, hence 3 for a phone number alone and 4 with the file.
    if (argc != (erase ? 3 : 4))
        return Fail(erase ? "usage: -erase-phone PHONE" : "usage: -export-phone PHONE FILE");
    const std::string digits = PhoneDigits(argv[2]);
    if (digits.empty())
        return Fail("a phone number has 5 to 20 digits");
    TDbConnection db;
    db.SetTimeout(std::max(s.DBTimeout, kPhoneRequestTimeout));
    if (!db.ConnectDB(s.DBAddr, s.DBPort, s.DBLogin, s.DBPassword, s.DBName))
        return Fail("the database cannot be reached");
    const std::string who = OsUser();
    if (exportIt) {
        std::string csv;
        const long n = ExportPhoneCsv(db, digits, csv);
        if (n < 0)
            return Fail("the orders cannot be read");
        if (!WriteFileText(argv[3], csv))
            return Fail(std::string("cannot write ") + argv[3]);
        if (WritePrivacyAudit(db, "export", who, n, digits) < 0)
            return Fail("the audit row cannot be written");
        std::printf("%ld orders written to %s\n", n, argv[3]);
        WriteLog("PRIVACY: export of " + std::to_string(n) + " orders by " + who, 0);
        return 0;
    }
    // Read before the erasure, because the count of open orders in the final message comes from
    // this list.
    std::vector<PhoneOrder> orders;
    if (!FindPhoneOrders(db, digits, orders))
        return Fail("the orders cannot be read");
    const long erased = ErasePhoneOrders(db, digits);
    if (erased < 0)
        return Fail("the orders cannot be erased");
    if (WritePrivacyAudit(db, "erase", who, erased, digits) < 0)
        return Fail("the audit row cannot be written");
    long open = 0;
    for (const PhoneOrder& o : orders)
        open += o.open ? 1 : 0;
    std::printf("%ld orders erased", erased);
    if (open > 0)
        std::printf("; %ld still open, kept until they close (erase again then)", open);
    std::printf("\n");
    WriteLog("PRIVACY: erasure of " + std::to_string(erased) + " orders by " + who, 0);
    return 0;
}
