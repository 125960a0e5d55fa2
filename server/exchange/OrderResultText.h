// The reply texts of the order commands 4, 6, 7 and 14 by the store's result code.
#pragma once

#include <string>

// "Ok" for a result of 0 or more, otherwise the command's text for the code.
std::string OrderResultText(int commandCode, int result);
// 0 with "Ok", -11 with any refusal text.
inline int OrderResultStatus(int result) { return result >= 0 ? 0 : -11; }
