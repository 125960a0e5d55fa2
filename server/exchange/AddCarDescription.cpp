// Command 8: the acceptor names the vehicle it sends.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "wire/RequestKeys.h"
#include "exchange/TextLimits.h"
#include "log/Log.h"

int TVeltoServer::AddCarDescription(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "AddCarDescription");
    int32_t orderId = 0, callNumber = 0, toCarMin = 0;
    std::string description, govNumber;
    TKeyReader keys(request);
    if (!keys.Int("OrderId", orderId) || !keys.String("FullDescription", description) ||
        !keys.String("GovNumber", govNumber) || !keys.Int("CallNumber", callNumber))
        return Unreadable(keys);
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    if (const std::string fault = FirstTextFault({{"FullDescription", description}, {"GovNumber", govNumber}});
        !fault.empty()) {
        LogMessage(socket, session->ClientId, true, "AddCarDescription: %s", fault.c_str());
        Reply(socket, Envelope(kReasonResult, commandId, Command::AddCarDescription, orderId, "Ошибка добавления описания ТС", -1));
        return 0;
    }
    const int64_t now = Now();
    if (!ReadIntKey(request, "ToCarMin", toCarMin))
        toCarMin = 0;
    Order changed;
    changed.id = orderId;
    const int r = SetCarInfoDB(db_, orderId, session->ClientId, description, govNumber, callNumber, now, toCarMin,
                               now, changed);
    const bool ok = r >= 0;
    if (ok)
        PropagateOrder(kReasonUpdate, changed);
    Reply(socket, Envelope(kReasonResult, commandId, Command::AddCarDescription, changed.id, ok ? "Ok" : "Ошибка добавления описания ТС",
                           ok ? 0 : -1));
    return 0;
}
