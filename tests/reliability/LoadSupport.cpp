/*
 * Drives a background load against a server and checks afterwards that the database agrees with
 * the replies. Each publisher and the one taker run on their own thread and use their own client.
 * All of them append to one reply list guarded by a mutex, while the stop flag and the phase are
 * atomics shared with the test thread. The checking functions take copied replies, read the tables
 * through QueryFresh and compare the two in memory, so the load should be stopped before its
 * replies are judged.
 */
#include "LoadSupport.h"

#include <gtest/gtest.h>

#include "FaultSupport.h"

#include <chrono>
#include <deque>
#include <map>
#include <set>

namespace {
using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
} // namespace

// takeEvery must not be 0, because Take() divides by it.
OrderLoad::OrderLoad(std::vector<Party> publishers, Party taker, int takeEvery)
    : publishers_(std::move(publishers)), taker_(std::move(taker)), takeEvery_(takeEvery)
{
}

// Destroying a std::thread that is still joinable ends the program, so the threads are joined here
// even when a test returns early.
OrderLoad::~OrderLoad() { Stop(); }

// The threads keep references into publishers_, so that vector must not change while they run.
// Each publisher numbers its UniKeys from its own base, 1000 and then 101000, and the ranges stay
// apart for up to 100000 orders each.
void OrderLoad::Start()
{
    int base = 1000;
    for (Party& p : publishers_) {
        threads_.emplace_back([this, &p, base] { Publish(p, base); });
        base += 100000;
    }
    threads_.emplace_back([this] { Take(); });
}

// Waits for commands in flight, each of which may take its full 30 s timeout. A second call finds
// no threads and does nothing. The flag is not reset, so a load cannot be started again after
// this.
void OrderLoad::Stop()
{
    stop_.store(true);
    for (auto& t : threads_)
        t.join();
    threads_.clear();
}

void OrderLoad::Record(LoadReply r)
{
    r.at = Clock::now();
    std::lock_guard<std::mutex> g(lock_);
    replies_.push_back(std::move(r));
}

void OrderLoad::Publish(Party& p, int uniBase)
{
    for (int n = 0; !stop_.load(); ++n) {
        velto::OrderRequest o;
        o.CityIdFrom = o.CityIdTo = 1;
        o.StreetFrom = "ул. Нагрузки, " + std::to_string(n);
        o.StreetTo = "ул. Мира, 5";
        o.ClientPhone = "+79001234567";
        o.Price = 200 + n % 50;
        o.UniKey = uniBase + n;
        // Read before the call, so a reply that arrives after a phase change still counts for the
        // phase in which its command left.
        const int phase = phase_.load();
        auto start = Clock::now();
        auto r = p.client->Publish(o, 30000);
        // A missing reply is recorded with order 0, which ExpectFailedNotStored skips because
        // there is no row to look up.
        Record({1, r ? (*r)["Num"].asInt() : 0, p.id, r ? (*r)["ErrorString"].asString() : "<no reply>", Since(start),
                phase});
        if (!p.client->IsOpen())
            return;
        // Offers and updates of others are not this thread's business.
        while (p.client->Receive(0)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

void OrderLoad::Take()
{
    velto::TVeltoClient& c = *taker_.client;
    // Offers passed over, tried when no new one comes (so also while the
    // database is away); one that could not be stored is tried again later.
    std::deque<int> passed;
    for (int seen = 0; !stop_.load() && c.IsOpen();) {
        // The 200 ms limit also sets how soon the loop notices a stop or turns to the passed
        // offers.
        auto offer = c.WaitFor([](const Json::Value& m) { return m.isObject() && m["reason"].asInt() == 3; }, 200);
        int id = 0;
        // Only real offers advance the count: with takeEvery 2 the first, third and fifth are
        // taken at once, the second and fourth queued.
        if (offer && seen++ % takeEvery_ == 0) {
            id = (*offer)["OrderId"].asInt();
        } else if (offer) {
            passed.push_back((*offer)["OrderId"].asInt());
            continue;
        } else if (!passed.empty()) {
            id = passed.front();
            passed.pop_front();
        } else {
            continue;
        }
        const int phase = phase_.load();
        auto start = Clock::now();
        auto r = c.Accept(id, 30000);
        const std::string text = r ? (*r)["ErrorString"].asString() : "<no reply>";
        Record({3, id, taker_.id, text, Since(start), phase});
        // Only this text puts the order back in the queue; after any other failure, or no reply,
        // it is not tried again from here.
        if (text == kAcceptanceNotStored)
            passed.push_back(id);
    }
}

std::vector<LoadReply> OrderLoad::Replies() const
{
    std::lock_guard<std::mutex> g(lock_);
    return replies_;
}

bool OrderLoad::AllOpen() const
{
    for (const Party& p : publishers_)
        if (!p.client->IsOpen())
            return false;
    return taker_.client->IsOpen();
}

int OrderLoad::CountOk(int command, int phase) const
{
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const LoadReply& r : replies_)
        n += r.command == command && r.phase == phase && r.text == "Ok";
    return n;
}

// History rows become "order/state/client" keys: an "Ok" to client 2 for publishing order 12 needs
// "12/0/2", an acceptance "12/3/2". A missing order ends the function at that reply, since ASSERT
// returns.
void ExpectAcknowledgedStored(const PgParams& db, const std::vector<LoadReply>& replies)
{
    // Two reads of the whole tables, compared in memory.
    std::map<std::string, Row> orders;
    for (Row& r : QueryFresh(db, R"(SELECT id, "Publisher", "Acceptor", "OrderState" FROM velto_orders)"))
        orders[r[0]] = r;
    std::set<std::string> history;
    for (const Row& r : QueryFresh(db, R"(SELECT "OrderId", "OrderState", "ClientId" FROM velto_orders_log)"))
        history.insert(r[0] + "/" + r[1] + "/" + r[2]);
    ASSERT_FALSE(orders.empty());

    for (const LoadReply& r : replies) {
        if (r.text != "Ok")
            continue;
        const std::string id = std::to_string(r.orderId);
        const std::string client = std::to_string(r.client);
        SCOPED_TRACE((r.command == 1 ? "publication of order " : "acceptance of order ") + id);
        auto it = orders.find(id);
        ASSERT_NE(it, orders.end()) << "acknowledged order missing";
        const Row& order = it->second;
        if (r.command == 1) {
            EXPECT_EQ(order[1], client);
            EXPECT_TRUE(history.count(id + "/0/" + client)) << "no history row of the publication";
        } else {
            EXPECT_EQ(order[2], client);
            EXPECT_EQ(order[3], "3");
            EXPECT_TRUE(history.count(id + "/3/" + client)) << "no history row of the acceptance";
        }
    }
}

void ExpectFailedNotStored(const PgParams& db, const std::vector<LoadReply>& replies)
{
    // Collected first, so that a failed attempt is excused when the same order succeeded in
    // another reply, earlier or later.
    std::set<int> publishedOk, acceptedOk;
    for (const LoadReply& r : replies) {
        if (r.text != "Ok")
            continue;
        (r.command == 1 ? publishedOk : acceptedOk).insert(r.orderId);
    }
    std::map<int, Row> rows;
    for (Row& r : QueryFresh(db, R"(SELECT id, "Publisher", "Acceptor", "OrderState", "StatusId" FROM velto_orders)"))
        rows[std::stoi(r[0])] = r;
    for (const LoadReply& r : replies) {
        if (r.text == "Ok" || r.orderId <= 0)
            continue;
        auto row = rows.find(r.orderId);
        if (row == rows.end())
            continue;
        const Row& o = row->second;
        // The publisher is compared too, so a row that belongs to another client is not blamed on
        // this reply.
        if (r.command == 1 && !publishedOk.count(r.orderId) && o[1] == std::to_string(r.client)) {
            EXPECT_EQ(o[4], "100") << "order " << r.orderId << " was reported as not stored but is live";
        }
        // An acceptance whose reply was lost (the leader's host gone, the
        // connection reset) reported nothing: it may have been stored.
        if (r.command == 3 && !acceptedOk.count(r.orderId) && r.text != "<no reply>") {
            EXPECT_FALSE(o[2] == std::to_string(r.client) && (o[3] == "1" || o[3] == "3"))
                << "order " << r.orderId << " was reported as not taken (\"" << r.text
                << "\") but is held by its taker";
        }
    }
}

void ExpectTradeSurvived(const PgParams& db, const OrderLoad& before, OrderLoad& after,
                         const std::vector<LoadReply>& extra)
{
    const Clock::time_point begin = Clock::now();
    while (Since(begin) < 20 && (after.CountOk(1, 0) < 10 || after.CountOk(3, 0) < 5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stopped before the replies are copied, so that no order changes hands between the copy and
    // the table reads.
    after.Stop();
    EXPECT_GE(after.CountOk(1, 0), 10) << "publications did not come back";
    EXPECT_GE(after.CountOk(3, 0), 5) << "acceptances did not come back";
    EXPECT_GT(before.CountOk(1, 0), 0);

    std::vector<LoadReply> replies = before.Replies();
    for (const LoadReply& r : after.Replies())
        replies.push_back(r);
    replies.insert(replies.end(), extra.begin(), extra.end());
    ExpectAcknowledgedStored(db, replies);
    ExpectFailedNotStored(db, replies);
    std::set<int> published, taken;
    for (const LoadReply& r : replies) {
        if (r.text != "Ok")
            continue;
        // Publications and acceptances have separate sets, so an order may appear once in each; a
        // second "Ok" of the same kind makes insert() report false.
        EXPECT_TRUE((r.command == 1 ? published : taken).insert(r.orderId).second)
            << "order " << r.orderId << (r.command == 1 ? " published" : " taken") << " twice";
    }
}
