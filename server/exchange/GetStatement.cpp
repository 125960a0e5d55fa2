// Command 5: the statement; a fixed placeholder reply.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "log/Log.h"

int TVeltoServer::GetStatement(int socket, uint32_t commandId, const Json::Value&)
{
    LogMessage(socket, 0, false, "GetStatement");
    // The session is required but not used further: neither it nor the request shapes the reply.
    if (!RequireSession(socket))
        return 0;
    Reply(socket, Envelope(kReasonStatement, commandId, Command::GetStatement, 1234, "Ok", 0));
    return 0;
}
