// Statements and row reading shared by the order operations (internal to the store).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/DbConnection.h"
#include "store/Order.h"

namespace OrderSql {
extern const Statement SelectFree;
extern const Statement SelectById;
extern const Statement SelectByClient;
// The return update: state, accept time, acceptor, status and both commissions by id.
extern const Statement ReturnUpdate;
} // namespace OrderSql

// One history row of an order (its id aside).
struct HistoryRow {
    std::int64_t time;
    int statusId, clientId, orderState;
    float service, publisher;
};

enum class OrderChange {
    Stored,  // the update and its history row are committed
    NoRow,   // no order with the id: nothing stored
    Refused, // the history row failed, or the update will fail again: nothing stored
    Failed,  // nothing stored; another attempt may succeed
};

// An update of one order by its id (`update`, ending in WHERE "id" = ...) and
// its history row, in one transaction and one round trip: the history row is
// inserted only when the order exists, so an update that finds no row stores
// nothing. Logs "SQLQuery: %s" for both statements first. One attempt.
OrderChange StoreOrderChange(TDbConnection& db, const Statement& update, const std::vector<std::string>& values,
                             int orderId, const HistoryRow& h, FailureLog log);

// Loads the one order with this id; false when not exactly one row comes back.
bool LoadOrder(TDbConnection& db, int orderId, Order& out);

// "SQLQuery: %s" with the statement and its values.
void LogStatement(const Statement& st, const std::vector<std::string>& values);
