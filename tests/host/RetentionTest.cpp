// What the server deletes of its own old files, on folders of dated names
// with the day passed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestEnv.h"
#include "host/base/Retention.h"

namespace {
// Months and days are given as people write them: 2027, 3, 5 becomes tm_year 127, tm_mon 2,
// tm_mday 5. Noon keeps a shift of an hour from moving the time into a neighbouring day.
std::time_t LocalNoon(int y, int mo, int d)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    // -1 lets mktime work out itself whether daylight saving time holds on that day.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::set<std::string> Names(const std::string& folder)
{
    // A set makes the comparison independent of the order in which the folder is read. Links and
    // subfolders are listed by name too, but not entered.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Each file gets the time of the test run as its own time, so only the date in its name can make
// it old.
void Touch(const TempDir& dir, const std::string& name) { WriteWholeFile(dir.file(name), "x"); }
} // namespace

TEST(Retention, LogsPastTheirDaysGoAndNothingElse)
{
    TempDir logs;
    // Today is 2027-03-05; 30 days kept besides today reach back to 2027-02-03.
    const std::set<std::string> kept = {"VeltoServer_2027_03_05.log", "VeltoServer_2027_02_03.log",
                                        "VeltoServer_2027_03_06.log",
                                        // Not the server's own names, however close.
                                        "VeltoServer_2027_01_01.log.gz", "VeltoServer_2027_1_01.log",
                                        "VeltoServer_2026_13_01.log", "veltoserver_2026_01_01.log",
                                        "VeltoServer_2026_01_01.txt", "crash_2026_01_01.log", "notes.txt"};
    // The first name is 31 days before 2027-03-05, one day past the boundary; the others lie
    // across a change of year and several years back.
    const std::set<std::string> old = {"VeltoServer_2027_02_02.log", "VeltoServer_2026_12_31.log",
                                       "VeltoServer_2019_09_28.log"};
    for (const auto& set : {kept, old})
        for (const std::string& n : set)
            Touch(logs, n);
    // A link or a folder with a log's name is never followed nor removed.
    ASSERT_EQ(::symlink("notes.txt", logs.file("VeltoServer_2020_01_01.log").c_str()), 0);
    // The link above points at notes.txt, which exists, so following it would reach a file that
    // must stay.
    ASSERT_EQ(::mkdir(logs.file("VeltoServer_2020_01_02.log").c_str(), 0755), 0);

    // An empty state folder keeps the dump and crash log counts at 0, which the log line below
    // spells out.
    TempDir emptyState;
    TRetentionResult r = DeleteOldFiles(logs.path(), emptyState.path(), TRetention{30, 3}, LocalNoon(2027, 3, 5));
    // Exactly the three names in old; the link and the folder count neither as deleted nor as
    // failed.
    EXPECT_EQ(r.Logs, 3);
    EXPECT_EQ(r.Failed, 0);
    EXPECT_EQ(RetentionLogLine(TRetention{30, 3}, r),
              "PROGRAM: deleted 3 logs older than 30 days, 0 crash dumps and 0 crash logs beyond the newest 3");
    std::set<std::string> expected = kept;
    expected.insert({"VeltoServer_2020_01_01.log", "VeltoServer_2020_01_02.log"});
    EXPECT_EQ(Names(logs.path()), expected);

    // 0 keeps every log; the next day moves the boundary by one.
    r = DeleteOldFiles(logs.path(), emptyState.path(), TRetention{0, 3}, LocalNoon(2030, 1, 1));
    EXPECT_EQ(r.Logs, 0);
    EXPECT_EQ(RetentionLogLine(TRetention{0, 3}, r), "");
    // With 2027-03-06 as today the last kept day is 2027-02-04, so just the log of 2027-02-03
    // goes. The call with 0 days in between had left it there.
    EXPECT_EQ(DeleteOldFiles(logs.path(), emptyState.path(), TRetention{30, 3}, LocalNoon(2027, 3, 6)).Logs, 1);
    EXPECT_FALSE(Names(logs.path()).count("VeltoServer_2027_02_03.log"));
}

TEST(Retention, TheNewestDumpsStayWithTheCrashLogsOfTheirDays)
{
    // Dumps and crash logs are each cut to the newest keep names: with 3, crash_2027_03_01.log
    // stays as the third newest although no dump has its day. Here 0 keeps none, while 0 days for
    // the ordinary logs keeps them all.
    struct Case {
        int keep;
        std::set<std::string> left; // of the files below
    } cases[] = {
        {3,
         {"VeltoServer05032027_08-00-00.DMP", "VeltoServer04032027_23-59-59.DMP", "VeltoServer04032027_10-00-00.DMP",
          "crash_2027_03_05.log", "crash_2027_03_04.log", "crash_2027_03_01.log"}},
        {1, {"VeltoServer05032027_08-00-00.DMP", "crash_2027_03_05.log"}},
        {0, {}},
    };
    // The fourth name has the right shape but a day 32, so it is no date and must stay.
    const std::set<std::string> foreign = {"VeltoServer05032027_08-00-00.DMP.part", "core", "VeltoServer.ini",
                                           "VeltoServer32012027_08-00-00.DMP", "crash_2027_03_05.log.1"};
    for (const Case& c : cases) {
        SCOPED_TRACE("CrashKeep=" + std::to_string(c.keep));
        TempDir state;
        // Sorted by the time in the name, not by the file's own time: the
        // oldest dump is written last.
        for (const char* n : {"VeltoServer04032027_10-00-00.DMP", "VeltoServer05032027_08-00-00.DMP",
                              "VeltoServer04032027_23-59-59.DMP", "VeltoServer28022027_10-00-00.DMP",
                              "VeltoServer28092019_14-05-09.DMP", "crash_2027_03_05.log", "crash_2027_03_04.log",
                              "crash_2027_02_28.log", "crash_2019_09_28.log", "crash_2027_03_01.log"})
            Touch(state, n);
        for (const std::string& n : foreign)
            Touch(state, n);
        TempDir noLogs;
        TRetentionResult r = DeleteOldFiles(noLogs.path(), state.path(), TRetention{30, c.keep}, LocalNoon(2027, 3, 5));
        std::set<std::string> expected = c.left;
        expected.insert(foreign.begin(), foreign.end());
        EXPECT_EQ(Names(state.path()), expected);
        // Five dumps and five crash logs are written, so deleted and left must add up to 10: with
        // keep 3, two and two go and six stay.
        EXPECT_EQ(r.Dumps + r.CrashLogs + static_cast<int>(c.left.size()), 10);
        EXPECT_EQ(r.Failed, 0);
    }
}
