// One connect to the database, driven a step at a time so that it never
// blocks the loop: libpq opens the connection (host after host), then the
// session's first queries run. The steps form a small state machine
// (ConnectState); NextConnectState is its whole transition table.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "store/DbWait.h"

struct pg_conn;

// Where to connect, as the configuration file gives it. host and port may be
// lists ("a,b" and "5432,5433" or one port for all, see DbHosts.h).
struct DbParams {
    std::string host, port, user, password, database;
};

// The backend of the connection abandoned last: it may still hold locks or
// be about to commit, so the next connect ends it first. A backend number
// means something only on the server that gave it (its start time).
struct AbandonedBackend {
    int pid = 0; // 0: none
    std::string serverStart;
};

// Where a connect stands.
enum class ConnectState {
    Opening,            // libpq builds the connection
    EndingAbandoned,    // ends the abandoned backend, if one is known
    ProbingTables,      // the tables the loop works on must answer, with their locks
    ReadingServerStart, // when the server started (a restart loses commits not flushed)
    Connected,
    Failed,
};

// What happened to the connect in its state.
enum class ConnectEvent {
    Opened,   // libpq reports the connection made
    Answered, // the running query ended without an error
    Refused,  // the running query ended with an error
    Broken,   // the connection failed, broke, or a query could not be sent
    TimedOut, // the connect's deadline passed
};

// What the connect knows when it moves on.
struct ConnectFacts {
    bool abandoned = false; // an abandoned backend is to be ended
    bool refused = false;   // a query that must succeed was refused
};

ConnectState NextConnectState(ConnectState state, ConnectEvent event, const ConnectFacts& facts);

// How far one step of a connect came (the numbers of the old int result).
enum class ConnectProgress : int {
    Connected = 1,
    InProgress = 0, // it would have to wait: call again
    Failed = -1,
};

class TDbConnect {
public:
    using Clock = TDbWaits::Clock;
    // Starts the connect (nothing waits yet). groupCommit: the session runs
    // with synchronous_commit off.
    TDbConnect(const DbParams& params, int timeout, bool groupCommit, const AbandonedBackend& abandoned,
               Clock::time_point deadline);
    ~TDbConnect();
    TDbConnect(const TDbConnect&) = delete;
    TDbConnect& operator=(const TDbConnect&) = delete;

    // Drives the connect as far as it goes; with wait, up to its end (or the
    // deadline). A failure of libpq is logged ("ConnectDB: %s").
    ConnectProgress Drive(bool wait);
    ConnectState State() const { return state_; }
    // A deadline passed, or the server gave up waiting for a lock: the
    // database counts as down.
    bool TimedOut() const { return timedOut_; }
    // The server's start time as the session read it ("" unknown).
    const std::string& ServerStart() const { return serverStart_; }
    // Why the connect failed, as the database or libpq said it ("" while none).
    const std::string& Error() const { return error_; }
    // Once Connected: the connection, which the caller owns from now on.
    pg_conn* Take();

private:
    // Starts with the listed host at `from` (libpq goes on down the list).
    void Start(size_t from);
    // libpq moves to the next host only when one refuses; one that takes the
    // connection and never answers would hold it to the deadline, so after one
    // timeout on a host the connect starts again with the hosts after it.
    bool SkipSilentHost();
    void Move(ConnectEvent event);
    // Runs the session's queries as far as they go without waiting.
    ConnectProgress RunQueries();
    ConnectProgress Fail(ConnectEvent event);

    DbParams params_;
    int timeout_;
    bool groupCommit_;
    AbandonedBackend abandoned_;
    Clock::time_point deadline_;
    pg_conn* conn_ = nullptr;
    ConnectState state_ = ConnectState::Opening;
    int poll_ = 0;      // libpq's PostgresPollingStatusType while Opening
    bool sent_ = false; // the query of the state left
    bool refused_ = false;
    bool timedOut_ = false;
    std::string serverStart_;
    std::string error_;
    size_t host_ = 0;             // index in the list of the host being tried
    std::string hostName_;        // its host and port, as libpq names it
    Clock::time_point hostSince_; // since when it is tried
};
