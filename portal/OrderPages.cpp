// The orders list (filters, a page at a time newest first, continued from
// the last row shown so that new orders cause no duplicates or gaps) and
// one order with its history and tariffs.
#include "portal/Format.h"
#include "portal/Pages.h"
#include "portal/PortalDb.h"
#include "portal/Queries.h"

namespace {
// OrdersPage asks the database for one row more than this, 51, and shows at most 50. The extra row
// only tells that a next page exists.
constexpr int kPageRows = 50;

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Arg(const HttpRequest& r, const char* name)
{
    auto it = r.query.find(name);
    return it == r.query.end() ? "" : it->second;
}

// Values are kept as the text of the request, and an empty one means no filter. beforeTime and
// beforeId are set together and name the last row of the page before. ReadFilter fills the fields
// by position, so their order must match its initializer.
struct OrderFilter {
    std::string from, to, role, city, state, status, beforeTime, beforeId;
};

// Nothing when a value is not one the form offers.
std::optional<OrderFilter> ReadFilter(const HttpRequest& r)
{
    OrderFilter f{
        Arg(r, "from"), Arg(r, "to"), Arg(r, "role"), Arg(r, "city"), Arg(r, "state"), Arg(r, "status"), "", ""};
    // An empty day passes as no limit. The parsed day isn't kept: the text itself goes on to the
    // query and the links.
    if ((!f.from.empty() && !ParseDay(f.from)) || (!f.to.empty() && !ParseDay(f.to)))
        return std::nullopt;
    if (f.role != "" && f.role != "pub" && f.role != "acc")
        return std::nullopt;
    if ((!f.city.empty() && !ParseId(f.city)) || (!f.status.empty() && !ParseId(f.status)))
        return std::nullopt;
    // These must be the values of the states list in OrdersPage; one added only there would answer
    // its own choice with Not found.
    if (f.state != "" && f.state != "0" && f.state != "2" && f.state != "3")
        return std::nullopt;
    // The position is the last row's time and id with a dot between: before=1700000000.812 gives
    // beforeTime 1700000000 and beforeId 812. A value without a dot is refused.
    const std::string before = Arg(r, "before");
    if (!before.empty()) {
        const size_t dot = before.find('.');
        if (dot == std::string::npos || !ParseId(before.substr(0, dot)) || !ParseId(before.substr(dot + 1)))
            return std::nullopt;
        f.beforeTime = before.substr(0, dot);
        f.beforeId = before.substr(dot + 1);
    }
    return f;
}

// Rebuilds the filters for the next-page link, without the old position, as the caller appends a
// new one. Values go in unescaped, which relies on ReadFilter having let through only days, ids
// and fixed words.
std::string FilterQuery(const OrderFilter& f)
{
    std::string q;
    auto add = [&q](const char* name, const std::string& v) {
        if (!v.empty())
            q += (q.empty() ? "?" : "&") + std::string(name) + "=" + v;
    };
    add("from", f.from);
    add("to", f.to);
    add("role", f.role);
    add("city", f.city);
    add("state", f.state);
    add("status", f.status);
    return q;
}

// Column 0 is the value the form sends back and column 1 the name shown. The current filter is
// matched against column 0 as text.
QVariantList Choices(const DbRows& rows, const std::string& selected)
{
    QVariantList out;
    for (size_t i = 0; i < rows.size(); ++i)
        out.push_back(QVariantHash{
            {"value", Q(rows.At(i, 0))}, {"name", Q(rows.At(i, 1))}, {"selected", rows.At(i, 0) == selected}});
    return out;
}

QVariantList Fixed(const std::vector<std::pair<std::string, std::string>>& items, const std::string& selected)
{
    QVariantList out;
    for (const auto& [value, name] : items)
        out.push_back(QVariantHash{{"value", Q(value)}, {"name", Q(name)}, {"selected", value == selected}});
    return out;
}

// Reads columns 8 and 9, so kOrders and kOrder must both keep the acceptor's id and name there. Id
// -1 gives a dash, 0 means the order went back to the exchange, and another id gives the name, or
// #17 for id 17 with an empty name.
std::string Acceptor(const DbRows& r, size_t i)
{
    const long long id = r.Int(i, 8);
    if (id == -1)
        return "—";
    if (id == 0)
        return "возвращён на биржу";
    return r.At(i, 9).empty() ? "#" + std::to_string(id) : r.At(i, 9);
}

HttpReply Unavailable(const PageUser& user)
{
    HttpReply r = Page("message.html", user,
                       {{"title", QStringLiteral("База данных недоступна")},
                        {"text", QStringLiteral("Повторите позже.")}});
    r.status = 503;
    return r;
}
} // namespace

HttpReply OrdersPage(const PageUser& user, const HttpRequest& request)
{
    const std::optional<OrderFilter> f = ReadFilter(request);
    if (!f)
        return NotFound(&user);
    // The values follow the order of the statement's parameters. An unset city, state or status
    // goes as -1 and an unset position id as 0, while unset days, role and time go as empty text.
    const DbRows rows = PortalQuery(kOrders, {std::to_string(user.clientId), f->from, f->to, f->role,
                                              f->city.empty() ? "-1" : f->city, f->state.empty() ? "-1" : f->state,
                                              f->status.empty() ? "-1" : f->status, f->beforeTime,
                                              f->beforeId.empty() ? "0" : f->beforeId, std::to_string(kPageRows + 1)});
    const DbRows cities = PortalQuery(kOrderCities, {std::to_string(user.clientId)});
    const DbRows statuses = PortalQuery(kStatuses, {});
    if (!rows.ok || !cities.ok || !statuses.ok)
        return Unavailable(user);
    QVariantList orders;
    // With 51 rows read, 50 are shown and the last is left for the next page; with 12 read, all 12
    // are shown.
    const size_t shown = std::min(rows.size(), static_cast<size_t>(kPageRows));
    for (size_t i = 0; i < shown; ++i)
        orders.push_back(QVariantHash{{"id", Q(rows.At(i, 0))},
                                      {"written", Q(TimeText(rows.Int(i, 1)))},
                                      {"from", Q(rows.At(i, 2))},
                                      {"to", Q(rows.At(i, 3))},
                                      {"price", Q(MoneyText(rows.At(i, 4)))},
                                      {"state", Q(StateName(static_cast<int>(rows.Int(i, 5))))},
                                      {"status", Q(rows.At(i, 6))},
                                      {"publisher", Q(rows.At(i, 7))},
                                      {"acceptor", Q(Acceptor(rows, i))}});
    std::string next;
    // The link continues from the last row shown, not from the extra one, which would otherwise be
    // skipped. It takes the raw time of column 1, not the formatted text: with role=pub, a last
    // row of time 1700000000 and id 812 gives /orders?role=pub&before=1700000000.812.
    if (rows.size() > shown && shown > 0) {
        const std::string q = FilterQuery(*f);
        next = "/orders" + q + (q.empty() ? "?" : "&") + "before=" + rows.At(shown - 1, 1) + "." +
               rows.At(shown - 1, 0);
    }
    return Page("orders.html", user,
                {{"orders", orders},
                 {"next", Q(next)},
                 {"f", QVariantHash{{"from", Q(f->from)}, {"to", Q(f->to)}}},
                 {"roles", Fixed({{"", "все"}, {"pub", "опубликованные мной"}, {"acc", "взятые мной"}}, f->role)},
                 {"states", Fixed({{"", "все"}, {"0", "свободен"}, {"3", "принят"}, {"2", "снят с биржи"}}, f->state)},
                 {"cities", Choices(cities, f->city)},
                 {"statuses", Choices(statuses, f->status)}});
}

// The order is read first, by the client's id together with its own, and the history and tariffs
// only once it is found. Anything but exactly one row gives Not found, while a failed read gives
// 503, so an outage doesn't look like a missing order.
HttpReply OrderPage(const PageUser& user, int orderId)
{
    const std::vector<std::string> args{std::to_string(user.clientId), std::to_string(orderId)};
    const DbRows o = PortalQuery(kOrder, args);
    if (!o.ok)
        return Unavailable(user);
    if (o.size() != 1)
        return NotFound(&user);
    const DbRows history = PortalQuery(kOrderHistory, args), tariffs = PortalQuery(kOrderTariffs, args);
    if (!history.ok || !tariffs.ok)
        return Unavailable(user);
    QVariantList historyRows, tariffRows;
    for (size_t i = 0; i < history.size(); ++i) {
        // An id of 0 or below, which a NULL also becomes, gives a dash; a positive id with an
        // empty name gives its number, such as #17.
        const long long client = history.Int(i, 3);
        historyRows.push_back(QVariantHash{{"time", Q(TimeText(history.Int(i, 0)))},
                                           {"state", Q(StateName(static_cast<int>(history.Int(i, 1))))},
                                           {"status", Q(history.At(i, 2))},
                                           {"client", Q(client <= 0                ? "—"
                                                        : history.At(i, 4).empty() ? "#" + std::to_string(client)
                                                                                   : history.At(i, 4))},
                                           {"service", Q(MoneyText(history.At(i, 5)))},
                                           {"publisher", Q(MoneyText(history.At(i, 6)))}});
    }
    // These must cover the kinds kOrderTariffs returns: at() below throws std::out_of_range for
    // any other, so a new kind needs its text here first.
    static const std::map<std::string, std::string> kKinds{{"city", "сервиса по городу"},
                                                           {"service", "сервиса публикатора"},
                                                           {"publisher", "публикатора"}};
    for (size_t i = 0; i < tariffs.size(); ++i) {
        // The end is tested as text, since Int would turn a missing one into 0 and lose the
        // difference.
        const std::string end = tariffs.At(i, 3).empty() ? "без окончания" : DateText(tariffs.Int(i, 3));
        tariffRows.push_back(QVariantHash{{"kind", Q(kKinds.at(tariffs.At(i, 0)))},
                                          {"id", Q(tariffs.At(i, 1))},
                                          {"window", Q(DateText(tariffs.Int(i, 2)) + " — " + end)},
                                          {"percent", Q(tariffs.At(i, 4))},
                                          {"fixed", Q(MoneyText(tariffs.At(i, 5)))},
                                          {"forfeit", Q(MoneyText(tariffs.At(i, 6)))},
                                          {"min_price", Q(MoneyText(tariffs.At(i, 7)))}});
    }
    // The comma goes in only between two non-empty parts, so either part alone stands without one.
    std::string car = o.At(0, 19);
    if (!o.At(0, 20).empty())
        car += (car.empty() ? "" : ", ") + o.At(0, 20);
    // Columns 0 to 9 have the same meaning as in the orders list. A column inserted into kOrder
    // shifts the indexes after it, here and in the car above.
    QVariantHash order{{"id", Q(o.At(0, 0))},
                       {"written", Q(TimeText(o.Int(0, 1)))},
                       {"from", Q(o.At(0, 2))},
                       {"to", Q(o.At(0, 3))},
                       {"price", Q(MoneyText(o.At(0, 4)))},
                       {"state", Q(StateName(static_cast<int>(o.Int(0, 5))))},
                       {"status", Q(o.At(0, 6))},
                       {"publisher", Q(o.At(0, 7))},
                       {"acceptor", Q(Acceptor(o, 0))},
                       {"service", Q(MoneyText(o.At(0, 10)))},
                       {"publisher_commission", Q(MoneyText(o.At(0, 11)))},
                       {"street_from", Q(o.At(0, 12))},
                       {"additional_from", Q(o.At(0, 13))},
                       {"street_to", Q(o.At(0, 14))},
                       {"additional_to", Q(o.At(0, 15))},
                       {"preliminary", Q(TimeText(o.Int(0, 16)))},
                       {"accepted", Q(TimeText(o.Int(0, 17)))},
                       {"comment", Q(o.At(0, 18))},
                       {"car", Q(car)}};
    return Page("order.html", user, {{"o", order}, {"history", historyRows}, {"tariffs", tariffRows}});
}
