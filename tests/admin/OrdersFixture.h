// Console tests on orders written by the server's own store code: the orders
// browser, the filter builder and the reports all read them.
#pragma once

#include "AdminFixture.h"
#include "TestEnv.h"
#include "log/Log.h"
#include "store/DbConnection.h"
#include "store/Order.h"
#include "store/OrderStore.h"
#include "store/ReferenceData.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join("|").toStdString() << ']'; }

// 2014-12-14 00:00:00 UTC.
inline constexpr std::int64_t kMidnight = 1418515200;

class OrdersTest : public AdminTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A publication as the server stores it (publisher 1 unless told).
    Order Publish(int id, std::int64_t writeTime, int publisher = 1, std::int64_t preliminary = 0);
    // Client `acceptor` takes the order, as command 3 stores it.
    void Take(Order& o, int acceptor, float service, float publisherCommission);

    // The standard set: free 1, taken 2, returned 3, recalled 4, advance 5,
    // closed 6 ("белый седан"), midnight 7, midday 8.
    void StoreStandardOrders();

    TempDir logDir;
    TDbConnection store;
    ReferenceData ref;
};
