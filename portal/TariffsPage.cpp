// The partner's cities, exchange settings and tariffs, read-only, in the
// console's columns.
#include "portal/Format.h"
#include "portal/Pages.h"
#include "portal/PortalDb.h"
#include "portal/Queries.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Serves both tariff queries, which select the same five values in the same order: begin, end,
// percent, fixed sum, forfeit. A change to the columns of one query has to be made in the other as
// well. The percent is shown as the database wrote it, while the two sums go through MoneyText.
QVariantList TariffRows(const DbRows& r)
{
    QVariantList rows;
    // An open-ended tariff has a NULL end, seen here as empty text, so that is tested before the
    // value is read as a time.
    for (size_t i = 0; i < r.size(); ++i)
        rows.push_back(QVariantHash{{"begin", Q(DateText(r.Int(i, 0)))},
                                    {"end", Q(r.At(i, 1).empty() ? "без окончания" : DateText(r.Int(i, 1)))},
                                    {"percent", Q(r.At(i, 2))},
                                    {"fixed", Q(MoneyText(r.At(i, 3)))},
                                    {"forfeit", Q(MoneyText(r.At(i, 4)))}});
    return rows;
}
} // namespace

HttpReply TariffsPage(const PageUser& user)
{
    const std::vector<std::string> me{std::to_string(user.clientId)};
    const DbRows cities = PortalQuery(kCities, me), relations = PortalQuery(kRelations, me),
                 publisher = PortalQuery(kPublisherTariffs, me), service = PortalQuery(kServiceTariffs, me);
    // One failed query replaces the whole page, so an empty list on it means that there are no
    // rows and not that reading them failed.
    if (!cities.ok || !relations.ok || !publisher.ok || !service.ok) {
        HttpReply r = Page("message.html", user,
                           {{"title", QStringLiteral("База данных недоступна")},
                            {"text", QStringLiteral("Повторите позже.")}});
        r.status = 503;
        return r;
    }
    QVariantList cityRows, relationRows;
    for (size_t i = 0; i < cities.size(); ++i)
        cityRows.push_back(QVariantHash{{"id", Q(cities.At(i, 0))}, {"name", Q(cities.At(i, 1))}});
    // PostgreSQL writes a true boolean as "t" in text form. The query has already turned NULL into
    // false, so an unset flag shows as off.
    for (size_t i = 0; i < relations.size(); ++i)
        relationRows.push_back(QVariantHash{{"name", Q(relations.At(i, 0))},
                                            {"not_send", relations.At(i, 1) == "t"},
                                            {"not_recv", relations.At(i, 2) == "t"},
                                            {"priority", Q(relations.At(i, 3))}});
    // Both groups have the same keys and differ in who pays: acceptors pay the first to this
    // organisation, and the organisation pays the second to the service.
    QVariantList groups{
        QVariantHash{{"title", QStringLiteral("Тарифы организации")},
                     {"caption", QStringLiteral("Тарифы, взимаемые с акцепторов в пользу данной диспетчерской.")},
                     {"rows", TariffRows(publisher)}},
        QVariantHash{{"title", QStringLiteral("Тарифы сервиса")},
                     {"caption", QStringLiteral("Тарифы, взимаемые с этой организации в пользу сервиса.")},
                     {"rows", TariffRows(service)}}};
    return Page("tariffs.html", user, {{"cities", cityRows}, {"relations", relationRows}, {"tariff_groups", groups}});
}
