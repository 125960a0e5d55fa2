// Filling the reference data from the database.
#include <set>

#include "log/Log.h"
#include "store/DbConnection.h"
#include "store/DbRetry.h"
#include "store/ReferenceData.h"

namespace {
// ReadClientRow reads these columns by number, 0 to 20, so a column added in the middle shifts
// every index after it.
const Statement kSelectClients{
    "ref_clients",
    "SELECT \"id\", \"FullName\", \"ShortName\", \"INN\", \"KPP\", \"LegalAddress\", \"FactAddress\", "
    "\"LeaderName\", \"EMail\", \"Comment\", \"IsTest\", \"IsService\", \"isDialer\", \"IsDisp\", \"Login\", "
    "\"Password\", \"CreditLimit\", extract(epoch from \"ContractDate\")::bigint, \"ContractNum\", "
    "extract(epoch from \"ContractEndedBy\")::bigint, \"TimeZone\" FROM \"velto_clients\""};
// The sort by "id" within a client is what gives ClientDb::Cities its order, because ReadClients
// appends the rows as they come.
const Statement kSelectClientCities{
    "ref_client_cities",
    "SELECT \"dispatcher_id\", \"city_id\", \"id\" FROM \"velto_clients_city\" ORDER BY \"dispatcher_id\", \"id\""};
// LoadDirectory expects the id in column 0 and the name in column 1.
const Statement kSelectCarTypes{"ref_car_types", "SELECT \"id\", \"CarTypeName\" FROM \"velto_car_type\""};
const Statement kSelectStatuses{"ref_statuses", "SELECT \"id\", \"StatusName\" FROM \"velto_orders_status\""};
// Both joins are inner, so a city whose region or country row is missing does not appear in the
// result.
const Statement kSelectCities{
    "ref_cities",
    "SELECT c.\"id\", c.\"CityName\", r.\"RegionName\", n.\"CountryName\" FROM \"velto_city\" c, "
    "\"velto_regions\" r, \"velto_countries\" n WHERE c.\"RegionId\" = r.\"id\" AND r.\"CountryId\" = n.\"id\""};
const Statement kSelectParams{"ref_params", "SELECT \"ExpiredTime\", \"DBExpiredTime\" FROM \"velto_param\""};
// The three tariff selects share one layout for LoadTariffs: id, owner, begin, end, percent,
// fixed, return. Each table has its own column names, so the order alone ties them to the fields.
const Statement kSelectPublisherTariffs{
    "ref_rates_disp", "SELECT \"id\", \"ClientId\", extract(epoch from \"BeginTime\")::bigint, "
                      "extract(epoch from \"EndTime\")::bigint, \"PublisherPercent\", \"PublisherFixed\", "
                      "\"PublisherReturnForeit\" FROM \"velto_rates_disp\""};
const Statement kSelectServiceTariffs{"ref_rates_service",
                                      "SELECT \"id\", \"ClientId\", extract(epoch from \"BeginTime\")::bigint, "
                                      "extract(epoch from \"EndTime\")::bigint, \"ServicePercent\", \"ServiceFixed\", "
                                      "\"ServiceReturnForeit\" FROM \"velto_rates_service\""};
// Here the owner is a city, and an eighth column, the minimum order price, follows the shared
// seven.
const Statement kSelectCityTariffs{"ref_rates_city",
                                   "SELECT \"id\", \"CityId\", extract(epoch from \"BeginTime\")::bigint, "
                                   "extract(epoch from \"EndTime\")::bigint, \"ServicePercent\", \"ServiceFixed\", "
                                   "\"ServiceReturnForeit\", \"MinOrderPrice\" FROM \"velto_rates_service_city\""};
const Statement kSelectRelations{
    "ref_relations", "SELECT \"From\", \"To\", \"NotSend\", \"NotRecv\", \"Priority\" FROM \"velto_disp_relation\""};

// Fills the fields that come from the client row; Cities and Relations have their own tables and
// are left untouched.
void ReadClientRow(const DbResult& r, int i, ClientDb& c)
{
    c.id = r.integer(i, 0);
    c.FullName = r.text(i, 1);
    c.ShortName = r.text(i, 2);
    c.INN = r.text(i, 3);
    c.KPP = r.text(i, 4);
    c.LegalAddress = r.text(i, 5);
    c.FactAddress = r.text(i, 6);
    c.LeaderName = r.text(i, 7);
    c.EMail = r.text(i, 8);
    c.Comment = r.text(i, 9);
    c.IsTest = r.flag(i, 10);
    c.IsService = r.flag(i, 11);
    c.isDialer = r.flag(i, 12);
    c.IsDisp = r.flag(i, 13);
    c.Login = r.text(i, 14);
    c.Password = r.text(i, 15);
    c.CreditLimit = r.real(i, 16);
    c.ContractDate = r.int64(i, 17);
    c.ContractNum = r.integer(i, 18);
    c.ContractEndedBy = r.int64(i, 19);
    c.TimeZone = r.integer(i, 20);
}

// Rows are merged into the directory by id: a known id gets its new name, a new id is added, and a
// failed select changes nothing.
void LoadDirectory(TDbConnection& db, const Statement& st, Directory& dir)
{
    DbResult r = db.Exec(st, {}, Accept::RowsOnly, Retry::ReferenceLoad.log);
    if (!r.ok())
        return;
    for (int i = 0; i < r.rows(); ++i)
        dir[r.integer(i, 0)] = r.text(i, 1);
}

// Entries are keyed by the tariff's own id, not by its owner, so one client or city can have
// several tariffs with different periods. withMinPrice may be true only for a select that returns
// column 7; otherwise MinOrderPrice stays 0.
void LoadTariffs(TDbConnection& db, const Statement& st, TariffMap& tariffs, bool withMinPrice)
{
    DbResult r = db.Exec(st, {}, Accept::RowsOnly, Retry::ReferenceLoad.log);
    if (!r.ok() || r.rows() == 0)
        return;
    LogMessage(0, 0, false, "SQLQuery result >0");
    for (int i = 0; i < r.rows(); ++i) {
        Tariff t;
        t.Owner = r.integer(i, 1);
        t.BeginTime = r.int64(i, 2);
        t.EndTime = r.int64(i, 3);
        t.Percent = r.real(i, 4);
        t.Fixed = r.real(i, 5);
        t.ReturnForeit = r.real(i, 6);
        if (withMinPrice)
            t.MinOrderPrice = r.real(i, 7);
        tariffs[r.integer(i, 0)] = t;
    }
}
} // namespace

// Refreshes the client list in place, in three steps that depend on each other: rows are merged
// and missing clients dropped, the login index is rebuilt from what remains, and then the cities
// are attached to the clients now known.
void ReadClients(TDbConnection& db, ReferenceData& ref)
{
    std::string logins;
    DbResult r = db.Exec(kSelectClients, {}, Accept::RowsOrCommand, Retry::ReferenceLoad.log);
    if (r.ok()) {
        std::set<int> present;
        for (int i = 0; i < r.rows(); ++i) {
            ClientDb fresh;
            ReadClientRow(r, i, fresh);
            // For a new client this creates an empty entry, so the moves below simply carry over
            // empty lists.
            ClientDb& c = ref.ClientDbList[fresh.id];
            // Keep what the row does not carry: the relations stay until the next LoadRelations.
            fresh.Cities = std::move(c.Cities);
            fresh.Relations = std::move(c.Relations);
            c = std::move(fresh);
            // The id is taken from c because fresh has just been moved from.
            present.insert(c.id);
            logins += c.Login;
            logins += ',';
        }
        // A client deleted in the console must no longer be able to log in.
        std::erase_if(ref.ClientDbList, [&](const auto& kv) { return !present.count(kv.first); });
        // Rebuilt from the finished map, after the removal above; otherwise the login of a deleted
        // client, or one since changed, would still lead to an id.
        ref.ClientIdByLogin.clear();
        for (const auto& [id, c] : ref.ClientDbList)
            if (!c.Login.empty() && !c.Password.empty())
                ref.ClientIdByLogin.try_emplace(c.Login, id);
    }
    LogMessage(0, 0, false, "ReadClients: %s", logins.c_str());

    // City rows are appended below, so without this each reload would list every city once more.
    for (auto& [id, c] : ref.ClientDbList)
        c.Cities.clear();
    DbResult cities = db.Exec(kSelectClientCities, {}, Accept::RowsOrCommand, Retry::ReferenceLoad.log);
    if (!cities.ok())
        return;
    for (int i = 0; i < cities.rows(); ++i) {
        // Uses find rather than the index operator, so that a city row for an unknown client does
        // not create an empty client.
        auto it = ref.ClientDbList.find(cities.integer(i, 0));
        if (it != ref.ClientDbList.end())
            it->second.Cities.push_back(cities.integer(i, 1));
    }
}

// Clients come first, then the directories, limits and tariffs. Each select is handled on its own,
// so one that fails does not keep the later ones from running. Relations are not read here;
// LoadRelations does that on its own schedule.
void LoadDirectories(TDbConnection& db, ReferenceData& ref)
{
    ReadClients(db, ref);
    LoadDirectory(db, kSelectCarTypes, ref.CarrierTypeDirectory);
    LoadDirectory(db, kSelectStatuses, ref.OrderStatusDirectory);

    DbResult cities = db.Exec(kSelectCities, {}, Accept::RowsOnly, Retry::ReferenceLoad.log);
    if (cities.ok()) {
        // The protocol's city text is put together here: city A in region B of country C becomes
        // "A (B,C)".
        for (int i = 0; i < cities.rows(); ++i)
            ref.CityDirectory[cities.integer(i, 0)] = cities.text(i, 1) + " (" + cities.text(i, 2) + "," +
                                                      cities.text(i, 3) + ")";
    }

    DbResult params = db.Exec(kSelectParams, {}, Accept::RowsOnly, Retry::ReferenceLoad.log);
    // Only the first row counts; with an empty table both limits keep their current values, at
    // first the defaults of 300 and 7200 from ReferenceData.
    if (params.ok() && params.rows() > 0) {
        ref.ExpiredTime = params.integer(0, 0);
        ref.DBExpiredTime = params.integer(0, 1);
    }

    LoadTariffs(db, kSelectPublisherTariffs, ref.PublisherTariffs, false);
    LoadTariffs(db, kSelectServiceTariffs, ref.ServiceTariffs, false);
    LoadTariffs(db, kSelectCityTariffs, ref.CityServiceTariffs, true);
}

// With a last load at 1000, a call at 1059 is throttled and one at 1060 is due. A time before the
// last load, such as 999, is due as well, so a clock set back does not block reloads until it
// catches up.
bool RelationsDue(const ReferenceData& ref, std::time_t now)
{
    return !ref.RelationsLoadedAt || now - *ref.RelationsLoadedAt >= kRelationsReloadSeconds ||
           now < *ref.RelationsLoadedAt;
}

// Replaces the relations of all clients with the table's content. It needs the client list to be
// loaded first, since a relation is kept only between clients found there.
RelationsLoad LoadRelations(TDbConnection& db, ReferenceData& ref, std::time_t now)
{
    // A throttled call also reports Done, so Done does not prove that the table was read just now.
    if (!RelationsDue(ref, now))
        return RelationsLoad::Done;
    // Set before the query, so a failed attempt counts too and the next one waits the full
    // interval instead of hitting the database on every call.
    ref.RelationsLoadedAt = now;

    DbResult r = db.Exec(kSelectRelations, {}, Accept::RowsOrCommand, Retry::LoadRelations.log);
    // Returning before the lists are cleared keeps the previous relations in force when the select
    // fails.
    if (!r.ok())
        return RelationsLoad::Failed;
    for (auto& [id, c] : ref.ClientDbList)
        c.Relations.clear();
    // An empty table is reported as Failed, but unlike a failed select it has already cleared the
    // old relations.
    if (r.rows() == 0)
        return RelationsLoad::Failed;
    for (int i = 0; i < r.rows(); ++i) {
        auto from = ref.ClientDbList.find(r.integer(i, 0));
        int to = r.integer(i, 1);
        // Both ends must be known clients; a row that names a deleted one is skipped.
        if (from == ref.ClientDbList.end() || !ref.ClientDbList.count(to))
            continue;
        // The relation is stored only on the "From" side, so the opposite direction needs its own
        // row. If a pair occurs twice, the later row wins.
        from->second.Relations[to] = Relation{r.flag(i, 2), r.flag(i, 3), r.integer(i, 4)};
    }
    return RelationsLoad::Done;
}
