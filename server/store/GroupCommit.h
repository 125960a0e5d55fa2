// Group commit: commits return before they are on disk (the session runs
// with synchronous_commit off), and TDbConnection::MakeDurable puts every one
// of them on disk with one flush. This is what it keeps track of: whether a
// commit waits for the flush, and whether the database restarted before one.
#pragma once

#include <chrono>
#include <optional>
#include <string>

// What MakeDurable came to.
enum class Durability : int {
    Durable = 0,      // every commit so far is on disk, or there was none
    MayBeLost = 1,    // the database restarted before they were flushed: read again what was built on them
    Unreachable = -1, // whether they are on disk is unknown: try again later
};

class TGroupCommit {
public:
    using Clock = std::chrono::steady_clock;

    // Takes effect at the next connect; off by default.
    void SetOn(bool on) { on_ = on; }
    bool On() const { return on_; }

    // A statement succeeded with this command tag: a commit, or a write
    // outside a transaction, waits for the next flush.
    void NoteCommand(const char* tag);
    bool Unflushed() const { return unflushed_; }
    void Flushed() { unflushed_ = false; }

    // At each connect: when the server started, as the new session read it
    // ("" unknown). A new start time (or none) means commits not flushed on
    // the old connection may be lost.
    void NoteServerStart(const std::string& start);
    // The database restarted while commits were not flushed; cleared by the call.
    bool TakeMayHaveLost();

    // A reconnect for a flush failed less than 5 s ago: no new one yet.
    bool ReconnectPaused(Clock::time_point now) const;
    void NoteReconnect(bool ok, Clock::time_point now);

private:
    bool on_ = false;
    bool unflushed_ = false;
    bool mayHaveLost_ = false;
    std::string serverStart_;
    std::optional<Clock::time_point> lastFailedReconnect_;
};
