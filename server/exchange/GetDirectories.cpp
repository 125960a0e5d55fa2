// Command 2: the reference data a client needs, cut to what it may see.
#include "exchange/VeltoServer.h"

#include <algorithm>

#include "exchange/Envelope.h"
#include "log/Log.h"

namespace {

// An object without members is written as null.
Json::Value OrNull(Json::Value object) { return object.empty() ? Json::Value() : object; }

// JSON member names are strings, so id 7 becomes "7".
Json::Value DirectoryObject(const Directory& directory)
{
    Json::Value object(Json::objectValue);
    for (const auto& [id, name] : directory)
        object[std::to_string(id)] = name;
    return object;
}

} // namespace

int TVeltoServer::GetDirectories(int socket, uint32_t commandId, const Json::Value&)
{
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    static const ClientDb kNobody;
    // A session whose client is not in the list is treated as a default ClientDb instead of being
    // refused; found stays null to tell the two apart.
    const ClientDb* found = FindClient(session->ClientId);
    const ClientDb& requester = found ? *found : kNobody;

    Json::Value cities(Json::objectValue);
    // Cities are cut with the same Serves test that decides below which clients share a city with
    // the requester.
    for (const auto& [id, name] : ref_.CityDirectory)
        if (Serves(requester, id))
            cities[std::to_string(id)] = name;

    Json::Value clients(Json::objectValue);
    for (const auto& [id, client] : ref_.ClientDbList) {
        // Holds the client's cities that the requester serves too, with the id as both name and
        // value: for city 3 the member is "3": 3.
        Json::Value shared(Json::objectValue);
        for (int city : client.Cities)
            if (Serves(requester, city))
                shared[std::to_string(city)] = city;
        // Without the test of found, the default entry's id could match a real client.
        const bool isSelf = found && client.id == requester.id;
        // The requester lists itself if it has any city, and a service lists everyone else.
        // Otherwise one common city is needed: a client with cities 2 and 5 is listed when the
        // requester serves 2, and left out when it serves neither.
        const bool listed = isSelf ? !requester.Cities.empty() : requester.IsService || !shared.empty();
        if (!listed)
            continue;
        Json::Value entry(Json::objectValue);
        entry["ClientId"] = client.id;
        entry["FullName"] = client.FullName;
        entry["ShortName"] = client.ShortName;
        entry["LeaderName"] = client.LeaderName;
        entry["Comment"] = client.Comment;
        entry["TimeZone"] = client.TimeZone;
        // Moved only after listed has been computed from it. A service may see a client with no
        // common city, whose list is then null.
        entry["CityIdList"] = OrNull(std::move(shared));
        clients[std::to_string(id)] = std::move(entry);
    }

    Json::Value reply = Envelope(kReasonDirectories, commandId, Command::GetDirectories, 0, "Ok", 0);
    reply["CarrierTypeDirectory"] = OrNull(DirectoryObject(ref_.CarrierTypeDirectory));
    reply["OrderStatusDirectory"] = OrNull(DirectoryObject(ref_.OrderStatusDirectory));
    reply["CityDirectory"] = OrNull(std::move(cities));
    reply["ClientDbDirectory"] = OrNull(std::move(clients));
    Reply(socket, reply);
    return 1;
}
