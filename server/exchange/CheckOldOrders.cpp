// The loop's housekeeping, on every pass: withdraws free orders whose time is
// up, removes orders that left a connection's notify window, steps the
// reconnect while the database is away, closes old stored orders, and after
// a reconnect brings the free orders in memory in line with the database.
#include "exchange/VeltoServer.h"

#include <algorithm>
#include <exception>

#include "exchange/Envelope.h"
#include "wire/JsonText.h"
#include "log/Log.h"
#include "metrics/Metrics.h"
#include "store/DbConnection.h"
#include "store/DbReconnect.h"

void TVeltoServer::Housekeeping()
{
    try {
        CheckOldOrders();
    } catch (const std::exception& e) {
        OnLog(std::string("VELTO: exception in CheckOldOrders: ") + e.what(), 1);
    } catch (...) {
        OnLog("VELTO: exception in CheckOldOrders", 1);
    }
}

void TVeltoServer::CheckOldOrders()
{
    SettleSent();
    const int64_t now = Now();
    ++passCount_;
    if (!offerTexts_.empty())
        offerTexts_.clear();
    PublishMetrics();
    // Without logins the clients would never be read again: a session of a
    // deleted or blocked client must not trade on for hours. This read is
    // whole, count or not: a restore with the triggers off moves no count.
    if (ConnectionCount() > 0 && (now - clientsReadAt_ >= kClientsCheckSeconds || now < clientsReadAt_))
        ReloadClientsForLogin(true);
    WithdrawExpiredOrders(now);
    RemoveFromWindows();
    StepReconnect(db_, reconnectPacer_, now);
    CloseExpiredOrders(db_, expiryPacer_, ref_.DBExpiredTime, now);
    if (db_.ConnectCount() != freeOrdersConnect_ && db_.IsConnected()) {
        liveConnections_.WriteAgain();
        AlignFreeOrders();
    }
    liveConnections_.Flush(db_, ref_.ClientDbList);
    ContinueReplays();
}

void TVeltoServer::AlignFreeOrders()
{
    const OrderRows rows = SelectOrders(db_, OrderFilter::Free);
    if (!rows.read)
        return; // tried again on the next pass
    const std::vector<Order>& stored = rows.orders;
    freeOrdersConnect_ = db_.ConnectCount();
    std::unordered_map<int, const Order*> storedById;
    for (const Order& o : stored)
        storedById[o.id] = &o;
    // Free here but no longer there (a change whose answer was lost, the
    // console): nobody may take it any more.
    for (size_t i = 0; i < FreeOrderList.size();) {
        if (storedById.count(FreeOrderList[i].id)) {
            storedById.erase(FreeOrderList[i].id);
            ++i;
            continue;
        }
        const Order gone = FreeOrderList[i];
        LogMessage(0, 0, false, "FreeOrderList - item OrderId=%d is not free in the database: withdrawn", gone.id);
        FreeOrderList.erase(FreeOrderList.begin() + static_cast<std::ptrdiff_t>(i));
        PropagateOrder(kReasonWithdrawal, gone);
    }
    // Free there but not here (an acceptance undone after its answer was
    // lost): offered again, in id order as after a restart.
    for (const Order& o : stored) {
        if (!storedById.count(o.id))
            continue;
        LogMessage(0, 0, false, "FreeOrderList - item OrderId=%d is free in the database: offered again", o.id);
        FreeOrderList.push_back(o);
        PropagateOrder(kReasonOffer, o);
    }
    LogMessage(0, 0, false, "FreeOrderList - size=%d", static_cast<int>(FreeOrderList.size()));
}

void TVeltoServer::WithdrawExpiredOrders(int64_t now)
{
    // The clock counts seconds: within one second a finished walk finds nothing
    // new, and an exchange with a hundred thousand free orders must not walk
    // them all on every pass.
    if (now == expiryWalkedAt_)
        return;
    auto expired = [&](const Order& o) {
        return (o.TimeToLiveSec > 0 && o.WriteTime + o.TimeToLiveSec < now) || o.WriteTime + ref_.ExpiredTime < now;
    };
    // Each withdrawal is a database round trip, so a pass takes a bounded
    // share and the next pass goes on. The list closes up once, keeping its
    // order: erasing one by one would move the whole tail per withdrawal.
    int withdrawn = 0;
    bool finished = true;
    size_t kept = 0, i = 0;
    for (; i < FreeOrderList.size(); ++i) {
        Order& order = FreeOrderList[i];
        if (expired(order)) {
            // A withdrawal told to the clients must be stored too: with the
            // database away the orders wait (still offered) until it is back.
            if (withdrawn == kWithdrawalsPerPass || !db_.IsConnected() || !WithdrawExpired(order, now)) {
                finished = false;
                break;
            }
            ++withdrawn;
            continue;
        }
        if (kept != i)
            FreeOrderList[kept] = std::move(order);
        ++kept;
    }
    FreeOrderList.erase(FreeOrderList.begin() + static_cast<std::ptrdiff_t>(kept),
                        FreeOrderList.begin() + static_cast<std::ptrdiff_t>(i));
    if (finished)
        expiryWalkedAt_ = now;
}

bool TVeltoServer::WithdrawExpired(const Order& free, int64_t now)
{
    Order order = free;
    LogMessage(0, 0, false, "FreeOrderList - item OrderId=%d delete", order.id);
    LogMessage(0, 0, false, "CheckOldOrders - PropagateOrder >");
    const int status = ReturnStatus();
    Order stored;
    const PriceResult result = SetPriceStatusDB(db_, order.id, -1, status, kOrderWithdrawn, now, stored);
    if (result == PriceResult::WriteFailed && !db_.IsConnected())
        return false; // lost with the connection: tried again once it is back
    LogMessage(0, 0, false, "CheckOldOrders - PropagateOrder >");
    PropagateOrder(kReasonWithdrawal, order);
    order.StatusId = status;
    order.OrderState = kOrderWithdrawn;
    PropagateOrder(kReasonUpdate, order);
    LogMessage(0, 0, false, "CheckOldOrders - PropagateOrder <");
    metrics::Count(metrics::kExpiries);
    return true;
}

// A connection costs a look only when one of its updated orders may have left
// its window: mode 1 when the oldest entry is past the window's start, the
// other modes only after their window was set (their filter does not move).
void TVeltoServer::RemoveFromWindows()
{
    const int64_t now = Now();
    // The clock counts seconds, so a walk can find something new only in a new
    // second or after a window changed; an idle server with thousands of
    // connections must not walk them all on every pass.
    if (now == windowsWalkedAt_ && !windowsTouched_)
        return;
    windowsWalkedAt_ = now;
    windowsTouched_ = false;
    for (auto next = updateSockets_.begin(); next != updateSockets_.end();) {
        const int socket = *next;
        ClientSession* connectionFound = FindConnection(socket);
        ProtocolSession* found = connectionFound ? ProtocolOf(*connectionFound) : nullptr;
        const bool follows = found && std::any_of(found->DeliveredOrders.begin(), found->DeliveredOrders.end(),
                                                  [](const DeliveredEntry& e) { return e.Kind == UpdateKind; });
        if (!follows) {
            next = updateSockets_.erase(next);
            continue;
        }
        ++next;
        ClientSession& connection = *connectionFound;
        ProtocolSession& session = *found;
        if (session.OrderNotifyMode == 0)
            continue;
        WindowState& w = windows_[socket];
        if (session.OrderNotifyMode == 1 ? w.floor > now - session.NotifyBeginTime : !w.dirty)
            continue;
        w.dirty = false;
        w.floor = INT64_MAX;
        auto& list = session.DeliveredOrders;
        for (auto it = list.begin(); it != list.end();) {
            if (it->Kind != UpdateKind) {
                ++it;
                continue;
            }
            if (NotifyFilter(session, it->WriteTime)) {
                w.floor = std::min(w.floor, it->WriteTime);
                ++it;
                continue;
            }
            const int orderId = it->OrderId;
            it = list.erase(it);
            DeferPush(connection, WriteJson(PushEnvelope(kReasonRemoval, orderId)));
            LogPendingPushes("CheckOldOrders", session, connection);
        }
    }
}
