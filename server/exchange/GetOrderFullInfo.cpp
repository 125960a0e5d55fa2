// Commands 11 and 12: one order in full, or its short form.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"

// Both commands run through AnswerOrderInfo, where the flag picks the reason, the command code and
// the set of keys. The order is read from the database and not from FreeOrderList. The caller's
// ClientId goes to AddOrderFields, which leaves the customer's phone empty unless the caller is a
// party.
int TVeltoServer::GetOrderFullInfo(int socket, uint32_t commandId, const Json::Value& request)
{
    return AnswerOrderInfo(socket, commandId, request, false);
}

int TVeltoServer::GetOrderShortInfo(int socket, uint32_t commandId, const Json::Value& request)
{
    return AnswerOrderInfo(socket, commandId, request, true);
}

int TVeltoServer::AnswerOrderInfo(int socket, uint32_t commandId, const Json::Value& request, bool shortForm)
{
    LogMessage(socket, 0, false, "GetOrderFullInfo");
    OrderCaller caller;
    if (const int r = ReadOrderCaller(socket, request, caller); r <= 0)
        return r;
    const int32_t orderId = caller.OrderId;
    ProtocolSession* session = caller.Session;
    const std::vector<Order> found = SelectOrders(db_, OrderFilter::ById, orderId).orders;
    // Anything but exactly one row is answered as NotFound, with the requested id in Num and the
    // envelope as the whole message.
    const bool ok = found.size() == 1;
    const int reason = shortForm ? kReasonShortInfo : kReasonFullInfo;
    const Command code = shortForm ? Command::GetOrderShortInfo : Command::GetOrderFullInfo;
    const OutcomeReply result = ReplyOf(ok ? OrderInfoOutcome::Ok : OrderInfoOutcome::NotFound);
    Json::Value reply = Envelope(reason, commandId, code, ok ? found[0].id : orderId, result.text, result.status);
    // Without an order there are no order keys to give.
    if (ok)
        AddOrderFields(reply, found[0], session->ClientId, shortForm ? OrderKeys::Short : OrderKeys::Full);
    Reply(socket, reply);
    return 0;
}
