/*
 * Turns the command line into a checked RobotOptions and prints the help text, both from one table
 * of options. ParseRobotOptions looks each argument up by name and hands its value to that row's
 * setter, which uses the Read functions to parse and range-check it. RobotHelpText walks the same
 * rows and asks each for its default, so an option added to the table is parsed and documented at
 * once. Rules that span several options are checked after the last argument, because options may
 * come in any order.
 */
#include "RobotOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace velto::robot {
namespace {

// Accepts the text only if strtol consumes it to the end and the value lies in [lo, hi]; out is
// left untouched otherwise. Empty text must be refused first, because strtol would return 0 with
// nothing left over and pass as a number. "12x" fails on the leftover x, and a value too big for
// long fails through errno, which is why errno is cleared before the call. The callers' bounds fit
// an int, so the cast loses nothing.
bool ReadInt(const std::string& text, long lo, long hi, int& out)
{
    if (text.empty() || text.size() > 12)
        return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool ReadReal(const std::string& text, double lo, double hi, double& out)
{
    if (text.empty() || text.size() > 20)
        return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Written as a negated "inside the range" so that NaN, for which both comparisons are false,
    // is refused too. An overflow gives infinity and fails the upper bound, so errno is not needed
    // here.
    if (*end || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

bool ReadShare(const std::string& text, double& out) { return ReadReal(text, 0, 1, out); }

constexpr long kMaxDelayMs = 3600L * 1000;

// Splits at the first dash: "1000-5000" gives min 1000 and max 5000, while "2000" gives both as
// 2000. A side left empty, as in "5-" or "-5", fails in ReadInt, and so does a second dash, as in
// "1-2-3". The result goes to out only when both ends are good and in order, so min <= max holds
// for every range read here.
bool ReadDelay(const std::string& text, DelayRange& out)
{
    size_t dash = text.find('-');
    DelayRange r;
    if (dash == std::string::npos) {
        if (!ReadInt(text, 0, kMaxDelayMs, r.min))
            return false;
        r.max = r.min;
    } else if (!ReadInt(text.substr(0, dash), 0, kMaxDelayMs, r.min) ||
               !ReadInt(text.substr(dash + 1), 0, kMaxDelayMs, r.max) || r.max < r.min) {
        return false;
    }
    out = r;
    return true;
}

// Reads positive ids separated by commas, at most 64 of them, keeping their order and any
// duplicates. An empty item between commas, as in "1,,2", is refused; a comma at the very end is
// not, since getline yields no further item after it. The list is built apart and replaces out as
// a whole, so a second --cities does not add to the first.
bool ReadCities(const std::string& text, std::vector<int>& out)
{
    std::vector<int> cities;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int id = 0;
        if (!ReadInt(item, 1, INT_MAX, id) || cities.size() >= 64)
            return false;
        cities.push_back(id);
    }
    if (cities.empty())
        return false;
    out = cities;
    return true;
}

// One row of the option table. The setter returns false for a bad value and may have written the
// field by then, so after a failure the options must not be used. The shown function returns an
// empty string when the help should print no default.
struct Option {
    const char* name;
    const char* arg;  // nullptr for a flag
    std::string help; // the default is appended by the help text
    std::function<bool(RobotOptions&, const std::string&)> set;
    std::function<std::string(const RobotOptions&)> shown;
};

std::string Range(const DelayRange& r)
{
    return r.min == r.max ? std::to_string(r.min) : std::to_string(r.min) + "-" + std::to_string(r.max);
}

// A stream drops trailing zeros, so 0.7 is shown as "0.7" where std::to_string would give
// "0.700000".
std::string Share(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// Each of these macros expands to two initialisers, the setter and the shown function of a row, so
// it stands in place of the last two members of Option. Both lambdas name the same field, which
// keeps the help and the parser on the same setting.
#define INT_OPT(field, lo, hi)                                                         \
    [](RobotOptions& o, const std::string& v) { return ReadInt(v, lo, hi, o.field); }, \
        [](const RobotOptions& o) { return std::to_string(o.field); }
#define SHARE_OPT(field)                                                         \
    [](RobotOptions& o, const std::string& v) { return ReadShare(v, o.field); }, \
        [](const RobotOptions& o) { return Share(o.field); }
#define DELAY_OPT(field)                                                         \
    [](RobotOptions& o, const std::string& v) { return ReadDelay(v, o.field); }, \
        [](const RobotOptions& o) { return Range(o.field); }

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. Its order is the order of the help text.
const std::vector<Option>& Options()
{
    static const std::vector<Option> table = {
        {"--host", "HOST", "exchange address",
         [](RobotOptions& o, const std::string& v) {
             o.host = v;
             return !v.empty() && v.size() < 256;
         },
         [](const RobotOptions& o) { return o.host; }},
        {"--port", "PORT", "exchange port (plain or TLS)", INT_OPT(port, 1, 65535)},
        {"--tls", nullptr, "speak TLS, checking the server's certificate",
         [](RobotOptions& o, const std::string&) {
             o.tls = true;
             return true;
         },
         [](const RobotOptions& o) { return std::string(o.tls ? "on" : "off"); }},
        {"--ca", "FILE", "certificates to check the server against (default: the system's)",
         [](RobotOptions& o, const std::string& v) {
             o.caFile = v;
             return !v.empty();
         },
         [](const RobotOptions&) { return std::string(); }},
        {"--login", "NAME", "login of the dispatch service it plays (required)",
         [](RobotOptions& o, const std::string& v) {
             o.login = v;
             return !v.empty() && v.size() < 256;
         },
         [](const RobotOptions&) { return std::string(); }},
        {"--password", "TEXT", "password (visible to other users; prefer VELTO_PASSWORD)",
         [](RobotOptions& o, const std::string& v) {
             o.password = v;
             return v.size() < 256;
         },
         [](const RobotOptions&) { return std::string(); }},
        {"--cities", "ID,ID", "city ids it publishes in (default: every city it serves)",
         [](RobotOptions& o, const std::string& v) { return ReadCities(v, o.cities); },
         [](const RobotOptions&) { return std::string(); }},
        {"--rate", "N", "orders published per minute (0: none)",
         [](RobotOptions& o, const std::string& v) { return ReadReal(v, 0, 60000, o.ratePerMinute); },
         [](const RobotOptions& o) { return Share(o.ratePerMinute); }},
        {"--ttl", "SEC", "life of its offers (TimeToLiveSec; 0: the exchange's limit)", INT_OPT(ttlSec, 0, 86400)},
        {"--price-min", "RUB", "lowest price of its orders", INT_OPT(priceMin, 0, 1000000)},
        {"--price-max", "RUB", "highest price of its orders", INT_OPT(priceMax, 0, 1000000)},
        {"--take-share", "P", "share of offers it takes (0 to 1)", SHARE_OPT(takeShare)},
        {"--take-delay", "MS", "from an offer to taking it (MIN-MAX)", DELAY_OPT(takeDelay)},
        {"--retry-wait", "MS", "wait before trying again while the publisher's time-out runs",
         INT_OPT(retryWaitMs, 1, kMaxDelayMs)},
        {"--retry-limit", "N", "attempts to take one order", INT_OPT(retryLimit, 1, 1000)},
        {"--car-delay", "MS", "from taking an order to naming the car", DELAY_OPT(carDelay)},
        {"--ride-time", "MS", "from naming the car to being done with the order", DELAY_OPT(rideTime)},
        {"--giveback-share", "P", "share of taken orders it gives back", SHARE_OPT(giveBackShare)},
        {"--refuse-share", "P", "share of its own taken orders it refuses", SHARE_OPT(refuseShare)},
        {"--refuse-delay", "MS", "from its order being taken to refusing it", DELAY_OPT(refuseDelay)},
        {"--text-share", "P", "share of named cars it tells the publisher of by text", SHARE_OPT(textShare)},
        {"--reply-delay", "MS", "from a text to its answer", INT_OPT(replyDelayMs, 0, kMaxDelayMs)},
        {"--reply-gap", "MS", "at least this long between two answers; texts in between stay unanswered",
         INT_OPT(replyGapMs, 0, kMaxDelayMs)},
        {"--backoff-min", "MS", "first wait before reconnecting", INT_OPT(backoffMinMs, 1, kMaxDelayMs)},
        {"--backoff-max", "MS", "longest wait before reconnecting", INT_OPT(backoffMaxMs, 1, kMaxDelayMs)},
        {"--reply-timeout", "MS", "deadline of every reply; past it the connection is dropped",
         INT_OPT(replyTimeoutMs, 100, 600000)},
        {"--window", "SEC", "own orders of the last SEC seconds replayed after each login",
         INT_OPT(windowSec, 1, 30 * 86400)},
        {"--duration", "SEC", "stop after this long (0: run until Ctrl+C)", INT_OPT(durationSec, 0, 30 * 86400)},
        {"--seed", "N", "seed of its decisions, for a repeatable run (default: from the clock)",
         [](RobotOptions& o, const std::string& v) {
             // strtoull accepts a minus sign and wraps the value round, hence the check of the
             // first character. Twenty characters are enough for the largest 64-bit number, and a
             // larger one of that length is caught by errno.
             if (v.empty() || v.size() > 20 || v[0] == '-')
                 return false;
             char* end = nullptr;
             errno = 0;
             o.seed = std::strtoull(v.c_str(), &end, 10);
             o.seedGiven = true;
             return !errno && !*end;
         },
         [](const RobotOptions&) { return std::string(); }},
    };
    return table;
}

} // namespace

std::string RobotHelpText()
{
    std::ostringstream s;
    s << "velto-robot: a scripted dispatch service that trades on a Velto exchange.\n"
         "Usage: velto-robot --login NAME [options]   (password in VELTO_PASSWORD or --password)\n\n"
         "It publishes orders, takes offers, names cars, gives orders back, refuses some of its own\n"
         "and answers texts, one line per action on standard output. Exit status: 0 after --duration\n"
         "or a signal, 1 for a mistake in the options, 2 when the login is refused, 3 on a reply it\n"
         "cannot explain. Delays are milliseconds, MIN-MAX or a single value; shares 0 to 1.\n\n";
    // A fresh object supplies the defaults, so the help follows the initialisers in the header
    // without a second list.
    RobotOptions defaults;
    for (const Option& o : Options()) {
        std::string left = std::string("  ") + o.name + (o.arg ? std::string(" ") + o.arg : "");
        // Help texts start in column 24: "  --port PORT" has 13 characters and gets 11 blanks. A
        // longer left side gets two blanks instead, so the columns do not run together.
        if (left.size() < 24)
            left.resize(24, ' ');
        else
            left += "  ";
        s << left << o.help;
        std::string d = o.shown(defaults);
        if (!d.empty())
            s << " [" << d << "]";
        s << "\n";
    }
    s << "  --help                this text\n";
    return s.str();
}

// Works from left to right and stops at the first mistake or at --help, so --help needs no login
// but does not hide an error before it. A repeated option overwrites its earlier value.
int ParseRobotOptions(int argc, char** argv, RobotOptions& options, std::string& out)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            out = RobotHelpText();
            return 1;
        }
        const Option* found = nullptr;
        for (const Option& o : Options())
            if (name == o.name)
                found = &o;
        if (!found) {
            out = "unknown option " + name + " (see --help)";
            return -1;
        }
        std::string value;
        if (found->arg) {
            if (i + 1 >= argc) {
                out = name + " needs a value (" + found->arg + ")";
                return -1;
            }
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with dashes, and the loop then skips it.
            value = argv[++i];
        }
        if (!found->set(options, value)) {
            out = "bad value for " + name + ": " + value;
            return -1;
        }
    }
    // A password given as an option wins over the environment. A variable of 256 bytes or more is
    // ignored, which ends in the "no password" message below unless the option was given.
    if (options.password.empty())
        if (const char* env = std::getenv("VELTO_PASSWORD"); env && std::string(env).size() < 256)
            options.password = env;
    if (options.login.empty()) {
        out = "no login: give --login";
        return -1;
    }
    if (options.password.empty()) {
        out = "no password: set VELTO_PASSWORD or --password";
        return -1;
    }
    // Defaults count here as well: --price-min 2000 alone fails against the default maximum of
    // 1500. Equal values pass and give a fixed price or a constant back-off.
    if (options.priceMax < options.priceMin || options.backoffMaxMs < options.backoffMinMs) {
        out = "a maximum is below its minimum (price or back-off)";
        return -1;
    }
    return 0;
}

} // namespace velto::robot
