// The server's settings, read from VeltoServer.ini beside the executable once per
// process and written back by the settings dialog.
#pragma once

#include <string>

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

// Path of a file named in the settings: relative ones are in folder.
std::string SettingsPath(const std::string& path, const std::string& folder);

// DBTimeout as given, when it is 1 to 300 seconds; otherwise the default 5.
int ValidDbTimeout(int seconds);
// MetricsPort as given, when it is 0 to 65535; otherwise 0 (off).
int ValidMetricsPort(int port);
// MetricsAddr as given, when it is an IPv4 or IPv6 address; otherwise 127.0.0.1.
std::string ValidMetricsAddr(const std::string& address);

// The process-wide settings.
ServerSettings& Settings();

// Reads folder/VeltoServer.ini into s. False (defaults kept, one log line) when
// the file does not exist. A key missing from an existing file takes its file default.
bool LoadSettings(ServerSettings& s, const std::string& folder = ".");
// Writes the saved keys in place, the password protected; other lines stay.
void SaveSettings(const ServerSettings& s, const std::string& folder = ".");
