// Reading a list a page at a time by key: each page continues from the last
// row read (its sort key and its id), never from a row number, so that rows
// written or removed meanwhile shift nothing that is already shown.
#pragma once

#include <QSqlRecord>
#include <QString>
#include <QVariantList>
#include <QVector>

// One column of a list's order. NULLs sort as PostgreSQL sorts them by
// default: last going up, first going down.
struct TKeyPart {
    QString field;
    bool ascending = true;
};
using TKeyOrder = QVector<TKeyPart>;

// " ORDER BY ..." for the order, or turned round (read from the other end).
QString KeyOrderClause(const TKeyOrder& order, bool reversed = false);
// " AND (...)": the rows that come after row in the order (before it when
// reversed), the row's values bound. The last part must be unique.
QString KeyCondition(const TKeyOrder& order, const QSqlRecord& row, bool reversed, QVariantList* values);
