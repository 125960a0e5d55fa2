// The pushes of one connection not sent yet, each a shared line ended by
// 0x08, and when they may leave. A value without a clock or a socket: the
// transport gives it the time and a function that queues one line for sending.
// The lines are shared, not copied: an offer to many connections is one text.
//
// Pushes leave in order, a bounded amount per loop pass (Take). With a hold
// they wait until the oldest is holdMs old, or until kHeldBytes wait, so that
// the pushes of several orders leave in one send (Hold); those deferred before
// a pass's commands are then "ready", and a reply of that pass must not
// overtake them (ReleaseReady).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/OutputQueue.h"

class PushQueue {
public:
    using Sender = std::function<void(const SharedText& line)>;

    // Bytes a pass takes: this much, or half of what waits when that is more,
    // and always at least one push. A client that hears every order gets an
    // offer and a withdrawal for each: a fixed amount per pass would let its
    // queue grow without end; with half per pass it stays within two passes'
    // worth, and a long replay still leaves in slices.
    static constexpr size_t kBytesPerPass = 64 * 1024;
    // Held pushes leave at once when this much waits, whatever their age.
    static constexpr size_t kHeldBytes = 16 * 1024;

    // Appends one push (a line ended by 0x08). nowMs starts the hold when
    // nothing was pending.
    void Defer(SharedText line, int64_t nowMs);
    void Defer(std::string_view line, int64_t nowMs) { Defer(MakeSharedLine(line), nowMs); }
    // Appends several in order (moved out of `lines`), as one Defer each would.
    void Defer(std::vector<SharedText>& lines, int64_t nowMs);
    // True while the pending pushes are held (holdMs > 0, younger than
    // holdMs and fewer than kHeldBytes); everything pending then counts as
    // ready. False clears the ready mark: they go now.
    bool Hold(int64_t nowMs, int holdMs);
    // Hands on the ready pushes in order, so that a reply queued next comes
    // after them; what is left restarts its hold at nowMs.
    void ReleaseReady(int64_t nowMs, const Sender& send);
    // Hands on what fits this pass in order; true when some is left for the
    // next pass.
    bool Take(const Sender& send);
    // Drops the sent lines once they are at least half of the row (each slot
    // moves at most once more) and frees a large row once drained.
    void Compact();

    bool Empty() const { return PendingBytes() == 0; }
    bool HasReady() const { return readyCount_ > 0; }
    // Steady millisecond at which the oldest held push was deferred (-1: none).
    int64_t HeldSinceMs() const { return heldSinceMs_; }
    size_t PendingBytes() const { return pendingBytes_; }
    // The first `max` bytes of the pushes not sent yet (for log lines and tests).
    std::string PendingText(size_t max = std::string::npos) const;
    // The same appended to `out`, so that a caller may reuse its buffer.
    void AppendPendingText(std::string& out, size_t max) const;
    // Memory of the queue's own: the row of lines, not the shared texts.
    size_t Capacity() const { return lines_.capacity() * sizeof(SharedText); }

private:
    std::vector<SharedText> lines_;
    // The first sent_ lines have left already: they are dropped in bulk, so a
    // long queue is not moved at every pass.
    size_t sent_ = 0;
    size_t pendingBytes_ = 0;
    int64_t heldSinceMs_ = -1;
    // Pending lines deferred before this pass's commands (see Hold).
    size_t readyCount_ = 0;
};
