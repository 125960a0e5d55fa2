#include "exchange/LoginThrottle.h"

#include <algorithm>

namespace {
// A record says nothing more once its block is over and it has been quiet
// for this long: the next block starts again from the first length.
constexpr int64_t kForgetSeconds = TLoginThrottle::kMaxBlockSeconds;
} // namespace

int64_t TLoginThrottle::Left(const Table& table, std::string_view key, int64_t now)
{
    auto it = table.find(std::string(key));
    return it == table.end() || it->second.blockedUntil <= now ? 0 : it->second.blockedUntil - now;
}

int64_t TLoginThrottle::Blocked(std::string_view name, std::string_view address, int64_t now) const
{
    return std::max(Left(names_, name, now), Left(addresses_, address, now));
}

int64_t TLoginThrottle::Count(Record& r, int64_t now)
{
    if (r.blockSeconds > 0 && now - std::max(r.blockedUntil, r.lastFailure) >= kForgetSeconds)
        r.blockSeconds = 0;
    if (r.failures == 0 || now - r.windowStart >= kWindowSeconds || now < r.windowStart) {
        r.windowStart = now;
        r.failures = 0;
    }
    ++r.failures;
    r.lastFailure = now;
    // Attempts during a block count too, so the next failure after it ends
    // earns the doubled block at once.
    if (r.failures < kFailuresToBlock || now < r.blockedUntil)
        return 0;
    r.blockSeconds = r.blockSeconds > 0 ? std::min(2 * r.blockSeconds, kMaxBlockSeconds) : kFirstBlockSeconds;
    r.blockedUntil = now + r.blockSeconds;
    return r.blockSeconds;
}

TLoginThrottle::Started TLoginThrottle::Failed(std::string_view name, bool knownName, std::string_view address,
                                               int64_t now)
{
    // A walk over the table at most once a minute, or once a second while it is full.
    if (now - prunedAt_ >= kWindowSeconds || now < prunedAt_ || (addresses_.size() >= kMaxEntries && now != prunedAt_))
        Prune(now);
    Started started;
    if (knownName)
        started.nameSeconds = Count(names_[std::string(name)], now);
    auto it = addresses_.find(std::string(address));
    if (it == addresses_.end() && addresses_.size() < kMaxEntries)
        it = addresses_.emplace(std::string(address), Record{}).first;
    if (it != addresses_.end())
        started.addressSeconds = Count(it->second, now);
    return started;
}

void TLoginThrottle::Succeeded(std::string_view name) { names_.erase(std::string(name)); }

void TLoginThrottle::Prune(int64_t now)
{
    prunedAt_ = now;
    auto done = [now](const auto& kv) {
        const Record& r = kv.second;
        return now >= r.blockedUntil && now - std::max(r.blockedUntil, r.lastFailure) >= kForgetSeconds;
    };
    std::erase_if(names_, done);
    std::erase_if(addresses_, done);
}
