// The clients and their cities as the console left them, read for the logins.
#include "exchange/VeltoServer.h"

#include <utility>

#include "log/Log.h"
#include "store/DbConnection.h"

namespace {
const Statement kChangesKept{"client_changes_kept", R"(SELECT to_regclass('velto_clients_changes') IS NOT NULL)"};
const Statement kChanges{"client_changes", R"(SELECT "Changes" FROM "velto_clients_changes")"};
} // namespace

int64_t TVeltoServer::ClientChanges()
{
    // A database not updated yet has no count: asked once per connect, so
    // that no statement fails at every login.
    if (changesAskedConnect_ != db_.ConnectCount()) {
        changesAskedConnect_ = db_.ConnectCount();
        clientsChanges_ = -1;
        DbResult kept = db_.Exec(kChangesKept, {}, Accept::RowsOnly, FailureLog::Quiet);
        changesCounted_ = kept.ok() && kept.rows() == 1 && kept.flag(0, 0);
    }
    if (!changesCounted_)
        return -1;
    DbResult r = db_.Exec(kChanges, {}, Accept::RowsOnly, FailureLog::Quiet);
    return r.ok() && r.rows() == 1 && !r.isNull(0, 0) ? r.int64(0, 0) : -1;
}

// Clients and their cities may have changed in the console since the last
// login. The logins handled in one loop pass had all arrived before the first
// of them is handled, so one look made then sees every change committed
// before any of them arrived. The look is the count of changes, which a
// trigger moves in the same transaction as the change: the clients are read
// again only when it moved, and a storm of logins after a restart costs one
// read of the clients, not one per pass.
void TVeltoServer::ReloadClientsForLogin(bool whole)
{
    if (clientsReadPass_ == passCount_)
        return;
    clientsReadPass_ = passCount_;
    // Asked before the read: a change committed between the two is read now
    // and moves the count again, so it is read once more, never missed.
    const int64_t changes = ClientChanges();
    if (!whole && changes >= 0 && changes == clientsChanges_)
        return;
    const uint64_t connect = db_.ConnectCount();
    clientsReadAt_ = Now();
    std::vector<std::pair<int, std::string>> names;
    names.reserve(ref_.ClientDbList.size());
    for (const auto& [id, c] : ref_.ClientDbList)
        names.emplace_back(id, c.ShortName);
    ReadClients(db_, ref_);
    // A read that lost its connection may have read nothing: the next login reads again.
    clientsChanges_ = db_.ConnectCount() == connect && db_.IsConnected() && !db_.IsDown() ? changes : -1;
    // The table of live connections names the clients: a renamed one shows
    // under its new name in every row at the next accept, as a full rewrite would.
    bool same = names.size() == ref_.ClientDbList.size();
    auto it = ref_.ClientDbList.begin();
    for (size_t i = 0; same && i < names.size(); ++i, ++it)
        same = it->first == names[i].first && it->second.ShortName == names[i].second;
    if (!same)
        liveConnections_.RewriteAll();
    CloseStaleSessions();
}

// A session stands for the client it proved to be at its login. When the
// console has deleted that client, or changed its login or password (a
// blocked organisation, or its key given to a new one), the session no longer
// proves anything: it is closed, and stops being logged in at once, so that
// nothing it sent after this reload is stored.
void TVeltoServer::CloseStaleSessions()
{
    for (auto it = identities_.begin(); it != identities_.end();) {
        const auto& [socket, identity] = *it;
        const ClientDb* client = FindClient(identity.ClientId);
        const char* why = !client                                 ? "the client no longer exists"
                          : client->Login != identity.Login       ? "its login changed"
                          : client->Password != identity.Password ? "its password changed"
                                                                  : nullptr;
        if (!why) {
            ++it;
            continue;
        }
        LogMessage(socket, identity.ClientId, true, "Authent: session of ClientId=%d closed: %s", identity.ClientId,
                   why);
        if (ClientSession* connection = FindConnection(socket))
            SetLoggedIn(*connection, false);
        liveConnections_.Changed(socket);
        QueueShutdown(socket);
        it = identities_.erase(it);
    }
}
