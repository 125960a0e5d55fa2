// velto-cli: logs in to a Velto server, sends one command and prints every
// message it receives as one JSON line.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "VeltoClient.h"
#include "wire/LogMask.h"
#include "wire/Command.h"
#include "wire/JsonText.h"

namespace {

// Goes to stdout for --help and to stderr when no command is given. The command list is separate
// from kSubcommands and from the branches of BuildCommand, so a new command has to be added in all
// three.
const char kUsage[] =
    "usage: velto-cli [--host H] [--port P] [--tls [--ca FILE]] --login L [--password W] [--wait MS] [--trace]\n"
    "                 COMMAND [ARGS]\n"
    "The password may also come from the environment variable VELTO_PASSWORD.\n"
    "--tls speaks TLS (the server's TlsPort) and checks the server's certificate against the\n"
    "system's certificates, or against the CA certificate in FILE given with --ca.\n"
    "--trace prints every message sent (->) and received (<-) on stderr with its UTC time,\n"
    "the login's PassHash left out.\n"
    "Commands:\n"
    "  dirs                                   the client's directories (command 2)\n"
    "  json '{\"CommandCode\":..}'              any command as JSON\n"
    "  publish key=value...                   publish an order (1); publish --help lists the keys\n"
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
    "  watch [SECONDS]                        print pushes until killed or for SECONDS\n"
    "Exit status: 0 done, 1 connection or login failed or the server closed, 2 wrong arguments.\n";

// Returned only before any connection is attempted, so a script can tell a mistyped call from a
// network or login failure, which gives 1.
constexpr int kBadArguments = 2;

// std::endl flushes after each message, so a program reading through a pipe sees a push as soon as
// it arrives.
void Print(const Json::Value& m) { std::cout << WriteJson(m) << std::endl; }

// Whole decimal numbers only: "abc", "12x" and out-of-range values are refused.
std::optional<long long> ParseWhole(const std::string& s, long long low, long long high)
{
    // strtoll turns an empty string into 0 with nothing left over, which would pass the checks
    // below.
    if (s.empty())
        return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // look like a failure here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // *end is the first character not converted: 'x' for "12x", 'a' for "abc". A number too large
    // for long long shows up in errno, one outside the caller's range in the comparisons.
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return std::nullopt;
    return v;
}

// The counterpart of ParseWhole for fractions, without a range. It takes what strtod takes, so
// "2.5" and "1e3" both pass.
std::optional<double> ParseReal(const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return v;
}

// Arguments that fail to convert are reported here; the caller gives up.
struct ArgError {
    // Names the argument and repeats its value, ready for Refuse to print.
    std::string text;
};

// Stores a message only if none is set yet, so several conversions can run in a row and the first
// mistake is the one reported. The 0 returned on failure is a filler; the caller must look at
// error before using the result.
int Int(const std::string& name, const std::string& value, std::optional<ArgError>& error)
{
    auto v = ParseWhole(value, INT_MIN, INT_MAX);
    if (!v && !error)
        error = ArgError{name + " is not a whole number: " + value};
    return v ? static_cast<int>(*v) : 0;
}

// Parsed as long long, so the upper half of the 32-bit range fits and "-1" is refused instead of
// wrapping to 4294967295. Errors are kept as in Int.
uint32_t UInt(const std::string& name, const std::string& value, std::optional<ArgError>& error)
{
    auto v = ParseWhole(value, 0, UINT32_MAX);
    if (!v && !error)
        error = ArgError{name + " is not a whole number from 0 to 4294967295: " + value};
    return v ? static_cast<uint32_t>(*v) : 0;
}

// Same error handling as Int, for prices and coordinates.
double Real(const std::string& name, const std::string& value, std::optional<ArgError>& error)
{
    auto v = ParseReal(value);
    if (!v && !error)
        error = ArgError{name + " is not a number: " + value};
    return v ? *v : 0;
}

// The keys of a publication: what publish takes, its default, its meaning
// and how its value is set.
using Setter = void (*)(velto::OrderRequest&, const std::string& key, const std::string& value,
                        std::optional<ArgError>& error);
// One row serves both ApplyOrderField, which finds it by key and calls set, and PrintPublishHelp,
// which prints the three texts.
struct OrderField {
    const char* key;
    // Text for the help only. A key that is not given keeps the value a new velto::OrderRequest
    // starts with, so the two must be kept in step.
    const char* byDefault;
    const char* meaning;
    // A plain function pointer; the lambdas from the macros below convert to it because they
    // capture nothing.
    Setter set;
};

// Any text is accepted, an empty one included, so this setter never reports an error.
#define VELTO_TEXT(field) \
    [](velto::OrderRequest& o, const std::string&, const std::string& v, std::optional<ArgError>&) { o.field = v; }
// Passes the key on to the converter so that the message can name it, as in "Price is not a
// number: abc".
#define VELTO_NUMBER(field, Convert)                                                                     \
    [](velto::OrderRequest& o, const std::string& k, const std::string& v, std::optional<ArgError>& e) { \
        o.field = Convert(k, v, e);                                                                      \
    }

// Keys are compared exactly, case included, and the help lists them in this order.
const OrderField kOrderFields[] = {
    {"CityIdFrom", "-1", "pick-up city id; negative: the publisher's first city", VELTO_NUMBER(CityIdFrom, Int)},
    {"StreetFrom", "(empty)", "pick-up street; required non-empty by the server", VELTO_TEXT(StreetFrom)},
    {"AdditionalFrom", "(empty)", "rest of the pick-up address", VELTO_TEXT(AdditionalFrom)},
    {"CityIdTo", "-1", "destination city id; negative: the publisher's first city", VELTO_NUMBER(CityIdTo, Int)},
    {"StreetTo", "(empty)", "destination street", VELTO_TEXT(StreetTo)},
    {"AdditionalTo", "(empty)", "rest of the destination address", VELTO_TEXT(AdditionalTo)},
    {"CarrierType", "1", "vehicle type id (dirs: CarrierTypeDirectory)", VELTO_NUMBER(CarrierType, Int)},
    {"Price", "0", "price of the ride", VELTO_NUMBER(Price, Real)},
    {"UniKey", "0", "your own key of the order, unique among yours (0: not checked)", VELTO_NUMBER(UniKey, Int)},
    {"ClientPhone", "(empty)", "the passenger's phone; required non-empty by the server", VELTO_TEXT(ClientPhone)},
    {"StatusId", "-1", "status id (dirs: OrderStatusDirectory); negative: 1", VELTO_NUMBER(StatusId, Int)},
    {"PreliminaryTime", "0", "advance order time, seconds since 1970 UTC; 0: now", VELTO_NUMBER(PreliminaryTime, UInt)},
    {"Time0Km1Fixed2", "0", "tariffing: 0 by time, 1 by distance, 2 fixed", VELTO_NUMBER(Time0Km1Fixed2, Int)},
    {"Comment", "(empty)", "free text", VELTO_TEXT(Comment)},
    {"LatitudeFrom", "(not sent)", "pick-up latitude", VELTO_NUMBER(LatitudeFrom, Real)},
    {"LongitudeFrom", "(not sent)", "pick-up longitude", VELTO_NUMBER(LongitudeFrom, Real)},
    {"LatitudeTo", "(not sent)", "destination latitude", VELTO_NUMBER(LatitudeTo, Real)},
    {"LongitudeTo", "(not sent)", "destination longitude", VELTO_NUMBER(LongitudeTo, Real)},
    {"TimeToLiveSec", "(not sent)", "seconds the offer lives; read only when all four coordinates are given",
     VELTO_NUMBER(TimeToLiveSec, Int)},
};

#undef VELTO_TEXT
#undef VELTO_NUMBER

void PrintPublishHelp()
{
    std::cout << "usage: velto-cli [options] publish KEY=VALUE...\n"
                 "Publishes an order (command 1). Every key is optional here; the server refuses an order\n"
                 "without StreetFrom or ClientPhone. Keys, their defaults and what they mean:\n";
    for (const OrderField& f : kOrderFields) {
        std::string key = f.key;
        // Pads to a column and would cut a longer key; PreliminaryTime, the longest, has 15
        // characters and leaves one space.
        key.resize(16, ' ');
        std::string def = f.byDefault;
        def.resize(11, ' ');
        std::cout << "  " << key << def << f.meaning << "\n";
    }
    std::cout << "Example: velto-cli --login taxi1 publish StreetFrom='ул. Ленина, 1' ClientPhone=+79001234567 "
                 "Price=250 UniKey=1\n";
}

// "Price=250" -> the publication field, converted by the key's kind.
std::optional<ArgError> ApplyOrderField(velto::OrderRequest& o, const std::string& arg)
{
    // Splits at the first '=', so "Comment=a=b" sets the comment to "a=b". "Price=" yields an
    // empty value, which the numeric converters refuse and the text fields accept.
    const auto eq = arg.find('=');
    if (eq == std::string::npos)
        return ArgError{"not KEY=VALUE: " + arg + " (publish --help lists the keys)"};
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    for (const OrderField& f : kOrderFields) {
        if (key != f.key)
            continue;
        std::optional<ArgError> error;
        // Assigns straight into the request, so when a key is given twice the later value wins.
        f.set(o, key, value, error);
        return error;
    }
    return ArgError{"unknown order key: " + key + " (publish --help lists the keys)"};
}

// One subcommand: its arguments (optional ones in brackets) and its message.
struct Subcommand {
    const char* name;
    const char* args; // for the messages, e.g. "ORDER PRICE STATUS"
    // Bounds on the arguments after the command name; SIZE_MAX means no upper limit. BuildCommand
    // indexes its arguments on the strength of these bounds, so they must match what its branches
    // read.
    size_t least, most;
};

const Subcommand kSubcommands[] = {
    {"dirs", "", 0, 0},
    {"json", "'{...}'", 1, 1},
    {"publish", "KEY=VALUE...", 0, SIZE_MAX},
    {"accept", "ORDER", 1, 1},
    {"price", "ORDER PRICE STATUS", 3, 3},
    {"statement", "", 0, 0},
    {"recall", "ORDER", 1, 1},
    {"giveback", "ORDER", 1, 1},
    {"car", "ORDER DESCRIPTION PLATE CALLNUM [MIN]", 4, 5},
    {"tariff", "PUBLISHER ACCEPTOR CITY", 3, 3},
    {"orders", "MODE [BEGIN [END]]", 1, 3},
    {"info", "ORDER", 1, 1},
    {"short", "ORDER", 1, 1},
    {"say", "CLIENT TEXT", 2, 2},
    {"refuse", "ORDER", 1, 1},
    {"typed", "CLIENT ORDER TYPE TEXT", 4, 4},
    {"watch", "[SECONDS]", 0, 1},
};

// The result points into the static table and needs no freeing; nullptr means an unknown command.
const Subcommand* FindSubcommand(const std::string& name)
{
    for (const Subcommand& s : kSubcommands)
        if (name == s.name)
            return &s;
    return nullptr;
}

// The command message for the arguments (the count already checked), or the
// reason why they make none.
Json::Value BuildCommand(const std::vector<std::string>& a, std::optional<ArgError>& error)
{
    // a[0] is the command name, so the arguments start at a[1] and n counts only them.
    const std::string& cmd = a[0];
    const size_t n = a.size() - 1;
    auto msg = [](Command command) {
        Json::Value m(Json::objectValue);
        m["CommandCode"] = Code(command);
        return m;
    };
    // Starts the message of a command whose first argument is the order; price and car then add
    // their own fields to it. A bad number is recorded in error and the message is still returned,
    // for main to discard.
    auto order = [&](Command command) {
        Json::Value m = msg(command);
        m["OrderId"] = Int("ORDER", a[1], error);
        return m;
    };
    if (cmd == "dirs")
        return msg(Command::GetDirectories);
    if (cmd == "json") {
        Json::Value m;
        if (!ParseJson(a[1], m))
            error = ArgError{"not JSON: " + a[1]};
        return m;
    }
    if (cmd == "publish") {
        velto::OrderRequest o;
        // Stops at the first bad argument: going on would overwrite error with the result of the
        // next one.
        for (size_t i = 1; i < a.size() && !error; ++i)
            error = ApplyOrderField(o, a[i]);
        return o.ToJson();
    }
    if (cmd == "accept")
        return order(Command::AcceptOrder);
    if (cmd == "recall")
        return order(Command::ReturnOrder);
    if (cmd == "giveback")
        return order(Command::ForceReturnOrder);
    if (cmd == "info")
        return order(Command::GetOrderFullInfo);
    if (cmd == "short")
        return order(Command::GetOrderShortInfo);
    if (cmd == "refuse")
        return order(Command::RefuseOrder);
    if (cmd == "statement")
        return msg(Command::GetStatement);
    if (cmd == "price") {
        Json::Value m = order(Command::ChangePriceStatus);
        m["Price"] = Real("PRICE", a[2], error);
        m["StatusId"] = Int("STATUS", a[3], error);
        return m;
    }
    if (cmd == "car") {
        Json::Value m = order(Command::AddCarDescription);
        m["FullDescription"] = a[2];
        m["GovNumber"] = a[3];
        m["CallNumber"] = Int("CALLNUM", a[4], error);
        // MIN is optional; when it is left out the field is not sent at all, rather than sent as
        // 0.
        if (n == 5)
            m["ToCarMin"] = Int("MIN", a[5], error);
        return m;
    }
    if (cmd == "tariff") {
        Json::Value m = msg(Command::GetTariffByPubisherAndAcceptor);
        m["Publisher"] = Int("PUBLISHER", a[1], error);
        m["Acceptor"] = Int("ACCEPTOR", a[2], error);
        m["CityId"] = Int("CITY", a[3], error);
        return m;
    }
    if (cmd == "orders") {
        Json::Value m = msg(Command::SetOrderNotifyMode);
        m["Mode"] = Int("MODE", a[1], error);
        // The count is tested before a[2] or a[3] is touched. Unlike MIN of the car command, a
        // missing time is sent as 0.
        m["BeginTime"] = n >= 2 ? UInt("BEGIN", a[2], error) : 0u;
        m["EndTime"] = n >= 3 ? UInt("END", a[3], error) : 0u;
        return m;
    }
    if (cmd == "say") {
        Json::Value m = msg(Command::SendTextMessage);
        m["ClientId"] = Int("CLIENT", a[1], error);
        m["MessageText"] = a[2];
        return m;
    }
    if (cmd == "typed") {
        Json::Value m = msg(Command::SendTextTypedMessage);
        m["ClientId"] = Int("CLIENT", a[1], error);
        m["OrderId"] = Int("ORDER", a[2], error);
        m["MsgType"] = Int("TYPE", a[3], error);
        m["MessageText"] = a[4];
        return m;
    }
    // main looks the name up in kSubcommands first, so this is reached by a name that is in the
    // table but has no branch here.
    error = ArgError{"unknown command: " + cmd};
    return Json::Value();
}

// Returns the exit status as well, so main can report and leave in one statement.
int Refuse(const std::string& text)
{
    std::cerr << "velto-cli: " << text << "\n";
    return kBadArguments;
}

// "2027-01-05T10:00:00.123Z -> text" on stderr, secrets left out.
void Trace(bool sent, std::string_view text)
{
    // Seconds and milliseconds both come from this one reading, so they cannot disagree at the
    // turn of a second.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // Written to stderr to keep stdout pure JSON lines. HidePassHash is applied in both
    // directions, not just to what is sent.
    std::fprintf(stderr, "%s.%03dZ %s %s\n", stamp, ms, sent ? "->" : "<-", HidePassHash(text).c_str());
    std::fflush(stderr);
}

// Prints everything that arrives within the time; false when the server closed.
bool Drain(velto::TVeltoClient& c, int ms)
{
    // The deadline is fixed once, so a steady stream of messages cannot prolong the wait; the
    // steady clock keeps it unaffected by changes to the system time.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a whole millisecond left counts as time up.
        if (left.count() <= 0)
            return true;
        // No message while the connection is open means the time ran out, and the next turn ends
        // the loop. The connection is examined only when nothing came, so messages still delivered
        // are printed before a close is reported.
        auto m = c.Receive(static_cast<int>(left.count()));
        if (m)
            Print(*m);
        else if (!c.IsOpen())
            return false;
    }
}

} // namespace

// Reads and checks the whole command line and builds the message before it opens a connection, so
// a wrong argument never reaches the server. After that come connect, login and then either
// watching or one command followed by a timed wait.
int main(int argc, char** argv)
{
    std::string host = "127.0.0.1", login, password, caFile;
    bool tls = false, trace = false;
    // Read before the options, so --password overrides it.
    const char* envPassword = std::getenv("VELTO_PASSWORD");
    if (envPassword)
        password = envPassword;
    int port = 4980, waitMs = 500;
    std::vector<std::string> rest;
    std::optional<ArgError> error;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--host" || a == "--port" || a == "--login" || a == "--password" ||
                                a == "--wait" || a == "--ca";
        // Known options are recognised after the command too, so "info 5 --trace" works.
        const bool isOption = takesValue || a == "--tls" || a == "--trace" || a == "-h" || a == "--help";
        // After the command, options still count, but "--help" asks for the
        // command's help and anything else (a negative number) is an argument.
        if (!isOption || (!rest.empty() && (a == "-h" || a == "--help"))) {
            // Only before the command is a leading dash an unknown option; in "price 5 -1 3" the
            // -1 is kept as an argument.
            if (rest.empty() && a.size() > 1 && a[0] == '-')
                return Refuse("unknown option: " + a + " (--help lists them)");
            rest.push_back(a);
            continue;
        }
        // The branches below read argv[++i] without a check of their own and depend on this one.
        if (takesValue && i + 1 >= argc)
            return Refuse(a + " needs a value");
        if (a == "--host")
            host = argv[++i];
        else if (a == "--port") {
            const std::string value = argv[++i];
            auto p = ParseWhole(value, 1, 65535);
            if (!p)
                return Refuse("--port is not a port number: " + value);
            port = static_cast<int>(*p);
        } else if (a == "--login")
            login = argv[++i];
        else if (a == "--password")
            password = argv[++i];
        else if (a == "--wait")
            waitMs = Int("--wait", argv[++i], error);
        else if (a == "--ca")
            caFile = argv[++i];
        else if (a == "--tls")
            tls = true;
        else if (a == "--trace")
            trace = true;
        else {
            // What remains is -h or --help placed before a command.
            std::cout << kUsage;
            return 0;
        }
    }
    // Reports a bad --wait value, which the loop only recorded.
    if (error)
        return Refuse(error->text);
    if (rest.empty()) {
        std::cerr << kUsage;
        return Refuse("no command given");
    }
    const Subcommand* sub = FindSubcommand(rest[0]);
    if (!sub)
        return Refuse("unknown command: " + rest[0] + " (--help lists the commands)");
    // Comes before the argument count is checked, or "price --help" would be refused for missing
    // arguments. Only a help flag directly after the command and alone counts: in "say 5 --help"
    // it is the text to send.
    if (rest.size() == 2 && (rest[1] == "--help" || rest[1] == "-h")) {
        if (rest[0] == "publish")
            PrintPublishHelp();
        else
            std::cout << "usage: velto-cli [options] " << sub->name << " " << sub->args << "\n";
        return 0;
    }
    const size_t n = rest.size() - 1;
    // Has to precede BuildCommand, which reads its required arguments without looking at the
    // count.
    if (n < sub->least)
        return Refuse(std::string("missing argument: ") + sub->name + " " + sub->args);
    if (n > sub->most)
        return Refuse(std::string("too many arguments: ") + sub->name + " " + sub->args);
    const bool watch = rest[0] == "watch";
    Json::Value command;
    int watchSeconds = 0;
    if (watch) {
        if (n == 1)
            watchSeconds = Int("SECONDS", rest[1], error);
    } else {
        command = BuildCommand(rest, error);
    }
    if (error)
        return Refuse(error->text);
    if (login.empty())
        return Refuse("no login: give --login");
    if (password.empty())
        return Refuse("no password: set VELTO_PASSWORD or --password");
    // A certificate given without TLS would go unused, so the call is refused instead of
    // connecting in plain text.
    if (!caFile.empty() && !tls)
        return Refuse("--ca needs --tls");

    velto::TVeltoClient client;
    // Tracing and TLS are set up before Connect so that they are in force from the first exchange.
    if (trace)
        client.SetTrace(Trace);
    if (tls)
        client.UseTls(caFile);
    if (!client.Connect(host, port)) {
        std::cerr << "velto-cli: cannot connect to " << host << ":" << port;
        if (!client.LastError().empty())
            std::cerr << ": " << client.LastError();
        std::cerr << "\n";
        return 1;
    }
    if (client.Login(login, password) <= 0) {
        std::cerr << "velto-cli: login refused for " << login << "\n";
        // Prints whatever the server still sends within 200 ms, such as an explanation of the
        // refusal.
        Drain(client, 200);
        return 1;
    }
    if (watch) {
        // Without SECONDS, or with 0 or less, it drains one second at a time until the server
        // closes the connection.
        if (watchSeconds > 0)
            Drain(client, watchSeconds * 1000);
        else
            while (Drain(client, 1000)) {}
        return 0;
    }
    // A message given through json may bring its own CommandId, which is then kept.
    if (!command.isMember("CommandId"))
        command["CommandId"] = client.NextCommandId();
    if (!client.Send(command)) {
        std::cerr << "velto-cli: send failed\n";
        return 1;
    }
    // Does not stop at the reply: it prints everything that arrives in the full wait, 500 ms
    // unless --wait says otherwise, and gives 1 if the server closes first.
    return Drain(client, waitMs) ? 0 : 1;
}
