/*
 * Carries changes of connections to the database in two stages. Accepted brings the in-memory rows
 * of the marked sockets up to date and adds those sockets to the unwritten ones; Flush later
 * writes either the unwritten rows or the whole picture. Marks made after an accept wait in
 * changed_ for the next accept, so a Flush in between does not show them.
 */
#include "exchange/LiveConnections.h"

void TLiveConnections::Accepted(const std::map<int, ClientSession>& sessions,
                                const std::function<int(const ClientSession&)>& clientOf)
{
    for (int socket : changed_) {
        auto it = sessions.find(socket);
        if (it == sessions.end())
            shown_.erase(socket);
        else
            shown_[socket] = ConnectionRow{clientOf(it->second), it->second.ConnectTime, socket,
                                           it->second.PeerAddress};
        // A socket whose session is gone is queued too: Flush then passes its number without a
        // row.
        unwritten_.insert(socket);
    }
    changed_.clear();
    pending_ = true;
}

void TLiveConnections::Flush(TDbConnection& db, const ClientDbMap& clients)
{
    if (!pending_)
        return;
    TableWrite result;
    if (rewriteAll_) {
        std::vector<ConnectionRow> rows;
        rows.reserve(shown_.size());
        for (const auto& [socket, row] : shown_)
            rows.push_back(row);
        result = WriteConnectedTable(db, clients, rows);
    } else {
        std::vector<int> sockets(unwritten_.begin(), unwritten_.end());
        std::vector<ConnectionRow> rows;
        for (int socket : sockets)
            if (auto it = shown_.find(socket); it != shown_.end())
                rows.push_back(it->second);
        result = UpdateConnectedRows(db, clients, sockets, rows);
    }
    pending_ = false;
    // After a failure the table holds rows of some earlier write: replace them all next time.
    rewriteAll_ = result == TableWrite::Failed;
    // Otherwise the sockets stay queued for the next Flush that finds pending_ set.
    if (result == TableWrite::Done)
        unwritten_.clear();
}
