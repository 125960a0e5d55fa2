// Command 9: the tariff that applies to a publisher's orders in a city.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"

// Finds the tariff for the publisher and city at the present time in the reference data and sends
// its figures back, changing nothing. The three ids are returned as received, so the client can
// match the answer to its question.
int TVeltoServer::GetTariffByPubisherAndAcceptor(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "GetTariffByPubisherAndAcceptor");
    int32_t publisher = 0, acceptor = 0, cityId = 0;
    TKeyReader keys(request);
    // Reading stops at the first key that fails, so no lookup is made with ids only partly read.
    if (!keys.Int("Publisher", publisher) || !keys.Int("Acceptor", acceptor) || !keys.Int("CityId", cityId))
        return Unreadable(keys);
    // The acceptor does not enter the choice; it is only echoed.
    const CurTariff t = LookupCurTariff(ref_, publisher, cityId, Now());
    Json::Value reply = Envelope(kReasonTariff, commandId, Command::GetTariffByPubisherAndAcceptor, 0, "Ok", 0);
    reply["TariffId"] = t.TariffIds;
    reply["Publisher"] = publisher;
    reply["Acceptor"] = acceptor;
    reply["CityId"] = cityId;
    // The casts make each figure a JSON real whatever the type of the field behind it.
    reply["ServicePercent"] = static_cast<double>(t.ServicePercent);
    reply["ServiceFixed"] = static_cast<double>(t.ServiceFixed);
    reply["PublisherPercent"] = static_cast<double>(t.PublisherPercent);
    reply["PublisherFixed"] = static_cast<double>(t.PublisherFixed);
    reply["ServiceReturnForeit"] = static_cast<double>(t.ServiceReturnForeit);
    reply["PublisherReturnForeit"] = static_cast<double>(t.PublisherReturnForeit);
    reply["MinOrderPrice"] = static_cast<double>(t.MinOrderPrice);
    Reply(socket, reply);
    return 0;
}
