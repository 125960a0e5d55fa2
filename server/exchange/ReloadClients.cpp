// The clients and their cities as the console left them, read for the logins.
#include "exchange/VeltoServer.h"

#include <utility>

#include "log/Log.h"

// Clients and their cities may have changed in the console since the last
// login. The logins handled in one loop pass had all arrived before the first
// of them is handled, so one reload made then sees every change committed
// before any of them arrived: a storm of logins after a restart costs one
// read of the clients per pass instead of one per login.
void TVeltoServer::ReloadClientsForLogin()
{
    if (clientsReadPass_ == passCount_)
        return;
    clientsReadPass_ = passCount_;
    clientsReadAt_ = Now();
    std::vector<std::pair<int, std::string>> names;
    names.reserve(ref_.ClientDbList.size());
    for (const auto& [id, c] : ref_.ClientDbList)
        names.emplace_back(id, c.ShortName);
    ReadClients(db_, ref_);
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
