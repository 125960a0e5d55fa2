// The robot's trading: what it does on each message, and the steps it plans.
#include "Robot.h"

#include "wire/Reason.h"

namespace velto::robot {
namespace {

// Answers begin so; the robot answers no text that begins so, or two robots
// would answer each other for ever.
constexpr std::string_view kAnswerMark = "Принято";
// A bound on the orders the robot keeps in mind.
constexpr size_t kMaxTracked = 10000;

std::string Quoted(const std::string& text) { return "'" + OneLine(text, 120) + "'"; }

} // namespace

// Entries are keyed by their due time, and RunDue relies on the first one being the earliest.
void TRobot::Plan(int delayMs, Planned p) { planned_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), p); }

// Runs the steps that are due, earliest first. The conditions are tested again on every round
// because a step may lose the connection or set exit_; the steps not yet run then stay planned.
// Each step is copied and erased before it runs, since it may plan others itself. inFlight_ holds
// the step for as long as it runs.
void TRobot::RunDue()
{
    while (connected_ && exit_ < 0 && !planned_.empty() && planned_.begin()->first <= Clock::now()) {
        Planned p = planned_.begin()->second;
        planned_.erase(planned_.begin());
        inFlight_ = p;
        RunStep(p);
        inFlight_.reset();
    }
}

// Finds the order a step was planned for, or null if it is gone. The generation tells two stays of
// one order id apart: if order 7 was kept as generation 3, forgotten and kept again as generation
// 4, a step still planned with 3 finds nothing. Steps therefore need not be removed from planned_
// when an order is forgotten.
TRobot::Track* TRobot::Current(const Planned& p)
{
    auto it = orders_.find(p.orderId);
    return it != orders_.end() && it->second.generation == p.generation ? &it->second : nullptr;
}

void TRobot::RunStep(const Planned& p)
{
    // Publishing and answering belong to no kept order, so they must branch off before the lookup,
    // which would find nothing and drop them.
    if (p.step == Step::Publish)
        return Publish();
    if (p.step == Step::Answer)
        return Answer(p.clientId);
    Track* t = Current(p);
    if (!t)
        return; // withdrawn, refused or finished meanwhile
    // The track's flags are tested again because updates may have changed them since the step was
    // planned, for example when a taker has given our order back before the refusal was due.
    switch (p.step) {
    case Step::TakeOffer:
        if (!t->own && !t->taken)
            TakeOffer(p);
        break;
    case Step::NameCar:
        if (!t->own && t->taken)
            NameCar(p.orderId);
        break;
    case Step::Finish:
        if (!t->own && t->taken)
            Finish(p.orderId);
        break;
    case Step::RefuseOwn:
        if (t->own && t->taken)
            RefuseOwn(p.orderId);
        break;
    default: break;
    }
}

void TRobot::Publish()
{
    // The next publication is planned before this one is tried, so that none of the early returns
    // below ends the series. A negative value means a rate of 0 and plans nothing.
    if (int next = policy_.NextPublishMs(); next >= 0)
        Plan(next, {Step::Publish});
    if (plan_.cities.empty()) {
        log_.Line("publish", 0, "skipped", "no city to publish in");
        return;
    }
    OrderRequest order = MakeOrder(policy_, plan_, nextUniKey_++);
    auto reply = client_->Publish(order, o_.replyTimeoutMs);
    Judgement j;
    // When Judge returns false the step ends here, with nothing counted or kept; the other steps
    // follow the same pattern.
    if (!Judge(Command::PublishOrder, reply, 0, j))
        return;
    const int id = (*reply)["Num"].asInt();
    if (j.verdict != Verdict::Done) {
        log_.Line("publish", 0, "refused", j.text);
        return;
    }
    ++counts_.published;
    Keep(id, Track{.own = true});
    char price[32];
    std::snprintf(price, sizeof price, "%.0f", order.Price);
    log_.Line("publish", id, "ok",
              "city=" + std::to_string(order.CityIdFrom) + "->" + std::to_string(order.CityIdTo) + " price=" + price +
                  " from=" + Quoted(order.StreetFrom));
}

void TRobot::TakeOffer(const Planned& p)
{
    auto reply = client_->Accept(p.orderId, o_.replyTimeoutMs);
    Judgement j;
    if (!Judge(Command::AcceptOrder, reply, p.orderId, j))
        return;
    Track& t = orders_[p.orderId];
    // p.attempt counts from 0, the log from 1.
    const std::string attempt = "attempt=" + std::to_string(p.attempt + 1);
    if (j.verdict == Verdict::Done) {
        t.taken = true;
        counterpart_ = t.partner;
        ++counts_.taken;
        log_.Line("take", p.orderId, "ok", attempt + " publisher=" + std::to_string(t.partner));
        Plan(policy_.CarDelayMs(), {Step::NameCar, p.orderId, 0, 0, t.generation});
    } else if (j.verdict == Verdict::TryLater && p.attempt + 1 < o_.retryLimit) {
        // With a retryLimit of 12, attempts 0 to 10 plan another try; at attempt 11, the twelfth,
        // 11 + 1 < 12 is false and the order is logged as "gave-up" and forgotten.
        log_.Line("take", p.orderId, "wait",
                  attempt + " publisher's time-out; again in " + std::to_string(o_.retryWaitMs) + "ms");
        // The copy keeps the order id and the generation, so the retry lapses by itself if the
        // offer is withdrawn during the wait.
        Planned again = p;
        ++again.attempt;
        Plan(o_.retryWaitMs, again);
    } else {
        log_.Line("take", p.orderId, j.verdict == Verdict::TryLater ? "gave-up" : "refused", attempt + " " + j.text);
        Forget(p.orderId);
    }
}

// Sends the car, then by chance a text to the publisher, and plans the end of the ride last, so
// the ride time runs from after both replies. A refused car ends the robot's interest in the
// order: it is forgotten and no Finish is planned.
void TRobot::NameCar(int orderId)
{
    CarPlan car = MakeCar(policy_);
    auto reply = client_->CarInfo(orderId, car.description, car.govNumber, car.callNumber, car.toCarMin,
                                  o_.replyTimeoutMs);
    Judgement j;
    if (!Judge(Command::AddCarDescription, reply, orderId, j))
        return;
    if (j.verdict != Verdict::Done) {
        log_.Line("car", orderId, "refused", j.text);
        Forget(orderId);
        return;
    }
    ++counts_.named;
    const Track& t = orders_[orderId];
    log_.Line("car", orderId, "ok",
              Quoted(car.description) + " " + car.govNumber + " in=" + std::to_string(car.toCarMin) + "min");
    if (policy_.TellCar()) {
        std::string text = "Машина назначена: " + car.description + ", " + car.govNumber + ", позывной " +
                           std::to_string(car.callNumber) + ", будет через " + std::to_string(car.toCarMin) + " мин";
        auto sent = client_->Say(t.partner, text, o_.replyTimeoutMs);
        if (!Judge(Command::SendTextMessage, sent, orderId, j))
            return;
        ++counts_.textsOut;
        log_.Line("text-out", orderId, "ok", "to=" + std::to_string(t.partner) + " " + Quoted(text));
    }
    Plan(policy_.RideMs(), {Step::Finish, orderId, 0, 0, t.generation});
}

// Ends the ride in one of two ways, done or given back, and after a judged reply the order is
// forgotten even if the exchange refused to take it back.
void TRobot::Finish(int orderId)
{
    if (!policy_.GiveBack()) {
        ++counts_.done;
        log_.Line("done", orderId, "ok", "ride over");
        Forget(orderId);
        return;
    }
    auto reply = client_->GiveBack(orderId, o_.replyTimeoutMs);
    Judgement j;
    if (!Judge(Command::ForceReturnOrder, reply, orderId, j))
        return;
    if (j.verdict == Verdict::Done) {
        ++counts_.givenBack;
        // Only orders really given back are remembered, so that OnOffer passes them when they are
        // offered again. At kMaxTracked entries the first one makes room, and that order could
        // then be taken once more.
        if (givenBack_.size() >= kMaxTracked)
            givenBack_.erase(givenBack_.begin());
        givenBack_.insert(orderId);
    }
    log_.Line("giveback", orderId, j.verdict == Verdict::Done ? "ok" : "refused",
              j.verdict == Verdict::Done ? "" : j.text);
    Forget(orderId);
}

// The order is forgotten whether or not the refusal went through, so OnUpdate ignores later
// updates about it and logs no "closed" line for it.
void TRobot::RefuseOwn(int orderId)
{
    auto reply = client_->Refuse(orderId, o_.replyTimeoutMs);
    Judgement j;
    if (!Judge(Command::RefuseOrder, reply, orderId, j))
        return;
    if (j.verdict == Verdict::Done)
        ++counts_.refused;
    log_.Line("refuse", orderId, j.verdict == Verdict::Done ? "ok" : "refused",
              j.verdict == Verdict::Done ? "the customer refused" : j.text);
    Forget(orderId);
}

void TRobot::Answer(int clientId)
{
    // The text has to begin with kAnswerMark, because that is how OnText of another robot
    // recognises an answer and stays silent.
    const std::string text = std::string(kAnswerMark) + ", спасибо!";
    auto reply = client_->Say(clientId, text, o_.replyTimeoutMs);
    Judgement j;
    if (!Judge(Command::SendTextMessage, reply, 0, j))
        return;
    ++counts_.answered;
    log_.Line("answer", 0, "ok", "to=" + std::to_string(clientId) + " " + Quoted(text));
}

void TRobot::Handle(const Json::Value& m)
{
    // Must come first: looking up a member by name in a JSON array or a plain value throws.
    if (!m.isObject())
        return Unexplained("a line that is not a JSON object");
    // The typed text (command 15) has no reason and names its sender.
    if (m.isMember("CommandStr") && m["CommandCode"].isInt() &&
        m["CommandCode"].asInt() == Code(Command::SendTextTypedMessage))
        return OnText(m["MessageText"].isString() ? m["MessageText"].asString() : "", m["ClientId"].asInt());
    if (!m["reason"].isInt())
        return Unexplained("a message without reason");
    switch (m["reason"].asInt()) {
    case kReasonOffer: return OnOffer(m);
    case kReasonWithdrawal: return OnWithdrawal(m);
    case kReasonUpdate: return OnUpdate(m);
    case kReasonRemoval: return; // an order of the window grew old: nothing to do
    // The 0 stands for an unknown sender, which OnText replaces by counterpart_.
    case kReasonText: return OnText(m["ErrorString"].isString() ? m["ErrorString"].asString() : "", 0);
    default: break;
    }
    // Every command waits for its own reply, so nothing else comes unasked.
    Unexplained("an unexpected message of reason " + std::to_string(m["reason"].asInt()));
}

void TRobot::OnOffer(const Json::Value& m)
{
    const int id = m["OrderId"].asInt();
    if (id <= 0)
        return Unexplained("an offer without an order id");
    if (orders_.count(id))
        return; // offered again after a login: already decided
    ++counts_.offered;
    // Drawn before the checks below, so that each new offer uses up this draw whether or not its
    // cities are served or it was given back. Moving it after them would change the later
    // decisions of a run with the same seed.
    const bool take = policy_.TakeOffer();
    const int publisher = m["Publisher"].asInt();
    const int from = m["CityIdFrom"].asInt(), to = m["CityIdTo"].asInt();
    const std::string details = "publisher=" + std::to_string(publisher) + " city=" + std::to_string(from) + "->" +
                                std::to_string(to);
    if (givenBack_.count(id))
        return log_.Line("offer", id, "pass", details + " (we gave it back)");
    if (!served_.count(from) || !served_.count(to))
        return log_.Line("offer", id, "pass", details + " (a city we do not serve)");
    if (!take)
        return log_.Line("offer", id, "pass", details);
    const int delay = policy_.TakeDelayMs();
    // Keep comes before Plan because it assigns the generation the step must carry. Only offers
    // the robot plans to take are kept; one that was passed counts as new and is decided afresh if
    // it is offered again.
    Track& t = Keep(id, Track{.partner = publisher});
    log_.Line("offer", id, "take-planned", details + " in=" + std::to_string(delay) + "ms");
    Plan(delay, {Step::TakeOffer, id, 0, 0, t.generation});
}

void TRobot::OnWithdrawal(const Json::Value& m)
{
    const int id = m["OrderId"].asInt();
    auto it = orders_.find(id);
    // Our own orders and those we hold learn more from the update that follows.
    if (it == orders_.end() || it->second.own || it->second.taken)
        return;
    log_.Line("withdrawn", id, "ok", "gone before we took it");
    // The planned TakeOffer stays in the queue and comes to nothing when Current no longer finds
    // the order.
    Forget(id);
}

// Brings a kept order in line with what the exchange reports. For another partner's order it
// notices a refusal by the publisher or an acceptance of ours; for our own it follows taking, car,
// return and closing. The flags in the track make repeated updates harmless, since each change is
// acted on only while its flag shows it as new.
void TRobot::OnUpdate(const Json::Value& m)
{
    const int id = m["OrderId"].asInt();
    auto it = orders_.find(id);
    if (it == orders_.end())
        return; // an order of an earlier run, replayed after the login
    Track& t = it->second;
    const int state = m["VeltoOrderState"].asInt();
    const int acceptor = m["Acceptor"].asInt();
    if (!t.own) {
        if (t.taken && state == 2) {
            log_.Line("refused-by-publisher", id, "ok", "");
            Forget(id);
        } else if (!t.taken && acceptor == me_ && state == 1) {
            // Our acceptance went through while its reply was lost with the connection.
            t.taken = true;
            counterpart_ = t.partner;
            ++counts_.taken;
            log_.Line("take", id, "ok", "learned after the login publisher=" + std::to_string(t.partner));
            Plan(policy_.CarDelayMs(), {Step::NameCar, id, 0, 0, t.generation});
        }
        return;
    }
    if (state == 3 && acceptor > 0 && !t.taken) {
        t.taken = true;
        t.partner = acceptor;
        counterpart_ = acceptor;
        log_.Line("taken-by", id, "ok", "acceptor=" + std::to_string(acceptor));
        // The chance of refusing is drawn once per order, not once per taker. If the order is
        // returned and taken again, no second draw is made, but a refusal planned earlier still
        // runs if the order is in a taker's hands when it falls due.
        if (!t.decided) {
            t.decided = true;
            if (policy_.RefuseOwn())
                Plan(policy_.RefuseDelayMs(), {Step::RefuseOwn, id, 0, 0, t.generation});
        }
    }
    if (state == 3 && !t.carSeen && !m["CarDescription"].asString().empty()) {
        t.carSeen = true;
        log_.Line("car-named", id, "ok", Quoted(m["CarDescription"].asString()) + " " + m["CarGovNumber"].asString());
    }
    if (state == 0 && t.taken) {
        t.taken = false;
        // Cleared so that the car of the next taker is logged too.
        t.carSeen = false;
        log_.Line("returned", id, "ok", "the taker gave it back");
    }
    // Stands last because Forget erases the track that t refers to.
    if (state == 2) {
        log_.Line("closed", id, "ok", acceptor == -1 || acceptor == 0 ? "expired" : "withdrawn");
        Forget(id);
    }
}

// Decides whether a text gets an answer and plans at most one. The reasons against are tested in a
// fixed order and the first that applies is logged: the text is itself an answer, no usable
// recipient is known, or the last answer is too close.
void TRobot::OnText(const std::string& text, int from)
{
    ++counts_.textsIn;
    // A plain text does not name its sender: most likely it is the partner
    // of the latest trade.
    const int to = from > 0 ? from : counterpart_;
    std::string details = "from=" + (from > 0 ? std::to_string(from) : std::string("?")) + " " + Quoted(text);
    const auto now = Clock::now();
    if (text.rfind(kAnswerMark, 0) == 0)
        return log_.Line("text-in", 0, "no-answer", details + " (an answer)");
    if (to <= 0 || to == me_)
        return log_.Line("text-in", 0, "no-answer", details + " (sender unknown)");
    // The gap is shared by all senders and runs from the time the last answer was due. With both
    // settings at 1000 ms, a text at 0 is answered at 1000; one at 1999 stays unanswered, and one
    // at 2000 is answered at 3000.
    if (now < lastAnswer_ + std::chrono::milliseconds(o_.replyGapMs))
        return log_.Line("text-in", 0, "no-answer", details + " (answered a moment ago)");
    lastAnswer_ = now + std::chrono::milliseconds(o_.replyDelayMs);
    log_.Line("text-in", 0, "answer-planned", details + " to=" + std::to_string(to));
    Plan(o_.replyDelayMs, {Step::Answer, 0, to});
}

// Stores the track under a fresh generation, overwriting whatever the caller set, so steps planned
// for an earlier stay of the same id no longer match. The returned reference is good until the
// order is erased, be it by Forget or by a later Keep making room.
TRobot::Track& TRobot::Keep(int orderId, Track t)
{
    // Orders kept to the end of a ride stay known to their publisher: the
    // oldest make room.
    if (orders_.size() >= kMaxTracked)
        orders_.erase(orders_.begin());
    t.generation = ++generation_;
    return orders_[orderId] = t;
}

// Forgetting an unknown id does nothing. References to the track end here, so callers must not use
// them afterwards.
void TRobot::Forget(int orderId) { orders_.erase(orderId); }

} // namespace velto::robot
