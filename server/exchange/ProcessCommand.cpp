// Dispatch of one received line to the handler of its command code.
#include "exchange/VeltoServer.h"

#include <array>
#include <iterator>

#include "exchange/Envelope.h"
#include "wire/LogMask.h"
#include "wire/JsonText.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"
#include "metrics/Metrics.h"

namespace {

// What the log shows of a received line: its head (a log line holds about a
// kilobyte), secrets left out whether the line is JSON or not.
std::string LoggedForm(std::string_view line) { return MaskLogged(line.substr(0, 4096)); }

} // namespace

// Finds the member function for a command code. kHandlers is the list to edit; ByCode spreads it
// at compile time into an array indexed by code, so Find is one bounds check and one read.
// Handlers share one signature, and DispatchCommand treats a negative result as a failed command.
struct CommandTable {
    using Handler = int (TVeltoServer::*)(int, uint32_t, const Json::Value&);
    struct Entry {
        Command command;
        Handler handler;
    };
    // Every command but the two that log in first (Autentif, GetDirectories),
    // for logged-in connections.
    static constexpr Entry kHandlers[] = {
        {Command::PublishOrder, &TVeltoServer::PublishOrder},
        {Command::AcceptOrder, &TVeltoServer::AcceptOrder},
        {Command::ChangePriceStatus, &TVeltoServer::ChangePriceStatus},
        {Command::GetStatement, &TVeltoServer::GetStatement},
        {Command::ReturnOrder, &TVeltoServer::ReturnOrder},
        {Command::ForceReturnOrder, &TVeltoServer::ForceReturnOrder},
        {Command::AddCarDescription, &TVeltoServer::AddCarDescription},
        {Command::GetTariffByPubisherAndAcceptor, &TVeltoServer::GetTariffByPubisherAndAcceptor},
        {Command::SetOrderNotifyMode, &TVeltoServer::SetOrderNotifyMode},
        {Command::GetOrderFullInfo, &TVeltoServer::GetOrderFullInfo},
        {Command::GetOrderShortInfo, &TVeltoServer::GetOrderShortInfo},
        {Command::SendTextMessage, &TVeltoServer::SendTextMessage},
        {Command::RefuseOrder, &TVeltoServer::RefuseOrder},
        {Command::SendTextTypedMessage, &TVeltoServer::SendTextTypedMessage},
    };
    // Only the number of entries is compared, so each entry must name a different command; a new
    // command changes kCommandCount and needs its line above.
    static_assert(std::size(kHandlers) == kCommandCount - 2, "a command without its handler");

    static constexpr std::array<Handler, kCommandCount> ByCode()
    {
        // The braces set every slot to null. The two login commands are not in kHandlers, so their
        // slots stay null and Find answers for them as for an unknown code.
        std::array<Handler, kCommandCount> table{};
        for (const Entry& entry : kHandlers)
            table[Code(entry.command)] = entry.handler;
        return table;
    }
    static Handler Find(int code)
    {
        static constexpr std::array<Handler, kCommandCount> table = ByCode();
        // The code comes straight from the client, so both ends of the range are checked before it
        // is used as an index.
        return code >= 0 && code < kCommandCount ? table[code] : nullptr;
    }
};

int TVeltoServer::ProcessLine(int socket, const std::string& line)
{
    // A socket without a session counts as not logged in.
    const ProtocolSession* session = FindSession(socket);
    return ProcessCommand(socket, session && session->LoggedIn, line);
}

int TVeltoServer::ProcessCommand(int socket, bool loggedIn, const std::string& line)
{
    if (LogLevel() >= 1)
        LogMessage(socket, 0, false, "ProcessCommand. CommandString=%s", LoggedForm(line).c_str());
    // Declared outside the try and filled by reference in DispatchCommand, so the handlers below
    // can log which command threw. It is still -1 if the line failed before its code was read.
    int32_t code = -1;
    const metrics::CommandTimer timer(code);
    // Nothing one client sends may end the network thread: whatever a command
    // throws closes that connection only.
    try {
        return DispatchCommand(socket, loggedIn, line, code);
    } catch (const std::exception& e) {
        ++commandExceptions_;
        LogMessage(socket, 0, true, "ProcessCommand: exception in command %d (%s), connection closed", code, e.what());
    } catch (...) {
        ++commandExceptions_;
        LogMessage(socket, 0, true, "ProcessCommand: exception in command %d, connection closed", code);
    }
    return -1;
}

// Remembers which key could not be read and why, and returns -1 so that a caller can pass the
// failure straight on. The logging is left to LogUnreadable, which runs in DispatchCommand where
// the code and the request are at hand. A reader without a failed key leaves the name empty.
int TVeltoServer::Unreadable(const TKeyReader& keys)
{
    unreadKey_ = keys.FailedKey() ? keys.FailedKey() : "";
    unreadFault_ = keys.Fault();
    return -1;
}

void TVeltoServer::LogUnreadable(int socket, int code, const Json::Value& request)
{
    // An empty key means the command failed for some other reason, and there is nothing to add to
    // the log.
    if (unreadKey_.empty())
        return;
    // The value as the request had it, cut short and with secrets left out.
    std::string value;
    // The value is put back under its key in a small object, so that the masking sees the name
    // beside the value. A key that is absent from the request is logged without a value.
    if (const Json::Value* member = request.find(unreadKey_.data(), unreadKey_.data() + unreadKey_.size())) {
        Json::Value shown(Json::objectValue);
        shown[unreadKey_] = *member;
        value = " " + MaskLogged(WriteJson(shown).substr(0, 200));
    }
    LogMessage(socket, 0, true, "ProcessCommand: command %d: key %s %s, connection closed%s", code, unreadKey_.c_str(),
               unreadFault_.c_str(), value.c_str());
    // Cleared once logged, so the same fault is not reported again for a later command.
    unreadKey_.clear();
}

int TVeltoServer::DispatchCommand(int socket, bool loggedIn, const std::string& line, int32_t& code)
{
    Json::Value request;
    if (!ParseJson(line, request)) {
        LogMessage(socket, 0, true, "ProcessCommand: the line is not JSON (or nests deeper than %d), connection closed",
                   kMaxJsonDepth);
        return -1;
    }
    // An array or a bare number is valid JSON too, but has no keys to read.
    if (!request.isObject()) {
        LogMessage(socket, 0, true, "ProcessCommand: the line is JSON but not an object, connection closed");
        return -1;
    }
    TKeyReader keys(request);
    if (!keys.Int("CommandCode", code)) {
        // Puts back the "not read" value, whatever the failed read left in it, before the code is
        // logged.
        code = -1;
        Unreadable(keys);
        LogUnreadable(socket, code, request);
        return -1;
    }
    // A fault noted during an earlier command must not be logged as the fault of this one.
    unreadKey_.clear();
    uint32_t commandId = 0;
    // The id is optional: a missing or unreadable one becomes 0 and does not close the connection.
    if (!ReadUIntKey(request, "CommandId", commandId))
        commandId = 0;
    // Only publications and acceptances go on while earlier ones are in flight.
    if (code != Code(Command::PublishOrder) && code != Code(Command::AcceptOrder))
        SettleSent();

    const int login = Code(Command::Autentif), directories = Code(Command::GetDirectories);
    // GetDirectories on a connection not yet logged in carries its own login: Autentif runs first,
    // and a positive result falls through to the directories below. On a logged-in connection it
    // skips this block, while the Autentif command goes through it each time.
    if (code == login || (code == directories && !loggedIn)) {
        int r = Autentif(socket, commandId, code, request);
        // Zero is a failure here as well, and is returned as -1 so that the caller sees a negative
        // result for every failed login.
        if (r <= 0) {
            LogUnreadable(socket, code, request);
            QueueShutdown(socket);
            return r < 0 ? r : -1;
        }
        if (code == login)
            return r;
    }
    if (code == directories)
        return GetDirectories(socket, commandId, request);

    // The flag is the state before this line was handled. A login made above does not update it,
    // but both commands that can log in have returned by now.
    if (loggedIn) {
        if (CommandTable::Handler handler = CommandTable::Find(code)) {
            const int r = (this->*handler)(socket, commandId, request);
            if (r < 0)
                LogUnreadable(socket, code, request);
            return r;
        }
        LogMessage(socket, 0, true, "ProcessCommand unknown command=%d %s", code, LoggedForm(line).c_str());
        return -1;
    }

    LogMessage(socket, 0, true, "ProcessCommand: command %d before login, connection closed", code);
    // The client is told the reason, with the command's own id and code, before the shutdown is
    // queued; an unknown command after login gets only a log line and -1.
    Json::Value reply = Envelope(kReasonLogin, commandId, code, -1, "Non autentif", -7);
    reply["ServerTime"] = WireTime(Now());
    Reply(socket, reply);
    QueueShutdown(socket);
    return -1;
}
