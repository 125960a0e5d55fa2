/*
 * Gives the shared tariff dialog its publisher captions; the empty fourth caption means no minimum
 * price field, so Values returns five items.
 */
#include "admin/tariffs/FormAddVeltoRateDisp.h"

TFormAddVeltoRateDisp::TFormAddVeltoRateDisp(QWidget* parent)
    : TTariffDialog(
          parent, QStringLiteral("Тариф"),
          {QStringLiteral("Процент, взимаемый в пользу Публикатора:"),
           QStringLiteral("Фиксированная плата, взимаемая в пользу Публикатора:"),
           QStringLiteral("Фиксированная плата, взимаемая в пользу Публикатора, за возврат принятого заказа на биржу:"),
           QString()})
{
}
