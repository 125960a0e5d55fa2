// Dispatch of one received line to the handler of its command code.
#include "exchange/VeltoServer.h"

#include "exchange/Envelope.h"
#include "exchange/LogMask.h"
#include "wire/JsonText.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "metrics/Metrics.h"
#include "net/Framing.h"

namespace {

// What the log shows of a received line: its head (a log line holds about a
// kilobyte), secrets left out whether the line is JSON or not.
std::string LoggedForm(std::string_view line) { return HidePassHash(line.substr(0, 4096)); }

} // namespace

struct CommandTable {
    using Handler = int (TVeltoServer::*)(int, uint32_t, const Json::Value&);
    // Codes 1 and 3 to 15, for logged-in connections (0 and 2 log in first).
    static Handler Find(int code)
    {
        static const Handler table[16] = {
            nullptr,                                       // 0 Autentif
            &TVeltoServer::PublishOrder,                   // 1
            nullptr,                                       // 2 GetDirectories
            &TVeltoServer::AcceptOrder,                    // 3
            &TVeltoServer::ChangePriceStatus,              // 4
            &TVeltoServer::GetStatement,                   // 5
            &TVeltoServer::ReturnOrder,                    // 6
            &TVeltoServer::ForceReturnOrder,               // 7
            &TVeltoServer::AddCarDescription,              // 8
            &TVeltoServer::GetTariffByPubisherAndAcceptor, // 9
            &TVeltoServer::SetOrderNotifyMode,             // 10
            &TVeltoServer::GetOrderFullInfo,               // 11
            &TVeltoServer::GetOrderShortInfo,              // 12
            &TVeltoServer::SendTextMessage,                // 13
            &TVeltoServer::RefuseOrder,                    // 14
            &TVeltoServer::SendTextTypedMessage,           // 15
        };
        return code >= 0 && code < 16 ? table[code] : nullptr;
    }
};

int TVeltoServer::ProcessCommand(int socket, bool loggedIn, const std::string& line)
{
    if (LogLevel() >= 1)
        LogMessage(socket, 0, false, "ProcessCommand. CommandString=%s", LoggedForm(line).c_str());
    int32_t code = -1;
    const metrics::CommandTimer timer(code);
    // Nothing one client sends may end the network thread: whatever a command
    // throws closes that connection only.
    try {
        return DispatchCommand(socket, loggedIn, line, code);
    } catch (const std::exception& e) {
        ++commandExceptions_;
        LogMessage(socket, 0, true, "ProcessCommand: exception in command %d (%s), connection closed", code,
                   e.what());
    } catch (...) {
        ++commandExceptions_;
        LogMessage(socket, 0, true, "ProcessCommand: exception in command %d, connection closed", code);
    }
    return -1;
}

int TVeltoServer::DispatchCommand(int socket, bool loggedIn, const std::string& line, int32_t& code)
{
    Json::Value request;
    bool isJson = ParseJson(line, request);
    if (!isJson || !request.isObject() || !ReadIntKey(request, "CommandCode", code)) {
        LogMessage(socket, 0, true, "ProcessCommand: not a command object, connection closed");
        return -1;
    }
    uint32_t commandId = 0;
    if (!ReadUIntKey(request, "CommandId", commandId))
        commandId = 0;
    // Only publications and acceptances go on while earlier ones are in flight.
    if (code != Code(Command::PublishOrder) && code != Code(Command::AcceptOrder))
        SettleSent();

    const int login = Code(Command::Autentif), directories = Code(Command::GetDirectories);
    if (code == login || (code == directories && !loggedIn)) {
        int r = Autentif(socket, commandId, code, request);
        if (r <= 0) {
            QueueShutdown(socket);
            return r < 0 ? r : -1;
        }
        if (code == login)
            return r;
    }
    if (code == directories)
        return GetDirectories(socket, commandId, request);

    if (loggedIn) {
        if (CommandTable::Handler handler = CommandTable::Find(code))
            return (this->*handler)(socket, commandId, request);
        LogMessage(socket, 0, true, "ProcessCommand unknown command=%d %s", code, LoggedForm(line).c_str());
        return -1;
    }

    Json::Value reply = Envelope(kReasonLogin, commandId, code, -1, "Non autentif", -7);
    reply["ServerTime"] = WireTime(Now());
    Reply(socket, reply);
    QueueShutdown(socket);
    return -1;
}
