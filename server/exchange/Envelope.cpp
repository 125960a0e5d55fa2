#include "exchange/Envelope.h"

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
