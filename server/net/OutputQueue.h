// Bytes waiting to leave one connection, as a row of pieces: a piece is either
// text of its own (replies, copied in) or a shared line (a push that many
// connections send alike). A shared line is never copied on its way: the
// socket is written from it directly, several pieces in one call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <vector>

// One line ready to leave, ended by 0x08; the same text may sit in the queues
// of many connections at once.
using SharedText = std::shared_ptr<const std::string>;

// The line as it may leave: CR and LF removed, 0x08 added.
SharedText MakeSharedLine(std::string_view line);

class OutputQueue {
public:
    // Copies the bytes in; small appends share one piece.
    void Append(std::string_view bytes);
    // Adds the text itself, not a copy.
    void Append(SharedText text);
    // Moves every piece of `other` to the end of this queue; `other` is empty afterwards.
    void Splice(OutputQueue& other);

    size_t Bytes() const { return bytes_; }
    bool Empty() const { return bytes_ == 0; }
    // The pending bytes of the first pieces, at most `max` of them; the count filled.
    int Gather(iovec* parts, int max) const;
    // The pending bytes of the first piece.
    std::string_view Front() const;
    // Drops the first `count` pending bytes (they left).
    void Consume(size_t count);
    // Drops everything and frees what it held.
    void Clear();
    // Memory the queue holds of its own (shared lines are not counted).
    size_t Capacity() const;
    // Every pending byte in one string (for tests and log lines).
    std::string Text(size_t max = std::string::npos) const;

private:
    struct Piece {
        SharedText shared; // null: the bytes are `own`
        std::string own;
        std::string_view View() const { return shared ? std::string_view(*shared) : std::string_view(own); }
    };
    void DropSent();

    std::vector<Piece> pieces_;
    // Pieces before head_ have left; offset_ bytes of pieces_[head_] too.
    size_t head_ = 0;
    size_t offset_ = 0;
    size_t bytes_ = 0;
};
