// What each logged-in connection logged in as, by socket, with the number of
// connections each client holds, so that a login past a client's share of
// sessions is refused without a walk over the connections. A map in every
// other respect: entries are erased through it, so the counts stay right.
#pragma once

#include <string>
#include <unordered_map>

struct LoginIdentity {
    int ClientId = -1;
    std::string Login, Password;
};

class TLoginIdentities {
public:
    using Map = std::unordered_map<int, LoginIdentity>;

    // Sessions one client may hold at once; 0: any number.
    void SetMaxPerClient(int sessions) { maxPerClient_ = sessions; }
    int MaxPerClient() const { return maxPerClient_; }
    // Whether one more session of the client fits.
    bool Admits(int clientId) const;
    int SessionsOf(int clientId) const;

    // The connection on the socket is now logged in as this identity.
    void Assign(int socket, LoginIdentity identity);
    void erase(int socket);
    Map::iterator erase(Map::iterator it);
    void clear();
    Map::iterator begin() { return bySocket_.begin(); }
    Map::iterator end() { return bySocket_.end(); }
    size_t size() const { return bySocket_.size(); }

private:
    void Uncount(int clientId);

    Map bySocket_;
    std::unordered_map<int, int> perClient_;
    int maxPerClient_ = 0;
};
