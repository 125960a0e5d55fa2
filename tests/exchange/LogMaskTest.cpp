// What the log shows of received text: never the login digest, however the
// key or the value is written, and nothing else is lost.
#include <gtest/gtest.h>

#include <string>

#include <json/value.h>

#include "wire/LogMask.h"
#include "wire/JsonText.h"

namespace {

// Both suites below share this type. The name becomes part of the GoogleTest test name, so it has
// to be unique within its suite and made of letters, digits or underscores.
struct MaskCase {
    const char* name;
    std::string text;
    std::string logged;
};

class LogMask : public ::testing::TestWithParam<MaskCase> {};

// Checks the mask twice: against the exact expected text, and against what the JSON reader decodes
// from the same input. The second check catches a spelling of the key that the reader accepts and
// the mask overlooks.
TEST_P(LogMask, LeavesOutOnlyTheDigest)
{
    const MaskCase& c = GetParam();
    const std::string logged = HidePassHash(c.text);
    EXPECT_EQ(logged, c.logged);
    // Whatever the JSON reader takes for the digest never reaches the log.
    Json::Value parsed;
    // Numbers and arrays fail isString() and rest on the exact comparison alone. An empty digest
    // has to be excluded because searching for an empty string succeeds at position 0.
    if (ParseJson(c.text, parsed) && parsed.isObject() && parsed["PassHash"].isString() &&
        !parsed["PassHash"].asString().empty()) {
        // The search uses the decoded value: for EscapedValue that is 5EC2E7 and one backslash,
        // not the escaped spelling.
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
        MaskCase{"EscapedKey", R"({"Login":"taxi1","Pass\u0048ash":"5EC2E7"})",
                 R"({"Login":"taxi1","Pass\u0048ash":""})"},
        MaskCase{"KeyEscapedThroughout", R"({"\u0050\u0061\u0073\u0073\u0048\u0061\u0073\u0068":"5EC2E7"})",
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

// HidePersonal: the digest and every personal value, however written, and
// nothing that only looks alike.
class PersonalMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(PersonalMask, LeavesOutPersonalValues) { EXPECT_EQ(HidePersonal(GetParam().text), GetParam().logged); }

// Numbers can be personal too: LatitudeFrom loses 55.755831 while Price keeps 250. A personal
// key's name used as a value, or as the start of a longer key such as StreetFromX, hides nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, PersonalMask,
    ::testing::Values(
        MaskCase{"Publication",
                 R"({"CommandCode":1,"StreetFrom":"ул. Ленина, 1","ClientPhone":"+79001234567","Price":250,)"
                 R"("LatitudeFrom":55.755831,"Comment":"подъезд 2"})",
                 R"({"CommandCode":1,"StreetFrom":"","ClientPhone":"","Price":250,"LatitudeFrom":,"Comment":""})"},
        MaskCase{"Vehicle", R"({"CommandCode":8,"FullDescription":"Лада","GovNumber":"А123ВС77","OrderId":6})",
                 R"({"CommandCode":8,"FullDescription":"","GovNumber":"","OrderId":6})"},
        MaskCase{"DigestToo", R"({"Login":"taxi1","PassHash":"5EC2E7"})", R"({"Login":"taxi1","PassHash":""})"},
        MaskCase{"EscapedKey", R"({"Client\u0050hone":"+7900"})", R"({"Client\u0050hone":""})"},
        MaskCase{"CutInsideTheValue", R"({"OrderId":6,"StreetTo":"ул. Ми)", R"({"OrderId":6,"StreetTo":")"},
        MaskCase{"ValuesNamingKeys", R"({"Text":"ClientPhone","StreetFromX":"a"})",
                 R"({"Text":"ClientPhone","StreetFromX":"a"})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
