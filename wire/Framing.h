// Cutting received bytes into messages, for the server and for every client.
// A message ends at its 0x08 and is complete there; 0x00 and 0x08 bytes in
// front of a message are filler (clients end messages with 0x08 or with
// 0x08 0x00), and a message is cut at its first 0x00. Bytes only: what a
// message means is for the caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

// Drops filler from the front; true when a complete message is waiting.
bool DropFillerAndFindMessage(std::string& buffer);

// The next message of buffer at or after pos: true with its text (cut at its
// first 0x00, possibly empty) and pos moved past its 0x08 and the filler that
// follows; false when no 0x08 ends one (pos is then past leading filler).
bool NextMessage(std::string_view buffer, size_t& pos, std::string_view& text);

// Drops the first count bytes; a buffer that held a large burst gives its
// memory back once drained.
void DropFront(std::string& buffer, size_t count);

// Takes every complete message off the front of the buffer, calling take for
// each non-empty one in order (with a std::string_view when take accepts one,
// else with a std::string); returns how many were taken. The unfinished rest
// stays, without leading filler.
template <class Take> int TakeMessages(std::string& buffer, Take&& take)
{
    int taken = 0;
    size_t pos = 0;
    std::string_view text;
    while (NextMessage(buffer, pos, text)) {
        if (text.empty())
            continue;
        if constexpr (std::is_invocable_v<Take, std::string_view>)
            take(text);
        else
            take(std::string(text));
        ++taken;
    }
    if (pos > 0)
        DropFront(buffer, pos);
    return taken;
}

// Whether the bytes that do not yet end a message are more than a receiver
// holds (cap); the sender is then cut off. The server's cap is
// NetLimits::kReceiveBytes; a client's is kClientReceiveBytes.
inline bool UnfinishedOverCap(const std::string& buffer, size_t cap) { return buffer.size() > cap; }

// A client's cap: the server's longest message (an order with every text at
// its limit) is far below it, so only a broken or hostile peer reaches it.
constexpr size_t kClientReceiveBytes = size_t{16} << 20;
