#include "dbupdate/DbUpdate.h"

#include <memory>

namespace {
// Any key will do as long as no other program of ours takes the same one.
constexpr const char* kLockKey = "74100002";

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string ErrorText(PGconn* conn)
{
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool Succeeded(const Result& r)
{
    const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// A statement without values; false with the error in `error`.
bool Run(PGconn* conn, const std::string& sql, std::string& error)
{
    Result r(PQexec(conn, sql.c_str()));
    if (Succeeded(r))
        return true;
    error = ErrorText(conn);
    return false;
}

Result RunWith(PGconn* conn, const char* sql, const std::vector<std::string>& values)
{
    std::vector<const char*> params;
    for (const std::string& v : values)
        params.push_back(v.c_str());
    return Result(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr,
                               0));
}

bool WriteVersionRow(PGconn* conn, const SchemaUpdate& u, const std::string& product, std::string& error)
{
    Result r = RunWith(conn, kVersionRowSql, {std::to_string(u.version), product, u.file});
    if (Succeeded(r))
        return true;
    error = ErrorText(conn);
    return false;
}

// COMMIT of a transaction that failed answers ROLLBACK: only "COMMIT" counts.
bool Commit(PGconn* conn, std::string& error)
{
    Result r(PQexec(conn, "COMMIT"));
    if (Succeeded(r) && std::string(PQcmdStatus(r.get())) == "COMMIT")
        return true;
    error = Succeeded(r) ? "the transaction was rolled back" : ErrorText(conn);
    return false;
}

bool ApplyInTransaction(PGconn* conn, const SchemaUpdate& u, const std::string& product, std::string& error)
{
    if (!Run(conn, "BEGIN", error))
        return false;
    if (Run(conn, u.sql, error) && WriteVersionRow(conn, u, product, error) && Commit(conn, error))
        return true;
    std::string ignored;
    Run(conn, "ROLLBACK", ignored);
    return false;
}

// An index whose concurrent build was interrupted stays behind, invalid, and
// IF NOT EXISTS would keep it so: it is dropped before the file runs again.
bool DropInvalidIndexes(PGconn* conn, const SchemaUpdate& u, const UpdateLog& log, std::string& error)
{
    for (const std::string& name : ConcurrentIndexNames(u.sql)) {
        Result found = RunWith(conn,
                               "SELECT 1 FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                               "WHERE c.relname = $1 AND c.relnamespace = current_schema()::regnamespace "
                               "AND NOT i.indisvalid",
                               {name});
        if (!Succeeded(found)) {
            error = ErrorText(conn);
            return false;
        }
        if (PQntuples(found.get()) == 0)
            continue;
        std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeIdentifier(conn, name.c_str(), name.size()),
                                                           &PQfreemem);
        if (!quoted) {
            error = ErrorText(conn);
            return false;
        }
        log("DB: dropping the invalid index " + name + " an interrupted update left");
        if (!Run(conn, std::string("DROP INDEX CONCURRENTLY IF EXISTS ") + quoted.get(), error))
            return false;
    }
    return true;
}

bool ApplyConcurrently(PGconn* conn, const SchemaUpdate& u, const std::string& product, const UpdateLog& log,
                       std::string& error)
{
    if (!DropInvalidIndexes(conn, u, log, error))
        return false;
    for (const std::string& statement : SplitStatements(u.sql))
        if (!Run(conn, statement, error))
            return false;
    if (!Run(conn, "BEGIN", error))
        return false;
    if (WriteVersionRow(conn, u, product, error) && Commit(conn, error))
        return true;
    std::string ignored;
    Run(conn, "ROLLBACK", ignored);
    return false;
}
} // namespace

int ReadDatabaseVersion(PGconn* conn, std::string& error)
{
    Result r(PQexec(conn, kSchemaVersionSql));
    if (!Succeeded(r) || PQntuples(r.get()) != 1) {
        error = ErrorText(conn);
        return -1;
    }
    return std::atoi(PQgetvalue(r.get(), 0, 0));
}

std::vector<SchemaUpdate> PendingUpdates(const std::vector<SchemaUpdate>& updates, int version)
{
    std::vector<SchemaUpdate> pending;
    for (const SchemaUpdate& u : updates)
        if (u.version > version)
            pending.push_back(u);
    return pending;
}

UpdateRun ApplyUpdates(PGconn* conn, const std::vector<SchemaUpdate>& updates, const std::string& productVersion,
                       const UpdateLog& log)
{
    UpdateRun run;
    Result locked = RunWith(conn, "SELECT pg_try_advisory_lock($1::bigint)", {kLockKey});
    if (!Succeeded(locked)) {
        run.error = ErrorText(conn);
        return run;
    }
    if (std::string(PQgetvalue(locked.get(), 0, 0)) != "t") {
        run.error = "another run of velto-dbupdate holds the database";
        return run;
    }
    run.before = run.after = ReadDatabaseVersion(conn, run.error);
    if (run.before >= 0) {
        run.ok = true;
        for (const SchemaUpdate& u : PendingUpdates(updates, run.before)) {
            log("DB: applying " + u.file);
            const bool done = IsConcurrentUpdate(u) ? ApplyConcurrently(conn, u, productVersion, log, run.error)
                                                    : ApplyInTransaction(conn, u, productVersion, run.error);
            if (!done) {
                log("DB: " + u.file + " failed: " + run.error);
                run.ok = false;
                break;
            }
            run.after = u.version;
            ++run.applied;
            log("DB: " + u.file + " applied: schema version " + std::to_string(u.version));
        }
    }
    std::string ignored;
    Run(conn, std::string("SELECT pg_advisory_unlock(") + kLockKey + ")", ignored);
    return run;
}
