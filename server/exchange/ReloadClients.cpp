// The clients and their cities as the console left them, read for the logins.
#include "exchange/VeltoServer.h"

#include <utility>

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
}
