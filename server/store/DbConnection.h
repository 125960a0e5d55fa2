// The server's one PostgreSQL connection (libpq), as one object for its
// callers. Its parts live in files of their own:
//
//   DbResult      the result handle and how a status is judged
//   DbWait        deadline waits (DBTimeout, the retry table's cap)
//   DbConnect     one connect, a state machine stepped without blocking
//   DbReconnect   connect, reconnect, abandon: the connection's life, and
//                 StepReconnect, which the loop's housekeeping calls
//   DbStatements  one statement, and the transaction helper
//   DbPipeline    several statements in one round trip
//   DbSent        transactions sent ahead, collected later
//   GroupCommit   commits flushed once per loop pass
//   RepairQueue   changes of unknown outcome, looked up at the next connect
//
// Every wait has a deadline (SetTimeout, DBTimeout in the ini): libpq runs
// non-blocking and each statement, pipeline and connect is given that long
// (the server enforces the same as statement_timeout and lock_timeout). A
// wait past its deadline abandons the connection and marks the database
// down: statements then fail at once and only ReconnectStep, driven from the
// loop's housekeeping a step at a time, connects again.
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

#include "store/DbConnect.h"
#include "store/DbPipeline.h"
#include "store/DbResult.h"
#include "store/DbWait.h"
#include "store/GroupCommit.h"
#include "store/RepairQueue.h"

struct pg_conn;

class TDbConnection {
public:
    TDbConnection();
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // ---- the connection's life (DbReconnect.cpp) ----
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
    void SetTimeout(int seconds) { waits_.SetTimeout(seconds); }
    int Timeout() const { return waits_.Timeout(); }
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
    // Connect attempts that ended, successful or not (the loop paces its
    // reconnect from the end of the last, whoever made it).
    std::uint64_t AttemptsEnded() const { return attemptsEnded_; }

    // One step of a connect that never blocks: starts an attempt when none
    // runs and drives it as far as it goes without waiting (the caller paces
    // the next after a failure; see StepReconnect in DbReconnect.h).
    ConnectProgress ReconnectStep();
    // A ReconnectStep attempt is under way.
    bool Connecting() const { return attempt_ != nullptr; }
    // For a retry after a failed statement: ReconnectDB, unless the database
    // is down (then false at once: only ReconnectStep brings it back).
    bool RecoverConnection();

    // No wait (statement, pipeline or connect) lasts past this point until
    // the cap is lifted (the retry table bounds its retries with it). Caps
    // only tighten: a nested one never extends an outer one.
    std::optional<std::chrono::steady_clock::time_point> CapWaits(std::chrono::steady_clock::time_point until)
    {
        return waits_.CapWaits(until);
    }
    void RestoreCap(std::optional<std::chrono::steady_clock::time_point> previous) { waits_.RestoreCap(previous); }
    const DbParams& Params() const { return params_; }

    // ---- statements (DbStatements.cpp) ----
    // Runs a fixed statement with every value bound as text (prepared once per
    // connection). Judges the status by `accept` and logs a failure as `log` says.
    DbResult Exec(const Statement& st, const std::vector<std::string>& values, Accept accept = Accept::RowsOrCommand,
                  FailureLog log = FailureLog::Standard);

    // Runs body between BEGIN and COMMIT; body returns false to roll back.
    // True only when the commit succeeded. BEGIN leaves together with the
    // body's first statement, in one round trip.
    bool Transaction(const std::function<bool()>& body);
    // After a Transaction that returned false: its COMMIT left, but no answer
    // came (a deadline passed, the connection broke), so the database may
    // have committed it all the same.
    bool LastCommitUncertain() const { return uncertain_; }
    // The statement text with its values put in, quoted, for "SQLQuery: %s" lines.
    static std::string Describe(const Statement& st, const std::vector<std::string>& values);

    // ---- repairs (RepairQueue.h) ----
    void AddRepair(DbRepair repair) { repairs_.Add(std::move(repair)); }
    void KeepRepairsIn(const std::string& path, std::vector<const Statement*> known)
    {
        repairs_.KeepIn(path, std::move(known));
    }
    size_t PendingRepairs() const { return repairs_.Size(); }

    // ---- pipelines (DbPipeline.cpp) ----
    // Several statements in one round trip, in order; one result per step. A
    // step after a failed one does not run, nor does any when one cannot be
    // prepared: such a result is notRun() and not logged (the failure is). In a transaction body, commit sends
    // COMMIT with them, and only if every step succeeded is anything committed;
    // the body runs nothing after it. Outside a transaction commit is ignored.
    std::vector<DbResult> ExecPipeline(const std::vector<DbStep>& steps, bool commit = false);
    // The result of a step a failed one before it kept from running.
    static DbResult NotRun() { return DbResult::NotRun(); }

    // ---- transactions sent ahead (DbSent.cpp) ----
    // BEGIN, its steps and COMMIT leave at once, behind those still in
    // flight, and nothing is waited for; `done` runs from CollectSent. The
    // database runs them one after another while the caller goes on with its
    // own work. False, with nothing sent, when it cannot leave now: no
    // connection, a Transaction body running, a value the database cannot
    // hold, or a statement not prepared yet while others are in flight (the
    // caller collects and runs it the waiting way).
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

    // ---- group commit (GroupCommit.cpp) ----
    // Whoever tells anyone of committed work calls MakeDurable first. Takes
    // effect at the next connect; off by default.
    void SetGroupCommit(bool on) { groupCommit_.SetOn(on); }
    // Puts every commit made since the last call on disk (after a failed
    // reconnect the next waits 5 s).
    Durability MakeDurable();
    // Whether a commit waits for MakeDurable.
    bool HasUnflushedCommits() const { return groupCommit_.Unflushed(); }

private:
    using Clock = std::chrono::steady_clock;

    // DbReconnect.cpp
    void Close();
    void NotifyState();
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
    void StartAttempt(Clock::time_point deadline);
    ConnectProgress DriveAttempt(bool wait);
    ConnectProgress FailAttempt();
    ConnectProgress FinishAttempt();

    // DbStatements.cpp
    // The last result of the running query, up to the NULL that ends it (or
    // its pipeline sync); nullptr when none came in time (the connection is
    // then abandoned) or there is no connection.
    PgResult NextResult(Clock::time_point deadline);
    DbResult Simple(const char* sql);
    // Checks the values and prepares the statement once; false (with the
    // failure in *failure) when it cannot run.
    bool Ready(const Statement& st, const std::vector<std::string>& values, Accept accept, FailureLog log,
               DbResult* failure);
    DbResult Judge(PgResult res, Accept accept, FailureLog log, const char* sql);
    void LogFailure(int status, const std::string& error, FailureLog log, const char* sql);
    // Whatever was sent ahead is answered before the connection does anything else.
    void CollectFirst()
    {
        if (!sent_.empty())
            CollectSent();
    }

    // DbPipeline.cpp
    // The steps as one pipeline: after BEGIN when one is pending, before
    // COMMIT when commit is set. Every step has passed Ready.
    std::vector<DbResult> Pipelined(const std::vector<DbStep>& steps, bool commit);
    // sent: everything left (otherwise nothing did).
    PipelineVerdict JudgeAnswers(PipelineAnswers& answers, const std::vector<StepJudge>& steps, bool begin, bool commit,
                                 bool sent);
    // Reads the answers of one pipeline from the connection, up to its sync;
    // with commitAfterSync, COMMIT follows that sync with a sync of its own.
    PipelineAnswers ReadAnswers(size_t steps, bool begin, bool commit, Clock::time_point deadline,
                                bool commitAfterSync = false);
    // Reads up to the next sync, and no further: others may follow it.
    void ReadToSync(Clock::time_point deadline);

    // DbSent.cpp
    SentOutcome ReadSent(SentTx& tx, std::vector<DbResult>& results);

    // GroupCommit.cpp
    // One small transaction that waits for the disk, and so for every commit before it.
    bool Flush();

    pg_conn* conn_ = nullptr;
    std::atomic<bool> connected_{false};
    std::function<void()> stateHook_;
    DbParams params_;
    TDbWaits waits_;
    bool down_ = false;
    std::uint64_t connects_ = 0;
    std::uint64_t attemptsEnded_ = 0;
    // A server-side timeout was reported: abandon once the operation ends.
    bool abandonPending_ = false;
    AbandonedBackend abandoned_;
    // When the server of the current connection started ("" unknown).
    std::string connectError_;
    std::string connServerStart_;
    std::unique_ptr<TDbConnect> attempt_;
    bool uncertain_ = false;
    TRepairQueue repairs_;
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
    TGroupCommit groupCommit_;
};
