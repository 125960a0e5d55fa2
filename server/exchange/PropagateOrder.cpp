// Who hears about an order, and what: offers, withdrawals, updates, removals.
#include "exchange/VeltoServer.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "exchange/Envelope.h"
#include "wire/JsonText.h"
#include "wire/LogMask.h"
#include "log/Log.h"
#include "log/LogPrivacy.h"

namespace {
// A log line holds 1023 characters: reading more of a long push queue is waste.
constexpr size_t kLoggedPushText = 1000;

// Removes the entries of one order and kind; true when there were any.
bool RemoveDelivered(ProtocolSession& session, int orderId, int kind)
{
    auto& list = session.DeliveredOrders;
    auto end = std::remove_if(list.begin(), list.end(),
                              [&](const DeliveredEntry& e) { return e.OrderId == orderId && e.Kind == kind; });
    bool any = end != list.end();
    list.erase(end, list.end());
    return any;
}

} // namespace

void TVeltoServer::LogPendingPushes(const char* who, const ProtocolSession& session, const ClientSession& connection)
{
    if (LogLevel() < 1)
        return;
    // A line for every receiver of every push: its buffer is kept between calls.
    static thread_local std::string line;
    line.assign(who);
    line += " ClientId=";
    char number[16];
    line.append(number, std::to_chars(number, number + sizeof number, session.ClientId).ptr);
    line += ", AdditionalInfo=";
    const size_t head = line.size();
    connection.AppendPendingPushText(line, kLoggedPushText);
    const std::string_view text(line);
    if (!LogPersonalData()) {
        LogMessageText(0, 0, false, text.substr(0, head), HidePersonal(text.substr(head)));
        return;
    }
    LogMessageText(0, 0, false, text.substr(0, head), text.substr(head));
}

bool TVeltoServer::NotifyFilter(const ProtocolSession& session, int64_t t) const
{
    switch (session.OrderNotifyMode) {
    case -1: return false;
    case 0: return true;
    case 1: return Now() - session.NotifyBeginTime < t;
    default: return session.NotifyBeginTime < t && t < session.NotifyEndTime;
    }
}

void TVeltoServer::AddDelivered(ProtocolSession& session, int orderId, int kind, int64_t writeTime)
{
    session.DeliveredOrders.push_back(DeliveredEntry{orderId, kind, writeTime});
    if (kind == UpdateKind) {
        updateSockets_.insert(session.Socket);
        WindowState& w = windows_[session.Socket];
        w.floor = std::min(w.floor, writeTime);
        windowsTouched_ = true;
    }
}

void TVeltoServer::PropagateOrder(int reason, const Order& order)
{
    // Every change of an order comes this way: the written offers may be stale.
    if (!offerTexts_.empty())
        offerTexts_.clear();
    LogMessage(0, 0, false, "PropagateOrder Reason=%d, OrderId=%d", reason, order.id);
    // Only the publisher and the acceptor see the phone and their own view of
    // the state: every other receiver gets the same text, written once (an
    // offer to a thousand connections is then one serialisation, not a thousand).
    SharedText commonText;
    auto textFor = [&](int receiver, bool withFields) {
        const bool party = (order.Acceptor > 0 && receiver == order.Acceptor) ||
                           (order.Publisher > 0 && receiver == order.Publisher);
        if (withFields && party)
            return MakeSharedLine(OrderPushText(reason, order, receiver));
        if (!commonText)
            commonText = MakeSharedLine(withFields ? OrderPushText(reason, order, receiver)
                                                   : WriteJson(PushEnvelope(reason, order.id)));
        return commonText;
    };
    const ClientDb* publisher = FindClient(order.Publisher);
    const PushMoment moment(*this);
    ForEachSession([&](ClientSession& connection) {
        ProtocolSession* found = ProtocolOf(connection);
        if (!found)
            return;
        ProtocolSession& session = *found;
        const int clientId = session.ClientId;
        auto finalLine = [&, &connection = connection] { LogPendingPushes("PropagateOrder", session, connection); };
        if (reason == kReasonOffer || reason == kReasonWithdrawal) {
            const ClientDb* client = session.LoggedIn ? FindClient(clientId) : nullptr;
            if (!client) {
                finalLine();
                return;
            }
            if (reason == kReasonOffer) {
                if (clientId == order.Publisher) {
                    LogMessage(0, 0, false, "PropagateOrder ClientId=%d Order.Publisher==Publisher", clientId);
                    return;
                }
                if (RelationsCheck(publisher, *client) < 0) {
                    LogMessage(0, 0, false, "PropagateOrder ClientId=%d RelationsCheck", clientId);
                    return;
                }
            }
            if (!Serves(*client, order.CityIdFrom)) {
                LogMessage(0, 0, false, "PropagateOrder ClientId=%d Not in city list", clientId);
                finalLine();
                return;
            }
            if (reason == kReasonOffer) {
                AddDelivered(session, order.id, OfferKind, order.WriteTime);
            } else {
                const bool party = clientId == order.Publisher || clientId == order.Acceptor;
                if (party)
                    LogMessage(0, 0, false, "Del New Order send to publisher/acceptor");
                const bool wasOffered = RemoveDelivered(session, order.id, OfferKind);
                if (!party && !wasOffered)
                    return;
            }
            DeferPush(connection, textFor(clientId, reason == kReasonOffer));
            finalLine();
            return;
        }

        // Updates and removals: only the parties, and only while they follow the order.
        if (!session.LoggedIn || (clientId != order.Publisher && clientId != order.Acceptor)) {
            LogMessage(0, 0, false, "PropagateOrder TEST 2 ClientId=%d", clientId);
            finalLine();
            return;
        }
        if (!NotifyFilter(session, order.WriteTime)) {
            LogMessage(0, 0, false, "PropagateOrder TEST 1 ClientId=%d %d", clientId, session.OrderNotifyMode);
            finalLine();
            return;
        }
        if (reason == kReasonUpdate)
            AddDelivered(session, order.id, UpdateKind, order.WriteTime);
        else if (!RemoveDelivered(session, order.id, UpdateKind))
            return;
        DeferPush(connection, textFor(clientId, reason == kReasonUpdate));
        finalLine();
    });
}

void TVeltoServer::SendFreeOrders(int socket)
{
    ProtocolSession* session = FindSession(socket);
    ClientSession* connection = FindConnection(socket);
    if (!session || !connection) {
        LogMessage(socket, 0, true, "Absent client structure. socket=%d", socket);
        return;
    }
    const ClientDb* client = FindClient(session->ClientId);
    if (!client) {
        LogMessage(socket, 0, true, "Absent ClientDbIt structure. ClientId=%d", session->ClientId);
        return;
    }
    // Deferred together: hundreds of offers per login after a restart.
    static thread_local std::vector<SharedText> offers;
    offers.clear();
    session->DeliveredOrders.reserve(session->DeliveredOrders.size() + FreeOrderList.size());
    for (const Order& order : FreeOrderList) {
        if (!Serves(*client, order.CityIdFrom) || !Serves(*client, order.CityIdTo) || order.Publisher == client->id)
            continue;
        // A relation that forbids the offer at publication forbids it at login too.
        if (RelationsCheck(ref_, order.Publisher, client->id) < 0)
            continue;
        AddDelivered(*session, order.id, OfferKind, order.WriteTime);
        offers.push_back(OfferText(order, client->id));
    }
    DeferPushes(*connection, offers);
    offers.clear();
}

const SharedText& TVeltoServer::OfferText(const Order& order, int receiver)
{
    // The acceptor of a given-back order sees its own view; everyone else the
    // same text, written once however many logins ask for it this pass.
    const bool own = order.Acceptor > 0 && receiver == order.Acceptor;
    auto [it, fresh] = offerTexts_.try_emplace(own ? -order.id : order.id);
    if (fresh || !it->second)
        it->second = MakeSharedLine(OrderPushText(kReasonOffer, order, own ? receiver : 0));
    return it->second;
}
