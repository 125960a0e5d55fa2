// What the connections hold of the server's memory for their own sake: unread
// input (an unfinished line, lines not yet handled) and unsent output (the
// engine's buffer, queued replies and pushes). Kept as running totals, per
// connection and overall, set by whoever changes a buffer, so that the total
// is known at every moment without a walk over the connections.
//
// Past the budget the largest holders are closed first (the engine does the
// closing). The connections sit in buckets by size, one per power of two: a
// connection changes bucket only when its size doubles or halves, and the
// largest is looked for only in the highest bucket that has any.
//
// A value of the network thread: no lock.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

class TClientMemory {
public:
    // The engine's share (receive buffer, send buffer) and the transport's
    // (lines not handled, replies and pushes not yet handed to the engine).
    enum Part { kEngine = 0, kSession = 1, kParts = 2 };

    // 0: no budget.
    void SetBudget(size_t bytes) { budget_ = bytes; }
    size_t Budget() const { return budget_; }
    bool OverBudget() const { return budget_ > 0 && total_ > budget_; }

    // What the connection on this socket holds of the part now. A socket not
    // seen before starts at zero.
    void Set(int socket, Part part, size_t bytes);
    // The connection is gone: what it held no longer counts.
    void Forget(int socket);
    // Every connection is gone (the budget stays).
    void Clear();

    size_t Total() const { return total_; }
    size_t Of(int socket) const;
    // The socket that holds the most, -1 when none holds anything.
    int Largest() const;

    // Bytes a string holds on the heap (none while it fits in the object itself).
    static size_t HeapBytes(const std::string& text)
    {
        static const size_t inPlace = std::string().capacity();
        return text.capacity() > inPlace ? text.capacity() : 0;
    }

private:
    struct Entry {
        std::array<size_t, kParts> parts{};
        size_t total = 0;
        int bucket = -1; // -1: in none (holds nothing)
        size_t pos = 0;  // position in its bucket
    };
    static int BucketOf(size_t bytes);
    void Unbucket(Entry& entry);

    std::vector<Entry> entries_; // by socket number
    std::array<std::vector<int>, 65> buckets_;
    size_t total_ = 0;
    size_t budget_ = 0;
};
