/*
 * Runs a complete exchange server inside the test process and gives tests connected clients to
 * drive it. Start connects to the database, loads the directories and free orders, then opens the
 * socket and waits until the network thread reports its port, which Connect and Login use. Stop
 * ends the thread before it drops the server and the connection, and another Start on the same
 * database may follow.
 */
#include "ExchangeServer.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "log/Log.h"
#include "store/ReferenceData.h"

ExchangeServer::ExchangeServer()
{
    db_.LoadDemo();
    ProgramLog().Open(dir_.file("VeltoServer.log"));
    SetLogLevel(1);
}

// The network thread uses stop_, conn_ and the clock of this object, so it must end before the
// members are destroyed.
ExchangeServer::~ExchangeServer() { Stop(); }

void ExchangeServer::Start()
{
    const PgParams& p = db_.params();
    if (throughPort_)
        ASSERT_TRUE(conn_.ConnectDB("127.0.0.1", std::to_string(throughPort_), p.user, p.password, p.dbname));
    else
        ASSERT_TRUE(conn_.ConnectDB(p.host, p.port, p.user, p.password, p.dbname));
    server_ = std::make_unique<TVeltoServer>(conn_);
    server_->SetClock([this] { return static_cast<int64_t>(Now()); });
    LoadDirectories(conn_, server_->Ref());
    WriteLog("LOAD: Command_Init", 0);
    server_->LoadFreeOrders();
    // Stop leaves the event set; without the reset a restarted server would be told to end at
    // once.
    stop_.Reset();
    if (tls_)
        server_->SetTlsPort(0, tls_);
    ASSERT_TRUE(server_->StartSocketServer(0, &stop_));
    // Port 0 lets the system choose, so the real port is known once the thread listens; the loop
    // sleeps at most 500 times 5 ms, about 2.5 s.
    for (int i = 0; i < 500 && (server_->ListeningPort() == 0 || (tls_ && server_->TlsListeningPort() == 0)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port_ = server_->ListeningPort();
    ASSERT_NE(port_, 0);
}

void ExchangeServer::Stop()
{
    if (!server_)
        return;
    stop_.Set();
    server_->WaitSocketServer(10000);
    server_.reset();
    conn_.DisconnectDB();
}

std::unique_ptr<velto::TVeltoClient> ExchangeServer::Connect()
{
    auto c = std::make_unique<velto::TVeltoClient>();
    EXPECT_TRUE(c->Connect("127.0.0.1", port_, 5000));
    return c;
}

std::unique_ptr<velto::TVeltoClient> ExchangeServer::Login(const std::string& login, const std::string& password)
{
    auto c = Connect();
    EXPECT_GT(c->Login(login, password), 0) << login;
    return c;
}

std::string ExchangeServer::Log() const
{
    // The network thread's lines may still wait in its batch or for the log's writer.
    ProgramLog().Flush();
    return ReadWholeFile(ProgramLog().CurrentPath());
}

velto::OrderRequest SampleOrder(int cityFrom, int cityTo, double price, int uniKey)
{
    velto::OrderRequest o;
    o.CityIdFrom = cityFrom;
    o.CityIdTo = cityTo;
    o.StreetFrom = "ул. Ленина, 1";
    o.StreetTo = "ул. Мира, 5";
    o.CarrierType = 1;
    o.Price = price;
    o.UniKey = uniKey;
    o.ClientPhone = "+79001234567";
    o.Comment = "подъезд 2";
    return o;
}

std::optional<Json::Value> WaitReason(velto::TVeltoClient& c, int reason, int orderId, int timeoutMs)
{
    return c.WaitFor(
        [&](const Json::Value& m) {
            return m.isObject() && m["reason"].asInt() == reason && (orderId == 0 || m["OrderId"].asInt() == orderId);
        },
        timeoutMs);
}

std::vector<Json::Value> Collect(velto::TVeltoClient& c, int ms)
{
    std::vector<Json::Value> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The time left is recomputed for each message: with ms = 400 and one arriving after 150 ms,
    // the next Receive waits 250 ms, so steady traffic cannot stretch the total.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        auto m = c.Receive(static_cast<int>(left.count()));
        if (!m && !c.IsOpen())
            break;
        if (m)
            out.push_back(*m);
    }
    return out;
}
