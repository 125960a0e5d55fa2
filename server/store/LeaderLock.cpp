/*
 * Holds a PostgreSQL advisory lock on a connection of its own, so the lock lives exactly as long
 * as that session unless the server drops it sooner. TryTake connects when needed and asks for the
 * lock; Check later asks the same session whether it still has it. Both go through AskBool, one
 * query under a deadline, and both close the connection when it fails. A refused lock leaves the
 * connection open for the next try.
 */
#include "store/LeaderLock.h"

#include <chrono>
#include <libpq-fe.h>
#include <poll.h>

#include "store/DbHosts.h"

namespace {
using Clock = std::chrono::steady_clock;

// The lock is ours when this session holds an advisory lock of that key; the
// two halves are how pg_locks shows a bigint key.
constexpr const char* kTry = "SELECT pg_try_advisory_lock($1::bigint)";
// The mask is needed because >> keeps the sign: for key -1 the shift gives -1, and only the masked
// 4294967295 equals the unsigned classid. An objsubid of 1 marks a lock taken with one bigint key,
// not two integers.
constexpr const char* kHeld =
    "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() "
    "AND granted AND objsubid = 1 AND classid::bigint = ($1::bigint >> 32) & 4294967295 "
    "AND objid::bigint = $1::bigint & 4294967295)";

std::string Trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}
} // namespace

// A 64-bit FNV-1a hash, so every process given the same exchange name computes the same key.
// Changing the prefix or the constants would let old and new servers hold different locks at once.
std::int64_t LeaderLockKey(const std::string& exchange)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : "velto-exchange:" + exchange) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::int64_t>(h);
}

// Covers a pause of checkMs before the next check plus the deadlineMs its answer may take: 1000
// and 2000 give 3000.
int TakeoverDelayMs(const LeaderLockTiming& timing) { return timing.checkMs + timing.deadlineMs; }

int TLeaderLock::Connect(const LeaderLockTarget& target, std::string& why)
{
    why = CheckDbHosts(target.host, target.port);
    if (!why.empty())
        return -1;
    const std::string timeout = std::to_string(timing_.connectSeconds);
    const std::string userTimeout = std::to_string(timing_.deadlineMs);
    // The database's side of the session: it gives up on a silent client
    // after databaseSilenceMs, both with data unacknowledged and when idle.
    // Keepalives: one second idle, then a probe a second until it is over.
    const int silence = timing_.databaseSilenceMs;
    // The idle second counts as part of the silence: 5000 ms gives 4 probes, 1 + 4 seconds. At
    // least 1 is kept, since a count of 0 would select the system's default.
    const int probes = silence / 1000 > 1 ? silence / 1000 - 1 : 1;
    const std::string options = "-c tcp_user_timeout=" + std::to_string(silence) +
                                " -c tcp_keepalives_idle=1 -c tcp_keepalives_interval=1 -c tcp_keepalives_count=" +
                                std::to_string(probes) + " -c statement_timeout=" + std::to_string(timing_.deadlineMs);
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
                          "application_name",
                          "options",
                          "target_session_attrs",
                          nullptr};
    // Paired with keys by position, so an entry must be added to or removed from both.
    // "read-write" makes libpq pass over standbys: advisory locks are local to one server, and one
    // taken on a standby would exclude nobody on the primary.
    const char* values[] = {target.host.c_str(),
                            target.port.c_str(),
                            target.database.c_str(),
                            target.user.c_str(),
                            target.password.c_str(),
                            timeout.c_str(),
                            "1",
                            "1",
                            "1",
                            "2",
                            userTimeout.c_str(),
                            "VeltoServer lead",
                            options.c_str(),
                            "read-write",
                            nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    // Non-blocking mode keeps sending from stalling past the deadline that AskBool sets.
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQsetnonblocking(conn_, 1) == 0)
        return 0;
    // The message lives in the connection, so it is copied before Release frees it. A failed
    // connect still returns an object that must be freed.
    why = conn_ ? Trimmed(PQerrorMessage(conn_)) : "out of memory";
    Release();
    return -1;
}

// Returns 1 or 0 for the answer and -1 on failure; conn_ must be open. After -1 the query may
// still be running, so the caller has to close the connection rather than reuse it.
int TLeaderLock::AskBool(const char* sql, const std::string* param, std::string& why)
{
    const char* values[1] = {param ? param->c_str() : nullptr};
    if (!PQsendQueryParams(conn_, sql, param ? 1 : 0, nullptr, values, nullptr, nullptr, 0)) {
        why = Trimmed(PQerrorMessage(conn_));
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timing_.deadlineMs);
    int answer = -1;
    bool failed = false;
    for (;;) {
        while (PQflush(conn_) == 1 || PQisBusy(conn_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                why = "no answer within " + std::to_string(timing_.deadlineMs) + " ms";
                return -1;
            }
            pollfd p{PQsocket(conn_), POLLIN, 0};
            // POLLOUT is asked for only while output waits; a socket is writable nearly all the
            // time, and poll would otherwise return at once and spin.
            if (PQflush(conn_) == 1)
                p.events |= POLLOUT;
            if (::poll(&p, 1, static_cast<int>(left)) < 0 || !PQconsumeInput(conn_)) {
                why = Trimmed(PQerrorMessage(conn_));
                return -1;
            }
        }
        // Results are read until null even after the answer came, or the connection would refuse
        // the next query.
        PGresult* r = PQgetResult(conn_);
        if (!r)
            break;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) == 1)
            answer = PQgetvalue(r, 0, 0)[0] == 't' ? 1 : 0;
        else {
            failed = true;
            why = Trimmed(PQresultErrorMessage(r));
        }
        PQclear(r);
    }
    return failed ? -1 : answer;
}

int TLeaderLock::TryTake(const LeaderLockTarget& target, std::string& why)
{
    // Answers from memory; asking again would stack a second hold on the lock in the same session.
    // Finding a lost lock is left to Check.
    if (held_)
        return 1;
    if (!conn_ && Connect(target, why) < 0)
        return -1;
    key_ = LeaderLockKey(target.exchange);
    const std::string key = std::to_string(key_);
    const int got = AskBool(kTry, &key, why);
    if (got < 0) {
        Release();
        return -1;
    }
    held_ = got == 1;
    return got;
}

int TLeaderLock::Check(std::string& why)
{
    if (!held_ || !conn_) {
        why = "not held";
        return -1;
    }
    const std::string key = std::to_string(key_);
    // Here 0 means the lock is still held. An answer of false and a failed query both end the
    // session, so leadership is given up when in doubt.
    if (AskBool(kHeld, &key, why) == 1)
        return 0;
    if (why.empty())
        why = "the session no longer holds the lock";
    Release();
    return -1;
}

void TLeaderLock::Release()
{
    // Ending the session is what frees the lock, so no unlock statement is sent. Calling this
    // again without a connection does nothing.
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    held_ = false;
}
