// Command 15: a typed text, at once, to one connection of a client. No reply.
#include "exchange/VeltoServer.h"

#include "wire/Command.h"
#include "wire/JsonText.h"
#include "wire/RequestKeys.h"
#include "exchange/TextLimits.h"
#include "log/Log.h"
#include "metrics/Metrics.h"

// Delivers to the first logged-in connection of the receiver that SessionMap yields, and stops
// there. The command id is left unnamed because nothing is answered.
int TVeltoServer::SendTextTypedMessage(int socket, uint32_t, const Json::Value& request)
{
    int32_t receiver = 0, orderId = 0, msgType = 0;
    std::string text;
    TKeyReader keys(request);
    if (!keys.Int("ClientId", receiver) || !keys.Int("OrderId", orderId) || !keys.Int("MsgType", msgType) ||
        !keys.String("MessageText", text))
        return Unreadable(keys);
    // The sender gets no reply in any case: a refused text is only logged.
    if (const std::string fault = FirstTextFault({{"MessageText", text}}); !fault.empty()) {
        LogMessage(socket, receiver, true, "SendTextTypedMessage Reciever=%d OrderId=%d MsgType=%d not sent: %s",
                   receiver, orderId, msgType, fault.c_str());
        return 0;
    }
    LogMessage(socket, receiver, false, "SendTextTypedMessage Reciever=%d OrderId=%d MsgType=%d MessageText=%s",
               receiver, orderId, msgType, text.c_str());
    // The sender's session is needed for its client id, which the message carries; without it
    // nothing is sent.
    ProtocolSession* sender = FindSession(socket);
    if (!sender) {
        LogMessage(socket, 0, true, "Absent client structure. socket=%d", socket);
        return 0;
    }
    const int senderId = sender->ClientId;
    for (const auto& [s, session] : SessionMap) {
        const ProtocolSession* protocol = ProtocolOf(session);
        // The -1 for a connection without a protocol session serves the skip log; the test below
        // asks for the session itself.
        const int clientId = protocol ? protocol->ClientId : -1;
        if (!protocol || !protocol->LoggedIn || clientId != receiver) {
            LogMessage(socket, senderId, false, "SendTextTypedMessage skip client=%d", clientId);
            continue;
        }
        Json::Value message(Json::objectValue);
        message["CommandStr"] = "FVXCommand_SendTypedMessage";
        message["CommandCode"] = Code(Command::SendTextTypedMessage);
        message["MsgType"] = msgType;
        message["MessageText"] = text;
        message["OrderId"] = orderId;
        // The meaning turns round here: in the request ClientId names the receiver, in the message
        // it names the sender.
        message["ClientId"] = senderId;
        // Sent straight to the found socket, where SendTextMessage defers its push. The return
        // below keeps a second connection of the same client from getting the text too.
        SendToClient(WriteJson(message), s);
        metrics::Count(metrics::kMessages);
        LogMessage(socket, receiver, false, "SendTextTypedMessage message sent. socket=%d", socket);
        return 0;
    }
    // Reached only when no logged-in connection matched; the sender learns nothing of it.
    LogMessage(socket, 0, true, "Absent message recipient. socket=%d", socket);
    return 0;
}
