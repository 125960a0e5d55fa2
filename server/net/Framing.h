// Cutting received bytes into messages. A message ends at its 0x08 and is
// complete there; 0x00 and 0x08 bytes in front of a message are filler
// (clients end messages with 0x08 or with 0x08 0x00), and a message is cut at
// its first 0x00.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Drops filler from the front; true when a complete message is waiting.
bool DropFillerAndFindMessage(std::string& buffer);

// Takes every complete message off the front of the buffer, calling take for
// each non-empty one in order; returns how many were taken. The unfinished
// rest stays, without leading filler.
int TakeMessages(std::string& buffer, const std::function<void(std::string&&)>& take);
