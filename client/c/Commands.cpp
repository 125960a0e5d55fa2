// One C call per command: each checks its arguments, builds the request and
// leaves sending and waiting to Call.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Handle.h"
#include "wire/Command.h"
#include "wire/JsonText.h"
#include "wire/LoginDigest.h"

namespace veltoc {

// Walks the text one character at a time. The lead byte's top bits give the number of bytes to
// follow: 0xE2 shifted right by 4 is 0xE, so E2 82 AC needs two more and passes.
bool ValidText(const char* text)
{
    if (!text)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        int more = *p < 0x80 ? 0 : (*p >> 5) == 0x6 ? 1 : (*p >> 4) == 0xE ? 2 : (*p >> 3) == 0x1E ? 3 : -1;
        // C0 and C1 could only begin overlong two-byte forms, and F5 to F7 only values above
        // U+10FFFF. The -1 marks a byte that cannot begin a character, such as a stray 0x80.
        if (more < 0 || (more == 1 && *p < 0xC2) || (more == 3 && *p > 0xF4))
            return false;
        const unsigned lead = *p++;
        for (int i = 0; i < more; ++i, ++p) {
            // The ending zero byte fails this test as well, so a text cut off inside a character
            // is refused without reading past its end.
            if ((*p & 0xC0) != 0x80)
                return false;
            // No overlong forms, no surrogates, nothing above U+10FFFF.
            if (i == 0 && ((lead == 0xE0 && *p < 0xA0) || (lead == 0xED && *p > 0x9F) || (lead == 0xF0 && *p < 0x90) ||
                           (lead == 0xF4 && *p > 0x8F)))
                return false;
        }
    }
    return true;
}

} // namespace veltoc

namespace {

using veltoc::Fail;
using veltoc::Guard;

// CommandId is left out here; Call adds a fresh one under the handle's lock.
Json::Value Request(Command command)
{
    Json::Value m(Json::objectValue);
    m["CommandCode"] = Code(command);
    return m;
}

Json::Value OrderRequest(Command command, int32_t orderId)
{
    Json::Value m = Request(command);
    m["OrderId"] = orderId;
    return m;
}

// A text argument: NULL is the empty text when allowed; it must be UTF-8.
bool Text(const char* text, bool nullIsEmpty, std::string& out)
{
    // With nullIsEmpty false, a NULL goes on to ValidText, which refuses it. On failure out keeps
    // its old content.
    if (!text && nullIsEmpty) {
        out.clear();
        return true;
    }
    if (!veltoc::ValidText(text))
        return false;
    out = text;
    return true;
}

int BadText(const char* which) { return Fail(VELTO_E_INVALID, std::string(which) + " is NULL or not UTF-8"); }

// For commands whose one argument is the order. Nothing is checked here, as Call itself clears
// *reply and tests the handle and the time before sending.
int OrderCall(velto_client* c, Command command, int32_t orderId, int timeoutMs, velto_message** reply)
{
    return Guard([&] { return veltoc::Call(c, OrderRequest(command, orderId), timeoutMs, reply); });
}

// The first version of velto_order ends with TimeToLiveSec.
constexpr size_t kOrderSize1 = offsetof(velto_order, TimeToLiveSec) + sizeof(int32_t);

} // namespace

extern "C" {

void velto_order_init(velto_order* order)
{
    if (!order)
        return;
    // Zeroes give NULL texts, which velto_publish_order sends as empty, and 0 for the price and
    // coordinates. The plain fields set below are those whose default is not 0.
    std::memset(order, 0, sizeof *order);
    order->struct_size = sizeof *order;
    order->CityIdFrom = -1;
    order->CityIdTo = -1;
    order->CarrierType = 1;
    order->StatusId = -1;
}

int velto_autentif(velto_client* c, const char* login, const char* password, int timeout_ms, velto_message** reply)
{
    return Guard([&] {
        // Cleared here as well as in Call, because the checks below may return before Call is
        // reached.
        if (reply)
            *reply = nullptr;
        std::string name, secret;
        if (!c || !Text(login, false, name) || !Text(password, false, secret))
            return Fail(VELTO_E_INVALID, "NULL handle, or login or password NULL or not UTF-8");
        Json::Value m = Request(Command::Autentif);
        m["Login"] = name;
        // The digest is built from the current connection's challenge, so connecting comes before
        // logging in. Without a connection this line still runs, and Call then ends with
        // VELTO_E_CLOSED.
        m["PassHash"] = LoginDigest(veltoc::Challenge(c), secret);
        // Received in a local so that Num can be read even when the caller passed no reply.
        velto_message* got = nullptr;
        int rc = veltoc::Call(c, m, timeout_ms, &got);
        // Success is the login's Num instead of VELTO_OK: a reply with Num 42 makes the call
        // return 42. A Num that is missing, 0 or negative becomes VELTO_E_INTERNAL.
        if (rc == VELTO_OK)
            rc = velto_message_num(got) > 0 ? velto_message_num(got) : Fail(VELTO_E_INTERNAL, "login reply without id");
        // A refused login also sets got, which is passed on or freed here. After a timeout it is
        // NULL, which velto_message_free accepts.
        if (reply)
            *reply = got;
        else
            velto_message_free(got);
        return rc;
    });
}

int velto_publish_order(velto_client* c, const velto_order* order, int timeout_ms, velto_message** reply)
{
    return Guard([&] {
        if (reply)
            *reply = nullptr;
        if (!order || order->struct_size < kOrderSize1)
            return Fail(VELTO_E_INVALID, "NULL order, or struct_size not set by velto_order_init");
        velto_order o;
        velto_order_init(&o);
        // The defaults go in first and the caller's bytes over them. A shorter, older struct
        // leaves the later fields at their defaults; from a longer one the part unknown here is
        // not read.
        std::memcpy(&o, order, std::min(order->struct_size, sizeof o));
        velto::OrderRequest r;
        r.CityIdFrom = o.CityIdFrom;
        r.CityIdTo = o.CityIdTo;
        r.CarrierType = o.CarrierType;
        r.UniKey = o.UniKey;
        r.StatusId = o.StatusId;
        r.PreliminaryTime = o.PreliminaryTime;
        r.Time0Km1Fixed2 = o.Time0Km1Fixed2;
        r.TimeToLiveSec = o.TimeToLiveSec;
        // Pairs each C text with its field in r, so that one loop checks and copies them all. A
        // NULL text becomes the empty one.
        const std::pair<const char*, std::string*> texts[] = {
            {o.StreetFrom, &r.StreetFrom},     {o.AdditionalFrom, &r.AdditionalFrom}, {o.StreetTo, &r.StreetTo},
            {o.AdditionalTo, &r.AdditionalTo}, {o.ClientPhone, &r.ClientPhone},       {o.Comment, &r.Comment}};
        for (const auto& [text, field] : texts) {
            if (!Text(text, true, *field))
                return BadText("a text of the order");
        }
        // The server reads the coordinates up to the first missing one: all
        // are sent, 0 meaning none as it does when they are missing.
        const double reals[] = {o.Price, o.LatitudeFrom, o.LongitudeFrom, o.LatitudeTo, o.LongitudeTo};
        // JSON has no form for NaN or infinity, so they are refused before the request is built.
        for (double v : reals) {
            if (!std::isfinite(v))
                return Fail(VELTO_E_INVALID, "a price or coordinate that is not a finite number");
        }
        r.Price = o.Price;
        r.LatitudeFrom = o.LatitudeFrom;
        r.LongitudeFrom = o.LongitudeFrom;
        r.LatitudeTo = o.LatitudeTo;
        r.LongitudeTo = o.LongitudeTo;
        return veltoc::Call(c, r.ToJson(), timeout_ms, reply);
    });
}

int velto_get_directories(velto_client* c, int timeout_ms, velto_message** reply)
{
    // The true makes Call pass over an accepted login reply that may come first and wait for the
    // directories themselves.
    return Guard([&] { return veltoc::Call(c, Request(Command::GetDirectories), timeout_ms, reply, true); });
}

int velto_accept_order(velto_client* c, int32_t order_id, int timeout_ms, velto_message** reply)
{
    return OrderCall(c, Command::AcceptOrder, order_id, timeout_ms, reply);
}

int velto_change_price_status(velto_client* c, int32_t order_id, double price, int32_t status_id, int timeout_ms,
                              velto_message** reply)
{
    return Guard([&] {
        if (reply)
            *reply = nullptr;
        // Tested before Call, since NaN and infinity cannot be written as JSON numbers.
        if (!std::isfinite(price))
            return Fail(VELTO_E_INVALID, "a price that is not a finite number");
        Json::Value m = OrderRequest(Command::ChangePriceStatus, order_id);
        m["Price"] = price;
        m["StatusId"] = status_id;
        return veltoc::Call(c, m, timeout_ms, reply);
    });
}

int velto_get_statement(velto_client* c, int timeout_ms, velto_message** reply)
{
    return Guard([&] { return veltoc::Call(c, Request(Command::GetStatement), timeout_ms, reply); });
}

int velto_return_order(velto_client* c, int32_t order_id, int timeout_ms, velto_message** reply)
{
    return OrderCall(c, Command::ReturnOrder, order_id, timeout_ms, reply);
}

int velto_force_return_order(velto_client* c, int32_t order_id, int timeout_ms, velto_message** reply)
{
    return OrderCall(c, Command::ForceReturnOrder, order_id, timeout_ms, reply);
}

int velto_add_car_description(velto_client* c, int32_t order_id, const char* full_description, const char* gov_number,
                              int32_t call_number, int32_t to_car_min, int timeout_ms, velto_message** reply)
{
    return Guard([&] {
        if (reply)
            *reply = nullptr;
        std::string description, number;
        if (!Text(full_description, true, description) || !Text(gov_number, true, number))
            return BadText("the car's description or number");
        Json::Value m = OrderRequest(Command::AddCarDescription, order_id);
        m["FullDescription"] = description;
        m["GovNumber"] = number;
        m["CallNumber"] = call_number;
        // A negative to_car_min leaves the key out of the request, while 0 is sent as 0.
        if (to_car_min >= 0)
            m["ToCarMin"] = to_car_min;
        return veltoc::Call(c, m, timeout_ms, reply);
    });
}

int velto_get_tariff_by_pubisher_and_acceptor(velto_client* c, int32_t publisher, int32_t acceptor, int32_t city_id,
                                              int timeout_ms, velto_message** reply)
{
    // *reply needs no clearing here: no check returns before Call, which clears it first.
    return Guard([&] {
        Json::Value m = Request(Command::GetTariffByPubisherAndAcceptor);
        m["Publisher"] = publisher;
        m["Acceptor"] = acceptor;
        m["CityId"] = city_id;
        return veltoc::Call(c, m, timeout_ms, reply);
    });
}

int velto_set_order_notify_mode(velto_client* c, int32_t mode, uint32_t begin_time, uint32_t end_time, int timeout_ms,
                                velto_message** reply)
{
    // The mode and times go out as given, without a check that begin_time comes before end_time. A
    // refusal by the server comes back as VELTO_E_REFUSED.
    return Guard([&] {
        Json::Value m = Request(Command::SetOrderNotifyMode);
        m["Mode"] = mode;
        m["BeginTime"] = begin_time;
        m["EndTime"] = end_time;
        return veltoc::Call(c, m, timeout_ms, reply);
    });
}

int velto_get_order_full_info(velto_client* c, int32_t order_id, int timeout_ms, velto_message** reply)
{
    return OrderCall(c, Command::GetOrderFullInfo, order_id, timeout_ms, reply);
}

int velto_get_order_short_info(velto_client* c, int32_t order_id, int timeout_ms, velto_message** reply)
{
    return OrderCall(c, Command::GetOrderShortInfo, order_id, timeout_ms, reply);
}

int velto_send_text_message(velto_client* c, int32_t client_id, const char* text, int timeout_ms, velto_message** reply)
{
    return Guard([&] {
        if (reply)
            *reply = nullptr;
        std::string body;
        // NULL is accepted and sent as an empty MessageText; a text that is not UTF-8 ends the
        // call before anything is sent.
        if (!Text(text, true, body))
            return BadText("the text");
        Json::Value m = Request(Command::SendTextMessage);
        m["ClientId"] = client_id;
        m["MessageText"] = body;
        return veltoc::Call(c, m, timeout_ms, reply);
    });
}

int velto_refuse_order(velto_client* c, int32_t order_id, int timeout_ms, velto_message** reply)
{
    return OrderCall(c, Command::RefuseOrder, order_id, timeout_ms, reply);
}

int velto_send_text_typed_message(velto_client* c, int32_t client_id, int32_t order_id, int32_t msg_type,
                                  const char* text)
{
    return Guard([&] {
        std::string body;
        if (!Text(text, true, body))
            return BadText("the text");
        Json::Value m = Request(Command::SendTextTypedMessage);
        m["ClientId"] = client_id;
        m["OrderId"] = order_id;
        m["MsgType"] = msg_type;
        m["MessageText"] = body;
        // VELTO_OK here means only that Send succeeded. No reply is waited for, which is why the
        // call takes neither a timeout nor a place for the reply.
        return veltoc::SendOnly(c, m);
    });
}

int velto_call_json(velto_client* c, const char* json, int timeout_ms, velto_message** reply)
{
    return Guard([&] {
        if (reply)
            *reply = nullptr;
        Json::Value m;
        // The order matters: ParseJson gets a text already known to be UTF-8, and the object test
        // keeps arrays from Call, where looking up a key in one would throw.
        if (!json || !veltoc::ValidText(json) || !ParseJson(json, m) || !m.isObject())
            return Fail(VELTO_E_INVALID, "not a JSON object in UTF-8");
        // CommandId 0 is the pushes' own; the server reads anything else as 0 too.
        if (const Json::Value* id = veltoc::Member(m, "CommandId"); id && !(id->isUInt() && id->asUInt() > 0))
            return Fail(VELTO_E_INVALID, "CommandId must be an integer from 1 to 4294967295");
        // A CommandId from the text is kept, so 7 is sent and awaited as 7; without one, Call
        // picks the next. CommandCode is not checked here.
        return veltoc::Call(c, m, timeout_ms, reply);
    });
}

} // extern "C"
