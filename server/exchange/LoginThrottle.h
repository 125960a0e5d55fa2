// Failed logins slow down guessing without letting a guesser lock a partner
// out: locks fall on what the guesser uses, not on the account.
//
// Three counters, each locking after its number of failures within a minute
// for 5 s, doubled each time the lock is earned again up to 300 s, and
// forgotten after five quiet minutes:
// - a login name at one address: refuses that name there;
// - an address, any names: refuses there the names not known at it;
// - a login name, any addresses: refuses it at the addresses it is not known at.
// A name is known at an address when it logged in there within 30 days, so
// a partner's correct login from where it came before is refused only by
// failures of its own name at that very address.
//
// Addresses are counted by AddressKey. Time is passed in (seconds), so tests
// need not wait. Every table is bounded; none evicts a live lock: a failure
// that finds its table full is still counted by the others, and the name
// counter (names of real clients only) always counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TLoginThrottle {
public:
    static constexpr int kPairFailures = 5;
    static constexpr int kAddressFailures = 10;
    static constexpr int kNameFailures = 5;
    static constexpr int64_t kWindowSeconds = 60;
    static constexpr int64_t kFirstBlockSeconds = 5;
    static constexpr int64_t kMaxBlockSeconds = 300;
    static constexpr int64_t kKnownSeconds = 30 * 24 * 3600;
    // Bounds: failure records of (name, address) pairs not known, of
    // addresses, of names; names remembered as known, addresses per name.
    static constexpr size_t kMaxPairs = 50000;
    static constexpr size_t kMaxAddresses = 20000;
    static constexpr size_t kMaxNames = 20000;
    static constexpr size_t kMaxKnownNames = 20000;
    static constexpr size_t kKnownPerName = 32;

    // What an address is counted by: IPv4 as is, an IPv4-mapped IPv6 address
    // as its IPv4, another IPv6 address by its /64 ("2001:db8:1:2::/64").
    static std::string AddressKey(std::string_view address);

    // Seconds the name is still refused at the address, 0 when it may try.
    int64_t Blocked(std::string_view name, std::string_view address, int64_t now) const;

    // The locks a failure started: their lengths, 0 for none.
    struct Started {
        int64_t pairSeconds = 0;
        int64_t addressSeconds = 0;
        int64_t nameSeconds = 0;
    };
    // Counts one failed or refused attempt. `knownName` is false for a name
    // that is no client's: it counts for the address only.
    Started Failed(std::string_view name, bool knownName, std::string_view address, int64_t now);
    // A correct login: the name is known at the address from now on, and the
    // failures of that name there are forgotten (the name's and the
    // address's own counts stay, so a partner's logins never reset them).
    void Succeeded(std::string_view name, std::string_view address, int64_t now);

    // One log line per lock that Failed started.
    static std::vector<std::string> LockLines(const Started& started, std::string_view name, std::string_view address);

    size_t Entries() const { return pairs_.size() + addresses_.size() + names_.size() + known_.size(); }

private:
    struct Record {
        int64_t windowStart = 0;
        int failures = 0;
        int64_t blockedUntil = 0;
        int64_t blockSeconds = 0;
        int64_t lastFailure = 0;
    };
    struct KnownAddress {
        std::string address;
        int64_t lastLogin = 0;
        Record failures; // of the name at this address
    };
    using Table = std::unordered_map<std::string, Record>;

    static int64_t Left(const Table& table, const std::string& key, int64_t now);
    static int64_t Left(const Record& r, int64_t now);
    static int64_t Count(Record& r, int threshold, int64_t now);
    static int64_t CountIn(Table& table, const std::string& key, size_t bound, int threshold, int64_t now);
    static std::string PairKey(std::string_view name, const std::string& address);
    const KnownAddress* FindKnown(std::string_view name, const std::string& address, int64_t now) const;
    KnownAddress* FindKnown(std::string_view name, const std::string& address, int64_t now);
    void Prune(int64_t now, bool known);

    Table pairs_; // (name, address) pairs where the name is not known
    Table addresses_;
    Table names_;
    std::unordered_map<std::string, std::vector<KnownAddress>> known_;
    int64_t prunedAt_ = 0;
};
