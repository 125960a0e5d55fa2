/*
 * Counts failed logins in records kept by address, by name and by the pair of both, and derives
 * from them how long a name must wait. Blocked only reads the records, Failed adds to them and
 * reports the blocks it started, and Succeeded clears the pair's record and remembers the address
 * as known for the name. The failures of a name at a known address are held inside its known_
 * entry instead of pairs_. Addresses pass through AddressKey before any lookup, so all methods
 * agree on the key.
 */
#include "exchange/LoginThrottle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// A record says nothing more once its block is over and it has been quiet
// for this long: the next block starts again from the first length.
constexpr int64_t kForgetSeconds = TLoginThrottle::kMaxBlockSeconds;

// Quiet time runs from the later of the block's end and the last failure. With a block until 100
// and the last failure at 90, the record is done from 400 on.
bool Done(const auto& r, int64_t now)
{
    return now >= r.blockedUntil && now - std::max(r.blockedUntil, r.lastFailure) >= kForgetSeconds;
}

// The address as the log shows it: the key beside it when they differ.
std::string AddressText(std::string_view address)
{
    // For 2001:db8::1 the log shows "2001:db8::1 (2001:db8::/64)"; a plain IPv4 address appears
    // once.
    std::string key = TLoginThrottle::AddressKey(address);
    return key == address ? key : std::string(address) + " (" + key + ")";
}
} // namespace

std::string TLoginThrottle::AddressKey(std::string_view address)
{
    // inet_pton needs a terminated string, which a string_view does not promise; the zeroed buffer
    // supplies the end. Text too long for it cannot be an address and serves as its own key.
    char text[INET6_ADDRSTRLEN + 1] = {};
    if (address.size() >= sizeof text)
        return std::string(address);
    std::memcpy(text, address.data(), address.size());
    unsigned char bytes[16];
    // IPv4 text fails this parse too and is returned unchanged, as is anything that is not an
    // address.
    if (inet_pton(AF_INET6, text, bytes) != 1)
        return std::string(address);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char out[INET6_ADDRSTRLEN];
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0)
        return inet_ntop(AF_INET, bytes + 12, out, sizeof out);
    // One site or one subscriber gets a whole /64; its hosts pick addresses in it at will.
    std::memset(bytes + 8, 0, 8);
    return std::string(inet_ntop(AF_INET6, bytes, out, sizeof out)) + "/64";
}

std::string TLoginThrottle::PairKey(std::string_view name, const std::string& address)
{
    // Length first: any bytes may be in a name.
    return std::to_string(name.size()) + ':' + std::string(name) + address;
}

int64_t TLoginThrottle::Left(const Record& r, int64_t now) { return r.blockedUntil <= now ? 0 : r.blockedUntil - now; }

int64_t TLoginThrottle::Left(const Table& table, const std::string& key, int64_t now)
{
    auto it = table.find(key);
    return it == table.end() ? 0 : Left(it->second, now);
}

const TLoginThrottle::KnownAddress* TLoginThrottle::FindKnown(std::string_view name, const std::string& address,
                                                              int64_t now) const
{
    auto it = known_.find(std::string(name));
    if (it == known_.end())
        return nullptr;
    // The age is checked here as well as in Prune, so an expired entry stops counting at once even
    // while it is still stored.
    for (const KnownAddress& k : it->second)
        if (k.address == address && now - k.lastLogin < kKnownSeconds)
            return &k;
    return nullptr;
}

TLoginThrottle::KnownAddress* TLoginThrottle::FindKnown(std::string_view name, const std::string& address, int64_t now)
{
    return const_cast<KnownAddress*>(std::as_const(*this).FindKnown(name, address, now));
}

int64_t TLoginThrottle::Blocked(std::string_view name, std::string_view address, int64_t now) const
{
    const std::string key = AddressKey(address);
    // At a known address only the name's own failures there decide; blocks on the address or on
    // the name elsewhere are not looked at. Otherwise the longest of the three waits applies.
    if (const KnownAddress* k = FindKnown(name, key, now))
        return Left(k->failures, now);
    return std::max({Left(pairs_, PairKey(name, key), now), Left(addresses_, key, now),
                     Left(names_, std::string(name), now)});
}

// Returns the length of a block started by this failure, or 0. With a threshold of 5 and failures
// at seconds 0, 1, 2, 3 and 4, the fifth blocks for 5 s, until 9. A failure at 5 is counted but
// starts nothing; one at 9 finds the count already past the threshold and blocks for 10 s, until
// 19.
int64_t TLoginThrottle::Count(Record& r, int threshold, int64_t now)
{
    // Only the length is forgotten here. The failure count has its own, shorter window, so a new
    // minute alone does not bring the block back to its first length.
    if (r.blockSeconds > 0 && now - std::max(r.blockedUntil, r.lastFailure) >= kForgetSeconds)
        r.blockSeconds = 0;
    // The window is fixed from its first failure, not sliding. A clock that went back also opens a
    // new one, since the old start would lie in the future.
    if (r.failures == 0 || now - r.windowStart >= kWindowSeconds || now < r.windowStart) {
        r.windowStart = now;
        r.failures = 0;
    }
    ++r.failures;
    r.lastFailure = now;
    // Attempts during a block count too, so the next failure after it ends
    // earns the doubled block at once.
    if (r.failures < threshold || now < r.blockedUntil)
        return 0;
    // The lengths run 5, 10, 20, 40, 80, 160 and then 300, where the cap cuts 320.
    r.blockSeconds = r.blockSeconds > 0 ? std::min(2 * r.blockSeconds, kMaxBlockSeconds) : kFirstBlockSeconds;
    r.blockedUntil = now + r.blockSeconds;
    return r.blockSeconds;
}

int64_t TLoginThrottle::CountIn(Table& table, const std::string& key, size_t bound, int threshold, int64_t now)
{
    auto it = table.find(key);
    if (it == table.end()) {
        // Full: not followed; the other counters still count this failure.
        if (table.size() >= bound)
            return 0;
        it = table.emplace(key, Record{}).first;
    }
    return Count(it->second, threshold, now);
}

TLoginThrottle::Started TLoginThrottle::Failed(std::string_view name, bool knownName, std::string_view address,
                                               int64_t now)
{
    // Taken before pruning: a full table calls for a walk even when the minute is not over, but
    // not twice within the same second.
    const bool full = pairs_.size() >= kMaxPairs || addresses_.size() >= kMaxAddresses || names_.size() >= kMaxNames;
    // A walk over the tables at most once a minute, or once a second while one is full.
    if (now - prunedAt_ >= kWindowSeconds || now < prunedAt_)
        Prune(now, true);
    else if (full && now != prunedAt_)
        Prune(now, false);
    const std::string key = AddressKey(address);
    Started started;
    started.addressSeconds = CountIn(addresses_, key, kMaxAddresses, kAddressFailures, now);
    // A name that is no client's stops here, so invented names cannot fill names_ or pairs_.
    if (!knownName)
        return started;
    started.nameSeconds = CountIn(names_, std::string(name), kMaxNames, kNameFailures, now);
    // A known pair is counted in its own entry, so this count does not depend on room in pairs_.
    if (KnownAddress* k = FindKnown(name, key, now))
        started.pairSeconds = Count(k->failures, kPairFailures, now);
    else
        started.pairSeconds = CountIn(pairs_, PairKey(name, key), kMaxPairs, kPairFailures, now);
    return started;
}

void TLoginThrottle::Succeeded(std::string_view name, std::string_view address, int64_t now)
{
    const std::string key = AddressKey(address);
    // Done before the bound on known_ is checked: the pair's failures are forgotten even when the
    // name cannot be remembered.
    pairs_.erase(PairKey(name, key));
    auto it = known_.find(std::string(name));
    if (it == known_.end()) {
        if (known_.size() >= kMaxKnownNames)
            return;
        it = known_.emplace(std::string(name), std::vector<KnownAddress>{}).first;
    }
    std::vector<KnownAddress>& list = it->second;
    auto same = std::find_if(list.begin(), list.end(), [&](const KnownAddress& k) { return k.address == key; });
    // An address already in the list is renewed in place, so eviction happens only for a new
    // address in a full list. Either way `same` then points at the entry to overwrite, and the
    // fresh Record clears its failures.
    if (same == list.end() && list.size() >= kKnownPerName)
        // Only the name's own correct logins get here: the one used longest ago makes room.
        same = std::min_element(list.begin(), list.end(),
                                [](const KnownAddress& a, const KnownAddress& b) { return a.lastLogin < b.lastLogin; });
    if (same == list.end()) {
        list.push_back(KnownAddress{key, now, Record{}});
    } else {
        *same = KnownAddress{key, now, Record{}};
    }
}

std::vector<std::string> TLoginThrottle::LockLines(const Started& started, std::string_view name,
                                                   std::string_view address)
{
    const std::string n(name), a = AddressText(address);
    std::vector<std::string> lines;
    if (started.pairSeconds > 0)
        lines.push_back("Authent: " + std::to_string(kPairFailures) + " failed logins for " + n + " from " + a +
                        " within a minute, " + n + " refused there for " + std::to_string(started.pairSeconds) + " s");
    if (started.addressSeconds > 0)
        lines.push_back("Authent: " + std::to_string(kAddressFailures) + " failed logins from " + a +
                        " within a minute (the last for " + n + "), names not known there refused for " +
                        std::to_string(started.addressSeconds) + " s");
    if (started.nameSeconds > 0)
        lines.push_back("Authent: " + std::to_string(kNameFailures) + " failed logins for " + n +
                        " within a minute (the last from " + a + "), refused for " +
                        std::to_string(started.nameSeconds) + " s where it has not logged in before");
    return lines;
}

void TLoginThrottle::Prune(int64_t now, bool known)
{
    prunedAt_ = now;
    auto done = [now](const auto& kv) { return Done(kv.second, now); };
    // Dropping a done record changes no later result: Count would reset both its length and its
    // window at the next failure, just as for a new record.
    std::erase_if(pairs_, done);
    std::erase_if(addresses_, done);
    std::erase_if(names_, done);
    // Only correct logins fill this one: once a minute is enough.
    if (!known)
        return;
    for (auto it = known_.begin(); it != known_.end();) {
        // The limit matches that of FindKnown. A name left without addresses goes too, which frees
        // its place under kMaxKnownNames.
        std::erase_if(it->second, [now](const KnownAddress& k) { return now - k.lastLogin >= kKnownSeconds; });
        it = it->second.empty() ? known_.erase(it) : std::next(it);
    }
}
