// Command 3: a client takes a free order of another client.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "metrics/Metrics.h"

int TVeltoServer::AcceptOrder(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "AcceptOrder Order");
    OrderCaller caller;
    if (const int r = ReadOrderCaller(socket, request, caller); r <= 0)
        return r;
    const int32_t orderId = caller.OrderId;
    const ClientDb* taker = caller.Client;
    const int64_t now = Now();
    AcceptOutcome outcome = AcceptOutcome::NotFree;
    auto it = FindFreeOrder(orderId);
    if (it != FreeOrderList.end()) {
        const int wait = RelationsCheck(ref_, it->Publisher, taker->id);
        if (!Serves(*taker, it->CityIdFrom) || !Serves(*taker, it->CityIdTo))
            outcome = AcceptOutcome::OtherCity;
        else if (it->Publisher == taker->id)
            outcome = AcceptOutcome::OwnOrder;
        else if (wait < 0)
            outcome = AcceptOutcome::Forbidden;
        // Without a waiting time the order may be taken at once; a waiting
        // time is over only when strictly more seconds have passed.
        else if (wait == 0 || now > it->WriteTime + wait)
            outcome = AcceptOutcome::Ok;
        else
            outcome = AcceptOutcome::Waiting;
    }
    LogMessage(socket, taker->id, false, "AcceptOrder Order: correctness check. Errorstring=%s", ReplyOf(outcome).text);

    if (outcome == AcceptOutcome::Ok) {
        Order& order = *it;
        order.OrderState = kOrderTaken;
        order.AcceptTime = now;
        order.Acceptor = taker->id;
        const CurTariff t = LookupCurTariff(ref_, order.Publisher, order.CityIdFrom, now);
        double base = order.Price;
        if (t.MinOrderPrice > base)
            base = t.MinOrderPrice;
        order.ServiceComission = static_cast<float>(base * t.ServicePercent / 100.0 + t.ServiceFixed);
        order.PublisherComission = static_cast<float>(base * t.PublisherPercent / 100.0 + t.PublisherFixed);
        LogMessage(socket, taker->id, false, "AcceptOrder ServiceComission=%.2f, PublisherComission=%.2f",
                   order.ServiceComission, order.PublisherComission);
        if (AcceptOrderDB(db_, order) < 0) {
            // Not stored: the order stays free for everybody, as it was.
            outcome = AcceptOutcome::NotStored;
            order.OrderState = kOrderFree;
            order.AcceptTime = 0;
            order.Acceptor = -1;
            order.ServiceComission = 0;
            order.PublisherComission = 0;
        } else {
            const Order taken = order;
            PropagateOrder(kReasonWithdrawal, taken);
            PropagateOrder(kReasonUpdate, taken);
            FreeOrderList.erase(FindFreeOrder(taken.id));
        }
    }
    if (outcome == AcceptOutcome::Ok)
        metrics::Count(metrics::kAcceptances);
    const OutcomeReply reply = ReplyOf(outcome);
    Reply(socket, Envelope(kReasonResult, commandId, Command::AcceptOrder, orderId, reply.text, reply.status));
    return 1;
}
