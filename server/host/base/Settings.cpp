/*
 * Reads the server's settings from an ini file, checks them and writes the edited ones back. One
 * table drives the reading: its rows give the key, the range, the fallbacks and the field, and the
 * loader, the search for unknown keys and the start-up check all walk it. A bad value is replaced
 * by the row's fallback, or, where there is none, kept in a form that StartRefusals rejects, so
 * loading must come before that check. The password is decrypted only after all rows are read, and
 * encrypted again on saving.
 */
#include "host/base/Settings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <unistd.h>

#include "host/base/IniFile.h"
#include "host/base/SecretBox.h"
#include "log/Log.h"

namespace {
constexpr size_t kMaxText = 1023;
constexpr size_t kMaxLocale = 511;
constexpr size_t kMaxAddress = 64;
constexpr size_t kMaxUnknownLines = 20;
constexpr size_t kShownValue = 64;
constexpr const char* kEveryAddress = "every address";

using K = TKeyKind;

// Each row: key, kind, range (for text: the length limit), value when missing,
// value instead of an unusable one (nullptr: the start-up stops), field. A new
// setting is a field of ServerSettings and one row here (SaveSettings writes
// the keys the dialog edits).
const std::vector<TSettingKey> kKeys = {
    {"DBLogin", K::Text, 0, kMaxText, "", "", nullptr, &ServerSettings::DBLogin},
    {"DBPassword", K::Text, 0, kMaxText, "", "", nullptr, &ServerSettings::DBPassword, true},
    {"DBAddr", K::Text, 0, kMaxText, "127.0.0.1", "127.0.0.1", nullptr, &ServerSettings::DBAddr},
    {"DBName", K::Text, 0, kMaxText, "farvo", "farvo", nullptr, &ServerSettings::DBName},
    {"DBPort", K::Text, 0, kMaxText, "5432", "5432", nullptr, &ServerSettings::DBPort},
    {"AdvancedLog", K::Number, 0, 2, "1", "1", &ServerSettings::AdvancedLog},
    {"LogPersonalData", K::Flag, 0, 1, "1", "1", &ServerSettings::LogPersonalData},
    {"PersonalDataDays", K::Number, 0, 36500, "0", "0", &ServerSettings::PersonalDataDays},
    {"ServerPort", K::Number, 0, 65535, "4980", nullptr, &ServerSettings::ServerPort},
    {"TlsPort", K::Number, 0, 65535, "0", nullptr, &ServerSettings::TlsPort},
    {"TlsCert", K::Text, 0, kMaxText, "", "", nullptr, &ServerSettings::TlsCert},
    {"TlsKey", K::Text, 0, kMaxText, "", "", nullptr, &ServerSettings::TlsKey},
    {"TlsGroups", K::Text, 0, 256, velto::kTlsServerGroups, velto::kTlsServerGroups, nullptr,
     &ServerSettings::TlsGroups},
    {"ListenAddr", K::Address, 0, kMaxAddress, "", nullptr, nullptr, &ServerSettings::ListenAddr},
    {"SocketReadTimeout", K::Number, 0, 86400, "60", "60", &ServerSettings::SocketReadTimeout},
    {"NETEXCEPT", K::Flag, 0, 1, "0", "0", &ServerSettings::NETEXCEPT},
    {"GroupCommit", K::Flag, 0, 1, "0", "0", &ServerSettings::GroupCommit},
    {"DBTimeout", K::Number, 1, 300, "5", "5", &ServerSettings::DBTimeout},
    {"MetricsPort", K::Number, 0, 65535, "0", "0", &ServerSettings::MetricsPort},
    {"MetricsAddr", K::Address, 1, kMaxAddress, "127.0.0.1", "127.0.0.1", nullptr, &ServerSettings::MetricsAddr},
    {"ClientMemoryMB", K::Number, 0, 1 << 20, "0", "0", &ServerSettings::ClientMemoryMB},
    {"MaxClientSessions", K::Number, 0, 1000000, "16", "16", &ServerSettings::MaxClientSessions},
    {"SO_RCVBUF", K::Number, 0, 16 << 20, "0", "0", &ServerSettings::ReceiveBufferSize},
    {"SO_SNDBUF", K::Number, 0, 16 << 20, "0", "0", &ServerSettings::SendBufferSize},
    {"LeaderLock", K::Flag, 0, 1, "0", "0", &ServerSettings::LeaderLock},
    {"ExchangeName", K::Text, 0, 200, "velto", "velto", nullptr, &ServerSettings::ExchangeName},
    {"locale", K::Text, 0, kMaxLocale, "Russian", "Russian", nullptr, &ServerSettings::locale},
    {"DBFirstDelay", K::Number, 0, 600, "10", "10", &ServerSettings::DBFirstDelay},
    {"LogKeepDays", K::Number, 0, 3650, "30", "30", &ServerSettings::LogKeepDays},
    {"CrashKeep", K::Number, 0, 1000, "3", "3", &ServerSettings::CrashKeep},
    {"DBPasswordCredential", K::Text, 0, 255, "", "", nullptr, &ServerSettings::DBPasswordCredential},
};

// Only literals pass; a host name such as "localhost" does not. The 16 bytes of buf are enough for
// either family, and the parsed address is thrown away.
bool IsIpLiteral(const std::string& address)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, address.c_str(), buf) == 1 || inet_pton(AF_INET6, address.c_str(), buf) == 1;
}

// What a log line shows of a value: secrets never, long ones cut.
std::string Shown(const TSettingKey& key, const std::string& value)
{
    if (key.Secret)
        return "(" + std::to_string(value.size()) + " characters)";
    return value.size() > kShownValue ? value.substr(0, kShownValue) + "..." : value;
}

std::string WhatItMustBe(const TSettingKey& key)
{
    // Text leaves the switch and gets the length message below it, the other kinds return their
    // own.
    switch (key.Kind) {
    case K::Number: return "not a number from " + std::to_string(key.Min) + " to " + std::to_string(key.Max);
    case K::Flag: return "not a number (0 or 1)";
    case K::Address: return "not an IPv4 or IPv6 address";
    case K::Text: break;
    }
    return "longer than " + std::to_string(key.Max) + " characters";
}

// Expects a value that SettingUsable accepted or one of the table's own defaults, as nothing is
// checked here. Each row must name a Text or a Number field, because a row with neither would go
// through a null member pointer.
void Store(ServerSettings& s, const TSettingKey& key, const std::string& value)
{
    if (key.Text) {
        s.*key.Text = value;
        return;
    }
    const long long n = IniStrictNumber(value).value_or(0);
    // A flag is reduced to 0 or 1, so "7" is stored as 1. The cast of a number loses nothing as
    // long as each row's Max fits an int.
    s.*key.Number = key.Kind == K::Flag ? (n != 0 ? 1 : 0) : static_cast<int>(n);
}

// A key without a fallback keeps a value StartRefusal refuses.
void StoreRefused(ServerSettings& s, const TSettingKey& key, const std::string& value)
{
    // The stored value has to fail SettingUsable again later. A refused port becomes Min - 1, that
    // is -1, whatever the file said. A refused address keeps its text; even cut to 1023 bytes it
    // is far over the 64 an address may have.
    if (key.Text)
        s.*key.Text = value.substr(0, kMaxText);
    else
        s.*key.Number = static_cast<int>(key.Min - 1);
}

// Gives the field back as text, so that StartRefusals can put it through the same SettingUsable
// check as a value from the file.
std::string CurrentText(const ServerSettings& s, const TSettingKey& key)
{
    return key.Text ? s.*key.Text : std::to_string(s.*key.Number);
}

// Makes the path for log lines only; loading and saving use the folder as given. With "/srv" as
// the working directory, folder "conf" gives "/srv/conf/VeltoServer.ini" and "." gives
// "/srv/VeltoServer.ini". When getcwd fails the relative path is returned.
std::string AbsolutePath(const std::string& folder, const char* name)
{
    std::string path = folder + "/" + name;
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd))
        return std::string(cwd) + "/" + (folder == "." ? std::string(name) : path);
    return path;
}

// Ignores case, so "dbport" is not reported as unknown.
bool KnownKey(const std::string& name)
{
    for (const TSettingKey& key : kKeys)
        if (strcasecmp(key.Key, name.c_str()) == 0)
            return true;
    return false;
}

// Keys no row reads, and keys outside [MAIN], each named once.
void LogUnreadKeys(const TIniFile& ini, const std::string& path)
{
    size_t shown = 0, more = 0;
    for (const auto& [section, key] : ini.Entries()) {
        const bool main = strcasecmp(section.c_str(), kSettingsSection) == 0;
        if (main && KnownKey(key))
            continue;
        // Limits what a wrong file can put in the log: with 23 unread keys, 20 get a line of their
        // own and the last line counts the other 3.
        if (shown == kMaxUnknownLines) {
            ++more;
            continue;
        }
        ++shown;
        if (main)
            WriteLog("PROGRAM: " + path + ": unknown key " + key + " in [MAIN] is ignored.", 0);
        else
            WriteLog("PROGRAM: " + path + ": " + key + (section.empty() ? " above [MAIN]" : " in [" + section + "]") +
                         " is ignored; settings are read from [MAIN] only.",
                     0);
    }
    if (more > 0)
        WriteLog("PROGRAM: " + path + ": " + std::to_string(more) + " more keys are ignored.", 0);
}

// One row: the file's value when it can be used, else one line and the fallback.
void ReadKey(const TIniFile& ini, ServerSettings& s, const TSettingKey& key)
{
    const std::optional<std::string> given = ini.Get(kSettingsSection, key.Key);
    // A missing key is not an error and is not logged; it takes WhenMissing, which may differ from
    // the field's initial value in ServerSettings.
    if (!given) {
        Store(s, key, key.WhenMissing);
        return;
    }
    if (SettingUsable(key, *given)) {
        Store(s, key, *given);
        return;
    }
    // ServerPort=70000 gives "PROGRAM: ServerPort=70000 is not a number from 0 to 65535; the
    // start-up stops." The value goes through Shown, which keeps a secret out of the line.
    const std::string head = std::string("PROGRAM: ") + key.Key + "=" + Shown(key, *given) + " is " + WhatItMustBe(key);
    // A null WhenBad means there is no fallback, while "" is a real one that empties the field.
    // The two must not be confused in the table.
    if (!key.WhenBad) {
        WriteLog(head + "; the start-up stops.", 0);
        StoreRefused(s, key, *given);
        return;
    }
    const std::string used = *key.WhenBad ? key.WhenBad : "empty";
    WriteLog(head + "; " + used + " is used.", 0);
    Store(s, key, key.WhenBad);
}

// Two listeners meet when their ports are equal and one address covers the other.
bool SameListener(int portA, const std::string& addrA, int portB, const std::string& addrB)
{
    auto every = [](const std::string& a) { return a.empty() || a == "0.0.0.0" || a == "::"; };
    return portA > 0 && portA == portB && (every(addrA) || every(addrB) || addrA == addrB);
}

} // namespace

const std::vector<TSettingKey>& SettingKeys() { return kKeys; }

bool SettingUsable(const TSettingKey& key, const std::string& value)
{
    switch (key.Kind) {
    // Max counts bytes, not letters; Min plays no part for text.
    case K::Text: return value.size() <= static_cast<size_t>(key.Max);
    // Any whole number will do, as Store turns it into 0 or 1.
    case K::Flag: return IniStrictNumber(value).has_value();
    case K::Number: {
        auto n = IniStrictNumber(value);
        return n && *n >= key.Min && *n <= key.Max;
    }
    case K::Address:
        // Min serves as a switch here: 0 lets ListenAddr be empty, 1 makes MetricsAddr name an
        // address.
        return (value.empty() && key.Min == 0) || (value.size() <= static_cast<size_t>(key.Max) && IsIpLiteral(value));
    }
    return false;
}

std::vector<std::string> StartRefusals(const ServerSettings& s)
{
    std::vector<std::string> refusals;
    // Checks the fields as they are now, not the file, so it also catches a value set after
    // loading. Only rows without a fallback count: ServerPort, TlsPort and ListenAddr.
    for (const TSettingKey& key : kKeys)
        if (!key.WhenBad && !SettingUsable(key, CurrentText(s, key)))
            refusals.push_back(std::string("PROGRAM: ") + key.Key + " cannot be used; the start-up stops.");
    struct Listener {
        const char* key;
        int port;
        std::string address;
    };
    // The exchange and TLS ports share ListenAddr, so they clash whenever they are equal and not
    // 0.
    const Listener listeners[] = {{"ServerPort", s.ServerPort, s.ListenAddr},
                                  {"TlsPort", s.TlsPort, s.ListenAddr},
                                  {"MetricsPort", s.MetricsPort, s.MetricsAddr}};
    // Starting j after i compares each pair once and no listener with itself. Three equal ports on
    // overlapping addresses therefore give three lines.
    for (size_t i = 0; i < std::size(listeners); ++i)
        for (size_t j = i + 1; j < std::size(listeners); ++j) {
            const Listener& a = listeners[i];
            const Listener& b = listeners[j];
            if (SameListener(a.port, a.address, b.port, b.address))
                refusals.push_back(std::string("PROGRAM: ") + a.key + "=" + std::to_string(a.port) + " and " + b.key +
                                   "=" + std::to_string(b.port) + " are the same port on " +
                                   (a.address.empty() ? kEveryAddress : a.address) + "; the start-up stops.");
        }
    return refusals;
}

std::string SettingsPath(const std::string& path, const std::string& folder)
{
    // An empty path stays empty, so that an unset file name doesn't turn into the folder itself.
    if (path.empty() || path.front() == '/')
        return path;
    return folder + "/" + path;
}

// The range and the 5 repeat the DBTimeout row of the table; change both together. The same holds
// for the two functions below and their rows.
int ValidDbTimeout(int seconds) { return seconds >= 1 && seconds <= 300 ? seconds : 5; }

int ValidMetricsPort(int port) { return port >= 0 && port <= 65535 ? port : 0; }

std::string ValidMetricsAddr(const std::string& address) { return IsIpLiteral(address) ? address : "127.0.0.1"; }

size_t ClientMemoryBudget(int megabytes)
{
    // Being size_t, it makes the products 64-bit on a 64-bit system; 4096 MiB would overflow an
    // int.
    constexpr size_t kMiB = size_t{1} << 20;
    if (megabytes > 0)
        return static_cast<size_t>(megabytes) * kMiB;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    const size_t eighth = pages > 0 && pageSize > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize) / 8
                                                    : 0;
    // 16 GiB of memory gives 2 GiB, 256 MiB is raised from 32 to 64 MiB, and 64 GiB is cut from 8
    // to 4 GiB. If sysconf can't tell, eighth is 0 and the result is 64 MiB.
    return std::clamp(eighth, 64 * kMiB, 4096 * kMiB);
}

ServerSettings& Settings()
{
    // Built on the first call and shared by all callers. Only that construction is thread-safe;
    // reads and writes of the fields take no lock here.
    static ServerSettings s;
    return s;
}

bool LoadSettings(ServerSettings& s, const std::string& folder)
{
    const std::string path = AbsolutePath(folder, kSettingsFile);
    TIniFile ini;
    // Without a file s is left untouched: a fresh one keeps ServerPort 2222, while a file that
    // lacks the key gives the table's 4980.
    if (!ini.Load(folder + "/" + kSettingsFile)) {
        // Taken before the first WriteLog, since that call may change errno.
        const int err = errno;
        WriteLog("PROGRAM: Load from ini file failed.", 0);
        WriteLog("PROGRAM: settings file " + path + ": " + std::strerror(err) + "; the built-in defaults apply.", 0);
        return false;
    }
    WriteLog("PROGRAM: settings file " + path, 0);
    if (!ini.HasSection(kSettingsSection))
        WriteLog("PROGRAM: " + path + " has no [MAIN] section; every key takes its default.", 0);
    LogUnreadKeys(ini, path);
    // Has to run before the decryption below, because it puts the stored form of the password into
    // s.
    for (const TSettingKey& key : kKeys)
        ReadKey(ini, s, key);
    // Stored protected by the settings dialog, or plain when written by hand.
    if (auto plain = UnprotectSecret(s.DBPassword, folder + "/" + kSettingsKeyFile)) {
        s.DBPassword = *plain;
    } else {
        // The encrypted text must not be left in the field, where it would pass for the password.
        // Loading still succeeds, with an empty password.
        s.DBPassword.clear();
        WriteLog("PROGRAM: DBPassword can't be decrypted with VeltoServer.key; enter it again in the settings.", 0);
    }
    return true;
}

void SaveSettings(const ServerSettings& s, const std::string& folder)
{
    const std::string path = folder + "/" + kSettingsFile;
    TIniFile ini;
    // The current file is read first so that keys not set below, such as LogKeepDays, are still
    // there when it is written back.
    ini.Load(path);
    // Changes only the copy in memory; the file is written by the Save at the end.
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
        // The key is not set in this case, so the copy keeps the password line it was loaded with,
        // and the plain text is never written instead.
        WriteLog("PROGRAM: DBPassword not saved: VeltoServer.key can't be created.", 0);
    }
    set("DBName", s.DBName);
    set("DBTimeout", std::to_string(ValidDbTimeout(s.DBTimeout)));
    set("MetricsPort", std::to_string(ValidMetricsPort(s.MetricsPort)));
    set("MetricsAddr", ValidMetricsAddr(s.MetricsAddr));
    // Written only once it is set, so that files without it stay as they were.
    if (!s.ListenAddr.empty() || ini.Get(kSettingsSection, "ListenAddr"))
        set("ListenAddr", s.ListenAddr);
    ini.Save(path);
    WriteLog("PROGRAM: Save to ini file.", 0);
}
