// Command 7: the acceptor gives a taken order back to the exchange.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "metrics/Metrics.h"

// The return is stored in the database first, and only when that is Done do memory and clients
// follow. The order joins FreeOrderList after the removal push and before it is offered again. Any
// other result changes nothing here and goes out in the reply.
int TVeltoServer::ForceReturnOrder(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "ForceReturnOrder");
    OrderCaller caller;
    // A result of 0 or less ends the command and is passed on as it is; `caller` is used only
    // after a positive one.
    if (const int r = ReadOrderCaller(socket, request, caller); r <= 0)
        return r;
    const int32_t orderId = caller.OrderId;
    ProtocolSession* session = caller.Session;
    Order returned;
    returned.id = orderId;
    const ReturnResult r = ForceReturnOrderDB(db_, ref_, orderId, session->ClientId, Now(), returned);
    if (r == ReturnResult::Done) {
        metrics::Count(metrics::kReturns);
        PropagateOrder(kReasonRemoval, returned);
        FreeOrderList.push_back(returned);
        PropagateOrder(kReasonOffer, returned);
        PropagateOrder(kReasonUpdate, returned);
    }
    const OutcomeReply reply = ReplyOf(OutcomeOf(r));
    Reply(socket, Envelope(kReasonResult, commandId, Command::ForceReturnOrder, returned.id, reply.text, reply.status));
    return 0;
}
