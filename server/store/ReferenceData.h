// What the server keeps in memory from the reference tables: clients with
// their cities and relations, the directories, the tariffs and the two time
// limits; how they are loaded, and the lookups the protocol makes on them.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/StoreResults.h"

class TDbConnection;

// One client's settings toward another.
struct Relation {
    bool NotSend = false;
    bool NotRecv = false;
    int Priority = 0; // seconds the other client waits before it may take an order
};

// One client (organisation) of the exchange.
struct ClientDb {
    int id = 0;
    std::string FullName, ShortName, INN, KPP, LegalAddress, FactAddress, LeaderName, EMail, Comment;
    bool IsTest = false, IsService = false, isDialer = false, IsDisp = false;
    std::string Login, Password;
    float CreditLimit = 0;
    std::int64_t ContractDate = 0;
    int ContractNum = 0;
    std::int64_t ContractEndedBy = 0;
    int TimeZone = 0;
    std::vector<int> Cities;           // city ids in the order of velto_clients_city.id
    std::map<int, Relation> Relations; // toward other clients, by their id
};

using ClientDbMap = std::map<int, ClientDb>;
using Directory = std::map<int, std::string>;

// One row of a tariff table. Owner is the client, or the city for city tariffs.
struct Tariff {
    int Owner = 0;
    std::int64_t BeginTime = 0;
    std::int64_t EndTime = 0; // 0: open-ended
    float Percent = 0, Fixed = 0, ReturnForeit = 0;
    float MinOrderPrice = 0; // city tariffs only
};

using TariffMap = std::map<int, Tariff>;

// The tariff that applies to a publisher in a city now.
struct CurTariff {
    std::string TariffIds; // "\5\12\7\" style: the ids used, each after a backslash
    float ServicePercent = 0, ServiceFixed = 0;
    float PublisherPercent = 0, PublisherFixed = 0;
    float ServiceReturnForeit = 0, PublisherReturnForeit = 0;
    float MinOrderPrice = 0;
};

struct ReferenceData {
    ClientDbMap ClientDbList;
    // Login -> id of the first client (ascending id) with that login and a
    // password; rebuilt with every ReadClients, so a login is one lookup.
    std::unordered_map<std::string, int> ClientIdByLogin;
    Directory CarrierTypeDirectory;
    Directory OrderStatusDirectory;
    Directory CityDirectory;      // "City (Region,Country)"
    TariffMap PublisherTariffs;   // velto_rates_disp
    TariffMap ServiceTariffs;     // velto_rates_service
    TariffMap CityServiceTariffs; // velto_rates_service_city
    int ExpiredTime = 300;
    int DBExpiredTime = 7200;
    // Start of the last LoadRelations that was not throttled.
    std::optional<std::time_t> RelationsLoadedAt;
};

// Clients, directories, time limits and tariffs. A failed select is logged
// and leaves what it would fill as it was.
void LoadDirectories(TDbConnection& db, ReferenceData& ref);

// Re-reads the clients ("ReadClients: login,login," is logged) and their
// cities. Clients deleted in the database are dropped; the others keep their
// relations. When the clients cannot be read the list stays as it was.
void ReadClients(TDbConnection& db, ReferenceData& ref);

// Re-reads all relations, at most once per 60 seconds of `now`.
RelationsLoad LoadRelations(TDbConnection& db, ReferenceData& ref, std::time_t now);
inline constexpr int kRelationsReloadSeconds = 60;
// Whether LoadRelations at `now` would read them (not throttled).
bool RelationsDue(const ReferenceData& ref, std::time_t now);

// May the publisher's orders reach the client? -1 unknown publisher,
// -2 unknown client, -3 not allowed, else the waiting time in seconds.
int RelationsCheck(const ReferenceData& ref, int publisherId, int clientId);
// The same for clients already looked up (null publisher: unknown), so that a
// walk over every receiver finds the publisher once.
int RelationsCheck(const ClientDb* publisher, const ClientDb& client);

// The current tariff of a publisher (client) in a city at `now`.
CurTariff LookupCurTariff(const ReferenceData& ref, int clientId, int cityId, std::time_t now);

// The first client (ascending id) with this login and a password, or null.
const ClientDb* FindClientByLogin(const ReferenceData& ref, const std::string& login);

// Id of the first status (ascending id) named exactly so.
std::optional<int> FindStatusByName(const ReferenceData& ref, const std::string& name);
