// The table of live connections the console shows (velto_connected),
// rewritten whole whenever a connection is accepted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/ReferenceData.h"

class TDbConnection;

// One open connection as the table lists it.
struct ConnectionRow {
    int ClientId = -1;            // -1 while not logged in
    std::int64_t ConnectTime = 0; // seconds since 1970 UTC
    int SocketId = 0;
    std::string FromAddr; // dotted IPv4 address
};

// Replaces the rows with one per connection (give them in ascending socket
// order); a client unknown to `clients` is named "<not found>". Failed at
// the first failure (the table then keeps its previous rows).
TableWrite WriteConnectedTable(TDbConnection& db, const ClientDbMap& clients, const std::vector<ConnectionRow>& rows);
// Changes only some rows: deletes the rows of `sockets`, then inserts `rows`
// (the new rows of those sockets that still have a connection), in one
// transaction. Failed: the table keeps its previous rows.
TableWrite UpdateConnectedRows(TDbConnection& db, const ClientDbMap& clients, const std::vector<int>& sockets,
                               const std::vector<ConnectionRow>& rows);
