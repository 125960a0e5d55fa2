// Handles of the C interface: connecting, waiting without holding the handle
// for long, matching replies to their callers, and the message queue.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <openssl/ssl.h>

#include "Handle.h"
#include "wire/TlsChannel.h"

namespace veltoc {

namespace {

using Clock = std::chrono::steady_clock;
using Match = std::function<bool(const Json::Value&)>;

// A waiting call gives the lock up this often, so that other threads' calls
// on the same handle go ahead while it waits.
constexpr int kSliceMs = 10;

// A deadline already past gives 0, and 0.2 ms left gives 1, so Await sees 0 only once the time is
// really up.
int MsLeft(Clock::time_point deadline)
{
    // Rounded up, so that a wait never ends before its time.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The handle's lock, counted while awaited so that a waiting call lets others in.
class Lock {
public:
    // Counted up before blocking and down once the lock is held, so queued tells Await whether
    // other threads stand at the lock. The mutex is not recursive: a thread holding a Lock must
    // not make another for the same handle.
    explicit Lock(velto_client* c) : c_(c)
    {
        ++c_->queued;
        c_->lock.lock();
        --c_->queued;
    }
    ~Lock() { c_->lock.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    velto_client* c_;
};

bool IsReplyTo(const Json::Value& m, Json::LargestInt id)
{
    const Json::Value* got = Member(m, "CommandId");
    return got && got->isIntegral() && got->asLargestInt() == id && Member(m, "reason");
}

// IntKey gives 0 for a missing CommandId as well as for a real 0, so either makes a push. The
// object test is needed because Member and IntKey treat a non-object as if the keys were missing.
bool IsPush(const Json::Value& m) { return m.isObject() && IntKey(m, "CommandId") == 0 && !Member(m, "RndStr"); }

// The first message that match accepts, within the time.
int Await(velto_client* c, const Match& match, int timeoutMs, Json::Value& out)
{
    // Fixed once, so time spent queueing for the lock counts as well: 25 ms is waited for in
    // slices of at most 10, 10 and 5.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            Lock lock(c);
            const int left = MsLeft(deadline);
            if (!c->conn)
                return Fail(VELTO_E_CLOSED, "not connected");
            // A match is looked for before the checks on the connection and the time, so a timeout
            // of 0 still gets one look, and a match found wins over a closed connection.
            if (auto m = c->conn->WaitFor(match, std::min(left, kSliceMs))) {
                out = std::move(*m);
                return VELTO_OK;
            }
            if (!c->conn->IsOpen()) {
                const std::string& why = c->conn->LastError();
                return Fail(VELTO_E_CLOSED, why.empty() ? "the server closed the connection" : "closed: " + why);
            }
            if (left == 0)
                return Fail(VELTO_E_TIMEOUT, "nothing awaited arrived in time");
        }
        // Bounded: a thread queued for the lock takes it before this one again.
        for (int i = 0; i < 1000 && c->queued.load() > 0; ++i)
            std::this_thread::yield();
    }
}

// Keeps a CommandId in the awaited set while its caller waits.
class Awaiting {
public:
    // The caller must hold the lock here, whereas the destructor takes it itself and so must run
    // after that lock is released. The multiset lets two callers wait for one id; erasing by
    // iterator takes out just this caller's entry.
    Awaiting(velto_client* c, Json::LargestInt id) : c_(c), it_(c->awaited.insert(id)) {}
    ~Awaiting()
    {
        Lock lock(c_);
        c_->awaited.erase(it_);
    }
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;

private:
    velto_client* c_;
    std::multiset<Json::LargestInt>::iterator it_;
};

int Hand(Json::Value m, velto_message** out)
{
    *out = NewMessage(std::move(m));
    return VELTO_OK;
}

int Connect(velto_client* c, const char* host, int port, int timeoutMs,
            const std::function<bool(velto::TVeltoClient&)>& tls)
{
    if (!c || !host || port <= 0 || port > 65535 || timeoutMs < 0)
        return Fail(VELTO_E_INVALID, "NULL handle or host, port outside 1..65535, or negative timeout");
    Lock lock(c);
    // The old connection goes first, so a failed attempt leaves the handle unconnected. The lock
    // stays held until the attempt ends, and other calls on the handle wait for it.
    c->conn.reset();
    auto conn = std::make_unique<velto::TVeltoClient>();
    // The callback has already stored its error text through Fail, so the code alone is returned.
    if (tls && !tls(*conn))
        return VELTO_E_TLS;
    if (!conn->Connect(host, port, timeoutMs)) {
        const std::string& why = conn->LastError();
        // rfind at position 0 is a prefix test. Over TLS, a text starting with "cannot" or "no
        // greeting" still gives VELTO_E_CONNECT; other texts give VELTO_E_TLS.
        const bool tcp = why.rfind("cannot", 0) == 0 || why.rfind("no greeting", 0) == 0;
        return Fail(tls && !tcp ? VELTO_E_TLS : VELTO_E_CONNECT, why);
    }
    c->conn = std::move(conn);
    return VELTO_OK;
}

} // namespace

int Call(velto_client* c, Json::Value request, int timeoutMs, velto_message** reply, bool directories)
{
    if (reply)
        *reply = nullptr;
    if (!c || timeoutMs < 0)
        return Fail(VELTO_E_INVALID, "NULL handle or negative timeout");
    // Declared outside the block so that it outlives the Lock inside: its destructor locks again,
    // which would deadlock if that Lock were still held when Send fails.
    std::optional<Awaiting> awaiting;
    Json::LargestInt id = 0;
    {
        Lock lock(c);
        if (!c->conn || !c->conn->IsOpen())
            return Fail(VELTO_E_CLOSED, "not connected");
        if (!request.isMember("CommandId"))
            request["CommandId"] = c->conn->NextCommandId();
        id = request["CommandId"].asLargestInt();
        // Entered before the lock is released, so velto_next_message on another thread cannot take
        // the reply before Await looks for it.
        awaiting.emplace(c, id);
        if (!c->conn->Send(request))
            return Fail(VELTO_E_CLOSED, "cannot send: the connection is closed");
    }
    Json::Value got;
    const int rc = Await(
        c,
        [id, directories](const Json::Value& m) {
            // A fresh connection's command 2 is answered by a login reply first:
            // a refused one is the answer, an accepted one is followed by the directories.
            return IsReplyTo(m, id) &&
                   (!directories || IntKey(m, "reason") == VELTO_REASON_DIRECTORIES || IntKey(m, "OperationStatus"));
        },
        timeoutMs, got);
    if (rc != VELTO_OK)
        return rc;
    // A reply without an integer OperationStatus reads as -1 and so counts as refused.
    const long long status = IntKey(got, "OperationStatus", -1);
    std::string why;
    if (status != 0) {
        const Json::Value* text = Member(got, "ErrorString");
        why = text && text->isString() ? text->asString() : "the server refused";
    }
    // A refused reply is handed out too, so the caller must free it even when the result is
    // VELTO_E_REFUSED.
    if (reply)
        *reply = NewMessage(std::move(got));
    return status == 0 ? VELTO_OK : Fail(VELTO_E_REFUSED, why);
}

int SendOnly(velto_client* c, const Json::Value& request)
{
    if (!c)
        return Fail(VELTO_E_INVALID, "NULL handle");
    Lock lock(c);
    if (!c->conn || !c->conn->IsOpen())
        return Fail(VELTO_E_CLOSED, "not connected");
    Json::Value m = request;
    // Overwrites a CommandId already in the request. The new one is not put in awaited, so an
    // answer bearing it is left for velto_next_message.
    m["CommandId"] = c->conn->NextCommandId();
    return c->conn->Send(m) ? VELTO_OK : Fail(VELTO_E_CLOSED, "cannot send: the connection is closed");
}

std::string Challenge(velto_client* c)
{
    Lock lock(c);
    return c->conn ? c->conn->Challenge() : std::string();
}

} // namespace veltoc

using veltoc::Fail;
using veltoc::Guard;

extern "C" {

velto_client* velto_client_new(void)
{
    try {
        return new velto_client();
    } catch (...) {
        Fail(VELTO_E_NOMEM, "out of memory");
        return nullptr;
    }
}

// Takes no lock, so every other call on the handle must have returned first. NULL is allowed.
void velto_client_free(velto_client* c) { delete c; }

int velto_connect(velto_client* c, const char* host, int port, int timeout_ms)
{
    return Guard([&] { return veltoc::Connect(c, host, port, timeout_ms, nullptr); });
}

int velto_connect_tls(velto_client* c, const char* host, int port, const char* ca_file, int verify, int timeout_ms)
{
    return Guard([&] {
        return veltoc::Connect(c, host, port, timeout_ms, [&](velto::TVeltoClient& conn) {
            // ca_file counts only with verify on. Otherwise the context is made here, so that
            // SSL_VERIFY_NONE can be set before the connection takes it over.
            if (verify) {
                conn.UseTls(ca_file ? ca_file : "");
                return true;
            }
            std::string error;
            auto context = velto::TlsClientContext("", error);
            if (!context) {
                Fail(VELTO_E_TLS, "no TLS context: " + error);
                return false;
            }
            SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
            conn.UseTls(std::move(context));
            return true;
        });
    });
}

void velto_close(velto_client* c)
{
    if (!c)
        return;
    try {
        veltoc::Lock lock(c);
        // The handle stays usable for a new connect. A call waiting in Await finds conn empty in
        // its next round and ends with VELTO_E_CLOSED.
        c->conn.reset();
    } catch (...) {
    }
}

int velto_is_open(velto_client* c)
{
    return c && Guard([c] {
                    veltoc::Lock lock(c);
                    return c->conn && c->conn->IsOpen() ? 1 : 0;
                }) == 1;
}

int velto_next_message(velto_client* c, int timeout_ms, velto_message** message)
{
    return Guard([&] {
        if (!c || !message || timeout_ms < 0)
            return Fail(VELTO_E_INVALID, "NULL handle or result, or negative timeout");
        *message = nullptr;
        Json::Value m;
        // Runs under the handle's lock, as awaited may change only there.
        auto notAwaited = [c](const Json::Value& got) {
            const Json::Value* id = veltoc::Member(got, "CommandId");
            // While a Call waits for id 7, a message with CommandId 7 is passed over here; once
            // that Call has given up, a late reply 7 can be taken. Messages with id 0 or no
            // integer id are free to take.
            return !(id && id->isIntegral() && id->asLargestInt() != 0 && c->awaited.count(id->asLargestInt()));
        };
        const int rc = veltoc::Await(c, notAwaited, timeout_ms, m);
        return rc == VELTO_OK ? veltoc::Hand(std::move(m), message) : rc;
    });
}

int velto_next_push(velto_client* c, int timeout_ms, int reason, int32_t order_id, velto_message** message)
{
    return Guard([&] {
        if (!c || !message || timeout_ms < 0)
            return Fail(VELTO_E_INVALID, "NULL handle or result, or negative timeout");
        *message = nullptr;
        Json::Value m;
        // A push without OrderId reads as VELTO_ANY, which differs from any specific order_id, so
        // it matches only when the caller does not filter by order.
        auto wanted = [reason, order_id](const Json::Value& got) {
            return veltoc::IsPush(got) &&
                   (reason == VELTO_ANY || veltoc::IntKey(got, "reason", VELTO_REASON_NONE) == reason) &&
                   (order_id == VELTO_ANY || veltoc::IntKey(got, "OrderId", VELTO_ANY) == order_id);
        };
        const int rc = veltoc::Await(c, wanted, timeout_ms, m);
        return rc == VELTO_OK ? veltoc::Hand(std::move(m), message) : rc;
    });
}

} // extern "C"
