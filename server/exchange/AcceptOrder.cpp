// Command 3: a client takes a free order of another client.
#include "exchange/VeltoServer.h"

#include <algorithm>
#include <memory>

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "metrics/Metrics.h"
#include "store/DbConnection.h"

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
    // An acceptance of this order in flight, or a publication that may be
    // this order: their answers decide what this one finds.
    if (db_.SentCount() > 0 && (it == FreeOrderList.end() || std::find(acceptancesSent_.begin(), acceptancesSent_.end(),
                                                                       orderId) != acceptancesSent_.end())) {
        SettleSent();
        it = FindFreeOrder(orderId);
    }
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
        // The list keeps the order free until the acceptance is stored.
        Order taken = *it;
        taken.OrderState = kOrderTaken;
        taken.AcceptTime = now;
        taken.Acceptor = taker->id;
        const CurTariff t = LookupCurTariff(ref_, taken.Publisher, taken.CityIdFrom, now);
        double base = taken.Price;
        if (t.MinOrderPrice > base)
            base = t.MinOrderPrice;
        taken.ServiceComission = static_cast<float>(base * t.ServicePercent / 100.0 + t.ServiceFixed);
        taken.PublisherComission = static_cast<float>(base * t.PublisherPercent / 100.0 + t.PublisherFixed);
        LogMessage(socket, taker->id, false, "AcceptOrder ServiceComission=%.2f, PublisherComission=%.2f",
                   taken.ServiceComission, taken.PublisherComission);
        if (SendAccepted(socket, commandId, taken))
            return 1; // answered once stored
        SettleSent();
        outcome = StoreAcceptance(taken);
    } else {
        // A refusal must not overtake the answers this connection still waits for.
        SettleSent();
    }
    AnswerAcceptance(socket, commandId, orderId, outcome);
    return 1;
}

bool TVeltoServer::SendAccepted(int socket, uint32_t commandId, const Order& taken)
{
    if (db_.SentCount() >= kMostSent)
        SettleSent();
    const ClientSession* connection = FindConnection(socket);
    if (!connection)
        return false;
    const uint64_t serial = connection->Serial;
    // Timed until its answer is queued, not until the handler returns.
    auto timing = std::make_shared<metrics::LaterCommand>();
    auto done = [this, socket, serial, commandId, taken, timing](OrderChange change) {
        if (change == OrderChange::Failed) {
            // Another try the waiting way, with its reconnects.
            QueueAfterSent(serial, socket, [this, socket, commandId, taken, timing] {
                AnswerAcceptance(socket, commandId, taken.id, StoreAcceptance(taken));
                timing->Finish();
            });
            return;
        }
        FinishSent(serial, socket, [this, socket, commandId, taken, change, timing] {
            // Not stored: the order stays free for everybody, as it was.
            AcceptOutcome outcome = AcceptOutcome::NotStored;
            if (change == OrderChange::Stored) {
                FinishAcceptance(taken);
                outcome = AcceptOutcome::Ok;
            }
            AnswerAcceptance(socket, commandId, taken.id, outcome);
            timing->Finish();
        });
    };
    if (!SendAcceptance(db_, taken, std::move(done)))
        return false;
    *timing = metrics::CommandTimer::ContinueLater();
    acceptancesSent_.push_back(taken.id);
    return true;
}

AcceptOutcome TVeltoServer::StoreAcceptance(const Order& taken)
{
    if (AcceptOrderDB(db_, taken) != StoreResult::Stored)
        return AcceptOutcome::NotStored; // the order stays free for everybody, as it was
    FinishAcceptance(taken);
    return AcceptOutcome::Ok;
}

void TVeltoServer::FinishAcceptance(const Order& taken)
{
    PropagateOrder(kReasonWithdrawal, taken);
    PropagateOrder(kReasonUpdate, taken);
    if (auto it = FindFreeOrder(taken.id); it != FreeOrderList.end())
        FreeOrderList.erase(it);
}

void TVeltoServer::AnswerAcceptance(int socket, uint32_t commandId, int orderId, AcceptOutcome outcome)
{
    if (outcome == AcceptOutcome::Ok)
        metrics::Count(metrics::kAcceptances);
    const OutcomeReply reply = ReplyOf(outcome);
    Reply(socket, Envelope(kReasonResult, commandId, Command::AcceptOrder, orderId, reply.text, reply.status));
}
