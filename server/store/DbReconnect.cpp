// The connection's life: connect, reconnect, close, abandon after a deadline,
// and the loop's paced reconnect. One connect is a TDbConnect.
#include "store/DbReconnect.h"

#include <libpq-fe.h>

#include "log/Log.h"
#include "metrics/Metrics.h"
#include "store/DbConnection.h"
#include "store/DbHosts.h"
#include "store/DbRetry.h"

namespace {
// Server notices (a shutdown warning, for one) go to the log instead of
// stderr, where they would break into the terminal status line.
void LogNotice(void*, const char* message) { LogMessage(0, 0, false, "SQL notice: %s", TrimmedError(message).c_str()); }
} // namespace

TDbConnection::TDbConnection() = default;

// Goes past DisconnectDB on purpose of order: neither the state hook nor the callbacks of
// transactions still in flight run from here.
TDbConnection::~TDbConnection()
{
    attempt_.reset();
    if (conn_)
        PQfinish(conn_);
}

void TDbConnection::NotifyState()
{
    if (stateHook_)
        stateHook_();
}

// Shared last step of every way a connection ends. It leaves down_ alone, so whether statements
// may reconnect by themselves is the caller's decision.
void TDbConnection::Close()
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    // Prepared statements live in the server session, so the next connection has to prepare each
    // one again.
    prepared_.clear();
    connected_.store(false);
}

void TDbConnection::DisconnectDB()
{
    // The answers still in flight can only be read while the connection exists.
    CollectFirst();
    Close();
    LogMessage(0, 0, false, "DisconnectDB");
    NotifyState();
}

void TDbConnection::Abandon(const char* what)
{
    LogMessage(0, 0, true, "SQL: %s: no answer within %d s, the connection is abandoned and the database marked down",
               what, waits_.Timeout());
    // Reads the backend's number from conn_, so it has to come before Close.
    if (conn_)
        NoteAbandoned();
    down_ = true;
    abandonPending_ = false;
    Close();
    NotifyState();
}

// A backend number means something only on the server that gave it: after a
// failover or a restart the same number may be another session's.
void TDbConnection::NoteAbandoned() { abandoned_ = AbandonedBackend{PQbackendPID(conn_), connServerStart_}; }

// Unlike Abandon, this leaves down_ unset, so RecoverConnection may reconnect at once. It needs a
// non-null conn_, which Settle has checked.
void TDbConnection::GiveUp()
{
    NoteAbandoned();
    Close();
    NotifyState();
}

void TDbConnection::Settle()
{
    // Tested first because a connection whose statement timed out on the server can still report
    // itself as good.
    if (abandonPending_) {
        Abandon("the server cancelled a statement");
    } else if (conn_ && PQstatus(conn_) == CONNECTION_BAD) {
        GiveUp();
    }
}

bool TDbConnection::ConnectDB(const std::string& host, const std::string& port, const std::string& user,
                              const std::string& password, const std::string& database)
{
    CollectFirst();
    // The new DbParams is complete before it is assigned, so ReconnectDB can pass references to
    // the strings of params_ itself.
    params_ = DbParams{host, port, user, password, database};
    DisconnectDB();
    StartAttempt(waits_.ConnectDeadline(Clock::now(), DbHostCount(params_.host)));
    ConnectProgress r = ConnectProgress::InProgress;
    // Must stop at the first other answer: DriveAttempt has by then destroyed the attempt it would
    // drive again.
    while ((r = DriveAttempt(true)) == ConnectProgress::InProgress) {}
    return r == ConnectProgress::Connected;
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
    // Checked after collecting, which can itself mark the database down. An attempt already under
    // way is left to ReconnectStep rather than replaced by a waiting one.
    if (down_ || attempt_)
        return false;
    return ReconnectDB();
}

ConnectProgress TDbConnection::ReconnectStep()
{
    CollectFirst();
    if (conn_ && PQstatus(conn_) == CONNECTION_OK)
        return ConnectProgress::Connected;
    if (!attempt_) {
        if (conn_)
            DisconnectDB();
        StartAttempt(waits_.ConnectDeadline(Clock::now(), DbHostCount(params_.host), false));
    }
    return DriveAttempt(false);
}

// Replaces any attempt still under way. abandoned_ survives failed attempts, so each new one gets
// it until a connect succeeds.
void TDbConnection::StartAttempt(Clock::time_point deadline)
{
    attempt_ = std::make_unique<TDbConnect>(params_, waits_.Timeout(), groupCommit_.On(), abandoned_, deadline);
}

ConnectProgress TDbConnection::DriveAttempt(bool wait)
{
    switch (attempt_->Drive(wait)) {
    case ConnectProgress::Connected: return FinishAttempt();
    case ConnectProgress::Failed: return FailAttempt();
    case ConnectProgress::InProgress: break;
    }
    return ConnectProgress::InProgress;
}

ConnectProgress TDbConnection::FailAttempt()
{
    // The reason has to be copied out before the attempt is destroyed.
    const bool timedOut = attempt_->TimedOut();
    connectError_ = attempt_->Error();
    attempt_.reset();
    ++attemptsEnded_;
    LogMessage(0, 0, true, "ConnectDB not success");
    // Only a timeout marks the database down; a connect refused quickly leaves down_ as it was.
    // Later timeouts don't repeat the message.
    if (timedOut && !down_) {
        LogMessage(0, 0, true, "SQL: no answer to a connect within %d s, the database is marked down",
                   waits_.Timeout());
        down_ = true;
    }
    Close();
    NotifyState();
    return ConnectProgress::Failed;
}

ConnectProgress TDbConnection::FinishAttempt()
{
    const std::string start = attempt_->ServerStart();
    PGconn* c = attempt_->Take();
    attempt_.reset();
    ++attemptsEnded_;
    connectError_.clear();
    PQsetNoticeProcessor(c, LogNotice, nullptr);
    conn_ = c;
    connected_.store(true);
    down_ = false;
    abandonPending_ = false;
    abandoned_ = AbandonedBackend{};
    connServerStart_ = start;
    // The old count is compared: the first connect sees 0 and is no reconnect, the second sees 1
    // and is counted.
    if (connects_++ > 0)
        metrics::Count(metrics::kDbReconnects);
    if (groupCommit_.On())
        groupCommit_.NoteServerStart(start);
    LogMessage(0, 0, false, "ConnectDB success");
    if (DbHostCount(params_.host) > 1)
        LogMessage(0, 0, false, "ConnectDB: the primary is %s port %s", PQhost(c), PQport(c));
    // Runs only now that conn_ is set and down_ cleared, since repairs go through the ordinary
    // Exec. One of them can lose the connection again, hence the test of conn_ before each and in
    // the return below.
    repairs_.Run([this](const DbRepair& r) { return conn_ ? Exec(*r.undo, r.values) : DbResult(); });
    NotifyState();
    return conn_ ? ConnectProgress::Connected : ConnectProgress::Failed;
}

// With a last end at 100 and a pause of 5, a call at 104 waits and one at 105 starts an attempt. A
// clock set back to 90 doesn't wait either, so it cannot stall the reconnect.
ReconnectTurn StepReconnect(TDbConnection& db, ReconnectPacer& pacer, std::time_t now)
{
    // An attempt that ended elsewhere (a statement's retry) counts as the last one.
    if (pacer.looked && db.AttemptsEnded() != pacer.attemptsSeen)
        pacer.lastEnd = now;
    pacer.looked = true;
    pacer.attemptsSeen = db.AttemptsEnded();
    if (db.IsConnected())
        return ReconnectTurn::Connected;
    // An attempt under way moves on at every pass; a new one starts 5 s
    // after the end of the last, however long that one took.
    if (!db.Connecting() && now - pacer.lastEnd < Retry::ReconnectPause && now >= pacer.lastEnd)
        return ReconnectTurn::Waiting;
    const ConnectProgress step = db.ReconnectStep();
    // Read again so that an attempt ended by this very step isn't taken for someone else's at the
    // next call, which would lengthen the pause.
    pacer.attemptsSeen = db.AttemptsEnded();
    if (step == ConnectProgress::InProgress)
        return ReconnectTurn::Connecting;
    pacer.lastEnd = now;
    return step == ConnectProgress::Connected ? ReconnectTurn::Connected : ReconnectTurn::Failed;
}
