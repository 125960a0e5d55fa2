// Tariff of an organisation: edits both the publisher and the service kind.
#pragma once

#include "admin/tariffs/TariffDialog.h"

class TFormAddVeltoRateDisp : public TTariffDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoRateDisp(QWidget* parent);
};
