/*
 * Finds message boundaries in a byte buffer by skipping filler and searching for the end mark.
 * NextMessage only moves a position and returns views into the buffer, so the bytes must stay
 * unchanged while a text is in use; DropFront then removes what was consumed.
 */
#include "wire/Framing.h"

#include <cstring>

#include "wire/MessageEnd.h"

namespace {
bool IsFiller(char c) { return c == '\0' || c == kMessageEnd; }

size_t SkipFiller(std::string_view buffer, size_t pos)
{
    while (pos < buffer.size() && IsFiller(buffer[pos]))
        ++pos;
    return pos;
}
} // namespace

// Buffers that held a large burst give their memory back once drained, so an
// idle connection costs only its record.
void DropFront(std::string& buffer, size_t count)
{
    buffer.erase(0, count);
    // With a capacity of 20000, the memory is released once fewer than 5000 bytes remain.
    if (buffer.capacity() > 4096 && buffer.size() < buffer.capacity() / 4)
        buffer.shrink_to_fit();
}

bool DropFillerAndFindMessage(std::string& buffer)
{
    size_t start = SkipFiller(buffer, 0);
    if (start > 0)
        DropFront(buffer, start);
    return buffer.find(kMessageEnd) != std::string::npos;
}

bool NextMessage(std::string_view buffer, size_t& pos, std::string_view& text)
{
    pos = SkipFiller(buffer, pos);
    const size_t end = buffer.find(kMessageEnd, pos);
    if (end == std::string_view::npos)
        return false;
    // For "ab", a zero byte, "cd" and the end mark, text is "ab", and pos still moves past the
    // mark, so "cd" is skipped.
    const void* zero = std::memchr(buffer.data() + pos, '\0', end - pos);
    const size_t stop = zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer.data()) : end;
    text = buffer.substr(pos, stop - pos);
    pos = SkipFiller(buffer, end + 1);
    return true;
}
