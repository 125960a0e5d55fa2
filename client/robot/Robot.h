// A scripted dispatch service on one connection: it logs in, publishes,
// takes offers, names cars, gives orders back, refuses some of its own and
// answers texts, reconnecting with back-off when the connection drops.
//
// One thread: the loop waits for a message or the next planned action,
// whichever comes first, never past the end of the run; every command waits
// for its reply at most replyTimeoutMs.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <json/value.h>

#include "OrderMaker.h"
#include "RobotLog.h"
#include "RobotOptions.h"
#include "RobotPolicy.h"
#include "RobotReplies.h"
#include "VeltoClient.h"

namespace velto::robot {

enum RobotExit { kExitOk = 0, kExitOptions = 1, kExitLogin = 2, kExitProtocol = 3 };

using Clock = std::chrono::steady_clock;

class TRobot {
public:
    TRobot(const RobotOptions& options, uint64_t seed);
    ~TRobot();
    // Runs until the duration is over or stop is set; one of RobotExit.
    int Run(const std::atomic<bool>& stop);

    struct Counts {
        int published = 0, offered = 0, taken = 0, named = 0, givenBack = 0, done = 0, refused = 0;
        int textsIn = 0, textsOut = 0, answered = 0, reconnects = 0;
    };
    const Counts& counts() const { return counts_; }

private:
    enum class Step { TakeOffer, NameCar, Finish, RefuseOwn, Answer, Publish };
    struct Planned {
        Step step;
        int orderId = 0;
        int clientId = 0;
        int attempt = 0;
        int generation = 0; // of the order's track when planned; a newer track ignores it
    };
    // What the robot knows of an order it published or is taking.
    struct Track {
        bool own = false;
        bool taken = false;   // own: somebody has it; taken: we have it
        bool decided = false; // own: the refusal was decided on
        bool carSeen = false; // own: the taker's car was logged
        int partner = 0;      // the other party
        int generation = 0;
    };

    // Connection and session (Robot.cpp).
    bool ConnectAndLogin(); // false: wait and try again (a refused login sets exit_)
    void Drop(const std::string& why);
    bool WaitBackoff(const std::atomic<bool>& stop, Clock::time_point end);
    // The reply of a command within the deadline; a missing one drops the
    // connection, an unexplained one sets exit_.
    bool Judge(Command sent, const std::optional<Json::Value>& reply, int orderId, Judgement& out);

    // Trading (RobotTrade.cpp).
    void Plan(int delayMs, Planned p);
    void RunDue();
    void RunStep(const Planned& p);
    void Publish();
    void TakeOffer(const Planned& p);
    void NameCar(int orderId);
    void Finish(int orderId);
    void RefuseOwn(int orderId);
    void Answer(int clientId);
    void Handle(const Json::Value& m);
    void OnOffer(const Json::Value& m);
    void OnWithdrawal(const Json::Value& m);
    void OnUpdate(const Json::Value& m);
    void OnText(const std::string& text, int from);
    Track& Keep(int orderId, Track t);
    void Forget(int orderId);
    // The order's track when it is the one the step was planned for.
    Track* Current(const Planned& p);
    void Unexplained(const std::string& what, int orderId = 0);

    RobotOptions o_;
    uint64_t seed_;
    TRobotPolicy policy_;
    TBackoff backoff_;
    TRobotLog log_;
    std::unique_ptr<TVeltoClient> client_;
    bool connected_ = false;
    int exit_ = -1;        // set: the run ends with it
    int me_ = 0;           // our client id
    std::set<int> served_; // cities we serve (from the directories)
    OrderPlan plan_;
    int nextUniKey_ = 0;
    int generation_ = 0;
    int counterpart_ = 0; // partner of the latest trade: who a text most likely came from
    Clock::time_point lastAnswer_{};
    std::multimap<Clock::time_point, Planned> planned_;
    // The step whose command is out; planned again when its reply never comes.
    std::optional<Planned> inFlight_;
    std::map<int, Track> orders_;
    std::set<int> givenBack_; // a dispatcher does not take again what it gave back
    bool loggedInBefore_ = false;
    Counts counts_;
};

} // namespace velto::robot
