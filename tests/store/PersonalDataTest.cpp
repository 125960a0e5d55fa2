// Customers' personal data in the orders: the retention erases it from closed
// orders past the limit and from nothing else, leaves every figure as it was,
// never waits for a row a command holds; requests by phone find, export and
// erase, each with its audit row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "StoreFixture.h"
#include "store/PersonalData.h"
#include "store/Retention.h"

namespace {
using Clock = std::chrono::steady_clock;

// Every state an order can be in, on both sides of a 90-day limit.
struct StateCase {
    // Used only to label a failing case.
    const char* name;
    int orderState, statusId;
    bool erasable; // once old enough
};
// The position in this table fixes the ids: SetUp gives 1 to 7 to the recent orders and 8 to 14 to
// the old ones, in this order. An order may be erased when it is withdrawn (state 2) or closed
// (status 100).
const StateCase kStates[] = {
    {"free", 0, 1, false},
    {"taken, not seen", 1, 2, false},
    {"taken", 3, 2, false},
    {"withdrawn", 2, 11, true},
    {"closed free", 0, 100, true},
    {"closed taken", 3, 100, true},
    {"closed withdrawn", 2, 100, true},
};
constexpr int kDays = 90;

// Fills the tables with every state twice, once inside and once past the limit, and offers readers
// for what an erasure changes and for what it must not touch.
class PersonalDataTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so this one has to stop by
        // itself before it uses a database that is not there.
        if (IsSkipped())
            return;
        // The real time is needed because the retention thread works by its own clock; a fixed
        // date would not be 95 days old for it.
        now = static_cast<std::int64_t>(std::time(nullptr));
        int id = 0;
        for (int old = 0; old < 2; ++old)
            for (const StateCase& c : kStates) {
                ++id;
                // Recent orders are 85 days old and old ones 95, five days away from the limit on
                // either side, so the run time of a test cannot move an order across it.
                const std::int64_t age = old ? (kDays + 5) * 86400 : (kDays - 5) * 86400;
                // Odd ids get the phone ending in 61 and even ids the one ending in 60, seven
                // orders each.
                AddOrder(id, now - age, c.orderState, c.statusId, "+7 (900) 123-45-6" + std::to_string(id % 2));
                // Collects 11, 12, 13 and 14.
                if (old && c.erasable)
                    expectErased.push_back(id);
            }
    }
    // Plain SQL is used because any mix of state, status and age can be written this way, without
    // going through the operations that lead there.
    void AddOrder(int id, std::int64_t written, int state, int status, const std::string& phone)
    {
        // Price (250 plus the id) and UniKey (the id) differ from order to order, so values
        // swapped between rows change the checksum in Figures. AdditionalTo is empty on purpose:
        // the tests check that an empty field stays empty.
        tdb->Scalar(R"(INSERT INTO velto_orders (id, "CityIdFrom", "CityIdTo", "StreetFrom", "AdditionalFrom",
                "LatitudeFrom", "LongitudeFrom", "StreetTo", "AdditionalTo", "LatitudeTo", "LongitudeTo",
                "CarrierType", "Price", "UniKey", "StatusId", "OrderState", "ClientPhone", "WriteTime", "Publisher",
                "Acceptor", "ServiceComission", "PublisherComission", "PreliminaryTime", "AcceptTime", "Comment",
                "CarDescription", "CarGovNumber", "CarCallNumber")
            VALUES ($1, 1, 2, 'ул. Ленина, 1', 'кв. 7', 55.755831, 37.617303, 'ул. Мира, 5', '', 55.651244,
                37.531127, 1, 250 + $1, $1, $2, $3, $4, to_timestamp($5) AT TIME ZONE 'UTC', 1, 2, 30, 7.5,
                'epoch', to_timestamp($5) AT TIME ZONE 'UTC', 'подъезд 2', 'Лада', 'А123ВС77', 42) RETURNING id)",
                    {std::to_string(id), std::to_string(status), std::to_string(state), phone,
                     std::to_string(written)});
        tdb->Scalar(R"(INSERT INTO velto_orders_log VALUES ($1, to_timestamp($2) AT TIME ZONE 'UTC', $3, 2, $4, 30, 7.5)
                    RETURNING 1)",
                    {std::to_string(id), std::to_string(written), std::to_string(status), std::to_string(state)});
    }
    // Every column that must not change, and the period's figures as the
    // console's statistics and reports add them up.
    std::string Figures()
    {
        // The checksum covers the columns an erasure has to keep; texts, phone and coordinates are
        // left out because they do change. The ORDER BY inside the aggregate is needed, since the
        // server may read updated rows in another sequence and the checksum would then differ.
        return Scalar(R"(SELECT md5(string_agg(concat_ws('|', id, "CityIdFrom", "CityIdTo", "CarrierType", "Price",
                "UniKey", "StatusId", "OrderState", "PhoneId", "WriteTime", "Publisher", "Acceptor", "ServiceComission",
                "PublisherComission", "PreliminaryTime", "AcceptTime", "CarCallNumber"), ',' ORDER BY id))
                FROM velto_orders)") +
               Scalar(R"(SELECT concat_ws('|', count(*), sum("Price"), sum("ServiceComission"),
                sum("PublisherComission"), count(*) FILTER (WHERE "StatusId" = 100)) FROM velto_orders)") +
               Scalar(R"(SELECT concat_ws('|', count(*), sum("ServiceComission"), sum("PublisherComission"),
                md5(string_agg(concat_ws('|', "OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState"), ','
                ORDER BY "OrderId"))) FROM velto_orders_log)");
    }
    // The column name is joined into the SQL, as an identifier cannot be bound; the id is bound.
    std::string Column(int id, const char* column)
    {
        return Scalar(std::string("SELECT \"") + column + "\"::text FROM velto_orders WHERE id = $1",
                      {std::to_string(id)});
    }
    // The phone serves as the sign of erasure, because every order in this fixture has one.
    bool Erased(int id) { return Column(id, "ClientPhone") == kErasedText; }
    RetentionSettings Settings() const
    {
        RetentionSettings s;
        s.days = kDays;
        // No pause between batches, so that a pass in a test does not wait.
        s.pause = std::chrono::milliseconds(0);
        return s;
    }

    std::int64_t now = 0;
    // Ascending, as SetUp fills it by id: front is 11, the old withdrawn order, and back is 14.
    std::vector<int> expectErased;
};

TEST_F(PersonalDataTest, RetentionErasesClosedOrdersPastTheLimitOnly)
{
    const std::string before = Figures();
    // Four orders: of the seven old ones, three are still open, and the recent ones do not count
    // whatever their state.
    EXPECT_EQ(RetentionPass(db, Settings(), now), static_cast<long>(expectErased.size()));
    EXPECT_EQ(Figures(), before);
    const int total = static_cast<int>(std::size(kStates)) * 2;
    for (int id = 1; id <= total; ++id) {
        const bool expected = std::find(expectErased.begin(), expectErased.end(), id) != expectErased.end();
        // Maps an id back to its state: for 11, (11 - 1) % 7 is 3, the withdrawn one.
        const StateCase& c = kStates[(id - 1) % std::size(kStates)];
        SCOPED_TRACE(std::string(c.name) + (id > static_cast<int>(std::size(kStates)) ? ", old" : ", recent"));
        EXPECT_EQ(Erased(id), expected);
        if (expected) {
            for (const char* column :
                 {"StreetFrom", "AdditionalFrom", "StreetTo", "Comment", "CarDescription", "CarGovNumber"})
                EXPECT_EQ(Column(id, column), kErasedText) << column;
            EXPECT_EQ(Column(id, "AdditionalTo"), ""); // nothing there, nothing to mark
            // Coordinates are coarsened, not removed: 55.755831 becomes 55.76 and 37.531127
            // becomes 37.53, two decimals each.
            EXPECT_EQ(Column(id, "LatitudeFrom"), "55.7600000000");
            EXPECT_EQ(Column(id, "LongitudeTo"), "37.5300000000");
        } else {
            EXPECT_EQ(Column(id, "StreetFrom"), "ул. Ленина, 1");
            EXPECT_EQ(Column(id, "LatitudeFrom"), "55.7558310000");
        }
    }
    // A second pass finds nothing left.
    EXPECT_EQ(RetentionPass(db, Settings(), now), 0);
    EXPECT_EQ(Figures(), before);
}

TEST_F(PersonalDataTest, BatchesAreBoundedAndZeroDaysKeepsAll)
{
    RetentionSettings keep = Settings();
    // Zero switches the retention off; read as a limit of no days, it would erase every closed
    // order.
    keep.days = 0;
    EXPECT_EQ(RetentionPass(db, keep, now), 0);
    EXPECT_EQ(Scalar(R"(SELECT count(*) FROM velto_orders WHERE "ClientPhone" = '[удалено]')"), "0");
    // The last argument caps one call. Four orders qualify, so the calls give 2, 2 and then 0,
    // which is how a caller knows that it is done.
    EXPECT_EQ(EraseOrdersBefore(db, now - kDays * 86400, 2), 2);
    EXPECT_EQ(EraseOrdersBefore(db, now - kDays * 86400, 2), static_cast<long>(expectErased.size()) - 2);
    EXPECT_EQ(EraseOrdersBefore(db, now - kDays * 86400, 2), 0);
}

// An order a command holds is skipped at once, not waited for, and erased by
// a later pass.
TEST_F(PersonalDataTest, RowsHeldByACommandAreSkippedWithoutWaiting)
{
    const int held = expectErased.front();
    // The lock has to be held by a second connection, since a session is not blocked by its own
    // row locks.
    TDbConnection command;
    const PgParams& p = tdb->params();
    ASSERT_TRUE(command.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
    static const Statement kLock{"test_lock", R"(SELECT id FROM velto_orders WHERE id = $1 FOR UPDATE)"};
    double seconds = -1;
    // Stays -1 if the block below never runs, and the count check then fails.
    long erased = -1;
    command.Transaction([&] {
        EXPECT_TRUE(command.Exec(kLock, {std::to_string(held)}).ok());
        const auto start = Clock::now();
        // Runs inside the other connection's transaction, while the row is locked. A pass that
        // waited for the lock would hang here, because the lock is released only after it returns.
        erased = RetentionPass(db, Settings(), now);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return false;
    });
    // Three of the four are erased; one locked row must not hold up the rest of the batch.
    EXPECT_EQ(erased, static_cast<long>(expectErased.size()) - 1);
    EXPECT_LT(seconds, 1.0);
    EXPECT_FALSE(Erased(held));
    // The transaction is over and the lock gone, so the skipped order is picked up now.
    EXPECT_EQ(RetentionPass(db, Settings(), now), 1);
    EXPECT_TRUE(Erased(held));
}

TEST_F(PersonalDataTest, TheThreadErasesOnItsOwnConnection)
{
    RetentionSettings s = Settings();
    const PgParams& p = tdb->params();
    // The thread is given the connection data, not db, so that it opens a connection of its own
    // and db stays with the test.
    s.params = {p.host, p.port, p.user, p.password, p.dbname};
    s.interval = std::chrono::milliseconds(100);
    TPersonalDataRetention retention;
    retention.Start(s);
    const auto start = Clock::now();
    // Waits for two passes, so that the repetition is tested too, but for ten seconds at most, so
    // that a stuck thread fails the test and does not block it.
    while (retention.Passes() < 2 && Clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stopped before the counters are read, so that no further pass runs during the checks.
    retention.Stop();
    EXPECT_GE(retention.Passes(), 2);
    // The total is still four after two or more passes: the later ones found nothing.
    EXPECT_EQ(retention.Erased(), static_cast<long>(expectErased.size()));
    EXPECT_TRUE(Erased(expectErased.back()));
}

TEST_F(PersonalDataTest, RequestsByPhoneFindExportEraseAndAudit)
{
    struct DigitsCase {
        const char* typed;
        const char* digits;
    };
    // Punctuation is dropped. The second number ends in the letter l, not the digit 1, so ten
    // digits remain. Four digits are too few and 21 too many, and both give an empty text, which
    // stands for "no usable phone".
    for (const DigitsCase& c :
         {DigitsCase{"+7 (900) 123-45-61", "79001234561"}, DigitsCase{"7900123456l", "7900123456"},
          DigitsCase{"12-34", ""}, DigitsCase{"123456789012345678901", ""}})
        EXPECT_EQ(PhoneDigits(c.typed), c.digits) << c.typed;

    // Written without spaces or brackets, unlike the stored phone, so the search has to compare
    // digits.
    const std::string digits = PhoneDigits("+79001234561");
    std::vector<PhoneOrder> orders;
    ASSERT_TRUE(FindPhoneOrders(db, digits, orders));
    // Odd ids hold ...61.
    ASSERT_EQ(orders.size(), std::size(kStates));
    // Counts the open orders before the erasure, which has to pass over them.
    long open = 0;
    for (const PhoneOrder& o : orders) {
        EXPECT_EQ(o.id % 2, 1);
        open += o.open ? 1 : 0;
    }

    std::string csv;
    EXPECT_EQ(ExportPhoneCsv(db, digits, csv), static_cast<long>(orders.size()));
    // rfind with position 0 can only match at the very start, so this checks that the header comes
    // first.
    EXPECT_EQ(csv.rfind("id,WriteTime,CityIdFrom,StreetFrom,", 0), 0u);
    // The address contains a comma and is quoted; the next field has none and is not.
    EXPECT_NE(csv.find(",\"ул. Ленина, 1\",кв. 7,"), std::string::npos) << csv;
    // The apostrophe in front of the plus sign makes a spreadsheet take the phone as text and not
    // as a formula.
    EXPECT_NE(csv.find(",'+7 (900) 123-45-61,"), std::string::npos) << csv;
    EXPECT_EQ(WritePrivacyAudit(db, "export", "operator", static_cast<long>(orders.size()), digits), 0);

    // No cut-off date is passed: a request by phone does not depend on the age of the orders,
    // unlike the retention.
    const long erased = ErasePhoneOrders(db, digits);
    EXPECT_EQ(erased, static_cast<long>(orders.size()) - open);
    EXPECT_EQ(WritePrivacyAudit(db, "erase", "operator", erased, digits), 0);
    ASSERT_TRUE(FindPhoneOrders(db, digits, orders));
    for (const PhoneOrder& o : orders)
        EXPECT_NE(o.open, o.erased) << o.id; // the open ones kept, every other erased
    // The other phone kept everything.
    EXPECT_EQ(Scalar(R"(SELECT count(*) FROM velto_orders WHERE "ClientPhone" = '+7 (900) 123-45-60')"),
              std::to_string(std::size(kStates)));

    std::vector<PrivacyAuditRow> audit;
    ASSERT_TRUE(ListPrivacyAudit(db, 10, audit));
    ASSERT_EQ(audit.size(), 2u);
    // The newest entry comes first, so the erasure precedes the export made before it.
    EXPECT_EQ(audit[0].action, "erase");
    EXPECT_EQ(audit[0].orders, erased);
    EXPECT_EQ(audit[1].action, "export");
    // The same phone gives the same hash, so the entries of one customer can be linked without
    // storing the number. 64 hex digits are 32 bytes, the length of SHA-256.
    EXPECT_EQ(audit[0].phoneHash, audit[1].phoneHash);
    EXPECT_EQ(audit[0].phoneHash.size(), 64u);
    // Neither the phone nor its bare hash is stored.
    EXPECT_EQ(Scalar(R"(SELECT count(*) FROM velto_privacy_audit WHERE "PhoneHash" LIKE '%' || $1 || '%'
                        OR "PhoneHash" = encode(sha256(convert_to($1, 'UTF8')), 'hex'))",
                     {digits}),
              "0");
    // Copied, because the next call fills the same vector again.
    const std::string hash = audit[0].phoneHash;
    EXPECT_EQ(WritePrivacyAudit(db, "erase", "operator", 0, PhoneDigits("+79001234560")), 0);
    // With a limit of 1 only the entry just written comes back, and its different phone must give
    // a different hash.
    ASSERT_TRUE(ListPrivacyAudit(db, 1, audit));
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_NE(audit[0].phoneHash, hash);
}

} // namespace
