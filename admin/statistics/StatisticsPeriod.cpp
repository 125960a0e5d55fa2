/*
 * Turns a choice of period into a half-open range of UTC midnights and formats such a range for
 * display. The days are worked out inclusively, checked, and only then converted, so a rejected
 * period carries a problem text, null times and valid = false.
 */
#include "admin/statistics/StatisticsPeriod.h"

namespace {
QDateTime Midnight(const QDate& day) { return QDateTime(day, QTime(0, 0), Qt::UTC); }
} // namespace

TStatPeriod MakePeriod(TPeriodChoice choice, const QDate& today, const QDate& first, const QDate& last)
{
    QDate a = today, b = today;
    switch (choice) {
    case TPeriodChoice::Today: break;
    case TPeriodChoice::Yesterday: a = b = today.addDays(-1); break;
    // Today counts as one of the days, hence 6 back for 7 and 29 back for 30.
    case TPeriodChoice::Last7Days: a = today.addDays(-6); break;
    case TPeriodChoice::Last30Days: a = today.addDays(-29); break;
    case TPeriodChoice::ThisMonth: a = QDate(today.year(), today.month(), 1); break;
    case TPeriodChoice::LastMonth:
        // Stepping back from the first of this month gives the right last day for any month length
        // and across a new year.
        b = QDate(today.year(), today.month(), 1).addDays(-1);
        a = QDate(b.year(), b.month(), 1);
        break;
    case TPeriodChoice::Dates:
        a = first;
        b = last;
        break;
    }
    TStatPeriod p;
    if (!a.isValid() || !b.isValid()) {
        p.problem = QStringLiteral("Укажите обе даты периода.");
        return p;
    }
    if (a > b) {
        p.problem = QStringLiteral("Начало периода позже его конца.");
        return p;
    }
    const qint64 days = a.daysTo(b) + 1;
    if (days > kMaxPeriodDays) {
        p.problem = QStringLiteral("Период длиннее %1 дней.").arg(kMaxPeriodDays);
        return p;
    }
    p.from = Midnight(a);
    p.to = Midnight(b.addDays(1));
    p.hourly = days <= 2;
    p.valid = true;
    return p;
}

QString PeriodText(const TStatPeriod& period)
{
    const QString format = QStringLiteral("dd.MM.yyyy");
    // The stored end is exclusive, so one day comes off to show the last day included.
    const QDate a = period.from.date(), b = period.to.date().addDays(-1);
    if (a == b)
        return a.toString(format);
    return a.toString(format) + QChar(0x2013) + b.toString(format);
}
