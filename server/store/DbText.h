// Text forms in which values travel to and from the database: what the
// statements bind, and how result cells are read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "YYYY-MM-DD HH:MM:SS" in UTC; 0 or less is "1970-01-01 00:00:00" (no time).
std::string TimeText(std::int64_t seconds);
// "%10.2f": two decimals, right-aligned in at least ten characters.
std::string MoneyText(float amount);
// "%2.10f", for coordinates.
std::string DegreesText(float degrees);
// "%d".
std::string IntText(int value);

// The values as libpq takes them: pointers into `values`, valid while it lives.
std::vector<const char*> ParamPointers(const std::vector<std::string>& values);

// Whether a value holds a zero byte, which libpq would cut it at and
// PostgreSQL cannot store.
bool HasZeroByte(const std::vector<std::string>& values);

// The C library's reading of a cell: leading blanks, optional sign, digits up
// to the first other character; empty or non-numeric text reads as 0.
int ParseDbInt(const char* text);
std::int64_t ParseDbInt64(const char* text);
float ParseDbFloat(const char* text);
// PostgreSQL's text form of true is "t"; everything else (NULL included) is false.
bool ParseDbFlag(const char* text);

// The time text of no time at all, as tests in statements compare it.
inline constexpr const char* kNoTimeText = "1970-01-01 00:00:00";
