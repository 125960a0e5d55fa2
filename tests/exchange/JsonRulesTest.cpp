// The key-reading rules and the writer's exact bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include <json/writer.h>

#include "wire/JsonText.h"
#include "wire/LoginDigest.h"
#include "wire/RequestKeys.h"

namespace {

// EXPECT_TRUE records a bad text and carries on, because ASSERT_TRUE may only be used in a
// function returning void; the caller then works with whatever v holds.
Json::Value Parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ParseJson(text, v)) << text;
    return v;
}

// Each value field counts only when its Ok flag is true; otherwise the test expects the output
// variable to keep its preset value, so the 0 or "" beside a false flag is filler.
struct KeyCase {
    const char* json; // value of key "k", or "" for a missing key
    bool intOk;
    int32_t intValue;
    bool uintOk;
    uint32_t uintValue;
    bool realOk;
    double realValue;
    bool stringOk;
    const char* stringValue;
};

// Fractions are cut toward zero, but the range is judged before the cut: 4294967294.9 reads as
// 4294967294, while 4294967295.5 is refused although its whole part would fit. A missing key and
// null differ for numbers: the first fails, the second reads as 0. For strings both succeed and
// give "".
const KeyCase kKeyCases[] = {
    {"", false, 0, false, 0, false, 0, true, ""},
    {"7", true, 7, true, 7, true, 7, false, ""},
    {"-5", true, -5, false, 0, true, -5, false, ""},
    {"2.9", true, 2, true, 2, true, 2.9, false, ""},
    {"-2.9", true, -2, false, 0, true, -2.9, false, ""},
    {"null", true, 0, true, 0, true, 0, true, ""},
    {"true", true, 1, true, 1, true, 1, true, "true"},
    {"false", true, 0, true, 0, true, 0, true, "false"},
    {"\"12\"", false, 0, false, 0, false, 0, true, "12"},
    {"\"\"", false, 0, false, 0, false, 0, true, ""},
    {"[1]", false, 0, false, 0, false, 0, false, ""},
    {"{\"a\":1}", false, 0, false, 0, false, 0, false, ""},
    {"2147483647", true, 2147483647, true, 2147483647u, true, 2147483647.0, false, ""},
    {"2147483648", false, 0, true, 2147483648u, true, 2147483648.0, false, ""},
    {"4294967295", false, 0, true, 4294967295u, true, 4294967295.0, false, ""},
    {"4294967296", false, 0, false, 0, true, 4294967296.0, false, ""},
    {"4294967295.5", false, 0, false, 0, true, 4294967295.5, false, ""},
    {"4294967294.9", false, 0, true, 4294967294u, true, 4294967294.9, false, ""},
    {"-2147483648.0", true, INT32_MIN, false, 0, true, -2147483648.0, false, ""},
    {"1e20", false, 0, false, 0, true, 1e20, false, ""},
};

TEST(RequestKeys, ConversionTable)
{
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.json);
        // The row "7" becomes {"k":7}; the empty row becomes {}, which is how a missing key is
        // spelled here.
        Json::Value req = Parse(*c.json ? std::string("{\"k\":") + c.json + "}" : "{}");
        // The presets differ from every value the table expects, so a failed read that still wrote
        // its output would show up.
        int32_t i = -99;
        uint32_t u = 99;
        double d = -99;
        std::string s = "untouched";
        EXPECT_EQ(ReadIntKey(req, "k", i), c.intOk);
        EXPECT_EQ(i, c.intOk ? c.intValue : -99);
        EXPECT_EQ(ReadUIntKey(req, "k", u), c.uintOk);
        EXPECT_EQ(u, c.uintOk ? c.uintValue : 99u);
        EXPECT_EQ(ReadRealKey(req, "k", d), c.realOk);
        EXPECT_DOUBLE_EQ(d, c.realOk ? c.realValue : -99);
        EXPECT_EQ(ReadStringKey(req, "k", s), c.stringOk);
        EXPECT_EQ(s, c.stringOk ? c.stringValue : "untouched");
    }
}

TEST(RequestKeys, NonObjectRootFailsNumbersAndGivesEmptyStrings)
{
    // JsonCpp itself throws when a string key is looked up in an array, number or string, so these
    // roots check that the readers test the root's type first.
    for (const char* root : {"[1,2]", "5", "\"text\"", "null"}) {
        Json::Value req = Parse(root);
        int32_t i = 0;
        // Starts non-empty so that the check below proves the reader cleared it.
        std::string s = "x";
        EXPECT_FALSE(ReadIntKey(req, "CommandCode", i)) << root;
        EXPECT_TRUE(ReadStringKey(req, "Login", s));
        EXPECT_EQ(s, "");
    }
}

TEST(JsonText, CompactSortedAndRealForms)
{
    // Members come out in byte order of their keys, not in order of insertion, so the lower-case
    // "reason" lands last although it is set first.
    Json::Value m(Json::objectValue);
    m["reason"] = 7;
    m["OperationStatus"] = 0;
    m["Num"] = -1;
    m["ErrorString"] = "Ok";
    m["CommandId"] = Json::UInt(4294967295u);
    m["CommandCode"] = 1;
    m["Price"] = 15.0;
    // 12.3f widened to double is 12.300000190734863..., which 16 significant digits cut to
    // 12.30000019073486.
    m["Small"] = static_cast<double>(12.3f);
    m["Text"] = "улица \"Мира\"\n";
    m["Null"] = Json::Value();
    EXPECT_EQ(WriteJson(m),
              "{\"CommandCode\":1,\"CommandId\":4294967295,\"ErrorString\":\"Ok\",\"Null\":null,\"Num\":-1,"
              "\"OperationStatus\":0,\"Price\":15.0,\"Small\":12.30000019073486,"
              "\"Text\":\"улица \\\"Мира\\\"\\n\",\"reason\":7}");
}

// The library's own stream writer, set up as the protocol's text once was:
// every tree must come out of WriteJson byte for byte as it does from this.
std::string LibraryText(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["precision"] = 16;
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

TEST(JsonText, WritesWhatTheLibrarysWriterWrites)
{
    std::vector<Json::Value> cases;
    std::string everyByte;
    // The counter is an int because a char could not reach 256; byte 0 is left to the two cases
    // with an explicit length below.
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    cases.emplace_back(everyByte);
    cases.emplace_back("plain text, улица Мира / 5");
    // The length 9 keeps the part after the zero byte, where a plain literal would end at "zero".
    cases.emplace_back(std::string("zero\0byte", 9));
    cases.emplace_back(std::string("zero\0byte\n", 10));
    cases.emplace_back("");
    for (double d : {0.0, -0.0, 1.0, -15.0, 0.1, double(12.3f), 1e15, 1e16, 1e17, 1e21, 1e-7, 123456789.123456789,
                     -2.5e-300, 1.7976931348623157e308, std::nan(""), HUGE_VAL, -HUGE_VAL})
        cases.emplace_back(d);
    for (Json::Int64 i : {Json::Int64(0), Json::Int64(-1), Json::Int64(INT64_MIN), Json::Int64(INT64_MAX)})
        cases.emplace_back(i);
    cases.emplace_back(Json::UInt64(UINT64_MAX));
    cases.emplace_back(true);
    cases.emplace_back(Json::Value());
    cases.emplace_back(Json::arrayValue);
    cases.emplace_back(Json::objectValue);
    // The keys test the sort order: the empty key, "A" before "a", "a" before its extension "ab",
    // and a key of high bytes after them all.
    Json::Value nested(Json::objectValue);
    nested["b"] = 1;
    nested["a"][0] = "x";
    nested["a"][1]["k\"\n"] = Json::arrayValue;
    nested["A"] = Json::objectValue;
    nested["\xd0\xb0"] = 2.5;
    nested["ab"] = false;
    nested[""] = Json::Value();
    cases.push_back(nested);

    // Random trees of every kind, keys and strings from bytes that need escaping or not.
    std::mt19937 random(12345);
    // Bytes that need escaping and bytes that do not, a zero byte among them.
    static constexpr std::string_view kBytes("a\"\\\n\x01\x7f\xd0\xb0/ \0", 11);
    // Gives 0 to 7 bytes picked one at a time, so halves of a two-byte character also turn up
    // alone.
    auto text = [&] {
        std::string t;
        for (int n = random() % 8; n > 0; --n)
            t += kBytes[random() % kBytes.size()];
        return t;
    };
    std::function<Json::Value(int)> tree = [&](int depth) -> Json::Value {
        // At depth 0 only cases 0 to 5 can be drawn, which are the scalars; this ends the
        // recursion, so tree(4) nests at most four containers.
        switch (random() % (depth > 0 ? 8 : 6)) {
        // The cast comes before the subtraction, which in unsigned arithmetic would wrap instead
        // of going negative.
        case 0: return Json::Value(static_cast<Json::Int>(random() % 2000000000) - 1000000000);
        case 1: return Json::Value(static_cast<Json::UInt>(random()));
        case 2:
            return Json::Value(std::ldexp(static_cast<double>(random()) - 2e9, static_cast<int>(random() % 80) - 40));
        case 3: return Json::Value(text());
        case 4: return Json::Value(random() % 2 == 0);
        case 5: return Json::Value();
        case 6: {
            Json::Value a(Json::arrayValue);
            for (int n = random() % 4; n > 0; --n)
                a.append(tree(depth - 1));
            return a;
        }
        default: {
            Json::Value o(Json::objectValue);
            // text() may repeat a key, and the later value then replaces the earlier one, so an
            // object can end up with fewer than n members.
            for (int n = random() % 5; n > 0; --n)
                o[text()] = tree(depth - 1);
            return o;
        }
        }
    };
    for (int i = 0; i < 3000; ++i)
        cases.push_back(tree(4));

    // ASSERT stops at the first mismatch, and the fixed seed brings the same tree back on the next
    // run.
    for (const Json::Value& v : cases)
        ASSERT_EQ(WriteJson(v), LibraryText(v)) << LibraryText(v);
}

TEST(JsonText, NotJsonIsRejected)
{
    // The preset 5 shows that a failed parse leaves the caller's value alone.
    Json::Value v(5);
    EXPECT_FALSE(ParseJson("hello", v));
    EXPECT_EQ(v, Json::Value(5));
    EXPECT_FALSE(ParseJson("{\"a\":", v));
}

// The digest is MD5 over the two arguments joined in order, written as upper-case hex: "a" and
// "bc" hash as "abc".
TEST(LoginDigest, KnownDigestAndChallengeForm)
{
    // RFC 1321 test vector: MD5("abc").
    EXPECT_EQ(LoginDigest("a", "bc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(LoginDigest("", ""), "D41D8CD98F00B204E9800998ECF8427E");
    std::string a = MakeChallenge(), b = MakeChallenge();
    EXPECT_EQ(a.size(), 40u);
    EXPECT_NE(a, b);
    // Two digits make one byte, so the step of two looks at whole bytes: 1F F2 is allowed although
    // its text contains "FF".
    for (size_t i = 0; i < a.size(); i += 2) {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) && !std::islower(a[i]));
        EXPECT_NE(a.substr(i, 2), "FF");
    }
}

} // namespace
