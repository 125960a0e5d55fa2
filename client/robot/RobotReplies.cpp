/*
 * Sorts each reply to a command into one of four verdicts by comparing it with a table of what
 * that command may be answered with. JudgeReply finds the row for the command sent, checks the
 * shape of the reply, and then matches status and text together. Whatever fits no row or no listed
 * pair becomes Unexplained, with a description of the mismatch in place of the exchange's text.
 */
#include "RobotReplies.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "wire/Reason.h"

namespace velto::robot {
namespace {

constexpr int kWaiting = 1;
constexpr int kPublishRefused = -10;
constexpr int kRefused = -11;
constexpr int kCarRefused = -1;

// Refusal texts are compared byte for byte, so a change of wording, punctuation or encoding on
// either side turns a known refusal into Unexplained.
constexpr std::string_view kNotFreeText = "Не удалось найти заказ среди свободных";
constexpr std::string_view kWaitingText = "Установлен тайм-аут для приёма заказов данного публикатора";

struct Expected {
    Command command;
    int replyCode; // what CommandCode the reply carries
    int refusedStatus;
    // Refusals that happen to a sound robot: another partner was quicker, the
    // other party changed the order meanwhile, the database was away. The
    // refusals of malformed orders are not here: the robot never sends one.
    std::vector<std::string_view> refusals;
};

// A new command needs a row here before the robot may send it, or its reply is judged Unexplained.
// Rows with status 0 and no texts know no refusal: status 0 is settled before the refusals are
// looked at, and any other status finds no match.
const std::vector<Expected>& Table()
{
    static const std::vector<Expected> table = {
        {Command::PublishOrder, Code(Command::PublishOrder), kPublishRefused, {"не могу записать заказ в БД"}},
        {Command::AcceptOrder,
         Code(Command::AcceptOrder),
         kRefused,
         {kNotFreeText, "Невозможно взять заказ, размещенный для другом городе",
          "Невозможно взять заказ из-за запрещенных отношений между клиентами", "не могу обновить заказ в БД"}},
        {Command::ForceReturnOrder,
         Code(Command::ForceReturnOrder),
         kRefused,
         {"Заказ не найден", "Заказ не принят ни одним клиентом",
          "Заказ не принадлежит пользователю, возвращающему его", "Заказ закрыт",
          "Состояние заказа не позволяет его вернуть", "Не удалось записать изменения в БД"}},
        // The refusal answers with the code of the recall.
        {Command::RefuseOrder,
         Code(Command::ReturnOrder),
         kRefused,
         {"Заказ не найден", "Заказ не принадлежит пользователю, возвращающему его", "Заказ закрыт",
          "Не удалось записать изменения в БД"}},
        {Command::AddCarDescription, Code(Command::AddCarDescription), kCarRefused, {"Ошибка добавления описания ТС"}},
        {Command::SendTextMessage, Code(Command::SendTextMessage), 0, {}},
        {Command::SetOrderNotifyMode, Code(Command::SetOrderNotifyMode), 0, {}},
    };
    return table;
}

Judgement Unexplained(std::string what) { return {Verdict::Unexplained, std::move(what)}; }

} // namespace

Judgement JudgeReply(Command sent, const Json::Value& reply)
{
    auto row = std::find_if(Table().begin(), Table().end(), [sent](const Expected& e) { return e.command == sent; });
    if (row == Table().end())
        return Unexplained("a command the robot does not send");
    if (!reply.isObject())
        return Unexplained("a reply that is not a JSON object");
    // The type is tested before each asInt, since a missing member reads as null and would convert
    // to 0, and a text would throw.
    if (!reply["reason"].isInt() || reply["reason"].asInt() != kReasonResult)
        return Unexplained("a reply of another kind (reason " + reply["reason"].toStyledString() + ")");
    if (!reply["CommandCode"].isInt() || reply["CommandCode"].asInt() != row->replyCode)
        return Unexplained("a reply with another CommandCode");
    if (!reply["OperationStatus"].isInt() || !reply["ErrorString"].isString())
        return Unexplained("a reply without OperationStatus or ErrorString");
    const int status = reply["OperationStatus"].asInt();
    const std::string text = reply["ErrorString"].asString();
    // Success takes both signs: status 0 with any text but "Ok" is Unexplained.
    if (status == 0)
        return text == "Ok" ? Judgement{Verdict::Done, text} : Unexplained("status 0 with the text " + text);
    if (sent == Command::AcceptOrder && status == kWaiting && text == kWaitingText)
        return {Verdict::TryLater, text};
    // The status must fit as well as the text. After AcceptOrder, -11 with kNotFreeText is
    // Refused, while -10 with the same text is Unexplained.
    if (status == row->refusedStatus &&
        std::find(row->refusals.begin(), row->refusals.end(), text) != row->refusals.end())
        return {Verdict::Refused, text};
    return Unexplained("status " + std::to_string(status) + " with the text " + text);
}

} // namespace velto::robot
