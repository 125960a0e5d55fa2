// Bringing a database to the newest schema: each pending update once, in
// order, recorded in "velto_db_version" (see schema/updates). Runs on a plain
// libpq connection of its own, never on the server's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "dbupdate/SchemaUpdates.h"

// One line per step of a run, for the operator.
using UpdateLog = std::function<void(const std::string&)>;

// The database's version; -1 when it cannot be read (why in `error`).
int ReadDatabaseVersion(PGconn* conn, std::string& error);

// The updates above `version`, in order.
std::vector<SchemaUpdate> PendingUpdates(const std::vector<SchemaUpdate>& updates, int version);

struct UpdateRun {
    bool ok = false;
    int before = -1, after = -1; // versions (-1 unknown)
    int applied = 0;
    std::string error;
};

// Applies every pending update, each in its own transaction (a concurrent
// one a statement at a time, its version row in a transaction after it),
// stopping at the first failure: what it had not recorded runs again,
// whole, next time. One run at a time per database (an advisory lock).
UpdateRun ApplyUpdates(PGconn* conn, const std::vector<SchemaUpdate>& updates, const std::string& productVersion,
                       const UpdateLog& log);
