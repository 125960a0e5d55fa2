// The overview: this month and the last, each figure a link to its orders.
#include "portal/Format.h"
#include "portal/Pages.h"
#include "portal/PortalDb.h"
#include "portal/Queries.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// After a failed read the fallbacks of At give each figure as 0, so the result can be built
// without a check, and ok tells the caller to drop it. ok is only ever lowered, so one flag serves
// both months.
QVariantHash MonthFigures(const PageUser& user, const Month& m, bool& ok)
{
    const DbRows r = PortalQuery(kOverview, {std::to_string(user.clientId), m.Start(), m.Next().Start()});
    ok = ok && r.ok && r.size() == 1;
    // The links must keep to the names and values ReadFilter accepts. They end on the month's last
    // day, while the query above takes the start of the next month.
    const std::string period = "from=" + m.FirstDay() + "&to=" + m.LastDay();
    return {{"title", Q(m.Title())},
            {"published", Q(r.At(0, 0, "0"))},
            {"taken_by", Q(r.At(0, 1, "0"))},
            {"taken_from", Q(r.At(0, 2, "0"))},
            {"owed", Q(MoneyText(r.At(0, 3, "0")))},
            {"owing", Q(MoneyText(r.At(0, 4, "0")))},
            {"published_link", Q("/orders?role=pub&" + period)},
            {"taken_by_link", Q("/orders?role=pub&state=3&" + period)},
            {"taken_from_link", Q("/orders?role=acc&state=3&" + period)},
            {"statement_link", Q("/statement?month=" + m.Key())}};
}
} // namespace

HttpReply OverviewPage(const PageUser& user, int64_t now)
{
    const Month current = MonthOf(now);
    bool ok = true;
    // Both months are read before ok is tested, so a failure in either replaces the whole page
    // with the 503 message.
    QVariantList months{MonthFigures(user, current, ok), MonthFigures(user, current.Previous(), ok)};
    if (!ok) {
        HttpReply r = Page("message.html", user,
                           {{"title", QStringLiteral("База данных недоступна")},
                            {"text", QStringLiteral("Повторите позже.")}});
        r.status = 503;
        return r;
    }
    return Page("overview.html", user, {{"months", months}});
}
