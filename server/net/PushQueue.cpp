/*
 * Keeps a row of shared lines whose front part, up to sent_, has left: the Defer calls add at the
 * back, while ReleaseReady and Take hand lines on from the front. Both drop the queue's share in a
 * line once it is handed on, but its empty slot stays until Compact removes it. Hold marks how
 * many lines ReleaseReady may pass on, so it has to run before a pass defers new ones.
 */
#include "net/PushQueue.h"

#include <algorithm>

namespace {
// Slots kept once drained; a longer row is given back.
constexpr size_t kKeptLines = 64;
} // namespace

void PushQueue::Defer(SharedText line, int64_t nowMs)
{
    if (heldSinceMs_ < 0 || sent_ >= lines_.size())
        heldSinceMs_ = nowMs;
    pendingBytes_ += line->size();
    lines_.push_back(std::move(line));
}

void PushQueue::Defer(std::vector<SharedText>& lines, int64_t nowMs)
{
    if (lines.empty())
        return;
    if (heldSinceMs_ < 0 || sent_ >= lines_.size())
        heldSinceMs_ = nowMs;
    lines_.reserve(lines_.size() + lines.size());
    for (SharedText& line : lines) {
        pendingBytes_ += line->size();
        // The caller's vector keeps its size, with null entries left in it.
        lines_.push_back(std::move(line));
    }
}

bool PushQueue::Hold(int64_t nowMs, int holdMs)
{
    const size_t pending = PendingBytes();
    if (holdMs > 0 && pending > 0 && pending < kHeldBytes && heldSinceMs_ >= 0 && nowMs - heldSinceMs_ < holdMs) {
        readyCount_ = lines_.size() - sent_;
        return true;
    }
    readyCount_ = 0;
    return false;
}

void PushQueue::ReleaseReady(int64_t nowMs, const Sender& send)
{
    const size_t end = std::min(lines_.size(), sent_ + readyCount_);
    for (; sent_ < end; ++sent_) {
        pendingBytes_ -= lines_[sent_]->size();
        send(lines_[sent_]);
        lines_[sent_].reset();
    }
    readyCount_ = 0;
    // What is left was deferred in this pass.
    heldSinceMs_ = sent_ < lines_.size() ? nowMs : -1;
}

bool PushQueue::Take(const Sender& send)
{
    // Fixed before the loop because pendingBytes_ shrinks as lines go: 200 KB waiting gives 100
    // KB, 100 KB gives 64 KB.
    const size_t budget = std::max(kBytesPerPass, pendingBytes_ / 2);
    size_t taken = 0;
    bool more = false;
    for (; sent_ < lines_.size(); ++sent_) {
        const size_t size = lines_[sent_]->size();
        if (taken > 0 && taken + size > budget) {
            more = true;
            break;
        }
        taken += size;
        pendingBytes_ -= size;
        send(lines_[sent_]);
        lines_[sent_].reset();
    }
    // Lines left over carry no start time, so Hold lets them go unless a Defer starts a new hold
    // first.
    heldSinceMs_ = -1;
    return more;
}

void PushQueue::Compact()
{
    if (sent_ == lines_.size()) {
        if (lines_.capacity() > kKeptLines)
            std::vector<SharedText>().swap(lines_);
        else
            lines_.clear();
        sent_ = 0;
    } else if (sent_ >= lines_.size() - sent_) {
        // With 10 slots this happens from 5 sent on; at 4 the row stays as it is.
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(sent_));
        sent_ = 0;
    }
}

std::string PushQueue::PendingText(size_t max) const
{
    std::string text;
    AppendPendingText(text, max);
    return text;
}

void PushQueue::AppendPendingText(std::string& out, size_t max) const
{
    // Counts only what is added here, so text already in out does not use up max.
    size_t taken = 0;
    for (size_t i = sent_; i < lines_.size() && taken < max; ++i) {
        const std::string_view part = std::string_view(*lines_[i]).substr(0, max - taken);
        out.append(part);
        taken += part.size();
    }
}
