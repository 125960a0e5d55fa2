#include "store/GroupCommit.h"

#include <cstring>

#include <libpq-fe.h>

#include "log/Log.h"
#include "store/DbConnection.h"

void TGroupCommit::NoteCommand(const char* tag)
{
    if (!on_ || !tag)
        return;
    for (const char* writes : {"COMMIT", "INSERT", "UPDATE", "DELETE"})
        if (std::strncmp(tag, writes, std::strlen(writes)) == 0)
            unflushed_ = true;
}

void TGroupCommit::NoteServerStart(const std::string& start)
{
    if (start.empty())
        LogMessage(0, 0, true, "ConnectDB: group commit without the server's start time");
    // Commits on the old connection that were not flushed survive only if
    // the server kept running; a new start time (or none) means it did not.
    if (unflushed_ && (start.empty() || start != serverStart_))
        mayHaveLost_ = true;
    serverStart_ = start;
}

bool TGroupCommit::TakeMayHaveLost()
{
    const bool lost = mayHaveLost_;
    mayHaveLost_ = false;
    return lost;
}

bool TGroupCommit::ReconnectPaused(Clock::time_point now) const
{
    return lastFailedReconnect_ && now - *lastFailedReconnect_ < std::chrono::seconds(5);
}

void TGroupCommit::NoteReconnect(bool ok, Clock::time_point now)
{
    if (ok)
        lastFailedReconnect_.reset();
    else
        lastFailedReconnect_ = now;
}

// ---- the flush, on the connection ----------------------------------------------

bool TDbConnection::Flush()
{
    // A commit waits for the disk only when its transaction wrote to the WAL
    // (an id alone does not): the smallest such write is a logical message.
    DbResult r = Simple("BEGIN; SET LOCAL synchronous_commit = on; SELECT pg_logical_emit_message(true, 'velto', "
                        "'flush'); COMMIT");
    if (r.ok())
        groupCommit_.Flushed();
    return r.ok();
}

Durability TDbConnection::MakeDurable()
{
    CollectFirst();
    if (groupCommit_.TakeMayHaveLost())
        return Durability::MayBeLost;
    if (!groupCommit_.Unflushed())
        return Durability::Durable;
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
        if (Flush())
            return Durability::Durable;
        // A failure on a connection that still stands is the statement's:
        // reconnecting would not help.
        if (conn_ && PQstatus(conn_) == CONNECTION_OK)
            return Durability::Unreachable;
    }
    // Down: the loop's reconnect brings it back; nothing here may wait for it.
    if (down_ || attempt_)
        return Durability::Unreachable;
    // The connection is gone. Its commits are safe if the server kept running,
    // and a flush through a new connection then puts them on disk too.
    if (groupCommit_.ReconnectPaused(TGroupCommit::Clock::now()))
        return Durability::Unreachable;
    const bool reconnected = ReconnectDB();
    groupCommit_.NoteReconnect(reconnected, TGroupCommit::Clock::now());
    if (!reconnected)
        return Durability::Unreachable;
    if (groupCommit_.TakeMayHaveLost())
        return Durability::MayBeLost;
    return Flush() ? Durability::Durable : Durability::Unreachable;
}
