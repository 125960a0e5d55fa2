// TLS over one non-blocking socket, shared by the server's loop and the client
// library. No call waits: a step of WantRead or WantWrite says on which
// readiness of the socket to call again. Bytes go through send with
// MSG_NOSIGNAL, so a peer that vanishes never raises SIGPIPE.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace velto {

enum class TlsStep { Done, WantRead, WantWrite, Closed, Failed };

// Key exchanges a server takes by default: the two that cost a fraction of a
// millisecond. A client whose first choice is another (P-384 costs the one
// network thread about 3.5 ms per handshake, enough for a few hundred
// connections a second to stall the exchange) is asked to use one of these.
constexpr const char* kTlsServerGroups = "X25519:P-256";

// The suites a server takes, in the order it prefers them whatever the
// client's order: for TLS 1.2 ECDHE with AES-GCM or ChaCha20-Poly1305 only
// (no CBC suite, whose padding checks have a history of timing attacks), for
// TLS 1.3 its three usual AEAD suites. AES-128 first: as strong as needed and
// the cheapest where the CPU has AES instructions.
constexpr const char* kTlsServerCiphers12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTlsServerSuites13 = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// A server's context: the certificate chain and the key from PEM files, TLS
// 1.2 and 1.3 with the suites above in the server's order, no session
// resumption in either (no tickets, no session cache), key
// exchange by `groups` (OpenSSL's list form; empty: the system's default).
// Null, with the reason in error, when the files or the groups cannot be used.
std::shared_ptr<SSL_CTX> TlsServerContext(const std::string& certFile, const std::string& keyFile, std::string& error,
                                          const std::string& groups = kTlsServerGroups);
// A client's context that checks the server's certificate against caFile, or
// against the system's store when caFile is empty. Its first key share is
// X25519, whatever the system prefers: the cheapest for both sides.
std::shared_ptr<SSL_CTX> TlsClientContext(const std::string& caFile, std::string& error);

class TTlsChannel {
public:
    // The accepting side when peerName is empty; otherwise the connecting side,
    // which checks that the certificate names peerName (host name or address).
    TTlsChannel(SSL_CTX* context, int fd, const std::string& peerName = "");
    ~TTlsChannel();
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    // False when the channel could not be made (out of memory).
    bool Valid() const { return ssl_ != nullptr; }
    bool Established() const { return established_; }
    // Drives the handshake one step; Done once it is complete.
    TlsStep Handshake();
    // Reads until the buffer is full or TLS wants the socket; the step tells
    // why it stopped (Done: the buffer filled). Closed and Failed stay: every
    // later call returns them again.
    size_t Read(char* buffer, size_t size, TlsStep& step);
    // Writes as much as the socket takes; the step tells why it stopped
    // (Done: everything was written). A write that stopped must be repeated
    // with at least the same bytes (they may have moved in memory).
    size_t Write(const char* bytes, size_t size, TlsStep& step);
    // Received bytes decrypted or buffered inside TLS: they never make the
    // socket readable again, so the caller reads them without waiting.
    bool HasBuffered() const;
    // The last read stopped for want of writability, the last write for want
    // of readability.
    bool ReadWantsWrite() const { return readWantsWrite_; }
    bool WriteWantsRead() const { return writeWantsRead_; }
    // Sends the closing alert once, if the socket takes it at once.
    void Close();
    // Why the channel failed (handshake, certificate, protocol).
    const std::string& Error() const { return error_; }

private:
    TlsStep StepOf(int result);
    // Moves up to size bytes by calls of move(offset, chunk) until TLS wants the socket.
    size_t Transfer(size_t size, TlsStep& step, const std::function<int(size_t, int)>& move);

    SSL* ssl_ = nullptr;
    bool established_ = false;
    bool ended_ = false;
    TlsStep end_ = TlsStep::Done;
    bool readWantsWrite_ = false;
    bool writeWantsRead_ = false;
    std::string error_;
};

} // namespace velto
