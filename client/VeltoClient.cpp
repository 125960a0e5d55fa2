/*
 * Turns a TCP connection, plain or TLS, into blocking exchanges of JSON messages, with one wrapper
 * per server command. Connect must come first: it opens the socket, runs the TLS handshake if
 * enabled, and stores the challenge that Login needs for its digest. Incoming bytes pass through
 * three stores: ReadMore gathers them in inbox_ and cuts complete messages into lines_, and
 * WaitFor parses those, returning the one that matches and moving the rest to kept_. Most command
 * wrappers build a message and hand it to Call, which pairs the request with its reply by
 * CommandId. Everything works on the shared fd_, where -1 means not connected.
 */
#include "VeltoClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wire/Command.h"
#include "wire/Framing.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"
#include "wire/MessageEnd.h"
#include "wire/Reason.h"
#include "wire/TlsChannel.h"

namespace velto {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits that share one deadline call this before each step, so a later step gets only what the
// earlier ones left: with 5000 ms in total and 1200 ms spent connecting, the TLS handshake gets at
// most 3800.
int MsLeft(SteadyClock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // The clamp matters because poll() takes a negative timeout as "wait forever". A remainder
    // under one millisecond also truncates to 0, which the wait loops treat as time-out.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Integers compare by value whatever their JSON type (signed or unsigned).
bool SameId(const Json::Value& message, const Json::Value& id)
{
    // The message must be an object (or null), since indexing a JSON string or number by key is an
    // error in JsonCpp; the callers test isObject() first. A missing CommandId reads as null,
    // which is not integral, so it matches no id.
    const Json::Value& got = message["CommandId"];
    return got.isIntegral() && id.isIntegral() && got.asLargestInt() == id.asLargestInt();
}

Json::Value CommandMessage(Command command)
{
    Json::Value m(Json::objectValue);
    m["CommandCode"] = Code(command);
    return m;
}

} // namespace

Json::Value OrderRequest::ToJson() const
{
    // No CommandId is set here; Call adds one when the order is published.
    Json::Value m = CommandMessage(Command::PublishOrder);
    m["CityIdFrom"] = CityIdFrom;
    m["StreetFrom"] = StreetFrom;
    m["AdditionalFrom"] = AdditionalFrom;
    m["CityIdTo"] = CityIdTo;
    m["StreetTo"] = StreetTo;
    m["AdditionalTo"] = AdditionalTo;
    m["CarrierType"] = CarrierType;
    m["Price"] = Price;
    m["UniKey"] = UniKey;
    m["ClientPhone"] = ClientPhone;
    m["StatusId"] = StatusId;
    m["PreliminaryTime"] = PreliminaryTime;
    m["Time0Km1Fixed2"] = Time0Km1Fixed2;
    m["Comment"] = Comment;
    if (LatitudeFrom)
        m["LatitudeFrom"] = *LatitudeFrom;
    if (LongitudeFrom)
        m["LongitudeFrom"] = *LongitudeFrom;
    if (LatitudeTo)
        m["LatitudeTo"] = *LatitudeTo;
    if (LongitudeTo)
        m["LongitudeTo"] = *LongitudeTo;
    if (TimeToLiveSec)
        m["TimeToLiveSec"] = *TimeToLiveSec;
    return m;
}

TVeltoClient::TVeltoClient() = default;

TVeltoClient::~TVeltoClient() { Close(); }

void TVeltoClient::UseTls(const std::string& caFile)
{
    tls_ = true;
    caFile_ = caFile;
    // Dropping the old context makes the next handshake build one from the new caFile. Once built,
    // it is reused by later connections, as Close() leaves it in place.
    tlsContext_.reset();
}

void TVeltoClient::UseTls(std::shared_ptr<SSL_CTX> context)
{
    tls_ = true;
    caFile_.clear();
    // If the pointer is null, Handshake builds a context itself, with the empty caFile_ set above.
    tlsContext_ = std::move(context);
}

// Ends the connection and discards all its unread data, including messages already kept. error_ is
// left alone, so failure paths can set it and then call this; the TLS settings, the trace and the
// CommandId counter survive for the next Connect.
void TVeltoClient::Close()
{
    // The TLS channel works over fd_, so it is shut down and released while the descriptor is
    // still open.
    if (channel_)
        channel_->Close();
    channel_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    challenge_.clear();
    inbox_.clear();
    lines_.clear();
    kept_.clear();
}

bool TVeltoClient::Connect(const std::string& host, int port, int timeoutMs)
{
    Close();
    error_.clear();
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        error_ = "cannot resolve " + host;
        return false;
    }
    // Non-blocking mode lets connect() and all later reads and writes return at once, so that
    // poll() with a timeout does the waiting.
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        return false;
    }
    int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on and its
    // result is collected below. Until fd_ is set, the descriptor belongs to this function, and
    // each failure path closes it.
    if (rc != 0 && errno != EINPROGRESS) {
        error_ = std::string("cannot connect: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // A socket becomes writable when the connect ends, whether it succeeded or failed, so
        // SO_ERROR has to be read to tell the two apart. On a time-out err stays 0 and the message
        // carries no system text.
        if (::poll(&p, 1, MsLeft(deadline)) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            error_ = "cannot connect" + (err != 0 ? ": " + std::string(std::strerror(err)) : std::string());
            ::close(fd);
            return false;
        }
    }
    int one = 1;
    // Commands are small, and without this option the kernel could hold one back while earlier
    // data is unacknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Has to be set before the next steps, since Handshake, WaitFor and Close all use the member.
    fd_ = fd;
    if (tls_ && !Handshake(host, MsLeft(deadline)))
        return false;
    // Lines that are not JSON arrive here as strings, so isObject() must come before isMember().
    // Messages that precede the greeting are not lost: they go to kept_.
    auto greeting = WaitFor([](const Json::Value& m) { return m.isObject() && m.isMember("RndStr"); },
                            MsLeft(deadline));
    if (!greeting) {
        // Reading may already have recorded a more exact cause, such as a TLS failure or an
        // oversized message, which this general text must not replace.
        if (error_.empty())
            error_ = "no greeting from the server";
        Close();
        return false;
    }
    challenge_ = (*greeting)["RndStr"].asString();
    return true;
}

bool TVeltoClient::Handshake(const std::string& host, int timeoutMs)
{
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    if (!tlsContext_) {
        tlsContext_ = TlsClientContext(caFile_, error_);
        if (!tlsContext_) {
            Close();
            return false;
        }
    }
    channel_ = std::make_unique<TTlsChannel>(tlsContext_.get(), fd_, host);
    for (;;) {
        // Each call advances the handshake as far as the available data allows, then names the
        // direction it is blocked on. The loop waits for that direction and calls again, with all
        // rounds sharing one deadline.
        const TlsStep step = channel_->Handshake();
        if (step == TlsStep::Done)
            return true;
        if (step != TlsStep::WantRead && step != TlsStep::WantWrite) {
            error_ = "TLS handshake failed: " + channel_->Error();
            Close();
            return false;
        }
        if (!WaitReady(step == TlsStep::WantWrite, MsLeft(deadline))) {
            error_ = "TLS handshake timed out";
            Close();
            return false;
        }
    }
}

bool TVeltoClient::WaitReady(bool write, int timeoutMs)
{
    pollfd p{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // poll() also returns 1 when the socket has an error or was hung up, so true means "try the
    // operation now", and that operation then reports the failure.
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Loops until all bytes are accepted, as a single write may take only part of them. The 5000 ms
// limit applies to each wait for the socket, not to the whole send. A false result can come after
// some bytes have gone out, and it does not close the connection.
bool TVeltoClient::SendRaw(std::string_view bytes)
{
    while (channel_ && fd_ >= 0 && !bytes.empty()) {
        TlsStep step = TlsStep::Done;
        bytes.remove_prefix(channel_->Write(bytes.data(), bytes.size(), step));
        if (step == TlsStep::Done)
            continue;
        // TLS may need to read before it can go on writing, so the wait follows the direction the
        // channel asks for rather than assuming writability.
        if ((step != TlsStep::WantRead && step != TlsStep::WantWrite) || !WaitReady(step == TlsStep::WantWrite, 5000))
            return false;
    }
    while (!channel_ && fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) != 1)
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return fd_ >= 0;
}

bool TVeltoClient::SendText(std::string_view json)
{
    std::string frame(json);
    frame.append(2, kMessageEnd);
    // The trace runs before the write, so it also shows messages whose sending then fails.
    if (trace_)
        trace_(true, json);
    return SendRaw(frame);
}

bool TVeltoClient::Send(const Json::Value& message) { return SendText(WriteJson(message)); }

// Does one wait and one read. True does not promise a complete message, only that the caller may
// try again; false with fd_ still open means the wait ended without data, and false with fd_ at -1
// means the connection is gone.
bool TVeltoClient::ReadMore(int timeoutMs)
{
    if (fd_ < 0)
        return false;
    char buf[65536];
    ssize_t n = 0;
    if (channel_) {
        // Bytes TLS holds already never make the socket readable.
        if (!channel_->HasBuffered() && !WaitReady(channel_->ReadWantsWrite(), timeoutMs))
            return false;
        TlsStep step = TlsStep::Done;
        n = static_cast<ssize_t>(channel_->Read(buf, sizeof buf, step));
        // TLS consumed bytes but has no application data yet, for example only part of a record.
        // This is not the end of the stream, although n is 0.
        if (n == 0 && (step == TlsStep::WantRead || step == TlsStep::WantWrite))
            return true;
        if (n == 0 && step == TlsStep::Failed)
            error_ = channel_->Error();
    } else {
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, timeoutMs);
        if (rc <= 0)
            return false;
        n = ::recv(fd_, buf, sizeof buf, 0);
    }
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        // Only the connection is dropped, not through Close(), so messages received before the end
        // stay in lines_ and kept_ and can still be handed out.
        channel_.reset();
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    inbox_.append(buf, static_cast<size_t>(n));
    TakeMessages(inbox_, [this](std::string_view line) {
        lines_.emplace_back(line);
        if (trace_)
            trace_(false, lines_.back());
    });
    // Checked after the complete messages are cut out, so the cap applies to the unfinished
    // remainder and not to a burst of many short messages. Those already cut stay readable even
    // though the connection is closed.
    if (UnfinishedOverCap(inbox_, kClientReceiveBytes)) {
        error_ = "a message longer than " + std::to_string(kClientReceiveBytes) + " bytes";
        channel_.reset();
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

std::optional<Json::Value> TVeltoClient::TakeLine()
{
    if (lines_.empty())
        return std::nullopt;
    Json::Value m;
    // Text that fails to parse is wrapped as a JSON string, so it still reaches the caller in its
    // place in the order.
    if (!ParseJson(lines_.front(), m))
        m = Json::Value(lines_.front());
    lines_.pop_front();
    return m;
}

std::optional<std::string> TVeltoClient::ReceiveRaw(int timeoutMs)
{
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (lines_.empty()) {
        // A false from ReadMore alone does not end the wait: a signal can interrupt poll() early,
        // so the loop stops only when the connection is gone or the time is used up.
        if (!ReadMore(MsLeft(deadline)) && (fd_ < 0 || MsLeft(deadline) == 0))
            break;
    }
    if (lines_.empty())
        return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::optional<Json::Value> TVeltoClient::Receive(int timeoutMs)
{
    return WaitFor([](const Json::Value&) { return true; }, timeoutMs);
}

std::optional<Json::Value> TVeltoClient::WaitFor(const std::function<bool(const Json::Value&)>& match, int timeoutMs)
{
    // Kept messages arrived before anything in lines_, so searching them first preserves arrival
    // order.
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (match(*it)) {
            Json::Value m = std::move(*it);
            kept_.erase(it);
            return m;
        }
    }
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already received are used up before the socket is touched. With A, B and C in
        // lines_ and a match on B, A moves to kept_, B is returned and C stays unparsed; two
        // Receive() calls then give A and C.
        while (auto m = TakeLine()) {
            if (match(*m))
                return m;
            kept_.push_back(std::move(*m));
        }
        int left = MsLeft(deadline);
        // The lines_ check covers a read that delivered complete messages and then closed the
        // connection for an oversized remainder: the loop runs once more to examine them.
        if (!ReadMore(left) && (fd_ < 0 || MsLeft(deadline) == 0) && lines_.empty())
            return std::nullopt;
    }
}

bool TVeltoClient::WaitClosed(int timeoutMs)
{
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0) {
        int left = MsLeft(deadline);
        if (!ReadMore(left) && fd_ >= 0 && MsLeft(deadline) == 0)
            break;
    }
    // Moving the lines to the back of kept_ keeps their order and makes Pending() count them.
    while (auto m = TakeLine())
        kept_.push_back(std::move(*m));
    return fd_ < 0;
}

std::optional<Json::Value> TVeltoClient::Call(Json::Value command, int timeoutMs)
{
    if (!command.isMember("CommandId"))
        command["CommandId"] = NextCommandId();
    const Json::Value id = command["CommandId"];
    if (!Send(command))
        return std::nullopt;
    // If a call with id 4 times out and its reply comes late, that reply ends up in kept_; the
    // next call uses id 5 and passes over it. A caller that supplies its own CommandId must
    // therefore not repeat one whose reply may still be queued.
    return WaitFor([&id](const Json::Value& m) { return m.isObject() && m.isMember("reason") && SameId(m, id); },
                   timeoutMs);
}

int TVeltoClient::Login(const std::string& login, const std::string& password, int timeoutMs)
{
    Json::Value m = CommandMessage(Command::Autentif);
    m["Login"] = login;
    // The digest mixes in this connection's challenge, so Connect must have succeeded first.
    m["PassHash"] = LoginDigest(challenge_, password);
    auto reply = Call(m, timeoutMs);
    if (!reply)
        return -1;
    // -8: the client's sessions are all taken; anything else is -7.
    if (const int status = (*reply)["OperationStatus"].asInt(); status != 0)
        return status == -8 ? -8 : -7;
    return (*reply)["Num"].asInt();
}

std::optional<Json::Value> TVeltoClient::Directories(int timeoutMs)
{
    Json::Value m = CommandMessage(Command::GetDirectories);
    // Call is not used here because it would return the first reply with this id, which may be
    // just the login reply. A successful login reply fails the test below and goes to kept_, where
    // Receive() will find it.
    m["CommandId"] = NextCommandId();
    const Json::Value id = m["CommandId"];
    if (!Send(m))
        return std::nullopt;
    // A connection that is not logged in first gets a login reply; a failed
    // one is the answer, a successful one is followed by the directories.
    return WaitFor(
        [&id](const Json::Value& r) {
            if (!r.isObject() || !SameId(r, id))
                return false;
            return r["reason"].asInt() == kReasonDirectories || r["OperationStatus"].asInt() != 0;
        },
        timeoutMs);
}

std::optional<Json::Value> TVeltoClient::Publish(const OrderRequest& order, int timeoutMs)
{
    // Call takes its command by value and adds the CommandId to that copy, so the order itself is
    // unchanged and can be published again under a new id.
    return Call(order.ToJson(), timeoutMs);
}

namespace {
Json::Value OrderCommand(Command command, int orderId)
{
    Json::Value m = CommandMessage(command);
    m["OrderId"] = orderId;
    return m;
}
} // namespace

std::optional<Json::Value> TVeltoClient::Accept(int orderId, int timeoutMs)
{
    return Call(OrderCommand(Command::AcceptOrder, orderId), timeoutMs);
}

std::optional<Json::Value> TVeltoClient::ChangePriceStatus(int orderId, double price, int statusId, int timeoutMs)
{
    Json::Value m = OrderCommand(Command::ChangePriceStatus, orderId);
    m["Price"] = price;
    m["StatusId"] = statusId;
    return Call(m, timeoutMs);
}

std::optional<Json::Value> TVeltoClient::Statement(int timeoutMs)
{
    return Call(CommandMessage(Command::GetStatement), timeoutMs);
}

std::optional<Json::Value> TVeltoClient::Recall(int orderId, int timeoutMs)
{
    return Call(OrderCommand(Command::ReturnOrder, orderId), timeoutMs);
}

std::optional<Json::Value> TVeltoClient::GiveBack(int orderId, int timeoutMs)
{
    return Call(OrderCommand(Command::ForceReturnOrder, orderId), timeoutMs);
}

std::optional<Json::Value> TVeltoClient::CarInfo(int orderId, const std::string& description,
                                                 const std::string& govNumber, int callNumber,
                                                 std::optional<int> toCarMin, int timeoutMs)
{
    Json::Value m = OrderCommand(Command::AddCarDescription, orderId);
    m["FullDescription"] = description;
    m["GovNumber"] = govNumber;
    m["CallNumber"] = callNumber;
    // An unset value leaves the key out altogether instead of sending a null or a zero.
    if (toCarMin)
        m["ToCarMin"] = *toCarMin;
    return Call(m, timeoutMs);
}

std::optional<Json::Value> TVeltoClient::Tariff(int publisher, int acceptor, int cityId, int timeoutMs)
{
    Json::Value m = CommandMessage(Command::GetTariffByPubisherAndAcceptor);
    m["Publisher"] = publisher;
    m["Acceptor"] = acceptor;
    m["CityId"] = cityId;
    return Call(m, timeoutMs);
}

std::optional<Json::Value> TVeltoClient::NotifyMode(int mode, uint32_t beginTime, uint32_t endTime, int timeoutMs)
{
    Json::Value m = CommandMessage(Command::SetOrderNotifyMode);
    m["Mode"] = mode;
    m["BeginTime"] = beginTime;
    m["EndTime"] = endTime;
    return Call(m, timeoutMs);
}

std::optional<Json::Value> TVeltoClient::OrderInfo(int orderId, int timeoutMs)
{
    return Call(OrderCommand(Command::GetOrderFullInfo, orderId), timeoutMs);
}

std::optional<Json::Value> TVeltoClient::OrderShortInfo(int orderId, int timeoutMs)
{
    return Call(OrderCommand(Command::GetOrderShortInfo, orderId), timeoutMs);
}

std::optional<Json::Value> TVeltoClient::Say(int clientId, const std::string& text, int timeoutMs)
{
    Json::Value m = CommandMessage(Command::SendTextMessage);
    m["ClientId"] = clientId;
    m["MessageText"] = text;
    return Call(m, timeoutMs);
}

std::optional<Json::Value> TVeltoClient::Refuse(int orderId, int timeoutMs)
{
    return Call(OrderCommand(Command::RefuseOrder, orderId), timeoutMs);
}

bool TVeltoClient::SayTyped(int clientId, int orderId, int msgType, const std::string& text)
{
    Json::Value m = CommandMessage(Command::SendTextTypedMessage);
    m["CommandId"] = NextCommandId();
    m["ClientId"] = clientId;
    m["OrderId"] = orderId;
    m["MsgType"] = msgType;
    m["MessageText"] = text;
    // True means only that the socket accepted the whole message; nothing waits for the server to
    // act on it.
    return Send(m);
}

} // namespace velto
