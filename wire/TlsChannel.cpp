/*
 * Runs OpenSSL over a caller's socket and turns its results into TlsStep values. A context from
 * one of the two factories is given to a channel, whose SSL object reaches the socket through a
 * small BIO defined here. Handshake is driven to Done first, then Read and Write share the loop in
 * Transfer; StepOf classifies every call that stops and records a final end, which later transfers
 * repeat. OpenSSL's error queue belongs to the thread, not to a channel, so it is cleared before
 * each operation that is judged by it.
 */
#include "wire/TlsChannel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace velto {

namespace {

// The descriptor itself is stored in the BIO's data pointer, so nothing is allocated for it.
int FdOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// EINTR counts as a retry too: an interrupted call is reported as wanting the socket instead of
// ending the channel.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketWrite(BIO* bio, const char* data, int length)
{
    // A retry flag left from an earlier call would make a real error look like a wait, so it is
    // cleared before each send. The flag set below is what SSL_get_error turns into
    // SSL_ERROR_WANT_WRITE.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(FdOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && WouldBlock(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(FdOf(bio), data, static_cast<size_t>(length), 0);
    // A result of 0 means the peer closed its side; it gets no retry flag, so StepOf treats it as
    // an end and not as a wait.
    if (got < 0 && WouldBlock(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

// OpenSSL flushes the BIO during the handshake and takes anything but success as a failure.
// Nothing is buffered here, so a flush has no work to do; other commands get 0, meaning
// unsupported.
long SocketCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* bio)
{
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// The one method of our socket BIO, made once for the process.
const BIO_METHOD* SocketMethod()
{
    // Initialising a local static is thread-safe. A failed allocation leaves null for the life of
    // the process, which the channel's constructor checks for.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velto socket");
        if (m) {
            BIO_meth_set_write(m, SocketWrite);
            BIO_meth_set_read(m, SocketRead);
            BIO_meth_set_ctrl(m, SocketCtrl);
            BIO_meth_set_create(m, SocketCreate);
        }
        return m;
    }();
    return method;
}

// Empties the queue while joining its entries, oldest first, so the reasons don't leak into the
// next message.
std::string ErrorQueueText()
{
    std::string text;
    for (unsigned long e; (e = ERR_get_error()) != 0;) {
        char line[256];
        ERR_error_string_n(e, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

std::shared_ptr<SSL_CTX> NewContext(const SSL_METHOD* method, std::string& error)
{
    ERR_clear_error();
    SSL_CTX* raw = SSL_CTX_new(method);
    if (!raw) {
        error = "no TLS context: " + ErrorQueueText();
        return nullptr;
    }
    // The deleter is SSL_CTX_free, so the early returns in both factories release the context.
    std::shared_ptr<SSL_CTX> context(raw, SSL_CTX_free);
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION);
    SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Partial writes make SSL_write report progress the way send does; the
    // unsent tail may move between two calls; idle connections keep no buffers.
    SSL_CTX_set_mode(raw,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    return context;
}

} // namespace

std::shared_ptr<SSL_CTX> TlsServerContext(const std::string& certFile, const std::string& keyFile, std::string& error,
                                          const std::string& groups)
{
    std::shared_ptr<SSL_CTX> context = NewContext(TLS_server_method(), error);
    if (!context)
        return nullptr;
    SSL_CTX* raw = context.get();
    if (!groups.empty() && SSL_CTX_set1_groups_list(raw, groups.c_str()) != 1) {
        error = "TlsGroups " + groups + " can't be used: " + ErrorQueueText();
        return nullptr;
    }
    if (SSL_CTX_set_cipher_list(raw, kTlsServerCiphers12) != 1 ||
        SSL_CTX_set_ciphersuites(raw, kTlsServerSuites13) != 1) {
        error = "no TLS suites: " + ErrorQueueText();
        return nullptr;
    }
    // Clients keep one connection for hours: resumption would buy little and
    // is one more state to reason about. TLS 1.2 tickets need their own option
    // (the session cache does not cover them), TLS 1.3 tickets their count.
    SSL_CTX_set_options(raw, SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(raw, 0);
    // The certificate goes in before the key, so that the key can be checked against it.
    if (SSL_CTX_use_certificate_chain_file(raw, certFile.c_str()) != 1) {
        error = "TlsCert " + certFile + " can't be used: " + ErrorQueueText();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(raw, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "TlsKey " + keyFile + " can't be used: " + ErrorQueueText();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(raw) != 1) {
        error = "TlsKey " + keyFile + " does not match TlsCert " + certFile;
        ERR_clear_error();
        return nullptr;
    }
    return context;
}

std::shared_ptr<SSL_CTX> TlsClientContext(const std::string& caFile, std::string& error)
{
    std::shared_ptr<SSL_CTX> context = NewContext(TLS_client_method(), error);
    if (!context)
        return nullptr;
    SSL_CTX* raw = context.get();
    const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(raw)
                                      : SSL_CTX_load_verify_locations(raw, caFile.c_str(), nullptr);
    if (loaded != 1) {
        error = (caFile.empty() ? std::string("the system's certificates") : "CA file " + caFile) +
                " can't be read: " + ErrorQueueText();
        return nullptr;
    }
    // With this mode a client handshake fails when the chain can't be verified. The peer's name is
    // not part of the context: each channel sets its own in the constructor.
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    // The system's list may put a slow curve first; the others stay offered
    // for a server that takes nothing else.
    if (SSL_CTX_set1_groups_list(raw, "X25519:P-256:P-384:P-521") != 1) {
        error = "no TLS key exchange: " + ErrorQueueText();
        return nullptr;
    }
    return context;
}

// ssl_ is assigned last, so every failure leaves it null: Valid is then false, Error holds the
// reason, and the other methods return early. The descriptor is only borrowed.
TTlsChannel::TTlsChannel(SSL_CTX* context, int fd, const std::string& peerName)
{
    ERR_clear_error();
    const BIO_METHOD* method = SocketMethod();
    SSL* ssl = method && context ? SSL_new(context) : nullptr;
    BIO* bio = ssl ? BIO_new(method) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        error_ = "no TLS channel: " + ErrorQueueText();
        return;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // The SSL takes over the BIO for both directions. From here SSL_free releases both, and the
    // BIO must not be freed separately.
    SSL_set_bio(ssl, bio, bio);
    if (peerName.empty()) {
        SSL_set_accept_state(ssl);
    } else {
        // An address is checked against the certificate's addresses, a name
        // against its names (and sent as the server name).
        in_addr v4{};
        in6_addr v6{};
        bool named;
        // The parsed addresses are not used; parsing only decides whether peerName is an address
        // or a host name.
        if (inet_pton(AF_INET, peerName.c_str(), &v4) == 1 || inet_pton(AF_INET6, peerName.c_str(), &v6) == 1) {
            named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peerName.c_str()) == 1;
        } else {
            named = SSL_set1_host(ssl, peerName.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, peerName.c_str()) == 1;
        }
        if (!named) {
            SSL_free(ssl);
            error_ = "peer name " + peerName + " can't be checked";
            return;
        }
        SSL_set_connect_state(ssl);
    }
    ssl_ = ssl;
}

// Frees the SSL and its BIO but leaves the socket open, as the BIO method has no destroy callback.
// It sends no closing alert; that takes a call to Close.
TTlsChannel::~TTlsChannel() { SSL_free(ssl_); }

// Must directly follow the SSL call that gave result: SSL_get_error looks at that call's state and
// the thread's error queue, and errno is saved before anything can change it. The two Want steps
// leave the channel usable; everything else sets ended_ for good.
TlsStep TTlsChannel::StepOf(int result)
{
    const int socketError = errno;
    const int kind = SSL_get_error(ssl_, result);
    if (kind == SSL_ERROR_WANT_READ)
        return TlsStep::WantRead;
    if (kind == SSL_ERROR_WANT_WRITE)
        return TlsStep::WantWrite;
    ended_ = true;
    if (kind == SSL_ERROR_ZERO_RETURN) {
        end_ = TlsStep::Closed;
        return end_;
    }
    end_ = TlsStep::Failed;
    std::string text = ErrorQueueText();
    // On a client whose handshake failed, the verification result says more than the queue's
    // general text, so it replaces it. The queue has been emptied by then all the same.
    if (!established_ && SSL_is_server(ssl_) == 0 && SSL_get_verify_result(ssl_) != X509_V_OK)
        text = std::string("certificate refused: ") + X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
    if (text.empty())
        text = kind == SSL_ERROR_SYSCALL && result < 0 ? "socket error " + std::to_string(socketError)
                                                       : "connection closed without TLS close";
    error_ = text;
    return end_;
}

TlsStep TTlsChannel::Handshake()
{
    if (!ssl_)
        return TlsStep::Failed;
    // Tested before ended_, so a channel that was established and then ended still answers Done
    // here; its end shows in Read and Write.
    if (established_)
        return TlsStep::Done;
    if (ended_)
        return end_;
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) {
        established_ = true;
        return TlsStep::Done;
    }
    return StepOf(result);
}

// The returned count matters whatever the step is, because bytes moved before a stop are not
// reported again. With records of 16384 bytes, writing 40000 moves 16384, 16384 and 7232; if the
// socket fills after the first, the result is 16384 with WantWrite, and the caller goes on from
// that offset.
size_t TTlsChannel::Transfer(size_t size, TlsStep& step, const std::function<int(size_t, int)>& move)
{
    if (!ssl_ || ended_) {
        step = ssl_ ? end_ : TlsStep::Failed;
        return 0;
    }
    size_t total = 0;
    step = TlsStep::Done;
    while (total < size) {
        ERR_clear_error();
        // OpenSSL takes the length as an int, so larger sizes go in several chunks.
        const int moved = move(total, static_cast<int>(std::min<size_t>(size - total, INT_MAX)));
        if (moved <= 0) {
            step = StepOf(moved);
            break;
        }
        total += static_cast<size_t>(moved);
    }
    return total;
}

size_t TTlsChannel::Read(char* buffer, size_t size, TlsStep& step)
{
    const size_t got = Transfer(size, step, [&](size_t at, int chunk) { return SSL_read(ssl_, buffer + at, chunk); });
    // Set anew by every Read, so it describes only the latest one; Write does the same with
    // writeWantsRead_.
    readWantsWrite_ = step == TlsStep::WantWrite;
    return got;
}

size_t TTlsChannel::Write(const char* bytes, size_t size, TlsStep& step)
{
    const size_t put = Transfer(size, step, [&](size_t at, int chunk) { return SSL_write(ssl_, bytes + at, chunk); });
    writeWantsRead_ = step == TlsStep::WantRead;
    return put;
}

// If a record of 16384 bytes is read into a 4096-byte buffer, Read returns Done and 12288 bytes
// wait here. False once the channel has ended, since Read would then return nothing.
bool TTlsChannel::HasBuffered() const { return ssl_ && !ended_ && SSL_pending(ssl_) > 0; }

void TTlsChannel::Close()
{
    // OpenSSL forbids SSL_shutdown after a fatal error, and before the handshake is complete it
    // would fail.
    if (!ssl_ || !established_ || ended_)
        return;
    ended_ = true;
    end_ = TlsStep::Closed;
    ERR_clear_error();
    // One attempt whose result is ignored: it doesn't wait for the peer's own alert. Errors it
    // leaves are dropped so that they don't show up in another channel's text.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

} // namespace velto
