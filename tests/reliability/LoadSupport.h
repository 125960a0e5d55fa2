// A steady load of publications and acceptances on a running server: two
// publishers post orders in city 1, a third client takes the offers it
// sees. Every reply is recorded with the time it took and whether the cluster
// was up when the command left.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "VeltoClient.h"

// The failure texts of the two commands when the database cannot store.
inline constexpr char kPublicationNotStored[] = "не могу записать заказ в БД";
inline constexpr char kAcceptanceNotStored[] = "не могу обновить заказ в БД";

struct LoadReply {
    int command;                                // 1 publication, 3 acceptance
    int orderId;                                // Num of the reply (the order)
    int client;                                 // who sent it
    std::string text;                           // ErrorString, "<no reply>" when none came
    double seconds;                             // time to the reply
    int phase;                                  // the load's phase when the command left
    std::chrono::steady_clock::time_point at{}; // when the reply came
};

class OrderLoad {
public:
    struct Party {
        std::unique_ptr<velto::TVeltoClient> client;
        int id;
    };
    // publishers post, the taker takes every takeEvery-th offer it sees; the
    // clients are logged in already.
    OrderLoad(std::vector<Party> publishers, Party taker, int takeEvery = 1);
    ~OrderLoad();
    void Start();
    void Stop();
    void SetPhase(int phase) { phase_.store(phase); }

    std::vector<LoadReply> Replies() const;
    // Whether every connection of the load is still open.
    bool AllOpen() const;
    int CountOk(int command, int phase) const;

private:
    void Publish(Party& p, int uniBase);
    void Take();
    void Record(LoadReply r);

    std::vector<Party> publishers_;
    Party taker_;
    int takeEvery_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> phase_{0};
    mutable std::mutex lock_;
    std::vector<LoadReply> replies_;
};

struct PgParams;
// Every publication and acceptance answered "Ok" is in velto_orders with its
// history row (a gtest failure per one that is not).
void ExpectAcknowledgedStored(const PgParams& db, const std::vector<LoadReply>& replies);
// Nothing answered with a failure is in effect: a publication that failed is
// not in velto_orders as a live order (closed at most), an acceptance that
// failed (and did not succeed later) is not held by its taker.
void ExpectFailedNotStored(const PgParams& db, const std::vector<LoadReply>& replies);

// A takeover by another server: `after` (started on it) runs until it has
// traded again (10 publications and 5 acceptances, at most 20 s) and is
// stopped; then over the replies of both loads and `extra`, every
// acknowledgment is stored, nothing that failed is in effect, and no order
// is acknowledged as published or taken twice.
void ExpectTradeSurvived(const PgParams& db, const OrderLoad& before, OrderLoad& after,
                         const std::vector<LoadReply>& extra = {});

// Taxi 2 and 3 publish; taxi 1 takes their orders. Started at once, on any
// server that logs clients in (in-process or a real process).
template <class Server> std::unique_ptr<OrderLoad> StartDemoLoad(Server& server)
{
    std::vector<OrderLoad::Party> publishers;
    publishers.push_back({server.Login(kTaxi2.login, kTaxi2.password), kTaxi2.id});
    publishers.push_back({server.Login(kTaxi3.login, kTaxi3.password), kTaxi3.id});
    auto load = std::make_unique<OrderLoad>(std::move(publishers),
                                            OrderLoad::Party{server.Login(kTaxi1.login, kTaxi1.password), kTaxi1.id},
                                            2);
    load->Start();
    return load;
}
