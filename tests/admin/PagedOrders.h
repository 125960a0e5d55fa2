// A list longer than a few pages for the orders browser: 500 orders, every
// tenth closed, publication times in an order of their own (not the keys'),
// prices and cities repeating. Shared by the paging and the outage tests.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QTest>

#include "TestDb.h"
#include "admin/base/ListFrame.h"

inline void FillPagedOrders(TestDatabase& db)
{
    db.Exec("INSERT INTO velto_orders (id, \"CityIdFrom\", \"CityIdTo\", \"CarrierType\", \"Price\", \"StatusId\", "
            "\"WriteTime\", \"Publisher\", \"Acceptor\", \"PreliminaryTime\", \"CarDescription\") "
            "SELECT i, 1 + i % 4, 1 + (i / 3) % 4, 1, 10 + (i * 7) % 100, "
            "CASE WHEN i % 10 = 0 THEN 100 ELSE 1 END, "
            "timestamp '2026-01-01' + ((i * 7919) % 500) * interval '1 second', 1 + i % 3, -1, "
            "timestamp '1970-01-01', CASE WHEN i % 4 = 0 THEN 'белый седан' ELSE 'минивэн' END "
            "FROM generate_series(1, 500) AS i");
}

// Keys of the rows read, in the order the list holds them.
inline QStringList ListedKeys(const TListFrame& f)
{
    QStringList out;
    for (int i = 0; i < f.RowCount(); ++i)
        if (f.Model()->Loaded(i))
            out << f.Model()->Value(i, "id").toString();
    return out;
}

// Reads page after page below the head until the list is whole.
inline void ReadAllPages(TListFrame& f)
{
    for (int guard = 0; f.Model()->FetchDown() && guard < 100; ++guard) {}
}

// Lets the grid paint and read what it showed.
inline void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(5);
    }
}
