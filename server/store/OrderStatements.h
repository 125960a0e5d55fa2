// Statements and row reading shared by the order operations (internal to the store).
#pragma once

#include <string>
#include <vector>

#include "store/DbConnection.h"
#include "store/Order.h"

namespace OrderSql {
extern const Statement SelectFree;
extern const Statement SelectById;
extern const Statement SelectByClient;
extern const Statement InsertLog;
// The return update: state, accept time, acceptor, status and both commissions by id.
extern const Statement ReturnUpdate;
} // namespace OrderSql

// Loads the one order with this id; false when not exactly one row comes back.
bool LoadOrder(TDbConnection& db, int orderId, Order& out);

// "SQLQuery: %s" with the statement and its values.
void LogStatement(const Statement& st, const std::vector<std::string>& values);
