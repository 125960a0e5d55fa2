// TFrameDatabaseUpdates: the applied database updates (velto_db_version),
// newest first. A database without that table shows an empty list and no
// message; the column titles do not sort.
#pragma once

#include "admin/base/ListFrame.h"

class TFrameDatabaseUpdates : public TListFrame {
    Q_OBJECT
public:
    explicit TFrameDatabaseUpdates(QWidget* parent = nullptr);

    void InitialLoad() override { QuietRefresh(); }
    // Refresh with every database error swallowed.
    void QuietRefresh();

protected:
    void AddConditions(QString& sql, QVariantList& values) const override;
};
