// What the exchange accepts from a client before any handler work: the nesting
// of a line, the texts it stores or passes on, and how fast logins may fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/JsonText.h"
#include "wire/LoginDigest.h"
#include "exchange/LoginThrottle.h"
#include "exchange/TextLimits.h"

namespace {

// The piece is copied whole, so a letter of several bytes stays intact and `times` counts letters,
// not bytes.
std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// `json` is the answer expected from ParseJson: true if the line is to be accepted.
struct DepthCase {
    const char* name;
    std::string line;
    bool json;
};

// Lines nested beyond the limit are no JSON, whatever their shape; they never throw.
TEST(JsonDepth, DeepLinesAreNotJson)
{
    // The limit is 64 open brackets of either kind, and the outer object of a command counts too:
    // 63 inner objects plus the command make 64 and pass, 64 inner ones make 65 and fail. Brackets
    // within a string do not count, which needs escaped quotes to be followed correctly. The last
    // row is not about depth: half a surrogate pair is refused at any level.
    const DepthCase cases[] = {
        {"5000 arrays closed", Repeat("[", 5000) + Repeat("]", 5000), false},
        {"2048 arrays left open", Repeat("[", 2048), false},
        {"1001 objects", Repeat("{\"a\":", 1001) + "1" + Repeat("}", 1001), false},
        {"64 levels", Repeat("[", 64) + Repeat("]", 64), true},
        {"65 levels", Repeat("[", 65) + Repeat("]", 65), false},
        {"64 levels of objects in a command",
         "{\"CommandCode\":5,\"x\":" + Repeat("{\"a\":", 63) + "1" + Repeat("}", 63) + "}", true},
        {"65 levels of objects in a command",
         "{\"CommandCode\":5,\"x\":" + Repeat("{\"a\":", 64) + "1" + Repeat("}", 64) + "}", false},
        {"brackets inside a string do not nest", "{\"t\":\"" + Repeat("[{", 500) + "\"}", true},
        {"an escaped quote does not end the string", "{\"t\":\"\\\"" + Repeat("[", 100) + "\"}", true},
        {"deep after a string", "{\"t\":\"]]]]\",\"x\":" + Repeat("[", 70) + Repeat("]", 70) + "}", false},
        {"lone surrogate escape", "{\"t\":\"\\ud800\"}", false},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value v;
        // If ParseJson threw, the assignment below would not happen, and this false would stand
        // beside the reported exception.
        bool parsed = false;
        EXPECT_NO_THROW(parsed = ParseJson(c.line, v));
        EXPECT_EQ(parsed, c.json);
    }
}

// `key` chooses the limit that applies; `fault` is the verdict expected for the text under that
// key.
struct TextCase {
    const char* name;
    const char* key;
    std::string text;
    TextFault fault;
};

TEST(TextLimits, CharactersNotBytesAndOnlyValidUtf8)
{
    // Limits count code points: 255 letters of two bytes are 510 bytes and pass, as do 255
    // characters of four bytes, 1020 in all. The UTF-8 rows cover forms a loose decoder lets
    // through: C0 AF spells "/" in two bytes, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is
    // U+110000, one past the last code point. A zero character is refused for StreetFrom but
    // passes in MessageText, and a key without a limit takes any length.
    const TextCase cases[] = {
        {"address at its limit", "StreetFrom", std::string(255, 's'), TextFault::None},
        {"address one past", "StreetFrom", std::string(256, 's'), TextFault::TooLong},
        {"Cyrillic address at its limit (510 bytes)", "AdditionalTo", Repeat("ж", 255), TextFault::None},
        {"Cyrillic address one past", "AdditionalTo", Repeat("ж", 256), TextFault::TooLong},
        {"four-byte characters at the limit", "ClientPhone", Repeat("😀", 255), TextFault::None},
        {"phone one past", "ClientPhone", std::string(256, '7'), TextFault::TooLong},
        {"comment at its limit", "Comment", Repeat("к", 2000), TextFault::None},
        {"comment one past", "Comment", std::string(2001, 'c'), TextFault::TooLong},
        {"vehicle description one past", "FullDescription", std::string(256, 'd'), TextFault::TooLong},
        {"plate one past", "GovNumber", std::string(256, 'g'), TextFault::TooLong},
        {"message at its limit", "MessageText", Repeat("я", 4000), TextFault::None},
        {"message one past", "MessageText", std::string(4001, 'm'), TextFault::TooLong},
        {"900 KB street", "StreetFrom", std::string(900 * 1024, 'x'), TextFault::TooLong},
        {"empty", "StreetFrom", "", TextFault::None},
        {"key without a limit", "Login", std::string(10000, 'l'), TextFault::None},
        {"bad first byte", "StreetFrom", "\xff\xfe bad", TextFault::NotUtf8},
        {"lone lead byte", "Comment", "lone \xc3( x", TextFault::NotUtf8},
        {"overlong slash", "Comment", "\xc0\xaf", TextFault::NotUtf8},
        {"overlong three bytes", "Comment", "\xe0\x80\xaf", TextFault::NotUtf8},
        {"surrogate half", "MessageText", "\xed\xa0\x80", TextFault::NotUtf8},
        {"past U+10FFFF", "MessageText", "\xf4\x90\x80\x80", TextFault::NotUtf8},
        {"cut at the end", "GovNumber", "A\xd0", TextFault::NotUtf8},
        {"zero in a stored text", "StreetFrom", std::string("a\0b", 3), TextFault::ZeroChar},
        {"zero in a message passes (not stored)", "MessageText", std::string("a\0b", 3), TextFault::None},
        {"largest code point", "MessageText", "\xf4\x8f\xbf\xbf", TextFault::None},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckText(c.key, c.text), c.fault);
        // Ties the two functions together: there is a text for the user exactly when there is a
        // fault.
        EXPECT_EQ(TextFaultText(c.key, c.text).empty(), c.fault == TextFault::None);
    }
    // A good first field must not end the search; the answer names the field at fault and its
    // limit.
    EXPECT_EQ(FirstTextFault({{"StreetFrom", "ok"}, {"Comment", std::string(2001, 'c')}}),
              "слишком длинный текст в поле Comment (больше 2000 символов)");
    EXPECT_EQ(FirstTextFault({{"StreetFrom", "ok"}, {"Comment", "fine"}}), "");
}

// One step of a login story: at second `at`, a failure (or success) for the
// name from the address, and how long the pair is refused afterwards.
struct Step {
    // Seconds of an invented clock handed to the throttle, so the stories run without waiting.
    int64_t at;
    const char* name;
    const char* address;
    // False stands for a login with the correct password, which counts as a success only while the
    // pair is not blocked.
    bool fails;
    int64_t blockedAfter; // Blocked(name, address) right after the step
};

// The steps of one case build on each other, so their order and times matter.
struct ThrottleCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(LoginThrottle, BlocksGrowAndOthersAreNotAffected)
{
    // The fifth failure within a minute blocks for 5 s, and each block earned after that doubles:
    // 10, 20, 40, 80, 160, then 300 instead of 320. The minute does not slide: at second 75 the
    // failure from second 35 is only 40 s old, yet five new ones are needed before the next block.
    // Likewise, in the spread-out story, the failure at second 60 starts a new count. Names and
    // addresses are counted apart, so four failures of a name followed by a success leave the next
    // failure without a block.
    const ThrottleCase cases[] = {
        {"four failures block nothing",
         {{0, "taxi1", "10.0.0.1", true, 0}, {1, "taxi1", "10.0.0.1", true, 0}, {2, "taxi1", "10.0.0.1", true, 0},
          {3, "taxi1", "10.0.0.1", true, 0}}},
        {"the fifth within a minute blocks for 5 s",
         {{0, "taxi1", "10.0.0.1", true, 0}, {1, "taxi1", "10.0.0.1", true, 0}, {2, "taxi1", "10.0.0.1", true, 0},
          {3, "taxi1", "10.0.0.1", true, 0}, {4, "taxi1", "10.0.0.1", true, 5}, {9, "taxi1", "10.0.0.1", false, 0}}},
        {"failures spread over more than a minute block nothing",
         {{0, "taxi1", "10.0.0.1", true, 0}, {20, "taxi1", "10.0.0.1", true, 0}, {40, "taxi1", "10.0.0.1", true, 0},
          {59, "taxi1", "10.0.0.1", true, 0}, {60, "taxi1", "10.0.0.1", true, 0}}},
        {"each block earned again doubles, up to 300 s",
         {{0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.1", true, 0},
          {0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.1", true, 5}, {5, "taxi1", "10.0.0.1", true, 10},
          {15, "taxi1", "10.0.0.1", true, 20}, {35, "taxi1", "10.0.0.1", true, 40},
          // the minute is over: four more failures, then 80 s
          {75, "taxi1", "10.0.0.1", true, 0}, {75, "taxi1", "10.0.0.1", true, 0}, {75, "taxi1", "10.0.0.1", true, 0},
          {75, "taxi1", "10.0.0.1", true, 0}, {75, "taxi1", "10.0.0.1", true, 80},
          {155, "taxi1", "10.0.0.1", true, 0}, {155, "taxi1", "10.0.0.1", true, 0},
          {155, "taxi1", "10.0.0.1", true, 0}, {155, "taxi1", "10.0.0.1", true, 0},
          {155, "taxi1", "10.0.0.1", true, 160}, {315, "taxi1", "10.0.0.1", true, 0},
          {315, "taxi1", "10.0.0.1", true, 0}, {315, "taxi1", "10.0.0.1", true, 0}, {315, "taxi1", "10.0.0.1", true, 0},
          {315, "taxi1", "10.0.0.1", true, 300}}},
        {"the block is forgotten after a quiet spell",
         {{0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.1", true, 0},
          {0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.1", true, 5}, {1000, "taxi1", "10.0.0.1", true, 0},
          {1000, "taxi1", "10.0.0.1", true, 0}, {1000, "taxi1", "10.0.0.1", true, 0},
          {1000, "taxi1", "10.0.0.1", true, 0}, {1000, "taxi1", "10.0.0.1", true, 5}}},
        {"one name from many addresses is blocked by name; another name from another address is not",
         {{0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.2", true, 0}, {0, "taxi1", "10.0.0.3", true, 0},
          {0, "taxi1", "10.0.0.4", true, 0}, {0, "taxi1", "10.0.0.5", true, 5}, {1, "taxi1", "10.0.0.9", false, 4},
          {1, "taxi2", "10.0.0.9", false, 0}}},
        {"many names from one address are blocked by address; the same name elsewhere is not",
         {{0, "a", "10.0.0.1", true, 0}, {0, "b", "10.0.0.1", true, 0}, {0, "c", "10.0.0.1", true, 0},
          {0, "d", "10.0.0.1", true, 0}, {0, "e", "10.0.0.1", true, 5}, {2, "taxi2", "10.0.0.1", false, 3},
          {2, "taxi2", "10.0.0.2", false, 0}}},
        {"a correct login clears the name's failures",
         {{0, "taxi1", "10.0.0.1", true, 0}, {0, "taxi1", "10.0.0.2", true, 0}, {0, "taxi1", "10.0.0.3", true, 0},
          {0, "taxi1", "10.0.0.4", true, 0}, {1, "taxi1", "10.0.0.5", false, 0}, {2, "taxi1", "10.0.0.6", true, 0}}},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new throttle for each story, so no block carries over into the next.
        TLoginThrottle throttle;
        int i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            // The second argument says that the name belongs to a client. A correct login during a
            // block is not reported as a success: that would clear the name's failures, and the 4
            // s still expected at second 1 in the story with many addresses would be gone.
            if (s.fails)
                throttle.Failed(s.name, true, s.address, s.at);
            else if (throttle.Blocked(s.name, s.address, s.at) == 0)
                throttle.Succeeded(s.name);
            // Blocked gives the seconds left, not the length of the block: 5 s earned at second 0
            // are 3 at second 2.
            EXPECT_EQ(throttle.Blocked(s.name, s.address, s.at), s.blockedAfter);
        }
    }
}

TEST(LoginThrottle, UnknownNamesAndManyAddressesKeepTheTableBounded)
{
    TLoginThrottle throttle;
    // A name that is no client's counts for its address only.
    for (int i = 0; i < 5; ++i)
        throttle.Failed("nobody", false, "10.0.0." + std::to_string(i), 0);
    // Five failures of a client's name would block it from any address. Here each address has one
    // failure and the name has none, so a sixth address is free to try.
    EXPECT_EQ(throttle.Blocked("nobody", "10.0.0.99", 0), 0);
    // A flood of addresses: the table stops growing at its bound.
    for (int i = 0; i < 30000; ++i)
        throttle.Failed("nobody", false, "a" + std::to_string(i), 1);
    // Each failure comes from a new address, so without a bound there would be some 30000 entries.
    EXPECT_LE(throttle.Entries(), TLoginThrottle::kMaxEntries);
    // Old entries go once nothing is left to remember.
    throttle.Failed("nobody", false, "fresh", 10'000);
    // At second 10000 the flood from second 1 is long over; what remains is little more than the
    // entry of the address just added.
    EXPECT_LE(throttle.Entries(), 2u);
}

TEST(LoginDigest, MatchesOnlyTheWholeNonEmptyDigest)
{
    const std::string digest = LoginDigest("CHALLENGE", "demo1");
    // A hard stop, because the table below cuts the digest at 31 and reads its last character.
    ASSERT_EQ(digest.size(), 32u);
    // `expected` is the server's own digest and `received` the client's. The second row swaps the
    // last digit for one that surely differs, so just one character is wrong. In the last row both
    // sides are equal and it must still fail: an empty expected digest means none was computed.
    struct {
        const char* name;
        std::string expected, received;
        bool match;
    } cases[] = {
        {"same", digest, digest, true},
        {"last digit differs", digest, digest.substr(0, 31) + (digest[31] == '0' ? "1" : "0"), false},
        {"prefix", digest, digest.substr(0, 16), false},
        {"longer", digest, digest + "0", false},
        {"empty received", digest, "", false},
        {"no digest computed: even an empty PassHash is refused", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DigestMatches(c.expected, c.received), c.match);
    }
}

} // namespace
