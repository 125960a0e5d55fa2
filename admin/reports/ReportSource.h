// The report engine's view of TReportRows: one record after another in the
// rows' own order, values as the console shows them, and the totals fields.
// Used only inside the report layer.
#pragma once

#include <KReport3/KReportDataSource>

#include "admin/reports/ReportEngine.h"

// The field names and totals of a whole report, for sources that serve a
// slice of its rows each.
struct TReportTotals {
    QStringList names; // real fields, then the totals, then RowCount
    int realCount = 0;
    QVector<double> totals;
    qint64 rows = 0;
};

class TReportSource : public KReportDataSource {
public:
    TReportSource(TReportRows rows, QString name);
    // A slice of the rows, with the names and totals of all of them.
    TReportSource(TRows slice, QString name, const TReportTotals& whole);
    ~TReportSource() override { --alive_; }
    static TReportTotals Totals(const TReportRows& rows);
    // Sources not yet deleted (the engine deletes them after generating).
    static int Alive() { return alive_; }

    bool open() override;
    bool close() override { return true; }
    bool moveNext() override;
    bool movePrevious() override;
    bool moveFirst() override;
    bool moveLast() override;
    qint64 at() const override { return pos_; }
    qint64 recordCount() const override { return rows_.size(); }
    int fieldNumber(const QString& field) const override;
    QStringList fieldNames() const override { return names_; }
    QVariant value(int pos) const override;
    QVariant value(const QString& field) const override { return value(fieldNumber(field)); }
    QStringList dataSourceNames() const override { return {name_}; }
    QString sourceName() const override { return name_; }

    // How a value reads in a report: money with two decimals, times as
    // "dd.MM.yyyy hh:mm:ss", NULL as empty.
    static QVariant Shown(const QVariant& value);

private:
    TRows rows_;
    QString name_;
    QStringList names_; // real fields, then the totals, then RowCount
    int realCount_ = 0;
    QVector<double> totals_;
    qint64 rowCount_ = 0;
    qint64 pos_ = 0;
    static inline int alive_ = 0;
};
