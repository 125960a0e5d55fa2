// Command 8: the acceptor names the vehicle it sends.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "exchange/Outcome.h"
#include "wire/RequestKeys.h"
#include "exchange/TextLimits.h"
#include "log/Log.h"

int TVeltoServer::AddCarDescription(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "AddCarDescription");
    int32_t orderId = 0, callNumber = 0, toCarMin = 0;
    std::string description, govNumber;
    TKeyReader keys(request);
    if (!keys.Int("OrderId", orderId) || !keys.String("FullDescription", description) ||
        !keys.String("GovNumber", govNumber) || !keys.Int("CallNumber", callNumber))
        return Unreadable(keys);
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    if (const std::string fault = FirstTextFault({{"FullDescription", description}, {"GovNumber", govNumber}});
        !fault.empty()) {
        LogMessage(socket, session->ClientId, true, "AddCarDescription: %s", fault.c_str());
        const OutcomeReply reply = ReplyOf(CarInfoOutcome::Refused);
        Reply(socket,
              Envelope(kReasonResult, commandId, Command::AddCarDescription, orderId, reply.text, reply.status));
        return 0;
    }
    const int64_t now = Now();
    if (!ReadIntKey(request, "ToCarMin", toCarMin))
        toCarMin = 0;
    Order changed;
    changed.id = orderId;
    const CarInfoOutcome outcome = OutcomeOf(SetCarInfoDB(db_, orderId, session->ClientId, description, govNumber,
                                                          callNumber, now, toCarMin, now, changed));
    if (outcome == CarInfoOutcome::Ok)
        PropagateOrder(kReasonUpdate, changed);
    const OutcomeReply reply = ReplyOf(outcome);
    Reply(socket, Envelope(kReasonResult, commandId, Command::AddCarDescription, changed.id, reply.text, reply.status));
    return 0;
}
