/*
 * Reads the portal's settings from one section of an INI file. Reader fetches the values; for a
 * text that is too long or a number that isn't valid it adds a message to lines and goes on with
 * the cut text or the default. LoadPortalSettings returns false only when the file can't be loaded
 * or the certificate or key path is empty, so lines may hold messages after a true result too.
 */
#include "portal/PortalSettings.h"

#include <arpa/inet.h>

#include "host/base/IniFile.h"
#include "host/base/SecretBox.h"
#include "host/base/Settings.h"

namespace {
constexpr const char* kSection = "MAIN";
constexpr size_t kMaxText = 1023;

// Holds references only, so the INI file and the list of messages must outlive it.
struct Reader {
    const TIniFile& ini;
    std::vector<std::string>& lines;

    std::string Text(const char* key, const std::string& fallback) const
    {
        std::string v = ini.Get(kSection, key).value_or(fallback);
        if (v.size() > kMaxText) {
            lines.push_back(std::string(key) + " is longer than 1023 characters; cut.");
            v.resize(kMaxText);
        }
        return v;
    }

    // Digits only (an optional minus) and within [low, high]; else the default.
    int Number(const char* key, int fallback, int low, int high) const
    {
        auto v = ini.Get(kSection, key);
        if (!v)
            return fallback;
        const std::string& t = *v;
        // At most 10 characters are let through, so std::stoll can't overflow, and the range is
        // tested afterwards. For ListenPort, 65536 is all digits but above 65535, while +80 and
        // 80x fail on a character; each gives the default.
        bool digits = !t.empty() && t.size() <= 10;
        for (size_t i = 0; i < t.size() && digits; ++i)
            digits = (t[i] >= '0' && t[i] <= '9') || (i == 0 && t[i] == '-' && t.size() > 1);
        const long long n = digits ? std::stoll(t) : 0;
        if (!digits || n < low || n > high) {
            lines.push_back(std::string(key) + "=" + t.substr(0, 32) + " is not a whole number from " +
                            std::to_string(low) + " to " + std::to_string(high) + "; " + std::to_string(fallback) +
                            " is used.");
            return fallback;
        }
        return static_cast<int>(n);
    }
};

std::string FolderOf(const std::string& path)
{
    // /etc/portal.ini gives /etc, /portal.ini gives / and a bare portal.ini gives the current
    // folder.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool IsAddress(const std::string& a)
{
    // 16 bytes hold an IPv6 address, the larger of the two kinds. inet_pton takes numeric
    // addresses only, so a name such as localhost is refused.
    unsigned char buf[16];
    return inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1;
}
} // namespace

bool LoadPortalSettings(const std::string& path, PortalSettings& s, std::vector<std::string>& lines)
{
    TIniFile ini;
    if (!ini.Load(path)) {
        lines.push_back("Settings file " + path + " not found.");
        return false;
    }
    const std::string folder = FolderOf(path);
    const PortalSettings d;
    Reader r{ini, lines};
    s.DBAddr = r.Text("DBAddr", d.DBAddr);
    s.DBPort = r.Text("DBPort", d.DBPort);
    s.DBName = r.Text("DBName", d.DBName);
    s.DBLogin = r.Text("DBLogin", d.DBLogin);
    // The key file is looked for in the folder of the settings file. A password that can't be
    // decrypted adds a message but doesn't stop the load.
    if (auto plain = UnprotectSecret(r.Text("DBPassword", ""), folder + "/" + kPortalKeyFile))
        s.DBPassword = *plain;
    else
        lines.push_back(std::string("DBPassword can't be decrypted with ") + kPortalKeyFile + "; it is left empty.");
    s.DBTimeout = r.Number("DBTimeout", d.DBTimeout, 1, 300);
    s.ListenAddr = r.Text("ListenAddr", d.ListenAddr);
    if (!IsAddress(s.ListenAddr)) {
        lines.push_back("ListenAddr=" + s.ListenAddr.substr(0, 64) + " is not an IP address; " + d.ListenAddr +
                        " is used.");
        s.ListenAddr = d.ListenAddr;
    }
    s.ListenPort = r.Number("ListenPort", d.ListenPort, 1, 65535);
    s.SessionIdle = r.Number("SessionIdle", d.SessionIdle, 5, 86400);
    s.Threads = r.Number("Threads", d.Threads, 1, 64);
    s.TlsCert = SettingsPath(r.Text("TlsCert", ""), folder);
    s.TlsKey = SettingsPath(r.Text("TlsKey", ""), folder);
    s.Templates = SettingsPath(r.Text("Templates", ""), folder);
    bool ok = true;
    if (s.TlsCert.empty() || s.TlsKey.empty()) {
        lines.push_back("TlsCert and TlsKey must name the certificate and its key: the portal speaks HTTPS only.");
        ok = false;
    }
    return ok;
}
