/*
 * Exercises the operations that change an order already published: recall, refusal, forced return,
 * new price or status, and car details. Each test brings orders into the needed states with the
 * fixture's helpers, calls an operation, and then compares the answer code, the order row and the
 * history rows added. Refused calls must leave the row as it was, while a successful one writes
 * the order and its history together or not at all. Money is checked as text with two decimals, so
 * a commission that loses its cents on the way is noticed.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "store/DbText.h"
#include "store/OrderStore.h"

namespace {
constexpr std::int64_t kLater = kNoon + 600; // "now" of the operations: 12:10:00

// Helpers that bring orders into a given state, and readers that return rows as text. The expected
// values in the tests rest on the defaults used here.
class OrderUpdateTest : public DemoStoreTest {
protected:
    // A free order of client 1 in city 1.
    void Publish(int id, int publisher = 1)
    {
        // ASSERT returns from the function it stands in and needs a void one, so the helpers that
        // use it return nothing.
        ASSERT_EQ(InsertOrder(db, ref, SampleOrder(id, publisher), kNoon), StoreResult::Stored);
    }
    // The defaults reappear in the tests as "12.75" and "3.40", and the accept time, noon plus 60
    // seconds, as 12:01:00.
    void Accept(int id, int acceptor, float service = 12.75f, float publisher = 3.4f)
    {
        Order o = SelectOrders(db, OrderFilter::ById, id).orders.at(0);
        o.OrderState = kOrderTaken;
        o.Acceptor = acceptor;
        o.AcceptTime = kNoon + 60;
        o.ServiceComission = service;
        o.PublisherComission = publisher;
        ASSERT_EQ(AcceptOrderDB(db, o), StoreResult::Stored);
    }
    // 1 free, 2 taken by client 2, 3 closed; all published by client 1.
    void FreeTakenClosed()
    {
        Publish(1);
        Publish(2);
        Accept(2, 2);
        Publish(3);
        Close(3);
    }
    // Sets the status alone and writes no history row. State, acceptor and commissions stay, and
    // the skip counts for NewHistory do not change.
    void Close(int id) { tdb->Exec("UPDATE velto_orders SET \"StatusId\" = 100 WHERE id = " + std::to_string(id)); }
    // The order row as text: state, status, acceptor, accept time, both commissions.
    Row OrderRow(int id)
    {
        auto rows = tdb->Query("SELECT \"OrderState\", \"StatusId\", \"Acceptor\", \"AcceptTime\"::text, "
                               "\"ServiceComission\"::text, \"PublisherComission\"::text FROM velto_orders "
                               "WHERE id = $1",
                               {std::to_string(id)});
        // An order that does not exist gives an empty row, which equals none of the expected ones.
        return rows.empty() ? Row{} : rows[0];
    }
    // History rows after the publication (and acceptance, when skip is 2).
    std::vector<Row> NewHistory(int id, size_t skip)
    {
        auto rows = tdb->Query("SELECT \"DateUpdate\"::text, \"StatusId\", \"ClientId\", \"OrderState\", "
                               "\"ServiceComission\"::text, \"PublisherComission\"::text FROM velto_orders_log "
                               "WHERE \"OrderId\" = $1",
                               {std::to_string(id)});
        // Dropping the rows of the preparation leaves those of the operation under test. With skip
        // rows or fewer there is nothing new, and the iterators must not pass the end.
        return rows.size() <= skip ? std::vector<Row>{} : std::vector<Row>(rows.begin() + skip, rows.end());
    }
};

TEST_F(OrderUpdateTest, RecallCodes)
{
    FreeTakenClosed();
    using R = ReturnResult;
    // One order for each reason: 9 does not exist, 1 is recalled by someone other than its
    // publisher, 3 is closed, and 2 is already taken.
    struct Case {
        int order, client;
        ReturnResult code;
    } cases[] = {{9, 1, R::NotFound}, {1, 2, R::NotAllowed}, {3, 1, R::Closed}, {2, 1, R::BadState}};
    for (const auto& c : cases) {
        Order result;
        EXPECT_EQ(RecallOrderDB(db, ref, c.order, c.client, kLater, result), c.code) << c.order;
        if (c.code != R::NotFound) {
            EXPECT_EQ(result.id, c.order); // the loaded order is handed back whatever the code
        }
    }
    // Four refusals later the free order is unchanged and its history holds only the publication.
    EXPECT_EQ(OrderRow(1), (Row{"0", "1", "-1", "1970-01-01 00:00:00", "0.00", "0.00"}));
    EXPECT_TRUE(NewHistory(1, 1).empty());
}

TEST_F(OrderUpdateTest, RecallWithdrawsAndReversesExactly)
{
    Publish(1);
    // A free order carrying commissions: the reversal books back every cent.
    tdb->Exec("UPDATE velto_orders SET \"ServiceComission\" = 12.75, \"PublisherComission\" = 3.40 WHERE id = 1");
    Order result;
    size_t mark = LogMark();
    // OutOfExchange is the answer of a recall that worked.
    ASSERT_EQ(RecallOrderDB(db, ref, 1, 1, kLater, result), ReturnResult::OutOfExchange);
    EXPECT_NE(LogSince(mark).find("Order: 1 returned by publisher"), std::string::npos);
    EXPECT_EQ(result.OrderState, 2);
    EXPECT_EQ(result.StatusId, 11);
    // The publisher becomes the acceptor of its own order; that is the mark of a recall.
    EXPECT_EQ(result.Acceptor, 1);
    EXPECT_EQ(result.AcceptTime, kLater);
    EXPECT_EQ(OrderRow(1), (Row{"2", "11", "1", "2026-03-01 12:10:00", "0.00", "0.00"}));
    // The order's commissions drop to zero and the history gets their negatives, so what was
    // booked is taken back to the cent.
    EXPECT_EQ(NewHistory(1, 1), (std::vector<Row>{{"2026-03-01 12:10:00", "11", "1", "2", "-12.75", "-3.40"}}));
}

TEST_F(OrderUpdateTest, RefuseCodesAndReversal)
{
    FreeTakenClosed();
    Order result;
    EXPECT_EQ(RefuseOrderDB(db, ref, 9, 1, result), ReturnResult::NotFound);
    // Only the publisher may refuse here; client 2, who took the order, may not.
    EXPECT_EQ(RefuseOrderDB(db, ref, 2, 2, result), ReturnResult::NotAllowed); // the acceptor is not the publisher
    EXPECT_EQ(RefuseOrderDB(db, ref, 3, 1, result), ReturnResult::Closed);

    size_t mark = LogMark();
    // The success code depends on the order: Done for a taken one, OutOfExchange for a free one
    // further down.
    ASSERT_EQ(RefuseOrderDB(db, ref, 2, 1, result), ReturnResult::Done); // taken
    EXPECT_NE(LogSince(mark).find("Order: 2. Customer refused"), std::string::npos);
    // Acceptor and accept time stay; the commissions go back exactly (not -12.00 / -3.00).
    EXPECT_EQ(OrderRow(2), (Row{"2", "12", "2", "2026-03-01 12:01:00", "0.00", "0.00"}));
    // A refusal is given no current time, so its history row repeats the accept time, 12:01:00.
    // For the free order below that is the epoch.
    EXPECT_EQ(NewHistory(2, 2), (std::vector<Row>{{"2026-03-01 12:01:00", "12", "2", "2", "-12.75", "-3.40"}}));

    ASSERT_EQ(RefuseOrderDB(db, ref, 1, 1, result), ReturnResult::OutOfExchange); // free
    EXPECT_EQ(OrderRow(1), (Row{"2", "12", "-1", "1970-01-01 00:00:00", "0.00", "0.00"}));
    EXPECT_EQ(NewHistory(1, 1), (std::vector<Row>{{"1970-01-01 00:00:00", "12", "-1", "2", "0.00", "0.00"}}));

    // Already withdrawn: refused again, nothing left to reverse.
    EXPECT_EQ(RefuseOrderDB(db, ref, 2, 1, result), ReturnResult::Done);
    // Publication, acceptance and first refusal are skipped. The second refusal still adds a row,
    // and its service commission, column 4, is zero because the first one had emptied the order.
    EXPECT_EQ(NewHistory(2, 3).at(0)[4], "0.00");
}

TEST_F(OrderUpdateTest, ForceReturnCodes)
{
    Publish(1); // never accepted
    Publish(2);
    Accept(2, 2);
    Publish(3);
    Accept(3, 1); // taken by its own publisher
    Publish(4);
    Accept(4, 2);
    Close(4);
    Publish(5);
    Accept(5, 2);
    Order refused;
    ASSERT_EQ(RefuseOrderDB(db, ref, 5, 1, refused), ReturnResult::Done); // state 2, acceptor stays 2
    using R = ReturnResult;
    // Order 1 has no acceptor and 2 belongs to another one. Client 1 did take 3 but also published
    // it, so there is no one to return it to. The acceptor of 4 and 5 comes too late: one is
    // closed, the other withdrawn.
    struct Case {
        int order, client;
        ReturnResult code;
    } cases[] = {{9, 2, R::NotFound},   {1, 2, R::NotTaken}, {2, 3, R::NotAllowed},
                 {3, 1, R::NotAllowed}, {4, 2, R::Closed},   {5, 2, R::BadState}};
    for (const auto& c : cases) {
        Order result;
        EXPECT_EQ(ForceReturnOrderDB(db, ref, c.order, c.client, kLater, result), c.code) << c.order;
    }
    // The refused attempt by client 3 left the acceptance of order 2 as it was.
    EXPECT_EQ(OrderRow(2), (Row{"3", "1", "2", "2026-03-01 12:01:00", "12.75", "3.40"}));
}

TEST_F(OrderUpdateTest, ForceReturnFreesTheOrderAndBooksTheForfeits)
{
    // City 1 tariff: service forfeit 20.75; publisher 1 tariff: forfeit 10.
    tdb->Exec("UPDATE velto_rates_service_city SET \"ServiceReturnForeit\" = 20.75 WHERE id = 1");
    // The tariff was changed in the table only; this loads it into ref, which is what the return
    // is given.
    LoadDirectories(db, ref);
    Publish(1);
    Accept(1, 2);
    Order result;
    size_t mark = LogMark();
    ASSERT_EQ(ForceReturnOrderDB(db, ref, 1, 2, kLater, result), ReturnResult::Done);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("Force return order to publisher"), std::string::npos);
    // The log shows whole units, 20, although 20.75 is booked below. The line break in the pattern
    // makes sure that nothing follows the 20.
    EXPECT_NE(log.find("CurTariff.ServiceReturnForeit: 20\n"), std::string::npos);
    EXPECT_NE(log.find("CurTariff.PublisherReturnForeit: 10\n"), std::string::npos);
    // A returned order has acceptor 0, whereas one never taken has -1. Its state is 0 again, but
    // status 10 sets it apart from a new order.
    EXPECT_EQ(result.Acceptor, 0);
    EXPECT_EQ(result.OrderState, 0);
    EXPECT_EQ(result.StatusId, 10);
    EXPECT_EQ(OrderRow(1), (Row{"0", "10", "0", "1970-01-01 00:00:00", "0.00", "0.00"}));
    // The forfeits stand in the history as positive amounts, while the commissions on the order
    // itself go to zero.
    EXPECT_EQ(NewHistory(1, 2), (std::vector<Row>{{TimeText(kLater), "10", "0", "0", "20.75", "10.00"}}));
}

TEST_F(OrderUpdateTest, AReturnWhoseHistoryFailsStoresNothing)
{
    Publish(1);
    Accept(1, 2);
    tdb->Exec("ALTER TABLE velto_orders_log RENAME TO velto_orders_log_old");
    Order result;
    EXPECT_EQ(ForceReturnOrderDB(db, ref, 1, 2, kLater, result), ReturnResult::WriteFailed);
    EXPECT_EQ(RefuseOrderDB(db, ref, 1, 1, result), ReturnResult::WriteFailed);
    // Both operations failed at the history row, so the order must look as it did right after the
    // acceptance.
    EXPECT_EQ(OrderRow(1), (Row{"3", "1", "2", "2026-03-01 12:01:00", "12.75", "3.40"}));
    EXPECT_TRUE(db.IsConnected()); // reconnected after the failure
}

TEST_F(OrderUpdateTest, SetPriceStatusCodesAndRows)
{
    FreeTakenClosed();
    Order result;
    EXPECT_EQ(SetPriceStatusDB(db, 0, 10, -1, 4, kLater, result), PriceResult::NotFound);
    // -1 for price and status and 4 for the state mean "leave as it is"; with all three there is
    // nothing to write.
    EXPECT_EQ(SetPriceStatusDB(db, 1, -1, -1, 4, kLater, result), PriceResult::NothingToChange);
    EXPECT_EQ(SetPriceStatusDB(db, 9, 10, -1, 4, kLater, result), PriceResult::NotFound);
    EXPECT_TRUE(NewHistory(9, 0).empty());

    // Price of a free order: 2, the history row carries the unchanged markers.
    ASSERT_EQ(SetPriceStatusDB(db, 1, 99.9f, -1, 4, kLater, result), PriceResult::Free);
    EXPECT_FLOAT_EQ(result.Price, 99.9f);
    EXPECT_EQ(Scalar("SELECT \"Price\"::text FROM velto_orders WHERE id = 1"), "99.90");
    // The history row records the call, not the order: status -1, client -1 and state 4 are the
    // markers passed in or set for "unchanged".
    EXPECT_EQ(NewHistory(1, 1), (std::vector<Row>{{"2026-03-01 12:10:00", "-1", "-1", "4", "0.00", "0.00"}}));

    // Only the state.
    ASSERT_EQ(SetPriceStatusDB(db, 2, -1, -1, 2, kLater, result), PriceResult::NotFree);
    // State 2 was written, and status, acceptor and commissions kept their values.
    EXPECT_EQ(OrderRow(2), (Row{"2", "1", "2", "2026-03-01 12:01:00", "12.75", "3.40"}));
    EXPECT_EQ(Scalar("SELECT \"Price\"::text FROM velto_orders WHERE id = 2"), "450.50");

    // A closed order: stored all the same, answered -4, unless the change closes it itself.
    EXPECT_EQ(SetPriceStatusDB(db, 3, 10, -1, 4, kLater, result), PriceResult::Closed);
    EXPECT_EQ(Scalar("SELECT \"Price\"::text FROM velto_orders WHERE id = 3"), "10.00");
    // Order 1 was open before this call, so the answer is Free even though the call itself sets
    // status 100.
    EXPECT_EQ(SetPriceStatusDB(db, 1, -1, 100, 4, kLater, result), PriceResult::Free);
    EXPECT_EQ(result.StatusId, 100);

    // The history row cannot be written: nothing is stored, -3.
    tdb->Exec("ALTER TABLE velto_orders_log RENAME TO velto_orders_log_old");
    size_t mark = LogMark();
    EXPECT_EQ(SetPriceStatusDB(db, 2, 5, 3, 4, kLater, result), PriceResult::WriteFailed);
    // Column 1 is the status: it is still 1 and not the 3 asked for.
    EXPECT_EQ(OrderRow(2)[1], "1");
    // Here a failed write ends without a reconnect, unlike the failed return in the test above.
    EXPECT_EQ(LogSince(mark).find("ConnectDB"), std::string::npos); // no reconnect
}

TEST_F(OrderUpdateTest, SetCarInfoCodesAndRows)
{
    Publish(1);
    Publish(2);
    Accept(2, 2);
    Publish(3);
    Accept(3, 2);
    Close(3);
    Publish(4);
    Accept(4, 2);
    Order refused;
    ASSERT_EQ(RefuseOrderDB(db, ref, 4, 1, refused), ReturnResult::Done);
    using R = CarInfoResult;
    // Order 1 exists but was never accepted, and that is answered like a missing one. Order 4
    // still has client 2 as acceptor, so it is its withdrawn state that makes it NotTaken.
    struct Case {
        int order, client;
        CarInfoResult code;
    } cases[] = {
        {9, 2, R::NotFound}, {1, 2, R::NotFound}, {2, 1, R::NotAcceptor}, {3, 2, R::Closed}, {4, 2, R::NotTaken}};
    for (const auto& c : cases) {
        Order result;
        EXPECT_EQ(SetCarInfoDB(db, c.order, c.client, "d", "p", 1, kLater, 5, kLater, result), c.code) << c.order;
    }

    Order result;
    // Quotes and a backslash, to show that the description is stored as given.
    const std::string description = "Kia Rio 'white' \\ \"taxi\"";
    ASSERT_EQ(SetCarInfoDB(db, 2, 2, description, "А123ВС77", 17, kNoon + 300, 7, kLater, result),
              CarInfoResult::Stored);
    EXPECT_EQ(result.CarDescription, description);
    EXPECT_EQ(result.ToCarMin, 7);
    auto row = tdb->Query("SELECT \"CarDescription\", \"CarGovNumber\", \"CarCallNumber\", "
                          "\"SetCarInfoTime\"::text, \"ToCarMin\" FROM velto_orders WHERE id = 2");
    EXPECT_EQ(row.at(0), (Row{description, "А123ВС77", "17", "2026-03-01 12:05:00", "7"}));
    // Two times are involved: the order keeps the time of the car details, 12:05:00, and the
    // history row gets the time of the operation, 12:10:00. No money moves, so its commissions are
    // zero.
    EXPECT_EQ(NewHistory(2, 2), (std::vector<Row>{{"2026-03-01 12:10:00", "1", "2", "3", "0.00", "0.00"}}));

    // A value the database refuses fails once, without a reconnect: another try would get the same answer.
    const size_t mark = LogMark();
    EXPECT_NE(SetCarInfoDB(db, 2, 2, "bad \xff byte", "x", 1, kLater, 1, kLater, result), CarInfoResult::Stored);
    EXPECT_EQ(LogSince(mark).find("ConnectDB"), std::string::npos);
    EXPECT_EQ(Scalar("SELECT \"CarDescription\" FROM velto_orders WHERE id = 2"), description);

    tdb->Exec("ALTER TABLE velto_orders_log RENAME TO velto_orders_log_old");
    EXPECT_EQ(SetCarInfoDB(db, 2, 2, "other", "x", 1, kLater, 1, kLater, result), CarInfoResult::WriteFailed);
    // The new description was rolled back together with the failed history row.
    EXPECT_EQ(Scalar("SELECT \"CarDescription\" FROM velto_orders WHERE id = 2"), description);
}
} // namespace
