// What the exchange accepts from a client before any handler work: the nesting
// of a line, the texts it stores or passes on, and how fast logins may fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wire/JsonText.h"
#include "wire/LoginDigest.h"
#include "exchange/LoginThrottle.h"
#include "exchange/TextLimits.h"

namespace {

// Repeats whole pieces, so a multi-byte character is never split; zero times gives an empty
// string.
std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct DepthCase {
    const char* name;
    std::string line;
    bool json;
};

// Lines nested beyond the limit are no JSON, whatever their shape; they never throw.
TEST(JsonDepth, DeepLinesAreNotJson)
{
    // The limit is 64 open brackets at once, arrays and objects alike. In the command lines the
    // outer object takes one level, so 63 inner objects reach 64 and 64 inner ones go past it.
    // Brackets inside strings must not count: if the escaped quote ended its string, the 100
    // brackets after it would be taken for nesting. The surrogate line is flat and is refused for
    // its text, not its depth.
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
        // Declared outside the macro so that it stays false if ParseJson throws, and the
        // comparison below still runs.
        bool parsed = false;
        EXPECT_NO_THROW(parsed = ParseJson(c.line, v));
        EXPECT_EQ(parsed, c.json);
    }
}

// The key is part of the input because it selects the limit and whether a zero character is
// allowed.
struct TextCase {
    const char* name;
    const char* key;
    std::string text;
    TextFault fault;
};

TEST(TextLimits, CharactersNotBytesAndOnlyValidUtf8)
{
    // Limits count code points, not bytes or UTF-16 units: 255 emoji pass although they take 1020
    // bytes. Each boundary is tried from both sides for addresses, comments and messages. The bad
    // UTF-8 rows cover distinct rules: an impossible first byte, a missing continuation, forms
    // longer than needed, surrogates, values above U+10FFFF and a character cut off by the end of
    // the text. Texts with a zero byte give their length, since the literal alone would end at it.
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
        // The message is empty exactly when there is no fault, which is what lets FirstTextFault
        // below use "" to mean that all fields passed.
        EXPECT_EQ(TextFaultText(c.key, c.text).empty(), c.fault == TextFault::None);
    }
    // The good first field is skipped and the second is reported, with its key and its limit in
    // the message.
    EXPECT_EQ(FirstTextFault({{"StreetFrom", "ok"}, {"Comment", std::string(2001, 'c')}}),
              "слишком длинный текст в поле Comment (больше 2000 символов)");
    EXPECT_EQ(FirstTextFault({{"StreetFrom", "ok"}, {"Comment", "fine"}}), "");
}

// One step of a login story, played as the login does it: at second `at`,
// `times` attempts of the name from the address; each is refused while the
// throttle says so (and counts as a failure), else judged by its password.
enum What { Wrong, Right, Stranger }; // Stranger: a name that is no client's
// The same `left` is expected at each repeat, so the failure that triggers a lock must be the last
// repeat of its step: in {0, Wrong, ..., 0, 5} the fifth attempt is still judged, and the lock it
// causes shows only in the next step.
struct Step {
    int64_t at;
    What what;
    const char* name;
    const char* address;
    int64_t left; // seconds still refused at each of these attempts, 0 = judged by the password
    int times = 1;
};

// The steps share one throttle and run in order; within a case the times must not go backwards.
struct ThrottleCase {
    const char* name;
    std::vector<Step> steps;
};

constexpr int64_t kDay = 24 * 3600;

// Three counts are at work: failures of a name at one address, of a name over all addresses, and
// of an address over all names. The first two lock at five, the third at ten. A name that has
// logged in from an address is exempt there from the last two, but not from the first.
TEST(LoginThrottle, LocksFallOnTheGuessersNotOnThePartners)
{
    // Lock arithmetic: a lock of 5 s set at second 0 leaves 4 at second 1 and is over at second 5.
    // While the minute that began with the first failure lasts, a single judged failure after a
    // lock sets the next one, so the failure at 5 brings 10 s and leaves 9 at second 6. The minute
    // does not slide: at 75 five new failures are needed, although the one at 35 is only 40
    // seconds old. Refusals do not extend a running lock.
    const ThrottleCase cases[] = {
        {"five wrong passwords lock the name where they came from and where it is not known",
         {{0, Right, "taxi1", "10.0.0.9", 0},
          {0, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {1, Wrong, "taxi1", "10.0.0.1", 4},
          {1, Right, "taxi1", "10.0.0.1", 4},
          {1, Right, "taxi1", "10.0.0.2", 4},
          {1, Right, "taxi1", "10.0.0.9", 0},
          {1, Right, "taxi2", "10.0.0.1", 0},
          {5, Right, "taxi1", "10.0.0.1", 0}}},
        {"failures spread over more than a minute lock nothing",
         {{0, Wrong, "taxi1", "10.0.0.1", 0},
          {20, Wrong, "taxi1", "10.0.0.1", 0},
          {40, Wrong, "taxi1", "10.0.0.1", 0},
          {59, Wrong, "taxi1", "10.0.0.1", 0},
          {60, Wrong, "taxi1", "10.0.0.1", 0},
          {61, Right, "taxi1", "10.0.0.1", 0}}},
        {"each lock earned again doubles, up to 300 s, and is forgotten after five quiet minutes",
         {{0, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {1, Wrong, "taxi1", "10.0.0.1", 4},
          {5, Wrong, "taxi1", "10.0.0.1", 0},
          {6, Wrong, "taxi1", "10.0.0.1", 9},
          {15, Wrong, "taxi1", "10.0.0.1", 0},
          {16, Wrong, "taxi1", "10.0.0.1", 19},
          {35, Wrong, "taxi1", "10.0.0.1", 0},
          {36, Wrong, "taxi1", "10.0.0.1", 39},
          // the minute is over: five more failures earn 80 s, then 160, then the cap
          {75, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {76, Wrong, "taxi1", "10.0.0.1", 79},
          {155, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {156, Wrong, "taxi1", "10.0.0.1", 159},
          {315, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {316, Wrong, "taxi1", "10.0.0.1", 299},
          {615, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {616, Wrong, "taxi1", "10.0.0.1", 299},
          // quiet from 616 to 1216 (the block ended at 915): the first length again
          {1216, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {1217, Wrong, "taxi1", "10.0.0.1", 4}}},
        {"ten failures from one address refuse there only the names not known there",
         {{0, Right, "taxi2", "10.0.0.1", 0},
          {0, Stranger, "nobody", "10.0.0.1", 0, 10},
          {1, Stranger, "nobody", "10.0.0.1", 4},
          {1, Right, "taxi2", "10.0.0.1", 0},
          {1, Right, "taxi1", "10.0.0.1", 4},
          {1, Right, "taxi1", "10.0.0.2", 0}}},
        {"one name guessed from many addresses is refused only where it has not logged in",
         {{0, Right, "taxi1", "10.0.0.1", 0},
          {0, Wrong, "taxi1", "10.0.0.2", 0},
          {0, Wrong, "taxi1", "10.0.0.3", 0},
          {0, Wrong, "taxi1", "10.0.0.4", 0},
          {0, Wrong, "taxi1", "10.0.0.5", 0},
          {0, Wrong, "taxi1", "10.0.0.6", 0},
          {1, Wrong, "taxi1", "10.0.0.7", 4},
          {1, Right, "taxi1", "10.0.0.1", 0},
          {1, Right, "taxi2", "10.0.0.7", 0}}},
        {"30 wrong passwords for K and 30 strangers from M's address: K and M log in from their own",
         {{0, Right, "K", "10.0.0.1", 0},
          {0, Right, "M", "10.0.0.2", 0},
          {1, Wrong, "K", "10.0.0.3", 0, 5},
          {1, Wrong, "K", "10.0.0.3", 5, 25},
          {1, Stranger, "nobody", "10.0.0.2", 0, 10},
          {1, Stranger, "nobody", "10.0.0.2", 5, 20},
          {2, Right, "K", "10.0.0.1", 0},
          {2, Right, "M", "10.0.0.2", 0},
          // where they have not logged in, both are refused
          {2, Right, "K", "10.0.0.4", 4},
          {2, Right, "K", "10.0.0.2", 4}}},
        {"a partner's own logins leave the locks on its name",
         {{0, Right, "taxi1", "10.0.0.1", 0},
          {0, Wrong, "taxi1", "10.0.0.3", 0, 5},
          {1, Right, "taxi1", "10.0.0.1", 0},
          {2, Wrong, "taxi1", "10.0.0.3", 3},
          {2, Right, "taxi1", "10.0.0.4", 3}}},
        {"a correct login forgets the name's failures at that address",
         {{0, Wrong, "taxi1", "10.0.0.1", 0, 4},
          {1, Right, "taxi1", "10.0.0.1", 0},
          {2, Wrong, "taxi1", "10.0.0.1", 0, 4},
          {2, Right, "taxi1", "10.0.0.1", 0}}},
        {"wrong passwords at an address where the name is known lock it there too",
         {{0, Right, "taxi1", "10.0.0.1", 0},
          {0, Wrong, "taxi1", "10.0.0.1", 0, 5},
          {1, Right, "taxi1", "10.0.0.1", 4}}},
        {"an address is known for 30 days after the last login from it",
         {{0, Right, "taxi1", "10.0.0.1", 0},
          {30 * kDay - 10, Wrong, "taxi1", "10.0.0.3", 0, 5},
          {30 * kDay - 9, Right, "taxi1", "10.0.0.1", 0},
          {60 * kDay - 20, Wrong, "taxi1", "10.0.0.3", 0, 5},
          {60 * kDay - 19, Right, "taxi1", "10.0.0.1", 0},
          {91 * kDay, Wrong, "taxi1", "10.0.0.3", 0, 5},
          {91 * kDay + 1, Right, "taxi1", "10.0.0.1", 4}}},
        {"an IPv6 address counts by its /64, an IPv4-mapped one as its IPv4",
         {{0, Right, "taxi1", "2001:db8:1:3::a", 0},
          {0, Right, "taxi2", "10.0.0.1", 0},
          {0, Wrong, "taxi1", "2001:db8:1:2::a", 0, 3},
          {0, Wrong, "taxi1", "2001:db8:1:2:ffff::1", 0, 2},
          {1, Right, "taxi1", "2001:db8:1:2::b", 4},
          {1, Right, "taxi1", "2001:db8:1:3:ffff::1", 0},
          {1, Wrong, "taxi2", "::ffff:10.0.0.1", 0, 5},
          {2, Right, "taxi2", "10.0.0.1", 4}}},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh throttle for each story, so locks and known addresses do not leak from one case
        // into the next.
        TLoginThrottle throttle;
        int i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            for (int k = 0; k < s.times; ++k) {
                // The time is passed in rather than read from a clock, so stories spanning 91 days
                // run without waiting.
                const int64_t left = throttle.Blocked(s.name, s.address, s.at);
                EXPECT_EQ(left, s.left);
                // A right password counts as a success only if the attempt was not refused. A step
                // such as {1, Right, ..., 4} goes to Failed instead, and neither clears failures
                // nor makes the address known.
                if (left == 0 && s.what == Right)
                    throttle.Succeeded(s.name, s.address, s.at);
                else if (left > 0 || s.what != Right)
                    throttle.Failed(s.name, s.what != Stranger, s.address, s.at);
            }
        }
    }
}

// Two hours of guessing at up to 10 tries a second by a guesser who knows
// when each lock ends (a refusal looks like a wrong password, so a real one
// must guess that too, and every refused try counts as a failure): how many
// guesses were judged by their password in each hour. `pick` gives the name
// and the address of the n-th guess.
template <typename Pick> std::pair<int, int> GuessesPerHour(Pick pick, bool knownName = true)
{
    // Both hours use the same throttle, so the second starts with the long locks earned in the
    // first.
    TLoginThrottle throttle;
    int judged[2] = {0, 0};
    for (int64_t t = 0; t < 7200; ++t) {
        for (int k = 0; k < 10; ++k) {
            // The index is the number of guesses judged so far. A refusal does not advance it, so
            // the same name and address are asked about again in the next second.
            const auto [name, address] = pick(judged[0] + judged[1]);
            // The refused try is not reported to Failed: this guesser waits out the lock instead
            // of spending failures on it.
            if (throttle.Blocked(name, address, t) > 0)
                break;
            throttle.Failed(name, knownName, address, t);
            // Integer division picks the hour: seconds 0 to 3599 go to judged[0], 3600 to 7199 to
            // judged[1].
            ++judged[t / 3600];
        }
    }
    return {judged[0], judged[1]};
}

TEST(LoginThrottle, GuessesAnHour)
{
    using Guess = std::pair<std::string, std::string>;
    // Both numbers are upper bounds. With locks at their 300 s cap an hour has room for 12 rounds,
    // which gives 12 * 5 = 60 guesses against one name and 12 * 10 = 120 from one address. The
    // first hour allows more because its early locks are short.
    struct Case {
        const char* what;
        std::pair<int, int> guesses;
        int firstHour, later;
    };
    // The simulations run while this array is being built; the loop below only prints and compares
    // their results.
    const Case cases[] = {
        {"one name from one address", GuessesPerHour([](int) {
             return Guess{"taxi1", "10.0.0.1"};
         }),
         75, 60},
        {"one name from a new address each time", GuessesPerHour([](int n) {
             // Spreads n over two octets, so addresses stay distinct for n below 65536. Each one
             // sees a single failure, which leaves the count per name as the only one that can
             // lock.
             return Guess{"taxi1", "10.1." + std::to_string(n % 256) + "." + std::to_string(n / 256)};
         }),
         75, 60},
        {"a new client's name each time from one address", GuessesPerHour([](int n) {
             // No name is tried twice here, so only the count per address can stop the guessing,
             // hence the doubled bounds.
             return Guess{"taxi" + std::to_string(n), "10.0.0.1"};
         }),
         150, 120},
        {"a new name that is no client's each time from one address",
         GuessesPerHour(
             [](int n) {
                 // Passed with knownName false: names that belong to no client must still use up
                 // the address's ten failures.
                 return Guess{"x" + std::to_string(n), "10.0.0.1"};
             },
             false),
         150, 120},
    };
    for (const Case& c : cases) {
        // Printed on success too, so the actual figures can be read next to their bounds.
        std::printf("guesses: %s: %d in the first hour, %d in the second\n", c.what, c.guesses.first, c.guesses.second);
        EXPECT_LE(c.guesses.first, c.firstHour) << c.what;
        EXPECT_LE(c.guesses.second, c.later) << c.what;
    }
}

TEST(LoginThrottle, AddressKeys)
{
    // An IPv6 address keeps its first four groups, in lower case and shortened form, so hosts
    // within one /64 share their failures. Text that is no address is its own key, which the table
    // test below relies on when it uses "home" or "g0" as addresses.
    const std::pair<const char*, const char*> cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::ffff", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(TLoginThrottle::AddressKey(address), key) << address;
}

TEST(LoginThrottle, EveryLockIsOneLogLineWithNameAndAddress)
{
    TLoginThrottle throttle;
    throttle.Succeeded("taxi1", "10.0.0.1", 0);
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i)
        for (const std::string& line :
             TLoginThrottle::LockLines(throttle.Failed("taxi1", true, "2001:db8::7", 0), "taxi1", "2001:db8::7"))
            lines.push_back(line);
    // Thirty failures in one second give only three lines. The fifth sets the lock on the name at
    // this address and the lock on the name elsewhere, the tenth sets the one on the address, and
    // the other failures find those locks already running. The lines show both the address as
    // received and the /64 it is counted under.
    const std::vector<std::string> expected = {
        "Authent: 5 failed logins for taxi1 from 2001:db8::7 (2001:db8::/64) within a minute, taxi1 refused there "
        "for 5 s",
        "Authent: 5 failed logins for taxi1 within a minute (the last from 2001:db8::7 (2001:db8::/64)), refused for "
        "5 s where it has not logged in before",
        "Authent: 10 failed logins from 2001:db8::7 (2001:db8::/64) within a minute (the last for taxi1), names not "
        "known there refused for 5 s",
    };
    EXPECT_EQ(lines, expected);
}

// Tables at their bounds: no live lock is evicted, a name is still counted
// across addresses, and a known address still counts its own failures.
TEST(LoginThrottle, TablesStayBoundedAndFullTablesOpenNoWay)
{
    TLoginThrottle throttle;
    // Logged in before the flood, so the checks below can tell whether filling the tables drops a
    // known address.
    throttle.Succeeded("taxi9", "home", 0);
    // Strangers from a flood of addresses, and 100 names from as many more.
    for (int i = 0; i < 30000; ++i)
        throttle.Failed("nobody", false, "s" + std::to_string(i), 1);
    // 100 names over 60000 addresses make every name and address pair new, which pushes the pair
    // table towards its bound.
    for (int i = 0; i < 60000; ++i)
        throttle.Failed("n" + std::to_string(i % 100), true, "p" + std::to_string(i), 1);
    // The last terms leave room for the names: n0 to n99 and taxi9. "nobody" gets no share, as it
    // is no client's name.
    EXPECT_LE(throttle.Entries(), TLoginThrottle::kMaxPairs + TLoginThrottle::kMaxAddresses + 100 + 1);
    // Guessing taxi9 from fresh addresses: the name lock comes all the same.
    for (int i = 0; i < TLoginThrottle::kNameFailures; ++i)
        throttle.Failed("taxi9", true, "g" + std::to_string(i), 2);
    // No failure came from g99 itself, so only the lock on the name can refuse it; "home" passes
    // in the next check because taxi9 is known there.
    EXPECT_GT(throttle.Blocked("taxi9", "g99", 2), 0);
    EXPECT_EQ(throttle.Blocked("taxi9", "home", 2), 0);
    // At its known address the pair still counts.
    for (int i = 0; i < TLoginThrottle::kPairFailures; ++i)
        throttle.Failed("taxi9", true, "home", 2);
    EXPECT_GT(throttle.Blocked("taxi9", "home", 2), 0);
    // Old records go once nothing is left to remember; the known address stays.
    throttle.Failed("nobody", false, "fresh", 10'000);
    // The Failed call above comes long after the longest lock of 300 s, so its clean-up can drop
    // nearly everything the flood left.
    EXPECT_LE(throttle.Entries(), 3u);
    EXPECT_EQ(throttle.Blocked("taxi9", "home", 10'000), 0);
    // The known addresses of a name are bounded; the oldest makes room.
    for (int i = 0; i < 40; ++i)
        throttle.Succeeded("taxi9", "a" + std::to_string(i), 10'001 + i);
    for (int i = 0; i < TLoginThrottle::kNameFailures; ++i)
        throttle.Failed("taxi9", true, "g", 10'100);
    // The forty logins came one second apart, a0 first. a0 has been pushed out and meets the lock
    // on the name like a strange address, while a39, the newest, is still exempt.
    EXPECT_GT(throttle.Blocked("taxi9", "a0", 10'100), 0);
    EXPECT_EQ(throttle.Blocked("taxi9", "a39", 10'100), 0);
}

TEST(LoginDigest, MatchesOnlyTheWholeNonEmptyDigest)
{
    const std::string digest = LoginDigest("CHALLENGE", "demo1");
    // The cases below cut the digest at 31 and read its digit 31, so a shorter one has to stop the
    // test here.
    ASSERT_EQ(digest.size(), 32u);
    // Two equal strings are not enough for a match: in the last case both sides are empty and the
    // answer must still be no. The row with a changed last digit picks 1 or 0 depending on the
    // real digit, so it is sure to differ.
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
