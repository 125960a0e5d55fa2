// The lead of an exchange among servers sharing its database: a session
// advisory lock held on a connection of its own. Only that session proves the
// lead, and it never reconnects by itself (the server's own connection does,
// which would drop a session lock without a word), so the loss of the lead
// is always seen. The lock exists on the primary only: a promoted standby
// holds no session locks, and a leader whose session was on the old primary
// fails its next check.
#pragma once

#include <cstdint>
#include <string>

struct pg_conn;

struct LeaderLockTarget {
    std::string host; // DBAddr, may list several (the primary is the one that takes writes)
    std::string port;
    std::string user;
    std::string password;
    std::string database;
    std::string exchange; // the key's name (ExchangeName)
};

// How long a lost session may go unnoticed. A leader checks its lock every
// checkMs; a check that has no answer within deadlineMs is a loss. The
// database side ends a silent session after about databaseSilenceMs, later
// than the leader can notice (checkMs + deadlineMs), so the leader stops
// before the lock can pass on; a new leader also waits TakeoverDelayMs.
struct LeaderLockTiming {
    int connectSeconds = 2;
    int checkMs = 500;
    int deadlineMs = 1000;
    int databaseSilenceMs = 3000;
};

// The lock's key: FNV-1a of "velto-exchange:" and the name, as a signed 64-bit value.
std::int64_t LeaderLockKey(const std::string& exchange);

// The longest a previous leader may still serve after losing its session.
int TakeoverDelayMs(const LeaderLockTiming& timing);

class TLeaderLock {
public:
    explicit TLeaderLock(LeaderLockTiming timing = {}) : timing_(timing) {}
    ~TLeaderLock() { Release(); }
    TLeaderLock(const TLeaderLock&) = delete;
    TLeaderLock& operator=(const TLeaderLock&) = delete;

    // One attempt: connects when needed and tries the lock. 1 taken (or held
    // already), 0 another session holds it, -1 the database cannot be reached
    // (the session is dropped; the next attempt connects again). why says what failed.
    int TryTake(const LeaderLockTarget& target, std::string& why);
    // One check within the deadline: 0 the lock is still ours, -1 it is lost
    // (the session is dropped).
    int Check(std::string& why);
    bool Held() const { return held_; }
    // Ends the session, which releases the lock.
    void Release();
    const LeaderLockTiming& Timing() const { return timing_; }

private:
    int Connect(const LeaderLockTarget& target, std::string& why);
    // Runs one statement with at most one row of one boolean column, within
    // the deadline: 1 true, 0 false, -1 failed.
    int AskBool(const char* sql, const std::string* param, std::string& why);

    LeaderLockTiming timing_;
    pg_conn* conn_ = nullptr;
    std::int64_t key_ = 0;
    bool held_ = false;
};
