// Commands whose transactions were sent ahead (publication, acceptance): the
// database works on one while the network thread reads and checks the next.
// Each finishes (offer, reply) when SettleSent has its answer. A try that
// must be repeated the waiting way runs after the collection, and every later
// command of its connection finishes behind it, so a connection's replies
// leave in the order of its commands.
#include "exchange/VeltoServer.h"

#include <algorithm>
#include <exception>

#include "log/Log.h"
#include "store/DbConnection.h"

void TVeltoServer::SettleSent()
{
    // A finish that ends up here again is already inside the collection.
    if (settling_)
        return;
    settling_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{settling_};
    while (db_.SentCount() > 0 || !afterSent_.empty()) {
        db_.CollectSent();
        std::vector<AfterSent> queued;
        queued.swap(afterSent_);
        for (const AfterSent& entry : queued)
            RunSentWork(entry.socket, entry.work);
    }
    heldBack_.clear();
    acceptancesSent_.clear();
}

void TVeltoServer::FinishSent(uint64_t serial, int socket, std::function<void()> finish)
{
    if (std::find(heldBack_.begin(), heldBack_.end(), serial) != heldBack_.end())
        afterSent_.push_back({serial, socket, std::move(finish)});
    else
        RunSentWork(socket, finish);
}

void TVeltoServer::QueueAfterSent(uint64_t serial, int socket, std::function<void()> work)
{
    if (std::find(heldBack_.begin(), heldBack_.end(), serial) == heldBack_.end())
        heldBack_.push_back(serial);
    afterSent_.push_back({serial, socket, std::move(work)});
}

void TVeltoServer::RunSentWork(int socket, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        ++commandExceptions_;
        LogMessage(socket, 0, true, "ProcessCommand: exception after storing (%s), connection closed", e.what());
        QueueShutdown(socket);
    } catch (...) {
        ++commandExceptions_;
        LogMessage(socket, 0, true, "ProcessCommand: exception after storing, connection closed");
        QueueShutdown(socket);
    }
}

void TVeltoServer::AfterCommands() { SettleSent(); }
