/*
 * Checks the log by writing through it and comparing whole day files byte for byte. The fixture
 * puts a clock it controls and a fresh folder under the process-wide log, so time moves only when
 * a test assigns `now` and the expected timestamps can be spelled out. Outside a batch a line can
 * be read back at once; lines held by a batch are read after another write, a flush or the crash
 * flush has pushed them out. File naming and a failed open need no shared log and are tested
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "log/Log.h"

namespace {
// 2017-09-28 23:59:59 local time, built through mktime so the test holds in any time zone.
std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 2017 and 9 become 117 and 8.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies on that date; 0 would
    // shift the hour in zones where it does.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct ProgramLogFixture : ::testing::Test {
    TempDir dir;
    std::time_t now = LocalTime(2017, 9, 28, 14, 5, 9);
    void SetUp() override
    {
        // The clock is replaced before Open, so opening cannot see the real date. The lambda reads
        // `now` through `this` on each call, which is why a plain assignment in a test moves the
        // log's time.
        ProgramLog().SetClock([this] { return now; });
        ASSERT_TRUE(ProgramLog().Open(dir.file("VeltoServer.log")));
    }
    void TearDown() override
    {
        ProgramLog().Close();
        // The log outlives the fixture, so the lambda holding `this` has to go before the object
        // does. The level is put back too, because LevelFilter changes it.
        ProgramLog().SetClock([] { return std::time(nullptr); });
        SetLogLevel(1);
    }
    std::string Day(const char* date) { return ReadWholeFile(dir.file(std::string("VeltoServer_") + date + ".log")); }
};
} // namespace

TEST(LogFileName, DateGoesBeforeTheLastPoint)
{
    // The last two cases have a point in the folder name: it must not be taken for the start of an
    // extension, so "/var/x.y/crash" gets its date at the very end.
    struct Case {
        const char* base;
        const char* expected;
    } cases[] = {
        {"VeltoServer.log", "VeltoServer_2017_09_28.log"},
        {"VeltoServer", "VeltoServer_2017_09_28"},
        {"/var/x.y/crash.log", "/var/x.y/crash_2017_09_28.log"},
        {"/var/x.y/crash", "/var/x.y/crash_2017_09_28"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLogFile::DatedName(c.base, 2017, 9, 28), c.expected) << c.base;
}

TEST_F(ProgramLogFixture, LineFormatAndMidnightSwitch)
{
    WriteLog("PROGRAM: END", 0);
    EXPECT_EQ(Day("2017_09_28"), "28.09.2017 14:05:09 PROGRAM: END\r\n");

    // These two lines are one second apart, yet the second must open the next day's file and leave
    // the first file as it was.
    now = LocalTime(2017, 9, 28, 23, 59, 59);
    WriteLog("last", 0);
    now = LocalTime(2017, 9, 29, 0, 0, 0);
    WriteLog("first", 0);
    EXPECT_EQ(Day("2017_09_28"), "28.09.2017 14:05:09 PROGRAM: END\r\n28.09.2017 23:59:59 last\r\n");
    EXPECT_EQ(Day("2017_09_29"), "29.09.2017 00:00:00 first\r\n");
}

TEST_F(ProgramLogFixture, LevelFilter)
{
    // At level 0 the line of level 1 and the error message are both dropped; at level 2 everything
    // written below gets through.
    SetLogLevel(0);
    WriteLog("zero", 0);
    WriteLog("one", 1);
    LogMessage(5, 6, true, "error %d", 1);
    SetLogLevel(2);
    WriteLog("two", 2);
    LogMessage(132, 17, true, "bad %s", "thing");
    LogMessage(1, 2, false, "fine");
    // The number fields have at least eight digits, with the sign in front and not counted: -5
    // becomes -00000005. A longer number such as 123456789 is not cut.
    LogMessage(-5, 123456789, false, "wide");
    EXPECT_EQ(Day("2017_09_28"), "28.09.2017 14:05:09 zero\r\n"
                                 "28.09.2017 14:05:09 two\r\n"
                                 "28.09.2017 14:05:09 [sock:00000132][id:00000017]ERR: bad thing\n\r\n"
                                 "28.09.2017 14:05:09 [sock:00000001][id:00000002] fine\n\r\n"
                                 "28.09.2017 14:05:09 [sock:-00000005][id:123456789] wide\n\r\n");
}

TEST_F(ProgramLogFixture, MessageLineIsCutAt1023)
{
    std::string big(5000, 'x');
    // The limit of 1023 includes the 29 characters of "[sock:00000001][id:00000001] ", so even
    // fewer of the 5000 x's survive.
    LogMessage(1, 1, false, "%s", big.c_str());
    std::string text = Day("2017_09_28");
    // timestamp (19) + blank + 1023-character line + CR LF
    EXPECT_EQ(text.size(), 20u + 1023u + 2u);
}

TEST_F(ProgramLogFixture, ATextLineIsTheLineItsFormattedFormWouldBe)
{
    struct Case {
        const char* name;
        std::string head, tail;
    };
    // Strings with a zero byte are built with an explicit length, since the constructor from a
    // plain literal would stop at that byte.
    const std::vector<Case> cases{
        {"short", "PropagateOrder ClientId=7, AdditionalInfo=", "{\"reason\":3}\x08"},
        {"empty tail", "CheckOldOrders ClientId=-1, AdditionalInfo=", ""},
        {"cut at the line's end", "head ", std::string(1500, 'y')},
        {"a zero byte ends it", "head ", std::string("ab\0cd", 5)},
        {"a zero byte in the head", std::string("he\0ad", 5), "tail"},
        {"the head alone fills the line", std::string(1500, 'h'), "tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new file, so `formatted` holds exactly one line and can be
        // repeated in the comparisons below.
        ProgramLog().Close();
        std::remove(dir.file("VeltoServer_2017_09_28.log").c_str());
        ASSERT_TRUE(ProgramLog().Open(dir.file("VeltoServer.log")));
        // This is the reference form. "%.*s" stops at the given size or at a zero byte, whichever
        // comes first, so the head "he\0ad" with the tail "tail" gives "hetail".
        LogMessage(3, 4, false, "%.*s%.*s", static_cast<int>(c.head.size()), c.head.data(),
                   static_cast<int>(c.tail.size()), c.tail.data());
        const std::string formatted = Day("2017_09_28");
        LogMessageText(3, 4, false, c.head, c.tail);
        EXPECT_EQ(Day("2017_09_28"), formatted + formatted);
        // In a batch the pieces go straight into its buffer.
        {
            TLogBatch batch;
            LogMessageText(3, 4, false, c.head, c.tail);
        }
        // The batch has ended, but its line may still be waiting; the flush brings it to the file
        // before the read.
        ProgramLog().Flush();
        EXPECT_EQ(Day("2017_09_28"), formatted + formatted + formatted);
    }
}

TEST_F(ProgramLogFixture, ThreadsWriteWholeLines)
{
    const std::string a(3000, 'a'), b(3000, 'b');
    std::thread t1([&] {
        for (int i = 0; i < 200; ++i)
            WriteLog(a, 0);
    });
    std::thread t2([&] {
        for (int i = 0; i < 200; ++i)
            WriteLog(b, 0);
    });
    t1.join();
    t2.join();
    std::string text = Day("2017_09_28");
    size_t pos = 0, lines = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        // Skips the 19 characters of the timestamp and the blank. As the bodies are purely a's or
        // purely b's, a mixed or torn line equals neither.
        std::string body = text.substr(pos + 20, end - pos - 20);
        EXPECT_TRUE(body == a || body == b);
        pos = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 400u);
}

TEST_F(ProgramLogFixture, BatchHoldsItsThreadsLinesWithoutChangingTheirOrder)
{
    {
        TLogBatch batch;
        WriteLog("a", 0);
        EXPECT_EQ(Day("2017_09_28"), "");
        // Another thread's line waits until what the batch holds is written.
        std::thread([] { WriteLog("b", 0); }).join();
        EXPECT_EQ(Day("2017_09_28"), "28.09.2017 14:05:09 a\r\n28.09.2017 14:05:09 b\r\n");
        WriteLog("c", 0);
        // The held line stays in the day it was written on.
        now = LocalTime(2017, 9, 29, 0, 0, 1);
        // Writing on the new day pushes the held "c" out to the old day's file, while "d" itself
        // stays held.
        WriteLog("d", 0);
        EXPECT_EQ(Day("2017_09_28"), "28.09.2017 14:05:09 a\r\n28.09.2017 14:05:09 b\r\n28.09.2017 14:05:09 c\r\n");
        EXPECT_EQ(Day("2017_09_29"), "");
    }
    ProgramLog().Flush();
    EXPECT_EQ(Day("2017_09_29"), "29.09.2017 00:00:01 d\r\n");
}

TEST_F(ProgramLogFixture, BatchesLargerThanTheBufferReachTheFileWholeAndInOrder)
{
    const std::string body(999, 'x'); // 1021 bytes a line with time and CR LF
    std::string all;
    {
        TLogBatch batch;
        // Comes to about three times the buffer, so it must be emptied several times in mid-batch;
        // the running number in front of each line would reveal a lost or swapped one.
        for (size_t i = 0; i < 3 * CLogFile::kBatchBytes / 1021; ++i) {
            const std::string line = std::to_string(i) + body;
            WriteLog(line, 0);
            all += "28.09.2017 14:05:09 " + line + "\r\n";
        }
    }
    ProgramLog().Flush();
    EXPECT_EQ(Day("2017_09_28"), all);
}

TEST_F(ProgramLogFixture, CrashFlushWritesWhatWaitsAndEndsTheBatch)
{
    std::string all;
    // Not in a scope of its own: the batch is still open when the crash flush runs, and its
    // destructor runs only after the flush has ended it.
    TLogBatch batch;
    for (int i = 0; i < 100; ++i) {
        const std::string line = std::to_string(i) + std::string(999, 'y');
        WriteLog(line, 0);
        all += "28.09.2017 14:05:09 " + line + "\r\n";
    }
    ProgramLog().FlushAfterCrash();
    EXPECT_EQ(Day("2017_09_28"), all);
    // The batch has ended: a crash report's own lines go straight to the file.
    WriteLog("after", 0);
    EXPECT_EQ(Day("2017_09_28"), all + "28.09.2017 14:05:09 after\r\n");
}

TEST(LogFileFailure, UnwritableFolderLeavesTheLogClosed)
{
    CLogFile log;
    EXPECT_FALSE(log.Open("/nonexistent-folder/x.log"));
    // Writing to a log that failed to open must be harmless and must not open it.
    log.Write("dropped");
    EXPECT_FALSE(log.IsOpen());
}
