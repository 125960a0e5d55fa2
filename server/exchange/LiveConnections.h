// What the table of live connections (velto_connected) must show: the
// sessions as they were when the last connection was accepted. The accept
// only notes which rows changed since the accept before; the rows are
// written once per loop pass, only the changed ones, so a burst of accepts
// costs one statement per pass instead of one full rewrite per accept.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "net/ClientSession.h"
#include "store/ConnectedTable.h"
#include "store/ReferenceData.h"

class TDbConnection;

class TLiveConnections {
public:
    // The session of the socket was inserted, removed, or changed its client.
    void Changed(int socket) { changed_.insert(socket); }
    // A connection was accepted: the table is to show the sessions as they are
    // now, each with the client it logged in as (-1 none).
    void Accepted(const std::map<int, ClientSession>& sessions,
                  const std::function<int(const ClientSession&)>& clientOf);
    // Writes what the accepts asked for; once per loop pass.
    void Flush(TDbConnection& db, const ClientDbMap& clients);
    // The next write replaces every row (the names of clients may have changed).
    void RewriteAll() { rewriteAll_ = true; }
    // After a reconnect: a write that failed meanwhile is made again, whole.
    void WriteAgain() { pending_ = pending_ || rewriteAll_; }
    // The network thread starts again with no session: forget what was shown.
    void Restart() { *this = TLiveConnections{}; }

private:
    std::set<int> changed_;              // since the last accept
    std::set<int> unwritten_;            // shown_ rows not yet in the table
    std::map<int, ConnectionRow> shown_; // by socket, as of the last accept
    bool rewriteAll_ = true;
    bool pending_ = false;
};
