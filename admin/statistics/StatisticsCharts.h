// The charts of the statistics section, drawn from the rows the database
// grouped: lines over the hours or days of the period, bars for the
// organisations.
#pragma once

#include <QString>
#include <QVector>
#include <QtCharts/QChart>

#include "admin/base/DataModule.h"

struct TLineSpec {
    const char* field; // column of the bucket rows
    QString name;      // legend
    bool rightAxis = false;
};

// One line per spec over the Period column; hourly picks the time labels.
// Specs on the right axis share a second value axis titled rightTitle;
// whole: the left axis counts.
QtCharts::QChart* LinesChart(const TRows& buckets, bool hourly, const QVector<TLineSpec>& lines,
                             const QString& leftTitle, const QString& rightTitle = {}, bool whole = true);

// Horizontal bars of one column for the first `top` rows, best at the top;
// whole: the column counts.
QtCharts::QChart* RankingChart(const TRows& ranking, const char* field, const QString& name, int top, bool whole);
