/*
 * Formats values for binding and reads cells back, with fallbacks in place of errors: a time that
 * cannot be shown becomes kNoTimeText, and integer text that is null, non-numeric or out of range
 * becomes 0. ParseDbInt narrows what ParseDbInt64 read.
 */
#include "store/DbText.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

std::string TimeText(std::int64_t seconds)
{
    if (seconds <= 0)
        return kNoTimeText;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return kNoTimeText;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string MoneyText(float amount)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.2f", static_cast<double>(amount));
    return buf;
}

std::string DegreesText(float degrees)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.10f", static_cast<double>(degrees));
    return buf;
}

std::string IntText(int value) { return std::to_string(value); }

std::int64_t ParseDbInt64(const char* text)
{
    if (!text)
        return 0;
    // strtoll leaves errno alone on success, so an ERANGE left by an earlier call would turn a
    // good number into 0.
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

int ParseDbInt(const char* text)
{
    std::int64_t v = ParseDbInt64(text);
    // Out of range gives 0, not a wrapped value: "3000000000" fits 64 bits but reads as 0 here.
    return (v < INT_MIN || v > INT_MAX) ? 0 : static_cast<int>(v);
}

float ParseDbFloat(const char* text)
{
    if (!text)
        return 0;
    return std::strtof(text, nullptr);
}

bool ParseDbFlag(const char* text) { return text && text[0] == 't'; }

std::vector<const char*> ParamPointers(const std::vector<std::string>& values)
{
    std::vector<const char*> params;
    params.reserve(values.size());
    for (const auto& v : values)
        params.push_back(v.c_str());
    return params;
}

bool HasZeroByte(const std::vector<std::string>& values)
{
    // find() searches the string's whole length, past the zero byte where a reader of c_str()
    // stops.
    for (const auto& v : values)
        if (v.find('\0') != std::string::npos)
            return true;
    return false;
}
