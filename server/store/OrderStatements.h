// Statements and row reading shared by the order operations (internal to the store).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/DbConnection.h"
#include "store/Order.h"
#include "store/OrderStore.h"

namespace OrderSql {
extern const Statement SelectFree;
extern const Statement SelectById;
extern const Statement SelectClientPage;
// The return update: state, accept time, acceptor, status and both commissions by id.
extern const Statement ReturnUpdate;
} // namespace OrderSql

// One history row of an order (its id aside).
struct HistoryRow {
    std::int64_t time;
    int statusId, clientId, orderState;
    float service, publisher;
};

// An update of one order by its id (`update`, ending in WHERE "id" = ...) and
// its history row, in one transaction and one round trip: the history row is
// inserted only when the order exists, so an update that finds no row stores
// nothing. Logs "SQLQuery: %s" for both statements first. One attempt.
OrderChange StoreOrderChange(TDbConnection& db, const Statement& update, const std::vector<std::string>& values,
                             int orderId, const HistoryRow& h, FailureLog log);

// As StoreOrderChange, for an update that returns columns (RETURNING): it is
// answered before the history row and the COMMIT leave, so that what it
// returned (in `returned`) is known however the COMMIT ends. One more round trip.
OrderChange StoreOrderChangeReturning(TDbConnection& db, const Statement& update,
                                      const std::vector<std::string>& values, int orderId, const HistoryRow& h,
                                      FailureLog log, DbResult& returned);

// Changes whose COMMIT got no answer: each is remembered (TDbConnection::AddRepair)
// so that the next connect puts it back if the database holds it after all.
// `time` dates the history row of the repair.
// A publication that was committed is closed and withdrawn.
void RepairPublication(TDbConnection& db, const Order& published);
// An acceptance that was committed is undone: the order is free again and the
// commissions of its history row are reversed.
void RepairAcceptance(TDbConnection& db, const Order& accepted);
// A return update (recall, refusal, forced return) from `before` to `after`
// with history row h is undone, with the reversed history row.
void RepairReturn(TDbConnection& db, const Order& before, const Order& after, const HistoryRow& h, std::int64_t time);
// A forced return from `before` to `after`, which also cleared the vehicle,
// is undone with the vehicle as it was.
void RepairForceReturn(TDbConnection& db, const Order& before, const Order& after, const HistoryRow& h,
                       std::int64_t time);
// A price and status change is undone. `was` and `now` hold the order's
// price, status and state before and after it, as the database wrote them
// ("" for none); the history row dated `time` names the status and state put back.
struct PriceStatusColumns {
    std::string price, statusId, orderState;
};
void RepairPriceStatus(TDbConnection& db, int orderId, const PriceStatusColumns& was, const PriceStatusColumns& now,
                       std::int64_t time);
// Vehicle details from `before` to `after` (history row h) are undone.
void RepairCarInfo(TDbConnection& db, const Order& before, const Order& after, const HistoryRow& h, std::int64_t time);

// Loads the one order with this id; false when not exactly one row comes back.
bool LoadOrder(TDbConnection& db, int orderId, Order& out);

// "SQLQuery: %s" with the statement and its values.
void LogStatement(const Statement& st, const std::vector<std::string>& values);
