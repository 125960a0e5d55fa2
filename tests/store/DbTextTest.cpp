/*
 * Checks the conversions between values and text in both directions: times, amounts, degrees and
 * integers become exact strings, and cell text becomes numbers and flags. The last test covers the
 * log form of a statement, which is built from the statement and its values without a connection
 * object.
 */
#include <gtest/gtest.h>

#include "store/DbConnection.h"
#include "store/DbText.h"

namespace {
struct TimeCase {
    std::int64_t seconds;
    const char* text;
};

TEST(DbText, TimeTextIsUtcWithSentinelForNoTime)
{
    const TimeCase cases[] = {
        {0, "1970-01-01 00:00:00"},
        {-5, "1970-01-01 00:00:00"},
        {1, "1970-01-01 00:00:01"},
        {1772366400, "2026-03-01 12:00:00"},
        {2147483647, "2038-01-19 03:14:07"},
        {2147483648LL, "2038-01-19 03:14:08"}, // past the 32-bit limit
        {4102444799LL, "2099-12-31 23:59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeText(c.seconds), c.text) << c.seconds;
}

TEST(DbText, MoneyTextIsTenCharactersWideWithTwoDecimals)
{
    // Ten is a minimum width: 12.5 gets five leading spaces, while 123456792.00 runs to twelve
    // characters uncut.
    const std::pair<float, const char*> cases[] = {
        {12.5f, "     12.50"}, {0.0f, "      0.00"},       {-12.75f, "    -12.75"},
        {3.4f, "      3.40"},  {1234567.0f, "1234567.00"}, {123456792.0f, "123456792.00"},
    };
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(MoneyText(amount), text) << amount;
    EXPECT_EQ(MoneyText(12.5f).size(), 10u);
}

TEST(DbText, OtherFormsAndCellParsing)
{
    EXPECT_EQ(DegreesText(55.75f), "55.7500000000");
    EXPECT_EQ(IntText(-7), "-7");
    // Leading blanks are skipped and reading stops at the first non-digit. Zero also stands for
    // empty, non-numeric and overflowing text, so the result alone cannot tell these apart.
    EXPECT_EQ(ParseDbInt(" 12abc"), 12);
    EXPECT_EQ(ParseDbInt(""), 0);
    EXPECT_EQ(ParseDbInt("abc"), 0);
    EXPECT_EQ(ParseDbInt("-7"), -7);
    EXPECT_EQ(ParseDbInt("99999999999"), 0); // does not fit 32 bits
    EXPECT_EQ(ParseDbInt64("4102444800"), 4102444800LL);
    EXPECT_FLOAT_EQ(ParseDbFloat("  12.75"), 12.75f);
    EXPECT_FLOAT_EQ(ParseDbFloat(""), 0.0f);
    EXPECT_TRUE(ParseDbFlag("t"));
    EXPECT_FALSE(ParseDbFlag("f"));
    EXPECT_FALSE(ParseDbFlag(""));
}

TEST(DbText, DescribePutsValuesIntoTheStatementForTheLog)
{
    // $10 has to be read whole, since replacing $1 first would leave '1'0. A $ without a number
    // stays as it is.
    Statement st{"x", "UPDATE t SET a = $1, b = $10 WHERE id = $2 AND c = '$'"};
    std::vector<std::string> values{"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"};
    EXPECT_EQ(TDbConnection::Describe(st, values), "UPDATE t SET a = '1', b = 'ten' WHERE id = '2' AND c = '$'");
}
} // namespace
