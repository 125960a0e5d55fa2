// The key-reading rules and the writer's exact bytes.
#include <gtest/gtest.h>

#include "exchange/JsonText.h"
#include "exchange/LoginDigest.h"
#include "exchange/RequestKeys.h"

namespace {

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ParseJson(text, v)) << text;
    return v;
}

struct KeyCase {
    const char* json;     // value of key "k", or "" for a missing key
    bool intOk; int32_t intValue;
    bool uintOk; uint32_t uintValue;
    bool realOk; double realValue;
    bool stringOk; const char* stringValue;
};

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
        Json::Value req = Parse(*c.json ? std::string("{\"k\":") + c.json + "}" : "{}");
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
    for (const char* root : {"[1,2]", "5", "\"text\"", "null"}) {
        Json::Value req = Parse(root);
        int32_t i = 0;
        std::string s = "x";
        EXPECT_FALSE(ReadIntKey(req, "CommandCode", i)) << root;
        EXPECT_TRUE(ReadStringKey(req, "Login", s));
        EXPECT_EQ(s, "");
    }
}

TEST(JsonText, CompactSortedAndRealForms)
{
    Json::Value m(Json::objectValue);
    m["reason"] = 7;
    m["OperationStatus"] = 0;
    m["Num"] = -1;
    m["ErrorString"] = "Ok";
    m["CommandId"] = Json::UInt(4294967295u);
    m["CommandCode"] = 1;
    m["Price"] = 15.0;
    m["Small"] = static_cast<double>(12.3f);
    m["Text"] = "улица \"Мира\"\n";
    m["Null"] = Json::Value();
    EXPECT_EQ(WriteJson(m),
              "{\"CommandCode\":1,\"CommandId\":4294967295,\"ErrorString\":\"Ok\",\"Null\":null,\"Num\":-1,"
              "\"OperationStatus\":0,\"Price\":15.0,\"Small\":12.30000019073486,"
              "\"Text\":\"улица \\\"Мира\\\"\\n\",\"reason\":7}");
}

TEST(JsonText, NotJsonIsRejected)
{
    Json::Value v(5);
    EXPECT_FALSE(ParseJson("hello", v));
    EXPECT_EQ(v, Json::Value(5));
    EXPECT_FALSE(ParseJson("{\"a\":", v));
}

TEST(LoginDigest, KnownDigestAndChallengeForm)
{
    // RFC 1321 test vector: MD5("abc").
    EXPECT_EQ(LoginDigest("a", "bc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(LoginDigest("", ""), "D41D8CD98F00B204E9800998ECF8427E");
    std::string a = MakeChallenge(), b = MakeChallenge();
    EXPECT_EQ(a.size(), 40u);
    EXPECT_NE(a, b);
    for (size_t i = 0; i < a.size(); i += 2) {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) && !std::islower(a[i]));
        EXPECT_NE(a.substr(i, 2), "FF");
    }
}

} // namespace
