#include "store/DbConnection.h"
#include "store/RepairFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include <libpq-fe.h>
#include <poll.h>

#include "log/Log.h"
#include "log/LogPrivacy.h"
#include "metrics/Metrics.h"
#include "store/DbHosts.h"
#include "store/DbText.h"
#include "store/PersonalColumns.h"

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
constexpr const char* kNoAnswer = "no answer from the database in time";

// Class 57014 query_canceled (statement_timeout) and 55P03 lock_not_available
// (lock_timeout): the server gave up waiting, as the client would have.
bool ServerTimedOut(const std::string& sqlState) { return sqlState == "57014" || sqlState == "55P03"; }

// The tables the network thread works on, and the lock each statement takes
// at least: a connect counts only once each can be had, so a table another
// session holds locked keeps the database down instead of stalling the next
// command. A table that does not exist is no obstacle.
constexpr const char* kProbe =
    "DO $probe$ DECLARE t text; m text; BEGIN "
    "FOREACH t IN ARRAY ARRAY['velto_orders', 'velto_orders_log', 'velto_connected', 'velto_clients', "
    "'velto_clients_city', 'velto_disp_relation'] LOOP "
    "m := CASE WHEN t IN ('velto_clients', 'velto_clients_city', 'velto_disp_relation') THEN 'ACCESS SHARE' "
    "ELSE 'ROW EXCLUSIVE' END; "
    "IF to_regclass(t) IS NOT NULL THEN EXECUTE format('LOCK TABLE %I IN %s MODE', t, m); END IF; "
    "END LOOP; END $probe$";
// The backend of an abandoned connection, if it is still there: whatever it
// was doing ends (rolled back unless it committed already).
constexpr const char* kEndAbandoned =
    "SELECT pg_terminate_backend(pid, $2::bigint) FROM pg_stat_activity WHERE pid = $1::integer "
    "AND pid <> pg_backend_pid() AND application_name = 'VeltoServer' "
    "AND pg_postmaster_start_time()::text = $3";
constexpr const char* kServerStart = "SELECT pg_postmaster_start_time()::text";

long long MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : left.count() + 1;
}

// Server notices (a shutdown warning, for one) go to the log instead of
// stderr, where they would break into the terminal status line.
void LogNotice(void*, const char* message)
{
    LogMessage(0, 0, false, "SQL notice: %s", TrimmedError(message).c_str());
}
} // namespace

// ---- DbResult ---------------------------------------------------------------

void PgResultClear::operator()(pg_result* r) const { PQclear(r); }

DbResult::DbResult(PgResult res, int status, bool ok, std::string error, std::string sqlState)
    : res_(std::move(res)), status_(status), ok_(ok), error_(std::move(error)), sqlState_(std::move(sqlState))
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

struct TDbConnection::Attempt {
    PGconn* conn = nullptr;
    Clock::time_point deadline;
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    bool session = false; // the socket is connected; the session queries run
    int query = 0;        // which of them
    bool sent = false;
    bool failed = false;  // one that must succeed did not
    bool timedOut = false; // ... because the server gave up waiting for a lock
    std::string serverStart;
    size_t host = 0;                  // index in the list of the host being tried
    std::string hostName;             // its host and port, as libpq names it
    Clock::time_point hostSince;      // since when it is tried
};

TDbConnection::TDbConnection() = default;

TDbConnection::~TDbConnection()
{
    if (attempt_ && attempt_->conn)
        PQfinish(attempt_->conn);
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
    CollectFirst();
    Close();
    LogMessage(0, 0, false, "DisconnectDB");
    NotifyState();
}

TDbConnection::Clock::time_point TDbConnection::Deadline() const
{
    Clock::time_point d = Clock::now() + std::chrono::seconds(timeout_);
    return cap_ && *cap_ < d ? *cap_ : d;
}

std::optional<TDbConnection::Clock::time_point> TDbConnection::CapWaits(Clock::time_point until)
{
    std::optional<Clock::time_point> previous = cap_;
    if (!cap_ || until < *cap_)
        cap_ = until;
    return previous;
}

void TDbConnection::Abandon(const char* what)
{
    LogMessage(0, 0, true, "SQL: %s: no answer within %d s, the connection is abandoned and the database marked down",
               what, timeout_);
    if (conn_)
        NoteAbandoned();
    down_ = true;
    abandonPending_ = false;
    Close();
    NotifyState();
}

// A backend number means something only on the server that gave it: after a
// failover or a restart the same number may be another session's.
void TDbConnection::NoteAbandoned()
{
    abandonedPid_ = PQbackendPID(conn_);
    abandonedStart_ = connServerStart_;
}

void TDbConnection::GiveUp()
{
    NoteAbandoned();
    Close();
    NotifyState();
}

void TDbConnection::Settle()
{
    if (abandonPending_) {
        Abandon("the server cancelled a statement");
    } else if (conn_ && PQstatus(conn_) == CONNECTION_BAD) {
        GiveUp();
    }
}

bool TDbConnection::AwaitResult(Clock::time_point deadline)
{
    // Results of a pipeline often arrive together: those already read are
    // handed over without asking the socket again.
    for (;;) {
        // Not busy also when the connection broke: the next result reports it.
        if (!PQisBusy(conn_))
            return true;
        const int flush = PQflush(conn_);
        const long long left = MillisecondsLeft(deadline);
        if (left <= 0 || Clock::now() >= deadline)
            return false;
        pollfd p{PQsocket(conn_), static_cast<short>(POLLIN | (flush == 1 ? POLLOUT : 0)), 0};
        if (p.fd < 0)
            return true;
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return true;
        PQconsumeInput(conn_);
    }
}

PgResult TDbConnection::NextResult(Clock::time_point deadline)
{
    PgResult last;
    while (conn_) {
        if (!AwaitResult(deadline)) {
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

// ---- connecting -----------------------------------------------------------------

bool TDbConnection::ConnectDB(const std::string& host, const std::string& port, const std::string& user,
                              const std::string& password, const std::string& database)
{
    CollectFirst();
    params_ = DbParams{host, port, user, password, database};
    DisconnectDB();
    StartAttempt(ConnectDeadline(Clock::now()));
    int r = 0;
    while ((r = DriveAttempt(true)) == 0) {
    }
    return r > 0;
}

bool TDbConnection::ReconnectDB()
{
    CollectFirst();
    DisconnectDB();
    return ConnectDB(params_.host, params_.port, params_.user, params_.password, params_.database);
}

bool TDbConnection::RecoverConnection()
{
    CollectFirst();
    if (down_ || attempt_)
        return false;
    return ReconnectDB();
}

int TDbConnection::ReconnectStep()
{
    CollectFirst();
    if (conn_ && PQstatus(conn_) == CONNECTION_OK)
        return 1;
    if (!attempt_) {
        if (conn_)
            DisconnectDB();
        StartAttempt(ConnectDeadline(Clock::now(), false));
    }
    return DriveAttempt(false);
}

TDbConnection::Clock::time_point TDbConnection::ConnectDeadline(Clock::time_point now, bool capped) const
{
    // libpq tries the hosts one after another, and a host that is gone may
    // take a whole timeout (tcp_user_timeout) before the next is tried.
    const auto hosts = static_cast<int>(DbHostCount(params_.host));
    const Clock::time_point d = now + std::chrono::seconds(timeout_) * hosts;
    return capped && cap_ && *cap_ < d ? *cap_ : d;
}

void TDbConnection::StartAttempt(Clock::time_point deadline, size_t from)
{
    if (attempt_ && attempt_->conn)
        PQfinish(attempt_->conn);
    attempt_ = std::make_unique<Attempt>();
    attempt_->deadline = deadline;
    attempt_->host = from;
    attempt_->hostSince = Clock::now();
    const std::string hosts = DbListFrom(params_.host, from);
    const std::string ports = DbListFrom(params_.port, from);
    // Keywords rather than one connection string: no value is ever parsed
    // as connection syntax, whatever the configuration holds. The session's
    // own deadlines come with the start-up packet, so no statement sets them.
    const std::string timeout = std::to_string(timeout_);
    const std::string ms = std::to_string(timeout_ * 1000);
    // A session idle inside a transaction is one whose client is gone.
    std::string options = "-c statement_timeout=" + ms + " -c lock_timeout=" + ms +
                          " -c idle_in_transaction_session_timeout=" + std::to_string(timeout_ * 2000);
    // Group commit: commits return before they are on disk (MakeDurable flushes).
    if (groupCommit_)
        options += " -c synchronous_commit=off";
    // Host and port may be lists (a primary and its standbys): libpq tries
    // them in order and keeps the first that takes writes, so after a
    // promotion the ordinary reconnect finds the new primary.
    const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout", "keepalives",
                          "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                          "client_encoding", "application_name", "options", "target_session_attrs", nullptr};
    const char* values[] = {hosts.c_str(), ports.c_str(), params_.database.c_str(),
                            params_.user.c_str(), params_.password.c_str(), timeout.c_str(), "1", timeout.c_str(),
                            "1", "3", ms.c_str(), "UTF8", "VeltoServer", options.c_str(), "read-write", nullptr};
    const std::string wrong = CheckDbHosts(params_.host, params_.port);
    if (!wrong.empty()) {
        LogMessage(0, 0, true, "ConnectDB: %s", wrong.c_str());
        attempt_->poll = PGRES_POLLING_FAILED;
        return;
    }
    attempt_->conn = PQconnectStartParams(keys, values, 0);
    if (attempt_->conn)
        attempt_->hostName = std::string(PQhost(attempt_->conn) ? PQhost(attempt_->conn) : "") + ":" +
                             (PQport(attempt_->conn) ? PQport(attempt_->conn) : "");
    if (!attempt_->conn || PQstatus(attempt_->conn) == CONNECTION_BAD)
        attempt_->poll = PGRES_POLLING_FAILED;
}

int TDbConnection::DriveAttempt(bool wait)
{
    for (;;) {
        Attempt& a = *attempt_;
        if (Clock::now() >= a.deadline)
            return FailAttempt(true);
        short events = 0;
        if (!a.session) {
            if (a.poll == PGRES_POLLING_FAILED)
                return FailAttempt(false);
            if (a.poll == PGRES_POLLING_OK) {
                a.session = true;
                PQsetnonblocking(a.conn, 1);
                continue;
            }
            if (SkipSilentHost())
                continue;
            events = a.poll == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        } else {
            const int s = SessionStep();
            if (s != 0)
                return s > 0 ? FinishAttempt() : FailAttempt(a.timedOut);
            events = static_cast<short>(POLLIN | (PQflush(a.conn) == 1 ? POLLOUT : 0));
        }
        pollfd p{PQsocket(a.conn), events, 0};
        if (p.fd < 0)
            return FailAttempt(false);
        // Waking when the host's own time is up, too (SkipSilentHost).
        const Clock::time_point until = std::min(a.deadline, a.hostSince + std::chrono::seconds(timeout_));
        const int ready = ::poll(&p, 1, wait ? static_cast<int>(MillisecondsLeft(until)) : 0);
        if (ready == 0 && !wait)
            return 0;
        if (ready > 0 && !a.session)
            a.poll = PQconnectPoll(a.conn);
    }
}

bool TDbConnection::SkipSilentHost()
{
    Attempt& a = *attempt_;
    const char* h = PQhost(a.conn);
    const char* p = PQport(a.conn);
    const std::string name = std::string(h ? h : "") + ":" + (p ? p : "");
    if (name != a.hostName) { // libpq went on to the next host by itself
        a.hostName = name;
        ++a.host;
        a.hostSince = Clock::now();
        return false;
    }
    if (Clock::now() - a.hostSince < std::chrono::seconds(timeout_) || a.host + 1 >= DbHostCount(params_.host))
        return false;
    LogMessage(0, 0, true, "ConnectDB: no answer from %s within %d s, the next host is tried", name.c_str(), timeout_);
    StartAttempt(a.deadline, a.host + 1);
    return true;
}

int TDbConnection::SessionStep()
{
    Attempt& a = *attempt_;
    for (;;) {
        // 0 ends an abandoned backend, 1 probes the tables, 2 reads the server's start.
        if (a.query == 0 && (abandonedPid_ == 0 || abandonedStart_.empty()))
            a.query = 1;
        if (a.query == 3)
            return a.failed ? -1 : 1;
        if (!a.sent) {
            const std::string pid = std::to_string(abandonedPid_);
            const std::string wait = std::to_string(timeout_ * 500);
            const char* params[] = {pid.c_str(), wait.c_str(), abandonedStart_.c_str()};
            const char* sql = a.query == 0 ? kEndAbandoned : a.query == 1 ? kProbe : kServerStart;
            if (PQsendQueryParams(a.conn, sql, a.query == 0 ? 3 : 0, nullptr, a.query == 0 ? params : nullptr,
                                  nullptr, nullptr, 0) != 1)
                return -1;
            a.sent = true;
        }
        if (PQconsumeInput(a.conn) == 0 && PQstatus(a.conn) == CONNECTION_BAD)
            return -1;
        while (!PQisBusy(a.conn)) {
            PGresult* r = PQgetResult(a.conn);
            if (!r) {
                ++a.query;
                a.sent = false;
                break;
            }
            const ExecStatusType st = PQresultStatus(r);
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
                std::string error = TrimmedError(PQresultErrorMessage(r));
                LogMessage(0, 0, true, "ConnectDB: %s: %s", a.query == 0 ? "the abandoned session was not ended" :
                           a.query == 1 ? "the tables do not answer" : "no server start time", error.c_str());
                // Ending the old session is worth a try, never a condition.
                if (a.query != 0)
                    a.failed = true;
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                if (a.query != 0 && state && ServerTimedOut(state))
                    a.timedOut = true;
            } else if (a.query == 2 && PQntuples(r) == 1) {
                a.serverStart = PQgetvalue(r, 0, 0);
            }
            PQclear(r);
        }
        if (PQisBusy(a.conn))
            return 0;
    }
}

int TDbConnection::FailAttempt(bool timedOut)
{
    if (attempt_->conn && PQstatus(attempt_->conn) == CONNECTION_BAD && !attempt_->session)
        LogMessage(0, 0, false, "ConnectDB: %s", TrimmedError(PQerrorMessage(attempt_->conn)).c_str());
    if (attempt_->conn)
        PQfinish(attempt_->conn);
    attempt_.reset();
    LogMessage(0, 0, true, "ConnectDB not success");
    if (timedOut && !down_) {
        LogMessage(0, 0, true, "SQL: no answer to a connect within %d s, the database is marked down", timeout_);
        down_ = true;
    }
    Close();
    NotifyState();
    return -1;
}

int TDbConnection::FinishAttempt()
{
    PGconn* c = attempt_->conn;
    const std::string start = attempt_->serverStart;
    attempt_.reset();
    PQsetNoticeProcessor(c, LogNotice, nullptr);
    conn_ = c;
    connected_.store(true);
    down_ = false;
    abandonPending_ = false;
    abandonedPid_ = 0;
    abandonedStart_.clear();
    connServerStart_ = start;
    if (connects_++ > 0)
        metrics::Count(metrics::kDbReconnects);
    if (groupCommit_)
        NoteServerStart(start);
    LogMessage(0, 0, false, "ConnectDB success");
    if (DbHostCount(params_.host) > 1)
        LogMessage(0, 0, false, "ConnectDB: the primary is %s port %s", PQhost(c), PQport(c));
    RunRepairs();
    NotifyState();
    return conn_ ? 1 : -1;
}

void TDbConnection::AddRepair(DbRepair repair)
{
    LogMessage(0, 0, true, "SQL: no answer to the COMMIT of %s: reported as failed, looked up at the next connect",
               repair.what.c_str());
    repairs_.push_back(std::move(repair));
    SaveRepairs();
}

void TDbConnection::KeepRepairsIn(const std::string& path, std::vector<const Statement*> known)
{
    if (path == repairFile_)
        return;
    repairFile_ = path;
    for (DbRepair& r : ReadRepairFile(path, known))
        repairs_.push_back(std::move(r));
}

void TDbConnection::SaveRepairs()
{
    std::string error;
    if (!repairFile_.empty() && !WriteRepairFile(repairFile_, repairs_, error))
        LogMessage(0, 0, true, "SQL: the repairs are kept in memory only: %s", error.c_str());
}

void TDbConnection::RunRepairs()
{
    if (repairs_.empty())
        return;
    std::vector<DbRepair> pending;
    pending.swap(repairs_);
    for (DbRepair& r : pending) {
        DbResult res = conn_ ? Exec(*r.undo, r.values) : DbResult();
        if (res.ok() && res.affected() > 0) {
            LogMessage(0, 0, true, "SQL: %s was committed although reported as failed: put back", r.what.c_str());
        } else if (res.ok()) {
            LogMessage(0, 0, false, "SQL: %s was not committed: nothing to put back", r.what.c_str());
        } else if (res.deterministicFailure()) {
            LogMessage(0, 0, true, "SQL: %s could not be looked up: %s", r.what.c_str(), res.error().c_str());
        } else {
            repairs_.push_back(std::move(r)); // the next connect tries again
        }
    }
    if (repairs_.size() != pending.size())
        SaveRepairs();
}

void TDbConnection::NoteServerStart(const std::string& start)
{
    if (start.empty())
        LogMessage(0, 0, true, "ConnectDB: group commit without the server's start time");
    // Commits on the old connection that were not flushed survive only if
    // the server kept running; a new start time (or none) means it did not.
    if (unflushed_ && (start.empty() || start != serverStart_))
        mayHaveLost_ = true;
    serverStart_ = start;
}

// ---- group commit -----------------------------------------------------------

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
    CollectFirst();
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
        if (conn_ && PQstatus(conn_) == CONNECTION_OK)
            return -1;
    }
    // Down: the loop's reconnect brings it back; nothing here may wait for it.
    if (down_ || attempt_)
        return -1;
    // The connection is gone. Its commits are safe if the server kept running,
    // and a flush through a new connection then puts them on disk too.
    const auto now = Clock::now();
    if (lastFailedReconnect_ && now - *lastFailedReconnect_ < std::chrono::seconds(5))
        return -1;
    if (!ReconnectDB()) {
        lastFailedReconnect_ = Clock::now();
        return -1;
    }
    lastFailedReconnect_.reset();
    if (mayHaveLost_)
        return lost();
    return Flush() ? 0 : -1;
}

// ---- statements ---------------------------------------------------------------

DbResult TDbConnection::Judge(PgResult owned, Accept accept, FailureLog log, const char* sql)
{
    pg_result* res = owned.get();
    int status = res ? static_cast<int>(PQresultStatus(res)) : static_cast<int>(PGRES_FATAL_ERROR);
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
    if (HasZeroByte(values)) {
        std::string error = "invalid byte sequence for encoding \"UTF8\": 0x00";
        LogFailure(PGRES_FATAL_ERROR, error, log, st.sql);
        *failure = DbResult(nullptr, PGRES_FATAL_ERROR, false, std::move(error), "22021");
        return false;
    }
    if (!prepared_.count(st.name)) {
        PgResult res;
        if (PQsendPrepare(conn_, st.name, st.sql, 0, nullptr) == 1)
            res = NextResult(Deadline());
        DbResult prep = Judge(std::move(res), Accept::CommandOnly, log, st.sql);
        if (!prep.ok()) {
            *failure = std::move(prep);
            return false;
        }
        prepared_.insert(st.name);
    }
    return true;
}

DbResult TDbConnection::Exec(const Statement& st, const std::vector<std::string>& values, Accept accept,
                             FailureLog log)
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
        res = NextResult(Deadline());
    DbResult r = Judge(std::move(res), accept, log, st.sql);
    Settle();
    return r;
}

std::vector<DbResult> TDbConnection::ExecPipeline(const std::vector<DbStep>& steps, bool commit)
{
    CollectFirst();
    // Every step is checked and prepared before any is sent, so a step that
    // cannot run keeps all of them from running.
    for (size_t k = 0; k < steps.size(); ++k) {
        DbResult failure;
        if (!Ready(steps[k].st, steps[k].values, steps[k].accept, steps[k].log, &failure)) {
            std::vector<DbResult> results;
            for (size_t i = 0; i < steps.size(); ++i)
                results.push_back(i == k ? std::move(failure) : NotRun());
            Settle();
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
    // One deadline for the whole round trip.
    const Clock::time_point deadline = Deadline();
    const metrics::DbTimer trip;
    bool sent = PQenterPipelineMode(conn_) == 1;
    sent = sent && (!begin || sendText("BEGIN"));
    std::vector<StepJudge> judges;
    judges.reserve(steps.size());
    for (const DbStep& step : steps) {
        std::vector<const char*> params = ParamPointers(step.values);
        sent = sent && PQsendQueryPrepared(conn_, step.st.name, static_cast<int>(params.size()), params.data(),
                                           nullptr, nullptr, 0) == 1;
        judges.push_back({step.accept, step.log, step.st.sql});
    }
    sent = sent && (!commit || sendText("COMMIT"));
    sent = sent && PQpipelineSync(conn_) == 1;

    Answers answers;
    if (sent)
        answers = ReadAnswers(steps.size(), begin, commit, deadline);
    // Up to the sync, so the connection can leave pipeline mode.
    for (int i = 0; i < 8 && conn_ && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn_) != 1;
         ++i) {
        const PgResult rest = NextResult(deadline);
        if (!rest && (!conn_ || PQstatus(conn_) == CONNECTION_BAD))
            break;
    }

    Verdict v = JudgeAnswers(answers, judges, begin, commit, sent);
    if (begin)
        tx_ = v.beginFailed ? Tx::Ended : Tx::Open;
    if (v.commitJudged) {
        uncertain_ = v.uncertain;
        committed_ = v.committed;
        tx_ = Tx::Ended;
    } else if (v.uncertain) {
        uncertain_ = true;
        // A failed statement leaves an aborted transaction for ROLLBACK.
    }
    Settle();
    return std::move(v.results);
}

TDbConnection::Answers TDbConnection::ReadAnswers(size_t steps, bool begin, bool commit, Clock::time_point deadline,
                                                   bool commitAfterSync)
{
    Answers a;
    if (begin)
        a.begin = NextResult(deadline);
    a.steps.resize(steps);
    for (auto& r : a.steps)
        r = NextResult(deadline);
    if (commit && !commitAfterSync)
        a.commit = NextResult(deadline);
    ReadToSync(deadline);
    if (commit && commitAfterSync) {
        a.commit = NextResult(deadline);
        ReadToSync(deadline);
    }
    return a;
}

void TDbConnection::ReadToSync(Clock::time_point deadline)
{
    for (int i = 0; i < 8 && conn_ && PQstatus(conn_) == CONNECTION_OK; ++i) {
        const PgResult rest = NextResult(deadline);
        if (!rest || PQresultStatus(rest.get()) == PGRES_PIPELINE_SYNC)
            break;
    }
}

TDbConnection::Verdict TDbConnection::JudgeAnswers(Answers& a, const std::vector<StepJudge>& steps, bool begin,
                                                   bool commit, bool sent)
{
    Verdict v;
    v.results.reserve(steps.size());
    a.steps.resize(steps.size());
    if (begin && sent && a.begin && PQresultStatus(a.begin.get()) != PGRES_COMMAND_OK) {
        // Nothing ran: report why, once, as BEGIN's failure.
        v.beginFailed = true;
        v.results.push_back(Judge(std::move(a.begin), Accept::CommandOnly, FailureLog::Standard, "BEGIN"));
        if (!a.steps.empty())
            a.steps.front().reset();
        v.failed = true;
        v.refused = true;
    }
    for (size_t i = v.results.size(); i < steps.size(); ++i) {
        const bool skipped = !a.steps[i] || PQresultStatus(a.steps[i].get()) == PGRES_PIPELINE_ABORTED;
        if (v.failed && skipped) {
            v.results.push_back(NotRun());
            continue;
        }
        v.results.push_back(Judge(std::move(a.steps[i]), steps[i].accept, steps[i].log, steps[i].sql));
        v.failed = v.failed || !v.results.back().ok();
        v.refused = v.refused || !v.results.back().sqlState().empty();
    }
    if (commit && !v.failed) {
        // COMMIT left; without its answer nobody knows whether it took effect.
        v.commitJudged = true;
        v.uncertain = sent && !a.commit;
        v.committed = Judge(std::move(a.commit), Accept::CommandOnly, FailureLog::Standard, "COMMIT").ok();
    } else if (commit && sent && !v.refused && !a.commit) {
        v.uncertain = true;
    }
    return v;
}

DbResult TDbConnection::Simple(const char* sql)
{
    if (!conn_)
        return Judge(nullptr, Accept::CommandOnly, FailureLog::Standard, sql);
    PgResult res;
    const metrics::DbTimer trip;
    if (PQsendQuery(conn_, sql) == 1)
        res = NextResult(Deadline());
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

