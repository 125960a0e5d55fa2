// Command 4: a party of an order changes its price and status.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"

// Command 4 writes the new price and status through SetPriceStatusDB, and only when the stored
// order names the caller as Publisher or Acceptor. An id below 1, an unknown id and an order of
// other parties all leave r at NotFound and get the same reply. After the write, the list in
// memory, the pushes and the reply all work from `changed`.
int TVeltoServer::ChangePriceStatus(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "ReturnOrder");
    int32_t orderId = 0, statusId = 0;
    double price = 0;
    TKeyReader keys(request);
    if (!keys.Int("OrderId", orderId) || !keys.Int("StatusId", statusId) || !keys.Real("Price", price))
        return Unreadable(keys);
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    const int clientId = session->ClientId;
    if (!RequireClient(socket, *session))
        return 0;
    Order changed;
    // Set before the lookup because the reply reads changed.id even when SetPriceStatusDB was
    // never called.
    changed.id = orderId;
    PriceResult r = PriceResult::NotFound;
    if (orderId >= 1) {
        // Only the two parties may change an order; others do not learn it exists.
        const std::vector<Order> found = SelectOrders(db_, OrderFilter::ById, orderId).orders;
        if (found.size() == 1 && (found[0].Publisher == clientId || found[0].Acceptor == clientId))
            r = SetPriceStatusDB(db_, orderId, static_cast<float>(price), statusId, kOrderStateUnchanged, Now(),
                                 changed);
    }
    // The copy in FreeOrderList is replaced before the pushes go out, so memory and clients hold
    // the same price.
    if (r == PriceResult::Free) {
        if (auto it = FindFreeOrder(orderId); it != FreeOrderList.end())
            *it = changed;
    }
    const OrderOutcome outcome = OutcomeOf(r);
    if (outcome == OrderOutcome::Ok) {
        PropagateOrder(kReasonUpdate, changed);
        if (r == PriceResult::Free)
            PropagateOrder(kReasonOffer, changed);
    }
    const OutcomeReply reply = ReplyOf(outcome);
    Reply(socket, Envelope(kReasonResult, commandId, Command::ChangePriceStatus, changed.id, reply.text, reply.status));
    return 0;
}
