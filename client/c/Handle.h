// What the C interface's handles hold, and the guard every entry goes
// through so that no C++ exception reaches a C caller.
#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include <json/value.h>

#include "VeltoClient.h"
#include "velto_client.h"

struct velto_message {
    Json::Value value;
    std::string json;
    std::deque<std::string> members; // texts handed out by velto_message_get_json
};

struct velto_client {
    std::mutex lock;
    std::atomic<int> queued{0};                // threads waiting for the lock
    std::unique_ptr<velto::TVeltoClient> conn; // a fresh one per connect
    std::multiset<Json::LargestInt> awaited;   // CommandIds whose callers wait
};

namespace veltoc {

// Keeps the text for velto_last_error (this thread) and returns result.
int Fail(int result, const char* text) noexcept;
int Fail(int result, const std::string& text) noexcept;

// Runs body, turning anything it throws into a result.
template <class Body> int Guard(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Fail(VELTO_E_NOMEM, "out of memory");
    } catch (const std::exception& e) {
        return Fail(VELTO_E_INTERNAL, e.what());
    } catch (...) {
        return Fail(VELTO_E_INTERNAL, "unknown fault");
    }
}

// A message for the caller (it frees it).
velto_message* NewMessage(Json::Value value);

// A key of a message object, null when the message is no object or lacks it.
const Json::Value* Member(const Json::Value& message, const char* key);
// An integer key, fallback when it is absent or no integer.
long long IntKey(const Json::Value& message, const char* key, long long fallback = 0);

// Whether the text is UTF-8 (NULL is not).
bool ValidText(const char* text);

// Sends the request (with a fresh CommandId unless it has one) and waits for
// its reply: VELTO_OK or VELTO_E_REFUSED by its OperationStatus, else why none
// came. The reply goes to *reply when reply is not NULL. directories: the
// reply of command 2, which follows a login reply on a fresh connection.
int Call(velto_client* c, Json::Value request, int timeoutMs, velto_message** reply, bool directories = false);
// Sends without waiting for a reply.
int SendOnly(velto_client* c, const Json::Value& request);
// The challenge of the connection, empty when there is none.
std::string Challenge(velto_client* c);

} // namespace veltoc
