// Command 0 (and 2 before login): the challenge login.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "wire/LoginDigest.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "metrics/Metrics.h"

namespace {
constexpr int kUnknownLogin = -2;
constexpr int kWrongHash = -3;
constexpr int kUnreadable = -4;
constexpr int kTooManySessions = -5;
} // namespace

int TVeltoServer::Autentif(int socket, uint32_t commandId, int code, const Json::Value& request)
{
    LogMessage(socket, 0, false, "Autentif command");
    std::string login, passHash;
    TKeyReader keys(request);
    if (!keys.String("Login", login) || !keys.String("PassHash", passHash)) {
        Unreadable(keys);
        return kUnreadable;
    }
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    session->OrderNotifyMode = 0;
    windows_[socket].dirty = true;
    windowsTouched_ = true;

    // A new login on this connection is judged on its own.
    identities_.erase(socket);
    ReloadClientsForLogin();
    session = FindSession(socket);
    ClientSession* connection = FindConnection(socket);
    const int64_t now = Now();
    const std::string peer = connection->PeerAddress;
    int result = kUnknownLogin;
    const ClientDb* client = FindClientByLogin(ref_, login);
    if (!client) {
        LogMessage(socket, 0, false, "Authent: login not found [%s]", login.c_str());
    } else {
        LogMessage(socket, 0, false, "Authent: login found [%s]", login.c_str());
    }
    if (const int64_t left = loginThrottle_.Blocked(login, peer, now); left > 0) {
        // Refused as a wrong password would be, without looking at the digest.
        LogMessage(socket, 0, true, "Authent: refused %s from %s: too many failed logins, %lld s left", login.c_str(),
                   peer.c_str(), static_cast<long long>(left));
        result = kWrongHash;
    } else if (client) {
        if (DigestMatches(LoginDigest(session->RndStr, client->Password), passHash)) {
            LogMessage(socket, 0, false, "Authent: success %s", login.c_str());
            result = client->id;
        } else {
            LogMessage(socket, 0, false, "Authent: failed %s require RndString %s", login.c_str(),
                       session->RndStr.c_str());
            result = kWrongHash;
        }
    }
    if (result > 0) {
        loginThrottle_.Succeeded(login, peer, now);
    } else {
        const TLoginThrottle::Started started = loginThrottle_.Failed(login, client != nullptr, peer, now);
        for (const std::string& line : TLoginThrottle::LockLines(started, login, peer))
            LogMessage(socket, 0, true, "%s", line.c_str());
    }

    if (result > 0 && !identities_.Admits(result)) {
        // The password was right: a refusal the client can tell from a wrong one.
        LogMessage(socket, result, true, "Authent: refused %s from %s: %d sessions of the client logged in already",
                   login.c_str(), peer.c_str(), identities_.MaxPerClient());
        metrics::Count(metrics::kRefusedSessionsPerClient);
        result = kTooManySessions;
    }

    const bool ok = result > 0;
    const bool crowded = result == kTooManySessions;
    if (!crowded)
        metrics::Count(ok ? metrics::kLogins : metrics::kLoginFailures);
    Json::Value reply = Envelope(kReasonLogin, commandId, code, ok ? result : -1,
                                 ok        ? "Ok"
                                 : crowded ? "Превышено число подключений клиента"
                                           : "Non autentif",
                                 ok        ? 0
                                 : crowded ? -8
                                           : -7);
    reply["ServerTime"] = WireTime(Now());
    Reply(socket, reply);
    if (!ok) {
        SetLoggedIn(*connection, false);
        session->ClientId = -1;
        liveConnections_.Changed(socket);
        return result;
    }
    SetLoggedIn(*connection, true);
    session->ClientId = result;
    identities_.Assign(socket, LoginIdentity{client->id, client->Login, client->Password});
    liveConnections_.Changed(socket);
    session->DeliveredOrders.clear();
    session->Replay = OrderReplay{};
    windows_[socket] = WindowState{INT64_MAX, false};
    SendFreeOrders(socket);
    Repaint();
    return result;
}
