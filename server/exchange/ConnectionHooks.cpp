// A session is born with its connection (challenge and greeting) and dies with it.
#include "exchange/VeltoServer.h"

#include "exchange/LogMask.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"
#include "log/Log.h"

void TVeltoServer::OnConnectionEstablished(SocketRecord& record)
{
    const int socket = record.Socket;
    if (LogLevel() > 0)
        OnLog("VELTO:Incoming Connection " + record.PeerAddress, 1);
    if (ProtocolSession* old = FindSession(socket); old && LogLevel() > 0)
        LogMessage(socket, 0, false, "MAINLOOP: accept: socket already had a session, RndStr %s replaced",
                   old->RndStr.c_str());
    if (ClientSession* old = FindConnection(socket))
        sessions_.erase(old->Serial);

    TVeltoTransport::OnConnectionEstablished(record);
    ProtocolSession& session = ProtocolFor(SessionMap[socket]);
    session.RndStr = MakeChallenge();
    session.NotifyBeginTime = ref_.ExpiredTime;
    windows_[socket] = WindowState{};
    windowsTouched_ = true;
    identities_.erase(socket);
    liveConnections_.Changed(socket);

    if (session.RndStr.empty()) {
        // Without a strong random challenge a login could be replayed: refuse.
        LogMessage(socket, 0, true, "MAINLOOP: no random challenge, connection closed");
        QueueShutdown(socket);
        return;
    }
    Json::Value greeting(Json::objectValue);
    greeting["RndStr"] = session.RndStr;
    greeting["reason"] = 1;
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
    auto protocol = sessions_.find(it->second.Serial);
    const int clientId = protocol == sessions_.end() ? -1 : protocol->second.ClientId;
    OnLog("VELTO: OnConnectionClosed SERVICE_ID=" + std::to_string(clientId), 1);
    if (protocol != sessions_.end())
        sessions_.erase(protocol);
    windows_.erase(socket);
    identities_.erase(socket);
    liveConnections_.Changed(socket);
    TVeltoTransport::OnConnectionClosed(socket);
    Repaint();
}

std::string TVeltoServer::LoggedText(std::string_view received) const { return MaskLogged(received); }
