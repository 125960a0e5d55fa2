// The published figures as the Prometheus text exposition format (0.0.4).
#pragma once

#include <cstdint>
#include <string>

#include "metrics/Metrics.h"

namespace metrics {
// nowSteadySeconds gives the age of the snapshot (velto_snapshot_age_seconds).
std::string FormatFigures(const Figures& figures, int64_t nowSteadySeconds);
} // namespace metrics
