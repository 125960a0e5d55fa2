/*
 * Turns rows grouped by the database into Qt charts: lines over time with one or two value axes,
 * and horizontal bars for a ranking. Both builders read columns by name and track the largest
 * value while filling their series, because the value axes are scaled from it afterwards. Series
 * and axes are first added to the chart and only then attached to each other, the order Qt needs.
 * The chart owns what is added to it; it is returned without a parent, so the caller must take
 * ownership.
 */
#include "admin/statistics/StatisticsCharts.h"

#include <QDateTime>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace {
// whole: counts, labelled without fractions and never between two of them.
QValueAxis* ValueAxis(const QString& title, double top, bool whole)
{
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    // A tenth of headroom above the largest value; the lower bound keeps an all-zero period from
    // collapsing the range to nothing.
    axis->setRange(0, std::max(top * 1.1, whole ? 4.0 : 1.0));
    axis->applyNiceNumbers();
    // A short count axis gets one tick per unit: a top of 3 gives the range 0 to 4 and five ticks.
    if (whole && axis->max() <= 10)
        axis->setTickCount(int(std::lround(axis->max())) + 1);
    axis->setLabelFormat(whole || axis->max() >= 10 ? QStringLiteral("%.0f") : QStringLiteral("%.1f"));
    return axis;
}

// The axis labels in the console's local time; the stored period is a UTC
// wall time that must read the same as in the tables.
QDateTime AxisTime(const QVariant& v)
{
    const QDateTime t = v.toDateTime();
    // Keeps the date and clock reading and changes only the zone, so a stored 14:00 is labelled
    // 14:00 instead of being converted.
    return QDateTime(t.date(), t.time(), Qt::LocalTime);
}
} // namespace

QChart* LinesChart(const TRows& buckets, bool hourly, const QVector<TLineSpec>& lines, const QString& leftTitle,
                   const QString& rightTitle, bool whole)
{
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* time = new QDateTimeAxis;
    // The axis spans the whole period, ticks on whole hours or days, as many
    // as their labels leave room for.
    const int steps = std::max(1, int(buckets.size()));
    const bool oneDay = hourly && steps <= 24;
    time->setFormat(oneDay   ? QStringLiteral("HH:mm")
                    : hourly ? QStringLiteral("dd.MM HH:mm")
                             : QStringLiteral("dd.MM.yy"));
    int ticks = oneDay ? 12 : 8;
    // Finds the largest number of equal intervals that divides the steps, so that ticks fall on
    // bucket starts: 30 days try 8 and 7, settle on 6 and get 7 ticks, 5 days apart. The loop ends
    // at 1 at the latest.
    while (steps % ticks != 0)
        --ticks;
    time->setTickCount(ticks + 1);
    if (!buckets.isEmpty()) {
        const QDateTime first = AxisTime(buckets.front().value(QStringLiteral("Period")));
        // The range ends one step after the last bucket starts, so 24 hourly buckets span midnight
        // to midnight.
        time->setRange(first, first.addSecs(qint64(steps) * (hourly ? 3600 : 86400)));
    }
    chart->addAxis(time, Qt::AlignBottom);

    double leftTop = 0, rightTop = 0;
    QVector<QLineSeries*> series;
    for (const TLineSpec& spec : lines) {
        auto* s = new QLineSeries;
        s->setName(spec.name);
        s->setPointsVisible(buckets.size() <= 48);
        for (const QSqlRecord& r : buckets) {
            const QVariant v = r.value(QString::fromLatin1(spec.field));
            if (v.isNull())
                continue; // no orders: no share and no median to draw
            s->append(AxisTime(r.value(QStringLiteral("Period"))).toMSecsSinceEpoch(), v.toDouble());
            (spec.rightAxis ? rightTop : leftTop) = std::max(spec.rightAxis ? rightTop : leftTop, v.toDouble());
        }
        chart->addSeries(s);
        s->attachAxis(time);
        series.push_back(s);
    }
    QValueAxis* left = ValueAxis(leftTitle, leftTop, whole);
    chart->addAxis(left, Qt::AlignLeft);
    QValueAxis* right = nullptr;
    if (!rightTitle.isEmpty()) {
        right = ValueAxis(rightTitle, rightTop, false);
        chart->addAxis(right, Qt::AlignRight);
    }
    // Each spec pushed exactly one series, so both lists share the index.
    for (int i = 0; i < series.size(); ++i)
        series[i]->attachAxis(lines[i].rightAxis && right ? right : left);
    return chart;
}

QChart* RankingChart(const TRows& ranking, const char* field, const QString& name, int top, bool whole)
{
    auto* chart = new QChart;
    chart->legend()->hide();
    auto* set = new QBarSet(name);
    QStringList names;
    double most = 0;
    // Bars are laid from the bottom up: the best goes last.
    const int n = std::min(top, int(ranking.size()));
    // Values and names must be appended in the same order, because bars meet their categories by
    // position. With top 10 and 3 rows the loop visits 2, 1, 0.
    for (int i = n - 1; i >= 0; --i) {
        const double v = ranking[i].value(QString::fromLatin1(field)).toDouble();
        *set << v;
        most = std::max(most, v);
        names << ranking[i].value(QStringLiteral("ShortName")).toString();
    }
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
    chart->addSeries(series);
    auto* axisY = new QBarCategoryAxis;
    axisY->append(names);
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    QValueAxis* axisX = ValueAxis(name, most, whole);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    return chart;
}
