// The one-shot service commands of the command line (-install, -uninstall,
// -start, -stop) on systemd, and the texts they print when they fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/base/HomeFolders.h"

// Error numbers of the service commands. They keep the numbers operators know
// from the service manager this server was first written for, so that the
// printed texts and the "(%d)" numbers mean the same on every platform.
enum : int {
    kServiceAccessDenied = 5,
    kServiceInvalidName = 123,
    kServiceAlreadyRunning = 1056,
    kServiceInvalidAccount = 1057,
    kServiceDoesNotExist = 1060,
    kServiceNotActive = 1062,
    kServiceNotStartedByManager = 1063,
    kServiceMarkedForDelete = 1072,
    kServiceExists = 1073,
};

constexpr const char* kDefaultServiceName = "VeltoServer";
// The unit the Debian package ships; the packaged executable's default name.
constexpr const char* kPackagedServiceName = "velto-server";

// The name a service command takes when none is given: the packaged
// executable's is the packaged unit's, any other's VeltoServer.
std::string DefaultServiceName(const std::string& exeFolder);
constexpr const char* kServiceDisplayName = "FARVO: Velto server";
// The system user the package creates; -install runs the service as it unless told otherwise.
constexpr const char* kDefaultServiceUser = "velto";

// The text printed for an error: the known ones have their own text, any other
// number goes into the command's format ("Error %d\n" when the format is
// empty); every text ends with a line break.
std::string ServiceErrorText(int error, const std::string& format);
// Writes ServiceErrorText to standard output.
void ReportServiceError(int error, const std::string& format);

// Unit names become a file name and a systemctl argument: letters, digits and
// ":_.@-", not starting with '-' or '.', at most 200 characters.
bool ValidServiceName(const std::string& name);

// Where unit files go: $VELTO_SYSTEMD_DIR, else /etc/systemd/system.
std::string SystemdUnitFolder();
// The folders where systemd keeps unit files: with $VELTO_SYSTEMD_DIR (tests)
// only that one, else /etc/systemd/system, /lib/systemd/system, /usr/lib/systemd/system.
std::vector<std::string> SystemdUnitFolders();
// The unit's file: where systemd says it loaded it from (its FragmentPath),
// else the first of folders holding <name>.service; "" when none does.
// askSystemd is false under VELTO_SYSTEMD_DIR, so tests never see the host's units.
std::string FindUnitFile(const std::string& name, const std::vector<std::string>& folders, bool askSystemd);
// What a unit runs: the executable, the user, and the home folders the service
// is given through its environment (none: everything beside the executable).
struct TServiceUnit {
    std::string ExePath;
    std::string User = kDefaultServiceUser;
    std::optional<THomeFolders> Folders;
};
// The hardened unit file: -install writes it, and the package ships it.
std::string ServiceUnitText(const TServiceUnit& unit);

// Each returns 0 on success, else the error number it has already printed.
// The service runs as user, which must exist and must not be root.
int InstallService(const std::string& name, const std::string& user = kDefaultServiceUser);
int UninstallService(const std::string& name);
int StartService(const std::string& name);
int StopService(const std::string& name);

// Runs systemctl (looked up on PATH) with the arguments; its output lands in
// output. Returns its exit status, or -errno when it could not be started.
int RunSystemctl(const std::vector<std::string>& args, std::string* output);
