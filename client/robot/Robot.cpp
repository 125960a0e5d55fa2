/*
 * Holds the robot's session together: the main loop, the login sequence and the handling of lost
 * connections and bad replies. Run logs in when there is no session, then alternates between
 * running due steps and waiting briefly for a message. Drop ends only the connection, so the loop
 * logs in again after a back-off, while a non-negative exit_ ends the whole run. The state is used
 * by one thread without a lock; only the stop flag is atomic.
 */
#include "Robot.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "wire/Reason.h"

namespace velto::robot {
namespace {
constexpr int kAgainAfterLoginMs = 1000;
} // namespace

// The policy and the back-off are built from the member copy o_, so o_ must stay declared before
// them. The first key stays within int: a clock of 1700000123 gives 123001, and the largest
// possible value is 999999001.
TRobot::TRobot(const RobotOptions& options, uint64_t seed)
    : o_(options), seed_(seed), policy_(o_, seed), backoff_(o_.backoffMinMs, o_.backoffMaxMs), log_(o_.login)
{
    plan_.priceMin = o_.priceMin;
    plan_.priceMax = o_.priceMax;
    plan_.ttlSec = o_.ttlSec;
    // Keys of one publisher must differ across runs too: a thousand a second
    // of clock before this run began.
    nextUniKey_ = static_cast<int>(std::time(nullptr) % 1000000) * 1000 + 1;
}

TRobot::~TRobot() = default;

int TRobot::Run(const std::atomic<bool>& stop)
{
    // Without a duration the end is the largest time point, so the comparisons below need no
    // special case.
    const auto end = o_.durationSec > 0 ? Clock::now() + std::chrono::seconds(o_.durationSec)
                                        : Clock::time_point::max();
    log_.Line("start", 0, "ok",
              o_.host + ":" + std::to_string(o_.port) + (o_.tls ? " tls" : " plain") +
                  " seed=" + std::to_string(seed_));
    // A negative delay means that no publication is planned. Steps planned here wait until a login
    // has succeeded.
    if (int first = policy_.NextPublishMs(); first >= 0)
        Plan(first, {Step::Publish});
    while (exit_ < 0 && !stop.load() && Clock::now() < end) {
        if (!connected_ && !ConnectAndLogin()) {
            // A refused login or a protocol error has set exit_, and then there is no point in
            // waiting to retry.
            if (exit_ >= 0 || !WaitBackoff(stop, end))
                break;
            continue;
        }
        RunDue();
        // A due step may have dropped the connection or ended the run, so both are checked before
        // waiting for a message.
        if (exit_ >= 0 || !connected_)
            continue;
        // The map is sorted by time, so its first entry is the next step due.
        auto until = end;
        if (!planned_.empty() && planned_.begin()->first < until)
            until = planned_.begin()->first;
        // Rounded up: a wait cut to 0 ms would spin until the step is due.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        // The cap of 200 ms lets the loop look at stop regularly. A step due in 3.2 ms waits 4,
        // one due in 5 s waits 200 and tries again, and an overdue one waits 0.
        int wait = static_cast<int>(std::clamp<long long>(left, 0, 200));
        // No message can mean a quiet interval or a closed connection; only the latter leads to a
        // new login.
        if (auto m = client_->Receive(wait))
            Handle(*m);
        else if (!client_->IsOpen())
            Drop("closed by the exchange");
    }
    // There is no client yet if the run was stopped before its first attempt.
    if (client_)
        client_->Close();
    const Counts& c = counts_;
    log_.Line("stop", 0, exit_ > 0 ? "error" : "ok",
              "published=" + std::to_string(c.published) + " offered=" + std::to_string(c.offered) +
                  " taken=" + std::to_string(c.taken) + " named=" + std::to_string(c.named) +
                  " givenback=" + std::to_string(c.givenBack) + " done=" + std::to_string(c.done) +
                  " refused=" + std::to_string(c.refused) + " texts-in=" + std::to_string(c.textsIn) +
                  " texts-out=" + std::to_string(c.textsOut) + " answered=" + std::to_string(c.answered) +
                  " reconnects=" + std::to_string(c.reconnects));
    return exit_ < 0 ? kExitOk : exit_;
}

// Starts each attempt with a new client and sets connected_ only after login, directories and
// notify mode have all succeeded. On false, exit_ tells whether the run is over or the caller
// should retry.
bool TRobot::ConnectAndLogin()
{
    client_ = std::make_unique<TVeltoClient>();
    if (o_.tls)
        client_->UseTls(o_.caFile);
    if (!client_->Connect(o_.host, o_.port, o_.replyTimeoutMs)) {
        log_.Line("connect", 0, "failed", OneLine(client_->LastError()));
        return false;
    }
    int id = client_->Login(o_.login, o_.password, o_.replyTimeoutMs);
    // A refusal ends the run, since the same credentials would be sent again; other negative
    // results count as a lost connection and are retried.
    if (id == -7 || id == 0) {
        log_.Line("login", 0, "refused", "wrong login or password, or locked for a while");
        exit_ = kExitLogin;
        return false;
    }
    if (id < 0) {
        Drop("no login reply");
        return false;
    }
    me_ = id;
    auto dirs = client_->Directories(o_.replyTimeoutMs);
    if (!dirs) {
        Drop("no directories");
        return false;
    }
    // The type is tested first because jsoncpp throws when a value such as a string or number is
    // indexed by name.
    if (!dirs->isObject() || (*dirs)["reason"].asInt() != kReasonDirectories) {
        Unexplained("the reply to the directories is of another kind");
        return false;
    }
    // Each login reads the directories afresh; without clearing, the vehicle types would pile up
    // as duplicates.
    served_.clear();
    plan_.carrierTypes.clear();
    const Json::Value& cities = (*dirs)["CityDirectory"];
    const Json::Value& types = (*dirs)["CarrierTypeDirectory"];
    if (cities.isObject())
        for (const std::string& key : cities.getMemberNames())
            served_.insert(std::atoi(key.c_str()));
    if (types.isObject())
        for (const std::string& key : types.getMemberNames())
            plan_.carrierTypes.push_back(std::atoi(key.c_str()));
    // Configured cities take precedence; otherwise all served cities are used, in ascending order.
    plan_.cities = o_.cities.empty() ? std::vector<int>(served_.begin(), served_.end()) : o_.cities;
    // Own orders of the window again: what was taken or changed while away.
    Judgement j;
    auto mode = client_->NotifyMode(1, static_cast<uint32_t>(o_.windowSec), 0, o_.replyTimeoutMs);
    if (!Judge(Command::SetOrderNotifyMode, mode, 0, j))
        return false;
    connected_ = true;
    // Reset only here, so attempts that fail halfway through the login do not restart the
    // back-off.
    backoff_.Reset();
    if (loggedInBefore_)
        ++counts_.reconnects;
    loggedInBefore_ = true;
    std::string list;
    for (int c : plan_.cities)
        list += (list.empty() ? "" : ",") + std::to_string(c);
    log_.Line("login", 0, "ok", "client=" + std::to_string(me_) + " cities=" + list);
    return true;
}

void TRobot::Drop(const std::string& why)
{
    log_.Line("disconnected", 0, "lost", why);
    // Once more after the next login, when the replay of our orders has told
    // what the exchange did with it (publications come round by themselves).
    if (inFlight_ && inFlight_->step != Step::Publish)
        Plan(kAgainAfterLoginMs, *inFlight_);
    inFlight_.reset();
    if (client_)
        client_->Close();
    connected_ = false;
}

// Sleeps in slices of 50 ms so that a stop or the end of the run cuts the wait short; false means
// the run should end.
bool TRobot::WaitBackoff(const std::atomic<bool>& stop, Clock::time_point end)
{
    const int ms = backoff_.Next(policy_);
    log_.Line("reconnect", 0, "wait", std::to_string(ms) + "ms");
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (stop.load() || Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// True means only that the reply was understood; it may still be a refusal, which the caller reads
// from out. After false the caller must give up its step, because the connection was dropped or
// exit_ was set.
bool TRobot::Judge(Command sent, const std::optional<Json::Value>& reply, int orderId, Judgement& out)
{
    if (!reply) {
        Drop("no reply to command " + std::to_string(Code(sent)) + " within " + std::to_string(o_.replyTimeoutMs) +
             "ms");
        return false;
    }
    out = JudgeReply(sent, *reply);
    if (out.verdict == Verdict::Unexplained) {
        Unexplained("command " + std::to_string(Code(sent)) + ": " + out.text, orderId);
        return false;
    }
    return true;
}

// Does not close the connection itself; Run sees exit_ and closes it on the way out.
void TRobot::Unexplained(const std::string& what, int orderId)
{
    log_.Line("protocol-error", orderId, "fatal", OneLine(what));
    exit_ = kExitProtocol;
}

} // namespace velto::robot
