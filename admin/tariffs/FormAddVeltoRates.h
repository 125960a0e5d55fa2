// Service tariff of a city (with the minimum order price).
#pragma once

#include "admin/tariffs/TariffDialog.h"

class TFormAddVeltoRates : public TTariffDialog {
    Q_OBJECT
public:
    explicit TFormAddVeltoRates(QWidget* parent);
};
