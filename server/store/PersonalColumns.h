// Which values of a statement a log line must leave out: those bound to a
// customer's personal columns (phone, address parts, comment, vehicle,
// coordinates) in an INSERT's column list or in a "column" = $n comparison.
#pragma once

#include <string_view>
#include <vector>

bool IsPersonalColumn(std::string_view name);

// One flag per value $1..$count: true where the value is personal.
std::vector<bool> PersonalParameters(std::string_view sql, size_t count);
