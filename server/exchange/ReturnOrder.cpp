// Command 6: the publisher takes its free order back. Command 14 (the
// customer refused) runs the same course with the refusal's store operation.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "metrics/Metrics.h"

int TVeltoServer::ReturnOrder(int socket, uint32_t commandId, const Json::Value& request)
{
    return PublisherTakesBack(socket, commandId, request, false);
}

// Both commands differ only in the store operation, the log text and the metric.
int TVeltoServer::PublisherTakesBack(int socket, uint32_t commandId, const Json::Value& request, bool refusal)
{
    LogMessage(socket, 0, false, refusal ? "RefuseOrder" : "ReturnOrder");
    OrderCaller caller;
    // Zero or less ends the command with that result; caller is used only after a positive one.
    if (const int r = ReadOrderCaller(socket, request, caller); r <= 0)
        return r;
    const int32_t orderId = caller.OrderId;
    ProtocolSession* session = caller.Session;
    Order changed;
    changed.id = orderId;
    const ReturnResult r = refusal ? RefuseOrderDB(db_, ref_, orderId, session->ClientId, changed)
                                   : RecallOrderDB(db_, ref_, orderId, session->ClientId, Now(), changed);
    if (r == ReturnResult::OutOfExchange) {
        // It was free: whoever was offered it learns that it is gone.
        if (auto it = FindFreeOrder(orderId); it != FreeOrderList.end()) {
            // Pushed from a copy, and looked up again for the erase, so that neither rests on the
            // iterator staying valid through the pushes.
            const Order wasFree = *it;
            // The withdrawal goes to sessions holding an offer entry for this order and to its
            // parties. The update goes only to parties whose NotifyFilter lets it through.
            PropagateOrder(kReasonWithdrawal, wasFree);
            PropagateOrder(kReasonUpdate, wasFree);
            FreeOrderList.erase(FindFreeOrder(orderId));
        }
    }
    const OrderOutcome outcome = OutcomeOf(r);
    // Only an Ok outcome pushes the changed order and counts; the reply below goes out for the
    // other outcomes too.
    if (outcome == OrderOutcome::Ok) {
        PropagateOrder(kReasonUpdate, changed);
        metrics::Count(refusal ? metrics::kRefusals : metrics::kRecalls);
    }
    const OutcomeReply reply = ReplyOf(outcome);
    Reply(socket, Envelope(kReasonResult, commandId, Command::ReturnOrder, changed.id, reply.text, reply.status));
    return 0;
}
