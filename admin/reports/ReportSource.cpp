/*
 * Serves report rows to the engine as a cursor: open and the move methods shift pos_, and value
 * reads the current row. Behind the real fields stand computed ones, a total for each numeric
 * column and the row count, which read the same on every row. Totals works these out once, so
 * sources that hold a slice can still show the figures of the whole report.
 */
#include "admin/reports/ReportSource.h"

#include <QDateTime>

namespace {
bool IsNumber(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}
} // namespace

// Fields Name, Sum, Qty with numbers in the last two give the names Name, Sum, Qty, TotalSum,
// TotalQty, RowCount, and two entries in totals.
TReportTotals TReportSource::Totals(const TReportRows& rows)
{
    TReportTotals t;
    const TRows& all = rows.rows;
    if (!all.isEmpty()) {
        const QSqlRecord& first = all.front();
        for (int i = 0; i < first.count(); ++i)
            t.names << first.fieldName(i);
    } else {
        t.names = rows.fields;
    }
    t.realCount = t.names.size();
    QStringList totals;
    for (int i = 0; i < t.realCount; ++i) {
        bool numeric = false;
        double sum = 0;
        for (const QSqlRecord& r : all) {
            QVariant v = r.value(i);
            if (IsNumber(v)) {
                numeric = true;
                sum += v.toDouble();
            }
        }
        // Without rows no type can be seen, so each field gets a zero total and a template's Total
        // field is still found.
        if (numeric || all.isEmpty()) {
            totals << QStringLiteral("Total") + t.names[i];
            t.totals.push_back(sum);
        }
    }
    t.names << totals << QStringLiteral("RowCount");
    t.rows = all.size();
    return t;
}

TReportSource::TReportSource(TReportRows rows, QString name) : name_(std::move(name))
{
    // Must come before the move below, which empties rows.
    const TReportTotals whole = Totals(rows);
    rows_ = std::move(rows.rows);
    names_ = whole.names;
    realCount_ = whole.realCount;
    totals_ = whole.totals;
    rowCount_ = whole.rows;
    ++alive_;
}

TReportSource::TReportSource(TRows slice, QString name, const TReportTotals& whole)
    : rows_(std::move(slice)), name_(std::move(name)), names_(whole.names), realCount_(whole.realCount),
      totals_(whole.totals), rowCount_(whole.rows)
{
    ++alive_;
}

bool TReportSource::open()
{
    pos_ = 0;
    return true;
}

bool TReportSource::moveNext()
{
    // At the last row pos_ stays put, so value keeps reading that row.
    if (pos_ + 1 >= rows_.size())
        return false;
    ++pos_;
    return true;
}

bool TReportSource::movePrevious()
{
    if (pos_ <= 0)
        return false;
    --pos_;
    return true;
}

bool TReportSource::moveFirst()
{
    pos_ = 0;
    return !rows_.isEmpty();
}

bool TReportSource::moveLast()
{
    pos_ = rows_.isEmpty() ? 0 : rows_.size() - 1;
    return !rows_.isEmpty();
}

int TReportSource::fieldNumber(const QString& field) const
{
    // An exact match wins over one that differs in case; -1 makes value return an empty variant.
    int i = names_.indexOf(field);
    if (i < 0)
        i = names_.indexOf(QRegExp(field, Qt::CaseInsensitive, QRegExp::FixedString));
    return i;
}

QVariant TReportSource::Shown(const QVariant& value)
{
    if (value.isNull())
        return QString();
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float)
        return QString::number(value.toDouble(), 'f', 2);
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    if (value.userType() == QMetaType::QDate)
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    return value;
}

QVariant TReportSource::value(int pos) const
{
    if (pos < 0 || pos >= names_.size())
        return {};
    // RowCount and the totals are answered before the row check, so they work without rows too.
    if (pos == names_.size() - 1)
        return rowCount_;
    if (pos >= realCount_)
        return QString::number(totals_[pos - realCount_], 'f', 2);
    if (pos_ < 0 || pos_ >= rows_.size())
        return {};
    return Shown(rows_[int(pos_)].value(pos));
}
