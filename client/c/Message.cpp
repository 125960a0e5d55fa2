// Messages as the C interface hands them out: the envelope's getters, any key
// by name, the whole text; and the results' texts.
#include <cstring>

#include "Handle.h"
#include "wire/JsonText.h"

namespace veltoc {

namespace {
// One per thread, so a failure on one thread does not replace the text another is about to read.
thread_local std::string lastError;
}

int Fail(int result, const char* text) noexcept
{
    // Copying the text may itself run out of memory. Guard calls this from its catch blocks, so
    // the text is then dropped and the result still returned.
    try {
        lastError = text ? text : "";
    } catch (...) {
        lastError.clear();
    }
    return result;
}

int Fail(int result, const std::string& text) noexcept { return Fail(result, text.c_str()); }

velto_message* NewMessage(Json::Value value)
{
    auto m = std::make_unique<velto_message>();
    // Written before the move below, which takes the content out of value. Until release, the
    // unique_ptr frees the message if writing throws.
    m->json = WriteJson(value);
    m->value = std::move(value);
    return m.release();
}

const Json::Value* Member(const Json::Value& message, const char* key)
{
    if (!message.isObject() || !key)
        return nullptr;
    // find does not add the key, and its pointer leads into message, valid while that lives
    // unchanged. A key holding JSON null is found too, unlike a missing one.
    return message.find(key, key + std::strlen(key));
}

long long IntKey(const Json::Value& message, const char* key, long long fallback)
{
    const Json::Value* v = Member(message, key);
    // A number such as 5.0 counts as the integer 5; 5.5, the string "5" and integers beyond the
    // signed 64-bit range give the fallback.
    return v && v->isInt64() ? v->asInt64() : fallback;
}

} // namespace veltoc

using veltoc::Fail;

extern "C" {

const char* velto_version(void) { return VELTO_VERSION_TEXT; }

const char* velto_strerror(int result)
{
    switch (result) {
    case VELTO_OK: return "ok";
    case VELTO_E_INVALID: return "invalid argument";
    case VELTO_E_NOMEM: return "out of memory";
    case VELTO_E_CONNECT: return "cannot connect";
    case VELTO_E_TLS: return "TLS failed";
    case VELTO_E_TIMEOUT: return "timed out";
    case VELTO_E_CLOSED: return "connection closed";
    case VELTO_E_REFUSED: return "refused by the server";
    case VELTO_E_NO_KEY: return "no such key";
    case VELTO_E_TYPE: return "the key holds another type";
    case VELTO_E_INTERNAL: return "internal fault";
    default: return "unknown result";
    }
}

// Success does not clear the text, so it is worth reading only after a failed call. The pointer
// holds until the next failure on this thread.
const char* velto_last_error(void) { return veltoc::lastError.c_str(); }

void velto_message_free(velto_message* message) { delete message; }

int velto_message_reason(const velto_message* m)
{
    return m ? static_cast<int>(veltoc::IntKey(m->value, "reason", VELTO_REASON_NONE)) : VELTO_REASON_NONE;
}

int velto_message_command_code(const velto_message* m)
{
    return m ? static_cast<int>(veltoc::IntKey(m->value, "CommandCode")) : 0;
}

uint32_t velto_message_command_id(const velto_message* m)
{
    // The 64-bit IntKey lets the whole unsigned range through: 4294967295 comes out unchanged.
    return m ? static_cast<uint32_t>(veltoc::IntKey(m->value, "CommandId")) : 0;
}

int velto_message_status(const velto_message* m)
{
    // A missing status reads as 0 here, whereas Call counts it as refused.
    return m ? static_cast<int>(veltoc::IntKey(m->value, "OperationStatus")) : 0;
}

int velto_message_num(const velto_message* m) { return m ? static_cast<int>(veltoc::IntKey(m->value, "Num")) : 0; }

const char* velto_message_error_text(const velto_message* m)
{
    const char* text = "";
    // The result can be ignored: on failure text is not written and stays empty.
    velto_message_get_string(m, "ErrorString", &text);
    return text;
}

// Finds the key for the getters below: VELTO_OK with *found set, or why not.
static int Lookup(const velto_message* m, const char* key, const void* out, const Json::Value** found)
{
    if (!m || !key || !out)
        return Fail(VELTO_E_INVALID, "NULL message, key or result");
    *found = veltoc::Member(m->value, key);
    return *found ? VELTO_OK : Fail(VELTO_E_NO_KEY, std::string("no key ") + key);
}

int velto_message_get_int(const velto_message* m, const char* key, int64_t* out)
{
    return veltoc::Guard([&]() -> int {
        const Json::Value* v = nullptr;
        if (int rc = Lookup(m, key, out, &v); rc != VELTO_OK)
            return rc;
        if (!v->isInt64())
            return Fail(VELTO_E_TYPE, std::string(key) + " is not an integer");
        *out = v->asInt64();
        return VELTO_OK;
    });
}

int velto_message_get_double(const velto_message* m, const char* key, double* out)
{
    return veltoc::Guard([&]() -> int {
        const Json::Value* v = nullptr;
        if (int rc = Lookup(m, key, out, &v); rc != VELTO_OK)
            return rc;
        // Integers pass too; booleans are shut out whatever isNumeric says of them.
        if (!v->isNumeric() || v->isBool())
            return Fail(VELTO_E_TYPE, std::string(key) + " is not a number");
        *out = v->asDouble();
        return VELTO_OK;
    });
}

int velto_message_get_string(const velto_message* m, const char* key, const char** out)
{
    return veltoc::Guard([&]() -> int {
        const Json::Value* v = nullptr;
        if (int rc = Lookup(m, key, out, &v); rc != VELTO_OK)
            return rc;
        // The text handed out is the message's own, not a copy, and goes with it in
        // velto_message_free.
        if (!v->isString())
            return Fail(VELTO_E_TYPE, std::string(key) + " is not a string");
        *out = v->asCString();
        return VELTO_OK;
    });
}

int velto_message_get_json(const velto_message* m, const char* key, const char** out)
{
    return veltoc::Guard([&]() -> int {
        const Json::Value* v = nullptr;
        if (int rc = Lookup(m, key, out, &v); rc != VELTO_OK)
            return rc;
        // The message is the caller's own; its texts live as long as it does.
        auto& members = const_cast<velto_message*>(m)->members;
        // Adding at the end of a deque leaves earlier strings in place, so pointers already given
        // out stay valid. Each call adds an entry, even for the same key, so two threads must not
        // do this on one message at once.
        members.push_back(WriteJson(*v));
        *out = members.back().c_str();
        return VELTO_OK;
    });
}

const char* velto_message_json(const velto_message* m) { return m ? m->json.c_str() : ""; }

} // extern "C"
