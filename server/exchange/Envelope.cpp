/*
 * Orders are written in two ways that must give the same bytes: as a Json tree, by PushEnvelope
 * and AddOrderFields, and as text written directly, by OrderPushText. Both order writers walk the
 * table from SortedPushKeys, filter it with InSet and take values from ValueOf, which also hides
 * or changes fields for the receiver. TreeValue and AppendValue then turn the same FieldValue into
 * a tree node or into text. A new order field needs an enumerator in Field, a row in the table and
 * a case in ValueOf.
 */
#include "exchange/Envelope.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "wire/JsonText.h"

Json::Value Envelope(int reason, uint32_t commandId, int commandCode, int num, const std::string& errorString,
                     int operationStatus)
{
    Json::Value m(Json::objectValue);
    m["reason"] = reason;
    // Kept unsigned: as a signed int, an id above 2147483647 would be written as a negative
    // number.
    m["CommandId"] = Json::UInt(commandId);
    m["CommandCode"] = commandCode;
    m["Num"] = num;
    m["ErrorString"] = errorString;
    m["OperationStatus"] = operationStatus;
    return m;
}

Json::Value PushEnvelope(int reason, int orderId)
{
    // ValueOf repeats these constants for OrderPushText, so a change here must be made there too.
    Json::Value m = Envelope(reason, 0, 0, 0, "Ok", 0);
    m["OrderId"] = orderId;
    return m;
}

// The cast wraps instead of failing: 4294967296 becomes 0 and -1 becomes 4294967295.
Json::Value WireTime(int64_t seconds) { return Json::UInt(static_cast<uint32_t>(seconds)); }

namespace {

// The order of the enumerators has meaning, because InSet and AddOrderFields compare them: the
// envelope stands before OrderId and the short set ends before UniKey. Moving a field across one
// of these borders changes which messages carry it.
enum class Field {
    // The push envelope.
    Reason,
    CommandId,
    CommandCode,
    Num,
    ErrorString,
    OperationStatus,
    // The order's fields, the short set first.
    OrderId,
    VeltoOrderState,
    Price,
    ClientPhone,
    PhoneId,
    CarDescription,
    CarGovNumber,
    CarCallNumber,
    StatusId,
    AcceptTime,
    Acceptor,
    ServiceComission,
    PublisherComission,
    UniKey,
    CityIdFrom,
    CityIdTo,
    StreetFrom,
    AdditionalFrom,
    StreetTo,
    AdditionalTo,
    LatitudeFrom,
    LongitudeFrom,
    LatitudeTo,
    LongitudeTo,
    CarrierType,
    Comment,
    PreliminaryTime,
    Time0Km1Fixed2,
    WriteTime,
    Publisher,
    TimeToLiveSec,
    ToCarMin,
    SetCarInfoTime,
};

// The envelope passes in both forms, as it stands before UniKey. With Short, Price passes and
// Comment does not.
bool InSet(Field field, OrderKeys keys) { return keys == OrderKeys::Full || field < Field::UniKey; }

struct PushKey {
    const char* name;
    Field field;
};

// The keys in the order a message tree keeps them: ascending bytes.
const std::vector<PushKey>& SortedPushKeys()
{
    // Built and sorted once, on the first call; later calls return the same vector.
    static const std::vector<PushKey> keys = [] {
        std::vector<PushKey> k = {
            {"reason", Field::Reason},
            {"CommandId", Field::CommandId},
            {"CommandCode", Field::CommandCode},
            {"Num", Field::Num},
            {"ErrorString", Field::ErrorString},
            {"OperationStatus", Field::OperationStatus},
            {"OrderId", Field::OrderId},
            {"VeltoOrderState", Field::VeltoOrderState},
            {"Price", Field::Price},
            {"ClientPhone", Field::ClientPhone},
            {"PhoneId", Field::PhoneId},
            {"CarDescription", Field::CarDescription},
            {"CarGovNumber", Field::CarGovNumber},
            {"CarCallNumber", Field::CarCallNumber},
            {"StatusId", Field::StatusId},
            {"AcceptTime", Field::AcceptTime},
            {"Acceptor", Field::Acceptor},
            {"ServiceComission", Field::ServiceComission},
            {"PublisherComission", Field::PublisherComission},
            {"UniKey", Field::UniKey},
            {"CityIdFrom", Field::CityIdFrom},
            {"CityIdTo", Field::CityIdTo},
            {"StreetFrom", Field::StreetFrom},
            {"AdditionalFrom", Field::AdditionalFrom},
            {"StreetTo", Field::StreetTo},
            {"AdditionalTo", Field::AdditionalTo},
            {"LatitudeFrom", Field::LatitudeFrom},
            {"LongitudeFrom", Field::LongitudeFrom},
            {"LatitudeTo", Field::LatitudeTo},
            {"LongitudeTo", Field::LongitudeTo},
            {"CarrierType", Field::CarrierType},
            {"Comment", Field::Comment},
            {"PreliminaryTime", Field::PreliminaryTime},
            {"Time0Km1Fixed2", Field::Time0Km1Fixed2},
            {"WriteTime", Field::WriteTime},
            {"Publisher", Field::Publisher},
            {"TimeToLiveSec", Field::TimeToLiveSec},
            {"ToCarMin", Field::ToCarMin},
            {"SetCarInfoTime", Field::SetCarInfoTime},
        };
        // strcmp goes by byte value, so capitals come before small letters: AcceptTime precedes
        // Acceptor, and "reason" comes last of all, after WriteTime.
        std::sort(k.begin(), k.end(),
                  [](const PushKey& a, const PushKey& b) { return std::strcmp(a.name, b.name) < 0; });
        return k;
    }();
    return keys;
}

// One field's value as `receiver` sees it, in the type the message carries.
struct FieldValue {
    // Tells which member holds the value: number for Int and UInt, real for Real, text for Text.
    // The others stay zero or empty.
    enum class Kind { Int, UInt, Real, Text } kind;
    long long number = 0;
    double real = 0;
    // A view and not a copy: the order it points into must outlive the FieldValue. Both writers
    // use it up at once, while the order is still there.
    std::string_view text;
};

FieldValue Int(long long n) { return {FieldValue::Kind::Int, n, 0, {}}; }
FieldValue Real(double r) { return {FieldValue::Kind::Real, 0, r, {}}; }
FieldValue Text(std::string_view t) { return {FieldValue::Kind::Text, 0, 0, t}; }
// Times travel as the low 32 bits, unsigned.
FieldValue Time(int64_t seconds) { return {FieldValue::Kind::UInt, static_cast<uint32_t>(seconds), 0, {}}; }

// One key's value in a push about `o` to `receiver` (the envelope's as PushEnvelope sets them).
FieldValue ValueOf(Field field, int reason, const Order& o, int receiver)
{
    // An acceptor sees a taken order as state 1; only the two parties see the customer's phone.
    const bool isAcceptor = o.Acceptor > 0 && receiver == o.Acceptor;
    // The tests for > 0 keep a receiver of 0 from counting as a party of an order whose Acceptor
    // or Publisher is also 0.
    const bool isParty = isAcceptor || (o.Publisher > 0 && receiver == o.Publisher);
    switch (field) {
    case Field::Reason: return Int(reason);
    case Field::CommandId: return {FieldValue::Kind::UInt, 0, 0, {}};
    case Field::CommandCode:
    case Field::Num:
    case Field::OperationStatus: return Int(0);
    case Field::ErrorString: return Text("Ok");
    case Field::OrderId: return Int(o.id);
    case Field::VeltoOrderState:
        // Only the taken state is changed, and only for the acceptor; other receivers get
        // OrderState as stored.
        return Int((o.OrderState == kOrderTaken && isAcceptor) ? kOrderTakenSeenByTaker : o.OrderState);
    case Field::Price: return Real(o.Price);
    // For anyone but the parties the key stays in the message with an empty text, so the set of
    // keys does not depend on the receiver.
    case Field::ClientPhone: return Text(isParty ? std::string_view(o.ClientPhone) : std::string_view());
    case Field::PhoneId: return Int(o.PhoneId);
    case Field::CarDescription: return Text(o.CarDescription);
    case Field::CarGovNumber: return Text(o.CarGovNumber);
    case Field::CarCallNumber: return Int(o.CarCallNumber);
    case Field::StatusId: return Int(o.StatusId);
    case Field::AcceptTime: return Time(o.AcceptTime);
    case Field::Acceptor: return Int(o.Acceptor);
    case Field::ServiceComission: return Real(o.ServiceComission);
    case Field::PublisherComission: return Real(o.PublisherComission);
    case Field::UniKey: return Int(o.UniKey);
    case Field::CityIdFrom: return Int(o.CityIdFrom);
    case Field::CityIdTo: return Int(o.CityIdTo);
    case Field::StreetFrom: return Text(o.StreetFrom);
    case Field::AdditionalFrom: return Text(o.AdditionalFrom);
    case Field::StreetTo: return Text(o.StreetTo);
    case Field::AdditionalTo: return Text(o.AdditionalTo);
    case Field::LatitudeFrom: return Real(o.LatitudeFrom);
    case Field::LongitudeFrom: return Real(o.LongitudeFrom);
    case Field::LatitudeTo: return Real(o.LatitudeTo);
    case Field::LongitudeTo: return Real(o.LongitudeTo);
    case Field::CarrierType: return Int(o.CarrierType);
    case Field::Comment: return Text(o.Comment);
    case Field::PreliminaryTime: return Time(o.PreliminaryTime);
    case Field::Time0Km1Fixed2: return Int(o.Time0Km1Fixed2);
    case Field::WriteTime: return Time(o.WriteTime);
    case Field::Publisher: return Int(o.Publisher);
    case Field::TimeToLiveSec: return Int(o.TimeToLiveSec);
    case Field::ToCarMin: return Int(o.ToCarMin);
    case Field::SetCarInfoTime: return Time(o.SetCarInfoTime);
    }
    // Each enumerator has its case above, so this is not reached now; a field added without a case
    // would go out as 0.
    return Int(0);
}

Json::Value TreeValue(const FieldValue& v)
{
    switch (v.kind) {
    case FieldValue::Kind::Int: return Json::Value(static_cast<int>(v.number));
    // Time has already cut the number to 32 bits, so this cast loses nothing.
    case FieldValue::Kind::UInt: return Json::Value(static_cast<Json::UInt>(v.number));
    case FieldValue::Kind::Real: return Json::Value(v.real);
    case FieldValue::Kind::Text: return Json::Value(std::string(v.text));
    }
    return Json::Value();
}

void AppendNumber(std::string& out, long long value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and ec is not tested.
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void AppendValue(std::string& out, const FieldValue& v)
{
    switch (v.kind) {
    case FieldValue::Kind::Int:
    // Both integer kinds share a branch because number is wide enough for the unsigned range:
    // 4294967295 is written as it is, without turning negative.
    case FieldValue::Kind::UInt: AppendNumber(out, v.number); break;
    case FieldValue::Kind::Real: AppendJsonReal(out, v.real); break;
    case FieldValue::Kind::Text: AppendJsonString(out, v.text); break;
    }
}

} // namespace

// Envelope keys are skipped, so the reason and result already in `m` stay as they are. The 0
// passed as reason is not read by any order field.
void AddOrderFields(Json::Value& m, const Order& o, int receiver, OrderKeys keys)
{
    for (const PushKey& key : SortedPushKeys())
        if (key.field >= Field::OrderId && InSet(key.field, keys))
            m[key.name] = TreeValue(ValueOf(key.field, 0, o, receiver));
}

std::string OrderPushText(int reason, const Order& o, int receiver, OrderKeys keys)
{
    std::string out;
    out.reserve(768);
    out += '{';
    for (const PushKey& key : SortedPushKeys()) {
        if (!InSet(key.field, keys))
            continue;
        // A size of 1 means only the brace is there, so the first key gets no comma.
        if (out.size() > 1)
            out += ',';
        out += '"';
        // Written without escaping, which holds as long as the names in the table are plain
        // letters and digits.
        out += key.name;
        out += "\":";
        AppendValue(out, ValueOf(key.field, reason, o, receiver));
    }
    out += '}';
    return out;
}
