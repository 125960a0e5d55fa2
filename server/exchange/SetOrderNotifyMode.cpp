// Command 10: which of its orders a connection follows, and a replay of them.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "wire/JsonText.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"

int TVeltoServer::SetOrderNotifyMode(int socket, uint32_t commandId, const Json::Value& request)
{
    int32_t mode = 0;
    uint32_t beginTime = 0, endTime = 0;
    TKeyReader keys(request);
    if (!keys.Int("Mode", mode))
        return Unreadable(keys);
    LogMessage(socket, 0, false, "SetOrderNotifyMode %d", mode);
    if (!keys.UInt("BeginTime", beginTime) || !keys.UInt("EndTime", endTime))
        return Unreadable(keys);
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    session->OrderNotifyMode = mode;
    session->NotifyBeginTime = beginTime;
    session->NotifyEndTime = endTime;
    windows_[socket].dirty = true;
    windowsTouched_ = true;
    Reply(socket, Envelope(kReasonResult, commandId, Command::SetOrderNotifyMode, 0, "Ok", 0));

    CheckOldOrders();
    session = FindSession(socket);
    ClientSession* connection = FindConnection(socket);
    if (!session || !connection)
        return 0;
    const int clientId = session->ClientId;
    for (const Order& order : SelectOrders(db_, OrderFilter::ByClient, clientId)) {
        if (!NotifyFilter(*session, order.WriteTime))
            continue;
        AddDelivered(*session, order.id, UpdateKind, order.WriteTime);
        DeferPush(*connection, OrderPushText(kReasonUpdate, order, clientId));
    }
    return 0;
}
