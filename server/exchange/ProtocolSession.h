// What the protocol knows of one connection, kept by the exchange beside the
// transport's ClientSession and keyed by its serial, so that it dies with the
// connection and never reaches the next one on the same socket number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/OrderStore.h"

enum { UpdateKind = 0, OfferKind = 1 };

struct DeliveredEntry {
    int OrderId;
    int Kind;
    int64_t WriteTime;
};

// A replay of command 10 under way: the window its orders are read in (seconds,
// both included) and where the reading stands.
struct OrderReplay {
    bool active = false;
    int64_t from = 0, to = 0;
    ClientOrdersCursor cursor;
    int pageRows = 0; // rows of the next page: fewer while pages are slow to read
};

struct ProtocolSession {
    int Socket = 0;
    // Set and cleared through TVeltoServer::SetLoggedIn only (it keeps the count).
    bool LoggedIn = false;
    std::string RndStr;
    int ClientId = -1;
    std::vector<DeliveredEntry> DeliveredOrders;
    int OrderNotifyMode = -1;
    int64_t NotifyBeginTime = 0;
    int64_t NotifyEndTime = 0;
    OrderReplay Replay;
};
