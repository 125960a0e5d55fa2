/*
 * Keeps byte counts per socket and in total, and finds the largest holder without looking at every
 * connection. Set is the one way in for sizes: it adjusts both totals and moves the socket to
 * another bucket when its size class changes. Each entry remembers its bucket and its position
 * there, and the two must always agree with the bucket's contents.
 */
#include "net/ClientMemory.h"

#include <bit>

// The bit width is the index: 1000 bytes need 10 bits, so bucket 10 holds 512 to 1023. The widest
// 64-bit size gives 64, the last of the 65 buckets.
int TClientMemory::BucketOf(size_t bytes) { return bytes == 0 ? -1 : static_cast<int>(std::bit_width(bytes)); }

void TClientMemory::Unbucket(Entry& entry)
{
    if (entry.bucket < 0)
        return;
    std::vector<int>& bucket = buckets_[entry.bucket];
    // Removal in constant time: the last socket moves into the gap and its stored position is
    // corrected. If the entry is itself the last, it is written onto itself and then popped.
    const int last = bucket.back();
    bucket[entry.pos] = last;
    entries_[last].pos = entry.pos;
    bucket.pop_back();
    entry.bucket = -1;
}

void TClientMemory::Set(int socket, Part part, size_t bytes)
{
    if (socket < 0)
        return;
    if (entries_.size() <= static_cast<size_t>(socket)) {
        // Zero bytes for a socket not seen before would change nothing, so the table does not grow
        // for it.
        if (bytes == 0)
            return;
        entries_.resize(static_cast<size_t>(socket) + 1);
    }
    Entry& entry = entries_[socket];
    if (entry.parts[part] == bytes)
        return;
    total_ = total_ - entry.parts[part] + bytes;
    entry.total = entry.total - entry.parts[part] + bytes;
    entry.parts[part] = bytes;
    const int bucket = BucketOf(entry.total);
    if (bucket == entry.bucket)
        return;
    // Must run while entry still names its old bucket and position.
    Unbucket(entry);
    if (bucket >= 0) {
        entry.bucket = bucket;
        entry.pos = buckets_[bucket].size();
        buckets_[bucket].push_back(socket);
    }
}

void TClientMemory::Forget(int socket)
{
    if (socket < 0 || static_cast<size_t>(socket) >= entries_.size())
        return;
    Entry& entry = entries_[socket];
    Unbucket(entry);
    total_ -= entry.total;
    // The slot stays in the table, empty, ready for the next connection with this socket number.
    entry = Entry{};
}

void TClientMemory::Clear()
{
    entries_.clear();
    for (std::vector<int>& bucket : buckets_)
        bucket.clear();
    total_ = 0;
}

size_t TClientMemory::Of(int socket) const
{
    return socket >= 0 && static_cast<size_t>(socket) < entries_.size() ? entries_[socket].total : 0;
}

int TClientMemory::Largest() const
{
    // From the top down, since any socket in a higher bucket holds more than every socket in a
    // lower one.
    for (size_t b = buckets_.size(); b-- > 0;) {
        const std::vector<int>& bucket = buckets_[b];
        if (bucket.empty())
            continue;
        // Within a factor of two of each other: the exact largest is cheap to
        // find here, and the closing order it gives is the one the log shows.
        int best = bucket.front();
        for (int socket : bucket)
            if (entries_[socket].total > entries_[best].total)
                best = socket;
        return best;
    }
    return -1;
}
