#include "FuzzTargets.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "wire/LogMask.h"
#include "wire/Framing.h"
#include "net/VeltoTransport.h"
#include "wire/MessageEnd.h"

namespace {

constexpr int kSocket = 7;

// The transport with one session and a record that never saw a socket: bytes
// go straight into the record, lines come out through ProcessCommand.
class FramingProbe : public TVeltoTransport {
public:
    FramingProbe()
    {
        record.Socket = kSocket;
        OnConnectionEstablished(record);
    }
    void Feed(std::string_view bytes)
    {
        record.RecvBuffer.append(bytes);
        PostDataToQueue(record);
        // A pass handles a bounded share of one connection's lines.
        do
            ProcessSocketCommand();
        while (SessionMap[kSocket].HasCommands());
    }
    SocketRecord record;
    std::vector<std::string> lines;

protected:
    int ProcessLine(int, const std::string& line) override
    {
        lines.push_back(line);
        return 0;
    }
};

std::string StripLeadingZeros(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && s[i] == '\0')
        ++i;
    return std::string(s.substr(i));
}

// What the framing must yield for the whole stream, however it was split:
// every 0x08 ends a message; a message loses its leading 0x00 bytes and is cut
// at its next 0x00; empty ones vanish. The unfinished tail stays, without
// its leading 0x00 bytes.
void Model(std::string_view stream, std::vector<std::string>& lines, std::string& rest)
{
    size_t start = 0;
    for (size_t end; (end = stream.find(kMessageEnd, start)) != std::string_view::npos; start = end + 1) {
        std::string line = StripLeadingZeros(stream.substr(start, end - start));
        line = line.substr(0, line.find('\0'));
        if (!line.empty())
            lines.push_back(line);
    }
    rest = StripLeadingZeros(stream.substr(start));
}

} // namespace

std::string FuzzFraming(const uint8_t* data, size_t size)
{
    if (size < 1)
        return {};
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    // Read sizes from a small generator seeded by the first byte: single
    // bytes, short reads and whole bursts all occur.
    uint32_t state = data[0] * 2654435761u + 1;
    FramingProbe probe;
    for (size_t pos = 0; pos < stream.size();) {
        state = state * 1103515245u + 12345u;
        size_t n = 1 + (state >> 16) % (((state >> 8) & 3) == 0 ? 4096 : 17);
        n = std::min(n, stream.size() - pos);
        probe.Feed(stream.substr(pos, n));
        pos += n;
    }

    std::vector<std::string> lines;
    std::string rest;
    Model(stream, lines, rest);
    if (probe.lines != lines)
        return "lines differ from the model (" + std::to_string(probe.lines.size()) + " taken, " +
               std::to_string(lines.size()) + " expected)";
    if (probe.record.RecvBuffer != rest)
        return "unfinished rest differs from the model";

    // The log form of a line never grows, and any text goes through it.
    std::string hidden = HidePassHash(stream);
    if (hidden.size() > stream.size())
        return "HidePassHash made the text longer";
    return {};
}
