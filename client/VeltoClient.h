// A small client of the Velto exchange: one TCP connection, framed JSON
// messages, the challenge login and one helper per command. Used by velto-cli,
// by the tests and by integrators as an example of the protocol.
//
// Every call blocks for at most its timeout. Messages that arrive while a call
// waits for something else (pushes, other replies) are kept in arrival order
// and handed out by Receive().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

typedef struct ssl_ctx_st SSL_CTX;

namespace velto {

class TTlsChannel;

// The keys of a publication (command 1). Optional keys are sent only up to
// the first one that is unset, as the server stops reading there anyway.
struct OrderRequest {
    int CityIdFrom = -1;
    std::string StreetFrom;
    std::string AdditionalFrom;
    int CityIdTo = -1;
    std::string StreetTo;
    std::string AdditionalTo;
    int CarrierType = 1;
    double Price = 0;
    int UniKey = 0;
    std::string ClientPhone;
    int StatusId = -1;
    uint32_t PreliminaryTime = 0;
    int Time0Km1Fixed2 = 0;
    std::string Comment;
    std::optional<double> LatitudeFrom, LongitudeFrom, LatitudeTo, LongitudeTo;
    std::optional<int> TimeToLiveSec;

    Json::Value ToJson() const;
};

class TVeltoClient {
public:
    TVeltoClient();
    ~TVeltoClient();
    TVeltoClient(const TVeltoClient&) = delete;
    TVeltoClient& operator=(const TVeltoClient&) = delete;

    // Connects and waits for the greeting; false when either fails (LastError says why).
    bool Connect(const std::string& host, int port, int timeoutMs = 5000);
    // The following connections speak TLS and check the server's certificate
    // (chain and host name or address) against caFile, or against the
    // system's store when caFile is empty.
    void UseTls(const std::string& caFile = "");
    // The same with a context of the caller's (the C library's one that
    // checks nothing, for tests).
    void UseTls(std::shared_ptr<SSL_CTX> context);
    bool UsesTls() const { return tls_; }
    const std::string& LastError() const { return error_; }
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The challenge of this connection (from the greeting).
    const std::string& Challenge() const { return challenge_; }

    // Writes the bytes as they are (tests use it for malformed framing).
    bool SendRaw(std::string_view bytes);
    // Sends one message: the text, then two 0x08 bytes (the second one lets
    // the server take the first without waiting for the next message).
    bool SendText(std::string_view json);
    bool Send(const Json::Value& message);

    // The next message, kept ones first; nullopt on time-out or when the
    // connection is closed. Lines that are not JSON are returned as strings.
    std::optional<Json::Value> Receive(int timeoutMs);
    // The next line exactly as received (without its 0x08), for byte-for-byte
    // checks; only lines not yet parsed by the calls above.
    std::optional<std::string> ReceiveRaw(int timeoutMs);
    // The first message that matches, waiting at most timeoutMs; the others
    // stay queued for Receive().
    std::optional<Json::Value> WaitFor(const std::function<bool(const Json::Value&)>& match, int timeoutMs);
    // True when the server closes the connection within the time; messages
    // received meanwhile are kept.
    bool WaitClosed(int timeoutMs);
    // Messages received and not handed out yet.
    size_t Pending() const { return kept_.size(); }

    // Called with every message text sent (sent true) and received, as the
    // wire carries it without its 0x08, at the moment it is sent or cut from
    // the received bytes. The greeting passes here too.
    void SetTrace(std::function<void(bool sent, std::string_view text)> trace) { trace_ = std::move(trace); }

    // Sends a command with a fresh CommandId (unless it carries one) and waits
    // for the first message with that CommandId.
    std::optional<Json::Value> Call(Json::Value command, int timeoutMs = 5000);
    uint32_t NextCommandId() { return ++lastCommandId_; }

    // Command 0 with the digest of the password; the client id, or a negative
    // value (-1 no reply, -7 refused, -8 refused because the client has as
    // many sessions logged in as the server allows).
    int Login(const std::string& login, const std::string& password, int timeoutMs = 5000);

    // One helper per command; each returns the reply, nullopt when none came.
    std::optional<Json::Value> Directories(int timeoutMs = 5000);                        // 2
    std::optional<Json::Value> Publish(const OrderRequest& order, int timeoutMs = 5000); // 1
    std::optional<Json::Value> Accept(int orderId, int timeoutMs = 5000);                // 3
    std::optional<Json::Value> ChangePriceStatus(int orderId, double price, int statusId,
                                                 int timeoutMs = 5000);     // 4
    std::optional<Json::Value> Statement(int timeoutMs = 5000);             // 5
    std::optional<Json::Value> Recall(int orderId, int timeoutMs = 5000);   // 6
    std::optional<Json::Value> GiveBack(int orderId, int timeoutMs = 5000); // 7
    std::optional<Json::Value> CarInfo(int orderId, const std::string& description, const std::string& govNumber,
                                       int callNumber, std::optional<int> toCarMin, int timeoutMs = 5000); // 8
    std::optional<Json::Value> Tariff(int publisher, int acceptor, int cityId, int timeoutMs = 5000);      // 9
    std::optional<Json::Value> NotifyMode(int mode, uint32_t beginTime, uint32_t endTime,
                                          int timeoutMs = 5000);                                 // 10
    std::optional<Json::Value> OrderInfo(int orderId, int timeoutMs = 5000);                     // 11
    std::optional<Json::Value> OrderShortInfo(int orderId, int timeoutMs = 5000);                // 12
    std::optional<Json::Value> Say(int clientId, const std::string& text, int timeoutMs = 5000); // 13
    std::optional<Json::Value> Refuse(int orderId, int timeoutMs = 5000);                        // 14
    // Command 15 has no reply.
    bool SayTyped(int clientId, int orderId, int msgType, const std::string& text); // 15

private:
    // Reads what the socket has within the time and cuts it into lines;
    // false on time-out or close.
    bool ReadMore(int timeoutMs);
    std::optional<Json::Value> TakeLine();

    // The TLS handshake within the time; false (and closed) when it fails.
    bool Handshake(const std::string& host, int timeoutMs);
    // Waits until the socket is ready for what TLS wants (or plain readability).
    bool WaitReady(bool write, int timeoutMs);

    int fd_ = -1;
    bool tls_ = false;
    std::string caFile_;
    std::shared_ptr<SSL_CTX> tlsContext_;
    std::unique_ptr<TTlsChannel> channel_;
    std::string error_;
    std::string challenge_;
    std::string inbox_;             // bytes after the last complete line
    std::deque<std::string> lines_; // complete lines not yet parsed
    std::deque<Json::Value> kept_;  // parsed messages waiting for Receive
    uint32_t lastCommandId_ = 0;
    std::function<void(bool, std::string_view)> trace_;
};

} // namespace velto
