// What a robot is told on its command line: where to connect, who it is, and
// every rate, share and delay of its trading, each with a default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto::robot {

// A delay drawn evenly from [min, max] milliseconds ("1000-5000", or "2000" for a fixed one).
struct DelayRange {
    int min = 0;
    int max = 0;
};

struct RobotOptions {
    std::string host = "127.0.0.1";
    int port = 4980;
    bool tls = false;
    std::string caFile;
    std::string login;
    std::string password; // from --password or VELTO_PASSWORD

    std::vector<int> cities;  // where it publishes; empty: every city it serves
    double ratePerMinute = 6; // publications per minute; 0 publishes nothing
    int ttlSec = 120;         // TimeToLiveSec of its orders; 0: the exchange's limit only
    int priceMin = 150;
    int priceMax = 1500;

    double takeShare = 0.7;             // share of offers it takes
    DelayRange takeDelay{1000, 5000};   // from the offer to command 3
    int retryWaitMs = 5000;             // again after the publisher's waiting time
    int retryLimit = 12;                // attempts per order before it lets it go
    DelayRange carDelay{1000, 4000};    // from the acceptance to command 8
    DelayRange rideTime{5000, 20000};   // from command 8 until it is done with the order
    double giveBackShare = 0.3;         // share of taken orders it gives back (command 7)
    double refuseShare = 0.1;           // share of its own taken orders it refuses (command 14)
    DelayRange refuseDelay{2000, 8000}; // from the acceptance to command 14
    double textShare = 0.5;             // share of named cars it tells the publisher of by text
    int replyDelayMs = 1000;            // from a text to its answer
    int replyGapMs = 1000;              // at least this long between two answers

    int backoffMinMs = 500;    // first wait before reconnecting
    int backoffMaxMs = 30000;  // the wait doubles up to this
    int replyTimeoutMs = 5000; // deadline of every command's reply
    int windowSec = 3600;      // own orders replayed after a login (command 10, mode 1)
    int durationSec = 0;       // stops by itself after this long; 0 runs until a signal
    uint64_t seed = 0;
    bool seedGiven = false;
};

// Fills options from argv; 0 when it may run, 1 after --help (text in out),
// -1 on a mistake (message in out).
int ParseRobotOptions(int argc, char** argv, RobotOptions& options, std::string& out);

std::string RobotHelpText();

} // namespace velto::robot
