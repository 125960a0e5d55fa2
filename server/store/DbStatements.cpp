// One statement at a time: prepared once per connection, every value bound
// as text, its status judged, a failure logged; and the transaction helper,
// whose BEGIN leaves with the body's first statement.
#include "log/LogPrivacy.h"
#include "store/PersonalColumns.h"
#include "store/DbConnection.h"

#include <cctype>
#include <string_view>

#include <libpq-fe.h>

#include "log/Log.h"
#include "metrics/Metrics.h"
#include "store/DbText.h"

namespace {
constexpr const char* kNoConnection = "no connection to the database";
constexpr const char* kNoAnswer = "no answer from the database in time";
} // namespace

PgResult TDbConnection::NextResult(Clock::time_point deadline)
{
    PgResult last;
    while (conn_) {
        if (!AwaitResult(conn_, deadline)) {
            Abandon("a statement");
            return nullptr;
        }
        pg_result* r = PQgetResult(conn_);
        if (!r)
            return last;
        last.reset(r);
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC)
            return last;
        if (PQstatus(conn_) == CONNECTION_BAD) {
            // The session ended (a server shut down, a primary lost) before
            // the statement answered: whatever the last message said, its
            // outcome is unknown, as if no answer had come. A COMMIT may have
            // taken effect, on a standby too.
            if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
                return PgResult();
            return last;
        }
    }
    return last;
}

DbResult TDbConnection::Judge(PgResult owned, Accept accept, FailureLog log, const char* sql)
{
    pg_result* res = owned.get();
    int status = res ? static_cast<int>(PQresultStatus(res)) : static_cast<int>(PGRES_FATAL_ERROR);
    bool ok = res && Accepted(status, accept);
    if (ok)
        groupCommit_.NoteCommand(PQcmdStatus(res));
    std::string error;
    std::string sqlState;
    if (!ok) {
        error = conn_ ? TrimmedError(PQerrorMessage(conn_)) : down_ ? kNoAnswer : kNoConnection;
        if (res) {
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            if (state)
                sqlState = state;
            // A result that carries its own message says more than the connection's last one.
            std::string own = TrimmedError(PQresultErrorMessage(res));
            if (!own.empty())
                error = own;
        }
        if (ServerTimedOut(sqlState))
            abandonPending_ = true;
        LogFailure(status, error, log, sql);
    }
    return DbResult(std::move(owned), status, ok, std::move(error), std::move(sqlState));
}

void TDbConnection::LogFailure(int status, const std::string& error, FailureLog log, const char* sql)
{
    if (log == FailureLog::Standard)
        LogMessage(0, 0, true, "SQLQuery result Error=%d, ErrorString=%s", status, error.c_str());
    else if (log == FailureLog::WithStatement)
        LogMessage(0, 0, true, "    SQLQuery '%s' result Error=%d, ErrorString=%s", sql, status, error.c_str());
}

bool TDbConnection::Ready(const Statement& st, const std::vector<std::string>& values, Accept accept, FailureLog log,
                          DbResult* failure)
{
    if (!conn_) {
        *failure = Judge(nullptr, accept, log, st.sql);
        return false;
    }
    // libpq reads a text value up to its first zero byte, so such a value
    // would be stored cut short. PostgreSQL cannot hold the byte at all:
    // refuse the statement as the data error it is (never worth a retry).
    if (HasZeroByte(values)) {
        std::string error = "invalid byte sequence for encoding \"UTF8\": 0x00";
        LogFailure(PGRES_FATAL_ERROR, error, log, st.sql);
        *failure = DbResult(nullptr, PGRES_FATAL_ERROR, false, std::move(error), "22021");
        return false;
    }
    if (!prepared_.count(st.name)) {
        PgResult res;
        if (PQsendPrepare(conn_, st.name, st.sql, 0, nullptr) == 1)
            res = NextResult(waits_.Deadline());
        DbResult prep = Judge(std::move(res), Accept::CommandOnly, log, st.sql);
        if (!prep.ok()) {
            *failure = std::move(prep);
            return false;
        }
        prepared_.insert(st.name);
    }
    return true;
}

DbResult TDbConnection::Exec(const Statement& st, const std::vector<std::string>& values, Accept accept, FailureLog log)
{
    CollectFirst();
    DbResult failure;
    if (!Ready(st, values, accept, log, &failure)) {
        Settle();
        return failure;
    }
    if (tx_ == Tx::BeginPending)
        return std::move(Pipelined({DbStep{st, values, accept, log}}, false).front());
    std::vector<const char*> params = ParamPointers(values);
    PgResult res;
    const metrics::DbTimer trip;
    if (PQsendQueryPrepared(conn_, st.name, static_cast<int>(params.size()), params.data(), nullptr, nullptr, 0) == 1)
        res = NextResult(waits_.Deadline());
    DbResult r = Judge(std::move(res), accept, log, st.sql);
    Settle();
    return r;
}

DbResult TDbConnection::Simple(const char* sql)
{
    if (!conn_)
        return Judge(nullptr, Accept::CommandOnly, FailureLog::Standard, sql);
    PgResult res;
    const metrics::DbTimer trip;
    if (PQsendQuery(conn_, sql) == 1)
        res = NextResult(waits_.Deadline());
    DbResult r = Judge(std::move(res), Accept::CommandOnly, FailureLog::Standard, sql);
    Settle();
    return r;
}

bool TDbConnection::Transaction(const std::function<bool()>& body)
{
    CollectFirst();
    uncertain_ = false;
    if (!conn_)
        return Simple("BEGIN").ok(); // logs the missing connection as a failed BEGIN
    tx_ = Tx::BeginPending;
    committed_ = false;
    const bool ok = body();
    const Tx state = tx_;
    tx_ = Tx::None;
    if (state == Tx::BeginPending) // no statement ran, so nothing began
        return ok;
    if (state == Tx::Ended)
        return ok && committed_;
    if (!ok) {
        // A broken connection rolls back by itself; only a live one needs telling.
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
            DbResult r = Simple("ROLLBACK");
        }
        return false;
    }
    const bool had = conn_ != nullptr;
    const bool done = Simple("COMMIT").ok();
    if (!done && had && !conn_)
        uncertain_ = true;
    return done;
}

std::string TDbConnection::Describe(const Statement& st, const std::vector<std::string>& values)
{
    std::string out;
    std::string_view sql = st.sql;
    // A customer's phone or address stays out of the log unless it may be there.
    const std::vector<bool> hidden = LogPersonalData() ? std::vector<bool>() : PersonalParameters(sql, values.size());
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            size_t n = 0;
            while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                n = n * 10 + static_cast<size_t>(sql[j++] - '0');
            if (n >= 1 && n <= values.size()) {
                out += '\'';
                if (hidden.empty() || !hidden[n - 1])
                    out += values[n - 1];
                out += '\'';
                i = j - 1;
                continue;
            }
        }
        out += sql[i];
    }
    return out;
}
