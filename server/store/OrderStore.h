// Every statement the server runs on orders and their history: id
// allocation, storing a publication, the selects, acceptance, the updates of
// the order commands and the bulk closing of old orders. An order change and
// its history row are stored in one transaction, so a failure stores nothing.
#pragma once

#include <climits>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "store/Order.h"
#include "store/StoreResults.h"

class TDbConnection;
struct ReferenceData;

// The fixed conditions orders are selected by.
enum class OrderFilter {
    Free, // OrderState = 0
    ById, // id = value
};

// Largest id plus 1 (1 for an empty table); 0 when the database cannot be reached.
int NextOrderId(TDbConnection& db);

// NextOrderId, and with checkUniKey whether the order's publisher already has
// an order with its non-zero UniKey, in one round trip (FindOrderByUniKey asks
// only the second; it runs through this too).
struct NewOrderId {
    int id = 0; // 0 when the database cannot be reached
    bool duplicate = false;
};
NewOrderId NextOrderIdFor(TDbConnection& db, const Order& order, bool checkUniKey);

// True when another order of the same publisher carries the same non-zero UniKey.
bool FindOrderByUniKey(TDbConnection& db, const Order& order);

// Whether InsertOrder looks for a duplicate UniKey itself, or the caller
// already did (NextOrderIdFor).
enum class UniKeyCheck { Run, Clear, Duplicate };

// Stores a new order with its history row; then reloads relations (throttled).
// NotStored: duplicate UniKey, id 0 or less, database failure.
StoreResult InsertOrder(TDbConnection& db, ReferenceData& ref, const Order& order, std::time_t now,
                        UniKeyCheck check = UniKeyCheck::Run);

// A publication in one round trip where InsertOrder takes two: order.id is
// the id the caller expects (the last stored plus 1; 0 when unknown). The
// order row and its history row are stored with it when it is the largest id
// plus 1 and the publisher has no order with the same non-zero UniKey; an
// expectation overtaken by another writer is corrected and tried again.
// Stored: order.id is its id. Otherwise nothing is stored and order.id is
// the largest id plus 1 (0 when the database never answered; the expected id
// when the COMMIT's answer was lost and a repair is booked).
// Then reloads relations (throttled), as InsertOrder does.
PublishResult PublishNewOrder(TDbConnection& db, ReferenceData& ref, Order& order, std::time_t now);

// One try of the same publication sent ahead (TDbConnection::SendTransaction),
// without the reload of relations. `done` gets what the try came to: after
// Moved or Failed PublishNewOrder may store it; Uncertain has its repair
// booked. `known` is the largest id plus 1 as the answer told it (0 without
// one). False when it could not be sent; nothing was.
using PublicationDone = std::function<void(PublishTry result, int known)>;
bool SendPublication(TDbConnection& db, const Order& order, PublicationDone done);

// What a select of orders found. Empty and not `read` when every attempt
// failed, which tells a failure from no rows.
struct OrderRows {
    std::vector<Order> orders;
    bool read = false;
};

// Orders matching the condition, in ascending id.
OrderRows SelectOrders(TDbConnection& db, OrderFilter filter, int value = 0);

// Where a walk over a client's orders stands: after the row last read, in
// ("WriteTime", "id") order. A new cursor starts at the walk's lower bound.
struct ClientOrdersCursor {
    std::string writeTime; // the last row's WriteTime as the database wrote it ("": not started)
    int id = INT32_MIN;
    bool finished = false; // the last page was the last
};

// The next page of at most `limit` orders that the client published or took
// (an order it took back from itself once), written from `from` to `to`
// seconds (both included; INT64_MIN, INT64_MAX: unbounded), in ("WriteTime",
// "id") order, which is the order of ids as long as the clock never went
// back. Orders without a WriteTime are never found. Moves the cursor on.
OrderRows SelectClientOrders(TDbConnection& db, int clientId, std::int64_t from, std::int64_t to,
                             ClientOrdersCursor& cursor, int limit);

// Stores an acceptance already made in memory (state, accept time, acceptor,
// commissions) with its history row.
StoreResult AcceptOrderDB(TDbConnection& db, const Order& order);

// One try of the same acceptance sent ahead. `done` gets what the try came to
// (Uncertain with its repair booked; Failed may succeed with AcceptOrderDB).
// False when it could not be sent; nothing was.
using AcceptanceDone = std::function<void(OrderChange)>;
bool SendAcceptance(TDbConnection& db, const Order& order, AcceptanceDone done);

// The publisher takes its free order back: OutOfExchange, or NotFound,
// NotAllowed, Closed, BadState, WriteFailed. `result` holds the loaded order
// (changed on success) unless it was NotFound.
ReturnResult RecallOrderDB(TDbConnection& db, const ReferenceData& ref, int orderId, int clientId, std::time_t now,
                           Order& result);

// The publisher's customer refused: OutOfExchange when it was free, Done when
// taken; NotFound, NotAllowed, Closed, WriteFailed.
ReturnResult RefuseOrderDB(TDbConnection& db, const ReferenceData& ref, int orderId, int clientId, Order& result);

// The acceptor gives a taken order back and pays the forfeits of the
// publisher's tariff: Done, or NotFound, NotTaken, NotAllowed, Closed,
// BadState, WriteFailed.
ReturnResult ForceReturnOrderDB(TDbConnection& db, const ReferenceData& ref, int orderId, int clientId, std::time_t now,
                                Order& result);

// Price (negative: unchanged), status (negative: unchanged), state (4:
// unchanged). Free or NotFree when stored; Closed when the order is closed
// (the change is stored all the same); NotFound, NothingToChange, WriteFailed.
PriceResult SetPriceStatusDB(TDbConnection& db, int orderId, float price, int statusId, int orderState, std::time_t now,
                             Order& result);

// Vehicle details from the acceptor.
CarInfoResult SetCarInfoDB(TDbConnection& db, int orderId, int clientId, const std::string& description,
                           const std::string& govNumber, int callNumber, std::int64_t givenTime, int toCarMin,
                           std::time_t now, Order& result);

// Keeps the repairs of changes whose COMMIT went unanswered in this file as
// well (TDbConnection::KeepRepairsIn), so that they are made at the next
// start if the server stops first.
void KeepOrderRepairsIn(TDbConnection& db, const std::string& path);

// Pacing of CloseExpiredOrders between calls.
struct ExpiryPacer {
    std::time_t lastRun = 0; // second of the last call that did anything
    bool more = false;       // the last run closed its most: run again at once
    // Rows one run closes at most, so that a backlog never holds the loop.
    static constexpr int kMostPerRun = 200;
};

// Closes (StatusId 100) every order older than dbExpiredTime seconds that is
// done with: taken long enough ago, never taken, or booked for a time long
// past, at most ExpiryPacer::kMostPerRun of them per run. Runs at most once
// per second (at once again after a run that closed its most); skipped while
// the database is not connected (the loop's housekeeping reconnects, see
// StepReconnect). A failed run reconnects once, unless the database is down.
ExpiryRun CloseExpiredOrders(TDbConnection& db, ExpiryPacer& pacer, int dbExpiredTime, std::time_t now);
