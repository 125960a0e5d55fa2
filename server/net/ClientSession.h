// One session per open client connection, held by value in SessionMap under
// its socket number. The transport fills Socket, Serial, ConnectTime and
// PeerAddress and uses LoggedIn, DeferredPushText and the fields marked as its
// own; the rest belongs to the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum { UpdateKind = 0, OfferKind = 1 };

struct DeliveredEntry {
    int OrderId;
    int Kind;
    int64_t WriteTime;
};

struct ClientSession {
    int Socket = 0;
    // Unique per connection of the process: a socket number is reused, this
    // never is, so work queued for a closed connection never reaches the next.
    uint64_t Serial = 0;
    std::string RndStr;
    int ClientId = -1;
    int64_t ConnectTime = 0;
    std::string PeerAddress;
    bool LoggedIn = false;
    // Push lines, each ended by 0x08; they leave in order, a bounded amount per
    // loop pass. The first DeferredPushSent bytes have left already: they are
    // dropped in bulk, so a long queue is not moved at every pass.
    std::string DeferredPushText;
    size_t DeferredPushSent = 0;
    // While pushes are held back (TVeltoTransport::SetPushHold): when the
    // oldest of them was deferred (steady milliseconds, -1 none), and how many
    // pending bytes were deferred before this pass's commands, which a reply
    // of this pass must not overtake.
    int64_t PushHeldSinceMs = -1;
    size_t PushReadyBytes = 0;
    // The transport's own: replies and pushes queued for the next send (each
    // ended by 0x08), received lines not handled yet (each ended by 0x08, the
    // first CommandTaken bytes handled), and the connection's state.
    std::string QueuedOutput;
    std::string CommandText;
    size_t CommandTaken = 0;
    bool OnOutputList = false;
    bool OnCommandList = false;
    bool ReadPaused = false;
    bool ShutdownQueued = false;
    bool OverOutputLimit = false;

    std::vector<DeliveredEntry> DeliveredOrders;
    int OrderNotifyMode = -1;
    int64_t NotifyBeginTime = 0;
    int64_t NotifyEndTime = 0;

    // The pushes not sent yet.
    const char* PendingPushText() const { return DeferredPushText.c_str() + SentBytes(); }
    // The first `max` bytes of them, for a log line.
    std::string_view PendingPushHead(size_t max) const
    {
        return std::string_view(DeferredPushText).substr(SentBytes(), max);
    }
    // Pushes not yet handed on for sending.
    size_t PendingPushBytes() const { return DeferredPushText.size() - SentBytes(); }
    bool HasCommands() const { return CommandTaken < CommandText.size(); }
    // Bytes of DeferredPushText that have left.
    size_t SentBytes() const
    {
        return DeferredPushSent < DeferredPushText.size() ? DeferredPushSent : DeferredPushText.size();
    }
};
