// The server's look at the schema when it starts: it runs on whatever it
// finds, and says so when updates are pending.
#pragma once

class TDbConnection;

// Logs "DB: schema version %d, %d updates pending: run velto-dbupdate" at
// level 0 when the database is behind this program's updates. The version,
// or -1 when it could not be read (nothing logged then).
int LogSchemaState(TDbConnection& db);
