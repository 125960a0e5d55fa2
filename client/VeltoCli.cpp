// velto-cli: logs in to a Velto server, sends one command and prints every
// message it receives as one JSON line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "VeltoClient.h"
#include "wire/JsonText.h"

namespace {

// The commands and argument counts listed here must agree with what BuildCommand accepts. Only
// watch is handled in main instead, as it sends no command.
const char kUsage[] =
    "usage: velto-cli [--host H] [--port P] [--tls [--ca FILE]] --login L [--password W] [--wait MS] COMMAND [ARGS]\n"
    "The password may also come from the environment variable VELTO_PASSWORD.\n"
    "--tls speaks TLS (the server's TlsPort) and checks the server's certificate against the\n"
    "system's certificates, or against the CA certificate in FILE given with --ca.\n"
    "Commands:\n"
    "  dirs                                   the client's directories (command 2)\n"
    "  json '{\"CommandCode\":..}'              any command as JSON\n"
    "  publish key=value...                   publish an order, e.g. StreetFrom=Lenina ClientPhone=+7900 Price=250\n"
    "  accept ORDER                           take a free order (3)\n"
    "  price ORDER PRICE STATUS               change price and status, -1 keeps (4)\n"
    "  statement                              statement (5)\n"
    "  recall ORDER                           take an own free order back (6)\n"
    "  giveback ORDER                         give a taken order back (7)\n"
    "  car ORDER DESCRIPTION PLATE CALLNUM [MIN]  vehicle details (8)\n"
    "  tariff PUBLISHER ACCEPTOR CITY         current tariff (9)\n"
    "  orders MODE [BEGIN [END]]              notify mode and replay of own orders (10)\n"
    "  info ORDER | short ORDER               one order in full (11) or short (12)\n"
    "  say CLIENT TEXT                        text to every connection of a client (13)\n"
    "  refuse ORDER                           the customer refused (14)\n"
    "  typed CLIENT ORDER TYPE TEXT           typed text to one connection (15)\n"
    "  watch [SECONDS]                        print pushes until killed or for SECONDS\n";

// std::endl flushes after each message, so a reader behind a pipe sees a push when it arrives and
// not when the buffer fills.
void Print(const Json::Value& m) { std::cout << WriteJson(m) << std::endl; }

// Takes the leading number and reports no error: "12abc" gives 12 and "abc" gives 0.
int ToInt(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

// "Price=250" -> the publication field; numbers where the key is numeric.
bool ApplyOrderField(velto::OrderRequest& o, const std::string& arg)
{
    // Only the first '=' splits, so a value may contain more of them: "Comment=a=b" sets Comment
    // to "a=b".
    auto eq = arg.find('=');
    if (eq == std::string::npos)
        return false;
    std::string key = arg.substr(0, eq), v = arg.substr(eq + 1);
    // Parsed for every key but used only by the price and the coordinates; a value that is not a
    // number gives 0.
    double d = std::strtod(v.c_str(), nullptr);
    // Both maps point into o, so a key that is found writes straight to its field without a branch
    // of its own.
    std::map<std::string, std::string*> texts = {
        {"StreetFrom", &o.StreetFrom}, {"AdditionalFrom", &o.AdditionalFrom}, {"StreetTo", &o.StreetTo},
        {"AdditionalTo", &o.AdditionalTo}, {"ClientPhone", &o.ClientPhone}, {"Comment", &o.Comment}};
    std::map<std::string, int*> ints = {{"CityIdFrom", &o.CityIdFrom}, {"CityIdTo", &o.CityIdTo},
                                        {"CarrierType", &o.CarrierType}, {"UniKey", &o.UniKey},
                                        {"StatusId", &o.StatusId}, {"Time0Km1Fixed2", &o.Time0Km1Fixed2}};
    // Keys must match exactly, case included. Setting an optional field, even to 0, is what makes
    // ToJson send it.
    if (auto t = texts.find(key); t != texts.end())
        *t->second = v;
    else if (auto i = ints.find(key); i != ints.end())
        *i->second = ToInt(v);
    else if (key == "Price")
        o.Price = d;
    else if (key == "PreliminaryTime")
        o.PreliminaryTime = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    else if (key == "LatitudeFrom")
        o.LatitudeFrom = d;
    else if (key == "LongitudeFrom")
        o.LongitudeFrom = d;
    else if (key == "LatitudeTo")
        o.LatitudeTo = d;
    else if (key == "LongitudeTo")
        o.LongitudeTo = d;
    else if (key == "TimeToLiveSec")
        o.TimeToLiveSec = ToInt(v);
    else
        return false;
    return true;
}

// The command message for the arguments, or null when they make none.
Json::Value BuildCommand(const std::vector<std::string>& a)
{
    // The list must hold at least the command word, which main checks first. n counts only the
    // arguments after it: "accept 15" has n = 1.
    const std::string& cmd = a[0];
    size_t n = a.size() - 1;
    auto msg = [](int code) {
        Json::Value m(Json::objectValue);
        m["CommandCode"] = code;
        return m;
    };
    // Reads a[1] unchecked, so each use below first tests the argument count.
    auto order = [&](int code) {
        Json::Value m = msg(code);
        m["OrderId"] = ToInt(a[1]);
        return m;
    };
    if (cmd == "dirs" && n == 0)
        return msg(2);
    if (cmd == "json" && n == 1) {
        Json::Value m;
        if (!ParseJson(a[1], m)) {
            std::cerr << "velto-cli: not JSON: " << a[1] << "\n";
            // The null makes main print the usage text after this message and stop before
            // connecting.
            return Json::Value();
        }
        return m;
    }
    if (cmd == "publish") {
        // No field is required: a bare "publish" sends the defaults of OrderRequest, and a key
        // given twice keeps its last value.
        velto::OrderRequest o;
        for (size_t i = 1; i < a.size(); ++i)
            if (!ApplyOrderField(o, a[i])) {
                std::cerr << "velto-cli: unknown order field: " << a[i] << "\n";
                return Json::Value();
            }
        return o.ToJson();
    }
    if (cmd == "accept" && n == 1) return order(3);
    if (cmd == "recall" && n == 1) return order(6);
    if (cmd == "giveback" && n == 1) return order(7);
    if (cmd == "info" && n == 1) return order(11);
    if (cmd == "short" && n == 1) return order(12);
    if (cmd == "refuse" && n == 1) return order(14);
    if (cmd == "statement" && n == 0) return msg(5);
    if (cmd == "price" && n == 3) {
        Json::Value m = order(4);
        m["Price"] = std::strtod(a[2].c_str(), nullptr);
        m["StatusId"] = ToInt(a[3]);
        return m;
    }
    if (cmd == "car" && (n == 4 || n == 5)) {
        Json::Value m = order(8);
        m["FullDescription"] = a[2];
        m["GovNumber"] = a[3];
        m["CallNumber"] = ToInt(a[4]);
        // Without the fifth argument the key is left out, which differs from sending 0.
        if (n == 5)
            m["ToCarMin"] = ToInt(a[5]);
        return m;
    }
    if (cmd == "tariff" && n == 3) {
        Json::Value m = msg(9);
        m["Publisher"] = ToInt(a[1]);
        m["Acceptor"] = ToInt(a[2]);
        m["CityId"] = ToInt(a[3]);
        return m;
    }
    if (cmd == "orders" && n >= 1 && n <= 3) {
        Json::Value m = msg(10);
        m["Mode"] = ToInt(a[1]);
        // Times left out are sent as 0: "orders 1 100" has n = 2, so BeginTime is 100 and EndTime
        // is 0.
        m["BeginTime"] = static_cast<Json::UInt>(n >= 2 ? std::strtoul(a[2].c_str(), nullptr, 10) : 0);
        m["EndTime"] = static_cast<Json::UInt>(n >= 3 ? std::strtoul(a[3].c_str(), nullptr, 10) : 0);
        return m;
    }
    if (cmd == "say" && n == 2) {
        Json::Value m = msg(13);
        m["ClientId"] = ToInt(a[1]);
        m["MessageText"] = a[2];
        return m;
    }
    if (cmd == "typed" && n == 4) {
        Json::Value m = msg(15);
        m["ClientId"] = ToInt(a[1]);
        m["OrderId"] = ToInt(a[2]);
        m["MsgType"] = ToInt(a[3]);
        m["MessageText"] = a[4];
        return m;
    }
    // An unknown word ends here, and so does a known one with the wrong number of arguments.
    return Json::Value();
}

// Prints everything that arrives within the time; false when the server closed.
bool Drain(velto::TVeltoClient& c, int ms)
{
    // One fixed end for the whole loop, so a steady stream of messages does not extend the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        // Receive gives nothing both on time-out and on a closed connection, and IsOpen tells the
        // two apart. Messages read before a close are still printed first.
        auto m = c.Receive(static_cast<int>(left.count()));
        if (m)
            Print(*m);
        else if (!c.IsOpen())
            return false;
    }
}

} // namespace

// Arguments are checked first, then the client connects, logs in and either watches or sends one
// command. The exit status is 2 for bad arguments, 1 when connecting, login or sending fails or
// the server closes during the final wait, and 0 otherwise.
int main(int argc, char** argv)
{
    std::string host = "127.0.0.1", login, password, caFile;
    bool tls = false;
    // Read before the options, so that --password overrides the environment.
    const char* envPassword = std::getenv("VELTO_PASSWORD");
    if (envPassword)
        password = envPassword;
    int port = 4980, waitMs = 500;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value falls through to rest as an ordinary word. Options may
        // also stand after the command, since whatever is not recognised is collected in order.
        bool hasValue = i + 1 < argc;
        if (a == "--host" && hasValue) host = argv[++i];
        else if (a == "--port" && hasValue) port = ToInt(argv[++i]);
        else if (a == "--login" && hasValue) login = argv[++i];
        else if (a == "--password" && hasValue) password = argv[++i];
        else if (a == "--wait" && hasValue) waitMs = ToInt(argv[++i]);
        else if (a == "--tls") tls = true;
        else if (a == "--ca" && hasValue) caFile = argv[++i];
        else if (a == "-h" || a == "--help") { std::cout << kUsage; return 0; }
        else rest.push_back(a);
    }
    // --ca without --tls is rejected because the file would have no effect: UseTls is called only
    // with --tls.
    if (rest.empty() || login.empty() || (!caFile.empty() && !tls)) {
        std::cerr << kUsage;
        return 2;
    }
    bool watch = rest[0] == "watch";
    Json::Value command;
    if (!watch) {
        // Built before connecting, so a mistyped command costs no connection or login.
        command = BuildCommand(rest);
        if (command.isNull()) {
            std::cerr << kUsage;
            return 2;
        }
    }

    velto::TVeltoClient client;
    // Must come before Connect, which decides there whether to make a handshake.
    if (tls)
        client.UseTls(caFile);
    if (!client.Connect(host, port)) {
        std::cerr << "velto-cli: cannot connect to " << host << ":" << port;
        if (!client.LastError().empty())
            std::cerr << ": " << client.LastError();
        std::cerr << "\n";
        return 1;
    }
    // Negative values are failures, and 0 is not accepted as a client id either.
    if (client.Login(login, password) <= 0) {
        std::cerr << "velto-cli: login refused for " << login << "\n";
        // Shows whatever else the server sends shortly after; a reply that Login received has
        // already been taken from the queue.
        Drain(client, 200);
        return 1;
    }
    if (watch) {
        // "watch 10" drains for 10000 ms. Without a positive number the loop below runs in slices
        // of one second until the server closes.
        int seconds = rest.size() > 1 ? ToInt(rest[1]) : 0;
        if (seconds > 0)
            Drain(client, seconds * 1000);
        else
            while (Drain(client, 1000)) {}
        return 0;
    }
    // A message given with the json command may carry its own CommandId, which is kept.
    if (!command.isMember("CommandId"))
        command["CommandId"] = client.NextCommandId();
    if (!client.Send(command)) {
        std::cerr << "velto-cli: send failed\n";
        return 1;
    }
    // The reply is not picked out by its id: everything that arrives within the wait is printed,
    // including messages kept since the login.
    return Drain(client, waitMs) ? 0 : 1;
}
