/*
 * Gives the shared tariff dialog its service captions; the fourth one makes the base create the
 * minimum price field, so Values returns six items.
 */
#include "admin/tariffs/FormAddVeltoRates.h"

TFormAddVeltoRates::TFormAddVeltoRates(QWidget* parent)
    : TTariffDialog(
          parent, QStringLiteral("Тарифы Сервиса"),
          {QStringLiteral("Процент, взимаемый в пользу сервиса:"),
           QStringLiteral("Фиксированная плата, взимаемая в пользу сервиса:"),
           QStringLiteral("Фиксированная плата, взимаемая в пользу сервиса, за возврат принятого заказа на биржу:"),
           QStringLiteral("Минимальная цена заказа для взимания комиссии:")})
{
}
