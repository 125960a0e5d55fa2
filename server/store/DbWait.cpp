#include "store/DbWait.h"

#include <cerrno>

#include <libpq-fe.h>
#include <poll.h>

TDbWaits::Clock::time_point TDbWaits::Deadline() const
{
    Clock::time_point d = Clock::now() + std::chrono::seconds(timeout_);
    return cap_ && *cap_ < d ? *cap_ : d;
}

TDbWaits::Clock::time_point TDbWaits::ConnectDeadline(Clock::time_point now, size_t hosts, bool capped) const
{
    // libpq tries the hosts one after another, and a host that is gone may
    // take a whole timeout (tcp_user_timeout) before the next is tried.
    const Clock::time_point d = now + std::chrono::seconds(timeout_) * static_cast<int>(hosts);
    return capped && cap_ && *cap_ < d ? *cap_ : d;
}

std::optional<TDbWaits::Clock::time_point> TDbWaits::CapWaits(Clock::time_point until)
{
    std::optional<Clock::time_point> previous = cap_;
    if (!cap_ || until < *cap_)
        cap_ = until;
    return previous;
}

long long MillisecondsLeft(TDbWaits::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TDbWaits::Clock::now());
    return left.count() < 0 ? 0 : left.count() + 1;
}

bool AwaitResult(pg_conn* conn, TDbWaits::Clock::time_point deadline)
{
    for (;;) {
        // Not busy also when the connection broke: the next result reports it.
        if (!PQisBusy(conn))
            return true;
        const int flush = PQflush(conn);
        const long long left = MillisecondsLeft(deadline);
        if (left <= 0 || TDbWaits::Clock::now() >= deadline)
            return false;
        pollfd p{PQsocket(conn), static_cast<short>(POLLIN | (flush == 1 ? POLLOUT : 0)), 0};
        if (p.fd < 0)
            return true;
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return true;
        PQconsumeInput(conn);
    }
}
