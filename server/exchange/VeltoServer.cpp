/*
 * Builds and stops the server, loads the free orders into memory and holds the lookups that
 * command handlers start from. A socket leads to its connection in SessionMap, and that
 * connection's Serial leads to its protocol state in sessions_, so the state belongs to one
 * connection and not to a socket number. The Require lookups add an error line to the plain Find
 * ones, and ReadOrderCaller chains them for commands on one order.
 */
#include "exchange/VeltoServer.h"

#include <algorithm>

#include "wire/JsonText.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "store/DbConnection.h"

TVeltoServer::TVeltoServer(TDbConnection& db) : db_(db)
{
    // Under load a partner hears of two orders or more within 5 ms: their
    // offers and withdrawals then leave in one send instead of one each.
    SetPushHold(5);
}

TVeltoServer::~TVeltoServer()
{
    // The thread calls this object's hooks: it must end before the members go.
    if (SocketServerRunning() && shutdownEvent_) {
        shutdownEvent_->Set();
        WaitSocketServer(-1);
    }
}

bool TVeltoServer::StartSocketServer(int port, TManualEvent* shutdownEvent)
{
    // Kept but not owned: the event must still exist when the destructor sets it.
    shutdownEvent_ = shutdownEvent;
    liveConnections_.Restart();
    identities_.clear();
    // Entries a failed stop left behind belong to connections that are gone.
    if (!SocketServerRunning()) {
        sessions_.clear();
        connectionCount_.store(0);
    }
    return TVeltoTransport::StartSocketServer(port, shutdownEvent);
}

int TVeltoServer::LoadFreeOrders()
{
    FreeOrderList.clear();
    // These texts are stored by order id, so those written from the old list must not outlive it.
    offerTexts_.clear();
    OrderRows rows = SelectOrders(db_, OrderFilter::Free);
    FreeOrderList = std::move(rows.orders);
    // Only a successful read marks this connect as the one the list matches; a failed one leaves
    // the earlier mark.
    if (rows.read)
        freeOrdersConnect_ = db_.ConnectCount();
    // Relations count from the first command on, not only after the first
    // publication of this run reloads them.
    LoadRelations(db_, ref_, Now());
    LogMessage(0, 0, false, "FreeOrderList - size=%d", static_cast<int>(FreeOrderList.size()));
    return rows.read ? static_cast<int>(FreeOrderList.size()) : -1;
}

ClientSession* TVeltoServer::FindConnection(int socket)
{
    auto it = SessionMap.find(socket);
    return it == SessionMap.end() ? nullptr : &it->second;
}

ProtocolSession& TVeltoServer::ProtocolFor(const ClientSession& connection)
{
    // The index operator adds an empty state for a new serial, while ProtocolOf uses find and
    // never creates one.
    ProtocolSession& session = sessions_[connection.Serial];
    session.Socket = connection.Socket;
    return session;
}

ProtocolSession* TVeltoServer::ProtocolOf(const ClientSession& connection)
{
    auto it = sessions_.find(connection.Serial);
    return it == sessions_.end() ? nullptr : &it->second;
}

// The pointer lasts only until the entry is erased from sessions_, so SetOrderNotifyMode looks it
// up again after Housekeeping.
ProtocolSession* TVeltoServer::FindSession(int socket)
{
    ClientSession* connection = FindConnection(socket);
    return connection ? ProtocolOf(*connection) : nullptr;
}

ProtocolSession* TVeltoServer::RequireSession(int socket)
{
    ProtocolSession* session = FindSession(socket);
    if (!session)
        LogMessage(socket, 0, true, "Absent client structure");
    return session;
}

const ClientDb* TVeltoServer::RequireClient(int socket, const ProtocolSession& session) const
{
    const ClientDb* client = FindClient(session.ClientId);
    if (!client)
        LogMessage(socket, 0, true, "Absent ClientDbIt structure");
    return client;
}

// The key is read first, so an unreadable OrderId gives -1 even on a socket without a session.
// Session may be set while Client is null, so use both only after a 1.
int TVeltoServer::ReadOrderCaller(int socket, const Json::Value& request, OrderCaller& caller)
{
    TKeyReader keys(request);
    if (!keys.Int("OrderId", caller.OrderId))
        return Unreadable(keys);
    caller.Session = RequireSession(socket);
    if (!caller.Session)
        return 0;
    caller.Client = RequireClient(socket, *caller.Session);
    return caller.Client ? 1 : 0;
}

bool Serves(const ClientDb& client, int cityId)
{
    return std::find(client.Cities.begin(), client.Cities.end(), cityId) != client.Cities.end();
}

const ClientDb* TVeltoServer::FindClient(int clientId) const
{
    auto it = ref_.ClientDbList.find(clientId);
    return it == ref_.ClientDbList.end() ? nullptr : &it->second;
}

// A linear search; adding to or erasing from FreeOrderList can invalidate the iterator.
std::vector<Order>::iterator TVeltoServer::FindFreeOrder(int orderId)
{
    return std::find_if(FreeOrderList.begin(), FreeOrderList.end(),
                        [orderId](const Order& o) { return o.id == orderId; });
}

void TVeltoServer::Reply(int socket, const Json::Value& message) { SendToClient(WriteJson(message), socket); }

void TVeltoServer::Repaint()
{
    if (repaint_)
        repaint_();
}

// Looks the id up by name until it is found, then keeps it; while it is missing, each call returns
// -1 and the next searches again.
int TVeltoServer::ReturnStatus()
{
    if (ReturnStatusId == -1) {
        if (auto id = FindStatusByName(ref_, kReturnStatusName))
            ReturnStatusId = *id;
    }
    return ReturnStatusId;
}
