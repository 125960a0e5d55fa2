// The file of pending repairs: what goes in comes out byte for byte, and a
// line that was cut short or changed is skipped with a log line, never run.
#include <gtest/gtest.h>

#include <fstream>

#include "TestEnv.h"
#include "log/Log.h"
#include "store/RepairFile.h"

namespace {
const Statement kFive{"t_repair_five", "SELECT $1, $2, $3, $4, $5"};
const Statement kOne{"t_repair_one", "SELECT $1"};
// Parsing looks a statement up here by name and hands back the pointer from this list, so the
// statements must outlive the parsed repairs.
const std::vector<const Statement*> kKnown{&kFive, &kOne};

DbRepair Nasty()
{
    // The values cover an empty string, the tab and line breaks that separate fields and lines, a
    // percent sign, non-ASCII text and control characters.
    return {"the change of order 7", &kFive, {"", "a\tb\nc\r", "100%", "Лада Веста", std::string("\x01\x7f", 2)}};
}

TEST(RepairFile, ALineHoldsAnyValueOnOneLine)
{
    const std::string line = RepairLine(Nasty());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    DbRepair back;
    std::string why;
    ASSERT_TRUE(ParseRepairLine(line, kKnown, back, why)) << why;
    EXPECT_EQ(back.what, Nasty().what);
    // Compares addresses: the parsed repair must point to the known statement itself, not to a
    // copy.
    EXPECT_EQ(back.undo, &kFive);
    EXPECT_EQ(back.values, Nasty().values);
}

TEST(RepairFile, ALineThatCannotBeTrustedIsRefused)
{
    const std::string good = RepairLine(Nasty());
    std::string flipped = good;
    // Turns "100%" into "900%". The length and the fields stay intact, so only the check can
    // reveal the change.
    flipped[good.find("100")] = '9';
    // Has the same SQL as kFive under another name, so the refusal depends on the name. RepairLine
    // gives this line a matching check, which lets it get as far as the lookup.
    const Statement unknown{"t_repair_unknown", "SELECT $1, $2, $3, $4, $5"};
    const struct {
        const char* name;
        std::string line;
        const char* why;
    } cases[] = {
        {"a value changed", flipped, "check does not match"},
        {"cut short", good.substr(0, good.size() - 3), "check does not match"},
        {"cut before its check", good.substr(0, good.rfind('\t')), "check does not match"},
        {"empty", "", "check does not match"},
        {"an unknown statement", RepairLine({"x", &unknown, Nasty().values}), "no such repair"},
        {"too few values", RepairLine({"x", &kFive, {"1", "2"}}), "number of values"},
        {"too many values", RepairLine({"x", &kOne, {"1", "2"}}), "number of values"},
        {"a description that would forge a log line", RepairLine({"x\n01.01.2027 00:00:00 y", &kOne, {"1"}}),
         "broken description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in beforehand to show that a refused line leaves the caller's repair as it was.
        DbRepair out{"untouched", nullptr, {}};
        std::string why;
        EXPECT_FALSE(ParseRepairLine(c.line, kKnown, out, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(out.what, "untouched");
    }
}

TEST(RepairFile, TheGoodLinesAreReadAndTheOthersLoggedAndSkipped)
{
    const TempDir dir;
    SetLogLevel(1);
    // ReadRepairFile reports skipped lines to the program log, so the log has to be open before
    // the file is read.
    ASSERT_TRUE(ProgramLog().Open(dir.file("VeltoServer.log")));
    const std::string path = dir.file("VeltoServer.repairs");
    std::string error;
    ASSERT_TRUE(WriteRepairFile(path, {Nasty(), {"order 8", &kOne, {"8"}}}, error)) << error;
    std::string text = ReadWholeFile(path);
    ASSERT_EQ(text, RepairLine(Nasty()) + "\n" + RepairLine({"order 8", &kOne, {"8"}}) + "\n");
    // Insert a changed line between them and end on one cut short, as a crash would.
    text.insert(text.find('\n') + 1, "1\tt_repair_one\torder 9\t1\t9\t0000000000000000\n");
    text += RepairLine({"order 10", &kOne, {"10"}}).substr(0, 20);
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before it is read back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    const std::vector<DbRepair> read = ReadRepairFile(path, kKnown);
    // Of the four lines, the first and third remain, in file order. A bad line does not stop the
    // reading of those after it.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].values, Nasty().values);
    EXPECT_EQ(read[1].what, "order 8");
    // Buffered log text must reach the file before it is read.
    ProgramLog().Flush();
    const std::string log = ReadWholeFile(ProgramLog().CurrentPath());
    ProgramLog().Close();
    EXPECT_NE(log.find("line 2 of " + path + " skipped: its check does not match"), std::string::npos) << log;
    EXPECT_NE(log.find("line 4 of " + path + " skipped: cut short"), std::string::npos) << log;
    EXPECT_NE(log.find("the change of order 7, reported as failed before the last stop"), std::string::npos);

    // None left: the file goes; a missing file holds none.
    ASSERT_TRUE(WriteRepairFile(path, {}, error)) << error;
    EXPECT_TRUE(ReadRepairFile(path, kKnown).empty());
    EXPECT_TRUE(ReadWholeFile(path).empty());
}
} // namespace
