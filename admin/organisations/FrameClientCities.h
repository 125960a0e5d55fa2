// Organisation dialog, tab "Города": the cities the organisation works in.
#pragma once

#include "admin/base/ListFrame.h"

class TFrameClientCities : public TListFrame {
    Q_OBJECT
public:
    TFrameClientCities(QWidget* parent, int clientKey);

protected:
    void NewRecord() override;
    TBatch DeleteBatch(const QVariant& key) const override;

private:
    int client_;
};
