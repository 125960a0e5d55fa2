// One session per open client connection, held by value in SessionMap under
// its socket number. The transport fills Socket, ConnectTime and PeerAddress
// and uses LoggedIn and DeferredPushText; the rest belongs to the protocol.
#pragma once

#include <cstdint>
#include <string>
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
    // Push lines, each ended by 0x08; one leaves per loop pass.
    std::string DeferredPushText;
    std::vector<DeliveredEntry> DeliveredOrders;
    int OrderNotifyMode = -1;
    int64_t NotifyBeginTime = 0;
    int64_t NotifyEndTime = 0;
};
