#include "host/base/Settings.h"

#include <arpa/inet.h>

#include "host/base/IniFile.h"
#include "host/base/SecretBox.h"
#include "log/Log.h"

namespace {
constexpr size_t kMaxText = 1023;
constexpr size_t kMaxLocale = 511;

std::string Text(const TIniFile& ini, const char* key, const std::string& fallback, size_t limit = kMaxText)
{
    std::string v = ini.Get(kSettingsSection, key).value_or(fallback);
    if (v.size() > limit)
        v.resize(limit);
    return v;
}

int Number(const TIniFile& ini, const char* key, int fallback)
{
    auto v = ini.Get(kSettingsSection, key);
    return v ? IniInt(*v) : fallback;
}

// A whole number from lowest to highest; anything else is logged and gives the default.
int NumberIn(const TIniFile& ini, const char* key, int fallback, int lowest, int highest)
{
    auto v = ini.Get(kSettingsSection, key);
    if (!v)
        return fallback;
    const int n = IniInt(*v);
    if (n >= lowest && n <= highest && *v == std::to_string(n))
        return n;
    WriteLog(std::string("PROGRAM: ") + key + "=" + v->substr(0, 64) + " is not " + std::to_string(lowest) + " to " +
                 std::to_string(highest) + "; " + std::to_string(fallback) + " is used.",
             0);
    return fallback;
}
} // namespace

std::string SettingsPath(const std::string& path, const std::string& folder)
{
    if (path.empty() || path.front() == '/')
        return path;
    return folder + "/" + path;
}

int ValidDbTimeout(int seconds) { return seconds >= 1 && seconds <= 300 ? seconds : 5; }

int ValidMetricsPort(int port) { return port >= 0 && port <= 65535 ? port : 0; }

std::string ValidMetricsAddr(const std::string& address)
{
    unsigned char buf[16];
    if (inet_pton(AF_INET, address.c_str(), buf) == 1 || inet_pton(AF_INET6, address.c_str(), buf) == 1)
        return address;
    return "127.0.0.1";
}

ServerSettings& Settings()
{
    static ServerSettings s;
    return s;
}

bool LoadSettings(ServerSettings& s, const std::string& folder)
{
    TIniFile ini;
    if (!ini.Load(folder + "/" + kSettingsFile)) {
        WriteLog("PROGRAM: Load from ini file failed.", 0);
        return false;
    }
    s.DBLogin = Text(ini, "DBLogin", "");
    std::string stored = Text(ini, "DBPassword", "");
    if (auto plain = UnprotectSecret(stored, folder + "/" + kSettingsKeyFile)) {
        s.DBPassword = *plain;
    } else {
        s.DBPassword.clear();
        WriteLog("PROGRAM: DBPassword can't be decrypted with VeltoServer.key; enter it again in the settings.", 0);
    }
    s.DBAddr = Text(ini, "DBAddr", "127.0.0.1");
    s.DBName = Text(ini, "DBName", "farvo");
    s.DBPort = Text(ini, "DBPort", "5432");
    s.AdvancedLog = Number(ini, "AdvancedLog", 1);
    s.ServerPort = Number(ini, "ServerPort", 4980);
    s.TlsPort = Number(ini, "TlsPort", 0);
    s.TlsCert = Text(ini, "TlsCert", "");
    s.TlsKey = Text(ini, "TlsKey", "");
    s.TlsGroups = Text(ini, "TlsGroups", ServerSettings{}.TlsGroups, 256);
    s.SocketReadTimeout = Number(ini, "SocketReadTimeout", 60);
    s.NETEXCEPT = Number(ini, "NETEXCEPT", 0) != 0 ? 1 : 0;
    s.GroupCommit = Number(ini, "GroupCommit", 0) != 0 ? 1 : 0;
    s.DBTimeout = Number(ini, "DBTimeout", 5);
    if (ValidDbTimeout(s.DBTimeout) != s.DBTimeout) {
        WriteLog("PROGRAM: DBTimeout=" + std::to_string(s.DBTimeout) + " is not 1 to 300 seconds; 5 is used.", 0);
        s.DBTimeout = ValidDbTimeout(s.DBTimeout);
    }
    s.MetricsPort = Number(ini, "MetricsPort", 0);
    if (ValidMetricsPort(s.MetricsPort) != s.MetricsPort) {
        WriteLog("PROGRAM: MetricsPort=" + std::to_string(s.MetricsPort) + " is not 0 to 65535; the figures stay off.", 0);
        s.MetricsPort = 0;
    }
    s.MetricsAddr = Text(ini, "MetricsAddr", "127.0.0.1", 64);
    if (ValidMetricsAddr(s.MetricsAddr) != s.MetricsAddr) {
        WriteLog("PROGRAM: MetricsAddr=" + s.MetricsAddr + " is not an IP address; 127.0.0.1 is used.", 0);
        s.MetricsAddr = "127.0.0.1";
    }
    s.ReceiveBufferSize = Number(ini, "SO_RCVBUF", 0);
    s.SendBufferSize = Number(ini, "SO_SNDBUF", 0);
    s.locale = Text(ini, "locale", "Russian", kMaxLocale);
    s.DBFirstDelay = NumberIn(ini, "DBFirstDelay", 10, 0, 600);
    s.LogKeepDays = NumberIn(ini, "LogKeepDays", 30, 0, 3650);
    s.CrashKeep = NumberIn(ini, "CrashKeep", 3, 0, 1000);
    s.DBPasswordCredential = Text(ini, "DBPasswordCredential", "", 255);
    return true;
}

void SaveSettings(const ServerSettings& s, const std::string& folder)
{
    const std::string path = folder + "/" + kSettingsFile;
    TIniFile ini;
    ini.Load(path);
    auto set = [&](const char* key, const std::string& v) { ini.Set(kSettingsSection, key, v); };
    set("ServerPort", std::to_string(s.ServerPort));
    set("TlsPort", std::to_string(s.TlsPort));
    set("TlsCert", s.TlsCert);
    set("TlsKey", s.TlsKey);
    set("AdvancedLog", std::to_string(s.AdvancedLog));
    set("NETEXCEPT", s.NETEXCEPT ? "1" : "0");
    set("SO_RCVBUF", std::to_string(s.ReceiveBufferSize));
    set("SO_SNDBUF", std::to_string(s.SendBufferSize));
    set("SocketReadTimeout", std::to_string(s.SocketReadTimeout));
    set("DBAddr", s.DBAddr);
    set("DBPort", s.DBPort);
    set("DBLogin", s.DBLogin);
    // An empty password stays empty; anything else is stored only in protected form.
    if (s.DBPassword.empty()) {
        set("DBPassword", "");
    } else if (auto sealed = ProtectSecret(s.DBPassword, folder + "/" + kSettingsKeyFile)) {
        set("DBPassword", *sealed);
    } else {
        WriteLog("PROGRAM: DBPassword not saved: VeltoServer.key can't be created.", 0);
    }
    set("DBName", s.DBName);
    set("DBTimeout", std::to_string(ValidDbTimeout(s.DBTimeout)));
    set("MetricsPort", std::to_string(ValidMetricsPort(s.MetricsPort)));
    set("MetricsAddr", ValidMetricsAddr(s.MetricsAddr));
    ini.Save(path);
    WriteLog("PROGRAM: Save to ini file.", 0);
}
