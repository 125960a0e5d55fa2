// The server's settings, read from VeltoServer.ini beside the executable once per
// process and written back by the settings dialog.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wire/TlsChannel.h"

struct ServerSettings {
    std::string DBAddr = "127.0.0.1";
    std::string DBPort = "5432";
    std::string DBName = "farvo_velto";
    std::string DBLogin = "Login";
    std::string DBPassword; // never built in
    int ServerPort = 2222;
    // A second port speaking the protocol inside TLS (0: none), with its
    // certificate chain and key as PEM files; a relative path is taken from
    // the folder of this file.
    int TlsPort = 0;
    std::string TlsCert;
    std::string TlsKey;
    // Key exchanges the TLS port takes, in OpenSSL's list form (key TlsGroups,
    // set by hand; empty: the system's default).
    std::string TlsGroups = velto::kTlsServerGroups;
    int SocketReadTimeout = 60;
    int SendBufferSize = 0;    // key SO_SNDBUF (field renamed: the socket headers define that name)
    int ReceiveBufferSize = 0; // key SO_RCVBUF
    int NETEXCEPT = 0;
    int AdvancedLog = 1;
    // 0: log lines leave out customers' personal data (key LogPersonalData).
    int LogPersonalData = 1;
    // Days after which a closed order's personal data is erased (key
    // PersonalDataDays; 0: kept for ever).
    int PersonalDataDays = 0;
    // Commits are flushed once per loop pass instead of one by one (key
    // GroupCommit, set by hand; 0 by default). Faster on a slow disk; when the
    // database crashes between a commit and its flush, every connection closes.
    int GroupCommit = 0;
    // Seconds each database statement, pipeline and connect may take before
    // the command fails and the database counts as down (key DBTimeout).
    int DBTimeout = 5;
    // The figures over HTTP (GET /metrics): the port (0 off, the default)
    // and the address to listen on (keys MetricsPort, MetricsAddr).
    int MetricsPort = 0;
    std::string MetricsAddr = "127.0.0.1";
    // MiB all connections together may hold of unread input and unsent output
    // (key ClientMemoryMB; 0: the default of ClientMemoryBudget).
    int ClientMemoryMB = 0;
    // Logged-in sessions one client may hold at once (key MaxClientSessions; 0: any number).
    int MaxClientSessions = 16;
    // Address the exchange and TLS ports listen on (key ListenAddr): an IPv4
    // or IPv6 literal; empty: every IPv4 address.
    std::string ListenAddr;
    // Several servers of one exchange on one database, one leading (key
    // LeaderLock, 0 by default): the others wait as standbys without listening.
    // The lead is a lock named by ExchangeName.
    int LeaderLock = 0;
    std::string ExchangeName = "velto";
    std::string locale;
    bool KeepAlive = true;
    // Seconds the start-up waits before its first database attempt (key
    // DBFirstDelay, 0 to 600; later attempts come every 10 s).
    int DBFirstDelay = 10;
    // Days a dated log is kept besides today's (key LogKeepDays, 0 keeps
    // every log), and crash dumps kept, the newest (key CrashKeep).
    int LogKeepDays = 30;
    int CrashKeep = 3;
    // The systemd credential that holds the database password (key
    // DBPasswordCredential); empty: "dbpassword", looked at only when
    // DBPassword is empty.
    std::string DBPasswordCredential;
};

constexpr const char* kSettingsFile = "VeltoServer.ini";
constexpr const char* kSettingsKeyFile = "VeltoServer.key";
constexpr const char* kSettingsSection = "MAIN";

// How one key of VeltoServer.ini is read. Text: up to Max bytes. Number: a
// whole decimal number from Min to Max. Flag: a whole number, anything but 0
// counts as 1. Address: an IPv4 or IPv6 literal, empty only when Min is 0.
enum class TKeyKind { Text, Number, Flag, Address };

// One row of the settings table: the key, its type and range, the value a
// missing key takes (as text), and the value used instead of one that cannot
// be used (nullptr: the start-up stops; see StartRefusal). Number and Flag
// keys name an int field, the others a text field.
struct TSettingKey {
    const char* Key;
    TKeyKind Kind;
    long long Min;
    long long Max;
    const char* WhenMissing;
    const char* WhenBad;
    int ServerSettings::*Number = nullptr;
    std::string ServerSettings::*Text = nullptr;
    bool Secret = false; // its value never reaches the log
};

// Every key LoadSettings reads, in reading order.
const std::vector<TSettingKey>& SettingKeys();

// True when the value may be used for the key.
bool SettingUsable(const TSettingKey& key, const std::string& value);

// Why the server must not start with these settings (none when it may): an
// unusable value of a key that has no fallback, or two ports that would clash.
// Each reason is one log line.
std::vector<std::string> StartRefusals(const ServerSettings& s);

// Path of a file named in the settings: relative ones are in folder.
std::string SettingsPath(const std::string& path, const std::string& folder);

// DBTimeout as given, when it is 1 to 300 seconds; otherwise the default 5.
int ValidDbTimeout(int seconds);
// MetricsPort as given, when it is 0 to 65535; otherwise 0 (off).
int ValidMetricsPort(int port);
// MetricsAddr as given, when it is an IPv4 or IPv6 address; otherwise 127.0.0.1.
std::string ValidMetricsAddr(const std::string& address);

// The budget of ClientMemoryMB in bytes: the MiB given, or for 0 an eighth of
// the machine's memory, at least 64 MiB and at most 4 GiB.
size_t ClientMemoryBudget(int megabytes);

// The process-wide settings.
ServerSettings& Settings();

// Reads folder/VeltoServer.ini into s and logs the file's path. False (defaults
// kept, one log line) when the file does not exist. A key missing from an
// existing file takes its file default; a value that cannot be used, a key no
// row knows and a file without [MAIN] each get a level-0 line.
bool LoadSettings(ServerSettings& s, const std::string& folder = ".");
// Writes the saved keys in place, the password protected; other lines stay.
void SaveSettings(const ServerSettings& s, const std::string& folder = ".");
