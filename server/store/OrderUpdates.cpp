// The changes the order commands make: recall, refusal, forced return,
// price and status, vehicle details. Each stores the row and its history
// row in one transaction.
#include <cmath>

#include "log/Log.h"
#include "store/DbConnection.h"
#include "store/DbRetry.h"
#include "store/DbText.h"
#include "store/OrderStatements.h"
#include "store/OrderStore.h"
#include "store/ReferenceData.h"

namespace {
const Statement kCarInfo{
    "orders_car_info", R"(UPDATE "velto_orders" SET "CarDescription" = $1, "CarGovNumber" = $2, "CarCallNumber" = $3, )"
                       R"("SetCarInfoTime" = $4, "ToCarMin" = $5 WHERE "id" = $6)"};

// The return update that also clears the vehicle of the order: the next
// taker's partners must not learn which car the last one sent.
const Statement kForceReturn{
    "orders_force_return",
    R"(UPDATE "velto_orders" SET "OrderState" = $1, "AcceptTime" = $2, "Acceptor" = $3, "StatusId" = $4, )"
    R"("ServiceComission" = $5, "PublisherComission" = $6, "CarDescription" = $7, "CarGovNumber" = $8, )"
    R"("CarCallNumber" = $9, "SetCarInfoTime" = $10, "ToCarMin" = $11 WHERE "id" = $12)"};

// One statement per combination of the columns a price and status change
// sets ($1 the id, then the values). Each locks the row, and returns its
// three columns as they were and as they are, so that a change whose COMMIT
// goes unanswered can be put back.
#define PRICE_STATUS_ROW                                                                                        \
    R"( FROM (SELECT "id", "Price", "StatusId", "OrderState" FROM "velto_orders" WHERE "id" = $1 FOR UPDATE) )" \
    R"(AS was WHERE o."id" = was."id" RETURNING was."Price", was."StatusId", was."OrderState", o."Price", )"    \
    R"(o."StatusId", o."OrderState")"
const Statement kPriceStatus[8] = {
    {"orders_set_none", nullptr},
    {"orders_set_p", R"(UPDATE "velto_orders" AS o SET "Price" = $2)" PRICE_STATUS_ROW},
    {"orders_set_s", R"(UPDATE "velto_orders" AS o SET "StatusId" = $2)" PRICE_STATUS_ROW},
    {"orders_set_ps", R"(UPDATE "velto_orders" AS o SET "Price" = $2, "StatusId" = $3)" PRICE_STATUS_ROW},
    {"orders_set_o", R"(UPDATE "velto_orders" AS o SET "OrderState" = $2)" PRICE_STATUS_ROW},
    {"orders_set_po", R"(UPDATE "velto_orders" AS o SET "Price" = $2, "OrderState" = $3)" PRICE_STATUS_ROW},
    {"orders_set_so", R"(UPDATE "velto_orders" AS o SET "StatusId" = $2, "OrderState" = $3)" PRICE_STATUS_ROW},
    {"orders_set_pso",
     R"(UPDATE "velto_orders" AS o SET "Price" = $2, "StatusId" = $3, "OrderState" = $4)" PRICE_STATUS_ROW},
};
#undef PRICE_STATUS_ROW

PriceStatusColumns ColumnsOf(const DbResult& r, int first)
{
    return {r.text(0, first), r.text(0, first + 1), r.text(0, first + 2)};
}

// The change and its history row (unless both were stored, nothing was),
// with the policy's reconnect after a failure that a new connection may mend
// (a refused value would only be refused again).
OrderChange StoreChange(TDbConnection& db, const Statement& st, const std::vector<std::string>& values, int orderId,
                        const HistoryRow& h, const RetryPolicy& policy)
{
    const OrderChange change = StoreOrderChange(db, st, values, orderId, h, policy.log);
    if (change == OrderChange::Failed && policy.reconnect)
        db.RecoverConnection();
    return change;
}

std::vector<std::string> ReturnValues(const Order& o)
{
    return {IntText(o.OrderState),         TimeText(o.AcceptTime),          IntText(o.Acceptor), IntText(o.StatusId),
            MoneyText(o.ServiceComission), MoneyText(o.PublisherComission), IntText(o.id)};
}

std::vector<std::string> ForceReturnValues(const Order& o)
{
    std::vector<std::string> values = ReturnValues(o);
    values.pop_back();
    for (std::string v : {o.CarDescription, o.CarGovNumber, IntText(o.CarCallNumber), TimeText(o.SetCarInfoTime),
                          IntText(o.ToCarMin), IntText(o.id)})
        values.push_back(std::move(v));
    return values;
}

void ApplyStatus(const ReferenceData& ref, const char* name, Order& o)
{
    if (auto id = FindStatusByName(ref, name))
        o.StatusId = *id;
}

// The common start of the publisher's operations: load, hand back, check
// ownership and that the order is not closed. Done when the change may go on.
ReturnResult LoadForPublisher(TDbConnection& db, int orderId, int clientId, Order& o, Order& result)
{
    if (!LoadOrder(db, orderId, o))
        return ReturnResult::NotFound;
    result = o;
    if (o.Publisher != clientId)
        return ReturnResult::NotAllowed;
    if (o.StatusId == kStatusClosed)
        return ReturnResult::Closed;
    return ReturnResult::Done;
}

// Takes the order out of the exchange and reverses its commissions in the
// history row, exactly as they were stored. `before` is the order as loaded.
bool StoreWithdrawal(TDbConnection& db, const ReferenceData& ref, const char* statusName, int historyClient,
                     const Order& before, Order& o, Order& result)
{
    ApplyStatus(ref, statusName, o);
    float service = o.ServiceComission, publisher = o.PublisherComission;
    o.ServiceComission = 0;
    o.PublisherComission = 0;
    o.OrderState = kOrderWithdrawn;
    result = o;
    HistoryRow h{o.AcceptTime, o.StatusId, historyClient, kOrderWithdrawn, -service, -publisher};
    const OrderChange change = StoreChange(db, OrderSql::ReturnUpdate, ReturnValues(o), o.id, h, Retry::ReturnUpdate);
    if (change == OrderChange::Uncertain)
        RepairReturn(db, before, o, h, h.time);
    return change == OrderChange::Stored;
}
} // namespace

ReturnResult RecallOrderDB(TDbConnection& db, const ReferenceData& ref, int orderId, int clientId, std::time_t now,
                           Order& result)
{
    Order o;
    if (const ReturnResult loaded = LoadForPublisher(db, orderId, clientId, o, result); loaded != ReturnResult::Done)
        return loaded;
    if (o.OrderState != kOrderFree)
        return ReturnResult::BadState;
    LogMessage(0, 0, false, "Order: %d returned by publisher", o.id);
    const Order before = o;
    o.AcceptTime = now;
    o.Acceptor = clientId;
    if (!StoreWithdrawal(db, ref, kRecallStatusName, clientId, before, o, result))
        return ReturnResult::WriteFailed;
    return ReturnResult::OutOfExchange;
}

ReturnResult RefuseOrderDB(TDbConnection& db, const ReferenceData& ref, int orderId, int clientId, Order& result)
{
    Order o;
    if (const ReturnResult loaded = LoadForPublisher(db, orderId, clientId, o, result); loaded != ReturnResult::Done)
        return loaded;
    bool wasFree = o.OrderState == kOrderFree;
    LogMessage(0, 0, false, "Order: %d. Customer refused", o.id);
    // Acceptor and accept time stay: the history names who had the order.
    const Order before = o;
    if (!StoreWithdrawal(db, ref, kRefuseStatusName, o.Acceptor, before, o, result))
        return ReturnResult::WriteFailed;
    return wasFree ? ReturnResult::OutOfExchange : ReturnResult::Done;
}

ReturnResult ForceReturnOrderDB(TDbConnection& db, const ReferenceData& ref, int orderId, int clientId, std::time_t now,
                                Order& result)
{
    Order o;
    if (!LoadOrder(db, orderId, o))
        return ReturnResult::NotFound;
    result = o;
    if (o.Acceptor < 0)
        return ReturnResult::NotTaken;
    if (o.Acceptor != clientId || o.Publisher == clientId)
        return ReturnResult::NotAllowed;
    if (o.StatusId == kStatusClosed)
        return ReturnResult::Closed;
    if (o.OrderState != kOrderTakenSeenByTaker && o.OrderState != kOrderTaken)
        return ReturnResult::BadState;
    LogMessage(0, 0, false, "Force return order to publisher");
    CurTariff tariff = LookupCurTariff(ref, o.Publisher, o.CityIdFrom, now);
    LogMessage(0, 0, false, "CurTariff.ServiceReturnForeit: %d", static_cast<int>(tariff.ServiceReturnForeit));
    LogMessage(0, 0, false, "CurTariff.PublisherReturnForeit: %d", static_cast<int>(tariff.PublisherReturnForeit));
    const Order before = o;
    o.ServiceComission = 0;
    o.PublisherComission = 0;
    o.Acceptor = 0;
    o.AcceptTime = 0;
    o.OrderState = kOrderFree;
    o.CarDescription.clear();
    o.CarGovNumber.clear();
    o.CarCallNumber = 0;
    o.SetCarInfoTime = 0;
    o.ToCarMin = 0;
    ApplyStatus(ref, kReturnStatusName, o);
    result = o;
    // Dated now, not with the no-time sentinel: a forfeit booked in 1970 drops out of every period report.
    HistoryRow h{now, o.StatusId, 0, kOrderFree, tariff.ServiceReturnForeit, tariff.PublisherReturnForeit};
    const OrderChange change = StoreChange(db, kForceReturn, ForceReturnValues(o), o.id, h, Retry::ReturnUpdate);
    if (change == OrderChange::Uncertain)
        RepairForceReturn(db, before, o, h, now);
    if (change != OrderChange::Stored)
        return ReturnResult::WriteFailed;
    return ReturnResult::Done;
}

PriceResult SetPriceStatusDB(TDbConnection& db, int orderId, float price, int statusId, int orderState, std::time_t now,
                             Order& result)
{
    if (orderId <= 0)
        return PriceResult::NotFound;
    bool setPrice = price >= 0, setStatus = statusId >= 0, setState = orderState != kOrderStateUnchanged;
    if (!setPrice && !setStatus && !setState)
        return PriceResult::NothingToChange;
    std::vector<std::string> values{IntText(orderId)};
    if (setPrice)
        values.push_back(MoneyText(price));
    if (setStatus)
        values.push_back(IntText(statusId));
    if (setState)
        values.push_back(IntText(orderState));
    const Statement& st = kPriceStatus[(setPrice ? 1 : 0) | (setStatus ? 2 : 0) | (setState ? 4 : 0)];
    HistoryRow h{now, statusId, -1, orderState, 0, 0};
    DbResult row;
    const OrderChange stored = StoreOrderChangeReturning(db, st, values, orderId, h, Retry::SetPriceStatus.log, row);
    if (stored == OrderChange::Uncertain && row.rows() == 1 && row.columns() == 6)
        RepairPriceStatus(db, orderId, ColumnsOf(row, 0), ColumnsOf(row, 3), now);
    if (stored == OrderChange::NoRow)
        return PriceResult::NotFound;
    if (stored != OrderChange::Stored)
        return PriceResult::WriteFailed;
    Order o;
    if (!LoadOrder(db, orderId, o))
        return PriceResult::NotFound;
    result = o;
    if (o.StatusId == kStatusClosed && statusId != kStatusClosed)
        return PriceResult::Closed;
    return o.OrderState == kOrderFree ? PriceResult::Free : PriceResult::NotFree;
}

CarInfoResult SetCarInfoDB(TDbConnection& db, int orderId, int clientId, const std::string& description,
                           const std::string& govNumber, int callNumber, std::int64_t givenTime, int toCarMin,
                           std::time_t now, Order& result)
{
    Order o;
    if (!LoadOrder(db, orderId, o))
        return CarInfoResult::NotFound;
    result = o;
    if (o.Acceptor < 0)
        return CarInfoResult::NotFound;
    if (o.Acceptor != clientId)
        return CarInfoResult::NotAcceptor;
    if (o.StatusId == kStatusClosed)
        return CarInfoResult::Closed;
    if (o.OrderState != kOrderTakenSeenByTaker && o.OrderState != kOrderTaken)
        return CarInfoResult::NotTaken;
    const Order before = o;
    o.CarDescription = description;
    o.CarGovNumber = govNumber;
    o.CarCallNumber = callNumber;
    o.SetCarInfoTime = givenTime;
    o.ToCarMin = toCarMin;
    result = o;
    std::vector<std::string> values{description,         govNumber,         IntText(callNumber),
                                    TimeText(givenTime), IntText(toCarMin), IntText(o.id)};
    HistoryRow h{now, o.StatusId, clientId, o.OrderState, 0, 0};
    const OrderChange change = StoreChange(db, kCarInfo, values, o.id, h, Retry::SetCarInfo);
    if (change == OrderChange::Uncertain)
        RepairCarInfo(db, before, o, h, now);
    if (change != OrderChange::Stored)
        return CarInfoResult::WriteFailed;
    return CarInfoResult::Stored;
}
