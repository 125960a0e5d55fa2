// The pushes of one connection not sent yet, each ended by 0x08, and when
// they may leave. A value without a clock or a socket: the transport gives it
// the time and a function that queues one line for sending.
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

class PushQueue {
public:
    using Sender = std::function<void(std::string_view line)>;

    // Bytes a pass takes: this much, or half of what waits when that is more,
    // and always at least one push. A client that hears every order gets an
    // offer and a withdrawal for each: a fixed amount per pass would let its
    // queue grow without end; with half per pass it stays within two passes'
    // worth, and a long replay still leaves in slices.
    static constexpr size_t kBytesPerPass = 64 * 1024;
    // Held pushes leave at once when this much waits, whatever their age.
    static constexpr size_t kHeldBytes = 16 * 1024;

    // Appends one push. nowMs starts the hold when nothing was pending.
    void Defer(std::string_view line, int64_t nowMs);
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
    // Drops the sent bytes once they are at least half of the text (each byte
    // moves at most once more) and frees a large buffer once drained.
    void Compact();

    bool Empty() const { return PendingBytes() == 0; }
    bool HasReady() const { return readyBytes_ > 0; }
    // Steady millisecond at which the oldest held push was deferred (-1: none).
    int64_t HeldSinceMs() const { return heldSinceMs_; }
    size_t PendingBytes() const { return text_.size() - SentBytes(); }
    // The pushes not sent yet.
    const char* PendingText() const { return text_.c_str() + SentBytes(); }
    // The first `max` bytes of them, for a log line.
    std::string_view PendingHead(size_t max) const { return std::string_view(text_).substr(SentBytes(), max); }
    size_t Capacity() const { return text_.capacity(); }

private:
    size_t SentBytes() const { return sent_ < text_.size() ? sent_ : text_.size(); }

    std::string text_;
    // The first sent_ bytes have left already: they are dropped in bulk, so a
    // long queue is not moved at every pass.
    size_t sent_ = 0;
    int64_t heldSinceMs_ = -1;
    // Pending bytes deferred before this pass's commands (see Hold).
    size_t readyBytes_ = 0;
};
