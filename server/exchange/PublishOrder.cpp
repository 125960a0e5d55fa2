// Command 1: a client publishes an order for the others to take.
#include "exchange/VeltoServer.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "exchange/TextLimits.h"
#include "log/Log.h"
#include "metrics/Metrics.h"
#include "store/DbConnection.h"

namespace {

// The request's keys in their order; false at the first required key that
// cannot be read. Optional keys stop at the first missing or unreadable one.
bool ReadOrderKeys(const Json::Value& r, TKeyReader& k, Order& o)
{
    double price = 0;
    uint32_t preliminary = 0;
    // The && chain reads left to right and ends at the first failure. Price and PreliminaryTime go
    // through locals, because the reader fills a double and a uint32_t, and the order takes them
    // over only once every required key was read.
    bool ok = k.Int("CityIdFrom", o.CityIdFrom) && k.String("StreetFrom", o.StreetFrom) &&
              k.String("AdditionalFrom", o.AdditionalFrom) && k.Int("CityIdTo", o.CityIdTo) &&
              k.String("StreetTo", o.StreetTo) && k.String("AdditionalTo", o.AdditionalTo) &&
              k.Int("CarrierType", o.CarrierType) && k.Real("Price", price) && k.Int("UniKey", o.UniKey) &&
              k.String("ClientPhone", o.ClientPhone) && k.Int("StatusId", o.StatusId) &&
              k.UInt("PreliminaryTime", preliminary) && k.Int("Time0Km1Fixed2", o.Time0Km1Fixed2) &&
              k.String("Comment", o.Comment);
    if (!ok)
        return false;
    o.Price = static_cast<float>(price);
    o.PreliminaryTime = preliminary;

    double coordinate = 0;
    float* coordinates[] = {&o.LatitudeFrom, &o.LongitudeFrom, &o.LatitudeTo, &o.LongitudeTo};
    const char* names[] = {"LatitudeFrom", "LongitudeFrom", "LatitudeTo", "LongitudeTo"};
    for (int i = 0; i < 4; ++i) {
        // The four go in this order, and a gap ends the reading with true. With both From
        // coordinates sent but no LatitudeTo, the first two are set, the To pair keeps what Order
        // starts with, and TimeToLiveSec is not looked at.
        if (!r.isMember(names[i]) || !ReadRealKey(r, names[i], coordinate))
            return true;
        *coordinates[i] = static_cast<float>(coordinate);
    }
    // The result is ignored: an unreadable lifetime does not refuse the order.
    if (r.isMember("TimeToLiveSec"))
        ReadIntKey(r, "TimeToLiveSec", o.TimeToLiveSec);
    return true;
}

} // namespace

// Checks the request, then stores it in one of two ways: sent ahead by SendPublished, or waited
// for by StorePublication. Both end in AnswerPublication. A refused order returns 1 like a stored
// one, since it was answered; without a session nothing is answered here and the result is 0.
int TVeltoServer::PublishOrder(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "Insert Order");
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    Order order;
    TKeyReader keys(request);
    if (!ReadOrderKeys(request, keys, order))
        return Unreadable(keys);
    const int publisher = session->ClientId;
    // A negative city stands for the client's first one: with Cities {7, 3}, CityIdFrom -1 becomes
    // 7. City 0 is kept as sent, and a client without cities keeps its negative value.
    if (const ClientDb* client = FindClient(publisher); client && !client->Cities.empty()) {
        if (order.CityIdFrom < 0)
            order.CityIdFrom = client->Cities.front();
        if (order.CityIdTo < 0)
            order.CityIdTo = client->Cities.front();
    }
    if (order.StatusId < 0)
        order.StatusId = 1;

    const int64_t now = Now();
    PublishOutcome outcome = PublishOutcome::Ok;
    LogMessage(socket, publisher, false, "Insert Order: correctness check");
    // A text the exchange will not hold or pass on is refused before anything else.
    const std::string textFault = FirstTextFault({{"StreetFrom", order.StreetFrom},
                                                  {"AdditionalFrom", order.AdditionalFrom},
                                                  {"StreetTo", order.StreetTo},
                                                  {"AdditionalTo", order.AdditionalTo},
                                                  {"ClientPhone", order.ClientPhone},
                                                  {"Comment", order.Comment}});
    // The first check that fails decides the answer, so their order matters when several things
    // are wrong. PreliminaryTime 0 skips the time check, and a time equal to now passes.
    if (!textFault.empty())
        outcome = PublishOutcome::TextRefused;
    else if (order.StreetFrom.empty())
        outcome = PublishOutcome::NoStreet;
    else if (order.ClientPhone.empty())
        outcome = PublishOutcome::NoPhone;
    else if (!ref_.CarrierTypeDirectory.count(order.CarrierType))
        outcome = PublishOutcome::UnknownCarrier;
    else if (order.PreliminaryTime != 0 && order.PreliminaryTime < now)
        outcome = PublishOutcome::TimePassed;

    order.Publisher = publisher;
    // A refusal still answers with the next id, which the database knows once
    // nothing is in flight any more; a publication learns it while storing.
    if (outcome != PublishOutcome::Ok) {
        SettleSent();
        order.id = NextOrderIdFor(db_, order, false).id;
    }
    // These fields are the exchange's to set. Acceptor -1 keeps PropagateOrder from taking any
    // receiver for the acceptor, as it asks for a value above 0.
    order.OrderState = kOrderFree;
    order.WriteTime = now;
    order.Acceptor = -1;
    LogMessage(socket, publisher, false, "Insert Order: correctness check. Errorstring=%s",
               outcome == PublishOutcome::TextRefused ? textFault.c_str() : ReplyOf(outcome).text);

    if (outcome == PublishOutcome::Ok) {
        if (SendPublished(socket, commandId, order, now))
            return 1; // answered once stored
        // Settled before expectedOrderId_ is read: commands still in flight may move it as they
        // finish.
        SettleSent();
        order.id = expectedOrderId_;
        outcome = StorePublication(order, now);
    }
    AnswerPublication(socket, commandId, order, outcome, textFault);
    return 1;
}

// Returns false to leave the order to the waiting way. The order comes by value, so the id set
// here does not touch the caller's copy, which StorePublication then uses.
bool TVeltoServer::SendPublished(int socket, uint32_t commandId, Order order, int64_t now)
{
    // Settling comes before the checks below, because work finished in it can change
    // expectedOrderId_.
    if (db_.SentCount() >= kMostSent)
        SettleSent();
    // The reload of relations that follows a publication now and then waits
    // for the database, and an unknown next id needs the waiting way's tries.
    const ClientSession* connection = FindConnection(socket);
    // An expected id of 0 means unknown, as StorePublication leaves it. INT_MAX is turned away
    // because the id is raised by one after the send: INT_MAX - 1 may still go, and the next one
    // may not.
    if (!connection || expectedOrderId_ <= 0 || expectedOrderId_ >= INT_MAX || RelationsDue(ref_, now))
        return false;
    const uint64_t serial = connection->Serial;
    order.id = expectedOrderId_;
    // Timed until its answer is queued, not until the handler returns.
    auto timing = std::make_shared<metrics::LaterCommand>();
    // The callback outlives this call, so it holds copies, taken after the id was set. It also
    // keeps the serial, since a socket number can pass to another connection.
    auto done = [this, socket, serial, commandId, order, now, timing](PublishTry result, int known) {
        if (result == PublishTry::Moved || result == PublishTry::Failed) {
            // Another try the waiting way, with the id as it is known by then.
            QueueAfterSent(serial, socket, [this, socket, commandId, order, known, now, timing] {
                Order again = order;
                // The larger id wins because the expected one may have moved on meanwhile: known
                // 120 and expected 123 try 123.
                again.id = std::max(known, expectedOrderId_);
                const PublishOutcome outcome = StorePublication(again, now);
                AnswerPublication(socket, commandId, again, outcome, "");
                timing->Finish();
            });
            return;
        }
        FinishSent(serial, socket, [this, socket, commandId, order, result, known, timing] {
            Order told = order;
            const bool stored = result == PublishTry::Stored;
            // The others get the offer before the publisher gets its answer. An uncertain result
            // keeps the id it was sent with; any other failure reports the id the database gave.
            if (stored)
                OfferPublished(told);
            else if (result != PublishTry::Uncertain)
                told.id = known;
            AnswerPublication(socket, commandId, told, stored ? PublishOutcome::Ok : PublishOutcome::NotStored, "");
            timing->Finish();
        });
    };
    if (!SendPublication(db_, order, std::move(done)))
        return false;
    *timing = metrics::CommandTimer::ContinueLater();
    // Raised before the database has answered, so that the next publication can be sent behind
    // this one: after 41 goes out, the next takes 42.
    expectedOrderId_ = order.id + 1;
    return true;
}

PublishOutcome TVeltoServer::StorePublication(Order& order, int64_t now)
{
    const bool stored = PublishNewOrder(db_, ref_, order, now) == PublishResult::Stored;
    // Stored as 41, the next expected id is 42; not stored, 41 stays expected. An id outside 1 to
    // INT_MAX - 1 gives 0, which sends the next publication the waiting way.
    expectedOrderId_ = order.id > 0 && order.id < INT_MAX ? order.id + (stored ? 1 : 0) : 0;
    if (!stored)
        return PublishOutcome::NotStored;
    OfferPublished(order);
    return PublishOutcome::Ok;
}

// Called only once the order is stored. The list entry serves clients that log in later, through
// SendFreeOrders; the push serves those connected now.
void TVeltoServer::OfferPublished(const Order& order)
{
    FreeOrderList.push_back(order);
    PropagateOrder(kReasonOffer, order);
    LogMessage(0, 0, false, "FreeOrderList - size=%d", static_cast<int>(FreeOrderList.size()));
}

// textFault is used for TextRefused only, so the other callers pass an empty text. UniKey goes
// back as it came, in refusals too.
void TVeltoServer::AnswerPublication(int socket, uint32_t commandId, const Order& order, PublishOutcome outcome,
                                     const std::string& textFault)
{
    if (outcome == PublishOutcome::Ok)
        metrics::Count(metrics::kPublications);
    const OutcomeReply result = ReplyOf(outcome);
    Json::Value reply = Envelope(kReasonResult, commandId, Command::PublishOrder, order.id,
                                 outcome == PublishOutcome::TextRefused ? textFault : result.text, result.status);
    reply["UniKey"] = order.UniKey;
    Reply(socket, reply);
}
