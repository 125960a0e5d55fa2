#include "FuzzTargets.h"

#include <string_view>

#include "exchange/VeltoServer.h"
#include "log/Log.h"
#include "wire/Framing.h"
#include "wire/MessageEnd.h"
#include "store/DbConnection.h"

namespace {

constexpr int kSocket = 9;

// Three clients serving cities 1 to 4, as the demo data has them, so that the
// handlers find publishers, acceptors and cities in memory.
void FillReference(ReferenceData& ref)
{
    for (int id = 1; id <= 3; ++id) {
        ClientDb c;
        c.id = id;
        c.ShortName = "taxi" + std::to_string(id);
        c.Login = c.ShortName;
        c.Password = "demo" + std::to_string(id);
        c.Cities = {1, 2, 3, 4};
        for (int other = 1; other <= 3; ++other)
            if (other != id)
                c.Relations[other] = Relation{false, false, id == 2 ? 30 : 0};
        ref.ClientDbList[id] = c;
    }
    for (int city = 1; city <= 4; ++city)
        ref.CityDirectory[city] = "City " + std::to_string(city) + " (Region,Country)";
    ref.CarrierTypeDirectory = {{1, "Легковой"}, {2, "Минивэн"}};
    ref.OrderStatusDirectory = {{0, "новый"},
                                {10, "возврат заказа"},
                                {11, "отозван диспетчером"},
                                {12, "отказ клиента"},
                                {100, "заказ закрыт"}};
    Tariff t;
    t.Owner = 1;
    t.Percent = 10;
    t.Fixed = 5;
    ref.PublisherTariffs[1] = t;
    ref.ServiceTariffs[1] = t;
}

// The exchange server with one connection that has no socket. The database
// connection points at a socket folder that does not exist, so every
// statement and reconnect fails at once, and no real database is ever reached.
class EnvelopeProbe : public TVeltoServer {
public:
    explicit EnvelopeProbe(TDbConnection& db) : TVeltoServer(db)
    {
        FillReference(Ref());
        SetClock([] { return int64_t{1'800'000'000}; });
    }
    void Open(int clientId)
    {
        SocketRecord record;
        record.Socket = kSocket;
        record.PeerAddress = "127.0.0.1";
        OnConnectionEstablished(record);
        if (clientId > 0) {
            ClientSession& s = SessionMap[kSocket];
            ProtocolFor(s).ClientId = clientId;
            SetLoggedIn(s, true);
        }
    }
    void Close()
    {
        Drain();
        OnConnectionClosed(kSocket);
    }
    // Returns the handler's result; a negative one closes the connection.
    int Command(const std::string& line)
    {
        int r = ProcessLine(kSocket, line);
        Drain();
        return r;
    }
    void Expire() { CheckOldOrders(); }
    size_t Sessions() const { return SessionMap.size(); }

private:
    // Output goes to a socket without a record, where it is dropped.
    void Drain()
    {
        SendPendingPushes();
        ProcessSocketOutData();
        ProcessSocketShutdown();
    }
};

EnvelopeProbe& Probe()
{
    static TDbConnection db;
    static EnvelopeProbe* probe = [] {
        SetLogLevel(2); // every log line is formatted, though nothing is written
        db.SetTimeout(1);
        db.ConnectDB("/nonexistent/velto-fuzz", "1", "nobody", "", "none");
        return new EnvelopeProbe(db);
    }();
    return *probe;
}

} // namespace

std::string FuzzEnvelope(const uint8_t* data, size_t size)
{
    if (size < 1)
        return {};
    EnvelopeProbe& probe = Probe();
    const int clientId = data[0] % 4; // 0: not logged in
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    stream.push_back(kMessageEnd);

    probe.Open(clientId);
    std::string failure;
    const uint64_t exceptionsBefore = probe.CommandExceptions();
    TakeMessages(stream, [&](std::string&& line) {
        if (probe.Sessions() == 0)
            return;
        int r = -1;
        try {
            r = probe.Command(line);
        } catch (...) {
            failure = "an exception left ProcessCommand";
        }
        // The server survives a throwing command by closing its connection,
        // but a command that throws at all is a fault to mend.
        if (probe.CommandExceptions() != exceptionsBefore && failure.empty())
            failure = "a command threw an exception";
        if (r < 0) {
            // The transport would close the connection here; a new one follows.
            probe.Close();
            probe.Open(clientId);
        }
    });
    probe.Expire();
    probe.Close();
    if (!failure.empty())
        return failure;
    if (probe.Sessions() != 0)
        failure = "a session outlived its connection";
    if (probe.ConnectionCount() != 0)
        failure = "logged-in count is " + std::to_string(probe.ConnectionCount()) + " with no connection";
    return failure;
}
