/*
 * Lists the cities linked to one organisation and lets the operator add or remove links, leaving
 * the city records themselves untouched. The organisation's key, fixed at construction, fills the
 * list query's placeholder and goes into new links. Adding picks a city, inserts a link row and
 * reads the list again.
 */
#include "admin/organisations/FrameClientCities.h"

#include "admin/directories/FrameVeltoCities.h"

namespace {
TListSetup ClientCitiesSetup()
{
    TListSetup s;
    // The test on dispatcher_id drops cities without a link, whose joined columns are null. The
    // region and country joins do keep a city that lacks either.
    s.statement = QStringLiteral(
        "SELECT c.*, r.\"RegionName\", co.\"CountryName\", cc.\"id\" AS \"ucc_id\" FROM \"velto_city\" c "
        "LEFT JOIN \"velto_clients_city\" cc ON cc.\"city_id\" = c.\"id\" "
        "LEFT JOIN \"velto_regions\" r ON r.\"id\" = c.\"RegionId\" "
        "LEFT JOIN \"velto_countries\" co ON co.\"id\" = r.\"CountryId\" WHERE cc.\"dispatcher_id\" = ?");
    s.columns = {{QStringLiteral("id"), QStringLiteral("Key"), TColumnKind::Integer, 60},
                 {QStringLiteral("CityName"), QStringLiteral("Город"), TColumnKind::Text, 200},
                 {QStringLiteral("RegionName"), QStringLiteral("Регион"), TColumnKind::Text, 180},
                 {QStringLiteral("CountryName"), QStringLiteral("Государство"), TColumnKind::Text, 0}};
    // Rows are keyed by the link, not the city: c.* already brings the city's "id", so the link's
    // own id needs the alias. DeleteBatch receives this value.
    s.keyField = QStringLiteral("ucc_id");
    s.nameField = QStringLiteral("CityName");
    s.newCaption = QStringLiteral("Добавить");
    s.deleteCaption = QStringLiteral("Убрать");
    s.deleteQuestion = QStringLiteral("Вы действительно хотите убрать из списка ?");
    s.editAction = false;
    return s;
}
} // namespace

TFrameClientCities::TFrameClientCities(QWidget* parent, int clientKey)
    : TListFrame(parent, ClientCitiesSetup()), client_(clientKey)
{
    setObjectName(QStringLiteral("ClientCities"));
    SetBaseValues({clientKey});
}

// The two tables are each narrowed to one id, so the SELECT yields one row when both exist and
// none otherwise. The cast gives the bare placeholder in the select list a type. A negative result
// from InsertKeyed leaves the list as it was.
void TFrameClientCities::NewRecord()
{
    int city = SelectCity(this);
    if (city == 0)
        return;
    // No link for an organisation or a city another console deleted meanwhile.
    TStatement insert{
        QStringLiteral("INSERT INTO \"velto_clients_city\" (\"id\", \"city_id\", \"dispatcher_id\") "
                       "SELECT CAST(? AS integer), c.\"id\", d.\"id\" FROM \"velto_city\" c, \"velto_clients\" d "
                       "WHERE c.\"id\" = ? AND d.\"id\" = ?"),
        {0, city, client_},
        true};
    if (DM().InsertKeyed(QStringLiteral("velto_clients_city"), insert) < 0)
        return;
    Refresh();
}

TBatch TFrameClientCities::DeleteBatch(const QVariant& key) const
{
    return {{QStringLiteral("DELETE FROM \"velto_clients_city\" WHERE \"id\" = ?"), {key}}};
}
