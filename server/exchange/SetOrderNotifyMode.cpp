// Command 10: which of its orders a connection follows, and a replay of them.
#include "exchange/VeltoServer.h"

#include <algorithm>
#include <chrono>

#include "exchange/Envelope.h"
#include "wire/JsonText.h"
#include "wire/RequestKeys.h"
#include "log/Log.h"

int TVeltoServer::SetOrderNotifyMode(int socket, uint32_t commandId, const Json::Value& request)
{
    int32_t mode = 0;
    uint32_t beginTime = 0, endTime = 0;
    TKeyReader keys(request);
    if (!keys.Int("Mode", mode))
        return Unreadable(keys);
    LogMessage(socket, 0, false, "SetOrderNotifyMode %d", mode);
    if (!keys.UInt("BeginTime", beginTime) || !keys.UInt("EndTime", endTime))
        return Unreadable(keys);
    ProtocolSession* session = RequireSession(socket);
    if (!session)
        return 0;
    session->OrderNotifyMode = mode;
    session->NotifyBeginTime = beginTime;
    session->NotifyEndTime = endTime;
    windows_[socket].dirty = true;
    windowsTouched_ = true;
    Reply(socket, Envelope(kReasonResult, commandId, Command::SetOrderNotifyMode, 0, "Ok", 0));

    Housekeeping();
    session = FindSession(socket);
    if (session && FindConnection(socket))
        StartReplay(socket, *session);
    return 0;
}

void TVeltoServer::StartReplay(int socket, ProtocolSession& session)
{
    // A new command 10 ends the replay under way. The window read from the
    // database holds at least what NotifyFilter admits, which decides.
    OrderReplay& replay = session.Replay;
    replay = OrderReplay{};
    switch (session.OrderNotifyMode) {
    case -1: return;
    case 0:
        replay.from = INT64_MIN;
        replay.to = INT64_MAX;
        break;
    case 1:
        replay.from = Now() - session.NotifyBeginTime;
        replay.to = INT64_MAX;
        break;
    default:
        replay.from = session.NotifyBeginTime;
        replay.to = session.NotifyEndTime;
        break;
    }
    replay.active = true;
    ReplayPage(session, *FindConnection(socket));
    if (replay.active && std::find(replaySockets_.begin(), replaySockets_.end(), socket) == replaySockets_.end())
        replaySockets_.push_back(socket);
}

void TVeltoServer::ReplayPage(ProtocolSession& session, ClientSession& connection)
{
    OrderReplay& replay = session.Replay;
    if (replay.pageRows <= 0)
        replay.pageRows = kReplayPageRows;
    const auto started = std::chrono::steady_clock::now();
    const OrderRows rows = SelectClientOrders(db_, session.ClientId, replay.from, replay.to, replay.cursor,
                                              replay.pageRows);
    const std::vector<Order>& page = rows.orders;
    // Rows of an old history may have to come from the disk, a random read each:
    // the page shrinks until one read fits in a pass's share again, and grows back.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    if (took.count() > kReplayPassMicros)
        replay.pageRows = std::max(kReplayMinPageRows, replay.pageRows / 2);
    else if (took.count() < kReplayPassMicros / 4)
        replay.pageRows = std::min(kReplayPageRows, replay.pageRows * 2);
    if (!rows.read || replay.cursor.finished)
        replay.active = false;
    const int clientId = session.ClientId;
    for (const Order& order : page) {
        if (!NotifyFilter(session, order.WriteTime))
            continue;
        AddDelivered(session, order.id, UpdateKind, order.WriteTime);
        DeferPush(connection, OrderPushText(kReasonUpdate, order, clientId));
    }
}

void TVeltoServer::ContinueReplays()
{
    if (replaySockets_.empty())
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(kReplayPassMicros);
    // Round robin from where the last pass stopped, one page per connection
    // per turn, until the pass's share is used up.
    size_t looked = 0;
    while (!replaySockets_.empty() && looked < replaySockets_.size() && Clock::now() < deadline) {
        if (replayNext_ >= replaySockets_.size())
            replayNext_ = 0;
        const int socket = replaySockets_[replayNext_];
        ClientSession* connection = FindConnection(socket);
        ProtocolSession* session = connection ? ProtocolOf(*connection) : nullptr;
        if (!session || !session->Replay.active || !session->LoggedIn) {
            replaySockets_.erase(replaySockets_.begin() + static_cast<std::ptrdiff_t>(replayNext_));
            continue;
        }
        ++looked;
        if (connection->PendingPushBytes() < kReplayBacklogBytes) {
            ReplayPage(*session, *connection);
            looked = 0;
        }
        ++replayNext_;
    }
}
