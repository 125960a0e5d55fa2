/*
 * Picks a reply text from a store result and a command code; command 4 has its own words for -2
 * and -3.
 */
#include "exchange/OrderResultText.h"

std::string OrderResultText(int commandCode, int result)
{
    if (result >= 0)
        return "Ok";
    const bool priceCommand = commandCode == 4;
    switch (result) {
    case -1: return "Заказ не найден";
    case -2:
        return priceCommand ? "Некорректно указаны параметры состояния заказа и цены"
                            : "Заказ не принят ни одним клиентом";
    case -3:
        return priceCommand ? "Не удалось записать изменения в БД"
                            : "Заказ не принадлежит пользователю, возвращающему его";
    case -4: return "Заказ закрыт";
    case -5: return "Состояние заказа не позволяет его вернуть";
    // A negative code without a case, such as -9, reads as a failed write.
    default: return "Не удалось записать изменения в БД";
    }
}
