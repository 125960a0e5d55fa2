#include "exchange/Envelope.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "wire/JsonText.h"

Json::Value Envelope(int reason, uint32_t commandId, int commandCode, int num, const std::string& errorString,
                     int operationStatus)
{
    Json::Value m(Json::objectValue);
    m["reason"] = reason;
    m["CommandId"] = Json::UInt(commandId);
    m["CommandCode"] = commandCode;
    m["Num"] = num;
    m["ErrorString"] = errorString;
    m["OperationStatus"] = operationStatus;
    return m;
}

Json::Value PushEnvelope(int reason, int orderId)
{
    Json::Value m = Envelope(reason, 0, 0, 0, "Ok", 0);
    m["OrderId"] = orderId;
    return m;
}

Json::Value WireTime(int64_t seconds) { return Json::UInt(static_cast<uint32_t>(seconds)); }

void AddOrderFields(Json::Value& m, const Order& o, int receiver, OrderKeys keys)
{
    const bool isAcceptor = o.Acceptor > 0 && receiver == o.Acceptor;
    const bool isParty = isAcceptor || (o.Publisher > 0 && receiver == o.Publisher);
    m["OrderId"] = o.id;
    m["VeltoOrderState"] = (o.OrderState == kOrderTaken && isAcceptor) ? kOrderTakenSeenByTaker : o.OrderState;
    m["Price"] = static_cast<double>(o.Price);
    m["ClientPhone"] = isParty ? o.ClientPhone : std::string();
    m["PhoneId"] = o.PhoneId;
    m["CarDescription"] = o.CarDescription;
    m["CarGovNumber"] = o.CarGovNumber;
    m["CarCallNumber"] = o.CarCallNumber;
    m["StatusId"] = o.StatusId;
    m["AcceptTime"] = WireTime(o.AcceptTime);
    m["Acceptor"] = o.Acceptor;
    m["ServiceComission"] = static_cast<double>(o.ServiceComission);
    m["PublisherComission"] = static_cast<double>(o.PublisherComission);
    if (keys == OrderKeys::Short)
        return;
    m["UniKey"] = o.UniKey;
    m["CityIdFrom"] = o.CityIdFrom;
    m["CityIdTo"] = o.CityIdTo;
    m["StreetFrom"] = o.StreetFrom;
    m["AdditionalFrom"] = o.AdditionalFrom;
    m["StreetTo"] = o.StreetTo;
    m["AdditionalTo"] = o.AdditionalTo;
    m["LatitudeFrom"] = static_cast<double>(o.LatitudeFrom);
    m["LongitudeFrom"] = static_cast<double>(o.LongitudeFrom);
    m["LatitudeTo"] = static_cast<double>(o.LatitudeTo);
    m["LongitudeTo"] = static_cast<double>(o.LongitudeTo);
    m["CarrierType"] = o.CarrierType;
    m["Comment"] = o.Comment;
    m["PreliminaryTime"] = WireTime(o.PreliminaryTime);
    m["Time0Km1Fixed2"] = o.Time0Km1Fixed2;
    m["WriteTime"] = WireTime(o.WriteTime);
    m["Publisher"] = o.Publisher;
    m["TimeToLiveSec"] = o.TimeToLiveSec;
    m["ToCarMin"] = o.ToCarMin;
    m["SetCarInfoTime"] = WireTime(o.SetCarInfoTime);
}

namespace {

enum class Field {
    Reason, CommandId, CommandCode, Num, ErrorString, OperationStatus, OrderId, VeltoOrderState, Price,
    ClientPhone, PhoneId, CarDescription, CarGovNumber, CarCallNumber, StatusId, AcceptTime, Acceptor,
    ServiceComission, PublisherComission,
    // Full keys only from here.
    UniKey, CityIdFrom, CityIdTo, StreetFrom, AdditionalFrom, StreetTo, AdditionalTo, LatitudeFrom,
    LongitudeFrom, LatitudeTo, LongitudeTo, CarrierType, Comment, PreliminaryTime, Time0Km1Fixed2, WriteTime,
    Publisher, TimeToLiveSec, ToCarMin, SetCarInfoTime,
};

struct PushKey {
    std::string_view name;
    Field field;
};

// The keys in the order the tree keeps them: ascending bytes.
const std::vector<PushKey>& SortedPushKeys()
{
    static const std::vector<PushKey> keys = [] {
        std::vector<PushKey> k = {
            {"reason", Field::Reason}, {"CommandId", Field::CommandId}, {"CommandCode", Field::CommandCode},
            {"Num", Field::Num}, {"ErrorString", Field::ErrorString}, {"OperationStatus", Field::OperationStatus},
            {"OrderId", Field::OrderId}, {"VeltoOrderState", Field::VeltoOrderState}, {"Price", Field::Price},
            {"ClientPhone", Field::ClientPhone}, {"PhoneId", Field::PhoneId},
            {"CarDescription", Field::CarDescription}, {"CarGovNumber", Field::CarGovNumber},
            {"CarCallNumber", Field::CarCallNumber}, {"StatusId", Field::StatusId},
            {"AcceptTime", Field::AcceptTime}, {"Acceptor", Field::Acceptor},
            {"ServiceComission", Field::ServiceComission}, {"PublisherComission", Field::PublisherComission},
            {"UniKey", Field::UniKey}, {"CityIdFrom", Field::CityIdFrom}, {"CityIdTo", Field::CityIdTo},
            {"StreetFrom", Field::StreetFrom}, {"AdditionalFrom", Field::AdditionalFrom},
            {"StreetTo", Field::StreetTo}, {"AdditionalTo", Field::AdditionalTo},
            {"LatitudeFrom", Field::LatitudeFrom}, {"LongitudeFrom", Field::LongitudeFrom},
            {"LatitudeTo", Field::LatitudeTo}, {"LongitudeTo", Field::LongitudeTo},
            {"CarrierType", Field::CarrierType}, {"Comment", Field::Comment},
            {"PreliminaryTime", Field::PreliminaryTime}, {"Time0Km1Fixed2", Field::Time0Km1Fixed2},
            {"WriteTime", Field::WriteTime}, {"Publisher", Field::Publisher},
            {"TimeToLiveSec", Field::TimeToLiveSec}, {"ToCarMin", Field::ToCarMin},
            {"SetCarInfoTime", Field::SetCarInfoTime},
        };
        std::sort(k.begin(), k.end(), [](const PushKey& a, const PushKey& b) { return a.name < b.name; });
        return k;
    }();
    return keys;
}

void AppendNumber(std::string& out, long long value)
{
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

} // namespace

std::string OrderPushText(int reason, const Order& o, int receiver, OrderKeys keys)
{
    const bool isAcceptor = o.Acceptor > 0 && receiver == o.Acceptor;
    const bool isParty = isAcceptor || (o.Publisher > 0 && receiver == o.Publisher);
    auto wireTime = [](int64_t seconds) { return static_cast<long long>(static_cast<uint32_t>(seconds)); };
    std::string out;
    out.reserve(768);
    out += '{';
    for (const PushKey& key : SortedPushKeys()) {
        if (keys == OrderKeys::Short && key.field >= Field::UniKey)
            continue;
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += key.name;
        out += "\":";
        switch (key.field) {
        case Field::Reason: AppendNumber(out, reason); break;
        case Field::CommandId:
        case Field::CommandCode:
        case Field::Num:
        case Field::OperationStatus: out += '0'; break;
        case Field::ErrorString: out += "\"Ok\""; break;
        case Field::OrderId: AppendNumber(out, o.id); break;
        case Field::VeltoOrderState:
            AppendNumber(out, (o.OrderState == kOrderTaken && isAcceptor) ? kOrderTakenSeenByTaker : o.OrderState);
            break;
        case Field::Price: AppendJsonReal(out, o.Price); break;
        case Field::ClientPhone: AppendJsonString(out, isParty ? std::string_view(o.ClientPhone) : ""); break;
        case Field::PhoneId: AppendNumber(out, o.PhoneId); break;
        case Field::CarDescription: AppendJsonString(out, o.CarDescription); break;
        case Field::CarGovNumber: AppendJsonString(out, o.CarGovNumber); break;
        case Field::CarCallNumber: AppendNumber(out, o.CarCallNumber); break;
        case Field::StatusId: AppendNumber(out, o.StatusId); break;
        case Field::AcceptTime: AppendNumber(out, wireTime(o.AcceptTime)); break;
        case Field::Acceptor: AppendNumber(out, o.Acceptor); break;
        case Field::ServiceComission: AppendJsonReal(out, o.ServiceComission); break;
        case Field::PublisherComission: AppendJsonReal(out, o.PublisherComission); break;
        case Field::UniKey: AppendNumber(out, o.UniKey); break;
        case Field::CityIdFrom: AppendNumber(out, o.CityIdFrom); break;
        case Field::CityIdTo: AppendNumber(out, o.CityIdTo); break;
        case Field::StreetFrom: AppendJsonString(out, o.StreetFrom); break;
        case Field::AdditionalFrom: AppendJsonString(out, o.AdditionalFrom); break;
        case Field::StreetTo: AppendJsonString(out, o.StreetTo); break;
        case Field::AdditionalTo: AppendJsonString(out, o.AdditionalTo); break;
        case Field::LatitudeFrom: AppendJsonReal(out, o.LatitudeFrom); break;
        case Field::LongitudeFrom: AppendJsonReal(out, o.LongitudeFrom); break;
        case Field::LatitudeTo: AppendJsonReal(out, o.LatitudeTo); break;
        case Field::LongitudeTo: AppendJsonReal(out, o.LongitudeTo); break;
        case Field::CarrierType: AppendNumber(out, o.CarrierType); break;
        case Field::Comment: AppendJsonString(out, o.Comment); break;
        case Field::PreliminaryTime: AppendNumber(out, wireTime(o.PreliminaryTime)); break;
        case Field::Time0Km1Fixed2: AppendNumber(out, o.Time0Km1Fixed2); break;
        case Field::WriteTime: AppendNumber(out, wireTime(o.WriteTime)); break;
        case Field::Publisher: AppendNumber(out, o.Publisher); break;
        case Field::TimeToLiveSec: AppendNumber(out, o.TimeToLiveSec); break;
        case Field::ToCarMin: AppendNumber(out, o.ToCarMin); break;
        case Field::SetCarInfoTime: AppendNumber(out, wireTime(o.SetCarInfoTime)); break;
        }
    }
    out += '}';
    return out;
}
