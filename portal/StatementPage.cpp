// The monthly statement, per counterpart and in total, as a page (with its
// print style sheet) and as CSV.
#include "portal/Csv.h"
#include "portal/Format.h"
#include "portal/Pages.h"
#include "portal/PortalDb.h"
#include "portal/Queries.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Columns of kStatement after the counterpart's id and name.
enum Col {
    // The values are positions in the select list of kStatement, with 0 and 1 taken by the id and
    // the name. A column added to the SQL must be added here at the same place, and to the CSV
    // header, or every later figure shifts.
    kTookN = 2,
    kTookPub,
    kTookSvc,
    kGaveN,
    kGavePub,
    kRefN,
    kRefPubOwed,
    kRefSvc,
    kRefPubDue,
    kRetN,
    kRetPubOwed,
    kRetSvc,
    kRetPubDue,
    kRecallN,
    kOwePartner,
    kOweService,
    kDue,
    kColumns
};

// An amount for the CSV with two decimals and no unit: "12.5" becomes "12.50". Text that is not a
// number comes out as "0.00".
std::string Plain(const std::string& decimal)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::strtod(decimal.c_str(), nullptr));
    return buf;
}

// Adds two or three amounts of one row; a negative c means there is no third. Amounts owed and
// amounts due are added alike, so the result is the volume of the bookings and not a net balance:
// 10 owed to the partner, 2.5 to the service and 4 due give "16.50".
std::string Sum(const DbRows& r, size_t i, int a, int b, int c = -1)
{
    double v = r.Real(i, static_cast<size_t>(a)) + r.Real(i, static_cast<size_t>(b));
    if (c >= 0)
        v += r.Real(i, static_cast<size_t>(c));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// The grand total is the row whose counterpart is NULL, read here as an empty id. Id 0 is what the
// SQL gives to events of the client's own orders that have no other partner as their actor.
std::string Name(const DbRows& r, size_t i)
{
    if (r.At(i, 0).empty())
        return "Итого";
    return r.Int(i, 0) == 0 ? "без контрагента" : r.At(i, 1);
}

std::string Csv(const DbRows& r, const std::string& partner, const Month& m)
{
    // Four leading names, then one for each of the 17 columns from kTookN to kDue, in the order of
    // the enum, because the loop below writes the fields by position.
    std::string out = CsvRecord({"Месяц",
                                 "Партнёр",
                                 "Контрагент",
                                 "Id контрагента",
                                 "Взято у него заказов",
                                 "Комиссия публикатору",
                                 "Комиссия сервису",
                                 "Взято им заказов",
                                 "Комиссия от акцептора",
                                 "Отказы",
                                 "Сторно комиссии публикатору",
                                 "Сторно комиссии сервису",
                                 "Сторно комиссии от акцептора",
                                 "Возвраты",
                                 "Неустойка публикатору",
                                 "Неустойка сервису",
                                 "Неустойка от акцептора",
                                 "Отзывы",
                                 "Итого к оплате партнёру",
                                 "Итого к оплате сервису",
                                 "Итого к получению"});
    for (size_t i = 0; i < r.size(); ++i) {
        std::vector<std::string> f{m.Key(), partner, Name(r, i), r.At(i, 0)};
        for (int c = kTookN; c < kColumns; ++c) {
            // Counts go out as whole numbers and the rest as money. A new count column has to be
            // listed here, or 3 would be written as "3.00".
            const bool count = c == kTookN || c == kGaveN || c == kRefN || c == kRetN || c == kRecallN;
            f.push_back(count ? r.At(i, static_cast<size_t>(c), "0") : Plain(r.At(i, static_cast<size_t>(c), "0")));
        }
        out += CsvRecord(f);
    }
    return out;
}
} // namespace

HttpReply StatementPage(const PageUser& user, const HttpRequest& request, int64_t now, bool csv)
{
    Month m = MonthOf(now);
    // No month, or an empty one, means the current month. A value that does not parse gets the
    // not-found page, so that nobody takes another month's figures for the ones asked for.
    if (auto it = request.query.find("month"); it != request.query.end() && !it->second.empty()) {
        const std::optional<Month> asked = ParseMonth(it->second);
        if (!asked)
            return NotFound(&user);
        m = *asked;
    }
    const std::string me = std::to_string(user.clientId);
    // The range is half-open: for March it runs from the start of 1 March up to, but not
    // including, the start of 1 April, so no booking falls into two months.
    const DbRows r = PortalQuery(kStatement, {me, m.Start(), m.Next().Start()});
    const DbRows names = PortalQuery(kClientNames, {me});
    // Checked before either format is built, since a failed query must not pass for a month
    // without bookings. Such a month still returns one row, the total with zeros, from the empty
    // grouping set.
    if (!r.ok || !names.ok) {
        HttpReply e = Page("message.html", user,
                           {{"title", QStringLiteral("База данных недоступна")},
                            {"text", QStringLiteral("Повторите позже.")}});
        e.status = 503;
        return e;
    }
    if (csv) {
        HttpReply reply;
        // The header parameter tells the reader that the first record holds column names.
        reply.type = "text/csv; charset=utf-8; header=present";
        reply.body = Csv(r, names.At(0, 0), m);
        reply.headers.emplace_back("Content-Disposition",
                                   "attachment; filename=\"velto-statement-" + m.Key() + ".csv\"");
        return reply;
    }
    QVariantList rows;
    for (size_t i = 0; i < r.size(); ++i)
        rows.push_back(QVariantHash{{"name", Q(Name(r, i))},
                                    {"total", r.At(i, 0).empty()},
                                    {"took_n", Q(r.At(i, kTookN))},
                                    {"took_pub", Q(MoneyText(r.At(i, kTookPub)))},
                                    {"took_svc", Q(MoneyText(r.At(i, kTookSvc)))},
                                    {"gave_n", Q(r.At(i, kGaveN))},
                                    {"gave_pub", Q(MoneyText(r.At(i, kGavePub)))},
                                    {"ref_n", Q(r.At(i, kRefN))},
                                    {"ref_sum", Q(MoneyText(Sum(r, i, kRefPubOwed, kRefSvc, kRefPubDue)))},
                                    {"ret_n", Q(r.At(i, kRetN))},
                                    {"ret_sum", Q(MoneyText(Sum(r, i, kRetPubOwed, kRetSvc, kRetPubDue)))},
                                    {"recall_n", Q(r.At(i, kRecallN))},
                                    {"owe_partner", Q(MoneyText(r.At(i, kOwePartner)))},
                                    {"owe_service", Q(MoneyText(r.At(i, kOweService)))},
                                    {"due", Q(MoneyText(r.At(i, kDue)))}});
    // The heading takes the full name and falls back to the short one when the full name is empty.
    return Page("statement.html", user,
                {{"rows", rows},
                 {"month", Q(m.Key())},
                 {"month_title", Q(m.Title())},
                 {"full_name", Q(names.At(0, 1).empty() ? names.At(0, 0) : names.At(0, 1))}});
}
