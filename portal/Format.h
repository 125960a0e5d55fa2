// Text forms of the pages: money, times and months (UTC, as stored).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// "1 234,50" from the database's decimal text; "" stays "".
std::string MoneyText(const std::string& decimal);
// "05.01.2027 14:03" (UTC) from epoch seconds; "—" for the no-time sentinel.
std::string TimeText(int64_t seconds);
// "05.01.2027" from epoch seconds; "" for none.
std::string DateText(int64_t seconds);

struct Month {
    int year = 0, month = 0;      // 1..12
    std::string Key() const;      // "2027-01"
    std::string Start() const;    // "2027-01-01 00:00:00"
    std::string Title() const;    // "январь 2027"
    std::string FirstDay() const; // "2027-01-01"
    std::string LastDay() const;  // "2027-01-31"
    Month Previous() const;
    Month Next() const;
};
// "YYYY-MM" with a year 2000..2099; nothing otherwise.
std::optional<Month> ParseMonth(const std::string& text);
Month MonthOf(int64_t seconds);
// "YYYY-MM-DD" checked; nothing otherwise.
std::optional<std::string> ParseDay(const std::string& text);
// A whole number 0..2^31-1 of at most 10 digits; nothing otherwise.
std::optional<int> ParseId(const std::string& text);

// The exchange state as a partner reads it.
std::string StateName(int state);
