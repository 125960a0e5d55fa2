// Publication, acceptance, history rows and the order selects.
#include "store/OrderStore.h"

#include "log/Log.h"
#include "store/DbConnection.h"
#include "store/DbRetry.h"
#include "store/DbText.h"
#include "store/OrderStatements.h"
#include "store/ReferenceData.h"

#define ORDER_COLUMNS                                                                                      \
    R"("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", "LatitudeFrom", "LongitudeFrom", )" \
    R"("StreetTo", "AdditionalTo", "LatitudeTo", "LongitudeTo", "CarrierType", "Price", "UniKey", )"       \
    R"("StatusId", "OrderState", "ClientPhone", "PhoneId", extract(epoch from "WriteTime")::bigint, )"     \
    R"("Publisher", "Acceptor", "ServiceComission", "PublisherComission", )"                               \
    R"(extract(epoch from "PreliminaryTime")::bigint, "Time0Km1Fixed2", )"                                 \
    R"(extract(epoch from "AcceptTime")::bigint, "Comment", "CarDescription", "CarGovNumber", )"           \
    R"("CarCallNumber", "TimeToLiveSec", "ToCarMin", extract(epoch from "SetCarInfoTime")::bigint)"

// How many columns ORDER_COLUMNS reads (ReadOrderRow).
constexpr int kOrderColumns = 33;

namespace OrderSql {
const Statement SelectFree{"orders_free",
                           "SELECT " ORDER_COLUMNS R"( FROM "velto_orders" WHERE "OrderState" = 0 ORDER BY "id")"};
const Statement SelectById{"orders_by_id", "SELECT " ORDER_COLUMNS R"( FROM "velto_orders" WHERE "id" = $1)"};
// A page of a client's orders in ("WriteTime", "id") order after the cursor
// ($2, $3), written up to $4, at most $5: one ordered index range as
// publisher, one as acceptor (without its own recalls, already in the first),
// merged. The text of the last WriteTime is the next page's cursor.
#define CLIENT_PAGE(party, also)                                                         \
    R"((SELECT * FROM "velto_orders" WHERE )" party R"( = $1 )" also                     \
    R"(AND ("WriteTime", "id") > ($2::timestamp, $3) AND "WriteTime" <= $4::timestamp )" \
    R"(ORDER BY "WriteTime", "id" LIMIT $5))"
const Statement SelectClientPage{
    "orders_client_page",
    "SELECT " ORDER_COLUMNS
    R"(, "WriteTime"::text AS "Cursor" FROM ()" CLIENT_PAGE(R"("Publisher")", "") " UNION ALL " CLIENT_PAGE(
        R"("Acceptor")",
        R"(AND "Publisher" IS DISTINCT FROM $1 )") R"() AS o ORDER BY o."WriteTime", o."id" LIMIT $5)"};
#undef CLIENT_PAGE
const Statement InsertLog{
    "orders_log_insert",
    R"(INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState", )"
    R"("ServiceComission", "PublisherComission") VALUES ($1, $2, $3, $4, $5, $6, $7))"};
// The history row of a change: it leaves in the same round trip as the
// change's update, before that update's row count is known, so it checks for
// the order itself (an update by id found a row exactly when the order exists).
const Statement InsertLogIfOrder{
    "orders_log_insert_if_order",
    R"(INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState", )"
    R"("ServiceComission", "PublisherComission") SELECT $1, $2, $3, $4, $5, $6, $7 )"
    R"(WHERE EXISTS (SELECT 1 FROM "velto_orders" WHERE "id" = $1))"};
const Statement ReturnUpdate{
    "orders_return_update",
    R"(UPDATE "velto_orders" SET "OrderState" = $1, "AcceptTime" = $2, "Acceptor" = $3, "StatusId" = $4, )"
    R"("ServiceComission" = $5, "PublisherComission" = $6 WHERE "id" = $7)"};
} // namespace OrderSql

namespace {
const Statement kMaxId{"orders_max_id", R"(SELECT max("id") FROM "velto_orders")"};
// The unique index on (Publisher, UniKey) holds only keys other than 0, and
// only a statement that says so can use it in its generic plan (which a
// prepared statement switches to after a few runs); without the clause every
// order of the publisher was read on each publication.
const Statement kFindUniKey{
    "orders_find_unikey",
    R"(SELECT "id" FROM "velto_orders" WHERE "Publisher" = $1 AND "UniKey" = $2 AND "UniKey" <> 0)"};
// The columns a new order is stored with, and their values $1 to $29 (InsertValues).
#define INSERT_COLUMNS                                                                                         \
    R"(INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom", )"          \
    R"("LatitudeFrom", "LongitudeFrom", "StreetTo", "AdditionalTo", "LatitudeTo", "LongitudeTo", )"            \
    R"("CarrierType", "Price", "UniKey", "OrderState", "StatusId", "ClientPhone", "WriteTime", "Publisher", )" \
    R"("Acceptor", "ServiceComission", "PublisherComission", "PreliminaryTime", "Time0Km1Fixed2", )"           \
    R"("AcceptTime", "Comment", "TimeToLiveSec", "ToCarMin", "SetCarInfoTime") )"
#define INSERT_VALUES                                                                                          \
    R"($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, )" \
    R"($23, $24, $25, $26, $27, $28, $29)"
const Statement kInsert{"orders_insert", INSERT_COLUMNS "VALUES (" INSERT_VALUES ")"};

// A publication in one statement: the next id (checked against the caller's
// expectation), the duplicate check, the order row and its history row. Rows
// go in only when the expected id is the largest plus 1 and the publisher has
// no order with the same non-zero key; the answer says which of the two held.
const Statement kPublish{
    "orders_publish",
    R"(WITH "next" AS (SELECT coalesce(max("id"), 0) + 1 AS "id" FROM "velto_orders"), )"
    R"("dup" AS (SELECT 1 FROM "velto_orders" WHERE "Publisher" = $19 AND "UniKey" = $14 AND "UniKey" <> 0), )"
    R"("added" AS ()" INSERT_COLUMNS "SELECT " INSERT_VALUES
    R"( FROM "next" WHERE "next"."id" = $1 AND NOT EXISTS (SELECT 1 FROM "dup") RETURNING "id"), )"
    R"("history" AS (INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", )"
    R"("OrderState", "ServiceComission", "PublisherComission") SELECT "id", $18, $16, $19, $15, $21, $22 )"
    R"(FROM "added") )"
    R"(SELECT "id", EXISTS (SELECT 1 FROM "added"), EXISTS (SELECT 1 FROM "dup") FROM "next")"};
const Statement kAccept{"orders_accept",
                        R"(UPDATE "velto_orders" SET "OrderState" = $1, "AcceptTime" = $2, "Acceptor" = $3, )"
                        R"("ServiceComission" = $4, "PublisherComission" = $5 WHERE "id" = $6)"};

// Expects a row selected with ORDER_COLUMNS. Neighbours of the same type are easy to swap
// unnoticed: status is cell 14 and state cell 15 here, while the insert list has the state before
// the status.
Order ReadOrderRow(const DbResult& r, int i)
{
    Order o;
    o.id = r.integer(i, 0);
    o.CityIdFrom = r.integer(i, 1);
    o.CityIdTo = r.integer(i, 2);
    o.StreetFrom = r.text(i, 3);
    o.AdditionalFrom = r.text(i, 4);
    o.LatitudeFrom = r.real(i, 5);
    o.LongitudeFrom = r.real(i, 6);
    o.StreetTo = r.text(i, 7);
    o.AdditionalTo = r.text(i, 8);
    o.LatitudeTo = r.real(i, 9);
    o.LongitudeTo = r.real(i, 10);
    o.CarrierType = r.integer(i, 11);
    o.Price = r.real(i, 12);
    o.UniKey = r.integer(i, 13);
    o.StatusId = r.integer(i, 14);
    o.OrderState = r.integer(i, 15);
    o.ClientPhone = r.text(i, 16);
    o.PhoneId = r.integer(i, 17);
    o.WriteTime = r.int64(i, 18);
    o.Publisher = r.integer(i, 19);
    o.Acceptor = r.integer(i, 20);
    o.ServiceComission = r.real(i, 21);
    o.PublisherComission = r.real(i, 22);
    o.PreliminaryTime = r.int64(i, 23);
    o.Time0Km1Fixed2 = r.integer(i, 24);
    o.AcceptTime = r.int64(i, 25);
    o.Comment = r.text(i, 26);
    o.CarDescription = r.text(i, 27);
    o.CarGovNumber = r.text(i, 28);
    o.CarCallNumber = r.integer(i, 29);
    o.TimeToLiveSec = r.integer(i, 30);
    o.ToCarMin = r.integer(i, 31);
    o.SetCarInfoTime = r.int64(i, 32);
    return o;
}

std::vector<std::string> InsertValues(const Order& o)
{
    return {IntText(o.id),
            IntText(o.CityIdFrom),
            IntText(o.CityIdTo),
            o.StreetFrom,
            o.AdditionalFrom,
            DegreesText(o.LatitudeFrom),
            DegreesText(o.LongitudeFrom),
            o.StreetTo,
            o.AdditionalTo,
            DegreesText(o.LatitudeTo),
            DegreesText(o.LongitudeTo),
            IntText(o.CarrierType),
            MoneyText(o.Price),
            IntText(o.UniKey),
            IntText(o.OrderState),
            IntText(o.StatusId),
            o.ClientPhone,
            TimeText(o.WriteTime),
            IntText(o.Publisher),
            IntText(o.Acceptor),
            MoneyText(o.ServiceComission),
            MoneyText(o.PublisherComission),
            TimeText(o.PreliminaryTime),
            IntText(o.Time0Km1Fixed2),
            TimeText(o.AcceptTime),
            o.Comment,
            IntText(o.TimeToLiveSec),
            IntText(o.ToCarMin),
            kNoTimeText};
}
} // namespace

void LogStatement(const Statement& st, const std::vector<std::string>& values)
{
    // The description is passed as an argument and not as the format: a street or comment
    // containing a percent sign would otherwise be taken for a conversion.
    LogMessage(0, 0, false, "SQLQuery: %s", TDbConnection::Describe(st, values).c_str());
}

// The empty order only fills key values that are never sent, because the key check is off.
int NextOrderId(TDbConnection& db) { return NextOrderIdFor(db, Order{}, false).id; }

NewOrderId NextOrderIdFor(TDbConnection& db, const Order& order, bool checkUniKey)
{
    NewOrderId next;
    // Settled once, so that the steps sent, the test of the answers and the duplicate flag agree:
    // the second result exists only when this is true.
    checkUniKey = checkUniKey && order.UniKey != 0;
    const std::vector<std::string> none;
    const std::vector<std::string> key{IntText(order.Publisher), IntText(order.UniKey)};
    // Both selects leave together: the key check costs no round trip of its own.
    RunWithRetry(db, Retry::NextOrderId, [&](FailureLog log) {
        std::vector<DbStep> steps{{kMaxId, none, Accept::RowsOrCommand, log}};
        if (checkUniKey)
            steps.push_back({kFindUniKey, key, Accept::RowsOrCommand, log});
        std::vector<DbResult> r = db.ExecPipeline(steps);
        // The key check must succeed as well as the id select. Taking the id alone would let a
        // failed lookup pass for "no duplicate". The second result is touched only when its step
        // was sent.
        if (!r[0].ok() || r[0].rows() != 1 || (checkUniKey && !r[1].ok()))
            return Attempt::Failed;
        // A largest id of 41 gives 42. Nothing is reserved by this: another writer can still take
        // the number before the order is inserted.
        next.id = r[0].integer(0, 0) + 1;
        next.duplicate = checkUniKey && r[1].rows() > 0;
        return Attempt::Done;
    });
    return next;
}

// Pays for the max id select as well and drops that part of the answer.
bool FindOrderByUniKey(TDbConnection& db, const Order& order)
{
    // Key 0 means none: nothing to ask the database.
    return order.UniKey != 0 && NextOrderIdFor(db, order, true).duplicate;
}

namespace {
std::vector<std::string> HistoryValues(int orderId, const HistoryRow& h)
{
    return {IntText(orderId),      TimeText(h.time),     IntText(h.statusId),   IntText(h.clientId),
            IntText(h.orderState), MoneyText(h.service), MoneyText(h.publisher)};
}
} // namespace

StoreResult InsertOrder(TDbConnection& db, ReferenceData& ref, const Order& order, std::time_t now, UniKeyCheck check)
{
    LogMessage(0, 0, false, "InsertOrder to db");
    if (check == UniKeyCheck::Duplicate || (check == UniKeyCheck::Run && FindOrderByUniKey(db, order))) {
        LogMessage(0, 0, true, "InsertOrder whth same UniKey");
        return StoreResult::NotStored;
    }
    // An id of 0 means the id could not be allocated: storing it would clash later.
    if (order.id <= 0) {
        LogMessage(0, 0, true, "InsertOrder: no order id (%d)", order.id);
        return StoreResult::NotStored;
    }
    const std::vector<std::string> values = InsertValues(order);
    const std::vector<std::string> history = HistoryValues(order.id,
                                                           HistoryRow{order.WriteTime, order.StatusId, order.Publisher,
                                                                      order.OrderState, order.ServiceComission,
                                                                      order.PublisherComission});
    bool stored = RunWithRetry(db, Retry::InsertOrder, [&](FailureLog log) {
        std::vector<DbResult> r;
        // Order row, history row and COMMIT in one round trip; a failed order
        // row keeps the history row from running and nothing is committed.
        bool committed = db.Transaction([&] {
            LogStatement(OrderSql::InsertLog, history);
            r = db.ExecPipeline({{kInsert, values, Accept::RowsOrCommand, log},
                                 {OrderSql::InsertLog, history, Accept::RowsOrCommand, Retry::InsertOrderLog.log}},
                                true);
            return r[0].ok() && r[1].ok();
        });
        if (committed)
            return Attempt::Done;
        if (db.LastCommitUncertain()) {
            RepairPublication(db, order);
            return Attempt::Final; // another attempt could store it twice
        }
        const bool historyFailed = r.size() == 2 && !r[1].ok() && !r[1].notRun();
        if (historyFailed || (!r.empty() && r[0].deterministicFailure()))
            return Attempt::Final;
        return Attempt::Failed;
    });
    if (!stored)
        return StoreResult::NotStored;
    LoadRelations(db, ref, now);
    return StoreResult::Stored;
}

namespace {
// committed: the transaction committed; uncertain: its COMMIT went unanswered.
PublishTry JudgePublication(bool committed, bool uncertain, const std::vector<DbResult>& r, int& known)
{
    // The answer row of kPublish has three cells: the next id, whether the order was added, and
    // whether the key was a duplicate. Without such a row `known` keeps the value it had.
    PublishTry verdict = PublishTry::Failed;
    if (!r.empty() && r[0].ok() && r[0].rows() == 1) {
        known = r[0].integer(0, 0);
        // When neither flag is set, only a wrong id can have kept the order out. With 41 expected
        // and the largest id 41, the row is 42, false, false: the verdict is Moved and `known`
        // becomes 42. A duplicate wins over a moved id, because a better id would not help it.
        verdict = r[0].flag(0, 1) ? PublishTry::Stored : r[0].flag(0, 2) ? PublishTry::Duplicate : PublishTry::Moved;
    }
    // The flag alone is not enough: the row may have been added in a transaction that never
    // committed.
    if (committed && verdict == PublishTry::Stored)
        return PublishTry::Stored;
    // Comes before the other verdicts so that a missing COMMIT answer always leads to the repair.
    if (uncertain)
        return PublishTry::Uncertain;
    if (verdict == PublishTry::Moved || verdict == PublishTry::Duplicate)
        return verdict;
    // Also reached when the order was added but its transaction is known not to have committed.
    return !r.empty() && r[0].deterministicFailure() ? PublishTry::Refused : PublishTry::Failed;
}

// The publisher stands as the client. kPublish writes these same values from its own parameters,
// so the list built here is used only for the log.
std::vector<std::string> PublicationHistory(const Order& order)
{
    return HistoryValues(order.id, HistoryRow{order.WriteTime, order.StatusId, order.Publisher, order.OrderState,
                                              order.ServiceComission, order.PublisherComission});
}
} // namespace

PublishResult PublishNewOrder(TDbConnection& db, ReferenceData& ref, Order& order, std::time_t now)
{
    LogMessage(0, 0, false, "InsertOrder to db");
    // The expected id is wrong only after another writer (or at the first
    // publication); the answer then brings the right one for the next try.
    constexpr int kTries = 3;
    int known = 0; // the largest id plus 1 as the database last told it
    if (order.id <= 0)
        order.id = 1; // unknown: right for an empty table, corrected otherwise
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::vector<std::string> values = InsertValues(order);
        const std::vector<std::string> history = PublicationHistory(order);
        PublishTry result = PublishTry::Failed;
        RunWithRetry(db, Retry::InsertOrder, [&](FailureLog log) {
            std::vector<DbResult> r;
            LogStatement(OrderSql::InsertLog, history);
            const bool committed = db.Transaction([&] {
                r = db.ExecPipeline({{kPublish, values, Accept::RowsOrCommand, log}}, true);
                // Without the rows the COMMIT ran on nothing.
                return r[0].ok() && r[0].rows() == 1 && r[0].flag(0, 1);
            });
            result = JudgePublication(committed, db.LastCommitUncertain(), r, known);
            switch (result) {
            case PublishTry::Stored: return Attempt::Done;
            case PublishTry::Uncertain:
                RepairPublication(db, order);
                return Attempt::Final; // another attempt could store it twice
            case PublishTry::Failed: return Attempt::Failed;
            default: return Attempt::Final;
            }
        });
        if (result == PublishTry::Stored) {
            LoadRelations(db, ref, now);
            return PublishResult::Stored;
        }
        // The client hears the id of an order that may be stored after all.
        if (result == PublishTry::Uncertain)
            return PublishResult::NotStored;
        order.id = known;
        if (result == PublishTry::Duplicate) {
            LogMessage(0, 0, true, "InsertOrder whth same UniKey");
            return PublishResult::Duplicate;
        }
        if (result != PublishTry::Moved)
            return PublishResult::NotStored;
    }
    LogMessage(0, 0, true, "InsertOrder: the next order id kept moving (%d)", order.id);
    return PublishResult::NotStored;
}

bool SendPublication(TDbConnection& db, const Order& order, PublicationDone done)
{
    const std::vector<std::string> history = PublicationHistory(order);
    auto judge = [&db, order, done = std::move(done)](SentOutcome outcome, std::vector<DbResult>& r) {
        int known = 0;
        const PublishTry result = JudgePublication(outcome == SentOutcome::Committed, outcome == SentOutcome::Uncertain,
                                                   r, known);
        if (result == PublishTry::Duplicate)
            LogMessage(0, 0, true, "InsertOrder whth same UniKey");
        else if (result == PublishTry::Uncertain)
            RepairPublication(db, order);
        done(result, known);
    };
    if (!db.SendTransaction({SentStep{&kPublish, InsertValues(order)}}, std::move(judge)))
        return false;
    LogMessage(0, 0, false, "InsertOrder to db");
    LogStatement(OrderSql::InsertLog, history);
    return true;
}

OrderRows SelectOrders(TDbConnection& db, OrderFilter filter, int value)
{
    const Statement* st = &OrderSql::SelectFree;
    std::vector<std::string> values;
    if (filter == OrderFilter::ById) {
        st = &OrderSql::SelectById;
        values.push_back(IntText(value));
    }
    OrderRows found;
    std::vector<Order>& orders = found.orders;
    found.read = RunWithRetry(db, Retry::SelectOrders, [&](FailureLog log) {
        DbResult r = db.Exec(*st, values, Accept::RowsOrCommand, log);
        LogMessage(0, 0, false, "SQLQuery result -- %d", r.status());
        if (!r.ok())
            return Attempt::Failed;
        orders.reserve(static_cast<size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i)
            orders.push_back(ReadOrderRow(r, i));
        return Attempt::Done;
    });
    return found;
}

OrderRows SelectClientOrders(TDbConnection& db, int clientId, std::int64_t from, std::int64_t to,
                             ClientOrdersCursor& cursor, int limit)
{
    // Both bounds are included, so that the rounding of a stored fraction
    // of a second never loses an order the caller's own check would take.
    std::vector<std::string> values{IntText(clientId), cursor.writeTime, IntText(cursor.id),
                                    to == INT64_MAX ? std::string("infinity") : TimeText(to), IntText(limit)};
    if (cursor.writeTime.empty())
        values[1] = from <= 0 ? std::string("-infinity") : TimeText(from); // TimeText has no time before 1970
    OrderRows found;
    std::vector<Order>& orders = found.orders;
    found.read = RunWithRetry(db, Retry::SelectOrders, [&](FailureLog log) {
        DbResult r = db.Exec(OrderSql::SelectClientPage, values, Accept::RowsOrCommand, log);
        LogMessage(0, 0, false, "SQLQuery result -- %d", r.status());
        if (!r.ok())
            return Attempt::Failed;
        orders.clear();
        orders.reserve(static_cast<size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i)
            orders.push_back(ReadOrderRow(r, i));
        if (r.rows() > 0) {
            cursor.writeTime = r.text(r.rows() - 1, kOrderColumns);
            cursor.id = orders.back().id;
        }
        cursor.finished = r.rows() < limit;
        return Attempt::Done;
    });
    return found;
}

bool LoadOrder(TDbConnection& db, int orderId, Order& out)
{
    std::vector<Order> found = SelectOrders(db, OrderFilter::ById, orderId).orders;
    if (found.size() != 1)
        return false;
    out = std::move(found.front());
    return true;
}

namespace {
// committed: the transaction committed with the update's one row.
OrderChange JudgeOrderChange(bool committed, bool uncertain, const std::vector<DbResult>& r)
{
    // The order of the tests matters: an unanswered COMMIT has to be recognised before the row
    // count, or a change that may be stored would be reported as a plain failure.
    if (committed)
        return OrderChange::Stored;
    if (uncertain)
        return OrderChange::Uncertain;
    if (r.size() != 2)
        return OrderChange::Failed;
    // Both statements ran but the id matched nothing: the update changed 0 rows and the history
    // insert, which checks for the order itself, added none.
    if (r[0].ok() && r[1].ok() && r[0].affected() != 1)
        return OrderChange::NoRow;
    // A history insert that did run and failed is final. If it was skipped, the update before it
    // failed, and only a deterministic error there is final; a broken connection falls through to
    // Failed and may be tried again.
    if ((!r[1].ok() && !r[1].notRun()) || r[0].deterministicFailure())
        return OrderChange::Refused;
    return OrderChange::Failed;
}

std::vector<std::string> AcceptValues(const Order& order)
{
    return {IntText(order.OrderState),         TimeText(order.AcceptTime),          IntText(order.Acceptor),
            MoneyText(order.ServiceComission), MoneyText(order.PublisherComission), IntText(order.id)};
}

HistoryRow AcceptHistory(const Order& order)
{
    return {order.AcceptTime, order.StatusId,         order.Acceptor,
            order.OrderState, order.ServiceComission, order.PublisherComission};
}
} // namespace

OrderChange StoreOrderChange(TDbConnection& db, const Statement& update, const std::vector<std::string>& values,
                             int orderId, const HistoryRow& h, FailureLog log)
{
    const std::vector<std::string> history = HistoryValues(orderId, h);
    LogStatement(update, values);
    LogStatement(OrderSql::InsertLogIfOrder, history);
    std::vector<DbResult> r;
    const bool committed = db.Transaction([&] {
        r = db.ExecPipeline({{update, values, Accept::RowsOrCommand, log},
                             {OrderSql::InsertLogIfOrder, history, Accept::RowsOrCommand, Retry::InsertOrderLog.log}},
                            true);
        // With no row the COMMIT has run, but on nothing: neither statement changed a row.
        return r[0].ok() && r[1].ok() && r[0].affected() == 1;
    });
    // The flag belongs to the transaction just run, so it is read before anything else uses the
    // connection.
    return JudgeOrderChange(committed, db.LastCommitUncertain(), r);
}

OrderChange StoreOrderChangeReturning(TDbConnection& db, const Statement& update,
                                      const std::vector<std::string>& values, int orderId, const HistoryRow& h,
                                      FailureLog log, DbResult& returned)
{
    const std::vector<std::string> history = HistoryValues(orderId, h);
    LogStatement(update, values);
    LogStatement(OrderSql::InsertLogIfOrder, history);
    std::vector<DbResult> r;
    const bool committed = db.Transaction([&] {
        r.push_back(db.Exec(update, values, Accept::RowsOrCommand, log));
        if (!r[0].ok()) {
            r.push_back(TDbConnection::NotRun());
            return false;
        }
        r.push_back(std::move(db.ExecPipeline({{OrderSql::InsertLogIfOrder, history, Accept::RowsOrCommand,
                                                Retry::InsertOrderLog.log}},
                                              true)
                                  .front()));
        return r[1].ok() && r[0].affected() == 1;
    });
    if (r.empty()) // no connection: BEGIN failed before anything ran
        return OrderChange::Failed;
    const OrderChange change = JudgeOrderChange(committed, db.LastCommitUncertain(), r);
    returned = std::move(r[0]);
    return change;
}

StoreResult AcceptOrderDB(TDbConnection& db, const Order& order)
{
    LogMessage(0, 0, false, "AcceptOrderDB to db");
    const std::vector<std::string> values = AcceptValues(order);
    const HistoryRow h = AcceptHistory(order);
    bool stored = RunWithRetry(db, Retry::AcceptOrder, [&](FailureLog log) {
        switch (StoreOrderChange(db, kAccept, values, order.id, h, log)) {
        case OrderChange::Stored: return Attempt::Done;
        case OrderChange::NoRow: // no row to accept: trying again finds none either
        case OrderChange::Refused: return Attempt::Final;
        case OrderChange::Uncertain: RepairAcceptance(db, order); return Attempt::Final;
        case OrderChange::Failed: break;
        }
        return Attempt::Failed;
    });
    return stored ? StoreResult::Stored : StoreResult::NotStored;
}

bool SendAcceptance(TDbConnection& db, const Order& order, AcceptanceDone done)
{
    const std::vector<std::string> values = AcceptValues(order);
    const std::vector<std::string> history = HistoryValues(order.id, AcceptHistory(order));
    auto judge = [&db, order, done = std::move(done)](SentOutcome outcome, std::vector<DbResult>& r) {
        const bool committed = outcome == SentOutcome::Committed && r.size() == 2 && r[0].affected() == 1;
        const OrderChange change = JudgeOrderChange(committed, outcome == SentOutcome::Uncertain, r);
        if (change == OrderChange::Uncertain)
            RepairAcceptance(db, order);
        done(change);
    };
    std::vector<SentStep> steps{
        {&kAccept, values}, {&OrderSql::InsertLogIfOrder, history, Accept::RowsOrCommand, Retry::InsertOrderLog.log}};
    if (!db.SendTransaction(std::move(steps), std::move(judge)))
        return false;
    LogMessage(0, 0, false, "AcceptOrderDB to db");
    LogStatement(kAccept, values);
    LogStatement(OrderSql::InsertLogIfOrder, history);
    return true;
}
