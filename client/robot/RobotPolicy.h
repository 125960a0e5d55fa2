// The robot's decisions: every chance and delay drawn from one seeded
// generator, so that a run with the same seed and the same messages decides
// the same; and the back-off between reconnections.
#pragma once

#include <cstdint>
#include <random>

#include "RobotOptions.h"

namespace velto::robot {

class TRobotPolicy {
public:
    TRobotPolicy(const RobotOptions& options, uint64_t seed) : o_(options), rng_(seed) {}

    bool TakeOffer() { return Chance(o_.takeShare); }
    bool GiveBack() { return Chance(o_.giveBackShare); }
    bool RefuseOwn() { return Chance(o_.refuseShare); }
    bool TellCar() { return Chance(o_.textShare); }

    int TakeDelayMs() { return Draw(o_.takeDelay); }
    int CarDelayMs() { return Draw(o_.carDelay); }
    int RideMs() { return Draw(o_.rideTime); }
    int RefuseDelayMs() { return Draw(o_.refuseDelay); }
    // Time to the next publication: exponential around the rate (a Poisson
    // stream, as orders come in); -1 when the robot publishes nothing.
    int NextPublishMs();

    bool Chance(double p);
    int Draw(const DelayRange& r);
    // Evenly in [lo, hi].
    int Between(int lo, int hi);
    std::mt19937_64& Generator() { return rng_; }

private:
    const RobotOptions& o_;
    std::mt19937_64 rng_;
};

// Waits between reconnections: the first is min, each next one doubles up to
// max; each is spread by up to a quarter downwards so that robots that lost
// the same server do not come back in one burst. A login resets it.
class TBackoff {
public:
    TBackoff(int minMs, int maxMs) : min_(minMs), max_(maxMs), next_(minMs) {}
    int Next(TRobotPolicy& policy);
    void Reset() { next_ = min_; }

private:
    int min_;
    int max_;
    int next_;
};

} // namespace velto::robot
