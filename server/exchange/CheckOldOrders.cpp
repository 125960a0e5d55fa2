// Runs on every loop pass: withdraws free orders whose time is up, removes
// orders that left a connection's notify window, closes old stored orders.
#include "exchange/VeltoServer.h"

#include <algorithm>

#include "exchange/Envelope.h"
#include "exchange/JsonText.h"
#include "log/Log.h"

void TVeltoServer::CheckOldOrders()
{
    const int64_t now = Now();
    ++passCount_;
    // Without logins the clients would never be read again: a session of a
    // deleted or blocked client must not trade on for hours.
    if (ConnectionCount() > 0 && (now - clientsReadAt_ >= kClientsCheckSeconds || now < clientsReadAt_))
        ReloadClientsForLogin();
    WithdrawExpiredOrders(now);
    RemoveFromWindows();
    CloseExpiredOrders(db_, expiryPacer_, ref_.DBExpiredTime, now);
    liveConnections_.Flush(db_, ref_.ClientDbList);
}

void TVeltoServer::WithdrawExpiredOrders(int64_t now)
{
    for (size_t i = 0; i < FreeOrderList.size();) {
        // Runs every pass over every free order: only an expiring order is copied.
        const Order& free = FreeOrderList[i];
        const bool ownLimit = free.TimeToLiveSec > 0 && free.WriteTime + free.TimeToLiveSec < now;
        if (!ownLimit && !(free.WriteTime + ref_.ExpiredTime < now)) {
            ++i;
            continue;
        }
        Order order = free;
        LogMessage(0, 0, false, "FreeOrderList - item OrderId=%d delete", order.id);
        LogMessage(0, 0, false, "CheckOldOrders - PropagateOrder >");
        const int status = ReturnStatus();
        Order stored;
        SetPriceStatusDB(db_, order.id, -1, status, kOrderWithdrawn, now, stored);
        LogMessage(0, 0, false, "CheckOldOrders - PropagateOrder >");
        PropagateOrder(kReasonWithdrawal, order);
        order.StatusId = status;
        order.OrderState = kOrderWithdrawn;
        PropagateOrder(kReasonUpdate, order);
        LogMessage(0, 0, false, "CheckOldOrders - PropagateOrder <");
        FreeOrderList.erase(FreeOrderList.begin() + static_cast<std::ptrdiff_t>(i));
    }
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
    for (auto& [socket, session] : SessionMap) {
        if (session.OrderNotifyMode == 0 || session.DeliveredOrders.empty())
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
            DeferPush(session, WriteJson(PushEnvelope(kReasonRemoval, orderId)));
            LogPendingPushes("CheckOldOrders", session);
        }
    }
}
