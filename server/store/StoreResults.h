// What the store's operations come to: one named type per family of
// operations. Where a code reaches a log line or a peer, the enumerator holds
// the number that line or peer knows (static_cast<int> gives it); the others
// hold no number at all, so that no two meanings can meet in one value.
// exchange/Outcome.cpp turns them into reply texts and OperationStatus.
#pragma once

// InsertOrder and AcceptOrderDB.
enum class StoreResult : int {
    Stored = 1,
    NotStored = -1, // duplicate UniKey, no id, a database failure: nothing stored
};

// PublishNewOrder.
enum class PublishResult : int {
    Stored = 1,     // order.id is its id
    Duplicate = -1, // the publisher has an order with the same non-zero UniKey
    NotStored = -2, // nothing stored (or its COMMIT went unanswered and a repair is booked)
};

// What one try of a publication came to (the waiting way and SendPublication).
enum class PublishTry {
    Stored,
    Moved,     // the expected id was overtaken by another writer: nothing stored
    Duplicate, // same non-zero UniKey: nothing stored
    Failed,    // nothing stored; another connection may succeed
    Refused,   // nothing stored; another try would fail the same way
    Uncertain, // COMMIT left, no answer came: a repair is booked (never try again)
};

// What one try of a change to an order came to.
enum class OrderChange {
    Stored,    // the update and its history row are committed
    NoRow,     // no order with the id: nothing stored
    Refused,   // the history row failed, or the update will fail again: nothing stored
    Failed,    // nothing stored; another attempt may succeed
    Uncertain, // COMMIT left, no answer came: a repair is due (never try again)
};

// RecallOrderDB, RefuseOrderDB and ForceReturnOrderDB (negative: refused).
enum class ReturnResult : int {
    OutOfExchange = 2, // done; the order left the exchange (or is still free)
    Done = 1,
    NotFound = -1,
    NotTaken = -2, // not taken by anybody (forced return only)
    NotAllowed = -3,
    Closed = -4,
    BadState = -5,
    WriteFailed = -6,
};

// SetPriceStatusDB.
enum class PriceResult : int {
    Free = 2, // stored; the order is free
    NotFree = 0,
    NotFound = -1,
    NothingToChange = -2,
    WriteFailed = -3,
    Closed = -4, // the change is stored all the same
};

// SetCarInfoDB.
enum class CarInfoResult : int {
    Stored = 0,
    NotFound = -1, // no such order, or never accepted
    NotAcceptor = -2,
    Closed = -3,
    NotTaken = -4,
    WriteFailed = -6,
};

// CloseExpiredOrders.
enum class ExpiryRun : int {
    Ran = 1,     // rows closed, or none to close
    Skipped = 0, // paced, or a reconnect still under way
    Failed = -1,
};

// WriteConnectedTable and UpdateConnectedRows.
enum class TableWrite : int {
    Done = 0,
    Failed = -1, // the table keeps its previous rows
};

// LoadRelations.
enum class RelationsLoad : int {
    Done = 0,    // read, or not due yet
    Failed = -1, // the select failed (relations kept) or found no rows (relations cleared)
};
