// One session per open client connection, held by value in SessionMap under
// its socket number. The transport fills Socket, ConnectTime and PeerAddress
// and uses LoggedIn and DeferredPushText; the rest belongs to the protocol.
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
    // Bytes of DeferredPushText that have left.
    size_t SentBytes() const
    {
        return DeferredPushSent < DeferredPushText.size() ? DeferredPushSent : DeferredPushText.size();
    }
};
