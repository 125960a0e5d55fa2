/*
 * Pairs an atomic flag with an eventfd: the flag answers IsSet, and the descriptor wakes pollers.
 * Set and Reset change both under one lock, while Wait takes no lock and trusts only the flag.
 */
#include "net/ManualEvent.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TManualEvent::TManualEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TManualEvent::~TManualEvent()
{
    if (fd_ >= 0)
        close(fd_);
}

void TManualEvent::Set()
{
    std::lock_guard<std::mutex> guard(lock_);
    // A repeated Set writes nothing, so the eventfd counter does not build up.
    if (set_.load())
        return;
    // The flag goes first: a poller woken by the descriptor must find it set.
    set_.store(true);
    uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void TManualEvent::Reset()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!set_.load())
        return;
    uint64_t value = 0;
    // One read takes the counter back to zero, which ends the readability. The descriptor is
    // non-blocking, so the lock is not held waiting for data.
    while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {}
    set_.store(false);
}

bool TManualEvent::IsSet() const { return set_.load(); }

bool TManualEvent::Wait(int milliseconds) const
{
    using Clock = std::chrono::steady_clock;
    // A fixed end time, so that interrupted polls do not lengthen the wait. For a negative time it
    // is unused and poll gets -1.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    while (!IsSet()) {
        int timeout = -1;
        if (milliseconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0)
                return IsSet();
            timeout = static_cast<int>(left);
        }
        pollfd p{fd_, POLLIN, 0};
        int n = poll(&p, 1, timeout);
        if (n < 0 && errno != EINTR)
            return IsSet();
        if (n == 0)
            return IsSet();
    }
    return true;
}
