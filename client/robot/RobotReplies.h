// How the robot judges a reply: done, refused for a reason the exchange
// gives in its own words (someone was quicker, the order changed meanwhile),
// "try again later", or a reply it cannot explain, which ends the run.
#pragma once

#include <string>

#include <json/value.h>

#include "wire/Command.h"

namespace velto::robot {

enum class Verdict {
    Done,
    Refused,     // a known refusal: logged, the order is let go
    TryLater,    // the publisher's waiting time for this taker is not over
    Unexplained, // wrong kind, wrong code, unknown text or status
};

struct Judgement {
    Verdict verdict = Verdict::Unexplained;
    std::string text; // ErrorString, or what was wrong with the reply
};

Judgement JudgeReply(Command sent, const Json::Value& reply);

} // namespace velto::robot
