// velto-dbupdate: brings the exchange's database to the schema of this
// release, or (--check) says how far behind it is.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <libpq-fe.h>

#include "dbupdate/DbUpdate.h"
#include "host/base/HomeFolders.h"
#include "host/base/ProcessInfo.h"
#include "host/base/Settings.h"

namespace {
// Exit codes: up to date (or brought there), behind (--check), failed, bad use.
enum { kUpToDate = 0, kBehind = 1, kFailed = 2, kUsage = 64 };

const char kUsageText[] = "usage: velto-dbupdate [--check] [--config DIR | --conninfo CONNINFO]\n"
                          "  --check     print the database's schema version and the pending updates;\n"
                          "              exit 1 when any are pending\n"
                          "  --config    folder of VeltoServer.ini (and VeltoServer.key)\n"
                          "  --conninfo  a libpq connection string instead of the settings\n";

bool HasSettings(const std::string& folder)
{
    struct stat st {};
    return stat((folder + "/" + kSettingsFile).c_str(), &st) == 0;
}

// The folder the server's settings live in: the one given, the service's,
// the executable's when it holds them, else the packaged one.
std::string SettingsFolder(const std::string& given)
{
    if (!given.empty())
        return given;
    std::string exe = ExecutablePath();
    exe = exe.substr(0, exe.rfind('/'));
    const THomeFolders home = ResolveHomeFolders(exe,
                                                 [](const char* name) -> const char* { return std::getenv(name); });
    if (home.Config != exe || HasSettings(exe))
        return home.Config;
    return "/etc/velto";
}

struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};

std::unique_ptr<PGconn, ConnFree> Connect(const std::string& conninfo, const std::string& folder)
{
    // A connect that cannot be answered must not hang an upgrade.
    if (!conninfo.empty()) {
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"10", "velto-dbupdate", conninfo.c_str(), nullptr};
        return std::unique_ptr<PGconn, ConnFree>(PQconnectdbParams(keys, values, 1));
    }
    ServerSettings s;
    if (!LoadSettings(s, folder)) {
        std::fprintf(stderr, "velto-dbupdate: cannot read %s/%s\n", folder.c_str(), kSettingsFile);
        return nullptr;
    }
    const char* keys[] = {
        "host", "port", "dbname", "user", "password", "connect_timeout", "target_session_attrs", "application_name",
        nullptr};
    const char* values[] = {s.DBAddr.c_str(),  s.DBPort.c_str(),     s.DBName.c_str(),
                            s.DBLogin.c_str(), s.DBPassword.c_str(), "10",
                            "read-write",      "velto-dbupdate",     nullptr};
    return std::unique_ptr<PGconn, ConnFree>(PQconnectdbParams(keys, values, 0));
}
} // namespace

int main(int argc, char** argv)
{
    bool check = false;
    std::string folder, conninfo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            check = true;
        } else if ((arg == "--config" || arg == "--conninfo") && i + 1 < argc) {
            (arg == "--config" ? folder : conninfo) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            return kUpToDate;
        } else if (arg == "--version") {
            std::printf("velto-dbupdate %s\n", VELTO_VERSION_TEXT);
            return kUpToDate;
        } else {
            std::fputs(kUsageText, stderr);
            return kUsage;
        }
    }
    if (!folder.empty() && !conninfo.empty()) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    auto conn = Connect(conninfo, SettingsFolder(folder));
    if (!conn)
        return kFailed;
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::fprintf(stderr, "velto-dbupdate: cannot connect: %s", PQerrorMessage(conn.get()));
        return kFailed;
    }
    const std::vector<SchemaUpdate>& updates = BuiltInUpdates();
    const int newest = LatestSchemaVersion(updates);
    std::string error;
    const int version = ReadDatabaseVersion(conn.get(), error);
    if (version < 0) {
        std::fprintf(stderr, "velto-dbupdate: no schema version in this database: %s\n", error.c_str());
        return kFailed;
    }
    std::printf("DB: schema version %d, newest %d\n", version, newest);
    if (check) {
        const std::vector<SchemaUpdate> pending = PendingUpdates(updates, version);
        for (const SchemaUpdate& u : pending)
            std::printf("DB: pending %s\n", u.file.c_str());
        return pending.empty() ? kUpToDate : kBehind;
    }
    const UpdateRun run = ApplyUpdates(conn.get(), updates, VELTO_VERSION_TEXT, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (!run.ok) {
        std::fprintf(stderr, "velto-dbupdate: %s\n", run.error.c_str());
        return kFailed;
    }
    std::printf("DB: schema version %d: up to date\n", run.after);
    return kUpToDate;
}
