// The portal's settings: VeltoPortal.ini, section [MAIN], read once at start.
// A value of the wrong type or out of its range is logged and replaced by
// its default, as the server does with its own file; only a missing
// certificate or key stops the start, since there is no safe default.
#pragma once

#include <string>
#include <vector>

struct PortalSettings {
    std::string DBAddr = "127.0.0.1";
    std::string DBPort = "5432";
    std::string DBName = "farvo";
    std::string DBLogin = "velto_portal";
    std::string DBPassword;
    int DBTimeout = 5;                    // seconds, 1..300
    std::string ListenAddr = "127.0.0.1"; // an IPv4 or IPv6 address
    int ListenPort = 8443;                // 1..65535
    std::string TlsCert;                  // PEM chain; relative to the file's folder
    std::string TlsKey;                   // PEM key
    int SessionIdle = 1800;               // seconds without a request before a session ends, 5..86400
    int Threads = 8;                      // request threads (each with its database connection), 1..64
    std::string Templates;                // folder of the page templates; empty: the installed one
};

constexpr const char* kPortalSettingsFile = "VeltoPortal.ini";
constexpr const char* kPortalKeyFile = "VeltoPortal.key";

// Reads path into s. Problems go to lines (one per setting, no secret in
// them); false when the file is missing or the portal cannot start with it.
bool LoadPortalSettings(const std::string& path, PortalSettings& s, std::vector<std::string>& lines);
