// Expiry pass, notify-window stage: 5 000 logged-in connections in mode 1
// with 100 updated orders each. A connection none of whose orders has left
// its window must cost the pass (almost) nothing.
//
//   velto-exchange-bench [sessions (5000)] [entries per session (100)] [passes (2000)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "exchange/VeltoServer.h"
#include "log/Log.h"
#include "store/DbConnection.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

class WindowBench : public TVeltoServer {
public:
    using TVeltoServer::TVeltoServer;

    void Fill(int sessions, int entries, int64_t now)
    {
        for (int s = 0; s < sessions; ++s) {
            SocketRecord record;
            record.Socket = 100 + s;
            record.PeerAddress = "127.0.0.1";
            TVeltoTransport::OnConnectionEstablished(record);
            ClientSession& connection = SessionMap[100 + s];
            ProtocolSession& session = ProtocolFor(connection);
            session.LoggedIn = true;
            session.ClientId = 1 + s % 50;
            session.OrderNotifyMode = 1;
            session.NotifyBeginTime = 3600;
            for (int j = 0; j < entries; ++j)
                session.DeliveredOrders.push_back(DeliveredEntry{s * entries + j, j % 2 ? UpdateKind : OfferKind,
                                                                 now - 60 - j});
        }
    }
    double PassMicroseconds()
    {
        auto start = SteadyClock::now();
        RemoveFromWindows();
        return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
    }
    size_t Pushes() const
    {
        size_t n = 0;
        for (const auto& [s, session] : SessionMap) {
            const std::string pending = session.PendingPushText();
            n += std::count(pending.begin(), pending.end(), '\x08');
        }
        return n;
    }
};

void Report(const char* what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    std::printf("%-44s min %8.1f us  median %8.1f us  p99 %8.1f us  max %8.1f us\n", what, us.front(),
                us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 100;
    const int passes = argc > 3 ? std::atoi(argv[3]) : 2000;
    SetLogLevel(0);
    TDbConnection db; // never connected: the stage touches no database
    WindowBench server(db);
    int64_t now = 1'800'000'000;
    server.SetClock([&now] { return now; });
    server.Fill(sessions, entries, now);

    std::printf("%d sessions x %d entries (half of them updates), mode 1, window 3600 s\n", sessions, entries);
    std::printf("first pass (every connection looked at once): %.1f us\n", server.PassMicroseconds());

    std::vector<double> quiet;
    for (int i = 0; i < passes; ++i)
        quiet.push_back(server.PassMicroseconds());
    Report("pass, no entry has left its window", quiet);

    // The clock moves one second per pass: now and then an order leaves a window.
    std::vector<double> moving;
    now += 3600 - 60 - entries; // the oldest orders are at the edge
    for (int i = 0; i < passes; ++i) {
        ++now;
        moving.push_back(server.PassMicroseconds());
    }
    Report("pass, clock moving 1 s per pass", moving);
    std::printf("removals queued while the clock moved: %zu\n", server.Pushes());
    return quiet[quiet.size() / 2] < 1000.0 ? 0 : 1;
}
