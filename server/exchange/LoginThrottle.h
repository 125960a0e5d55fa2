// Failed logins slow down guessing: after kFailuresToBlock failures within a
// minute for one login name, or from one peer address, further attempts for
// that name or from that address are refused for a while, without holding up
// the loop. The block doubles each time it is earned again, up to a cap, and
// is forgotten after a quiet spell. Time is passed in (seconds), so tests need
// not wait. The tables are bounded: names are only those of real clients, and
// addresses past kMaxEntries are not followed (the names still are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class TLoginThrottle {
public:
    static constexpr int kFailuresToBlock = 5;
    static constexpr int64_t kWindowSeconds = 60;
    static constexpr int64_t kFirstBlockSeconds = 5;
    static constexpr int64_t kMaxBlockSeconds = 300;
    static constexpr size_t kMaxEntries = 10000;

    // Seconds the name or the address is still refused (the longer), 0 when free.
    int64_t Blocked(std::string_view name, std::string_view address, int64_t now) const;

    // A block that a failure started: its length, 0 when none.
    struct Started {
        int64_t nameSeconds = 0;
        int64_t addressSeconds = 0;
    };
    // Counts one failed attempt. `knownName` is false for a name that is no
    // client's: it counts for the address only.
    Started Failed(std::string_view name, bool knownName, std::string_view address, int64_t now);
    // A correct login forgets the name's failures (the address keeps its own).
    void Succeeded(std::string_view name);

    size_t Entries() const { return names_.size() + addresses_.size(); }

private:
    struct Record {
        int64_t windowStart = 0;
        int failures = 0;
        int64_t blockedUntil = 0;
        int64_t blockSeconds = 0;
        int64_t lastFailure = 0;
    };
    using Table = std::unordered_map<std::string, Record>;

    static int64_t Left(const Table& table, std::string_view key, int64_t now);
    static int64_t Count(Record& r, int64_t now);
    void Prune(int64_t now);

    Table names_;
    Table addresses_;
    int64_t prunedAt_ = 0;
};
