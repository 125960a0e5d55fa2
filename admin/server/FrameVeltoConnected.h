// TFrameVeltoConnected: the live connections the exchange server records in
// velto_connected, with the organisation's name. Read only; the section the
// console opens on.
#pragma once

#include "admin/base/ListFrame.h"

class TFrameVeltoConnected : public TListFrame {
    Q_OBJECT
public:
    explicit TFrameVeltoConnected(QWidget* parent = nullptr);
};
