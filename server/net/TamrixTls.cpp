// The engine's side of connections on the TLS port: the handshake inside the
// pass, and send and receive through TLS. Plain connections pass straight
// through to the socket.
#include "net/TamrixServerSocket.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "wire/TlsChannel.h"

using velto::TlsStep;

namespace {
// Heap a server handshake allocates and frees again (key exchange, signature,
// handshake messages), roughly.
constexpr size_t kHandshakeHeapBytes = 32 * 1024;
} // namespace

bool TTamrixServerSocket::WantsWritable(const SocketRecord& record)
{
    return !(record.Tls && record.Tls->WriteWantsRead());
}

bool TTamrixServerSocket::HandshakeLate(const SocketRecord& record, int64_t now) const
{
    return record.Tls && !record.Tls->Established() && now - record.Accepted > NetLimits::kTlsHandshakeSeconds;
}

int TTamrixServerSocket::StepTls(SocketRecord& record, uint32_t& ev, std::optional<TlsStep> stepped)
{
    velto::TTlsChannel& tls = *record.Tls;
    if (stepped || !tls.Established()) {
        const TlsStep step = stepped ? *stepped : tls.Handshake();
        if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
            Watch(record, step == TlsStep::WantWrite);
            return 0;
        }
        if (step != TlsStep::Done) {
            // Not TLS, or a client that gave up: only this connection ends.
            OnLog("PROGRAM: Socket Delete TLS handshake failed " + record.PeerAddress +
                      " socket=" + std::to_string(record.Socket) + ": " + tls.Error(),
                  1);
            return -1;
        }
        if (record.PendingSendBytes() == 0)
            Watch(record, false);
        // The handshake's temporaries are freed between the connection's
        // lasting parts; counting them lets the heap be trimmed after a burst
        // of handshakes, or it keeps about twice what the connections use.
        NoteReleased(kHandshakeHeapBytes);
        // The client's first message may have come with its last handshake bytes.
        ev |= EPOLLIN;
        return 1;
    }
    if (tls.HasBuffered() || (tls.ReadWantsWrite() && (ev & EPOLLOUT)))
        ev |= EPOLLIN;
    return 1;
}

ssize_t TTamrixServerSocket::SendSome(SocketRecord& record)
{
    if (!record.Tls) {
        // Enough pieces for a socket buffer of pushes in one call.
        iovec parts[128];
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(record.Output.Gather(parts, 128));
        const ssize_t sent = sendmsg(record.Socket, &message, MSG_NOSIGNAL);
        if (sent > 0)
            record.Output.Consume(static_cast<size_t>(sent));
        return sent;
    }
    // TLS takes one piece at a time, while the socket takes it whole: a write
    // it could not finish is repeated with the same bytes first.
    size_t total = 0;
    TlsStep step = TlsStep::Done;
    while (!record.Output.Empty()) {
        const std::string_view front = record.Output.Front();
        const size_t put = record.Tls->Write(front.data(), front.size(), step);
        record.Output.Consume(put);
        total += put;
        if (put < front.size())
            break;
    }
    if (total > 0)
        return static_cast<ssize_t>(total);
    errno = step == TlsStep::WantRead || step == TlsStep::WantWrite ? EAGAIN : EPIPE;
    return -1;
}

ssize_t TTamrixServerSocket::ReceiveSome(SocketRecord& record, char* buffer, size_t size)
{
    if (!record.Tls)
        return recv(record.Socket, buffer, size, 0);
    velto::TTlsChannel& tls = *record.Tls;
    TlsStep step = TlsStep::Done;
    const size_t got = tls.Read(buffer, size, step);
    // Writability matters to the read only while TLS wants to write for it.
    if (step == TlsStep::WantWrite)
        Watch(record, true);
    else if (record.PollingOut && record.PendingSendBytes() == 0)
        Watch(record, false);
    // A write that waited for this read goes on in the next pass.
    if (tls.WriteWantsRead() && record.PendingSendBytes() > 0)
        ListForVisit(record);
    if (got > 0) {
        // The buffer filled (more may wait inside TLS), or the end came with
        // the bytes: the next pass reads on, or sees the end.
        if (step != TlsStep::WantRead && step != TlsStep::WantWrite)
            ListForVisit(record);
        return static_cast<ssize_t>(got);
    }
    if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
        errno = EAGAIN;
        return -1;
    }
    if (step == TlsStep::Closed)
        return 0;
    OnLog("PROGRAM: TLS error " + record.PeerAddress + " socket=" + std::to_string(record.Socket) + ": " + tls.Error(),
          1);
    errno = EPROTO;
    return -1;
}
