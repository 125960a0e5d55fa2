// Command 13: a text to every connection of a client, as a deferred push.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "wire/JsonText.h"
#include "wire/RequestKeys.h"
#include "exchange/TextLimits.h"
#include "log/Log.h"
#include "metrics/Metrics.h"

int TVeltoServer::SendTextMessage(int socket, uint32_t commandId, const Json::Value& request)
{
    LogMessage(socket, 0, false, "SendTextMessage");
    int32_t receiver = 0;
    std::string text;
    TKeyReader keys(request);
    if (!keys.Int("ClientId", receiver) || !keys.String("MessageText", text))
        return Unreadable(keys);
    if (const std::string fault = FirstTextFault({{"MessageText", text}}); !fault.empty()) {
        LogMessage(socket, 0, true, "SendTextMessage: %s", fault.c_str());
        Reply(socket, Envelope(kReasonResult, commandId, Command::SendTextMessage, -1, fault, -1));
        return 0;
    }
    Json::Value push = Envelope(kReasonText, 0, 0, 0, text, 0);
    push["OrderId"] = -1;
    // Written once before the loop, as every receiver gets the same line.
    const std::string line = WriteJson(push);
    for (auto& [s, session] : SessionMap) {
        const ProtocolSession* protocol = ProtocolOf(session);
        // There is no early exit: a client logged in on three connections gets three pushes.
        // LoggedIn is asked as well because ClientId starts at -1, which a request could also
        // name.
        if (!protocol || !protocol->LoggedIn || protocol->ClientId != receiver)
            continue;
        LogMessage(socket, 0, false, "ClientId=%d SocketId=%d", receiver, s);
        DeferPush(session, line);
    }
    // Counted once per request, however many connections matched. The Ok does not tell whether
    // there was one.
    metrics::Count(metrics::kMessages);
    Reply(socket, Envelope(kReasonResult, commandId, Command::SendTextMessage, -1, "Ok", 0));
    return 0;
}
