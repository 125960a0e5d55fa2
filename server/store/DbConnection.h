// The server's one PostgreSQL connection (libpq): connect and reconnect with
// the configured parameters, the connected flag other threads may read, one
// statement helper that binds every value as text, judges the result status,
// logs failures and releases the result, and a transaction helper.
//
// Every wait has a deadline (SetTimeout, DBTimeout in the ini): libpq runs
// non-blocking and each statement, pipeline and connect is given that long
// (the server enforces the same as statement_timeout and lock_timeout). A
// wait past its deadline abandons the connection and marks the database
// down: statements then fail at once and only ReconnectStep, driven from the
// network loop a step at a time, connects again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// A statement fixed in the program. The name identifies it as a prepared
// statement of the connection; the text takes every value as $1, $2, ...
struct Statement {
    const char* name;
    const char* sql;
};

// Which result statuses count as success.
enum class Accept {
    RowsOrCommand, // rows returned (2) or command completed (1)
    RowsOnly,      // rows returned (2)
    CommandOnly,   // command completed (1)
};

// How a failed statement is logged.
enum class FailureLog {
    Standard,      // "SQLQuery result Error=%d, ErrorString=%s"
    WithStatement, // "    SQLQuery '%s' result Error=%d, ErrorString=%s"
    Quiet,         // nothing (the caller's policy says so)
};

// Owns one libpq result and releases it on every path its owner leaves by.
struct PgResultClear {
    void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultClear>;

// The result of one statement; owns the libpq result and releases it.
class DbResult {
public:
    DbResult() = default;
    DbResult(PgResult res, int status, bool ok, std::string error, std::string sqlState);

    bool ok() const { return ok_; }
    // libpq's ExecStatusType as a number (1 command ok, 2 rows, 7 fatal error).
    int status() const { return status_; }
    // The connection's error message without its trailing line feed.
    const std::string& error() const { return error_; }
    // Five-character SQLSTATE, "" when the server sent none.
    const std::string& sqlState() const { return sqlState_; }
    // Integrity or data errors: trying again gives the same answer.
    bool deterministicFailure() const;
    // A statement of a pipeline that did not run because another failed.
    bool notRun() const;

    int rows() const;
    int columns() const;
    // Rows a command touched (0 when unknown).
    long affected() const;

    bool isNull(int row, int col) const;
    // A NULL cell reads as "".
    const char* cell(int row, int col) const;
    std::string text(int row, int col) const { return cell(row, col); }
    int integer(int row, int col) const;
    std::int64_t int64(int row, int col) const;
    float real(int row, int col) const;
    bool flag(int row, int col) const;

private:
    PgResult res_;
    int status_ = 7;
    bool ok_ = false;
    std::string error_;
    std::string sqlState_;
};

// One statement of a pipeline (TDbConnection::ExecPipeline).
struct DbStep {
    const Statement& st;
    const std::vector<std::string>& values;
    Accept accept = Accept::RowsOrCommand;
    FailureLog log = FailureLog::Standard;
};

// One statement of a transaction sent ahead (TDbConnection::SendTransaction).
// It owns its values: they leave after the caller has returned.
struct SentStep {
    const Statement* st = nullptr;
    std::vector<std::string> values;
    Accept accept = Accept::RowsOrCommand;
    FailureLog log = FailureLog::Standard;
};

// How a transaction sent ahead ended.
enum class SentOutcome {
    Committed, // every step succeeded and the COMMIT was answered
    Failed,    // nothing was committed
    Uncertain, // the COMMIT left but no answer came: the database may hold it
};
// Runs once per transaction sent ahead, with one result per step.
using SentDone = std::function<void(SentOutcome, std::vector<DbResult>&)>;

// A change whose COMMIT left but whose answer never came, so that the client
// was told it failed while the database may hold it. `undo` is one statement
// that puts the change back only if it is in the database (its condition
// names what the change wrote) and writes the history row of that; it runs
// after the next successful connect, before anything else.
struct DbRepair {
    std::string what; // for the log: "the publication of order 17"
    const Statement* undo = nullptr;
    std::vector<std::string> values;
};

// Where to connect, as the configuration file gives it. host and port may be
// lists ("a,b" and "5432,5433" or one port for all, see DbHosts.h).
struct DbParams {
    std::string host, port, user, password, database;
};

class TDbConnection {
public:
    TDbConnection();
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // Closes any connection ("DisconnectDB"), keeps the parameters for
    // ReconnectDB and opens a new connection; logs "ConnectDB success" or
    // "ConnectDB not success".
    bool ConnectDB(const std::string& host, const std::string& port, const std::string& user,
                   const std::string& password, const std::string& database);
    // Closes ("DisconnectDB") and connects again with the kept parameters.
    // Waits at most one deadline.
    bool ReconnectDB();
    // Closes the connection, if any, and clears the flag.
    void DisconnectDB();

    // True between a successful connect and the next close; any thread may read it.
    bool IsConnected() const { return connected_.load(); }
    const std::atomic<bool>& ConnectedFlag() const { return connected_; }

    // Called (on the connecting thread) whenever the flag may have changed;
    // the host repaints its status window from it.
    void SetStateHook(std::function<void()> hook) { stateHook_ = std::move(hook); }
    // Seconds each statement, pipeline and connect may take (default 5);
    // takes effect for the session at the next connect.
    void SetTimeout(int seconds) { timeout_ = seconds > 0 ? seconds : 1; }
    int Timeout() const { return timeout_; }
    // A deadline passed (or the server cancelled a statement for its time):
    // the connection was abandoned, and statements fail at once until
    // ReconnectStep or ConnectDB succeeds.
    bool IsDown() const { return down_; }
    // Successful connects so far: a caller that keeps state built on the
    // database looks again when it changes.
    std::uint64_t ConnectCount() const { return connects_; }
    // Why the last connect failed, as the database or libpq said it ("" after
    // a success); for the connecting thread only.
    const std::string& LastConnectError() const { return connectError_; }

    // One step of a connect that never blocks: starts an attempt when none
    // runs and drives it as far as it goes without waiting. 1 connected, 0
    // still in progress, -1 the attempt failed (the caller paces the next).
    int ReconnectStep();
    // A ReconnectStep attempt is under way.
    bool Connecting() const { return attempt_ != nullptr; }
    // For a retry after a failed statement: ReconnectDB, unless the database
    // is down (then false at once: only ReconnectStep brings it back).
    bool RecoverConnection();

    // No wait (statement, pipeline or connect) lasts past this point until
    // the cap is lifted (the retry table bounds its retries with it). Caps
    // only tighten: a nested one never extends an outer one.
    std::optional<std::chrono::steady_clock::time_point> CapWaits(std::chrono::steady_clock::time_point until);
    void RestoreCap(std::optional<std::chrono::steady_clock::time_point> previous) { cap_ = previous; }
    const DbParams& Params() const { return params_; }

    // Runs a fixed statement with every value bound as text (prepared once per
    // connection). Judges the status by `accept` and logs a failure as `log` says.
    DbResult Exec(const Statement& st, const std::vector<std::string>& values,
                  Accept accept = Accept::RowsOrCommand, FailureLog log = FailureLog::Standard);

    // Runs body between BEGIN and COMMIT; body returns false to roll back.
    // True only when the commit succeeded. BEGIN leaves together with the
    // body's first statement, in one round trip.
    bool Transaction(const std::function<bool()>& body);
    // After a Transaction that returned false: its COMMIT left, but no answer
    // came (a deadline passed, the connection broke), so the database may
    // have committed it all the same.
    bool LastCommitUncertain() const { return uncertain_; }
    // Remembers a change of unknown outcome (logged) for the next connect;
    // with a repair file, the file holds it when this returns.
    void AddRepair(DbRepair repair);
    // Keeps the pending repairs in this file too, so that a stop or a crash
    // of the server forgets none: the repairs it holds are taken now (once
    // per path, for the next connect) and every change of the list rewrites
    // it before the caller goes on. A repair of the file may run only one of
    // the `known` statements.
    void KeepRepairsIn(const std::string& path, std::vector<const Statement*> known);
    size_t PendingRepairs() const { return repairs_.size(); }
    // Several statements in one round trip, in order; one result per step. A
    // step after a failed one does not run, nor does any when one cannot be
    // prepared: such a result is notRun() and not logged (the failure is). In a transaction body, commit sends
    // COMMIT with them, and only if every step succeeded is anything committed;
    // the body runs nothing after it. Outside a transaction commit is ignored.
    std::vector<DbResult> ExecPipeline(const std::vector<DbStep>& steps, bool commit = false);
    // The result of a step a failed one before it kept from running.
    static DbResult NotRun();

    // A transaction sent ahead: BEGIN, its steps and COMMIT leave at once,
    // behind those still in flight, and nothing is waited for; `done` runs
    // from CollectSent. The database runs them one after another while the
    // caller goes on with its own work. False, with nothing sent, when it
    // cannot leave now: no connection, a Transaction body running, a value
    // the database cannot hold, or a statement not prepared yet while others
    // are in flight (the caller collects and runs it the waiting way).
    bool SendTransaction(std::vector<SentStep> steps, SentDone done);
    size_t SentCount() const { return sent_.size(); }
    // Waits for each transaction in flight in the order sent, with a deadline
    // each, and runs its `done`; one that a `done` sends is collected too. A
    // deadline passed abandons the connection as a statement's does, and
    // every transaction still unanswered is Uncertain. Every other operation
    // collects first, so a `done` must neither wait for the database nor be
    // run from inside such an operation by surprise: callers collect
    // themselves before anything else touches the connection.
    void CollectSent();

    // Group commit: commits return before they are on disk (the connection
    // runs with synchronous_commit off), and MakeDurable puts every one of
    // them on disk with one flush. Whoever tells anyone of committed work calls
    // MakeDurable first. Takes effect at the next connect; off by default.
    void SetGroupCommit(bool on) { groupCommit_ = on; }
    // Puts every commit made since the last call on disk. 0: done, or nothing
    // to do. -1: the database cannot be reached, so whether they are on disk is
    // unknown (try again later; after a failed reconnect the next waits 5 s).
    // 1: the database restarted before they were flushed, so they may be lost,
    // and whatever was built on them must be read from the database again.
    int MakeDurable();
    // Whether a commit waits for MakeDurable.
    bool HasUnflushedCommits() const { return unflushed_; }

    // The statement text with its values put in, quoted, for "SQLQuery: %s" lines.
    static std::string Describe(const Statement& st, const std::vector<std::string>& values);

private:
    using Clock = std::chrono::steady_clock;
    void Close();
    void NotifyState();
    // The deadline of a wait starting now (the cap may bring it closer).
    Clock::time_point Deadline() const;
    // Waits until libpq can hand over the next result without blocking;
    // false when the deadline passed first.
    bool AwaitResult(Clock::time_point deadline);
    // The last result of the running query, up to the NULL that ends it (or
    // its pipeline sync); nullptr when none came in time (the connection is
    // then abandoned) or there is no connection.
    PgResult NextResult(Clock::time_point deadline);
    // A deadline passed: the connection is dropped and the database marked down.
    void Abandon(const char* what);
    // After each operation: a server-side timeout abandons the connection
    // too; a broken one is closed (the retry table may reconnect).
    void Settle();
    // Remembers the backend of the connection being given up, with its server.
    void NoteAbandoned();
    // Drops a connection that cannot go on (without marking the database
    // down): the next statement's retry reconnects.
    void GiveUp();

    // The connect in progress (ConnectDB waits for it, ReconnectStep drives it).
    struct Attempt;
    // Starts with the listed host at `from` (libpq goes on down the list).
    void StartAttempt(Clock::time_point deadline, size_t from = 0);
    // libpq moves to the next host only when one refuses; one that takes the
    // connection and never answers would hold it to the deadline, so after one
    // timeout on a host the attempt starts again with the hosts after it.
    bool SkipSilentHost();
    // A connect may take one timeout per listed host; capped unless told not to.
    Clock::time_point ConnectDeadline(Clock::time_point now, bool capped = true) const;
    // 1 connected, 0 would have to wait (only when wait is false), -1 failed.
    int DriveAttempt(bool wait);
    // The session's first queries: an abandoned backend is ended, and the
    // tables the server works on must answer. 1 done, 0 waiting, -1 failed.
    int SessionStep();
    int FailAttempt(bool timedOut);
    int FinishAttempt();
    // Runs the repairs; one that cannot run now stays for the next connect.
    void RunRepairs();
    // Writes the list to the repair file, if there is one (a failure is logged).
    void SaveRepairs();
    // A restart of the database since the last connect is noticed (the
    // server's start time as the new session read it).
    void NoteServerStart(const std::string& start);
    // One small transaction that waits for the disk, and so for every commit before it.
    bool Flush();
    DbResult Simple(const char* sql);
    // Checks the values and prepares the statement once; false (with the
    // failure in *failure) when it cannot run.
    bool Ready(const Statement& st, const std::vector<std::string>& values, Accept accept, FailureLog log,
               DbResult* failure);
    // The steps as one pipeline: after BEGIN when one is pending, before
    // COMMIT when commit is set. Every step has passed Ready.
    std::vector<DbResult> Pipelined(const std::vector<DbStep>& steps, bool commit);
    // How a step's result is judged and logged.
    struct StepJudge {
        Accept accept;
        FailureLog log;
        const char* sql;
    };
    // The answers of one pipeline: BEGIN's (when it led), each step's, COMMIT's (when it closed it).
    struct Answers {
        PgResult begin;
        std::vector<PgResult> steps;
        PgResult commit;
    };
    struct Verdict {
        std::vector<DbResult> results;
        bool failed = false;       // a step (or BEGIN) failed or went unanswered
        bool refused = false;      // the server refused something: nothing can have committed
        bool beginFailed = false;  // BEGIN was refused: nothing ran
        bool commitJudged = false; // every step succeeded, so COMMIT's answer decided
        bool committed = false;
        bool uncertain = false;    // COMMIT left and may have taken effect unanswered
    };
    // sent: everything left (otherwise nothing did).
    Verdict JudgeAnswers(Answers& answers, const std::vector<StepJudge>& steps, bool begin, bool commit, bool sent);
    // Whatever was sent ahead is answered before the connection does anything else.
    void CollectFirst()
    {
        if (!sent_.empty())
            CollectSent();
    }
    // Reads the answers of one pipeline from the connection, up to its sync;
    // with commitAfterSync, COMMIT follows that sync with a sync of its own.
    Answers ReadAnswers(size_t steps, bool begin, bool commit, Clock::time_point deadline,
                        bool commitAfterSync = false);
    // Reads up to the next sync, and no further: others may follow it.
    void ReadToSync(Clock::time_point deadline);
    // A transaction sent ahead: how to judge its steps and whom to tell.
    struct SentTx {
        std::vector<StepJudge> steps;
        SentDone done;
        bool complete = false; // every step and the sync were handed to libpq
    };
    SentOutcome ReadSent(SentTx& tx, std::vector<DbResult>& results);
    DbResult Judge(PgResult res, Accept accept, FailureLog log, const char* sql);
    void LogFailure(int status, const std::string& error, FailureLog log, const char* sql);

    pg_conn* conn_ = nullptr;
    std::atomic<bool> connected_{false};
    std::function<void()> stateHook_;
    DbParams params_;
    int timeout_ = 5;
    bool down_ = false;
    std::uint64_t connects_ = 0;
    std::optional<Clock::time_point> cap_;
    // A server-side timeout was reported: abandon once the operation ends.
    bool abandonPending_ = false;
    // The backend of the last abandoned connection (0 none): it may still
    // hold locks or be about to commit, so the next connect ends it first.
    int abandonedPid_ = 0;
    // When the server of the abandoned backend started ("" unknown), and of the current connection's.
    std::string abandonedStart_;
    std::string connectError_;
    std::string connServerStart_;
    std::unique_ptr<Attempt> attempt_;
    bool uncertain_ = false;
    std::vector<DbRepair> repairs_;
    std::string repairFile_;
    // Transactions sent ahead and not yet collected, in the order sent.
    std::deque<SentTx> sent_;
    std::set<std::string> prepared_;
    // Where the transaction of Transaction() stands.
    enum class Tx {
        None,         // no transaction body runs
        BeginPending, // BEGIN waits for the body's first statement
        Open,         // BEGIN ran; COMMIT or ROLLBACK is still to be sent
        Ended,        // COMMIT ran with the last statement, or BEGIN failed
    };
    Tx tx_ = Tx::None;
    bool committed_ = false;
    bool groupCommit_ = false;
    // A commit (or a write outside a transaction) since the last flush.
    bool unflushed_ = false;
    // The database restarted while commits were not flushed.
    bool mayHaveLost_ = false;
    // When the database server started, as of the last connect ("" unknown).
    std::string serverStart_;
    // When MakeDurable last failed to reconnect.
    std::optional<Clock::time_point> lastFailedReconnect_;
};

