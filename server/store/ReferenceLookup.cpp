// Lookups the protocol makes on the reference data.
#include <string>

#include "store/ReferenceData.h"

// Turns both ids into rows of ClientDbList and leaves the decision to the overload below. The
// publisher is looked up first, so two unknown ids give -1, and -2 means that only the client is
// unknown.
int RelationsCheck(const ReferenceData& ref, int publisherId, int clientId)
{
    auto publisher = ref.ClientDbList.find(publisherId);
    if (publisher == ref.ClientDbList.end())
        return -1;
    auto client = ref.ClientDbList.find(clientId);
    if (client == ref.ClientDbList.end())
        return -2;
    return RelationsCheck(&publisher->second, client->second);
}

// Yields -3 when either side refuses, 0 when the publisher has no entry for this client, and
// otherwise the Priority of that entry. An entry with Priority 0 therefore reads the same as no
// entry.
int RelationsCheck(const ClientDb* publisher, const ClientDb& client)
{
    if (!publisher)
        return -1;
    // The receiver's refusal wins over whatever the publisher allows.
    auto back = client.Relations.find(publisher->id);
    if (back != client.Relations.end() && back->second.NotRecv)
        return -3;
    auto toward = publisher->Relations.find(client.id);
    if (toward == publisher->Relations.end())
        return 0;
    return toward->second.NotSend ? -3 : toward->second.Priority;
}

namespace {
// Both ends are inclusive and an EndTime of 0 never ends: with 100 to 200, the tariff is current
// at 100 and at 200 but not at 201.
bool Current(const Tariff& t, std::time_t now) { return t.BeginTime <= now && (t.EndTime == 0 || now <= t.EndTime); }

// First current tariff of the owner, in ascending tariff id.
const std::pair<const int, Tariff>* FirstCurrent(const TariffMap& tariffs, int owner, std::time_t now)
{
    for (const auto& entry : tariffs) {
        if (entry.second.Owner == owner && Current(entry.second, now))
            return &entry;
    }
    return nullptr;
}
} // namespace

CurTariff LookupCurTariff(const ReferenceData& ref, int clientId, int cityId, std::time_t now)
{
    CurTariff cur;
    // An ended city tariff is skipped like any other, so the city's next current one applies.
    if (const auto* city = FirstCurrent(ref.CityServiceTariffs, cityId, now)) {
        cur.ServicePercent = city->second.Percent;
        cur.ServiceFixed = city->second.Fixed;
        cur.ServiceReturnForeit = city->second.ReturnForeit;
        cur.MinOrderPrice = city->second.MinOrderPrice;
        cur.TariffIds += "\\" + std::to_string(city->first);
    }
    // Replaces the three service fields but not MinOrderPrice, which stays the city's.
    if (const auto* service = FirstCurrent(ref.ServiceTariffs, clientId, now)) {
        cur.ServicePercent = service->second.Percent;
        cur.ServiceFixed = service->second.Fixed;
        cur.ServiceReturnForeit = service->second.ReturnForeit;
        cur.TariffIds += "\\" + std::to_string(service->first);
    }
    if (const auto* publisher = FirstCurrent(ref.PublisherTariffs, clientId, now)) {
        cur.PublisherPercent = publisher->second.Percent;
        cur.PublisherFixed = publisher->second.Fixed;
        cur.PublisherReturnForeit = publisher->second.ReturnForeit;
        cur.TariffIds += "\\" + std::to_string(publisher->first);
    }
    cur.TariffIds += "\\";
    return cur;
}

std::optional<int> FindStatusByName(const ReferenceData& ref, const std::string& name)
{
    for (const auto& [id, text] : ref.OrderStatusDirectory) {
        if (text == name)
            return id;
    }
    return std::nullopt;
}

// A login whose id has no row gives nullptr, like an unknown login. The pointer leads into ref, so
// it must not outlive that entry.
const ClientDb* FindClientByLogin(const ReferenceData& ref, const std::string& login)
{
    auto id = ref.ClientIdByLogin.find(login);
    if (id == ref.ClientIdByLogin.end())
        return nullptr;
    auto client = ref.ClientDbList.find(id->second);
    return client == ref.ClientDbList.end() ? nullptr : &client->second;
}
