// What the log shows of received text: never the login digest, however the
// key or the value is written, and nothing else is lost.
#include <gtest/gtest.h>

#include <string>

#include <json/value.h>

#include "wire/LogMask.h"
#include "wire/JsonText.h"

namespace {

struct MaskCase {
    const char* name;
    std::string text;
    std::string logged;
};

class LogMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LogMask, LeavesOutOnlyTheDigest)
{
    const MaskCase& c = GetParam();
    const std::string logged = HidePassHash(c.text);
    EXPECT_EQ(logged, c.logged);
    // Whatever the JSON reader takes for the digest never reaches the log.
    Json::Value parsed;
    if (ParseJson(c.text, parsed) && parsed.isObject() && parsed["PassHash"].isString() &&
        !parsed["PassHash"].asString().empty()) {
        EXPECT_EQ(logged.find(parsed["PassHash"].asString()), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogMask,
    ::testing::Values(
        MaskCase{"Login", R"({"CommandCode":0,"Login":"taxi1","PassHash":"0a1b2c"})",
                 R"({"CommandCode":0,"Login":"taxi1","PassHash":""})"},
        MaskCase{"EscapedQuoteInValue", R"({"PassHash" : "a\"b","x":1})", R"({"PassHash" : "","x":1})"},
        MaskCase{"Number", R"({"PassHash":12345,"x":1})", R"({"PassHash":,"x":1})"},
        MaskCase{"NoSecret", "no secret here", "no secret here"},
        MaskCase{"EscapedKey", R"({"Login":"taxi1","Pass\u0048ash":"5EC2E7"})", R"({"Login":"taxi1","Pass\u0048ash":""})"},
        MaskCase{"KeyEscapedThroughout",
                 R"({"\u0050\u0061\u0073\u0073\u0048\u0061\u0073\u0068":"5EC2E7"})",
                 R"({"\u0050\u0061\u0073\u0073\u0048\u0061\u0073\u0068":""})"},
        MaskCase{"OnlyTheExactKeyEscaped", R"({"Pass\u0068ash":"x","Pass\u0048\u0061sh" : "5EC2E7"})",
                 R"({"Pass\u0068ash":"x","Pass\u0048\u0061sh" : ""})"},
        MaskCase{"EscapedValue", R"({"PassHash":"\u0035EC2E7\\","x":1})", R"({"PassHash":"","x":1})"},
        MaskCase{"ArrayValue", R"({"PassHash":["5EC2E7","x"],"y":1})", R"({"PassHash":,"y":1})"},
        MaskCase{"CutInsideTheValue", R"({"PassHash":"5EC2E7)", R"({"PassHash":")"},
        MaskCase{"ChunkStartingInsideAString", R"(in","PassHash":"5EC2E7"})", R"(in","PassHash":""})"},
        MaskCase{"KeyAsAValueOnly", R"({"Login":"PassHash","x":"y"})", R"({"Login":"PassHash","x":"y"})"},
        MaskCase{"OtherKeysLookingAlike", R"({"PassHashes":"a","Pass\u0148ash":"b","passhash":"c"})",
                 R"({"PassHashes":"a","Pass\u0148ash":"b","passhash":"c"})"},
        MaskCase{"TwoDigests", R"({"PassHash":"a","PassHash":"5EC2E7"})", R"({"PassHash":"","PassHash":""})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
