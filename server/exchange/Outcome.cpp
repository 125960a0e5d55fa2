/*
 * Maps results in two steps: OutcomeOf turns a store result into a command's outcome, and ReplyOf
 * turns an outcome into the text and status of the reply. Several store results may share an
 * outcome, so the client sees fewer distinctions than the store makes. In the switches, the failed
 * write breaks out to the return at the end, which therefore also answers for a value outside the
 * enumeration. The texts are string literals, so the pointers in OutcomeReply stay valid and
 * nobody frees them.
 */
#include "exchange/Outcome.h"

namespace {
constexpr int kRefused = -11;
constexpr int kPublishRefused = -10;
} // namespace

OutcomeReply ReplyOf(OrderOutcome outcome)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new outcome without a text here.
    switch (outcome) {
    case OrderOutcome::Ok: return {"Ok", 0};
    case OrderOutcome::NotFound: return {"Заказ не найден", kRefused};
    case OrderOutcome::NotTaken: return {"Заказ не принят ни одним клиентом", kRefused};
    case OrderOutcome::NotOwner: return {"Заказ не принадлежит пользователю, возвращающему его", kRefused};
    case OrderOutcome::Closed: return {"Заказ закрыт", kRefused};
    case OrderOutcome::BadState: return {"Состояние заказа не позволяет его вернуть", kRefused};
    case OrderOutcome::BadPriceArguments: return {"Некорректно указаны параметры состояния заказа и цены", kRefused};
    case OrderOutcome::NotStored: break;
    }
    return {"Не удалось записать изменения в БД", kRefused};
}

OutcomeReply ReplyOf(AcceptOutcome outcome)
{
    // Status has three kinds of value here: 0 for success, negative for a refusal, and 1 for a
    // wait.
    switch (outcome) {
    case AcceptOutcome::Ok: return {"Ok", 0};
    case AcceptOutcome::NotFree: return {"Не удалось найти заказ среди свободных", kRefused};
    case AcceptOutcome::OtherCity: return {"Невозможно взять заказ, размещенный для другом городе", kRefused};
    case AcceptOutcome::OwnOrder: return {"Невозможно взять заказ, размещенный самим клиентом", kRefused};
    case AcceptOutcome::Forbidden:
        return {"Невозможно взять заказ из-за запрещенных отношений между клиентами", kRefused};
    // Not a refusal: the client may try again when the publisher's waiting time is over.
    case AcceptOutcome::Waiting: return {"Установлен тайм-аут для приёма заказов данного публикатора", 1};
    case AcceptOutcome::NotStored: break;
    }
    return {"не могу обновить заказ в БД", kRefused};
}

OutcomeReply ReplyOf(PublishOutcome outcome)
{
    switch (outcome) {
    case PublishOutcome::Ok: return {"Ok", 0};
    // Only the status comes from this table; the words belong to the rule that refused the text.
    case PublishOutcome::TextRefused: return {"", kPublishRefused};
    case PublishOutcome::NoStreet: return {"не введено поле улица (откуда)", kPublishRefused};
    case PublishOutcome::NoPhone: return {"не введено поле номера телефона", kPublishRefused};
    case PublishOutcome::UnknownCarrier:
        return {"указано транспортное средство, отсутсвующее в справочнике", kPublishRefused};
    case PublishOutcome::TimePassed:
        return {"указанное в предварительном заказе время, уже наступило", kPublishRefused};
    case PublishOutcome::NotStored: break;
    }
    return {"не могу записать заказ в БД", kPublishRefused};
}

OutcomeReply ReplyOf(CarInfoOutcome outcome)
{
    // The car and order details commands report failure with -1, unlike the -11 of the order
    // changes and the -10 of publishing.
    if (outcome == CarInfoOutcome::Ok)
        return {"Ok", 0};
    return {"Ошибка добавления описания ТС", -1};
}

OutcomeReply ReplyOf(OrderInfoOutcome outcome)
{
    if (outcome == OrderInfoOutcome::Ok)
        return {"Ok", 0};
    return {"Не удалось получить информацию о заказе", -1};
}

OrderOutcome OutcomeOf(ReturnResult result)
{
    // An order returned out of the exchange is as much a success to the client as one returned
    // within it, so both give status 0.
    switch (result) {
    case ReturnResult::OutOfExchange:
    case ReturnResult::Done: return OrderOutcome::Ok;
    case ReturnResult::NotFound: return OrderOutcome::NotFound;
    case ReturnResult::NotTaken: return OrderOutcome::NotTaken;
    case ReturnResult::NotAllowed: return OrderOutcome::NotOwner;
    case ReturnResult::Closed: return OrderOutcome::Closed;
    case ReturnResult::BadState: return OrderOutcome::BadState;
    case ReturnResult::WriteFailed: break;
    }
    return OrderOutcome::NotStored;
}

OrderOutcome OutcomeOf(PriceResult result)
{
    switch (result) {
    // Both results mean the change was made; whether the order is free afterwards does not alter
    // the reply.
    case PriceResult::Free:
    case PriceResult::NotFree: return OrderOutcome::Ok;
    case PriceResult::NotFound: return OrderOutcome::NotFound;
    // A request that changes nothing is answered as a fault in its arguments, with status -11, not
    // as a success.
    case PriceResult::NothingToChange: return OrderOutcome::BadPriceArguments;
    case PriceResult::Closed: return OrderOutcome::Closed;
    case PriceResult::WriteFailed: break;
    }
    return OrderOutcome::NotStored;
}

CarInfoOutcome OutcomeOf(CarInfoResult result)
{
    // The reasons of the store are folded into one refusal, since the reply has a single text for
    // them.
    return result == CarInfoResult::Stored ? CarInfoOutcome::Ok : CarInfoOutcome::Refused;
}
