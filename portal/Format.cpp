/*
 * Turns stored values into the Russian text that partners read, and checks text that is to become
 * a month, a day or an id. The parsers test length and digits before converting, so std::stoi and
 * std::stoll can't throw, and bad input gives nullopt. ParseDay rests on ParseMonth and
 * Month::LastDay, which builds on the fixed width of Month::Key. No state is kept between calls.
 */
#include "portal/Format.h"

#include <cstdio>
#include <ctime>

std::string MoneyText(const std::string& decimal)
{
    if (decimal.empty())
        return decimal;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::strtod(decimal.c_str(), nullptr));
    std::string t = buf;
    const bool negative = t[0] == '-';
    // The minus comes off first so that grouping counts digits alone: with it, "-123" would get a
    // space after the sign.
    if (negative)
        t.erase(0, 1);
    const size_t dot = t.find('.');
    std::string whole = t.substr(0, dot), out;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A space goes in where a multiple of three digits remains: in "1234" that is at i = 1,
        // giving "1" and "234". It is a no-break space, so a page can't wrap inside an amount.
        if (i && (whole.size() - i) % 3 == 0)
            out += "\u00a0";
        out += whole[i];
    }
    return (negative ? "-" : "") + out + "," + t.substr(dot + 1);
}

static std::string Strftime(int64_t seconds, const char* format)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The reentrant form fills the caller's tm, so concurrent calls don't share a buffer.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string TimeText(int64_t seconds) { return seconds <= 0 ? "—" : Strftime(seconds, "%d.%m.%Y %H:%M"); }

std::string DateText(int64_t seconds) { return seconds <= 0 ? "" : Strftime(seconds, "%d.%m.%Y"); }

std::string Month::Key() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return buf;
}

std::string Month::Start() const { return Key() + "-01 00:00:00"; }
std::string Month::FirstDay() const { return Key() + "-01"; }

// Needs month in 1..12, as it indexes the table; a default Month has 0 and doesn't qualify.
std::string Month::LastDay() const
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = kDays[month - 1];
    // Century years are leap only when divisible by 400: 2000 has 29 days in February, 2100 has
    // 28.
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        days = 29;
    return Key() + "-" + std::to_string(days);
}

std::string Month::Title() const
{
    static const char* const kNames[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                         "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
    return std::string(kNames[month - 1]) + " " + std::to_string(year);
}

Month Month::Previous() const { return month == 1 ? Month{year - 1, 12} : Month{year, month - 1}; }
Month Month::Next() const { return month == 12 ? Month{year + 1, 1} : Month{year, month + 1}; }

// Running past the end counts as a mismatch, so callers may ask beyond the text. With n = 0 it is
// true, which is why ParseId tests for empty itself.
static bool Digits(const std::string& t, size_t from, size_t n)
{
    for (size_t i = from; i < from + n; ++i)
        if (i >= t.size() || t[i] < '0' || t[i] > '9')
            return false;
    return true;
}

std::optional<Month> ParseMonth(const std::string& text)
{
    if (text.size() != 7 || !Digits(text, 0, 4) || text[4] != '-' || !Digits(text, 5, 2))
        return std::nullopt;
    Month m{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2))};
    if (m.year < 2000 || m.year > 2099 || m.month < 1 || m.month > 12)
        return std::nullopt;
    return m;
}

Month MonthOf(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Month{tm.tm_year + 1900, tm.tm_mon + 1};
}

std::optional<std::string> ParseDay(const std::string& text)
{
    if (text.size() != 10 || !ParseMonth(text.substr(0, 7)) || text[7] != '-' || !Digits(text, 8, 2))
        return std::nullopt;
    const int day = std::stoi(text.substr(8, 2));
    const Month m = *ParseMonth(text.substr(0, 7));
    // The day is compared with the last two characters of LastDay: "2027-02-29" meets "28" and is
    // refused.
    if (day < 1 || day > std::stoi(m.LastDay().substr(8)))
        return std::nullopt;
    return text;
}

std::optional<int> ParseId(const std::string& text)
{
    if (text.empty() || text.size() > 10 || !Digits(text, 0, text.size()))
        return std::nullopt;
    // Ten digits reach at most 9999999999, which fits long long, so the int limit can be tested
    // afterwards.
    const long long v = std::stoll(text);
    if (v > 2147483647LL)
        return std::nullopt;
    return static_cast<int>(v);
}

std::string StateName(int state)
{
    switch (state) {
    case 0: return "свободен";
    case 1:
    case 3: return "принят";
    case 2: return "снят с биржи";
    case 4: return "без изменения";
    case -1: return "возвращён вами"; // what a former taker sees of it now
    default: return std::to_string(state);
    }
}
