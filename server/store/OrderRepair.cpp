// The repairs of changes whose COMMIT got no answer. Each is one statement:
// the update puts the order back only if the row still shows exactly what
// the change wrote, and only then the history row of the repair is written,
// so a change that never reached the database (or one that a later command
// has overwritten) is left alone.
#include "log/Log.h"
#include "store/DbConnection.h"
#include "store/DbText.h"
#include "store/OrderStatements.h"
#include "store/OrderStore.h"

namespace {
#define REPAIR_LOG                                                                                        \
    R"( INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState", )" \
    R"("ServiceComission", "PublisherComission") )"

// $1 id, $2 publisher, $3 write time, $4 history time.
const Statement kClosePublication{
    "repair_publication",
    R"(WITH c AS (UPDATE "velto_orders" SET "StatusId" = 100, "OrderState" = 2 WHERE "id" = $1 AND )"
    R"("Publisher" = $2 AND "WriteTime" = $3 AND "OrderState" = 0 AND "StatusId" <> 100 RETURNING "id"))" REPAIR_LOG
    R"(SELECT "id", $4, 100, $2, 2, 0, 0 FROM c)"};

// $1 id, $2 acceptor, $3 accept time, $4 no time, $5 $6 the commissions reversed.
const Statement kFreeAcceptance{
    "repair_acceptance",
    R"(WITH c AS (UPDATE "velto_orders" SET "OrderState" = 0, "AcceptTime" = $4, "Acceptor" = -1, )"
    R"("ServiceComission" = 0, "PublisherComission" = 0 WHERE "id" = $1 AND "Acceptor" = $2 AND )"
    R"("AcceptTime" = $3 AND "OrderState" = 3 RETURNING "id", "StatusId"))" REPAIR_LOG
    R"(SELECT "id", $3, "StatusId", $2, 0, $5, $6 FROM c)"};

// $1 id, $2..$7 the columns of the return update before, $8..$13 after,
// $14..$17 history time, client, the commissions reversed.
const Statement kUndoReturn{
    "repair_return", R"(WITH c AS (UPDATE "velto_orders" SET "OrderState" = $2, "AcceptTime" = $3, "Acceptor" = $4, )"
                     R"("StatusId" = $5, "ServiceComission" = $6, "PublisherComission" = $7 WHERE "id" = $1 AND )"
                     R"("OrderState" = $8 AND "AcceptTime" = $9 AND "Acceptor" = $10 AND "StatusId" = $11 AND )"
                     R"("ServiceComission" = $12 AND "PublisherComission" = $13 RETURNING "id"))" REPAIR_LOG
                     R"(SELECT "id", $14, $5, $15, $2, $16, $17 FROM c)"};

// As kUndoReturn, with the vehicle columns: $1 id, $2..$12 the columns
// before, $13..$23 after, $24..$27 history time, client, the commissions reversed.
const Statement kUndoForceReturn{
    "repair_force_return",
    R"(WITH c AS (UPDATE "velto_orders" SET "OrderState" = $2, "AcceptTime" = $3, "Acceptor" = $4, )"
    R"("StatusId" = $5, "ServiceComission" = $6, "PublisherComission" = $7, "CarDescription" = $8, )"
    R"("CarGovNumber" = $9, "CarCallNumber" = $10, "SetCarInfoTime" = $11, "ToCarMin" = $12 WHERE "id" = $1 AND )"
    R"("OrderState" = $13 AND "AcceptTime" = $14 AND "Acceptor" = $15 AND "StatusId" = $16 AND )"
    R"("ServiceComission" = $17 AND "PublisherComission" = $18 AND "CarDescription" IS NOT DISTINCT FROM $19 AND )"
    R"("CarGovNumber" IS NOT DISTINCT FROM $20 AND "CarCallNumber" = $21 AND "SetCarInfoTime" = $22 AND )"
    R"("ToCarMin" = $23 RETURNING "id"))" REPAIR_LOG R"(SELECT "id", $24, $5, $25, $2, $26, $27 FROM c)"};

// $1 id, $2..$4 price, status and state before, $5..$7 after ("" for none),
// $8 history time.
const Statement kUndoPriceStatus{
    "repair_price_status",
    R"(WITH c AS (UPDATE "velto_orders" SET "Price" = NULLIF($2, '')::numeric, )"
    R"("StatusId" = NULLIF($3, '')::integer, "OrderState" = $4::integer WHERE "id" = $1 AND )"
    R"("Price" IS NOT DISTINCT FROM NULLIF($5, '')::numeric AND "StatusId" IS NOT DISTINCT FROM )"
    R"(NULLIF($6, '')::integer AND "OrderState" = $7::integer RETURNING "id", "StatusId", "OrderState"))" REPAIR_LOG
    R"(SELECT "id", $8, "StatusId", -1, "OrderState", 0, 0 FROM c)"};

// $1 id, $2..$6 the vehicle columns before, $7..$11 after, $12..$15 history
// time, status, client, state.
const Statement kUndoCarInfo{
    "repair_car_info",
    R"(WITH c AS (UPDATE "velto_orders" SET "CarDescription" = $2, "CarGovNumber" = $3, "CarCallNumber" = $4, )"
    R"("SetCarInfoTime" = $5, "ToCarMin" = $6 WHERE "id" = $1 AND "CarDescription" IS NOT DISTINCT FROM $7 AND )"
    R"("CarGovNumber" IS NOT DISTINCT FROM $8 AND "CarCallNumber" = $9 AND "SetCarInfoTime" = $10 AND )"
    R"("ToCarMin" = $11 RETURNING "id"))" REPAIR_LOG R"(SELECT "id", $12, $13, $14, $15, 0, 0 FROM c)"};

std::vector<std::string> ReturnColumns(const Order& o)
{
    return {IntText(o.OrderState), TimeText(o.AcceptTime),        IntText(o.Acceptor),
            IntText(o.StatusId),   MoneyText(o.ServiceComission), MoneyText(o.PublisherComission)};
}

std::vector<std::string> CarColumns(const Order& o)
{
    return {o.CarDescription, o.CarGovNumber, IntText(o.CarCallNumber), TimeText(o.SetCarInfoTime),
            IntText(o.ToCarMin)};
}

std::string What(const char* change, int orderId) { return std::string(change) + " of order " + IntText(orderId); }
} // namespace

void RepairPublication(TDbConnection& db, const Order& o)
{
    db.AddRepair({What("the publication", o.id),
                  &kClosePublication,
                  {IntText(o.id), IntText(o.Publisher), TimeText(o.WriteTime), TimeText(o.WriteTime)}});
}

void RepairAcceptance(TDbConnection& db, const Order& o)
{
    db.AddRepair({What("the acceptance", o.id),
                  &kFreeAcceptance,
                  {IntText(o.id), IntText(o.Acceptor), TimeText(o.AcceptTime), kNoTimeText,
                   MoneyText(-o.ServiceComission), MoneyText(-o.PublisherComission)}});
}

void RepairReturn(TDbConnection& db, const Order& before, const Order& after, const HistoryRow& h, std::int64_t time)
{
    std::vector<std::string> values{IntText(after.id)};
    for (auto* o : {&before, &after})
        for (std::string& v : ReturnColumns(*o))
            values.push_back(std::move(v));
    for (std::string v : {TimeText(time), IntText(h.clientId), MoneyText(-h.service), MoneyText(-h.publisher)})
        values.push_back(std::move(v));
    db.AddRepair({What("the return", after.id), &kUndoReturn, std::move(values)});
}

void RepairForceReturn(TDbConnection& db, const Order& before, const Order& after, const HistoryRow& h,
                       std::int64_t time)
{
    std::vector<std::string> values{IntText(after.id)};
    for (auto* o : {&before, &after}) {
        for (std::string& v : ReturnColumns(*o))
            values.push_back(std::move(v));
        for (std::string& v : CarColumns(*o))
            values.push_back(std::move(v));
    }
    for (std::string v : {TimeText(time), IntText(h.clientId), MoneyText(-h.service), MoneyText(-h.publisher)})
        values.push_back(std::move(v));
    db.AddRepair({What("the forced return", after.id), &kUndoForceReturn, std::move(values)});
}

void RepairPriceStatus(TDbConnection& db, int orderId, const PriceStatusColumns& was, const PriceStatusColumns& now,
                       std::int64_t time)
{
    db.AddRepair({What("the price and status change", orderId),
                  &kUndoPriceStatus,
                  {IntText(orderId), was.price, was.statusId, was.orderState, now.price, now.statusId, now.orderState,
                   TimeText(time)}});
}

void RepairCarInfo(TDbConnection& db, const Order& before, const Order& after, const HistoryRow& h, std::int64_t time)
{
    std::vector<std::string> values{IntText(after.id)};
    for (auto* o : {&before, &after})
        for (std::string& v : CarColumns(*o))
            values.push_back(std::move(v));
    for (std::string v : {TimeText(time), IntText(h.statusId), IntText(h.clientId), IntText(h.orderState)})
        values.push_back(std::move(v));
    db.AddRepair({What("the vehicle details", after.id), &kUndoCarInfo, std::move(values)});
}

void KeepOrderRepairsIn(TDbConnection& db, const std::string& path)
{
    db.KeepRepairsIn(path, {&kClosePublication, &kFreeAcceptance, &kUndoReturn, &kUndoForceReturn, &kUndoPriceStatus,
                            &kUndoCarInfo});
}
