/*
 * A process-wide atomic switch, on from start-up, set and read without a lock.
 */
#include "log/LogPrivacy.h"

#include <atomic>

namespace {
std::atomic<bool> g_personal{true};
} // namespace

void SetLogPersonalData(bool on) { g_personal.store(on, std::memory_order_relaxed); }
bool LogPersonalData() { return g_personal.load(std::memory_order_relaxed); }
