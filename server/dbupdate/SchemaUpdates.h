// The numbered schema updates and how their files are read. Update N brings
// the database to version N; version 1 is the first shipped schema.
#pragma once

#include <string>
#include <vector>

struct SchemaUpdate {
    int version;
    std::string file; // "0002-short-name.sql"
    std::string sql;
};

// The files of schema/updates as this program was built with, in version order.
const std::vector<SchemaUpdate>& BuiltInUpdates();
// The newest version those bring a database to (1 without any).
int LatestSchemaVersion(const std::vector<SchemaUpdate>& updates);

// A file whose first line says so runs outside a transaction, a statement at a time.
bool IsConcurrentUpdate(const SchemaUpdate& update);
// The statements of a file: each ends with a ';' at the end of a line. Lines
// of comments alone and blank lines between statements are dropped.
std::vector<std::string> SplitStatements(const std::string& sql);
// The names of the indexes a file builds concurrently ("CREATE ... INDEX
// CONCURRENTLY IF NOT EXISTS "name""), whose invalid leftovers are dropped
// before the file runs again.
std::vector<std::string> ConcurrentIndexNames(const std::string& sql);

// The database's version: the largest all-digit "DBVersion".
inline constexpr const char* kSchemaVersionSql =
    R"(SELECT coalesce(max("DBVersion"::integer), 0) FROM "velto_db_version" WHERE "DBVersion" ~ '^[0-9]{1,9}$')";
// The row an update leaves: $1 version, $2 product version, $3 file name.
inline constexpr const char* kVersionRowSql =
    R"(INSERT INTO "velto_db_version" ("LastUpdate", "DBVersion", "ProductVersion", "Fix", "ProgramName") )"
    R"(VALUES (now() AT TIME ZONE 'UTC', $1, $2, '0', $3))";
