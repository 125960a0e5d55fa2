// The loop's reconnect: while the database is not connected, the loop's
// housekeeping steps a connect once per pass (TDbConnection::ReconnectStep,
// which never waits), a new attempt at most every 5 seconds after the end of
// the last one, whoever made it.
#pragma once

#include <cstdint>
#include <ctime>

class TDbConnection;

// Pacing of StepReconnect between calls (seconds of the caller's clock).
struct ReconnectPacer {
    std::time_t lastEnd = 0;        // when the last attempt ended
    std::uint64_t attemptsSeen = 0; // TDbConnection::AttemptsEnded() at the last call
    bool looked = false;            // a call was made before
};

// What one step of the loop's reconnect came to.
enum class ReconnectTurn {
    Connected,  // connected (already, or by this step)
    Connecting, // an attempt is under way: the next pass goes on with it
    Waiting,    // the last attempt ended less than 5 s ago: none now
    Failed,     // the attempt of this step failed
};

ReconnectTurn StepReconnect(TDbConnection& db, ReconnectPacer& pacer, std::time_t now);
