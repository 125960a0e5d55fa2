#include "admin/base/Keyset.h"

#include <QDateTime>

#include "admin/base/DataModule.h"

namespace {
// A placeholder for the value; times go as text cast back to their type, so
// that no time zone stands between the row read and the row compared.
QString Placeholder(const QVariant& v, QVariantList* values)
{
    switch (v.type()) {
    case QVariant::DateTime:
        values->push_back(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
        return QStringLiteral("CAST(? AS timestamp)");
    case QVariant::Date:
        values->push_back(v.toDate().toString(QStringLiteral("yyyy-MM-dd")));
        return QStringLiteral("CAST(? AS date)");
    default: values->push_back(v); return QStringLiteral("?");
    }
}

// The column holds the row's value.
QString Same(const QString& column, const QVariant& v, QVariantList* values)
{
    if (v.isNull())
        return column + QStringLiteral(" IS NULL");
    return column + QStringLiteral(" = ") + Placeholder(v, values);
}

// The column's value comes later than the row's in this direction (NULLs
// last going up, first going down); empty when nothing can.
QString Later(const QString& column, const QVariant& v, bool ascending, QVariantList* values)
{
    if (v.isNull())
        return ascending ? QString() : column + QStringLiteral(" IS NOT NULL");
    if (ascending)
        return QStringLiteral("(%1 > %2 OR %1 IS NULL)").arg(column, Placeholder(v, values));
    return column + QStringLiteral(" < ") + Placeholder(v, values);
}
} // namespace

QString KeyOrderClause(const TKeyOrder& order, bool reversed)
{
    QStringList parts;
    for (const TKeyPart& p : order)
        parts << TDM::Quoted(p.field) + ((p.ascending != reversed) ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    return parts.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
}

QString KeyCondition(const TKeyOrder& order, const QSqlRecord& row, bool reversed, QVariantList* values)
{
    // Later on the first column, or the same there and later on the second,
    // and so on. Read in the other direction, "later" is turned round too
    // (and with it where NULLs stand).
    QStringList alternatives;
    if (order.isEmpty())
        return QString();
    // The first column bounds the range as well, so that an index on it
    // starts at the row instead of filtering from the list's start.
    const TKeyPart& first = order.front();
    const QVariant firstValue = row.value(first.field);
    const bool firstUp = first.ascending != reversed;
    QString bound;
    if (!firstValue.isNull())
        bound = QStringLiteral("%1 %2 %3")
                    .arg(TDM::Quoted(first.field), firstUp ? QStringLiteral(">=") : QStringLiteral("<="),
                         Placeholder(firstValue, values));
    if (!bound.isEmpty() && firstUp)
        bound = QStringLiteral("(%1 OR %2 IS NULL)").arg(bound, TDM::Quoted(first.field));
    else if (firstValue.isNull() && firstUp)
        bound = TDM::Quoted(first.field) + QStringLiteral(" IS NULL");
    // Each alternative binds its own values, in the order they stand.
    for (int i = 0; i < order.size(); ++i) {
        QVariantList own;
        QStringList all;
        for (int j = 0; j < i; ++j)
            all << Same(TDM::Quoted(order[j].field), row.value(order[j].field), &own);
        const TKeyPart& p = order[i];
        QString later = Later(TDM::Quoted(p.field), row.value(p.field), p.ascending != reversed, &own);
        if (later.isEmpty())
            continue;
        all << later;
        alternatives << QStringLiteral("(") + all.join(QStringLiteral(" AND ")) + QStringLiteral(")");
        *values += own;
    }
    if (alternatives.isEmpty())
        alternatives << QStringLiteral("FALSE");
    QString condition = QStringLiteral("(") + alternatives.join(QStringLiteral(" OR ")) + QStringLiteral(")");
    return QStringLiteral(" AND ") +
           (bound.isEmpty() ? condition : QStringLiteral("(%1 AND %2)").arg(bound, condition));
}
