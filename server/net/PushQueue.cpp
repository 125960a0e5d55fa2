#include "net/PushQueue.h"

#include <algorithm>

#include "wire/MessageEnd.h"

void PushQueue::Defer(std::string_view line, int64_t nowMs)
{
    if (heldSinceMs_ < 0 || sent_ >= text_.size())
        heldSinceMs_ = nowMs;
    text_ += line;
    text_.push_back(kMessageEnd);
}

bool PushQueue::Hold(int64_t nowMs, int holdMs)
{
    const size_t pending = PendingBytes();
    if (holdMs > 0 && pending > 0 && pending < kHeldBytes && heldSinceMs_ >= 0 && nowMs - heldSinceMs_ < holdMs) {
        readyBytes_ = pending;
        return true;
    }
    readyBytes_ = 0;
    return false;
}

void PushQueue::ReleaseReady(int64_t nowMs, const Sender& send)
{
    size_t start = SentBytes();
    const size_t end = std::min(text_.size(), start + readyBytes_);
    for (size_t stop; start < end && (stop = text_.find(kMessageEnd, start)) < end; start = stop + 1)
        send(std::string_view(text_).substr(start, stop - start));
    sent_ = start;
    readyBytes_ = 0;
    // What is left was deferred in this pass.
    heldSinceMs_ = start < text_.size() ? nowMs : -1;
}

bool PushQueue::Take(const Sender& send)
{
    const size_t first = SentBytes();
    const size_t budget = std::max(kBytesPerPass, (text_.size() - first) / 2);
    size_t start = first;
    bool more = false;
    for (;;) {
        const size_t end = text_.find(kMessageEnd, start);
        if (end == std::string::npos)
            break;
        if (start > first && end + 1 - first > budget) {
            more = true;
            break;
        }
        send(std::string_view(text_).substr(start, end - start));
        start = end + 1;
    }
    sent_ = start;
    heldSinceMs_ = -1;
    return more;
}

void PushQueue::Compact()
{
    const size_t start = SentBytes();
    if (start == text_.size()) {
        text_.clear();
        sent_ = 0;
    } else if (start >= text_.size() - start) {
        text_.erase(0, start);
        sent_ = 0;
    }
    if (text_.empty() && text_.capacity() > 4096)
        std::string().swap(text_);
}
