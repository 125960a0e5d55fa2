#include "store/DbConnection.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <string_view>

#include <libpq-fe.h>

#include "log/Log.h"
#include "store/DbText.h"

namespace {
std::string TrimmedError(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

bool Accepted(int status, Accept accept)
{
    switch (accept) {
    case Accept::RowsOrCommand:
        return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    case Accept::RowsOnly:
        return status == PGRES_TUPLES_OK;
    case Accept::CommandOnly:
        return status == PGRES_COMMAND_OK;
    }
    return false;
}

constexpr const char* kNoConnection = "no connection to the database";

// Server notices (a shutdown warning, for one) go to the log instead of
// stderr, where they would break into the terminal status line.
void LogNotice(void*, const char* message)
{
    LogMessage(0, 0, false, "SQL notice: %s", TrimmedError(message).c_str());
}
} // namespace

// ---- DbResult ---------------------------------------------------------------

void DbResult::Clear::operator()(pg_result* r) const { PQclear(r); }

DbResult::DbResult(pg_result* res, int status, bool ok, std::string error, std::string sqlState)
    : res_(res), status_(status), ok_(ok), error_(std::move(error)), sqlState_(std::move(sqlState))
{
}

bool DbResult::deterministicFailure() const
{
    // Class 22 data exception, class 23 integrity constraint violation.
    return !ok_ && sqlState_.size() == 5 && sqlState_[0] == '2' && (sqlState_[1] == '2' || sqlState_[1] == '3');
}

bool DbResult::notRun() const { return status_ == PGRES_PIPELINE_ABORTED; }

int DbResult::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int DbResult::columns() const { return res_ ? PQnfields(res_.get()) : 0; }

long DbResult::affected() const
{
    if (!res_)
        return 0;
    return static_cast<long>(ParseDbInt64(PQcmdTuples(res_.get())));
}

bool DbResult::isNull(int row, int col) const
{
    if (!res_ || row < 0 || col < 0 || row >= rows() || col >= columns())
        return true;
    return PQgetisnull(res_.get(), row, col) != 0;
}

const char* DbResult::cell(int row, int col) const
{
    if (isNull(row, col))
        return "";
    return PQgetvalue(res_.get(), row, col);
}

int DbResult::integer(int row, int col) const { return ParseDbInt(cell(row, col)); }
std::int64_t DbResult::int64(int row, int col) const { return ParseDbInt64(cell(row, col)); }
float DbResult::real(int row, int col) const { return ParseDbFloat(cell(row, col)); }
bool DbResult::flag(int row, int col) const { return ParseDbFlag(cell(row, col)); }

// ---- TDbConnection ------------------------------------------------------------

TDbConnection::TDbConnection() = default;

TDbConnection::~TDbConnection()
{
    if (conn_)
        PQfinish(conn_);
}

void TDbConnection::NotifyState()
{
    if (stateHook_)
        stateHook_();
}

void TDbConnection::Close()
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
    connected_.store(false);
}

void TDbConnection::DisconnectDB()
{
    Close();
    LogMessage(0, 0, false, "DisconnectDB");
    NotifyState();
}

bool TDbConnection::ConnectDB(const std::string& host, const std::string& port, const std::string& user,
                              const std::string& password, const std::string& database)
{
    params_ = DbParams{host, port, user, password, database};
    DisconnectDB();

    // Keywords rather than one connection string: no value is ever parsed
    // as connection syntax, whatever the configuration holds.
    std::string timeout = std::to_string(connectTimeout_);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout",
                          "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "client_encoding", "application_name", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), database.c_str(), user.c_str(), password.c_str(),
                            timeout.c_str(), "1", "30", "10", "3", "UTF8", "VeltoServer", nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        LogMessage(0, 0, true, "ConnectDB not success");
        if (c)
            PQfinish(c);
        Close();
        NotifyState();
        return false;
    }
    PQsetNoticeProcessor(c, LogNotice, nullptr);
    conn_ = c;
    connected_.store(true);
    if (groupCommit_)
        StartGroupCommit();
    LogMessage(0, 0, false, "ConnectDB success");
    NotifyState();
    return true;
}

void TDbConnection::StartGroupCommit()
{
    PGresult* r = PQexec(conn_, "SET synchronous_commit = off; SELECT pg_postmaster_start_time()::text");
    std::string start;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
        start = PQgetvalue(r, 0, 0);
    else
        LogMessage(0, 0, true, "ConnectDB: group commit not started: %s", TrimmedError(PQerrorMessage(conn_)).c_str());
    PQclear(r);
    // Commits on the old connection that were not flushed survive only if
    // the server kept running; a new start time (or none) means it did not.
    if (unflushed_ && (start.empty() || start != serverStart_))
        mayHaveLost_ = true;
    serverStart_ = start;
}

bool TDbConnection::Flush()
{
    // A commit waits for the disk only when its transaction wrote to the WAL
    // (an id alone does not): the smallest such write is a logical message.
    DbResult r = Simple("BEGIN; SET LOCAL synchronous_commit = on; SELECT pg_logical_emit_message(true, 'velto', "
                        "'flush'); COMMIT");
    if (r.ok())
        unflushed_ = false;
    return r.ok();
}

int TDbConnection::MakeDurable()
{
    auto lost = [&] {
        mayHaveLost_ = false;
        return 1;
    };
    if (mayHaveLost_)
        return lost();
    if (!unflushed_)
        return 0;
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
        if (Flush())
            return 0;
        // A failure on a connection that still stands is the statement's:
        // reconnecting would not help.
        if (PQstatus(conn_) == CONNECTION_OK)
            return -1;
    }
    // The connection is gone. Its commits are safe if the server kept running,
    // and a flush through a new connection then puts them on disk too.
    const auto now = std::chrono::steady_clock::now();
    if (lastFailedReconnect_ && now - *lastFailedReconnect_ < std::chrono::seconds(5))
        return -1;
    if (!ReconnectDB()) {
        lastFailedReconnect_ = now;
        return -1;
    }
    lastFailedReconnect_.reset();
    if (mayHaveLost_)
        return lost();
    return Flush() ? 0 : -1;
}

bool TDbConnection::ReconnectDB()
{
    DisconnectDB();
    return ConnectDB(params_.host, params_.port, params_.user, params_.password, params_.database);
}

DbResult TDbConnection::Judge(pg_result* res, Accept accept, FailureLog log, const char* sql)
{
    int status = conn_ ? static_cast<int>(PQresultStatus(res)) : static_cast<int>(PGRES_FATAL_ERROR);
    bool ok = res && Accepted(status, accept);
    if (ok && groupCommit_) {
        const char* tag = PQcmdStatus(res);
        for (const char* writes : {"COMMIT", "INSERT", "UPDATE", "DELETE"})
            if (std::strncmp(tag, writes, std::strlen(writes)) == 0)
                unflushed_ = true;
    }
    std::string error;
    std::string sqlState;
    if (!ok) {
        error = conn_ ? TrimmedError(PQerrorMessage(conn_)) : kNoConnection;
        if (res) {
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            if (state)
                sqlState = state;
            // A result that carries its own message says more than the connection's last one.
            std::string own = TrimmedError(PQresultErrorMessage(res));
            if (!own.empty())
                error = own;
        }
        LogFailure(status, error, log, sql);
    }
    return DbResult(res, status, ok, std::move(error), std::move(sqlState));
}

void TDbConnection::LogFailure(int status, const std::string& error, FailureLog log, const char* sql)
{
    if (log == FailureLog::Standard)
        LogMessage(0, 0, true, "SQLQuery result Error=%d, ErrorString=%s", status, error.c_str());
    else if (log == FailureLog::WithStatement)
        LogMessage(0, 0, true, "    SQLQuery '%s' result Error=%d, ErrorString=%s", sql, status, error.c_str());
}

bool TDbConnection::Ready(const Statement& st, const std::vector<std::string>& values, Accept accept,
                          FailureLog log, DbResult* failure)
{
    if (!conn_) {
        *failure = Judge(nullptr, accept, log, st.sql);
        return false;
    }
    // libpq reads a text value up to its first zero byte, so such a value
    // would be stored cut short. PostgreSQL cannot hold the byte at all:
    // refuse the statement as the data error it is (never worth a retry).
    for (const auto& v : values) {
        if (v.find('\0') != std::string::npos) {
            std::string error = "invalid byte sequence for encoding \"UTF8\": 0x00";
            LogFailure(PGRES_FATAL_ERROR, error, log, st.sql);
            *failure = DbResult(nullptr, PGRES_FATAL_ERROR, false, std::move(error), "22021");
            return false;
        }
    }
    if (!prepared_.count(st.name)) {
        DbResult prep = Judge(PQprepare(conn_, st.name, st.sql, 0, nullptr), Accept::CommandOnly, log, st.sql);
        if (!prep.ok()) {
            *failure = std::move(prep);
            return false;
        }
        prepared_.insert(st.name);
    }
    return true;
}

namespace {
std::vector<const char*> ParamPointers(const std::vector<std::string>& values)
{
    std::vector<const char*> params;
    params.reserve(values.size());
    for (const auto& v : values)
        params.push_back(v.c_str());
    return params;
}

// The result of the next query of a pipeline: its last result up to the NULL
// that ends it (nullptr when the connection gave none).
pg_result* NextPipelineResult(pg_conn* conn)
{
    pg_result* last = nullptr;
    while (pg_result* r = PQgetResult(conn)) {
        PQclear(last);
        last = r;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC || PQstatus(conn) == CONNECTION_BAD)
            break;
    }
    return last;
}
} // namespace

DbResult TDbConnection::Exec(const Statement& st, const std::vector<std::string>& values, Accept accept,
                             FailureLog log)
{
    DbResult failure;
    if (!Ready(st, values, accept, log, &failure))
        return failure;
    if (tx_ == Tx::BeginPending)
        return std::move(Pipelined({DbStep{st, values, accept, log}}, false).front());
    std::vector<const char*> params = ParamPointers(values);
    pg_result* res = PQexecPrepared(conn_, st.name, static_cast<int>(params.size()), params.data(), nullptr,
                                    nullptr, 0);
    return Judge(res, accept, log, st.sql);
}

std::vector<DbResult> TDbConnection::ExecPipeline(const std::vector<DbStep>& steps, bool commit)
{
    // Every step is checked and prepared before any is sent, so a step that
    // cannot run keeps all of them from running.
    for (size_t k = 0; k < steps.size(); ++k) {
        DbResult failure;
        if (!Ready(steps[k].st, steps[k].values, steps[k].accept, steps[k].log, &failure)) {
            std::vector<DbResult> results;
            for (size_t i = 0; i < steps.size(); ++i)
                results.push_back(i == k ? std::move(failure) : NotRun());
            return results;
        }
    }
    if (steps.empty())
        return {};
    return Pipelined(steps, commit && (tx_ == Tx::BeginPending || tx_ == Tx::Open));
}

DbResult TDbConnection::NotRun()
{
    return DbResult(nullptr, PGRES_PIPELINE_ABORTED, false, "not run: an earlier statement failed", "");
}

std::vector<DbResult> TDbConnection::Pipelined(const std::vector<DbStep>& steps, bool commit)
{
    const bool begin = tx_ == Tx::BeginPending;
    auto sendText = [&](const char* sql) {
        return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    bool sent = PQenterPipelineMode(conn_) == 1;
    sent = sent && (!begin || sendText("BEGIN"));
    for (const DbStep& step : steps) {
        std::vector<const char*> params = ParamPointers(step.values);
        sent = sent && PQsendQueryPrepared(conn_, step.st.name, static_cast<int>(params.size()), params.data(),
                                           nullptr, nullptr, 0) == 1;
    }
    sent = sent && (!commit || sendText("COMMIT"));
    sent = sent && PQpipelineSync(conn_) == 1;

    pg_result* beginRes = sent && begin ? NextPipelineResult(conn_) : nullptr;
    std::vector<pg_result*> stepRes(steps.size(), nullptr);
    for (auto& r : stepRes)
        r = sent ? NextPipelineResult(conn_) : nullptr;
    pg_result* commitRes = sent && commit ? NextPipelineResult(conn_) : nullptr;
    // Up to the sync, so the connection can leave pipeline mode.
    for (int i = 0; i < 8 && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn_) != 1; ++i) {
        pg_result* rest = PQgetResult(conn_);
        if (!rest && PQstatus(conn_) == CONNECTION_BAD)
            break;
        PQclear(rest);
    }

    std::vector<DbResult> results;
    results.reserve(steps.size());
    bool failed = false;
    if (begin) {
        tx_ = Tx::Open;
        if (sent && PQresultStatus(beginRes) != PGRES_COMMAND_OK) {
            // Nothing ran: report why, once, as BEGIN's failure.
            tx_ = Tx::Ended;
            results.push_back(Judge(beginRes, Accept::CommandOnly, FailureLog::Standard, "BEGIN"));
            PQclear(stepRes.front());
            stepRes.front() = nullptr;
            failed = true;
        } else {
            PQclear(beginRes);
        }
    }
    for (size_t i = results.size(); i < steps.size(); ++i) {
        const bool skipped = !stepRes[i] || PQresultStatus(stepRes[i]) == PGRES_PIPELINE_ABORTED;
        if (failed && skipped) {
            PQclear(stepRes[i]);
            results.push_back(NotRun());
            continue;
        }
        results.push_back(Judge(stepRes[i], steps[i].accept, steps[i].log, steps[i].st.sql));
        failed = failed || !results.back().ok();
    }
    if (commit && !failed) {
        committed_ = Judge(commitRes, Accept::CommandOnly, FailureLog::Standard, "COMMIT").ok();
        tx_ = Tx::Ended;
    } else {
        // A failed statement leaves an aborted transaction for ROLLBACK.
        PQclear(commitRes);
    }
    return results;
}

DbResult TDbConnection::Simple(const char* sql)
{
    if (!conn_)
        return Judge(nullptr, Accept::CommandOnly, FailureLog::Standard, sql);
    return Judge(PQexec(conn_, sql), Accept::CommandOnly, FailureLog::Standard, sql);
}

bool TDbConnection::Transaction(const std::function<bool()>& body)
{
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
            PGresult* r = PQexec(conn_, "ROLLBACK");
            PQclear(r);
        }
        return false;
    }
    return Simple("COMMIT").ok();
}

std::string TDbConnection::Describe(const Statement& st, const std::vector<std::string>& values)
{
    std::string out;
    std::string_view sql = st.sql;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            size_t n = 0;
            while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                n = n * 10 + static_cast<size_t>(sql[j++] - '0');
            if (n >= 1 && n <= values.size()) {
                out += '\'';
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

TDbConnection& ProgramDb()
{
    static TDbConnection db;
    return db;
}
