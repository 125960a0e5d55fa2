// One session per open client connection, held by value in SessionMap under
// its socket number. The transport fills Socket, Serial, ConnectTime and
// PeerAddress and uses the push queue, the deadline and the fields marked as
// its own. What the protocol knows of the connection it keeps itself, by Serial.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/OutputQueue.h"
#include "net/PushQueue.h"

struct ClientSession {
    int Socket = 0;
    // Unique per connection of the process: a socket number is reused, this
    // never is, so work queued for a closed connection never reaches the next.
    uint64_t Serial = 0;
    int64_t ConnectTime = 0;
    std::string PeerAddress;
    // The transport's own: replies and pushes queued for the next send (each
    // ended by 0x08), received lines not handled yet (each ended by 0x08, the
    // first CommandTaken bytes handled), and the connection's state.
    OutputQueue QueuedOutput;
    std::string CommandText;
    size_t CommandTaken = 0;
    bool OnOutputList = false;
    bool OnCommandList = false;
    bool OnPushList = false;
    bool ReadPaused = false;
    bool ShutdownQueued = false;
    bool OverOutputLimit = false;

    // Pushes not yet handed on for sending. Only TVeltoTransport::DeferPush
    // adds to them, so the transport always knows which sessions have some.
    const PushQueue& Pushes() const { return pushes_; }
    std::string PendingPushText(size_t max = std::string::npos) const { return pushes_.PendingText(max); }
    void AppendPendingPushText(std::string& out, size_t max) const { pushes_.AppendPendingText(out, max); }
    size_t PendingPushBytes() const { return pushes_.PendingBytes(); }
    bool HasCommands() const { return CommandTaken < CommandText.size(); }
    // Seconds of the transport's clock after which OnDeadline is called (0:
    // none); set through TVeltoTransport::SetDeadline.
    int64_t Deadline() const { return deadline_; }

private:
    friend class TVeltoTransport;
    PushQueue pushes_;
    int64_t deadline_ = 0;
};
