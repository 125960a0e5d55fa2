/*
 * Holds one armed fault for the whole process, as a transport and a connection count, and throws
 * it out of that transport's loop once the count is reached.
 */
#include "net/LoopFault.h"

#include <atomic>
#include <stdexcept>

namespace {
std::atomic<const TVeltoTransport*> armedFor{nullptr};
std::atomic<uint64_t> armedAt{0};
} // namespace

void ArmLoopFault(const TVeltoTransport& transport, uint64_t afterConnections)
{
    armedAt.store(afterConnections);
    // A count of 0 stores null, which matches no transport.
    armedFor.store(afterConnections > 0 ? &transport : nullptr);
}

void ThrowArmedLoopFault(const TVeltoTransport& transport, uint64_t accepted)
{
    if (armedFor.load(std::memory_order_relaxed) != &transport || accepted < armedAt.load())
        return;
    // Disarmed before the throw, so the fault strikes once and a restarted loop runs on.
    armedFor.store(nullptr);
    throw std::runtime_error("fault injected into the network loop");
}
