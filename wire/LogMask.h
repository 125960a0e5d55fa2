// What the log shows of received text: the value of every "PassHash" member
// left out (with the challenge a digest would allow guessing the password
// offline). The key is found however it is written ("Pass\u0048ash" is the
// same key to the JSON reader), in whole lines, in heads cut short and in raw
// chunks; a value cut at the end of the text is left out to its end.
#pragma once

#include <string>
#include <string_view>

std::string HidePassHash(std::string_view text);

// The same, leaving out as well the values of a customer's personal fields
// (phone, address parts, comment, vehicle, coordinates).
std::string HidePersonal(std::string_view text);

// What a log line may show: HidePersonal unless LogPersonalData is on.
std::string MaskLogged(std::string_view text);
