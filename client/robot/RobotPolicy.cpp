#include "RobotPolicy.h"

#include <algorithm>
#include <cmath>

namespace velto::robot {

bool TRobotPolicy::Chance(double p)
{
    // One draw per decision, also for 0 and 1, so that a changed share does
    // not shift every later decision of the run.
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    return u < p;
}

int TRobotPolicy::Between(int lo, int hi)
{
    if (hi <= lo)
        return lo;
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

int TRobotPolicy::Draw(const DelayRange& r) { return Between(r.min, r.max); }

int TRobotPolicy::NextPublishMs()
{
    if (o_.ratePerMinute <= 0)
        return -1;
    double mean = 60000.0 / o_.ratePerMinute;
    double ms = std::exponential_distribution<double>(1.0 / mean)(rng_);
    // Bounded both ways: no burst of zero gaps, no hour-long silence.
    return static_cast<int>(std::clamp(ms, mean / 10, mean * 5));
}

int TBackoff::Next(TRobotPolicy& policy)
{
    int wait = next_;
    next_ = static_cast<int>(std::min<long>(static_cast<long>(next_) * 2, max_));
    return wait - policy.Between(0, wait / 4);
}

} // namespace velto::robot
