#include "net/OutputQueue.h"

#include <algorithm>

#include "wire/MessageEnd.h"

namespace {
// A piece of its own takes further small appends up to this size; a larger
// append starts a piece of its own, so nothing large is copied twice.
constexpr size_t kJoinedBytes = 4096;
// Slots of sent pieces kept for reuse; beyond this the row is given back.
constexpr size_t kKeptPieces = 64;
} // namespace

SharedText MakeSharedLine(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    // Two plain searches: find_first_of looks each byte up in the set.
    if (line.find('\n') == std::string_view::npos && line.find('\r') == std::string_view::npos) {
        text.append(line);
    } else {
        for (char c : line)
            if (c != '\r' && c != '\n')
                text.push_back(c);
    }
    text.push_back(kMessageEnd);
    return std::make_shared<const std::string>(std::move(text));
}

void OutputQueue::Append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    bytes_ += bytes.size();
    if (head_ < pieces_.size()) {
        Piece& last = pieces_.back();
        if (!last.shared && last.own.size() + bytes.size() <= kJoinedBytes) {
            last.own.append(bytes);
            return;
        }
    }
    pieces_.push_back(Piece{nullptr, std::string(bytes)});
}

void OutputQueue::Append(SharedText text)
{
    if (!text || text->empty())
        return;
    bytes_ += text->size();
    pieces_.push_back(Piece{std::move(text), {}});
}

void OutputQueue::Splice(OutputQueue& other)
{
    if (other.Empty())
        return;
    // Nothing waits here (a drained queue holds no pieces): take the row whole.
    if (Empty()) {
        std::swap(pieces_, other.pieces_);
        std::swap(head_, other.head_);
        std::swap(offset_, other.offset_);
        std::swap(bytes_, other.bytes_);
        other.Clear();
        return;
    }
    for (size_t i = other.head_; i < other.pieces_.size(); ++i) {
        Piece& piece = other.pieces_[i];
        if (i == other.head_ && other.offset_ > 0) {
            Append(piece.View().substr(other.offset_));
        } else if (piece.shared) {
            Append(std::move(piece.shared));
        } else if (!piece.own.empty()) {
            bytes_ += piece.own.size();
            pieces_.push_back(Piece{nullptr, std::move(piece.own)});
        }
    }
    other.Clear();
}

int OutputQueue::Gather(iovec* parts, int max) const
{
    int n = 0;
    for (size_t i = head_; i < pieces_.size() && n < max; ++i) {
        std::string_view bytes = pieces_[i].View();
        if (i == head_)
            bytes.remove_prefix(offset_);
        parts[n].iov_base = const_cast<char*>(bytes.data());
        parts[n].iov_len = bytes.size();
        ++n;
    }
    return n;
}

std::string_view OutputQueue::Front() const
{
    if (head_ >= pieces_.size())
        return {};
    return pieces_[head_].View().substr(offset_);
}

void OutputQueue::Consume(size_t count)
{
    count = std::min(count, bytes_);
    bytes_ -= count;
    while (count > 0 && head_ < pieces_.size()) {
        Piece& piece = pieces_[head_];
        const size_t left = piece.View().size() - offset_;
        if (count < left) {
            offset_ += count;
            return;
        }
        count -= left;
        piece = Piece{};
        ++head_;
        offset_ = 0;
    }
    DropSent();
}

void OutputQueue::DropSent()
{
    if (head_ == pieces_.size()) {
        if (pieces_.capacity() > kKeptPieces)
            std::vector<Piece>().swap(pieces_);
        else
            pieces_.clear();
        head_ = 0;
        offset_ = 0;
    } else if (head_ >= kKeptPieces && head_ >= pieces_.size() / 2) {
        // Each slot moves at most once more: the sent ones are dropped in bulk.
        pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void OutputQueue::Clear()
{
    std::vector<Piece>().swap(pieces_);
    head_ = 0;
    offset_ = 0;
    bytes_ = 0;
}

size_t OutputQueue::Capacity() const
{
    size_t total = pieces_.capacity() * sizeof(Piece);
    for (size_t i = head_; i < pieces_.size(); ++i)
        total += pieces_[i].own.capacity();
    return total;
}

std::string OutputQueue::Text(size_t max) const
{
    std::string text;
    for (size_t i = head_; i < pieces_.size() && text.size() < max; ++i) {
        std::string_view bytes = pieces_[i].View();
        if (i == head_)
            bytes.remove_prefix(offset_);
        text.append(bytes.substr(0, max - text.size()));
    }
    return text;
}
