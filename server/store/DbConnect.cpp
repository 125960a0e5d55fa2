/*
 * Opens a libpq connection without blocking and runs the session's first queries on it before
 * handing it over. Drive is the engine: while Opening it polls libpq and watches for silent hosts,
 * afterwards RunQueries sends one query per state and reads its results. Both report what happened
 * through Move, which asks the pure function NextConnectState for the next state, while Fail ends
 * the connect from any point. The connection belongs to this object until Take hands it out.
 */
#include "store/DbConnect.h"

#include <algorithm>

#include <libpq-fe.h>
#include <poll.h>

#include "log/Log.h"
#include "store/DbHosts.h"
#include "store/DbResult.h"

namespace {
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

bool Terminal(ConnectState s) { return s == ConnectState::Connected || s == ConnectState::Failed; }
} // namespace

// Depends on its arguments alone. A full run with an abandoned backend goes Opening,
// EndingAbandoned, ProbingTables, ReadingServerStart, Connected; the middle states ignore a stray
// Opened and move on with either Answered or Refused.
ConnectState NextConnectState(ConnectState state, ConnectEvent event, const ConnectFacts& facts)
{
    // An ended connect stays ended, so a late event cannot revive a failed one or undo a finished
    // one.
    if (Terminal(state))
        return state;
    if (event == ConnectEvent::Broken || event == ConnectEvent::TimedOut)
        return ConnectState::Failed;
    switch (state) {
    case ConnectState::Opening:
        if (event != ConnectEvent::Opened)
            return state;
        return facts.abandoned ? ConnectState::EndingAbandoned : ConnectState::ProbingTables;
    // Ending the old session is worth a try, never a condition.
    case ConnectState::EndingAbandoned: return event == ConnectEvent::Opened ? state : ConnectState::ProbingTables;
    // A refused probe still reads the start time, as the connect always did; it fails after.
    case ConnectState::ProbingTables: return event == ConnectEvent::Opened ? state : ConnectState::ReadingServerStart;
    case ConnectState::ReadingServerStart:
        if (event == ConnectEvent::Opened)
            return state;
        // facts.refused brings in an earlier refused probe: if the probe failed and the start time
        // was then read without error, the connect still ends as Failed.
        return event == ConnectEvent::Answered && !facts.refused ? ConnectState::Connected : ConnectState::Failed;
    case ConnectState::Connected:
    case ConnectState::Failed: break;
    }
    return state;
}

// Nothing is reported from here: when Start fails at once it only sets poll_, and the first Drive
// returns Failed. The deadline covers the whole connect, so starting again at a later host does
// not extend it.
TDbConnect::TDbConnect(const DbParams& params, int timeout, bool groupCommit, const AbandonedBackend& abandoned,
                       Clock::time_point deadline)
    : params_(params), timeout_(timeout), groupCommit_(groupCommit), abandoned_(abandoned), deadline_(deadline)
{
    Start(0);
}

TDbConnect::~TDbConnect()
{
    if (conn_)
        PQfinish(conn_);
}

// Gives null in any state but Connected. Clearing conn_ passes the ownership on, so the destructor
// does not close the connection, and a second call gives null.
pg_conn* TDbConnect::Take()
{
    pg_conn* c = state_ == ConnectState::Connected ? conn_ : nullptr;
    if (c)
        conn_ = nullptr;
    return c;
}

void TDbConnect::Start(size_t from)
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    // libpq wants the first wait to be for writing, before PQconnectPoll has been called at all.
    poll_ = PGRES_POLLING_WRITING;
    host_ = from;
    hostSince_ = Clock::now();
    const std::string hosts = DbListFrom(params_.host, from);
    const std::string ports = DbListFrom(params_.port, from);
    // Keywords rather than one connection string: no value is ever parsed
    // as connection syntax, whatever the configuration holds. The session's
    // own deadlines come with the start-up packet, so no statement sets them.
    const std::string timeout = std::to_string(timeout_);
    // With a timeout of 5 s, statements and lock waits end after 5000 ms and an idle transaction
    // after 10000 ms.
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
    const char* keys[] = {"host",
                          "port",
                          "dbname",
                          "user",
                          "password",
                          "connect_timeout",
                          "keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "client_encoding",
                          "application_name",
                          "options",
                          "target_session_attrs",
                          nullptr};
    // Matched with keys by position, so an entry added to one array needs its partner at the same
    // place in the other. The pointers lead into the local strings above, which must live until
    // PQconnectStartParams returns.
    const char* values[] = {hosts.c_str(),
                            ports.c_str(),
                            params_.database.c_str(),
                            params_.user.c_str(),
                            params_.password.c_str(),
                            timeout.c_str(),
                            "1",
                            timeout.c_str(),
                            "1",
                            "3",
                            ms.c_str(),
                            "UTF8",
                            "VeltoServer",
                            options.c_str(),
                            "read-write",
                            nullptr};
    // A bad list never reaches libpq. The reason is kept in error_, and Fail leaves it there
    // because conn_ is still null.
    const std::string wrong = CheckDbHosts(params_.host, params_.port);
    error_.clear();
    if (!wrong.empty()) {
        error_ = wrong;
        LogMessage(0, 0, true, "ConnectDB: %s", wrong.c_str());
        poll_ = PGRES_POLLING_FAILED;
        return;
    }
    conn_ = PQconnectStartParams(keys, values, 0);
    // Remembered so that SkipSilentHost can tell when libpq has moved to another host.
    if (conn_)
        hostName_ = std::string(PQhost(conn_) ? PQhost(conn_) : "") + ":" + (PQport(conn_) ? PQport(conn_) : "");
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD)
        poll_ = PGRES_POLLING_FAILED;
}

// The abandoned backend counts only when both its pid and its server's start time are known, as
// kEndAbandoned compares both.
void TDbConnect::Move(ConnectEvent event)
{
    ConnectFacts facts;
    facts.abandoned = abandoned_.pid != 0 && !abandoned_.serverStart.empty();
    facts.refused = refused_;
    state_ = NextConnectState(state_, event, facts);
}

// Sets Failed directly instead of going through Move. The connection stays open until the
// destructor or a new Start closes it.
ConnectProgress TDbConnect::Fail(ConnectEvent event)
{
    if (event == ConnectEvent::TimedOut)
        timedOut_ = true;
    // libpq's message is taken only while Opening. Later, error_ may already hold the error of a
    // refused query, which must not be overwritten.
    if (conn_ && PQstatus(conn_) == CONNECTION_BAD && state_ == ConnectState::Opening) {
        error_ = TrimmedError(PQerrorMessage(conn_));
        LogMessage(0, 0, false, "ConnectDB: %s", error_.c_str());
    }
    if (error_.empty())
        error_ = timedOut_ ? "no answer within " + std::to_string(timeout_) + " s" : "the connection failed";
    state_ = ConnectState::Failed;
    return ConnectProgress::Failed;
}

// Without wait, it goes on while the socket has something ready and returns InProgress once it has
// not. After the end, each further call repeats the final result without touching the connection.
ConnectProgress TDbConnect::Drive(bool wait)
{
    if (Terminal(state_))
        return state_ == ConnectState::Connected ? ConnectProgress::Connected : ConnectProgress::Failed;
    for (;;) {
        // Checked on every turn, before any progress, so a server that keeps answering slowly
        // cannot carry the connect past its deadline.
        if (Clock::now() >= deadline_)
            return Fail(ConnectEvent::TimedOut);
        short events = 0;
        if (state_ == ConnectState::Opening) {
            if (poll_ == PGRES_POLLING_FAILED)
                return Fail(ConnectEvent::Broken);
            if (poll_ == PGRES_POLLING_OK) {
                // Keeps sending a query from blocking; what does not fit in the socket is pushed
                // out later by PQflush, and POLLOUT is asked for only while something is left.
                PQsetnonblocking(conn_, 1);
                Move(ConnectEvent::Opened);
                continue;
            }
            // True means that Start replaced conn_ and poll_, so the turn begins again with the
            // new values.
            if (SkipSilentHost())
                continue;
            events = poll_ == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        } else {
            const ConnectProgress p = RunQueries();
            if (p == ConnectProgress::Failed)
                return Fail(ConnectEvent::Broken);
            if (p == ConnectProgress::Connected)
                return p;
            events = static_cast<short>(POLLIN | (PQflush(conn_) == 1 ? POLLOUT : 0));
        }
        pollfd p{PQsocket(conn_), events, 0};
        if (p.fd < 0)
            return Fail(ConnectEvent::Broken);
        // Waking when the host's own time is up, too (SkipSilentHost).
        const Clock::time_point until = std::min(deadline_, hostSince_ + std::chrono::seconds(timeout_));
        const int ready = ::poll(&p, 1, wait ? static_cast<int>(MillisecondsLeft(until)) : 0);
        // With wait, running out of time here is no result: the loop goes back to the deadline and
        // host checks.
        if (ready == 0 && !wait)
            return ConnectProgress::InProgress;
        // PQconnectPoll is called only once the socket is ready. After an interrupted poll, poll_
        // is unchanged and the same wait is repeated.
        if (ready > 0 && state_ == ConnectState::Opening)
            poll_ = PQconnectPoll(conn_);
    }
}

bool TDbConnect::SkipSilentHost()
{
    const char* h = PQhost(conn_);
    const char* p = PQport(conn_);
    const std::string name = std::string(h ? h : "") + ":" + (p ? p : "");
    // The new host gets a full timeout of its own, counted from now.
    if (name != hostName_) { // libpq went on to the next host by itself
        hostName_ = name;
        ++host_;
        hostSince_ = Clock::now();
        return false;
    }
    // The last host is never skipped but may use the time up to the deadline. With three hosts and
    // a timeout of 5 s, a silent host 0 leads to Start(1) after 5 s, while at host 2 the test 2 +
    // 1 >= 3 keeps waiting.
    if (Clock::now() - hostSince_ < std::chrono::seconds(timeout_) || host_ + 1 >= DbHostCount(params_.host))
        return false;
    LogMessage(0, 0, true, "ConnectDB: no answer from %s within %d s, the next host is tried", name.c_str(), timeout_);
    // Closes the old connection, so h and p must not be used after this call; name is a copy.
    Start(host_ + 1);
    return true;
}

// Can be left and entered again in the middle of a query: state_ says which query is running and
// sent_ whether it has gone out.
ConnectProgress TDbConnect::RunQueries()
{
    for (;;) {
        if (state_ == ConnectState::Connected)
            return ConnectProgress::Connected;
        if (state_ == ConnectState::Failed)
            return ConnectProgress::Failed;
        // Taken before Move changes state_, so it describes the query whose results are read
        // below.
        const bool ending = state_ == ConnectState::EndingAbandoned;
        if (!sent_) {
            const std::string pid = std::to_string(abandoned_.pid);
            // Half the statement timeout in milliseconds, 2500 for 5 s, so the wait for the old
            // backend can end before the server cancels the statement itself.
            const std::string wait = std::to_string(timeout_ * 500);
            const char* params[] = {pid.c_str(), wait.c_str(), abandoned_.serverStart.c_str()};
            const char* sql = ending ? kEndAbandoned : state_ == ConnectState::ProbingTables ? kProbe : kServerStart;
            // Only kEndAbandoned has parameters. The probe runs outside an explicit transaction,
            // so the locks it takes are released when it ends.
            if (PQsendQueryParams(conn_, sql, ending ? 3 : 0, nullptr, ending ? params : nullptr, nullptr, nullptr,
                                  0) != 1)
                return ConnectProgress::Failed;
            sent_ = true;
        }
        if (PQconsumeInput(conn_) == 0 && PQstatus(conn_) == CONNECTION_BAD)
            return ConnectProgress::Failed;
        // Lasts for one pass only. If the error and the end of the query arrive in different
        // calls, the event becomes Answered, but refused_ still makes the connect fail.
        bool refused = false;
        while (!PQisBusy(conn_)) {
            PGresult* r = PQgetResult(conn_);
            // Null marks the end of the query. It has to be read before libpq accepts the next
            // one.
            if (!r) {
                sent_ = false;
                Move(refused ? ConnectEvent::Refused : ConnectEvent::Answered);
                break;
            }
            const ExecStatusType st = PQresultStatus(r);
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
                std::string error = TrimmedError(PQresultErrorMessage(r));
                if (!ending)
                    error_ = error;
                LogMessage(0, 0, true, "ConnectDB: %s: %s",
                           ending                                  ? "the abandoned session was not ended"
                           : state_ == ConnectState::ProbingTables ? "the tables do not answer"
                                                                   : "no server start time",
                           error.c_str());
                refused = true;
                // A failure to end the old session leaves refused_, error_ and timedOut_ alone, so
                // it cannot fail the connect.
                if (!ending)
                    refused_ = true;
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                // A table that another session keeps locked ends up here, and the caller learns
                // through TimedOut that the database counts as down.
                if (!ending && state && ServerTimedOut(state))
                    timedOut_ = true;
            } else if (state_ == ConnectState::ReadingServerStart && PQntuples(r) == 1) {
                // Copied into the string before PQclear frees the result it points into.
                serverStart_ = PQgetvalue(r, 0, 0);
            }
            PQclear(r);
        }
        // After a finished query sent_ is false, and the loop goes straight on to the next query
        // or the final result without waiting for the socket.
        if (sent_ && PQisBusy(conn_))
            return ConnectProgress::InProgress;
    }
}
