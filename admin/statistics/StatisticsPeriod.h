// The period the statistics section reads: whole days, from the first
// midnight up to (not including) the one after the last day. Stored times
// are UTC, as everywhere in the console, so the days are UTC days.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// ThisMonth runs from the month's first day to today; LastMonth is the
// whole month before (operators settle by month).
enum class TPeriodChoice { Today, Yesterday, Last7Days, Last30Days, ThisMonth, LastMonth, Dates };

struct TStatPeriod {
    QDateTime from;      // first instant, UTC
    QDateTime to;        // first instant after the period, UTC
    bool hourly = false; // per hour up to two days, per day beyond
    bool valid = false;
    QString problem; // why not valid, for the operator
};

// The longest period asked for at once: a year of daily points.
inline constexpr int kMaxPeriodDays = 366;

// today: the current UTC date; first and last are used for Dates only.
TStatPeriod MakePeriod(TPeriodChoice choice, const QDate& today, const QDate& first = {}, const QDate& last = {});

// "dd.MM.yyyy" or "dd.MM.yyyy–dd.MM.yyyy": for titles and file names.
QString PeriodText(const TStatPeriod& period);
