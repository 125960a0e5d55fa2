// Stand-in for a section whose frame is not built yet (connections, orders,
// database updates): an empty read-only list with a short note.
#pragma once

#include "admin/base/ListFrame.h"

class TFramePlaceholder : public TListFrame {
    Q_OBJECT
public:
    TFramePlaceholder(QWidget* parent, const QString& title);
};
