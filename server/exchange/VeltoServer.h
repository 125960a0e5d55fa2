// The exchange server: the protocol half of TVeltoServer on top of the
// transport. It owns the reference data, FreeOrderList and the per-connection
// protocol state, and answers every command on the network thread.
//
// What the host does, in this order:
//   1. TVeltoServer server(db);            db: the process's TDbConnection
//   2. db.ConnectDB(...) until it succeeds (or a stop is requested)
//   3. LoadDirectories(db, server.Ref());  then the size checks and
//      "LOAD: Command_Init" in the log
//   4. server.LoadFreeOrders();
//   5. server.SetRepaintHook(...)          optional: status window repaint
//   6. server.StartSocketServer(port, &shutdownEvent);
// To stop: set shutdownEvent, then WaitSocketServer(ms). A restart repeats
// 2 to 6 on the same object after the thread has ended. The destructor stops
// a thread that still runs (through the event given to StartSocketServer).
//
// Tests may replace the clock (SetClock, seconds since 1970 UTC) before the
// thread starts; every protocol time comes from Now().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <json/value.h>

#include "exchange/LiveConnections.h"
#include "exchange/LoginIdentities.h"
#include "exchange/LoginThrottle.h"
#include "exchange/Outcome.h"
#include "exchange/ProtocolSession.h"
#include "net/VeltoTransport.h"
#include "store/DbReconnect.h"
#include "store/Order.h"
#include "store/OrderStore.h"
#include "store/ReferenceData.h"
#include "wire/RequestKeys.h"

class TDbConnection;
namespace metrics {
class Recorder;
}

// Whether the client serves the city (is it in its city list).
bool Serves(const ClientDb& client, int cityId);

class TVeltoServer : public TVeltoTransport {
public:
    explicit TVeltoServer(TDbConnection& db);
    ~TVeltoServer() override;

    ReferenceData& Ref() { return ref_; }
    const ReferenceData& Ref() const { return ref_; }
    TDbConnection& Db() { return db_; }

    // Fills FreeOrderList from the stored free orders; their number, or -1
    // when the orders could not be read (the list is then empty).
    int LoadFreeOrders();
    // Read only while the network thread does not run.
    const std::vector<Order>& FreeOrders() const { return FreeOrderList; }

    // The network thread publishes the figures of this recorder once a second
    // (null: none). The thread counts into it once it is bound there
    // (Recorder::BindToThisThread, from the thread start hook, so that the
    // first connection is counted too). Set before the thread starts.
    void SetMetrics(metrics::Recorder* recorder) { metrics_ = recorder; }

    // Logged-in sessions one client may hold at once (0: any number); the
    // next login of that client is refused. Set before the thread starts.
    void SetMaxClientSessions(int sessions) { identities_.SetMaxPerClient(sessions); }

    // Called after logins and closed connections (the status window repaints).
    void SetRepaintHook(std::function<void()> hook) { repaint_ = std::move(hook); }

    // Remembers the event so that the destructor can stop the thread.
    bool StartSocketServer(int port, TManualEvent* shutdownEvent) override;
    // Any thread: the number of logged-in connections (the status window).
    int ConnectionCount() const { return connectionCount_.load(std::memory_order_relaxed); }

    // The pushes and replies of one connection are decided by these; public
    // for the benchmark of the expiry pass.
    bool NotifyFilter(const ProtocolSession& session, int64_t orderTime) const;
    // "<who> ClientId=%d, AdditionalInfo=%s" with the pushes the connection
    // has not sent yet (as much as a log line holds).
    static void LogPendingPushes(const char* who, const ProtocolSession& session, const ClientSession& connection);
    // Once per loop pass (through Housekeeping) and after command 10: withdraws
    // free orders whose time is up, removes orders that left a connection's
    // notify window, steps the database's reconnect while it is away
    // (StepReconnect: never waits, a new attempt at most every 5 s), closes old
    // stored orders, and after a reconnect brings the free orders in memory in
    // line with the database.
    void CheckOldOrders();
    // Exceptions a command has thrown so far (each closed its connection).
    uint64_t CommandExceptions() const { return commandExceptions_; }

protected:
    // One received line of the connection, with its logged-in flag.
    int ProcessCommand(int socket, bool loggedIn, const std::string& line);
    int ProcessLine(int socket, const std::string& line) override;
    void Housekeeping() override;
    // The only way to change a connection's LoggedIn: it keeps ConnectionCount
    // and the login deadline of connections not logged in.
    void SetLoggedIn(ClientSession& connection, bool loggedIn);
    // A connection not logged in within a minute is closed.
    void OnDeadline(ClientSession& connection) override;
    // Too many connections not logged in from one address: refused.
    bool AdmitConnection(const std::string& peerAddress) override;
    // Transactions the pass's commands sent ahead are answered and finished.
    void AfterCommands() override;
    // The first two stages of Housekeeping (the benchmark times the second).
    void WithdrawExpiredOrders(int64_t now);
    void RemoveFromWindows();
    // After a reconnect: orders free in memory but not in the database are
    // withdrawn, orders free there but not here are offered.
    void AlignFreeOrders();
    void OnConnectionEstablished(SocketRecord& record) override;
    void OnConnectionClosed(int socket) override;
    std::string LoggedText(std::string_view received) const override;
    // Commits become durable before anything that tells of them is sent.
    int BeforeSend() override;
    // The protocol state of the connection (made when missing), and the one
    // of a connection that has it (null otherwise).
    ProtocolSession& ProtocolFor(const ClientSession& connection);
    ProtocolSession* ProtocolOf(const ClientSession& connection);

private:
    friend struct CommandTable;

    // ProcessCommand without its guard; `code` is the command's code once read.
    int DispatchCommand(int socket, bool loggedIn, const std::string& line, int32_t& code);
    // A handler that gives up on a key it cannot read: remembers the key for
    // the log line that tells why the connection closed, and returns -1.
    int Unreadable(const TKeyReader& keys);
    // The log line for a command closed on an unreadable key (when one was noted).
    void LogUnreadable(int socket, int code, const Json::Value& request);

    // Command handlers: (socket, CommandId, request). Negative asks for the
    // connection to be closed (a key that could not be read).
    int Autentif(int socket, uint32_t commandId, int code, const Json::Value& request);
    int GetDirectories(int socket, uint32_t commandId, const Json::Value& request);
    int PublishOrder(int socket, uint32_t commandId, const Json::Value& request);
    int AcceptOrder(int socket, uint32_t commandId, const Json::Value& request);
    int ChangePriceStatus(int socket, uint32_t commandId, const Json::Value& request);
    int GetStatement(int socket, uint32_t commandId, const Json::Value& request);
    int ReturnOrder(int socket, uint32_t commandId, const Json::Value& request);
    int ForceReturnOrder(int socket, uint32_t commandId, const Json::Value& request);
    int AddCarDescription(int socket, uint32_t commandId, const Json::Value& request);
    int GetTariffByPubisherAndAcceptor(int socket, uint32_t commandId, const Json::Value& request);
    int SetOrderNotifyMode(int socket, uint32_t commandId, const Json::Value& request);
    int GetOrderFullInfo(int socket, uint32_t commandId, const Json::Value& request);
    int GetOrderShortInfo(int socket, uint32_t commandId, const Json::Value& request);
    int SendTextMessage(int socket, uint32_t commandId, const Json::Value& request);
    int RefuseOrder(int socket, uint32_t commandId, const Json::Value& request);
    int SendTextTypedMessage(int socket, uint32_t commandId, const Json::Value& request);

    // Publication and acceptance: checked, stored (sent ahead when the
    // connection allows, SettleSent finishes them), offered and answered.
    bool SendPublished(int socket, uint32_t commandId, Order order, int64_t now);
    PublishOutcome StorePublication(Order& order, int64_t now);
    void OfferPublished(const Order& order);
    void AnswerPublication(int socket, uint32_t commandId, const Order& order, PublishOutcome outcome,
                           const std::string& textFault);
    bool SendAccepted(int socket, uint32_t commandId, const Order& taken);
    AcceptOutcome StoreAcceptance(const Order& taken);
    void FinishAcceptance(const Order& taken);
    void AnswerAcceptance(int socket, uint32_t commandId, int orderId, AcceptOutcome outcome);

    // Waits for every transaction sent ahead and finishes its command. Runs
    // before anything else touches the database or the orders those commands
    // change, and at the end of each pass's commands.
    void SettleSent();
    // A sent command's end (offer, reply): now, or after the work queued
    // before it for the same connection, so that its replies keep their order.
    void FinishSent(uint64_t serial, int socket, std::function<void()> finish);
    // Work that must wait for the database (another try the waiting way): it
    // runs once the transactions in flight are answered.
    void QueueAfterSent(uint64_t serial, int socket, std::function<void()> work);
    // One piece of a sent command's end; what it throws closes its connection only.
    void RunSentWork(int socket, const std::function<void()>& work);

    // Command 10's replay, a page at a time: the first page in the command,
    // the rest over the following passes, a few milliseconds' worth per pass
    // for all connections together, and only while the connection's earlier
    // pushes have mostly left.
    void StartReplay(int socket, ProtocolSession& session);
    void ReplayPage(ProtocolSession& session, ClientSession& connection);
    void ContinueReplays();

    // Commands 11 and 12 differ only in their reply.
    int AnswerOrderInfo(int socket, uint32_t commandId, const Json::Value& request, bool shortForm);
    // Commands 6 and 14 differ only in the store operation.
    int PublisherTakesBack(int socket, uint32_t commandId, const Json::Value& request, bool refusal);

    // Offers, withdrawals, updates and removals of one order (reasons 3 to 6).
    void PropagateOrder(int reason, const Order& order);
    // One expired free order withdrawn, stored and told; false when the change was lost with the connection.
    bool WithdrawExpired(const Order& free, int64_t now);
    void SendFreeOrders(int socket);
    // The offer of a free order as `receiver` sees it, written once per pass.
    const SharedText& OfferText(const Order& order, int receiver);
    // Reads the clients and their cities again, at most once per loop pass
    // and, unless `whole`, only when the database counts a change since the
    // last read; closes the sessions whose client is gone or has a new login
    // or password.
    void ReloadClientsForLogin(bool whole = false);
    // The database's count of changes to the clients and their cities, -1
    // when it keeps none (a schema before the count) or could not be read.
    int64_t ClientChanges();
    void CloseStaleSessions();
    // Appends a DeliveredOrders entry and keeps the expiry pass's bookkeeping.
    void AddDelivered(ProtocolSession& session, int orderId, int kind, int64_t writeTime);

    ClientSession* FindConnection(int socket);
    ProtocolSession* FindSession(int socket);
    // The session of the socket, or null after the error line "Absent client structure".
    ProtocolSession* RequireSession(int socket);
    // The session's client, or null after the error line "Absent ClientDbIt structure".
    const ClientDb* RequireClient(int socket, const ProtocolSession& session) const;
    // What every command on one order starts with: its OrderId, the caller's
    // session and client. -1 when the key could not be read (the connection
    // closes), 0 when session or client is missing (logged, no reply), 1 to go on.
    struct OrderCaller {
        int32_t OrderId = 0;
        ProtocolSession* Session = nullptr;
        const ClientDb* Client = nullptr;
    };
    int ReadOrderCaller(int socket, const Json::Value& request, OrderCaller& caller);
    const ClientDb* FindClient(int clientId) const;
    // The free order with this id, or end().
    std::vector<Order>::iterator FindFreeOrder(int orderId);
    void Reply(int socket, const Json::Value& message);
    void Repaint();
    int ReturnStatus();
    // Once a second: the gauges read from the sessions and the database, and
    // the figures published for the HTTP thread.
    void PublishMetrics();

    TDbConnection& db_;
    ReferenceData ref_;
    // Published orders nobody has taken yet, in publication order.
    std::vector<Order> FreeOrderList;
    int ReturnStatusId = -1;
    ExpiryPacer expiryPacer_;
    ReconnectPacer reconnectPacer_;
    // The connect the free orders in memory were last read or aligned on.
    uint64_t freeOrdersConnect_ = 0;
    TManualEvent* shutdownEvent_ = nullptr;
    std::function<void()> repaint_;
    TLiveConnections liveConnections_;
    // Loop passes so far, and the pass of the last reload of the clients.
    uint64_t passCount_ = 0;
    uint64_t clientsReadPass_ = UINT64_MAX;
    // The second of the last reload of the clients; while anyone is logged in
    // they are read again at least every kClientsCheckSeconds.
    int64_t clientsReadAt_ = 0;
    static constexpr int64_t kClientsCheckSeconds = 60;
    // The count of changes the last read of the clients saw (-1: none known),
    // and on which connect the database was asked whether it keeps one.
    int64_t clientsChanges_ = -1;
    uint64_t changesAskedConnect_ = UINT64_MAX;
    bool changesCounted_ = false;
    // What each logged-in connection logged in as: a session whose client
    // changed these since acts for somebody it has not proved to be. It
    // also counts each client's sessions.
    TLoginIdentities identities_;
    TLoginThrottle loginThrottle_;
    uint64_t commandExceptions_ = 0;
    // The key the current command could not read, and how ("missing", "not a string").
    std::string unreadKey_, unreadFault_;
    metrics::Recorder* metrics_ = nullptr;
    // Steady milliseconds of the last publication, and of the last look at the database.
    int64_t metricsPublishedMs_ = INT64_MIN;
    int64_t dbCheckedMs_ = INT64_MIN;
    // By connection serial.
    std::unordered_map<uint64_t, ProtocolSession> sessions_;
    // Forgets the protocol state of the connection with this serial.
    void DropProtocol(uint64_t serial);
    std::atomic<int> connectionCount_{0};

    // Per connection: what the notify-window pass must look at. `floor` is a
    // lower bound of the WriteTime of the UpdateKind entries (none: INT64_MAX,
    // unknown: INT64_MIN); `dirty` asks for one full look (after a mode change).
    struct WindowState {
        int64_t floor = INT64_MIN;
        bool dirty = true;
    };
    std::unordered_map<int, WindowState> windows_;
    // Connections that were sent an update, so that the walk of the windows
    // need not look at every connection (an idle exchange has ten thousand,
    // few of them following an order). It may hold more, never fewer; the
    // walk drops those that follow none.
    std::unordered_set<int> updateSockets_;
    // The second of the last walk, and whether a window changed since.
    int64_t windowsWalkedAt_ = INT64_MIN;
    // Second of the last walk over the free orders that withdrew every one due.
    int64_t expiryWalkedAt_ = INT64_MIN;
    // Offers written for logins in this pass, by order id (negative: the
    // acceptor's own view); emptied every pass and at every change of an order.
    std::unordered_map<int, SharedText> offerTexts_;
    // The id the next publication expects (the last stored plus 1; 0 unknown):
    // checked by the statement that stores it, so that a publication takes one
    // round trip; another writer only costs the next one a second.
    int expectedOrderId_ = 0;
    // Withdrawals of expired orders per loop pass: each is a database round trip.
    static constexpr int kWithdrawalsPerPass = 16;
    bool windowsTouched_ = true;
    // Connections with a replay under way (it may hold more; the walk drops them).
    std::vector<int> replaySockets_;
    size_t replayNext_ = 0;
    static constexpr int kReplayPageRows = 100;
    static constexpr int kReplayMinPageRows = 10;
    static constexpr int64_t kReplayPassMicros = 2000;
    static constexpr size_t kReplayBacklogBytes = 256 * 1024;
    // Sent ahead and not yet finished: work queued behind the answers (by
    // connection serial), the connections it holds back, the orders whose
    // acceptance is in flight.
    struct AfterSent {
        uint64_t serial;
        int socket;
        std::function<void()> work;
    };
    std::vector<AfterSent> afterSent_;
    std::vector<uint64_t> heldBack_;
    std::vector<int> acceptancesSent_;
    bool settling_ = false;
    // Transactions in flight at most: the pipeline's memory, and the wait of
    // the last command in it, stay bounded.
    static constexpr size_t kMostSent = 128;
};
