// A session is born with its connection (challenge, greeting and a minute to
// log in) and dies with it.
#include "exchange/VeltoServer.h"

#include "wire/LogMask.h"
#include "wire/Reason.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"
#include "log/Log.h"
#include "metrics/Metrics.h"
#include "net/NetLimits.h"

// Ties a protocol session to the life of its connection, from the challenge sent on accept to the
// clean-up on close. Protocol sessions are keyed by the connection's Serial, while windows_ and
// identities_ are keyed by the socket number, which the system reuses, so both ends of a
// connection clear them. SetLoggedIn and DropProtocol keep connectionCount_ in step with the
// LoggedIn flags. Refusals and missed deadlines only queue a shutdown; the state goes later, in
// OnConnectionClosed.
void TVeltoServer::OnConnectionEstablished(SocketRecord& record)
{
    const int socket = record.Socket;
    if (LogLevel() > 0)
        OnLog("VELTO:Incoming Connection " + record.PeerAddress, 1);
    if (ProtocolSession* old = FindSession(socket); old && LogLevel() > 0)
        LogMessage(socket, 0, false, "MAINLOOP: accept: socket already had a session, RndStr %s replaced",
                   old->RndStr.c_str());
    // The old Serial is read before the base class takes in the new connection, since it is the
    // key of the session to drop.
    if (ClientSession* old = FindConnection(socket))
        DropProtocol(old->Serial);

    TVeltoTransport::OnConnectionEstablished(record);
    ClientSession& connection = SessionMap[socket];
    SetDeadline(connection, connection.ConnectTime + NetLimits::kLoginSeconds);
    ProtocolSession& session = ProtocolFor(connection);
    session.RndStr = MakeChallenge();
    session.NotifyBeginTime = ref_.ExpiredTime;
    // windowsTouched_ makes RemoveFromWindows walk again even within the second of its last walk.
    windows_[socket] = WindowState{};
    windowsTouched_ = true;
    identities_.erase(socket);
    liveConnections_.Changed(socket);

    if (session.RndStr.empty()) {
        // Without a strong random challenge a login could be replayed: refuse.
        LogMessage(socket, 0, true, "MAINLOOP: no random challenge, connection closed");
        // The return skips the greeting, so no client is sent an empty challenge.
        QueueShutdown(socket);
        return;
    }
    Json::Value greeting(Json::objectValue);
    greeting["RndStr"] = session.RndStr;
    greeting["reason"] = kReasonLogin;
    SendToClient(WriteJson(greeting), socket);
    if (LogLevel() > 0)
        LogMessage(socket, 0, false, "MAINLOOP: send RndStr %s", session.RndStr.c_str());
    liveConnections_.Accepted(SessionMap, [this](const ClientSession& connection) {
        const ProtocolSession* protocol = ProtocolOf(connection);
        return protocol ? protocol->ClientId : -1;
    });
}

void TVeltoServer::OnConnectionClosed(int socket)
{
    if (socket == 0)
        return;
    auto it = SessionMap.find(socket);
    if (it == SessionMap.end()) {
        // The listening socket at stop has no session either.
        const SocketRecord* record = FindRecord(socket);
        if (!record || !record->Listening)
            LogMessage(socket, 0, true, "Absent client structure");
        TVeltoTransport::OnConnectionClosed(socket);
        return;
    }
    // The Serial must be read from SessionMap before the base class handles the close, and
    // ClientId before DropProtocol erases the entry that `protocol` points to.
    auto protocol = sessions_.find(it->second.Serial);
    const int clientId = protocol == sessions_.end() ? -1 : protocol->second.ClientId;
    OnLog("VELTO: OnConnectionClosed SERVICE_ID=" + std::to_string(clientId), 1);
    if (protocol != sessions_.end())
        DropProtocol(protocol->first);
    windows_.erase(socket);
    identities_.erase(socket);
    liveConnections_.Changed(socket);
    TVeltoTransport::OnConnectionClosed(socket);
    Repaint();
}

std::string TVeltoServer::LoggedText(std::string_view received) const { return MaskLogged(received); }

// An unknown serial is ignored, so dropping the same session twice lowers the count once.
void TVeltoServer::DropProtocol(uint64_t serial)
{
    auto it = sessions_.find(serial);
    if (it == sessions_.end())
        return;
    if (it->second.LoggedIn)
        connectionCount_.fetch_sub(1);
    sessions_.erase(it);
}

// The old flag is compared before it is overwritten: false to true adds 1, true to false takes 1
// away, and a repeated login changes nothing.
void TVeltoServer::SetLoggedIn(ClientSession& connection, bool loggedIn)
{
    ProtocolSession& session = ProtocolFor(connection);
    if (session.LoggedIn != loggedIn)
        connectionCount_.fetch_add(loggedIn ? 1 : -1);
    session.LoggedIn = loggedIn;
    // A connection that is not logged in (again) has a minute from its connect.
    SetDeadline(connection, loggedIn ? 0 : connection.ConnectTime + NetLimits::kLoginSeconds);
}

void TVeltoServer::OnDeadline(ClientSession& connection)
{
    OnLog("PROGRAM: Socket Delete no login within " + std::to_string(NetLimits::kLoginSeconds) + " s " +
              connection.PeerAddress + " socket=" + std::to_string(connection.Socket),
          1);
    metrics::Count(metrics::kClosedNoLogin);
    QueueShutdown(connection.Socket);
}

// Refuses once the peer's pending count reaches the limit: with a limit of 10, a count of 9 is
// admitted and a count of 10 is not.
bool TVeltoServer::AdmitConnection(const std::string& peerAddress)
{
    if (PendingFromPeer(peerAddress) < NetLimits::kUnloggedPerPeer)
        return true;
    OnLog("PROGRAM: Socket Delete too many connections not logged in from " + peerAddress, 1);
    metrics::Count(metrics::kRefusedPerPeer);
    return false;
}
