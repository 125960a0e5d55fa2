/*
 * Keeps the identity of each socket and a count of sockets per client in step, so Admits needs one
 * lookup. Assign and both erase overloads change the two maps together; clear empties both.
 */
#include "exchange/LoginIdentities.h"

#include <utility>

bool TLoginIdentities::Admits(int clientId) const { return maxPerClient_ <= 0 || SessionsOf(clientId) < maxPerClient_; }

int TLoginIdentities::SessionsOf(int clientId) const
{
    auto it = perClient_.find(clientId);
    return it == perClient_.end() ? 0 : it->second;
}

void TLoginIdentities::Uncount(int clientId)
{
    auto it = perClient_.find(clientId);
    // A client whose last connection goes leaves no entry; SessionsOf reads that as 0.
    if (it != perClient_.end() && --it->second <= 0)
        perClient_.erase(it);
}

void TLoginIdentities::Assign(int socket, LoginIdentity identity)
{
    // A second login on the socket must first uncount its old client, and emplace would not
    // replace an existing entry.
    erase(socket);
    ++perClient_[identity.ClientId];
    bySocket_.emplace(socket, std::move(identity));
}

void TLoginIdentities::erase(int socket)
{
    auto it = bySocket_.find(socket);
    if (it != bySocket_.end())
        erase(it);
}

TLoginIdentities::Map::iterator TLoginIdentities::erase(Map::iterator it)
{
    Uncount(it->second.ClientId);
    return bySocket_.erase(it);
}

void TLoginIdentities::clear()
{
    bySocket_.clear();
    perClient_.clear();
}
